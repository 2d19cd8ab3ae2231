// algchain lint STORE: checks a store file without loading any module. The
// schema and the value names are checked here, every message located at
// its line, element and attribute; the fit of neighbours and the buffers
// come from the library's own construction code through alg_chain_lint,
// for every stream that a by-index chain's lists allow.
#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "algchain_host.h"
#include "commands.h"
#include "hilog.h"
#include "lib_log.h"
#include "store_schema.h"
#include "text.h"
#include "xml_node.h"

namespace algtool {

namespace {

// The product of the lists grows fast: 10 rates, 8 channel counts and 4 formats make 320 streams,
// of which the first 256 are tried.
constexpr size_t max_streams = 256;  // streams of one direction a chain is checked for

// One finding. An empty field is left out of the printed text, and module -1 means that the
// message concerns the whole chain or file.
struct lint_message {
    int line = 0;
    std::string chain;
    int module = -1;
    std::string lib;
    std::string element;  // "config input", "handle", "module", ...
    std::string attribute;
    std::string text;
    std::string valid;  // "valid values: ..." without the prefix
};

// One input or output element as written. An attribute that is missing has no entry in attrs,
// while an empty one has an entry with an empty string; check_attribute relies on the difference.
struct lint_side {
    int line = 0;
    bool present = false;
    std::map<std::string, std::string> attrs;
    std::vector<std::string> unknown;  // attributes the format does not have
};

// One module element, copied without judging it. The has_ flags tell a missing element or
// attribute from an empty one, and the lines give a message a place even when the thing it is
// about does not exist.
struct lint_module {
    int line = 0;
    int handle_line = 0;
    bool has_handle = false;
    std::string lib, itf;
    bool has_lib = false, has_itf = false;
    bool has_dir[2] = {false, false};
    int dir_line[2] = {0, 0};
    lint_side side[2][2];  // [direction][0 input, 1 output]
};

// has_lists is set by a comma in any known attribute of any module; the chain is then checked by
// index, once for each stream its lists allow.
struct lint_chain {
    std::string name;
    int line = 0;
    std::vector<lint_module> modules;
    bool has_lists = false;
};

// Index 0 is the forward direction and 1 the reverse. The same index is used for has_dir, dir_line
// and side, and for the config array of the library's records, so the order must not change.
const char *const dir_element[2] = {"config", "rconfig"};
const char *const side_element[2] = {"input", "output"};
// The known attributes. read_chains collects these, reports the rest as unknown, and check_values
// demands each of them on every input and output present.
const char *const attributes[] = {"sample_rate", "channel_num", "format", "period", "interlace"};

// libxml2 hands out a copy that the caller must free, so the text is moved into a string first.
// Missing and empty both return "", and present tells them apart.
std::string prop(xmlNode *node, const char *name, bool *present)
{
    xmlChar *v = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar *>(name));
    *present = v != nullptr;
    std::string out = v != nullptr ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

// Copies the document into plain structs, so the caller can free it right after. Nothing is
// rejected here: each element below the root is taken as a chain named by its tag, and an empty
// document gives an empty list.
std::vector<lint_chain> read_chains(xmlDoc *doc)
{
    std::vector<lint_chain> chains;
    xmlNode *root = xmlDocGetRootElement(doc);
    for (xmlNode *c = root != nullptr ? root->children : nullptr; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) {
            continue;
        }
        lint_chain chain;
        chain.name = reinterpret_cast<const char *>(c->name);
        chain.line = static_cast<int>(xmlGetLineNo(c));
        for (xmlNode *m = c->children; m != nullptr; m = m->next) {
            // Other children of a chain are passed over without a message; the schema check is
            // what can still name them.
            if (!is_element(m, "module")) {
                continue;
            }
            lint_module mod;
            mod.line = static_cast<int>(xmlGetLineNo(m));
            if (xmlNode *h = first_child(m, "handle")) {
                mod.has_handle = true;
                mod.handle_line = static_cast<int>(xmlGetLineNo(h));
                mod.lib = prop(h, "lib", &mod.has_lib);
                mod.itf = prop(h, "itf", &mod.has_itf);
            }
            for (int d = 0; d < 2; d++) {
                xmlNode *dn = first_child(m, dir_element[d]);
                if (dn == nullptr) {
                    continue;
                }
                mod.has_dir[d] = true;
                mod.dir_line[d] = static_cast<int>(xmlGetLineNo(dn));
                for (int s = 0; s < 2; s++) {
                    xmlNode *sn = first_child(dn, side_element[s]);
                    lint_side &side = mod.side[d][s];
                    if (sn == nullptr) {
                        continue;
                    }
                    side.present = true;
                    side.line = static_cast<int>(xmlGetLineNo(sn));
                    for (const char *a : attributes) {
                        bool present = false;
                        std::string v = prop(sn, a, &present);
                        if (present) {
                            // One comma is enough to make the whole chain by-index, even when
                            // every other attribute holds a single value.
                            chain.has_lists = chain.has_lists || v.find(',') != std::string::npos;
                            side.attrs[a] = v;
                        }
                    }
                    // The loop above asks for known names only, so a misspelt attribute shows up
                    // just by walking the element's own list.
                    for (xmlAttr *at = sn->properties; at != nullptr; at = at->next) {
                        const std::string name = reinterpret_cast<const char *>(at->name);
                        if (std::find(std::begin(attributes), std::end(attributes), name) ==
                            std::end(attributes)) {
                            side.unknown.push_back(name);
                        }
                    }
                }
            }
            chain.modules.push_back(mod);
        }
        chains.push_back(chain);
    }
    return chains;
}

// The library's names of a property, in table order.
std::vector<std::pair<std::string, int32_t>> value_names(const char *property)
{
    std::vector<std::pair<std::string, int32_t>> out;
    int32_t value = 0;
    // The library has no count to ask for: the index runs up from 0 until it answers null.
    for (uint32_t i = 0; const char *name = alg_store_value_name(property, i, &value); i++) {
        out.emplace_back(name, value);
    }
    return out;
}

// The names in one line, for the "valid values" part of a message.
std::string joined_names(const char *property)
{
    std::string out;
    for (const auto &n : value_names(property)) {
        out += (out.empty() ? "" : ", ") + n.first;
    }
    return out;
}

// The match is exact, case included. value is written only on success, so a caller keeps its own
// default after a miss.
bool lookup(const char *property, const std::string &name, int32_t *value)
{
    for (const auto &n : value_names(property)) {
        if (n.first == name) {
            *value = n.second;
            return true;
        }
    }
    return false;
}

// Accepts a decimal number from 1 to 999999999: nine digits at most always fit 32 bits, so the
// conversion can neither throw nor overflow. Refusing a leading zero also refuses 0 itself. "8"
// gives 8, while "08", "+8" and "8 " are refused.
bool plain_count(const std::string &s, uint32_t *value)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos ||
        s[0] == '0') {
        return false;
    }
    *value = static_cast<uint32_t>(std::stoul(s));
    return true;
}

