// One call of run as a function: the call's files and options in, its
// summary and error out. run is this once; a batch or a sweep is this once
// per call, on threads of its own.
#ifndef ALGCHAIN_TOOL_RUN_CALL_H
#define ALGCHAIN_TOOL_RUN_CALL_H

#include <string>
#include <vector>

#include "options.h"

namespace algtool {

struct run_call_result {
    bool console = true;                // printed as run prints (see run_call)
    bool keep_json = false;             // the JSON object wanted without --json
    bool ran = false;                   // the outputs were written
    std::string error;                  // why the call failed; empty when it ran
    int status = 0;                     // the exit status run gives for it
    std::string summary;                // the summary text, the --get answers after it
    std::string json;                   // the summary as --json writes it, when asked
    std::vector<std::string> findings;  // the store's faults, located as lint shows them
};

// Runs IN through the chain as `o` says. With `console` it prints as run
// does: the store's faults on stderr, the summary on stdout before the
// outputs are renamed into place, the --get answers after; without, it
// prints nothing and the result holds them. `keep_json` fills `json`
// without --json. A tool_error becomes `error`; nothing exits.
run_call_result run_call(const options &o, bool console, bool keep_json);

}  // namespace algtool

#endif
