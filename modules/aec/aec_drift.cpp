// The loudspeaker clock's drift followed (see the header).
#include "aec_drift.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace aec {

namespace {

// Fractional positions to 1/256 of a frame: the phase error at 4 kHz of
// 16 kHz stays under -50 dB.
constexpr uint32_t interp_phases = 256;
constexpr uint32_t interp_taps = 2 * interp_half;
// An estimate every 8 positions, from at least 16 over 0.8 s or more,
// slopes between positions under 0.25 s apart left out; a tap moving by
// less than a quarter of a frame a second is left to the filter, and a
// drift beyond 0.5 % is no clock.
constexpr uint32_t estimate_every = 8;
constexpr uint32_t min_positions = 16;
constexpr uint32_t min_slopes = 20;
constexpr double min_span_s = 0.8;
constexpr double min_apart_s = 0.25;
constexpr double min_slope = 0.25;
constexpr double max_rate = 5e-3;

double sinc(double x)
{
    return std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

// Each phase's taps: a sinc cut at 0.9 of the Nyquist frequency under a
// Blackman window, summing to 1.
void make_table(float *table)
{
    constexpr double cut = 0.9;
    for (uint32_t ph = 0; ph < interp_phases; ph++) {
        const double frac = double(ph) / interp_phases;
        double h[interp_taps], sum = 0;
        for (uint32_t k = 0; k < interp_taps; k++) {
            const double d = double(k) - double(interp_half - 1) - frac;
            const double w = 0.42 + 0.5 * std::cos(M_PI * d / interp_half) +
                             0.08 * std::cos(2 * M_PI * d / interp_half);
            h[k] = cut * sinc(cut * d) * (std::fabs(d) < interp_half ? w : 0.0);
            sum += h[k];
        }
        for (uint32_t k = 0; k < interp_taps; k++) {
            table[ph * interp_taps + k] = static_cast<float>(h[k] / sum);
        }
    }
}

void new_fit(drift_follower &d)
{
    d.seen = 0;
}

}  // namespace

bool drift_init(drift_follower &d, uint32_t rate)
{
    d.table = static_cast<float *>(std::calloc(size_t{interp_phases} * interp_taps, sizeof(float)));
    if (d.table == nullptr) {
        return false;
    }
    make_table(d.table);
    d.hertz = rate;
    drift_restart(d, false);
    return true;
}

void drift_release(drift_follower &d)
{
    std::free(d.table);
    d.table = nullptr;
}

void drift_restart(drift_follower &d, bool keep_rate)
{
    new_fit(d);
    d.shift = 0;
    if (!keep_rate) {
        d.rate = 0;
    }
}

int16_t drift_read(const drift_follower &d, const int16_t *ring, uint32_t ring_frames, double p)
{
    double base = std::floor(p);
    auto phase = static_cast<uint32_t>(std::lround((p - base) * interp_phases));
    if (phase == interp_phases) {
        phase = 0;
        base += 1;
    }
    const float *h = d.table + size_t{phase} * interp_taps;
    const auto first = static_cast<uint64_t>(base) - (interp_half - 1);
    float sum = 0;
    for (uint32_t k = 0; k < interp_taps; k++) {
        sum += h[k] * static_cast<float>(ring[(first + k) % ring_frames]);
    }
    return static_cast<int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
}

double strongest_tap(const int32_t *h, uint32_t n)
{
    uint32_t best = 0;
    double best_value = 0;
    for (uint32_t i = 0; i < n; i++) {
        const double v = std::fabs(double(h[i]));
        if (v > best_value) {
            best_value = v;
            best = i;
        }
    }
    if (best_value <= 0 || best == 0 || best + 1 >= n) {
        return -1;
    }
    const double l = std::fabs(double(h[best - 1])), r = std::fabs(double(h[best + 1]));
    const double curve = l - 2 * best_value + r;
    return double(best) + (curve < 0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0);
}

void drift_observe(drift_follower &d, double tap, uint64_t t)
{
    const double x = static_cast<double>(t) / d.hertz;
    d.when[d.seen % drift_positions] = x;
    d.where[d.seen % drift_positions] = tap;
    d.seen++;
    const uint32_t n = std::min(d.seen, drift_positions);
    if (d.seen % estimate_every != 0 || n < min_positions) {
        return;
    }
    // Theil-Sen: the median of the slopes between every two positions, which
    // the tap's jumps between the room's peaks do not lead astray.
    uint32_t count = 0;
    double first = 1e300, last = -1e300;
    for (uint32_t i = 0; i < n; i++) {
        first = std::min(first, d.when[i]);
        last = std::max(last, d.when[i]);
        for (uint32_t j = i + 1; j < n; j++) {
            if (std::fabs(d.when[j] - d.when[i]) > min_apart_s) {
                d.slopes[count++] = (d.where[j] - d.where[i]) / (d.when[j] - d.when[i]);
            }
        }
    }
    if (count < min_slopes || last - first < min_span_s) {
        return;
    }
    std::nth_element(d.slopes, d.slopes + count / 2, d.slopes + count);
    const double slope = d.slopes[count / 2];
    d.seen = 0;
    if (std::fabs(slope) < min_slope) {
        return;
    }
    // The tap at (echo delay - read delay): moving the read delay at the
    // tap's speed holds it still.
    d.rate = std::clamp(d.rate + slope / d.hertz, -max_rate, max_rate);
}

}  // namespace aec
