// The commands. Each returns the exit status or throws tool_error.
#ifndef ALGCHAIN_TOOL_COMMANDS_H
#define ALGCHAIN_TOOL_COMMANDS_H

#include <string>

#include "host.h"
#include "options.h"

namespace algtool {

int cmd_run(const options &o);
int cmd_check(const options &o);
int cmd_graph(const options &o);
int cmd_completion(const options &o);
int cmd_describe(const options &o);
int cmd_lint(const options &o);

// The located lines lint gives for one chain of a store file (what check
// shows when the chain fails to build); empty when lint sees nothing.
std::vector<std::string> lint_messages(const std::string &store, const std::string &chain);

// The streams a by-index chain's first module's input lists allow: each
// forward one with the first reverse one, each further reverse one with the
// first forward one. Empty when the lists cannot be read.
std::vector<std::pair<stream_arg, stream_arg>> index_streams(const std::string &store,
                                                             const std::string &chain);

// The chain of the store file named by --chain; throws tool_error.
const store_chain &named_chain(const store_file &file, const std::string &name);

// The request check and graph build a chain with: the stream fields of the
// command line, else the store file's first inputs.
build_request request_for(const options &o, const store_chain &chain);

// What the tool itself sees wrong with a chain before the library tries it
// (a library not given or without the symbol, lists read directly); empty
// when nothing.
std::string build_hint(const store_chain &chain, bool by_index, const module_libs &libs);

// One line that says why a chain failed to build: the tool's own finding,
// else the library's first ERROR line.
std::string failure_text(const store_chain &chain, bool by_index, const module_libs &libs,
                         const std::vector<lib_log_line> &log);

}  // namespace algtool

#endif
