#include "signal_stats.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algchain.h"
#include "pcm.h"

namespace algtool {

double to_db(double mean_square)
{
    return mean_square > 0 ? std::max(level_floor_db, 10.0 * std::log10(mean_square))
                           : level_floor_db;
}

double peak_db(double peak)
{
    return peak > 0 ? std::max(level_floor_db, 20.0 * std::log10(peak)) : level_floor_db;
}

// An averaged power spectrum of the channels' mean, with a Hann window, over
// FFT frames taken every `stride` frames.
class spectrum {
    // FFTW's planner is not thread-safe, its plans' execution is: the calls
    // of a batch make and destroy their plans one at a time.
    static std::mutex &plan_lock()
    {
        static std::mutex m;
        return m;
    }

public:
    static constexpr size_t size = 2048;

    spectrum(uint32_t rate, uint64_t total_frames, size_t frames_wanted) : rate_(rate)
    {
        const uint64_t available = std::max<uint64_t>(1, total_frames / size);
        stride_ = std::max<uint64_t>(1, available / std::max<size_t>(1, frames_wanted));
        in_ = static_cast<double *>(fftw_malloc(sizeof(double) * size));
        out_ = static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * (size / 2 + 1)));
        {
            const std::lock_guard<std::mutex> hold(plan_lock());
            plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size), in_, out_, FFTW_ESTIMATE);
        }
        window_.resize(size);
        for (size_t i = 0; i < size; i++) {
            window_[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / size);
        }
        power_.assign(size / 2 + 1, 0.0);
        frame_.reserve(size);
    }
    ~spectrum()
    {
        {
            const std::lock_guard<std::mutex> hold(plan_lock());
            fftw_destroy_plan(plan_);
        }
        fftw_free(in_);
        fftw_free(out_);
    }
    spectrum(const spectrum &) = delete;
    spectrum &operator=(const spectrum &) = delete;

    // Mono samples in time order.
    void add(const float *mono, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            if (frame_index_ % stride_ == 0) {
                frame_.push_back(mono[i]);
                if (frame_.size() == size) {
                    transform();
                    frame_.clear();
                    frame_index_++;
                }
            } else if (++skipped_ == size) {
                skipped_ = 0;
                frame_index_++;
            }
        }
    }

    std::vector<double> db() const
    {
        std::vector<double> out;
        if (frames_ == 0) {
            return out;
        }
        // Scaled so that a full-scale sine reads about 0 dB.
        double wsum = 0;
        for (double w : window_) {
            wsum += w;
        }
        const double scale = 4.0 / (wsum * wsum) / static_cast<double>(frames_);
        for (double p : power_) {
            out.push_back(to_db(p * scale / 2));
        }
        return out;
    }
    double bin_hz() const { return static_cast<double>(rate_) / size; }

private:
    void transform()
    {
        for (size_t i = 0; i < size; i++) {
            in_[i] = frame_[i] * window_[i];
        }
        fftw_execute(plan_);
        for (size_t k = 0; k <= size / 2; k++) {
            power_[k] += out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
        }
        frames_++;
    }

    uint32_t rate_;
    uint64_t stride_ = 1, frame_index_ = 0, frames_ = 0;
    size_t skipped_ = 0;
    double *in_ = nullptr;
    fftw_complex *out_ = nullptr;
    fftw_plan plan_{};
    std::vector<double> window_, power_;
    std::vector<float> frame_;
};

signal_stats::signal_stats() = default;
signal_stats::~signal_stats() = default;
signal_stats::signal_stats(signal_stats &&) noexcept = default;
signal_stats &signal_stats::operator=(signal_stats &&) noexcept = default;

void signal_stats::configure(uint32_t format, uint32_t channels, uint32_t rate,
                             uint64_t total_frames, size_t spectrum_frames)
{
    format_ = format;
    channels_ = std::max<uint32_t>(1, channels);
    rate_ = rate;
    if (spectrum_frames > 0) {
        spectrum_ = std::make_unique<spectrum>(rate, total_frames, spectrum_frames);
    }
}

