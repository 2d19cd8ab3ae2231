// The clock that times the chain and its modules: cheap enough to read
// around every module call of every period, with its own cost measured.
#ifndef ALGCHAIN_TOOL_TIMING_H
#define ALGCHAIN_TOOL_TIMING_H

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "period_series.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace algtool {

// Ticks of the cheapest steady clock: the cycle counter where it runs at a
// constant rate on every core (x86 with an invariant TSC), the generic
// timer's virtual count on AArch64 (constant by architecture), else
// CLOCK_MONOTONIC, which the vDSO serves without a system call.
class tick_clock {
public:
    // Calibrates over a millisecond; finish() refines the rate over the
    // whole stretch from construction or start().
    tick_clock();
    void start();
    void finish();

    uint64_t now() const
    {
#if defined(__x86_64__) || defined(__i386__)
        if (tsc_) {
            return __rdtsc();
        }
#elif defined(__aarch64__)
        if (tsc_) {
            uint64_t v;
            // isb: the count is read after the instructions before it.
            asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(v)::"memory");
            return v;
        }
#endif
        return monotonic_ns();
    }
    static uint64_t monotonic_ns()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    }

    // The clock as the chain's timing entry calls it; context is the clock.
    static uint64_t read(void *context)
    {
        return static_cast<const tick_clock *>(context)->now();
    }

    double ns_per_tick() const
    {
        return ns_per_tick_;
    }
    // What one timed interval costs when nothing runs inside it: two
    // readings and the call between them, as the chain makes them.
    double overhead_ticks() const
    {
        return overhead_ticks_;
    }
    const char *source() const
    {
#if defined(__aarch64__)
        return tsc_ ? "generic timer" : "CLOCK_MONOTONIC";
#else
        return tsc_ ? "cycle counter" : "CLOCK_MONOTONIC";
#endif
    }

private:
    bool tsc_ = false;
    double ns_per_tick_ = 1.0;
    double overhead_ticks_ = 0;
    uint64_t start_ns_ = 0, start_ticks_ = 0;
};

// The least cost of one timed interval through `clock` with nothing inside
// it: two readings and the calls, as the chain makes them around a module.
double measure_overhead(uint64_t (*clock)(void *), void *context);

// Times of one module (or of the whole chain) per period, in ticks: exact
// count, sum and worst, a histogram of 16 steps per octave for the
// percentiles, and the bounded series of the pictures. Memory does not grow
// with the run.
class period_times {
public:
    static constexpr size_t steps = 16;
    static constexpr size_t buckets = steps + 60 * steps;

    void add(uint64_t ticks)
    {
        histogram_[bucket_of(ticks)]++;
        count_++;
        sum_ += ticks;
        worst_ = std::max(worst_, ticks);
        series_.add(static_cast<double>(ticks));
    }
    size_t count() const { return count_; }
    const period_series &series() const { return series_; }

    struct stats {
        double mean_ns = 0, p99_ns = 0, worst_ns = 0, total_ns = 0;
    };
    // In nanoseconds, with `overhead` ticks taken off every period (never
    // below zero). The percentile is the middle of its histogram step.
    stats summarize(double ns_per_tick, double overhead) const;
    // Periods that took longer than `limit` ticks, to within a histogram
    // step.
    uint64_t count_above(double limit) const;

    static size_t bucket_of(uint64_t t)
    {
        if (t < steps) {
            return static_cast<size_t>(t);
        }
        const unsigned octave = 63u - static_cast<unsigned>(__builtin_clzll(t));  // >= 4
        const size_t step = static_cast<size_t>(t >> (octave - 4)) & (steps - 1);
        return std::min(buckets - 1, steps + (octave - 4) * steps + step);
    }
    // The lowest value of a bucket and its width.
    static double bucket_low(size_t b);
    static double bucket_width(size_t b);

private:
    uint64_t histogram_[buckets] = {};
    uint64_t count_ = 0, sum_ = 0, worst_ = 0;
    period_series series_{period_series::merge::max};
};

}  // namespace algtool

#endif