// Words for a value that is not among the library's names. check_attribute handles channel_num on
// its own, so the last return serves interlace alone.
const char *what_of(const std::string &attribute)
{
    if (attribute == "sample_rate") {
        return "a sample-rate name";
    }
    if (attribute == "format") {
        return "a format name";
    }
    if (attribute == "period") {
        return "a period name";
    }
    return "an interlace name";
}

// Collects messages over a whole file and prints them at the end. lint drives it: check_schema
// stores its errors, then each chain passes check_values before the library sees it, and finish
// sorts, prints and gives the exit status. Messages and chain reports pile up in the object, so
// one object serves one run.
class linter {
public:
    linter(std::string file, bool json) : file_(std::move(file)), json_(json) {}

    // For check, which reports per chain: no file-wide schema verdict.
    void skip_schema() { use_schema_ = false; }

    void add(lint_message m) { messages_.push_back(std::move(m)); }

    // Starts a message at a place in the chain. A module without a usable lib is shown as "no
    // lib", so the brackets after its number are never empty; with module -1 the lib stays unset.
    lint_message at(const lint_chain &c, int module, int line) const
    {
        lint_message m;
        m.chain = c.name;
        m.line = line;
        m.module = module;
        if (module >= 0 && static_cast<size_t>(module) < c.modules.size()) {
            const lint_module &mod = c.modules[static_cast<size_t>(module)];
            m.lib = mod.has_lib && !mod.lib.empty() ? mod.lib : "no lib";
        }
        return m;
    }

