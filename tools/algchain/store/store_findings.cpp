/*
 * Copies what the library reports about a store file into owned records and renders those as
 * one-line messages, hints or JSON. lint_chain and check_store each start a walk in the library,
 * which calls keep_finding once per finding; an exception thrown while copying is held until the
 * walk has returned. lint_chain then compares its findings with the rules' findings to settle
 * which routes each applies to, and the messages depend on that. finding_place and finding_text
 * build the two halves of a message, and located_message joins them behind file, line and column.
 */
#include "store_findings.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "c_callback.h"
#include "pcm.h"

namespace algtool {

namespace {

// The library's record may carry null for a text it does not have. Turning null into an empty
// string lets the code below test only empty().
std::string text_of(const char *s)
{
    return s != nullptr ? s : "";
}

// Indexed by the numeric value of alg_store_fault, so the order must match that enum. A fault
// added there needs its name at the same position here. The strings become the "fault" member of
// the JSON.
const char *const fault_names[] = {
    "none",
    "unreadable",
    "malformed",
    "no_chain",
    "duplicate_chain",
    "reserved_name",
    "too_long",
    "module_count",
    "unknown_element",
    "missing_element",
    "extra_element",
    "order",
    "unknown_attribute",
    "missing_attribute",
    "empty_value",
    "not_a_name",
    "not_a_count",
    "not_a_symbol",
    "empty_item",
    "list_in_direct",
    "not_in_list",
    "list_too_short",
    "misfit",
    "too_large",
    "refused",
    "period_frames",
};

const char *fault_name(alg_store_fault f)
{
    // A negative value becomes a huge size_t, so the one comparison catches values outside the
    // table at both ends.
    const auto i = static_cast<size_t>(f);
    return i < std::size(fault_names) ? fault_names[i] : "unknown";
}

// The parent an unknown element stands in.
std::string parent_of(const store_finding &f)
{
    // A direction or module of -1 means the finding lies outside one. The innermost known level
    // wins: the direction's configuration, then the module, then the chain.
    if (f.direction >= 0) {
        return f.direction == ALG_CHAIN_REVERSE ? "rconfig" : "config";
    }
    return f.module >= 0 ? "module" : "a chain";
}

std::string quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

// "220.5": the frames of a named period at a named rate.
std::string period_frames(const std::string &period, const std::string &rate)
{
    uint32_t us = 0, hz = 0;
    if (!lookup_name(period_names, period, us) || !lookup_name(sample_rate_names, rate, hz)) {
        return "not a whole number of";
    }
    // The cast to double comes first because the product can exceed 32 bits, as 48000 Hz times
    // 100000 us does. For 22050 Hz and 10000 us the result is 220500000 / 1e6 = 220.5; %g prints
    // whole results without a decimal point.
    char b[32];
    std::snprintf(b, sizeof(b), "%.10g", static_cast<double>(hz) * us / 1e6);
    return b;
}

// The words of the faults that name an element or the chain.
std::string structure_text(const store_finding &f)
{
    // An empty result tells finding_text to ask value_text instead, so each fault handled here
    // must return some words.
    switch (f.fault) {
    case ALG_FAULT_UNREADABLE: return "cannot be read: " + f.value;
    case ALG_FAULT_MALFORMED: return "not well-formed XML: " + f.value;
    case ALG_FAULT_NO_CHAIN: return "no chain of this name";
    case ALG_FAULT_DUPLICATE_CHAIN:
        return "a second chain of this name; the library uses the first";
    case ALG_FAULT_RESERVED_NAME:
        return quoted(f.value) + " cannot name a chain: the elements inside chains use it";
    case ALG_FAULT_MODULE_COUNT: return f.value + " module elements";
    case ALG_FAULT_UNKNOWN_ELEMENT: return "element " + f.value + " is not part of " + parent_of(f);
    case ALG_FAULT_MISSING_ELEMENT: return "no " + f.value + " element";
    case ALG_FAULT_EXTRA_ELEMENT:
        return "a second " + f.value + " element; the library reads the first";
    case ALG_FAULT_ORDER: return f.value + " out of order";
    default: return "";
    }
}

std::string value_text(const store_finding &f)
{
    switch (f.fault) {
    case ALG_FAULT_TOO_LONG:
        // Without an attribute the name of the chain itself is too long, and its length is given
        // instead of the text.
        return f.attribute.empty()
                   ? "a chain name of " + std::to_string(f.chain.size()) + " characters"
                   : quoted(f.value) + " is too long";
    case ALG_FAULT_UNKNOWN_ATTRIBUTE:
        return "not an attribute of " + (f.element.empty() ? parent_of(f) : f.element);
    case ALG_FAULT_MISSING_ATTRIBUTE: return "missing";
    case ALG_FAULT_EMPTY_VALUE: return "empty";
    case ALG_FAULT_NOT_A_NAME:
    case ALG_FAULT_NOT_A_COUNT:
    case ALG_FAULT_NOT_A_SYMBOL: return quoted(f.value) + " is not " + f.expected;
    case ALG_FAULT_EMPTY_ITEM: return "an empty item in " + quoted(f.value);
    case ALG_FAULT_LIST_IN_DIRECT:
        return quoted(f.value) + " is a list, which a chain read directly cannot take";
    case ALG_FAULT_NOT_IN_LIST: return quoted(f.value) + " holds no " + f.wanted;
    case ALG_FAULT_LIST_TOO_SHORT: return quoted(f.value) + " has no " + f.wanted;
    // Both texts name the preceding module, so a misfit at module 2 speaks of module 1. An empty
    // value means there was no output to compare with.
    case ALG_FAULT_MISFIT:
        if (f.value.empty()) {
            return "module " + std::to_string(f.module - 1) +
                   " before it has no output configuration";
        }
        return f.value + " does not fit the output of module " + std::to_string(f.module - 1);
    case ALG_FAULT_TOO_LARGE: return "a period needs more bytes than a copy takes";
    // Here value holds the period's name and wanted the rate's name; period_frames looks both up
    // to show the fractional count.
    case ALG_FAULT_PERIOD_FRAMES:
        return quoted(f.value) + " is " + period_frames(f.value, f.wanted) + " frames at " +
               f.wanted + ", not a whole number";
    // Also takes any fault that neither switch names. The reason is what follows the first "]: "
    // of the log line, so "[x]: bad rate" gives "bad rate"; the 3 skips the marker itself.
    default: {
        const size_t mark = f.log_line.find("]: ");
        return "the library refuses it: " + (mark == std::string::npos
                                                 ? std::string("no reason logged")
                                                 : f.log_line.substr(mark + 3));
    }
    }
}

std::string valid_suffix(const store_finding &f)
{
    // A misfit carries its acceptable values in wanted. For other faults wanted is something else,
    // such as the value looked for or a rate, so only this fault may print it as valid values.
    if (f.fault == ALG_FAULT_MISFIT && !f.wanted.empty()) {
        return "; valid values: " + f.wanted;
    }
    if (f.valid.empty()) {
        return "";
    }
    if (f.fault == ALG_FAULT_PERIOD_FRAMES) {
        return "; nearest valid periods: " + f.valid;
    }
    return (f.fault == ALG_FAULT_ORDER ? "; valid order: " : "; valid values: ") + f.valid;
}

// Compares routes for equality, so a finding that holds on both routes does not count as depending
// on the stream, even when its fault is one of these three.
bool depends_on_stream(const store_finding &f)
{
    return f.routes == ALG_ROUTE_INDEX &&
           (f.fault == ALG_FAULT_NOT_IN_LIST || f.fault == ALG_FAULT_LIST_TOO_SHORT ||
            f.fault == ALG_FAULT_MISFIT);
}

std::string one_stream(const stream_arg &s)
{
    // Each set bit of the mask is one channel, so a mask of 0x3 prints as "2 ch".
    return std::to_string(s.rate) + " Hz, " + std::to_string(__builtin_popcount(s.mask)) + " ch, " +
           format_short_name(s.format);
}

// The findings of one walk, and what keeping one threw.
struct kept_findings {
    // A reference to the caller's vector, which must outlive the walk.
    std::vector<store_finding> &findings;
    held_fault fault;
};

// Runs as a callback inside the library, where no exception may pass through. held_fault takes
// what the copy throws, for example on lack of memory, and the caller rethrows it after the walk.
void keep_finding(void *context, const alg_store_finding *f) noexcept
{
    auto *kept = static_cast<kept_findings *>(context);
    kept->fault.run([&] { kept->findings.emplace_back(*f); });
}

// Decides whether a lint finding and a rules finding are the same one. Route and value are left
// out of the comparison; the route is what the match is meant to supply.
bool same_place(const store_finding &a, const store_finding &b)
{
    return a.line == b.line && a.column == b.column && a.fault == b.fault &&
           a.attribute == b.attribute;
}

}  // namespace

// Copies every text, so a finding stays usable after the callback has returned and the library's
// record is gone.
store_finding::store_finding(const alg_store_finding &f)
    : line(f.line), column(f.column), chain(text_of(f.chain)), module(f.module),
      lib(text_of(f.lib)), direction(f.direction), element(text_of(f.element)),
      attribute(text_of(f.attribute)), value(text_of(f.value)), expected(text_of(f.expected)),
      valid(text_of(f.valid)), wanted(text_of(f.wanted)), log_line(text_of(f.log_line)),
      fault(f.fault), routes(f.routes), refused(f.refused != 0)
{
}

// Builds the place from the outside in: chain, module, element, attribute. Without a chain name
// the finding concerns the file, and located_message then prints no place.
std::string finding_place(const store_finding &f)
{
    if (f.chain.empty()) {
        return "";
    }
    std::string out = "chain " + f.chain;
    if (f.module >= 0) {
        out += ", module " + std::to_string(f.module) + " (" + (f.lib.empty() ? "no lib" : f.lib) +
               ")";
    }
    std::string element = f.element;
    // Input and output occur under both configurations, so the direction is needed to tell them
    // apart: a reverse input becomes "rconfig input".
    if ((element == "input" || element == "output") && f.direction >= 0) {
        element = std::string(f.direction == ALG_CHAIN_REVERSE ? "rconfig " : "config ") + element;
    }
    // An element at fault is named in the text; its parent is the place.
    if (f.fault == ALG_FAULT_UNKNOWN_ELEMENT || f.fault == ALG_FAULT_EXTRA_ELEMENT) {
        // Outside a configuration the parent is the module or the chain, which the text above
        // already names, so nothing is added.
        element = f.direction >= 0 ? parent_of(f) : "";
    }
    // These faults concern the chain as a whole, so naming an element as their place would
    // mislead.
    if (f.fault == ALG_FAULT_MODULE_COUNT || f.fault == ALG_FAULT_DUPLICATE_CHAIN ||
        f.fault == ALG_FAULT_RESERVED_NAME) {
        element.clear();
    }
    out += element.empty() ? "" : ", " + element;
    out += f.attribute.empty() ? "" : " " + f.attribute;
    return out;
}

std::string finding_text(const store_finding &f)
{
    const std::string text = structure_text(f);
    return (text.empty() ? value_text(f) : text) + valid_suffix(f);
}

std::string located_message(const store_finding &f, const std::string &file,
                            const std::string &stream)
{
    std::string out = file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": ";
    const std::string place = finding_place(f);
    out += place.empty() ? "" : place + ": ";
    out += finding_text(f);
    // The route, where the fault is one of reading (construction's own
    // checks say the same on either route).
    const bool reading = f.fault != ALG_FAULT_MISFIT && f.fault != ALG_FAULT_TOO_LARGE &&
                         f.fault != ALG_FAULT_REFUSED;
    // An equality test, not a bit test: a finding with both route bits set gets neither suffix.
    if (reading && f.routes == ALG_ROUTE_DIRECT) {
        out += " (direct route)";
    } else if (reading && f.routes == ALG_ROUTE_INDEX) {
        out += " (index route)";
    }
    if (depends_on_stream(f) && !stream.empty()) {
        out += " (stream " + stream + ")";
    }
    return out;
}

// An empty string means no hint; chain_messages prints no hint line for it.
std::string finding_hint(const store_finding &f)
{
    switch (f.fault) {
    case ALG_FAULT_LIST_IN_DIRECT: return "read the chain by index (--by-index), or give one value";
    case ALG_FAULT_NOT_IN_LIST:
        return "add the value to the list, or give the chain another stream";
    case ALG_FAULT_EMPTY_ITEM: return "remove the doubled comma";
    case ALG_FAULT_PERIOD_FRAMES:
        return "give the side one of the nearest valid periods, or a rate at which its period "
               "is whole frames";
    default: return "";
    }
}

nlohmann::ordered_json finding_json(const store_finding &f, const std::string &file,
                                    const std::string &stream)
{
    // Tests each bit on its own, so a finding that holds on both routes lists both names.
    nlohmann::ordered_json routes = nlohmann::ordered_json::array();
    if ((f.routes & ALG_ROUTE_DIRECT) != 0) {
        routes.push_back("direct");
    }
    if ((f.routes & ALG_ROUTE_INDEX) != 0) {
        routes.push_back("index");
    }
    std::string element = f.element;
    if ((element == "input" || element == "output") && f.direction >= 0) {
        element = std::string(f.direction == ALG_CHAIN_REVERSE ? "rconfig " : "config ") + element;
    }
    // "message" holds the words alone, while "text" is the full located line as the other commands
    // print it. ordered_json keeps the members in the order written here.
    return {{"file", file},
            {"line", f.line},
            {"column", f.column},
            {"chain", f.chain},
            {"module", f.module},
            {"lib", f.lib},
            {"element", element},
            {"attribute", f.attribute},
            {"value", f.value},
            {"fault", fault_name(f.fault)},
            {"refused", f.refused},
            {"routes", routes},
            {"message", finding_text(f)},
            {"valid", f.valid},
            {"wanted", f.wanted},
            {"hint", finding_hint(f)},
            {"log_line", f.log_line},
            {"text", located_message(f, file, stream)}};
}

chain_lint lint_chain(const lint_request &request)
{
    alg_chain_cfg cfg{};
    // Bounded by the field: a longer name is cut to fit and still ends in a null character.
    std::snprintf(cfg.name, sizeof(cfg.name), "%s", request.chain.c_str());
    cfg.config_by_index = request.by_index ? 1 : 0;
    cfg.sample_rate = request.stream.rate;
    cfg.channel_mask = request.stream.mask;
    cfg.format = request.stream.format;
    cfg.rsample_rate = request.rstream.rate;
    cfg.rchannel_mask = request.rstream.mask;
    cfg.rformat = request.rstream.format;
    chain_lint out;
    kept_findings kept{out.findings, {}};
    out.result = alg_chain_lint_report(request.path.c_str(), &cfg, nullptr, keep_finding, &kept,
                                       &out.summary);
    // Must come after the library has returned, and before findings that may be incomplete are
    // used.
    kept.fault.rethrow();
    // A fault of the rules that holds on both routes says so.
    const std::vector<store_finding> asked =
        request.rules != nullptr ? std::vector<store_finding>{}
                                 : check_store(request.path, request.chain, ALG_ROUTE_BOTH);
    // The lint covers only the requested route. If it reports an index finding and the rules give
    // the same place ALG_ROUTE_BOTH, the finding takes both, and located_message then drops the
    // route and stream suffixes. Findings without a match keep the routes they came with.
    for (store_finding &f : out.findings) {
        for (const store_finding &r : request.rules != nullptr ? *request.rules : asked) {
            if (same_place(f, r)) {
                f.routes = r.routes;
            }
        }
    }
    return out;
}

std::vector<store_finding> check_store(const std::string &path, const std::string &chain,
                                       uint32_t routes)
{
    std::vector<store_finding> out;
    kept_findings kept{out, {}};
    // The library takes a null chain as the whole file, so an empty name is passed as null.
    alg_store_check(path.c_str(), chain.empty() ? nullptr : chain.c_str(), routes, keep_finding,
                    &kept);
    kept.fault.rethrow();
    return out;
}

std::string canonical_store_path(const std::string &path)
{
    char canonical[PATH_MAX];
    // realpath resolves links and relative parts and fails if the path does not exist, so a
    // missing file is reported here with the system's reason.
    if (realpath(path.c_str(), canonical) == nullptr) {
        throw tool_error("cannot read " + path + ": " + std::strerror(errno));
    }
    return canonical;
}

// Only a by-index lint depends on streams, so a direct one gives "". A side that is not set is
// left out, and the comma appears only when both are present.
std::string stream_text(const lint_request &request)
{
    if (!request.by_index) {
        return "";
    }
    std::string out;
    if (request.stream.set) {
        out = "forward " + one_stream(request.stream);
    }
    if (request.rstream.set) {
        out += (out.empty() ? "" : ", ") + std::string("reverse ") + one_stream(request.rstream);
    }
    return out;
}

std::vector<std::string> chain_messages(const lint_request &request, const std::string &file)
{
    std::vector<std::string> out;
    std::vector<std::string> hints;  // each once
    const std::string stream = stream_text(request);
    for (const store_finding &f : lint_chain(request).findings) {
        out.push_back(located_message(f, file, stream));
        const std::string hint = finding_hint(f);
        // Several findings can share one hint. It is printed once, right after the first finding
        // that calls for it and at that finding's position.
        if (!hint.empty() && std::find(hints.begin(), hints.end(), hint) == hints.end()) {
            hints.push_back(hint);
            out.push_back(file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) +
                          ": hint: " + hint);
        }
    }
    return out;
}

}  // namespace algtool
