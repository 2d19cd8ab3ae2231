// What run, check and graph share to build a chain of a store file: the
// chain by name, the stream it is built for, its module libraries (found by
// name on the module search path), and what to say when it fails.
#ifndef ALGCHAIN_TOOL_CHAIN_SETUP_H
#define ALGCHAIN_TOOL_CHAIN_SETUP_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chain_build.h"
#include "lib_log.h"
#include "module_libs.h"
#include "options.h"
#include "store_file.h"
#include "store_findings.h"

namespace algtool {

// The chain of the store file named by --chain; throws tool_error.
const store_chain &named_chain(const store_file &file, const std::string &name);

// The request check and graph build a chain with: the stream fields of the
// command line, else the store file's first inputs.
build_request request_for(const options &o, const store_chain &chain);

// The libraries a chain's modules name: each --lib, then each lib of the
// chains found by name on the module search path. A lib found nowhere is
// left out, for build_hint to name.
std::vector<lib_arg> chain_libraries(const options &o,
                                     const std::vector<const store_chain *> &chains);

// What the tool itself sees wrong with a chain before the library tries it
// (a library not found or without the symbol); empty when nothing.
std::string build_hint(const store_chain &chain, const module_libs &libs);

// The library's findings of a chain, for the stream it is built for: the
// located lines, and the records as JSON (the same findings).
struct located_findings {
    std::vector<std::string> lines;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    bool refused = false;  // one of them makes the library refuse the chain
};
located_findings find_located(const options &o, const build_request &request);

// Prints the located lines on stderr; whether one makes the library refuse
// the chain (then they say why it fails to build).
bool print_located(const options &o, const build_request &request);

// One line that says why a chain failed to build when the store file holds
// no fault of its own: the tool's finding, else the library's first ERROR.
std::string failure_text(const store_chain &chain, const module_libs &libs,
                         const std::vector<lib_log_line> &log);

}  // namespace algtool

#endif
