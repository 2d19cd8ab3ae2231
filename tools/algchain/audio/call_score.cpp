// The figures of a processed voice call from its known parts (see the header).
#include "call_score.h"

#include <algorithm>
#include <complex>

namespace algtool {

namespace {

using cplx = std::complex<double>;

double db(double power_ratio)
{
    return 10 * std::log10(power_ratio + 1e-30);
}

// In-place radix-2 FFT; x.size() is a power of two.
void fft(std::vector<cplx> &x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double a = -2 * M_PI / double(len);
        const cplx w(std::cos(a), std::sin(a));
        for (size_t i = 0; i < n; i += len) {
            cplx wk(1, 0);
            for (size_t k = 0; k < len / 2; k++) {
                const cplx u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// The mean square of each block.
std::vector<double> blocks_of(const std::vector<double> &x, size_t block)
{
    std::vector<double> p(x.size() / block, 0.0);
    for (size_t b = 0; b < p.size(); b++) {
        double e = 0;
        for (size_t i = b * block; i < (b + 1) * block; i++) {
            e += x[i] * x[i];
        }
        p[b] = e / double(block);
    }
    return p;
}

double mean(const std::vector<double> &p)
{
    double s = 0;
    for (double v : p) {
        s += v;
    }
    return p.empty() ? 0 : s / double(p.size());
}

// Blocks where a part is present: above a floor, held for hold blocks.
std::vector<bool> present(const std::vector<double> &power, double floor, size_t hold)
{
    std::vector<bool> on(power.size(), false);
    size_t left = 0;
    for (size_t b = 0; b < power.size(); b++) {
        if (power[b] > floor) {
            left = hold + 1;
        }
        if (left > 0) {
            on[b] = true;
            left--;
        }
    }
    return on;
}

// The first n samples of x, shifted earlier by lag (the end filled with silence).
std::vector<double> advanced(const std::vector<double> &x, size_t lag, size_t n)
{
    std::vector<double> y(n, 0.0);
    for (size_t i = 0; i + lag < x.size() && i < n; i++) {
        y[i] = x[i + lag];
    }
    return y;
}

// The lag (0 to max_lag samples) at which y follows x best over the chosen
// blocks, from the cross spectrum of the whole signals.
size_t best_lag(const std::vector<double> &x, const std::vector<double> &y,
                const std::vector<bool> &chosen, size_t block, size_t max_lag)
{
    size_t n = 1;
    while (n < x.size() + max_lag) {
        n <<= 1;
    }
    std::vector<cplx> a(n), b(n);
    for (size_t i = 0; i < x.size(); i++) {
        const size_t blk = i / block;
        a[i] = blk < chosen.size() && chosen[blk] ? x[i] : 0.0;
    }
    for (size_t i = 0; i < y.size() && i < n; i++) {
        b[i] = y[i];
    }
    fft(a);
    fft(b);
    for (size_t i = 0; i < n; i++) {
        // The inverse transform of conj(A) B through the forward one: the
        // real parts are the correlation at each lag, times n.
        b[i] = std::conj(b[i]) * a[i];
    }
    fft(b);
    size_t best = 0;
    double best_value = -1e300;
    for (size_t lag = 0; lag <= max_lag; lag++) {
        const double v = b[lag].real();
        if (v > best_value) {
            best_value = v;
            best = lag;
        }
    }
    return best;
}

// Gain, correlation and SDR of the output o against the clean talker s
// over the chosen blocks; false when there is too little to say.
bool talker_levels(const std::vector<double> &o, const std::vector<double> &s,
                   const std::vector<bool> &chosen, size_t block, talker_score &t)
{
    double so = 0, ss = 0, oo = 0;
    for (size_t b = 0; b < chosen.size(); b++) {
        if (!chosen[b]) {
            continue;
        }
        t.blocks++;
        for (size_t i = b * block; i < (b + 1) * block; i++) {
            so += s[i] * o[i];
            ss += s[i] * s[i];
            oo += o[i] * o[i];
        }
    }
    // Under half a second: nothing to say.
    if (double(t.blocks) < 0.5 * 50 || ss <= 0 || oo <= 0) {
        return false;
    }
    t.corr = so / std::sqrt(ss * oo);
    const double alpha = so / ss;
    const double target = alpha * alpha * ss;
    const double rest = oo - 2 * alpha * so + alpha * alpha * ss;
    t.sdr_db = db(target / std::max(rest, 1e-30));
    return true;
}

// The talker's power and the cross spectrum's magnitude per bin, averaged
// over Hann frames of about 64 ms (half overlapping) that lie wholly in
// chosen blocks.
struct cross_spectrum {
    size_t n = 0;
    std::vector<double> s_power, cross;
};

cross_spectrum cross_of(const std::vector<double> &o, const std::vector<double> &s,
                        const std::vector<bool> &chosen, size_t block, double rate)
{
    cross_spectrum c;
    c.n = 1;
    while (double(c.n) < 0.064 * rate) {
        c.n <<= 1;
    }
    const size_t n = c.n;
    std::vector<double> window(n);
    for (size_t i = 0; i < n; i++) {
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    }
    c.s_power.assign(n / 2 + 1, 0.0);
    std::vector<cplx> xs(n), xo(n), sum_cross(n / 2 + 1, 0.0);
    for (size_t start = 0; start + n <= s.size() && start + n <= o.size(); start += n / 2) {
        bool inside = true;
        for (size_t b = start / block; b <= (start + n - 1) / block; b++) {
            inside = inside && b < chosen.size() && chosen[b];
        }
        if (!inside) {
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            xs[i] = s[start + i] * window[i];
            xo[i] = o[start + i] * window[i];
        }
        fft(xs);
        fft(xo);
        for (size_t k = 0; k <= n / 2; k++) {
            c.s_power[k] += std::norm(xs[k]);
            sum_cross[k] += xo[k] * std::conj(xs[k]);
        }
    }
    c.cross.resize(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; k++) {
        c.cross[k] = std::abs(sum_cross[k]);
    }
    return c;
}

// Per bin the magnitude of the transfer from talker to output, weighted by
// the talker's power; what does not follow the talker averages out.
double band_gain(const cross_spectrum &c, double rate, double lo_hz, double hi_hz)
{
    double cross = 0, power = 0;
    for (size_t k = 0; k <= c.n / 2; k++) {
        const double f = double(k) * rate / double(c.n);
        if (f >= lo_hz && f < hi_hz) {
            cross += c.cross[k];
            power += c.s_power[k];
        }
    }
    return power > 0 ? 20 * std::log10(std::max(cross, 1e-30) / power) : NAN;
}

talker_score measure_talker(const std::vector<double> &o, const std::vector<double> &s,
                            const std::vector<bool> &chosen, size_t block, double rate)
{
    talker_score t;
    if (!talker_levels(o, s, chosen, block, t)) {
        return t;
    }
    const cross_spectrum c = cross_of(o, s, chosen, block, rate);
    t.gain_db = band_gain(c, rate, 100, std::min(7000.0, rate / 2));
    for (size_t i = 0; i < call_bands; i++) {
        const double lo = call_band_hz[i] / std::sqrt(2.0), hi = call_band_hz[i] * std::sqrt(2.0);
        t.band_db[i] = hi <= rate / 2 ? band_gain(c, rate, lo, hi) : NAN;
    }
    return t;
}

// Which blocks hold what: the far end alone, nobody, the near talker in
// double talk and alone.
struct block_kinds {
    size_t count = 0;
    double block_s = 0.02;
    std::vector<bool> far_on, far_only, quiet, dt, alone, near_words;
};

block_kinds kinds_of(const std::vector<double> &pe, const std::vector<double> &ps, double room,
                     double block_s)
{
    block_kinds k;
    k.count = pe.size();
    k.block_s = block_s;
    // A part counts where it is above the room noise less 20 dB (held for
    // an echo's tail or a word's end), or 40 dB under its loudest block
    // when the room is quieter still.
    const double peak_e = pe.empty() ? 0 : *std::max_element(pe.begin(), pe.end());
    const double peak_s = ps.empty() ? 0 : *std::max_element(ps.begin(), ps.end());
    k.far_on = present(pe, std::max(room * 0.01, peak_e * 1e-4), 5);
    const std::vector<bool> near_on = present(ps, std::max(room * 0.01, peak_s * 1e-4), 5);
    k.near_words = present(ps, std::max(room, peak_s * 1e-3), 0);
    k.far_only.resize(k.count);
    k.quiet.resize(k.count);
    k.dt.resize(k.count);
    k.alone.resize(k.count);
    for (size_t b = 0; b < k.count; b++) {
        k.far_only[b] = k.far_on[b] && !near_on[b];
        k.quiet[b] = !k.far_on[b] && !near_on[b] && double(b) * block_s >= 1.0;
        k.dt[b] = k.near_words[b] && k.far_on[b] && pe[b] > room;
        k.alone[b] = k.near_words[b] && !k.far_on[b];
    }
    return k;
}

// Power ratio in dB of a over b over the chosen blocks from from_s to
// to_s; NaN when none is chosen. `count` takes the blocks.
double ratio_db(const std::vector<double> &a, const std::vector<double> &b, const block_kinds &k,
                const std::vector<bool> &chosen, double from_s, double to_s,
                size_t *count = nullptr)
{
    double ea = 0, eb = 0;
    size_t n = 0;
    for (size_t i = 0; i < k.count; i++) {
        const double t = double(i) * k.block_s;
        if (chosen[i] && t >= from_s && t < to_s) {
            ea += a[i];
            eb += b[i];
            n++;
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return n == 0 ? NAN : db(ea / std::max(eb, 1e-30));
}

// The 0.5 s windows from the far end's first word, and the time until one
// first reaches 20 dB over at least 10 blocks.
void converge(const std::vector<double> &pe, const std::vector<double> &po, const block_kinds &k,
              call_score &score)
{
    size_t first_far = 0;
    while (first_far < k.count && !k.far_on[first_far]) {
        first_far++;
    }
    const double far_start = double(first_far) * k.block_s;
    for (double w = far_start; w < double(k.count) * k.block_s; w += 0.5) {
        size_t n = 0;
        const double e = ratio_db(pe, po, k, k.far_only, w, w + 0.5, &n);
        if (n > 0) {
            score.windows.push_back({w, e, n});
        }
        if (n >= 10 && e >= 20.0 && std::isnan(score.conv_s)) {
            score.conv_s = w + 0.5 - far_start;
        }
    }
}

std::vector<double> head(const std::vector<double> &x, size_t n)
{
    return std::vector<double>(x.begin(), x.begin() + long(std::min(n, x.size())));
}

}  // namespace

double talker_score::worst_band_db() const
{
    double worst = NAN;
    for (double b : band_db) {
        if (!std::isnan(b) && (std::isnan(worst) || std::fabs(b) > std::fabs(worst))) {
            worst = b;
        }
    }
    return worst;
}

call_score score_call(const call_parts &parts)
{
    call_score score;
    const auto block = static_cast<size_t>(parts.rate / 50);
    size_t n = std::min({parts.out.size(), parts.near.size(), parts.echo.size()});
    if (!parts.noise.empty()) {
        n = std::min(n, parts.noise.size());
    }
    if (block == 0 || n < block) {
        return score;
    }
    const std::vector<double> near = head(parts.near, n), echo = head(parts.echo, n);
    const std::vector<double> pe = blocks_of(echo, block), ps = blocks_of(near, block);
    const std::vector<double> pn = blocks_of(head(parts.noise, n), block);
    const block_kinds k = kinds_of(pe, ps, mean(pn), double(block) / parts.rate);

    // The output after the delay at which it follows the talker best:
    // where the talker is alone if it ever is, else wherever it talks.
    const bool ever_alone = std::count(k.alone.begin(), k.alone.end(), true) > 0;
    const size_t lag = best_lag(near, parts.out, ever_alone ? k.alone : k.near_words, block,
                                size_t(0.2 * parts.rate));
    score.delay_ms = 1000.0 * double(lag) / parts.rate;
    const std::vector<double> out = advanced(parts.out, lag, n);
    const std::vector<double> po = blocks_of(out, block);

    score.erle_db = ratio_db(pe, po, k, k.far_only, 1.0, 1e9);
    score.steady_db = ratio_db(pe, po, k, k.far_only, 3.0, 1e9);
    // A room without noise (under -120 dBFS) gives no noise floor to compare.
    if (mean(pn) > 1e-12) {
        score.noise_db = ratio_db(po, pn, k, k.quiet, 0, 1e9);
    }
    converge(pe, po, k, score);
    score.dt = measure_talker(out, near, k.dt, block, parts.rate);
    score.alone = measure_talker(out, near, k.alone, block, parts.rate);
    return score;
}

}  // namespace algtool