    // What the tool sees in the file itself. True when the chain is clean.
    bool check_values(const lint_chain &c)
    {
        // Clean means that this call added nothing; messages of earlier chains are still in the
        // list, so the size is compared and not tested for zero.
        const size_t before = messages_.size();
        // A wrong count does not stop the check; the modules present are still looked at, so one
        // run shows all the faults.
        if (c.modules.empty() || c.modules.size() > 20) {
            lint_message m = at(c, -1, c.line);
            m.text = std::to_string(c.modules.size()) + " module elements";
            m.valid = "1 to 20 modules";
            add(m);
        }
        for (size_t i = 0; i < c.modules.size(); i++) {
            const lint_module &mod = c.modules[i];
            const int idx = static_cast<int>(i);
            if (!mod.has_handle) {
                lint_message m = at(c, idx, mod.line);
                m.element = "module";
                m.text = "no handle element";
                add(m);
            } else {
                // lib and itf follow the same rule, and a missing attribute is worded differently
                // from an empty one.
                for (auto [present, name, value] : {std::tuple{mod.has_lib, "lib", mod.lib},
                                                    std::tuple{mod.has_itf, "itf", mod.itf}}) {
                    if (!present || value.empty()) {
                        lint_message m = at(c, idx, mod.handle_line);
                        m.element = "handle";
                        m.attribute = name;
                        m.text = present ? "empty" : "missing";
                        add(m);
                    }
                }
                // The name must be a C identifier: "2eq_itf" fails on its first digit and "eq-itf"
                // on the hyphen. An empty name was already reported above and is not reported
                // twice.
                if (mod.has_itf && !mod.itf.empty() &&
                    (std::isdigit(static_cast<unsigned char>(mod.itf[0])) ||
                     mod.itf.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789_") != std::string::npos)) {
                    lint_message m = at(c, idx, mod.handle_line);
                    m.element = "handle";
                    m.attribute = "itf";
                    m.text = "\"" + mod.itf + "\" is no C function name";
                    add(m);
                }
            }
            for (int d = 0; d < 2; d++) {
                // A direction that is not configured is no fault here, but a configured one needs
                // both its input and its output.
                if (!mod.has_dir[d]) {
                    continue;
                }
                for (int s = 0; s < 2; s++) {
                    const lint_side &side = mod.side[d][s];
                    const std::string element = std::string(dir_element[d]) + " " + side_element[s];
                    if (!side.present) {
                        // The missing element has no line of its own, so the message points at the
                        // direction element around it. The attributes are then skipped, which
                        // spares five more "missing" messages.
                        lint_message m = at(c, idx, mod.dir_line[d]);
                        m.element = dir_element[d];
                        m.text = std::string("no ") + side_element[s] + " element";
                        add(m);
                        continue;
                    }
                    for (const std::string &u : side.unknown) {
                        lint_message m = at(c, idx, side.line);
                        m.element = element;
                        m.attribute = u;
                        m.text = "not an attribute of " + std::string(side_element[s]);
                        m.valid = "sample_rate, channel_num, format, period, interlace";
                        add(m);
                    }
                    for (const char *a : attributes) {
                        check_attribute(c, idx, side, element, a);
                    }
                }
            }
        }
        return messages_.size() == before;
    }

    // Adds at most one message per attribute, about the first item that is wrong. The message is
    // prepared up front, as its place is the same whatever the fault.
    void check_attribute(const lint_chain &c, int idx, const lint_side &side,
                         const std::string &element, const std::string &a)
    {
        lint_message m = at(c, idx, side.line);
        m.element = element;
        m.attribute = a;
        auto it = side.attrs.find(a);
        if (it == side.attrs.end()) {
            m.text = "missing";
            add(m);
            return;
        }
        // Only these three may hold a comma-separated list. period and interlace are looked up
        // whole, so a list there is reported as one unknown name.
        const bool list = a == "sample_rate" || a == "channel_num" || a == "format";
        const std::vector<std::string> items =
            list ? split(it->second, ',') : std::vector{it->second};
        for (const std::string &item : items) {
            int32_t value = 0;
            uint32_t count = 0;
            // A channel count is a plain number; the other attributes are looked up among the
            // library's names. Only validity matters here, and streams converts the items again.
            if (a == "channel_num" ? plain_count(item, &count) : lookup(a.c_str(), item, &value)) {
                continue;
            }
            if (item.empty()) {
                m.text = "an empty item in \"" + it->second + "\"";
                m.valid = "items separated by single commas";
            } else if (a == "channel_num") {
                m.text = "\"" + item + "\" is no channel count";
                m.valid = "decimal integers from 1";
            } else {
                m.text = "\"" + item + "\" is not " + what_of(a);
                m.valid = joined_names(a.c_str());
            }
            add(m);
            return;
        }
    }

    // The streams a direction's first configured module accepts: each
    // combination of its input lists.
    static std::vector<stream_arg> streams(const lint_chain &c, int d)
    {
        // Needs a chain that passed check_values: at() would throw on a missing attribute, and a
        // name the library does not know would silently become 0. Only the first module with this
        // direction counts, because the modules after it get their input from the one before.
        for (const lint_module &mod : c.modules) {
            if (!mod.has_dir[d]) {
                continue;
            }
            const lint_side &in = mod.side[d][0];
            std::vector<stream_arg> out;
            // The format changes fastest and the rate slowest: 2 rates, 2 channel counts and 1
            // format give 4 streams, the first two of them with the first rate.
            for (const auto &r : split(in.attrs.at("sample_rate"), ',')) {
                for (const auto &ch : split(in.attrs.at("channel_num"), ',')) {
                    for (const auto &f : split(in.attrs.at("format"), ',')) {
                        stream_arg s;
                        s.set = true;
                        int32_t rate = 0, format = 0;
                        uint32_t n = 0;
                        lookup("sample_rate", r, &rate);
                        lookup("format", f, &format);
                        plain_count(ch, &n);
                        s.rate = static_cast<uint32_t>(rate);
                        s.format = static_cast<uint32_t>(format);
                        // One bit per channel from the lowest up: 2 channels give (1 << 2) - 1 =
                        // 3. From 24 channels on the mask stays at 24 bits, which also keeps the
                        // shift below the width of the type, where it would be undefined.
                        s.mask = n >= 24 ? 0xFFFFFFu : (1u << n) - 1;
                        out.push_back(s);
                        if (out.size() == max_streams) {
                            return out;
                        }
                    }
                }
            }
            return out;
        }
        // No module has this direction. One unset stream is returned instead of none, so callers
        // can pair it with the other direction and take element 0 without a test.
        return {stream_arg{}};
    }

    // All that one library run leaves behind: its result, its summary, the modules in call order
    // and the log lines. libs and modules grow together, so the same index fits both.
    struct run_result {
        int32_t result = 0;
        alg_lint_summary summary{};
        std::vector<alg_lint_module> modules;  // lib and itf are cleared: see libs
        std::vector<std::string> libs;         // copied during the call, as the record lives
        std::vector<lib_log_line> log;
    };

    // Has the library check one chain with one stream for each direction. The store is named by
    // path, so the library reads the file on its own and not from the structs here.
    run_result run_library(const std::string &path, const lint_chain &c, bool by_index,
                           const stream_arg &fwd, const stream_arg &rev)
    {
        alg_chain_cfg cfg{};
        // A name longer than the field is cut, and the text is always terminated.
        std::snprintf(cfg.name, sizeof(cfg.name), "%s", c.name.c_str());
        cfg.config_by_index = by_index ? 1 : 0;
        cfg.sample_rate = fwd.rate;
        cfg.channel_mask = fwd.mask;
        cfg.format = fwd.format;
        cfg.rsample_rate = rev.rate;
        cfg.rchannel_mask = rev.mask;
        cfg.rformat = rev.format;
        run_result r;
        // Must exist before the call: the log lines are the only source for the place of a refused
        // parse, and take() fetches them after the call.
        log_collector log;
        r.result = alg_chain_lint(
            path.c_str(), &cfg,
            [](void *context, const alg_lint_module *m) {
                auto *r = static_cast<run_result *>(context);
                r->libs.emplace_back(m->lib != nullptr ? m->lib : "");
                r->modules.push_back(*m);
                // The strings live only during the callback. Clearing the copied pointers turns a
                // later use by mistake into a null and not a dangling pointer.
                r->modules.back().lib = nullptr;
                r->modules.back().itf = nullptr;
            },
            &r, &r.summary);
        r.log = log.take();
        return r;
    }

    // Finds the name of a value and drops as many leading characters as cut has, without comparing
    // them, so a name must be at least as long as cut. A value without a name is shown by number:
    // format 7 becomes "format 7".
    static std::string name_of(const char *property, uint32_t value, const std::string &cut)
    {
        for (const auto &n : value_names(property)) {
            if (static_cast<uint32_t>(n.second) == value) {
                return n.first.substr(cut.size());
            }
        }
        return std::string(property) + " " + std::to_string(value);
    }

    static std::string cfg_text(const alg_cfg &c)
    {
        std::string out = std::to_string(c.sample_rate) + " Hz, " + std::to_string(c.channel_num) +
                          " ch, " + name_of("format", c.format, "AUDIO_FORMAT_");
        // A period of 0 marks a bare stream, which has neither a period nor an interlace to show;
        // one_stream depends on this.
        if (c.period != 0) {
            out +=
                ", " + std::to_string(c.period) + " us, " + name_of("interlace", c.interlace, "");
        }
        return out;
    }

    static std::string one_stream(const stream_arg &s)
    {
        alg_cfg c{};
        c.sample_rate = s.rate;
        // Turns the mask back into a count: 3 has two bits set and reads as 2 channels.
        c.channel_num = static_cast<uint32_t>(__builtin_popcount(s.mask));
        c.format = s.format;
        return cfg_text(c);
    }

    // The stream of each direction the chain has.
    static std::string stream_text(const stream_arg &f, const stream_arg &r, const lint_chain &c)
    {
        // A direction counts as present if any module configures it. The other is left out, since
        // its stream is only a placeholder of zeros.
        bool has[2] = {false, false};
        for (const auto &m : c.modules) {
            has[0] = has[0] || m.has_dir[0];
            has[1] = has[1] || m.has_dir[1];
        }
        std::string out = has[0] ? "forward " + one_stream(f) : "";
        if (has[1]) {
            out += (out.empty() ? "" : ", ") + std::string("reverse ") + one_stream(r);
        }
        return out;
    }

    // The library's verdict, located: a misfit at the module's input, a
    // refused parse at the module the library names.
    // A by-index miss at module m, in the direction that the output lines
    // the library logged so far tell: the forward direction of a module
    // resolves before its reverse one, module after module.
    bool locate_index_failure(const lint_chain &c, int m,
                              const std::vector<std::array<int, 3>> &outputs,
                              const int (&values)[3], bool input_side, const stream_arg &fwd,
                              const stream_arg &rev, const std::string &suffix)
    {
        // Replays how far the library came. Each resolved direction logged one output, so they are
        // dealt out in module order, forward before reverse. If modules 0 and 1 have both
        // directions and module 1 fails after three outputs, the loop takes two, and the third
        // shows that module 1 resolved forward, so the reverse one failed.
        size_t resolved = 0;
        // Before any output is known, each direction carries its own stream, which is what module
        // 0 is compared with.
        std::array<int, 3> last[2] = {{{static_cast<int>(fwd.rate), __builtin_popcount(fwd.mask),
                                        static_cast<int>(fwd.format)}},
                                      {{static_cast<int>(rev.rate), __builtin_popcount(rev.mask),
                                        static_cast<int>(rev.format)}}};
        for (int i = 0; i < m; i++) {
            for (int d = 0; d < 2; d++) {
                if (c.modules[static_cast<size_t>(i)].has_dir[d] && resolved < outputs.size()) {
                    last[d] = outputs[resolved++];
                }
            }
        }
        const lint_module &mod = c.modules[static_cast<size_t>(m)];
        int d = mod.has_dir[0] ? 0 : 1;
        // An output left over after the earlier modules can only belong to this module's forward
        // direction.
        if (mod.has_dir[0] && resolved < outputs.size()) {
            d = 1;  // the forward direction of this module resolved
        }
        // The log and the file do not agree on a direction; false lets the caller write its
        // general message instead.
        if (!mod.has_dir[d]) {
            return false;
        }
        const lint_side &side = mod.side[d][input_side ? 0 : 1];
        const char *const quantity[3] = {"sample_rate", "channel_num", "format"};
        // A negative value marks a quantity that found no match. Only the first is reported: [2 -1
        // -1] names channel_num. If none is negative, there is nothing to point at and the result
        // is false.
        for (int q = 0; q < 3; q++) {
            if (values[q] >= 0) {
                continue;
            }
            lint_message msg = at(c, m, side.line);
            msg.element = std::string(dir_element[d]) + (input_side ? " input" : " output");
            msg.attribute = quantity[q];
            const std::string from =
                m == 0 ? "the stream's" : "module " + std::to_string(m - 1) + "'s output";
            // An input miss means that the arriving value is not in the list. An output miss means
            // that the input list chose a position that the output list does not have.
            if (input_side) {
                msg.text = std::to_string(last[d][static_cast<size_t>(q)]) + " (" + from + " " +
                           quantity[q] + ") is not in the list" + suffix;
                msg.valid = side.attrs.at(quantity[q]);
            } else {
                msg.text = "no item at the position that the input list selects" + suffix;
                msg.valid = "as many items as the input list of " + std::string(quantity[q]);
            }
            add(msg);
            return true;
        }
        return false;
    }

    // Adds exactly one message on every path, and lint_chain_with_library counts on that when it
    // takes the last one. A misfit comes from the module records; a refused parse can be placed
    // only from the log.
    void locate_library_failure(const lint_chain &c, const run_result &r, const std::string &stream,
                                const stream_arg &fwd, const stream_arg &rev)
    {
        // The stream comes last and in this form because the search for duplicates cuts the text
        // at " (stream".
        const std::string suffix = stream.empty() ? "" : " (stream " + stream + ")";
        if (r.summary.first_misfit >= 0) {
            const size_t i = static_cast<size_t>(r.summary.first_misfit);
            const alg_lint_module &m = r.modules[i];
            const alg_lint_module &p = r.modules[i - 1];
            int d = 0;
            // An output rate of 0 stands for a direction without a configuration. With both at 0
            // there is nothing to compare, so the message goes to the module as a whole.
            if (p.config[0].output.sample_rate == 0 && p.config[1].output.sample_rate == 0) {
                lint_message msg = at(c, static_cast<int>(i), c.modules[i].line);
                msg.element = "module";
                msg.text = "module " + std::to_string(i - 1) +
                           " before it has no output configuration" + suffix;
                add(msg);
                return;
            }
            // The forward direction is blamed unless it is absent or agrees in rate, channels,
            // format and period; then the misfit must be in the reverse one.
            if (p.config[0].output.sample_rate == 0 ||
                (p.config[0].output.sample_rate == m.config[0].input.sample_rate &&
                 p.config[0].output.channel_num == m.config[0].input.channel_num &&
                 p.config[0].output.format == m.config[0].input.format &&
                 p.config[0].output.period == m.config[0].input.period)) {
                d = 1;
            }
            const lint_module &mod = c.modules[i];
            lint_message msg = at(c, static_cast<int>(i),
                                  mod.side[d][0].line != 0 ? mod.side[d][0].line : mod.line);
            msg.element = std::string(dir_element[d]) + " input";
            msg.text = cfg_text(m.config[d].input) + " does not fit the output of module " +
                       std::to_string(i - 1) + " (" + r.libs[i - 1] + ")" + suffix;
            msg.valid = cfg_text(p.config[d].output);
            add(msg);
            return;
        }
        // Which module the parse stopped at, and the library's reason.
        int module = -1;
        std::string reason;
        std::vector<std::array<int, 3>> outputs;  // "output:[r c f]" of each resolved direction
        int index_failed[3] = {0, 0, 0}, config_failed[3] = {0, 0, 0};
        bool has_index = false, has_config = false;
        // Reads the log from the start up to the line that names the failed module. The output and
        // index lines before it tell how far the parse came, and what follows it is not looked at.
        for (const auto &l : r.log) {
            // Drops a prefix that ends in "]: ", so "[x]: parse 2(th) failed" is matched as "parse
            // 2(th) failed" and gives module 2.
            const size_t mark = l.message.find("]: ");
            const std::string text =
                mark == std::string::npos ? l.message : l.message.substr(mark + 3);
            unsigned n = 0;
            std::array<int, 3> v{};
            if (std::sscanf(text.c_str(), "parse %u(th) failed", &n) == 1) {
                module = static_cast<int>(n);
                break;
            }
            if (std::sscanf(text.c_str(), "output:[%d %d %d]", &v[0], &v[1], &v[2]) == 3) {
                outputs.push_back(v);
            } else if (std::sscanf(text.c_str(), "parse index failed [%d %d %d]", &index_failed[0],
                                   &index_failed[1], &index_failed[2]) == 3) {
                has_index = true;
            } else if (std::sscanf(text.c_str(), "parse config failed [%d %d %d]",
                                   &config_failed[0], &config_failed[1], &config_failed[2]) == 3) {
                has_config = true;
            }
            // The first error is kept as the reason, as later ones tend to follow from it. The
            // "parse N(th) failed" line leaves the loop earlier and so never becomes the reason.
            if (l.level >= LOG_ERROR && reason.empty()) {
                reason = text;
            }
        }
        // A precise place needs a valid module number and the logged positions. Input positions go
        // before output ones when both were logged.
        if (module >= 0 && static_cast<size_t>(module) < c.modules.size() &&
            (has_index || has_config) &&
            locate_index_failure(c, module, outputs, has_index ? index_failed : config_failed,
                                 has_index, fwd, rev, suffix)) {
            return;
        }
        // Without a better place the message falls back to the module's line, or to the chain's
        // when the log named no module.
        lint_message msg = at(c, module,
                              module >= 0 && static_cast<size_t>(module) < c.modules.size()
                                  ? c.modules[static_cast<size_t>(module)].line
                                  : c.line);
        msg.element = module >= 0 ? "module" : "";
        msg.text =
            "the library refuses it: " + (reason.empty() ? "no reason logged" : reason) + suffix;
        add(msg);
    }

    // Checks the whole file, or only the chain named by only, and prints to out. Faults in the
    // file become messages and a result of 1; an unreadable path or an unknown chain name throws.
    int lint(const std::string &store, const std::string &only, std::ostream &out)
    {
        char canonical[PATH_MAX];
        // The parser and the library get the same resolved path. Messages still show the name the
        // caller gave, which is kept in file_.
        if (realpath(store.c_str(), canonical) == nullptr) {
            throw tool_error("cannot read " + store);
        }
        const std::string path = canonical;
        // NONET keeps the parser from fetching anything over the network. The other two flags stop
        // libxml2 from printing, as its error is turned into a message below.
        xml_doc_ptr doc(xmlReadFile(path.c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
        if (!doc) {
            const xmlError *e = xmlGetLastError();
            lint_message m;
            m.line = e != nullptr ? e->line : 0;
            m.text = std::string("not well-formed XML: ") +
                     (e != nullptr && e->message != nullptr ? e->message : "unreadable");
            // libxml2 ends its messages with a newline, which would break the one-line form.
            while (!m.text.empty() && m.text.back() == '\n') {
                m.text.pop_back();
            }
            add(m);
            return finish(out);
        }
        std::vector<lint_chain> chains = read_chains(doc.get());
        // Must come before the reset, since it walks the document. The chains are copies and stay
        // valid after it.
        check_schema(doc.get());
        doc.reset();
        if (!only.empty() && std::none_of(chains.begin(), chains.end(),
                                          [&](const lint_chain &c) { return c.name == only; })) {
            throw tool_error("no chain " + only + " in " + store);
        }
        std::set<std::string> seen;
        for (const lint_chain &c : chains) {
            if (!only.empty() && c.name != only) {
                continue;
            }
            // A repeated name is reported and not checked further, because the library would look
            // at the first chain again. The filter above lets both through when only names them.
            if (!seen.insert(c.name).second) {
                lint_message m = at(c, -1, c.line);
                m.text = "a second chain of this name; the library uses the first";
                add(m);
                continue;
            }
            lint_chain_with_library(path, c);
        }
        return finish(out);
    }

    // Checks one chain in two steps and files a report for the summary. The library is asked only
    // about chains whose values are sound, as building the streams and placing its messages both
    // read the attributes without testing them.
    void lint_chain_with_library(const std::string &path, const lint_chain &c)
    {
        nlohmann::json report = {{"name", c.name}, {"line", c.line}, {"by_index", c.has_lists}};
        if (!check_values(c)) {
            report["checked"] = false;
            chains_.push_back(report);
            return;
        }
        // A chain without lists needs one run with unset streams, and its messages then carry no
        // stream text.
        std::vector<stream_arg> fwd = c.has_lists ? streams(c, 0) : std::vector{stream_arg{}};
        std::vector<stream_arg> rev = c.has_lists ? streams(c, 1) : std::vector{stream_arg{}};
        size_t runs = 0, clean = 0;
        std::set<std::string> said;
        run_result last;
        // The two directions resolve each from its own stream, so every
        // forward stream is built with the first reverse one and every
        // reverse stream with the first forward one.
        std::vector<std::pair<size_t, size_t>> pairs;
        // With 3 forward and 2 reverse streams the pairs are (0,0), (1,0), (2,0) and (0,1): 4 runs
        // instead of 6. The second loop starts at 1 because (0,0) is already there.
        for (size_t i = 0; i < fwd.size(); i++) {
            pairs.emplace_back(i, 0);
        }
        for (size_t k = 1; k < rev.size(); k++) {
            pairs.emplace_back(0, k);
        }
        for (const auto &[i, k] : pairs) {
            run_result r = run_library(path, c, c.has_lists, fwd[i], rev[k]);
            runs++;
            if (r.result == 0) {
                clean++;
                // The last clean run supplies the buffer sizes and the module count of the report.
                last = r;
                continue;
            }
            const size_t before = messages_.size();
            locate_library_failure(c, r, c.has_lists ? stream_text(fwd[i], rev[k], c) : "", fwd[i],
                                   rev[k]);
            // One message per distinct fault, not per stream.
            const lint_message &m = messages_.back();
            // The text before the stream is part of the key, so the same fault met with another
            // stream is dropped, while a different value, which changes the text, stays. Without a
            // stream suffix the search finds nothing and the whole text is used.
            const std::string key = std::to_string(m.line) + m.element + m.attribute +
                                    m.text.substr(0, m.text.find(" (stream"));
            if (messages_.size() > before && !said.insert(key).second) {
                // The message just added is the last one, so this takes back the repeat and
                // nothing else.
                messages_.pop_back();
            }
        }
        report["checked"] = true;
        report["streams"] = runs;
        report["clean_streams"] = clean;
        // The sizes exist only if some stream was clean; finish leaves a chain without any out of
        // its summary.
        if (clean > 0) {
            nlohmann::json dirs = nlohmann::json::array();
            for (int d = 0; d < 2; d++) {
                std::vector<uint32_t> sizes(
                    last.summary.buffer_size[d],
                    last.summary.buffer_size[d] +
                        std::min<uint32_t>(last.summary.buffer_count[d], 40));
                dirs.push_back({{"buffers", sizes}, {"out_size", last.summary.out_size[d]}});
            }
            report["modules"] = last.summary.module_count;
            report["forward"] = dirs[0];
            report["reverse"] = dirs[1];
        }
        chains_.push_back(report);
    }

    // Only stores what the schema finds. finish decides whether it is shown, after all the located
    // checks have run.
    void check_schema(xmlDoc *doc)
    {
        xmlRelaxNGParserCtxtPtr p = xmlRelaxNGNewMemParserCtxt(
            store_schema_text, static_cast<int>(std::strlen(store_schema_text)));
        xmlRelaxNGPtr schema = xmlRelaxNGParse(p);
        xmlRelaxNGFreeParserCtxt(p);
        if (schema == nullptr) {
            return;
        }
        xmlRelaxNGValidCtxtPtr v = xmlRelaxNGNewValidCtxt(schema);
        std::vector<std::pair<int, std::string>> errors;
        xmlRelaxNGSetValidStructuredErrors(
            v,
            [](void *context, xmlErrorPtr e) {
                // The error and its node belong to libxml2, so the text is copied here. The
                // element name is put in front.
                auto *list = static_cast<std::vector<std::pair<int, std::string>> *>(context);
                std::string text = e->message != nullptr ? e->message : "";
                while (!text.empty() && text.back() == '\n') {
                    text.pop_back();
                }
                const auto *node = static_cast<const xmlNode *>(e->node);
                if (node != nullptr && node->name != nullptr) {
                    text = "element " + std::string(reinterpret_cast<const char *>(node->name)) +
                           ": " + text;
                }
                list->emplace_back(e->line, text);
            },
            &errors);
        xmlRelaxNGValidateDoc(v, doc);
        xmlRelaxNGFreeValidCtxt(v);
        xmlRelaxNGFree(schema);
        // The list replaces what was stored before, also when it is empty.
        schema_errors_ = errors;
    }

    int finish(std::ostream &out)
    {
        // The schema speaks where the located checks found nothing: an
        // unknown element or attribute, children out of order.
        if (use_schema_ && messages_.empty() && !schema_errors_.empty()) {
            lint_message m;
            // Only the first schema error is shown; one misplaced element can cause several.
            m.line = schema_errors_.front().first;
            m.text = "schema: " + schema_errors_.front().second;
            add(m);
        }
        // Stable, so messages on the same line keep the order in which they were found.
        std::stable_sort(
            messages_.begin(), messages_.end(),
            [](const lint_message &a, const lint_message &b) { return a.line < b.line; });
        // The JSON form has every field of a message and, as "text", the same line that the plain
        // output prints.
        if (json_) {
            nlohmann::json j;
            j["file"] = file_;
            j["errors"] = nlohmann::json::array();
            for (const auto &m : messages_) {
                j["errors"].push_back({{"line", m.line},
                                       {"chain", m.chain},
                                       {"module", m.module},
                                       {"lib", m.lib},
                                       {"element", m.element},
                                       {"attribute", m.attribute},
                                       {"message", m.text},
                                       {"valid", m.valid},
                                       {"text", format(m)}});
            }
            j["chains"] = chains_;
            out << j.dump(2) << "\n";
        } else {
            for (const auto &m : messages_) {
                out << format(m) << "\n";
            }
            for (const auto &c : chains_) {
                // A chain is listed as ok as soon as one stream was clean. With lists the counts
                // tell the rest: "3 of 4 stream(s)" stands beside the message for the fourth.
                if (!c.value("checked", false) || c.value("clean_streams", 0) == 0) {
                    continue;
                }
                out << "chain " << c["name"].get<std::string>() << ": ok"
                    << (c["by_index"].get<bool>()
                            ? ", by index, " + std::to_string(c["clean_streams"].get<size_t>()) +
                                  " of " + std::to_string(c["streams"].get<size_t>()) + " stream(s)"
                            : "")
                    << ", " << c["modules"].get<uint32_t>() << " module(s)";
                for (const char *d : {"forward", "reverse"}) {
                    const auto &dir = c[d];
                    out << "; " << d << " ";
                    // A direction without buffers has no sizes to show, and the continue also
                    // skips its output size.
                    if (dir["buffers"].empty()) {
                        out << "passes unchanged";
                        continue;
                    }
                    out << dir["buffers"].size() << " buffer(s)";
                    for (const auto &b : dir["buffers"]) {
                        out << " " << b.get<uint32_t>();
                    }
                    out << ", output " << dir["out_size"].get<uint32_t>() << " bytes";
                }
                out << "\n";
            }
        }
        return messages_.empty() ? 0 : 1;
    }

    // Builds "FILE:12: chain C, module 1 (L), config input format: TEXT; valid values: ...",
    // leaving out what is empty. A message without a chain, such as one for malformed XML, has
    // only the file and line before its text.
    std::string format(const lint_message &m) const
    {
        std::string out = file_ + ":" + std::to_string(m.line) + ": ";
        if (!m.chain.empty()) {
            out += "chain " + m.chain;
            if (m.module >= 0) {
                out += ", module " + std::to_string(m.module) + " (" + m.lib + ")";
            }
            out += m.element.empty() ? "" : ", " + m.element;
            out += m.attribute.empty() ? "" : " " + m.attribute;
            out += ": ";
        }
        out += m.text;
        out += m.valid.empty() ? "" : "; valid values: " + m.valid;
        return out;
    }

private:
    std::string file_;
    bool json_;
    std::vector<lint_message> messages_;
    std::vector<std::pair<int, std::string>> schema_errors_;
    bool use_schema_ = true;
    // Starts as an array, so a file without chains gives [] in the JSON and not null.
    nlohmann::json chains_ = nlohmann::json::array();
};

}  // namespace

int cmd_lint(const options &o)
{
    linter l(o.lint_store, o.json_out);
    return l.lint(o.lint_store, o.chain, std::cout);
}

// Runs lint in its text form and keeps the message lines. Each of them starts with the store name
// and a colon, because the same string is given to the linter as its file name; the "chain C: ok"
// summaries do not start so and are dropped.
std::vector<std::string> lint_messages(const std::string &store, const std::string &chain)
{
    linter l(store, false);
    l.skip_schema();
    std::ostringstream out;
    l.lint(store, chain, out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind(store + ":", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The stream pairs for one chain, in the same order as lint tries them: every forward stream with
// the first reverse one, then the remaining reverse streams with the first forward one. The result
// is empty if the file cannot be read, the chain is not there or its values are wrong.
std::vector<std::pair<stream_arg, stream_arg>> index_streams(const std::string &store,
                                                             const std::string &chain)
{
    std::vector<std::pair<stream_arg, stream_arg>> out;
    xml_doc_ptr doc(xmlReadFile(store.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
    if (!doc) {
        return out;
    }
    const std::vector<lint_chain> chains = read_chains(doc.get());
    doc.reset();
    for (const lint_chain &c : chains) {
        if (c.name != chain) {
            continue;
        }
        linter check(store, false);
        // streams reads the attributes unchecked, so this test has to come first. The messages
        // stay in the local linter and are not printed.
        if (!check.check_values(c)) {
            return out;  // lint names what is wrong; the lists cannot be walked
        }
        const std::vector<stream_arg> fwd = linter::streams(c, 0), rev = linter::streams(c, 1);
        for (const auto &f : fwd) {
            // streams gives at least one entry even for a direction the chain lacks, so element 0
            // is there.
            out.emplace_back(f, rev[0]);
        }
        for (size_t k = 1; k < rev.size(); k++) {
            out.emplace_back(fwd[0], rev[k]);
        }
        // Stops at the first chain of the name, which is also the one that lint checks.
        break;
    }
    return out;
}

}  // namespace algtool
