// algchain describe LIB: what one module library says of itself, like
// gst-inspect: load it, create an instance of each interface, print its
// self-description, or what can be learnt without one.

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "json_text.h"
#include "module_search.h"
#include "pcm.h"
#include "self_description.h"
#include "text.h"

namespace algtool {

namespace {

// An empty lib selects the listing, which reads just json and module_paths; verbose matters when
// one library is described and no interface is named.
struct describe_request {
    std::string lib;        // a path, or NAME for libalg_NAME.so; empty: list the path
    std::string interface;  // empty: every exported NAME_itf
    bool json = false;
    bool verbose = false;                   // list what a library without an interface exports
    std::vector<std::string> module_paths;  // --module-path, in order
};

// What describe_interface learnt, in the order it learns it: has_table, then created, then
// described. The first false flag tells where it stopped. Result codes past that point still hold
// their initial 0, which must not be read as success. The strings are copies, so a report stays
// usable after its instance is destroyed and the library is closed.
struct interface_report {
    std::string symbol;
    bool has_table = false;
    int32_t create_result = 0;
    bool created = false;
    std::string descriptor_name;
    bool has_descriptor_name = false;
    int32_t query_result = 0;
    bool described = false;
    self_description description;
    std::string parse_error;  // the answer was not in the convention's form
};

// Closes the library on every way out of the scope, thrown errors included. No function pointer or
// string owned by the module may be used after that, since dlclose can unmap the memory behind it.
struct library_holder {
    void *handle = nullptr;
    ~library_holder()
    {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// Goes from symbol to interface table to instance to answer, and returns at the first step that
// fails with what it has so far. A refusing module is thus recorded in the report instead of
// thrown, and the other interfaces still get their turn. The library must stay open during the
// call.
interface_report describe_interface(void *lib, const std::string &symbol)
{
    interface_report r;
    r.symbol = symbol;
    // dlsym gives null for a name it cannot find; that ends the same way as a function that
    // returns no table, with has_table false.
    auto fn = reinterpret_cast<alg_module_itf_func>(dlsym(lib, symbol.c_str()));
    const alg_module_itf *itf = fn != nullptr ? fn() : nullptr;
    // destroy is required as well as create, because the instance made below has to be released at
    // the end.
    if (itf == nullptr || itf->create == nullptr || itf->destroy == nullptr) {
        return r;
    }
    r.has_table = true;
    alg_handle *handle = nullptr;
    r.create_result = itf->create(&handle);
    if (r.create_result < 0 || handle == nullptr) {
        return r;
    }
    r.created = true;
    alg_descriptor descriptor{};
    // A descriptor is optional, and its absence does not stop the description. The name is copied
    // into the report because the pointer may belong to the instance, which is destroyed before
    // the report is read.
    if (handle->get_descriptor != nullptr && handle->get_descriptor(handle, &descriptor) == 0 &&
        descriptor.name != nullptr) {
        r.descriptor_name = descriptor.name;
        r.has_descriptor_name = true;
    }
    std::string text;
    r.query_result = query_self_description(handle, &text);
    // There are three outcomes. A negative result leaves parse_error empty, and the report then
    // shows the code. A result of 0 or more without text is an error of its own, so that the
    // parser does not see an empty answer. Anything else is parsed.
    if (r.query_result >= 0 && text.empty()) {
        r.parse_error =
            "the module answered " + std::to_string(r.query_result) + " but wrote nothing";
    } else if (r.query_result >= 0) {
        r.described = parse_self_description(text, &r.description, &r.parse_error);
        if (!r.described) {
            // The raw answer is kept so that both report forms can show what the module wrote next
            // to the reason it was not understood.
            r.description.text = text;
        }
    }
    itf->destroy(handle);
    return r;
}

// A number of the self-description as a JSON number; the text itself
// when it is not one (the module's own spelling is kept, not dropped).
nlohmann::json number_json(const std::string &text, bool whole)
{
    char *end = nullptr;
    // strtoll and strtod set errno on a range error but do not clear it on success, so a value
    // left by an earlier call would make a good number look bad.
    errno = 0;
    if (whole) {
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be used up: "12" becomes the number 12, while "12dB" stops at the
        // "d" and stays a string. The check for empty text is needed because there end already
        // points at the terminating zero and would pass as a 0.
        if (!text.empty() && errno == 0 && *end == '\0') {
            return v;
        }
    } else {
        const double v = std::strtod(text.c_str(), &end);
        // strtod also accepts "inf" and "nan", which JSON has no number for; these stay text.
        if (!text.empty() && errno == 0 && *end == '\0' && std::isfinite(v)) {
            return v;
        }
    }
    return text;
}

// Empty items are dropped, so "a||b" split at '|' gives ["a", "b"], and an empty text gives an
// empty array instead of null.
nlohmann::json list_json(const std::string &text, char sep)
{
    nlohmann::json j = nlohmann::json::array();
    for (const std::string &item : split(text, sep)) {
        if (!item.empty()) {
            j.push_back(item);
        }
    }
    return j;
}

// One param or query line: numbers as numbers for the numeric types,
// enum values and access as lists; other fields as the module wrote them.
nlohmann::json line_json(const description_line &line)
{
    nlohmann::json j = nlohmann::json::object();
    j["key"] = line.value;
    const std::string type = line.field("type");
    const bool numeric = type == "int" || type == "float" || type == "bool";
    // Whole numbers are the rule for int and bool, so a bool default of "1" becomes 1, while
    // "true" stays a string. An int with the default "1.5" also keeps its text.
    const bool whole = type != "float";
    for (const auto &f : line.fields) {
        // For other types, such as an enum, a default of "3" is the name of a value and not a
        // quantity, so it falls through to the plain string below.
        if (numeric && (f.first == "min" || f.first == "max" || f.first == "default")) {
            j[f.first] = number_json(f.second, whole);
        } else if (f.first == "values") {
            j[f.first] = list_json(f.second, '|');
        } else if (f.first == "access") {
            j[f.first] = list_json(f.second, ',');
        } else {
            j[f.first] = f.second;
        }
    }
    return j;
}

// The formats a module names, each with its store name and code; code is
// null for a name the store does not know.
nlohmann::json formats_json(const std::vector<std::string> &formats)
{
    nlohmann::json j = nlohmann::json::array();
    for (const std::string &f : formats) {
        const std::string store_name = "AUDIO_FORMAT_" + f;
        uint32_t code = 0;
        const bool known = lookup_name(format_names, store_name, code);
        // The known branch is wrapped in a json value because both sides of the ?: need a common
        // type; nullptr then converts to JSON null.
        j.push_back({{"name", f},
                     {"store_name", known ? nlohmann::json(store_name) : nullptr},
                     {"code", known ? nlohmann::json(code) : nullptr}});
    }
    return j;
}

// The keys follow how far describe_interface got: create_result needs a table, query_result needs
// an instance, and the module's own fields need a parsed answer. A reader should test
// "interface_table" and "described" before relying on the rest. "descriptor_name" is present in
// each case, as null when there is none.
nlohmann::json report_json(const interface_report &r)
{
    nlohmann::json j;
    j["interface"] = r.symbol;
    j["interface_table"] = r.has_table;
    if (r.has_table) {
        j["create_result"] = r.create_result;
    }
    j["descriptor_name"] = r.has_descriptor_name ? nlohmann::json(r.descriptor_name) : nullptr;
    j["described"] = r.described;
    if (r.created) {
        j["query_result"] = r.query_result;
    }
    if (r.described) {
        const self_description &d = r.description;
        j["module"] = {{"name", d.name}, {"version", d.version}, {"description", d.description}};
        j["formats"] = formats_json(d.formats);
        j["accepts"] = d.accepts;
        j["params"] = nlohmann::json::array();
        for (const auto &p : d.params) {
            j["params"].push_back(line_json(p));
        }
        j["queries"] = nlohmann::json::array();
        for (const auto &q : d.queries) {
            j["queries"].push_back(line_json(q));
        }
    } else if (!r.parse_error.empty()) {
        // This is an empty string when the module reported success but wrote nothing; answer_error
        // then carries the reason.
        j["answer"] = r.description.text;
        j["answer_error"] = r.parse_error;
    }
    return j;
}

// Takes two passes, the first to find the widest name so that the second can line up the column
// after it. The fields after that column are separated by two spaces but not aligned.
void print_line_table(std::ostream &out, const std::vector<description_line> &lines)
{
    size_t width = 0;
    for (const auto &l : lines) {
        width = std::max(width, l.value.size());
    }
    for (const auto &l : lines) {
        // With a widest name of 8, a name of 4 characters gets 8 - 4 + 2 = 6 spaces. The
        // subtraction cannot wrap, because width is the maximum over these same lines.
        std::string row = "    " + l.value + std::string(width - l.value.size() + 2, ' ');
        std::string type = l.field("type");
        row += type.empty() ? "" : type + "  ";
        std::string range = range_text(l);
        row += range.empty() ? "" : range + "  ";
        // Tests for presence, not for content, so a default that is an empty string is still
        // shown. The unit and access below are left out when empty.
        if (l.has("default")) {
            row += "default " + l.field("default") + "  ";
        }
        if (!l.field("unit").empty()) {
            row += "unit " + l.field("unit") + "  ";
        }
        if (!l.field("access").empty()) {
            row += l.field("access") + "  ";
        }
        row += l.field("description");
        // Each part brings its own separator, and a line with no description would otherwise end
        // in spaces.
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        out << row << "\n";
    }
}

// Stops at the stage where describe_interface stopped, so each early return matches one false flag
// of the report.
void print_report(std::ostream &out, const interface_report &r)
{
    out << "  interface   " << r.symbol << "\n";
    if (!r.has_table) {
        out << "    the function returns no interface table (or one without create and "
               "destroy)\n";
        return;
    }
    if (!r.created) {
        out << "    create failed with " << r.create_result << "\n";
        return;
    }
    out << "  descriptor  " << (r.has_descriptor_name ? r.descriptor_name : "(no name)") << "\n";
    if (!r.described) {
        if (!r.parse_error.empty()) {
            out << "  no self-description: " << r.parse_error << "\n";
            if (!r.description.text.empty()) {
                out << "    " << r.description.text << "\n";
            }
        } else {
            // The key is joined to the text by the preprocessor's literal concatenation, so
            // ALG_DESCRIBE_KEY has to remain a string literal.
            out << "  no self-description: the " ALG_DESCRIBE_KEY " query answered "
                << r.query_result << "\n";
        }
        return;
    }
    const self_description &d = r.description;
    out << "  module      " << d.name << (d.version.empty() ? "" : " " + d.version)
        << (d.description.empty() ? "" : ": " + d.description) << "\n";
    if (!d.formats.empty()) {
        out << "  formats     ";
        for (size_t i = 0; i < d.formats.size(); i++) {
            out << (i ? ", " : "") << d.formats[i];
        }
        out << "\n";
    }
    if (!d.accepts.empty()) {
        out << "  accepts     " << d.accepts << "\n";
    }
    if (!d.params.empty()) {
        out << "  parameters\n";
        print_line_table(out, d.params);
    }
    if (!d.queries.empty()) {
        out << "  queries\n";
        print_line_table(out, d.queries);
    }
}

// The interface functions to describe: the one asked for, else every
// exported NAME_itf the library defines itself. Throws tool_error for none.
std::vector<std::string> interface_symbols(void *handle, const std::string &path,
                                           const std::string &interface, bool verbose)
{
    // A name given by the user need not look like NAME_itf, but the library must define it itself:
    // dlsym also searches the libraries this one depends on and could return a function of theirs.
    if (!interface.empty()) {
        if (!defined_by(handle, interface, path)) {
            throw tool_error(path + " does not define " + interface);
        }
        return {interface};
    }
    std::string why;
    const std::vector<std::string> exported = exported_functions(path, &why);
    std::vector<std::string> symbols;
    for (const auto &s : exported) {
        if (looks_like_interface(s) && defined_by(handle, s, path)) {
            symbols.push_back(s);
        }
    }
    // An empty export list can mean that the file could not be read, so the reason from
    // exported_functions is added when there is one.
    if (symbols.empty() && exported.empty()) {
        throw tool_error(path + ": no module interface found" +
                         (why.empty() ? "" : " (" + why + ")"));
    }
    if (symbols.empty()) {
        // Any shared library can be named; a system one exports hundreds.
        if (verbose) {
            for (const auto &s : exported) {
                std::cout << s << "\n";
            }
        }
        throw tool_error(path + ": no module interface found; exported functions: " +
                         std::to_string(exported.size()) +
                         (verbose ? " (listed on stdout)" : " (--verbose lists them)") +
                         "; --interface SYMBOL describes one");
    }
    return symbols;
}

// Prints the report; 0, or 1 when an interface gave no table or instance.
// Throws tool_error when the library cannot be found or loaded.
int describe_library(const describe_request &request, std::ostream &out)
{
    const std::string path = resolve_module_library(request.lib, request.module_paths);
    // Clears an error left by an earlier call, so that the text read after dlopen belongs to this
    // load.
    dlerror();
    library_holder lib;
    // RTLD_NOW makes an unresolved function fail here with a message, not later in the middle of a
    // module call. RTLD_LOCAL keeps the module's symbols from satisfying those of libraries loaded
    // afterwards.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        const char *why = dlerror();
        throw tool_error("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
    std::string unread;  // said by interface_symbols when it matters
    const std::vector<std::string> exported = exported_functions(path, &unread);
    const std::vector<std::string> symbols =
        interface_symbols(lib.handle, path, request.interface, request.verbose);
    std::vector<interface_report> reports;
    for (const auto &s : symbols) {
        reports.push_back(describe_interface(lib.handle, s));
    }
    // One interface without a table or an instance is enough for status 1. A missing
    // self-description alone leaves it at 0.
    int status = 0;
    for (const auto &r : reports) {
        status = (!r.has_table || !r.created) ? 1 : status;
    }
    if (request.json) {
        nlohmann::json j;
        j["library"] = path;
        j["exported"] = exported;
        j["interfaces"] = nlohmann::json::array();
        for (const auto &r : reports) {
            j["interfaces"].push_back(report_json(r));
        }
        out << json_text(j);
        return status;
    }
    out << path << "\n";
    for (const auto &r : reports) {
        print_report(out, r);
    }
    // With a single undescribed interface the exported names are the best remaining hint at what
    // the library offers. The JSON form carries them in every case.
    if (reports.size() == 1 && !reports[0].described && exported.size() > 1) {
        out << "  exported    ";
        for (size_t i = 0; i < exported.size(); i++) {
            out << (i ? ", " : "") << exported[i];
        }
        out << "\n";
    }
    return status;
}

// One module library of the search path, as the listing shows it.
struct listed_module {
    found_module found;
    std::string symbol;   // its first interface function, or ""
    std::string summary;  // one line of what it does
};

// Turns a load failure or a missing interface into the summary text, so that one bad library does
// not end the listing. The library is closed again on return, before the next one is opened.
listed_module list_entry(const found_module &m)
{
    listed_module l{m, "", ""};
    library_holder lib;
    lib.handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        const char *why = dlerror();
        l.summary = std::string("cannot be loaded: ") + (why != nullptr ? why : "unknown error");
        return l;
    }
    std::string why;
    for (const auto &s : exported_functions(m.path, &why)) {
        if (looks_like_interface(s) && defined_by(lib.handle, s, m.path)) {
            l.symbol = s;
            // The first matching function stands for the library, and further interfaces are not
            // listed.
            break;
        }
    }
    if (l.symbol.empty()) {
        l.summary = "exports no function named NAME_itf";
        return l;
    }
    const interface_report r = describe_interface(lib.handle, l.symbol);
    // Takes the best text available: the module's own description, then the descriptor name, then
    // a fixed note. A parsed answer with an empty description also falls back to the name.
    l.summary = r.described && !r.description.description.empty() ? r.description.description
                : r.has_descriptor_name                           ? r.descriptor_name
                                                                  : "(no self-description)";
    return l;
}

void print_listing(const std::vector<listed_module> &list, bool json, std::ostream &out)
{
    if (json) {
        nlohmann::json j = nlohmann::json::array();
        for (const auto &l : list) {
            j.push_back({{"name", l.found.name},
                         {"library", l.found.path},
                         {"interface", l.symbol},
                         {"description", l.summary}});
        }
        out << json_text(nlohmann::json{{"modules", j}});
        return;
    }
    // The first three columns are padded to their widest entry plus two spaces; the summary comes
    // last and needs no width.
    size_t name_w = 0, path_w = 0, symbol_w = 0;
    for (const auto &l : list) {
        name_w = std::max(name_w, l.found.name.size());
        path_w = std::max(path_w, l.found.path.size());
        symbol_w = std::max(symbol_w, l.symbol.size());
    }
    for (const auto &l : list) {
        out << l.found.name << std::string(name_w + 2 - l.found.name.size(), ' ') << l.found.path
            << std::string(path_w + 2 - l.found.path.size(), ' ') << l.symbol
            << std::string(symbol_w + 2 - l.symbol.size(), ' ') << l.summary << "\n";
    }
}

// Lists every module library of the search path (name, file, interface
// function, one line of what it does); 0. Throws tool_error when none.
int print_module_list(const describe_request &request, std::ostream &out)
{
    const std::vector<std::string> search = module_search_path(request.module_paths);
    const std::vector<found_module> found = list_module_libraries(search);
    // Two different situations end here, an empty search path and a path whose directories hold no
    // module, and the message tells them apart.
    if (found.empty()) {
        std::string where;
        for (const auto &d : search) {
            where += (where.empty() ? "" : ", ") + d;
        }
        throw tool_error("no module library (libalg_NAME.so) in the module search path (" +
                         (where.empty() ? std::string("empty: give --module-path DIR") : where) +
                         ")");
    }
    std::vector<listed_module> list;
    for (const found_module &m : found) {
        list.push_back(list_entry(m));
    }
    print_listing(list, request.json, out);
    return 0;
}

}  // namespace

// Without a library name the search path is listed; otherwise that library is described, and its
// status becomes the exit status. Errors are thrown as tool_error through both ways.
int cmd_describe(const options &o)
{
    describe_request r;
    r.lib = o.describe_lib;
    r.interface = o.interface;
    r.json = o.json_stdout;
    r.verbose = o.verbose;
    r.module_paths = o.module_paths;
    return r.lib.empty() ? print_module_list(r, std::cout) : describe_library(r, std::cout);
}

}  // namespace algtool
