// run over many calls: a list, a folder or a sweep, N calls at once on
// threads of one process, each with its own chain, and the summary of all.
#ifndef ALGCHAIN_TOOL_BATCH_RUN_H
#define ALGCHAIN_TOOL_BATCH_RUN_H

#include <string>
#include <vector>

#include "batch_calls.h"
#include "batch_summary.h"
#include "options.h"

namespace algtool {

// The calls run on `jobs` threads (0: one per core), in no set order; the
// records come back in the order of `calls`. Prints nothing; a progress
// line on stderr when `progress` and stderr is a terminal. Throws
// tool_error when what the calls share cannot be made.
std::vector<call_record> run_calls(const options &o, const std::vector<batch_call> &calls,
                                   bool progress, std::vector<std::string> &findings);

// run with --batch, --in-dir or --sweep: the exit status (1 when a call
// failed). Throws usage_error or tool_error for the batch as a whole.
int run_batch(const options &o);

// --json (the calls' lines, when `lines`) and --report of a batch's summary.
void write_batch_outputs(const options &o, const batch_summary &s, bool lines);

// The --json line of a call's record: run's object with "batch" added.
nlohmann::ordered_json record_line(const call_record &r);

}  // namespace algtool

#endif