namespace {

struct period_sums {
    double energy = 0;
    double peak = 0;
    uint64_t clipped = 0;
};

// Sums over independent lanes, which the compiler turns into vector code
// without reordering a single running sum; then the lanes are folded.
// Clipped samples are counted in a second pass, only in a period whose
// peak reaches full scale.
constexpr size_t lanes = 32;

// On x86-64 the loops are built twice, for the baseline and for AVX2, and
// the loader picks the one the machine runs. Not under a sanitizer: the
// resolver runs at relocation, before the sanitizer's runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) &&                  \
    !defined(__SANITIZE_THREAD__)
#define ALGTOOL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ALGTOOL_VECTOR_CLONES
#endif

// 16-bit: a clipped sample sits at either end of the range. A lane's float
// sum holds at most a period of squares below 2^30: exact enough for a
// level.
ALGTOOL_VECTOR_CLONES period_sums sum_i16(const int16_t *s, size_t n)
{
    float energy[lanes] = {};
    int16_t lo[lanes] = {}, hi[lanes] = {};
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (size_t l = 0; l < lanes; l++) {
            const int16_t v = s[i + l];
            const float f = v;
            energy[l] += f * f;
            lo[l] = std::min(lo[l], v);
            hi[l] = std::max(hi[l], v);
        }
    }
    for (; i < n; i++) {
        const float f = s[i];
        energy[0] += f * f;
        lo[0] = std::min(lo[0], s[i]);
        hi[0] = std::max(hi[0], s[i]);
    }
    period_sums r;
    int32_t low = 0, high = 0;
    for (size_t l = 0; l < lanes; l++) {
        r.energy += energy[l];
        low = std::min<int32_t>(low, lo[l]);
        high = std::max<int32_t>(high, hi[l]);
    }
    r.energy /= 32768.0 * 32768.0;
    r.peak = std::max(-static_cast<double>(low), static_cast<double>(high)) / 32768.0;
    if (low == -32768 || high == 32767) {
        for (i = 0; i < n; i++) {
            r.clipped += s[i] == 32767 || s[i] == -32768;
        }
    }
    return r;
}

ALGTOOL_VECTOR_CLONES period_sums sum_f32(const float *s, size_t n)
{
    float energy[lanes] = {}, peak[lanes] = {};
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (size_t l = 0; l < lanes; l++) {
            const float a = std::fabs(s[i + l]);
            energy[l] += a * a;
            peak[l] = std::max(peak[l], a);
        }
    }
    for (; i < n; i++) {
        const float a = std::fabs(s[i]);
        energy[0] += a * a;
        peak[0] = std::max(peak[0], a);
    }
    period_sums r;
    for (size_t l = 0; l < lanes; l++) {
        r.energy += energy[l];
        r.peak = std::max(r.peak, static_cast<double>(peak[l]));
    }
    if (r.peak >= 1.0) {
        for (i = 0; i < n; i++) {
            r.clipped += std::fabs(s[i]) >= 1.0f;
        }
    }
    return r;
}

}  // namespace

void signal_stats::add(const void *data, size_t frames)
{
    const size_t n = frames * channels_;
    period_sums r;
    const float *as_float = nullptr;
    if (format_ == AUDIO_FORMAT_PCM_16_BIT) {
        r = sum_i16(static_cast<const int16_t *>(data), n);
    } else if (format_ == AUDIO_FORMAT_PCM_FLOAT) {
        as_float = static_cast<const float *>(data);
        r = sum_f32(as_float, n);
    } else {
        // The other formats through 32-bit integers: slower, and rare.
        std::vector<int32_t> i32(n);
        chain_to_i32(format_, data, i32.data(), n);
        scratch_.resize(n);
        for (size_t i = 0; i < n; i++) {
            scratch_[i] = static_cast<float>(i32[i] / 2147483648.0);
        }
        as_float = scratch_.data();
        r = sum_f32(as_float, n);
        // Full scale of a 32-bit integer is just below 1.0; the largest
        // 8-bit sample, 127 << 24, is further below it.
        const int32_t top = format_ == AUDIO_FORMAT_PCM_8_BIT ? int32_t{127} << 24 : 2147483392;
        r.clipped = 0;
        for (size_t i = 0; i < n; i++) {
            r.clipped += i32[i] >= top || i32[i] <= -2147483392;
        }
    }
    energy_ += r.energy;
    peak_ = std::max(peak_, r.peak);
    clipped_ += r.clipped;
    samples_ += n;
    last_ms_ = n > 0 ? r.energy / static_cast<double>(n) : 0.0;
    period_ms_.add(last_ms_);
    period_peak_.add(r.peak);
    if (spectrum_) {
        scratch_.resize(std::max(scratch_.size(), frames));
        std::vector<float> mono(frames, 0.0f);
        const float inv = 1.0f / static_cast<float>(channels_);
        if (format_ == AUDIO_FORMAT_PCM_16_BIT) {
            const auto *s = static_cast<const int16_t *>(data);
            for (size_t f = 0; f < frames; f++) {
                float sum = 0;
                for (uint32_t c = 0; c < channels_; c++) {
                    sum += s[f * channels_ + c];
                }
                mono[f] = sum * inv / 32768.0f;
            }
        } else {
            for (size_t f = 0; f < frames; f++) {
                float sum = 0;
                for (uint32_t c = 0; c < channels_; c++) {
                    sum += as_float[f * channels_ + c];
                }
                mono[f] = sum * inv;
            }
        }
        spectrum_->add(mono.data(), frames);
    }
}

std::vector<double> signal_stats::spectrum_db() const
{
    return spectrum_ ? spectrum_->db() : std::vector<double>{};
}

double signal_stats::spectrum_bin_hz() const
{
    return spectrum_ ? spectrum_->bin_hz() : 0;
}

}  // namespace algtool
