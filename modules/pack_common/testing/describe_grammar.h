// The grammar of a module's self-description (the answer to
// ALG_DESCRIBE_KEY, algchain.h), for the tests of every module that gives
// one: a parser that adds a test failure for every break of it.
#ifndef ALG_PACK_DESCRIBE_GRAMMAR_H
#define ALG_PACK_DESCRIBE_GRAMMAR_H

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace packtest {

// One line: "kind=value", then ";field=value" pairs.
struct description_line {
    std::string kind;
    std::string value;
    std::map<std::string, std::string> rest;
};

inline std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Parses the answer; adds a failure for every break of the grammar: the
// lines in the order module, formats, accepts, then params, then queries;
// each field "key=value" with a key, a value and no other '='; on each line
// only its kind's fields, in their order, none repeated; "values" on enum
// parameters only, and on every one.
inline std::vector<description_line> parse_description(const std::string &text)
{
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"module", {"version", "description"}},
        {"formats", {}},
        {"accepts", {}},
        {"param", {"type", "min", "max", "default", "unit", "values", "access", "description"}},
        {"query", {"type", "unit", "description"}},
    };
    static const std::vector<std::string> order = {"module", "formats", "accepts", "param",
                                                   "query"};
    std::vector<description_line> lines;
    size_t rank = 0;
    for (const std::string &l : split(text, '\n')) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const std::string &field : split(l, ';')) {
            const size_t eq = field.find('=');
            EXPECT_NE(eq, std::string::npos) << "field without '=': " << field;
            EXPECT_NE(eq, 0u) << "field without a key in: " << l;
            EXPECT_EQ(field.find('=', eq + 1), std::string::npos) << "two '=' in: " << field;
            const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
            EXPECT_FALSE(value.empty()) << "empty value in: " << l;
            pairs.emplace_back(field.substr(0, eq), value);
        }
        description_line parsed;
        parsed.kind = pairs[0].first;
        parsed.value = pairs[0].second;
        auto kind = allowed.find(parsed.kind);
        EXPECT_NE(kind, allowed.end()) << "unknown kind in: " << l;
        if (kind == allowed.end()) {
            continue;
        }
        const std::vector<std::string> &fields = kind->second;
        size_t next = 0;  // fields in their order
        for (size_t i = 1; i < pairs.size(); i++) {
            const std::string &key = pairs[i].first;
            EXPECT_TRUE(parsed.rest.emplace(key, pairs[i].second).second) << "repeated " << key;
            size_t at = 0;
            while (at < fields.size() && fields[at] != key) {
                at++;
            }
            EXPECT_LT(at, fields.size()) << key << " in: " << l;
            EXPECT_GE(at, next) << key << " out of order in: " << l;
            next = at + 1;
        }
        if (parsed.kind == "param") {
            const bool is_enum = parsed.rest.count("type") && parsed.rest.at("type") == "enum";
            EXPECT_EQ(parsed.rest.count("values"), is_enum ? 1u : 0u) << l;
        }
        size_t at = 0;
        while (order[at] != parsed.kind) {
            at++;
        }
        EXPECT_GE(at, rank) << "out of order: " << l;
        EXPECT_TRUE(at >= 3 || at > rank || lines.empty()) << "repeated line: " << l;
        rank = at;
        lines.push_back(parsed);
    }
    return lines;
}

}  // namespace packtest

#endif
