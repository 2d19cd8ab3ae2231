// A module's self-description (the ALG_DESCRIBE_KEY answer), what the tool
// can learn of a module library without it, and the module search path.
#ifndef ALGCHAIN_TOOL_SELF_DESCRIPTION_H
#define ALGCHAIN_TOOL_SELF_DESCRIPTION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algchain.h"
#include "options.h"

namespace algtool {

// One line of the answer: "kind=value;field=value;...".
struct description_line {
    std::string kind, value;
    std::vector<std::pair<std::string, std::string>> fields;  // in order
    std::string field(const std::string &name) const;         // "" when absent
    bool has(const std::string &name) const;
};

struct self_description {
    std::string text;  // the answer as the module gave it
    std::string name, version, description;
    std::vector<std::string> formats;
    std::string accepts;
    std::vector<description_line> params, queries;
    std::vector<description_line> other;  // kinds this tool does not know
    const description_line *param(const std::string &key) const;
};

// Splits the answer into its lines; unknown kinds are kept in `other`.
// False, with *why, when the first line is not "module=...".
bool parse_self_description(const std::string &text, self_description *out, std::string *why);

// Asks one instance: ALG_CMD_GET_PARAMETERS with the key alone. Returns
// the module's result (0: *text holds the answer; -38 without command).
int32_t query_self_description(alg_handle *handle, std::string *text);

// Whether an exported function's name follows the interface naming:
// NAME_itf, or NAME_itf_<n>.
bool looks_like_interface(const std::string &symbol);

// The functions that a shared library itself defines and exports, read
// from its dynamic symbol table; the interface-like ones first. Empty,
// with *why, when the file cannot be read as a shared library of this
// machine's kind.
std::vector<std::string> exported_functions(const std::string &path, std::string *why);

// Whether the symbol found in handle is defined by the library at path
// itself, not by one of its dependencies.
bool defined_by(void *handle, const std::string &symbol, const std::string &path);

// "param=gain_db ... min=-120;max=40" as "-120 to 40"; "" without a range.
std::string range_text(const description_line &param);

// What the modules of a built chain say of themselves, in chain order
// (a module without a self-description has an empty name).
std::vector<self_description> chain_self_descriptions(const alg_chain *chain);

// Why no module took "key=value": the key is unknown to every module (with
// the keys they do take), or its value is out of the range the module that
// declares it gives. Empty when the modules do not say, and when the value
// is one the declaring module says it takes (a neighbour of the pair in
// the same string was the one refused).
std::string explain_refused_parameter(const std::string &pair,
                                      const std::vector<self_description> &modules);

// Whether value is one that param's self-description allows: within
// min and max (when given) for an int, float or bool (read as an integer),
// one of the values of an enum. True when the description gives no rule to test against.
bool value_allowed(const description_line &param, const std::string &value);

// A query string "k1;k2" asked key by key: the chain stops at the first
// module that answers any key, so keys that another module holds would be
// lost. `text` joins the answers ("k1=v1;k2=v2"); `unanswered` names the
// keys no module answered, in order.
struct query_answer {
    std::string text;
    std::vector<std::string> unanswered;
};
query_answer query_each_key(alg_chain *chain, const std::string &keys);

}  // namespace algtool

#endif
