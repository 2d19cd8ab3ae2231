// The clock that times the chain and its modules: cheap enough to read
// around every module call of every period, with its own cost measured.
#ifndef ALGCHAIN_TOOL_TIMING_H
#define ALGCHAIN_TOOL_TIMING_H

#include <time.h>

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace algtool {

// Ticks of the cheapest steady clock: the cycle counter where it runs at a
// constant rate on every core (x86 with an invariant TSC), else
// CLOCK_MONOTONIC, which the vDSO serves without a system call.
class tick_clock {
public:
    tick_clock();  // calibrates once, a few milliseconds

    uint64_t now() const
    {
#if defined(__x86_64__) || defined(__i386__)
        if (tsc_) {
            return __rdtsc();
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
        return tsc_ ? "cycle counter" : "CLOCK_MONOTONIC";
    }

private:
    bool tsc_ = false;
    double ns_per_tick_ = 1.0;
    double overhead_ticks_ = 0;
};

// The least cost of one timed interval through `clock` with nothing inside
// it: two readings and the calls, as the chain makes them around a module.
double measure_overhead(uint64_t (*clock)(void *), void *context);

// Times of one module (or of the whole chain) per period, in ticks.
class period_times {
public:
    void add(uint64_t ticks)
    {
        ticks_.push_back(static_cast<uint32_t>(ticks > UINT32_MAX ? UINT32_MAX : ticks));
    }
    size_t count() const { return ticks_.size(); }
    const std::vector<uint32_t> &ticks() const { return ticks_; }
    void reserve(size_t n) { ticks_.reserve(n); }

    struct stats {
        double mean_ns = 0, p99_ns = 0, worst_ns = 0, total_ns = 0;
    };
    // With `overhead` ticks taken off every period (never below zero).
    stats summarize(const tick_clock &clock, double overhead) const;

private:
    std::vector<uint32_t> ticks_;
};

}  // namespace algtool

#endif
