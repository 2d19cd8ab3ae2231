// Levels of one stream, period by period: peak, RMS and clipped samples,
// and optionally its averaged spectrum.
#ifndef ALGCHAIN_TOOL_SIGNAL_STATS_H
#define ALGCHAIN_TOOL_SIGNAL_STATS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "period_series.h"

namespace algtool {

// dBFS of a mean square or a peak on the full-scale range 1.0; -inf is
// reported as this floor.
constexpr double level_floor_db = -150.0;
double to_db(double mean_square);
double peak_db(double peak);

class spectrum;

class signal_stats {
public:
    signal_stats();
    ~signal_stats();
    signal_stats(signal_stats &&) noexcept;
    signal_stats &operator=(signal_stats &&) noexcept;

    // A stream of chain `format` samples with `channels` interleaved. With
    // `spectrum_frames` > 0 an averaged spectrum is kept, from about that
    // many FFT frames spread over `total_frames`.
    void configure(uint32_t format, uint32_t channels, uint32_t rate, uint64_t total_frames,
                   size_t spectrum_frames);
    // One period of `frames` frames.
    void add(const void *data, size_t frames);

    bool used() const { return samples_ > 0; }
    double peak() const { return peak_; }  // of full scale
    double mean_square() const
    {
        return samples_ > 0 ? energy_ / static_cast<double>(samples_) : 0;
    }
    uint64_t clipped() const { return clipped_; }
    uint64_t samples() const { return samples_; }
    uint32_t rate() const { return rate_; }
    // Over time, in bounded memory: per stretch the sum of the periods' mean
    // squares (divide by the stretch's length) and the largest peak.
    const period_series &mean_square_series() const { return period_ms_; }
    const period_series &peak_series() const { return period_peak_; }
    // The mean square of the last period added.
    double last_mean_square() const { return last_ms_; }
    // The averaged power spectrum in dB from 0 Hz up to rate/2, or empty.
    std::vector<double> spectrum_db() const;
    double spectrum_bin_hz() const;

private:
    uint32_t format_ = 0, channels_ = 1, rate_ = 0;
    double energy_ = 0, peak_ = 0;
    uint64_t samples_ = 0, clipped_ = 0;
    double last_ms_ = 0;
    period_series period_ms_{period_series::merge::sum};
    period_series period_peak_{period_series::merge::max};
    std::vector<float> scratch_;
    std::unique_ptr<spectrum> spectrum_;
};

}  // namespace algtool

#endif
