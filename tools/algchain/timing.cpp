/*
 * Chooses and calibrates the clock for timing modules, and turns recorded ticks into nanosecond
 * statistics. tick_clock picks its source once, then measures its tick length and its own reading
 * cost; summarize subtracts an overhead from each period before converting.
 */
#include "timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "algchain_host.h"

namespace algtool {

namespace {

bool invariant_tsc()
{
#if defined(__x86_64__) || defined(__i386__)
    // "constant_tsc" and "nonstop_tsc": the counter runs at one rate in every
    // power state, so ticks convert to time.
    std::ifstream cpu("/proc/cpuinfo");
    // Only the first "flags" line is read. The leading space keeps a longer flag name that merely
    // ends in these words from matching.
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("flags", 0) == 0) {
            return line.find(" constant_tsc") != std::string::npos &&
                   line.find(" nonstop_tsc") != std::string::npos;
        }
    }
#endif
    return false;
}

}  // namespace

tick_clock::tick_clock() : tsc_(invariant_tsc())
{
    if (tsc_) {
        const uint64_t t0 = monotonic_ns();
        const uint64_t c0 = now();
        // Spins for 5 ms of monotonic time; 15000000 ticks in 5000000 ns would give about 0.33 ns
        // per tick.
        while (monotonic_ns() - t0 < 5000000) {
        }
        const uint64_t t1 = monotonic_ns();
        const uint64_t c1 = now();
        ns_per_tick_ = c1 > c0 ? static_cast<double>(t1 - t0) / static_cast<double>(c1 - c0) : 1.0;
    }
    overhead_ticks_ = measure_overhead(read, this);
}

double measure_overhead(uint64_t (*clock)(void *), void *context)
{
    // Called through a volatile pointer, as the chain calls it: not inlined.
    uint64_t (*volatile fn)(void *) = clock;
    // The minimum is kept because interruptions can only lengthen an interval.
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < 5000; i++) {
        const uint64_t a = fn(context);
        const uint64_t b = fn(context);
        best = std::min(best, b - a);
    }
    return static_cast<double>(best);
}

period_times::stats period_times::summarize(const tick_clock &clock, double overhead) const
{
    stats s;
    if (ticks_.empty()) {
        return s;
    }
    std::vector<uint32_t> sorted(ticks_);
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (uint32_t t : sorted) {
        sum += std::max(0.0, t - overhead);
    }
    const auto at = [&](double q) {
        // Nearest rank: with 101 periods, 0.99 picks index 99 and 1.0 the last, index 100.
        const size_t i =
            std::min(sorted.size() - 1,
                     static_cast<size_t>(std::lround(q * static_cast<double>(sorted.size() - 1))));
        return std::max(0.0, sorted[i] - overhead) * clock.ns_per_tick();
    };
    s.total_ns = sum * clock.ns_per_tick();
    s.mean_ns = s.total_ns / static_cast<double>(sorted.size());
    s.p99_ns = at(0.99);
    s.worst_ns = at(1.0);
    return s;
}

}  // namespace algtool
