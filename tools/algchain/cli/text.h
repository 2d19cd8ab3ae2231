// Text helpers that the tool's parsers share.
#ifndef ALGCHAIN_TOOL_TEXT_H
#define ALGCHAIN_TOOL_TEXT_H

#include <string>
#include <vector>

namespace algtool {

// The pieces of text between the separators, empty ones included: "a,,b"
// gives three, "" gives one (empty), so that callers can refuse an empty
// item where they must.
inline std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return out;
        }
        start = at + 1;
    }
}

// The items with sep between them.
inline std::string join(const std::vector<std::string> &items, const char *sep)
{
    std::string out;
    for (const std::string &item : items) {
        out += (out.empty() ? "" : sep) + item;
    }
    return out;
}

}  // namespace algtool

#endif
