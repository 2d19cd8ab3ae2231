// What check shows, as JSON (check --json).
#ifndef ALGCHAIN_TOOL_CHECK_JSON_H
#define ALGCHAIN_TOOL_CHECK_JSON_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chain_build.h"
#include "lib_log.h"

namespace algtool {

// A built chain: its modules with every side's configuration and buffer,
// and per direction the buffers and the output size.
nlohmann::ordered_json chain_desc_json(const chain_desc &desc);

// A chain that failed to build: the result, the library's lines at WARN and
// above, and lint's located lines.
nlohmann::ordered_json failure_json(const std::string &name, bool by_index, int32_t code,
                                    const std::vector<lib_log_line> &log,
                                    const std::vector<std::string> &located);

}  // namespace algtool

#endif
