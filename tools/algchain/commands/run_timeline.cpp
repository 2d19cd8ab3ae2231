#include "run_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "crash_guard.h"
#include "timing.h"

namespace algtool {

namespace {

// The input frame a set is for: a time given within a nanosecond of a
// period's start falls in that period, whatever the decimal's rounding.
uint64_t target_frame(const timed_set &t, const alg_cfg &in)
{
    if (t.by_period) {
        return t.period * in.period_size;
    }
    const double frame = std::floor(t.seconds * in.sample_rate + 1e-9 * in.sample_rate);
    return frame >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(frame);
}

std::string seconds_text(double s)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%.3f s", s);
    return b;
}

}  // namespace

run_timeline::run_timeline(const std::vector<timed_set> &sets, const alg_cfg &in,
                           uint64_t period_us, uint64_t frames)
{
    const uint64_t period = std::max<uint32_t>(1, in.period_size);
    std::vector<std::pair<uint64_t, timeline_set_summary>> placed;
    for (const timed_set &t : sets) {
        const uint64_t frame = target_frame(t, in);
        timeline_set_summary s;
        s.given = t.given;
        s.parameters = t.parameters;
        s.by_period = t.by_period;
        s.seconds = t.seconds;
        s.period = frame / period;
        s.start_s = static_cast<double>(s.period * period) / std::max<uint32_t>(1, in.sample_rate);
        // Past the last frame (in the padding of a last short period too):
        // there is nothing for it to change.
        s.beyond_end = frames > 0 && frame >= frames;
        placed.emplace_back(s.period, std::move(s));
    }
    // Time order; at one period, the order of the command line.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[p, s] : placed) {
        // Saturated: a time far past a stream of unknown length is never due.
        const bool far = period_us != 0 && p > UINT64_MAX / period_us;
        start_us_.push_back(s.beyond_end || far ? UINT64_MAX : p * period_us);
        sets_.push_back(std::move(s));
    }
}

void run_timeline::apply_until(alg_chain *c, uint64_t start_us, log_collector &log)
{
    for (; next_ < sets_.size() && start_us_[next_] <= start_us; next_++) {
        timeline_set_summary &s = sets_[next_];
        crash_guard::set_step("setting --set-at " + s.given + " (alg_chain_set_parameters)");
        const uint64_t t0 = tick_clock::monotonic_ns();
        const int32_t r = alg_chain_set_parameters(c, s.parameters.c_str());
        const uint64_t t1 = tick_clock::monotonic_ns();
        crash_guard::set_step("");
        const std::string why = first_error_text(log.take());
        if (r < 0) {
            throw tool_error("--set-at " + s.given + ": the chain refused it before period " +
                             std::to_string(s.period) + " (" + std::to_string(r) +
                             (why.empty() ? "" : ": " + why) + ")");
        }
        s.applied = true;
        s.set_us = static_cast<double>(t1 - t0) / 1000.0;
    }
}

std::vector<timeline_set_summary> run_timeline::finish(const std::string &input, uint64_t periods,
                                                       double input_s,
                                                       std::vector<std::string> &warnings)
{
    for (const timeline_set_summary &s : sets_) {
        if (!s.applied) {
            const std::string at =
                s.by_period
                    ? "period " + std::to_string(s.period) + " (" + seconds_text(s.start_s) + ")"
                    : seconds_text(s.seconds) + " (period " + std::to_string(s.period) + ")";
            warnings.push_back("--set-at " + s.given + " was not applied: " + at +
                               " is beyond the end of " + input + " (" + std::to_string(periods) +
                               " periods, " + seconds_text(input_s) + ")");
        }
    }
    return sets_;
}

}  // namespace algtool
