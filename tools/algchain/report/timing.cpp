/*
 * Chooses the counter that times the chain, works out what one tick is worth in nanoseconds, and
 * turns per-period ticks into statistics. Constructing a tick_clock picks the source, measures the
 * cost of an interval and sets a first rate; start() and finish() then refine that rate over a
 * longer stretch. period_times works in ticks throughout, and the rate comes in only when
 * summarize() is called.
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
    // Only the first flags line decides. If the file cannot be opened, the loop never runs and the
    // answer is false.
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("flags", 0) == 0) {
            return line.find(" constant_tsc") != std::string::npos &&
                   line.find(" nonstop_tsc") != std::string::npos;
        }
    }
    return false;
#elif defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

}  // namespace

tick_clock::tick_clock() : tsc_(invariant_tsc())
{
    // Needs tsc_ settled, since read() goes through now(). Without the counter, ticks are already
    // nanoseconds and the rate stays 1.
    overhead_ticks_ = measure_overhead(read, this);
    start();
    if (tsc_) {
        const uint64_t until = start_ns_ + 1000000;
        while (monotonic_ns() < until) {
        }
        ns_per_tick_ = static_cast<double>(monotonic_ns() - start_ns_) /
                       static_cast<double>(std::max<uint64_t>(1, now() - start_ticks_));
    }
}

void tick_clock::start()
{
    start_ns_ = monotonic_ns();
    start_ticks_ = now();
}

void tick_clock::finish()
{
    if (!tsc_) {
        return;
    }
    const uint64_t ns = monotonic_ns() - start_ns_;
    const uint64_t ticks = now() - start_ticks_;
    if (ns < 1000000) {
        return;  // the first millisecond's rate is as good
    }
    ns_per_tick_ = ticks > 0 ? static_cast<double>(ns) / static_cast<double>(ticks) : 1.0;
}

double measure_overhead(uint64_t (*clock)(void *), void *context)
{
    // Called through a volatile pointer, as the chain calls it: not inlined.
    uint64_t (*volatile fn)(void *) = clock;
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < 5000; i++) {
        const uint64_t a = fn(context);
        const uint64_t b = fn(context);
        best = std::min(best, b - a);
    }
    return static_cast<double>(best);
}

double period_times::bucket_low(size_t b)
{
    if (b < steps) {
        return static_cast<double>(b);
    }
    // Undoes bucket_of(): 100 ticks go to bucket 57, which gives octave 6 and step 9, so the low
    // end is (16 + 9) << 2 = 100 and the width is 4.
    const size_t octave = (b - steps) / steps + 4;
    const size_t step = (b - steps) % steps;
    return static_cast<double>((uint64_t{steps} + step) << (octave - 4));
}

double period_times::bucket_width(size_t b)
{
    return b < steps ? 1.0 : static_cast<double>(uint64_t{1} << ((b - steps) / steps));
}

period_times::stats period_times::summarize(double ns_per_tick, double overhead) const
{
    stats s;
    if (count_ == 0) {
        return s;
    }
    const double n = static_cast<double>(count_);
    s.total_ns = std::max(0.0, static_cast<double>(sum_) - overhead * n) * ns_per_tick;
    s.mean_ns = s.total_ns / n;
    s.worst_ns = std::max(0.0, static_cast<double>(worst_) - overhead) * ns_per_tick;
    // The first step at which 99 % of the periods are counted.
    const uint64_t want = static_cast<uint64_t>(std::ceil(0.99 * n));
    uint64_t seen = 0;
    for (size_t b = 0; b < buckets; b++) {
        seen += histogram_[b];
        if (seen >= want) {
            // The middle of a bucket can lie above every recorded value: if all periods took 100
            // ticks it is 102, and the cap at worst_ brings it back to 100.
            const double mid = b < steps ? bucket_low(b) : bucket_low(b) + bucket_width(b) / 2;
            s.p99_ns =
                std::max(0.0, std::min(mid, static_cast<double>(worst_)) - overhead) * ns_per_tick;
            break;
        }
    }
    return s;
}

uint64_t period_times::count_above(double limit) const
{
    uint64_t n = 0;
    for (size_t b = 0; b < buckets; b++) {
        // A bucket counts only if its low end is above the limit: at 101, periods of 102 ticks
        // share the bucket from 100 and are left out.
        if (bucket_low(b) > limit) {
            n += histogram_[b];
        }
    }
    return n;
}

}  // namespace algtool
