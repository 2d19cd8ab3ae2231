// One call of run as a function: the call's files and options in, its
// summary and error out. run is this once; a batch or a sweep is this once
// per call, on threads of its own.
#ifndef ALGCHAIN_TOOL_RUN_CALL_H
#define ALGCHAIN_TOOL_RUN_CALL_H

#include <memory>
#include <string>
#include <vector>

#include "chain_build.h"
#include "module_libs.h"
#include "options.h"
#include "store_root.h"

namespace algtool {

// What the calls of a batch share, made before the first starts and kept
// until the last ends: the chain's module libraries, and the store root
// and matcher, of which the library has one each at a time.
struct run_shared {
    std::unique_ptr<module_libs> libs;
    std::unique_ptr<store_root> root;
    std::unique_ptr<matcher_registration> matcher;
};

struct run_call_mode {
    // Print as run does: the store's faults on stderr, the summary on stdout
    // before the outputs are renamed into place, the --get answers after.
    // Without, nothing is printed and the result holds them.
    bool console = true;
    bool keep_json = false;  // fill `json` without --json
    // Set: a call of a batch, on a thread of its own, with the batch's
    // libraries, store root and matcher; its CPU time is its thread's.
    const run_shared *shared = nullptr;
};

struct run_call_result {
    run_call_mode mode;                 // as the call was made
    bool ran = false;                   // the outputs were written
    std::string error;                  // why the call failed; empty when it ran
    int status = 0;                     // the exit status run gives for it
    std::string summary;                // the summary text, the --get answers after it
    std::string json;                   // the summary as --json writes it, when asked
    std::vector<std::string> findings;  // the store's faults, located as lint shows them
};

// Runs IN through the chain as `o` says. A tool_error becomes `error`;
// nothing exits.
run_call_result run_call(const options &o, const run_call_mode &mode);

}  // namespace algtool

#endif
