// The tool's one way of printing JSON.
#ifndef ALGCHAIN_TOOL_JSON_TEXT_H
#define ALGCHAIN_TOOL_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

namespace algtool {

// Indented JSON and a newline. File names and the store's own text need not
// be UTF-8: bytes that are not come out as U+FFFD, so the output stays valid
// JSON instead of the dump throwing.
template <typename json_type> std::string json_text(const json_type &j)
{
    return j.dump(2, ' ', false, json_type::error_handler_t::replace) + "\n";
}

}  // namespace algtool

#endif
