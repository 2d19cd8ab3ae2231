// --set-at during a run: the parameter strings in time order, each applied
// between two periods, before the first period of either direction that
// starts at or after the forward period holding its time. The set's own
// time is measured apart from the chain's time per period.
#ifndef ALGCHAIN_TOOL_RUN_TIMELINE_H
#define ALGCHAIN_TOOL_RUN_TIMELINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "algchain_host.h"
#include "lib_log.h"
#include "options.h"
#include "report.h"

namespace algtool {

class run_timeline {
public:
    // The sets placed on the forward input's periods: `in` is the chain's
    // first forward input, `period_us` the start-to-start time the run
    // orders periods by, `frames` the input's length (0: not known).
    run_timeline(const std::vector<timed_set> &sets, const alg_cfg &in, uint64_t period_us,
                 uint64_t frames);

    // Before a period that starts at start_us: every set due, applied to c
    // in order. Throws tool_error when the chain refuses one.
    void apply_due(alg_chain *c, uint64_t start_us, log_collector &log)
    {
        if (next_ < sets_.size() && start_us_[next_] <= start_us) {
            apply_until(c, start_us, log);
        }
    }

    // The sets and where they landed; a warning for each not applied,
    // naming the input it lies beyond.
    std::vector<timeline_set_summary> finish(const std::string &input, uint64_t periods,
                                             double input_s, std::vector<std::string> &warnings);

private:
    void apply_until(alg_chain *c, uint64_t start_us, log_collector &log);

    std::vector<timeline_set_summary> sets_;  // in time order
    std::vector<uint64_t> start_us_;          // each set's period start
    size_t next_ = 0;                         // the first set not yet due
};

}  // namespace algtool

#endif
