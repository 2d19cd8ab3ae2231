/*
 * Stands between the tool's commands and the algorithm chain library. It loads the module
 * libraries, puts a store file under a temporary root for the library, and reads such a file with
 * libxml2 for checks and default streams. To build, module_libs fills a configuration, build_chain
 * hands it to alg_chain_init through the registered tool_matcher, and a log_collector gathers what
 * the library logs meanwhile. describe_chain then walks the built chain and numbers its buffers.
 * The log sink, the store root and the matcher are set in constructors and taken back in
 * destructors, so those objects must live across the calls that rely on them.
 */
#include "host.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "hilog.h"
#include "pcm.h"

namespace algtool {

namespace {

// A value outside the four listed levels gives 'F', not just the fatal one.
char level_letter(int level)
{
    switch (level) {
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    default: return 'F';
    }
}

// The sink that log_collector installs; context is that collector. Trailing newlines go so that a
// record prints without blank lines after it, and a null tag or message becomes an empty string.
void collect_line(void *context, const hilog_record *record)
{
    std::string message = record->message != nullptr ? record->message : "";
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    static_cast<log_collector *>(context)->add(
        {static_cast<int>(record->level), record->tag != nullptr ? record->tag : "", message});
}

std::string errno_text()
{
    return std::strerror(errno);
}

}  // namespace

// An ERROR record with tag "x" and message "bad" becomes "E x: bad".
std::string format_log_line(const lib_log_line &line)
{
    std::string out(1, level_letter(line.level));
    return out + " " + line.tag + ": " + line.message;
}

log_collector::log_collector()
{
    // The sink holds the address of this object, so the collector must stay where it is until its
    // destructor clears the sink.
    hilog_set_sink(collect_line, this);
}

log_collector::~log_collector()
{
    hilog_set_sink(nullptr, nullptr);
}

// The swap leaves lines_ empty, so a later call returns just the lines logged since this one.
std::vector<lib_log_line> log_collector::take()
{
    std::vector<lib_log_line> out;
    out.swap(lines_);
    return out;
}

// Keeps WARN and above in their logged order; this relies on the level values rising with
// severity.
std::vector<lib_log_line> log_collector::problems(const std::vector<lib_log_line> &lines)
{
    std::vector<lib_log_line> out;
    for (const auto &l : lines) {
        if (l.level >= LOG_WARN) {
            out.push_back(l);
        }
    }
    return out;
}

std::string first_error_text(const std::vector<lib_log_line> &lines)
{
    for (const auto &l : lines) {
        if (l.level >= LOG_ERROR) {
            // Drops a leading part that ends in "]: ", three characters long: "[a]: bad rate" has
            // the mark at 2, so the text starts at 5 and gives "bad rate". A message without the
            // mark is returned whole.
            const size_t mark = l.message.find("]: ");
            return mark == std::string::npos ? l.message : l.message.substr(mark + 3);
        }
    }
    return "";
}

// ---------------------------------------------------------------------------
// Module libraries

module_libs::module_libs(const std::vector<lib_arg> &libs) : args_(libs)
{
    if (libs.empty() || libs.size() > max_libs) {
        throw tool_error("between 1 and " + std::to_string(max_libs) + " --lib are needed");
    }
    for (const auto &lib : libs) {
        // Clears any older error, so that the text read after a failed dlopen belongs to this
        // library.
        dlerror();
        // RTLD_NOW makes an unresolved function fail here, with a message, and not later in the
        // middle of processing. RTLD_LOCAL keeps the symbols of one library from being used to
        // resolve those of another loaded later.
        void *h = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char *why = dlerror();
            // The destructor does not run when a constructor throws, so the libraries opened so
            // far are closed here.
            for (void *open : handles_) {
                dlclose(open);
            }
            handles_.clear();
            throw tool_error("cannot load library " + lib.name + " from " + lib.path + ": " +
                             (why != nullptr ? why : "unknown error"));
        }
        handles_.push_back(h);
    }
    // The library table points into this record, which lives as long as the
    // libraries stay open.
    info_.reset(new alg_lib_info{});
    // The first --lib is the main library; the others go to the table below. The record starts
    // zeroed and the copy stops one byte short, so a name that is too long is cut but still
    // terminated.
    std::strncpy(info_->main_name, args_[0].name.c_str(), sizeof(info_->main_name) - 1);
    info_->main_handle = handles_[0];
    info_->lib_count = static_cast<int32_t>(libs.size() - 1);
    // Sized once, before data() is taken below; growing the vector afterwards could move the
    // entries and leave lib_array dangling. With three libraries there are two entries, and
    // entries_[0] describes args_[1].
    entries_.resize(libs.size() - 1);
    for (size_t i = 1; i < libs.size(); i++) {
        alg_lib_entry &e = entries_[i - 1];
        std::memset(&e, 0, sizeof(e));
        std::strncpy(e.name, args_[i].name.c_str(), sizeof(e.name) - 1);
        e.handle = handles_[i];
    }
    info_->lib_array = entries_.empty() ? nullptr : entries_.data();
}

module_libs::~module_libs()
{
    for (void *h : handles_) {
        // dlclose may unmap the library's code, so a chain that still uses it must be destroyed
        // before this object.
        dlclose(h);
    }
}

void module_libs::fill(alg_chain_cfg &cfg) const
{
    alg_chain_set_lib_info(&cfg, info_.get());
}

// With a name given twice the first library wins; null means that no --lib has this name, which
// check_chain_libraries turns into a message.
void *module_libs::handle(const std::string &name) const
{
    for (size_t i = 0; i < args_.size(); i++) {
        if (args_[i].name == name) {
            return handles_[i];
        }
    }
    return nullptr;
}

std::vector<std::string> module_libs::names() const
{
    std::vector<std::string> out;
    for (const auto &a : args_) {
        out.push_back(a.name);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Temporary store root

store_root::store_root(const std::string &store_file)
{
    // The whole file is read before the folder is made, so an unreadable one leaves nothing to
    // clean up.
    std::ifstream in(store_file, std::ios::binary);
    if (!in) {
        throw tool_error("cannot read store file " + store_file + ": " + errno_text());
    }
    std::ostringstream content;
    content << in.rdbuf();

    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/algchain-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated copy
    // of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw tool_error("cannot make a temporary folder in " + pattern + ": " + errno_text());
    }
    // The library wants the store file's canonical path.
    char real[PATH_MAX];
    if (realpath(buf.data(), real) == nullptr) {
        rmdir(buf.data());
        throw tool_error(std::string("cannot resolve ") + buf.data() + ": " + errno_text());
    }
    dir_ = real;
    // Parents come first because mkdir makes one level at a time. Mode 0700 keeps other users out.
    for (const char *sub : {"/odm", "/odm/etc", "/odm/etc/audio"}) {
        if (mkdir((dir_ + sub).c_str(), 0700) != 0) {
            // The reason is saved before remove(), whose own calls can change errno.
            const std::string why = errno_text();
            remove();
            throw tool_error("cannot make " + dir_ + sub + ": " + why);
        }
    }
    // Set before the file is opened, so that remove() also unlinks a partly written copy.
    store_ = dir_ + "/odm/etc/audio/audiohal_alg_store.xml";
    std::ofstream out(store_, std::ios::binary);
    out << content.str();
    // Closing flushes the buffered data, so a write that fails late, as on a full disk, shows in
    // the test that follows.
    out.close();
    if (!out) {
        remove();
        throw tool_error("cannot write " + store_);
    }
    alg_store_set_root(dir_.c_str());
}

store_root::~store_root()
{
    // The library is turned away from the folder before the folder goes.
    alg_store_set_root(nullptr);
    remove();
}

// Works deepest first, since rmdir takes only empty folders; the last, empty suffix is the
// temporary folder itself. The constructor also calls this after a partial set-up, so folders that
// were never made are simply skipped by a failing rmdir. dir_ must be set before the call.
void store_root::remove()
{
    if (!store_.empty()) {
        unlink(store_.c_str());
    }
    for (const char *sub : {"/odm/etc/audio", "/odm/etc", "/odm", ""}) {
        rmdir((dir_ + sub).c_str());
    }
}

// ---------------------------------------------------------------------------
// The store file as the tool reads it

namespace {

struct xml_doc_deleter {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

// xmlGetProp returns an allocated copy that the caller must free. present tells a missing
// attribute from an empty one, as both return "".
std::string prop(xmlNode *node, const char *name, bool &present)
{
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    present = v != nullptr;
    if (v == nullptr) {
        return "";
    }
    std::string out(reinterpret_cast<const char *>(v));
    xmlFree(v);
    return out;
}

std::string prop(xmlNode *node, const char *name)
{
    bool present;
    return prop(node, name, present);
}

// A null tag accepts any element, while text and comment nodes between elements are still refused.
bool is_element(xmlNode *n, const char *tag)
{
    return n->type == XML_ELEMENT_NODE &&
           (tag == nullptr || std::strcmp(reinterpret_cast<const char *>(n->name), tag) == 0);
}

xmlNode *first_child(xmlNode *parent, const char *tag)
{
    for (xmlNode *n = parent->children; n != nullptr; n = n->next) {
        if (is_element(n, tag)) {
            return n;
        }
    }
    return nullptr;
}

bool holds_list(const std::string &v)
{
    return v.find(',') != std::string::npos;
}

// lists is only ever raised, never cleared, because one flag gathers the findings of a chain's
// modules in both directions. The output side is searched for lists too, but only the input side
// is stored.
void read_direction(xmlNode *module, const char *tag, bool &has, store_side &input, bool &lists)
{
    xmlNode *dir = first_child(module, tag);
    has = dir != nullptr;
    if (dir == nullptr) {
        return;
    }
    for (const char *side : {"input", "output"}) {
        xmlNode *n = first_child(dir, side);
        if (n == nullptr) {
            continue;
        }
        store_side s;
        s.present = true;
        s.sample_rate = prop(n, "sample_rate");
        s.channel_num = prop(n, "channel_num");
        s.format = prop(n, "format");
        lists =
            lists || holds_list(s.sample_rate) || holds_list(s.channel_num) || holds_list(s.format);
        if (std::strcmp(side, "input") == 0) {
            input = s;
        }
    }
}

// For ",2,4" the start is 1 and the next comma is at 2, so one character, "2", is returned.
// Without a later comma the count is too large and substr stops at the end of the string. An empty
// string or one of commas alone gives "".
std::string first_token(const std::string &list)
{
    const size_t start = list.find_first_not_of(',');
    if (start == std::string::npos) {
        return "";
    }
    return list.substr(start, list.find(',', start) - start);
}

}  // namespace

// Returns a pointer into chains, valid while that vector is unchanged; of two chains with the same
// name the first is found.
const store_chain *store_file::find(const std::string &name) const
{
    for (const auto &c : chains) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

std::string store_file::chain_names() const
{
    std::string out;
    for (const auto &c : chains) {
        out += (out.empty() ? "" : ", ") + c.name;
    }
    return out.empty() ? "none" : out;
}

store_file read_store_file(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
        throw tool_error("cannot read store file " + path + ": " + errno_text());
    }
    // A folder or a named pipe passes the test above, and opening a pipe could block.
    if (!S_ISREG(st.st_mode)) {
        throw tool_error("store file " + path + " is not a regular file");
    }
    // libxml2 keeps its last error, so an old one could otherwise be reported for this file.
    xmlResetLastError();
    // The flags forbid network access and keep libxml2 from printing by itself; the cause is
    // fetched below and put into the exception.
    std::unique_ptr<xmlDoc, xml_doc_deleter> doc(xmlReadFile(
        path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError *err = xmlGetLastError();
        std::string why = err != nullptr && err->message != nullptr ? err->message : "unreadable";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
            why.pop_back();
        }
        const int line = err != nullptr ? err->line : 0;
        throw tool_error("store file " + path + " is damaged" +
                         (line > 0 ? " (line " + std::to_string(line) + ")" : "") + ": " + why);
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) {
        throw tool_error("store file " + path + " has no root element");
    }
    store_file file;
    file.path = path;
    for (xmlNode *c = root->children; c != nullptr; c = c->next) {
        // Each element under the root is a chain, with the element's own tag as the chain's name.
        if (!is_element(c, nullptr)) {
            continue;
        }
        store_chain chain;
        chain.name = reinterpret_cast<const char *>(c->name);
        chain.line = static_cast<int>(xmlGetLineNo(c));
        for (xmlNode *m = c->children; m != nullptr; m = m->next) {
            if (!is_element(m, "module")) {
                continue;
            }
            store_module mod;
            mod.line = static_cast<int>(xmlGetLineNo(m));
            if (xmlNode *h = first_child(m, "handle")) {
                mod.has_handle = true;
                mod.lib = prop(h, "lib");
                mod.itf = prop(h, "itf");
            }
            read_direction(m, "config", mod.has_config, mod.input[ALG_CHAIN_FORWARD],
                           chain.has_lists);
            read_direction(m, "rconfig", mod.has_rconfig, mod.input[ALG_CHAIN_REVERSE],
                           chain.has_lists);
            // Modules stay in document order, and their position here is the number that
            // check_chain_libraries reports.
            chain.modules.push_back(mod);
        }
        file.chains.push_back(chain);
    }
    return file;
}

// Returns the first problem found, or "" when there is none. Modules are counted from 0.
std::string check_chain_libraries(const store_chain &chain, const module_libs &libs)
{
    for (size_t i = 0; i < chain.modules.size(); i++) {
        const store_module &m = chain.modules[i];
        const std::string where = "module " + std::to_string(i) + " of chain " + chain.name +
                                  " (line " + std::to_string(m.line) + ")";
        if (!m.has_handle || m.lib.empty() || m.itf.empty()) {
            continue;  // the library reports the store file's own faults
        }
        void *h = libs.handle(m.lib);
        if (h == nullptr) {
            std::string given;
            for (const auto &n : libs.names()) {
                given += (given.empty() ? "" : ", ") + n;
            }
            return where + " uses library \"" + m.lib +
                   "\", which no --lib names (given: " + given + ")";
        }
        dlerror();
        // Tests the address itself, so a symbol that resolves to null also counts as missing.
        if (dlsym(h, m.itf.c_str()) == nullptr) {
            return where + ": library " + m.lib + " has no symbol \"" + m.itf + "\"";
        }
    }
    return "";
}

// Takes the first module that has an input side in this direction, and the first entry of its
// lists. When no module has one, set is not raised here. direction is used as an index, so it must
// be ALG_CHAIN_FORWARD or ALG_CHAIN_REVERSE.
stream_arg default_stream(const store_chain &chain, uint32_t direction)
{
    stream_arg s;
    for (const auto &m : chain.modules) {
        const store_side &in = m.input[direction];
        if (!in.present) {
            continue;
        }
        s.set = true;
        lookup_name(sample_rate_names, first_token(in.sample_rate), s.rate);
        // A list "2,4" gives the mask for 2 channels; atoi turns an empty or non-numeric entry
        // into 0.
        s.mask =
            channel_mask_of(static_cast<uint32_t>(std::atoi(first_token(in.channel_num).c_str())));
        lookup_name(format_names, first_token(in.format), s.format);
        break;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Matcher and build

namespace {

// The stream description that build_chain passes to alg_chain_init is the
// finished chain configuration record itself.
bool tool_matcher(const void *input, alg_chain_cfg *cfg)
{
    // Replaces the whole record, name and library table included, so input must point to a
    // complete alg_chain_cfg, as it does in build_chain.
    std::memcpy(cfg, input, sizeof(*cfg));
    return true;
}

}  // namespace

// An object of this type must be alive while build_chain runs, since tool_matcher is what carries
// its configuration into the library.
matcher_registration::matcher_registration()
{
    alg_chain_register(tool_matcher, 0);
}

matcher_registration::~matcher_registration()
{
    alg_chain_unregister(tool_matcher, 0);
}

// A failed build does not throw: the caller gets the library's code, a null chain and the log that
// explains it.
build_result build_chain(const module_libs &libs, const build_request &request)
{
    alg_chain_cfg cfg{};
    std::strncpy(cfg.name, request.name.c_str(), sizeof(cfg.name) - 1);
    libs.fill(cfg);
    cfg.sample_rate = request.stream.rate;
    cfg.channel_mask = request.stream.mask;
    cfg.format = request.stream.format;
    cfg.rsample_rate = request.rstream.rate;
    cfg.rchannel_mask = request.rstream.mask;
    cfg.rformat = request.rstream.format;
    cfg.config_by_index = request.by_index ? 1 : 0;

    build_result result;
    // Made before alg_chain_init so that its lines are caught; the sink is cleared again when the
    // function returns.
    log_collector log;
    alg_chain *chain = nullptr;
    result.code = alg_chain_init(&cfg, 0, &chain);
    // Ownership is taken only on code 0; after a failure the pointer is not looked at.
    result.chain.reset(result.code == 0 ? chain : nullptr);
    result.log = log.take();
    return result;
}

// ---------------------------------------------------------------------------
// Description of a built chain

namespace {

// Called by alg_chain_visit with the chain_desc as context. Configurations are copied, but buffers
// stay pointers to the library's objects, which describe_chain compares by address.
void collect_module(void *context, const alg_chain_module_info *info)
{
    auto *desc = static_cast<chain_desc *>(context);
    module_desc m;
    m.index = info->index;
    m.name = info->name != nullptr ? info->name : "";
    m.handle = info->handle;
    for (int d = 0; d < 2; d++) {
        m.input[d].cfg = info->input[d].cfg;
        m.input[d].buffer = info->input[d].buffer;
        m.output[d].cfg = info->output[d].cfg;
        m.output[d].buffer = info->output[d].buffer;
    }
    desc->modules.push_back(m);
}

}  // namespace

chain_desc describe_chain(const alg_chain *chain, const std::string &name, bool by_index)
{
    chain_desc desc;
    desc.name = name;
    desc.by_index = by_index;
    alg_chain_visit(chain, collect_module, &desc);
    desc.buffer_count[ALG_CHAIN_FORWARD] = alg_chain_buffer_count(chain, ALG_CHAIN_FORWARD);
    desc.buffer_count[ALG_CHAIN_REVERSE] = alg_chain_buffer_count(chain, ALG_CHAIN_REVERSE);
    desc.out_size[ALG_CHAIN_FORWARD] = alg_chain_get_out_size(chain);
    desc.out_size[ALG_CHAIN_REVERSE] = alg_chain_get_reverse_out_size(chain);
    for (int d = 0; d < 2; d++) {
        // Numbers buffers per direction in order of first sight, a module's input before its
        // output. If module 0 goes from A to B and module 1 from B to C, the ids are A 0, B 1, C
        // 2, and buffers_seen is 3. A shared id thus shows where two modules meet.
        std::map<const alg_buffer *, int> ids;
        for (auto &m : desc.modules) {
            for (side_desc *s : {&m.input[d], &m.output[d]}) {
                if (s->buffer == nullptr) {
                    continue;
                }
                auto it = ids.find(s->buffer);
                if (it == ids.end()) {
                    // The size is read before the insertion, so the first buffer gets 0.
                    it = ids.emplace(s->buffer, static_cast<int>(ids.size())).first;
                }
                s->buffer_id = it->second;
            }
            // The first module with both its input and its output configured starts the direction.
            if (desc.first[d] < 0 && has_alg_config(&m.input[d].cfg) &&
                has_alg_config(&m.output[d].cfg)) {
                desc.first[d] = static_cast<int>(m.index);
            }
        }
        desc.buffers_seen[d] = static_cast<int>(ids.size());
        // A first position at or above 0 means there is at least one module, so back() is valid.
        // last is set only if the final module has a configured output.
        if (desc.first[d] >= 0 && has_alg_config(&desc.modules.back().output[d].cfg)) {
            desc.last[d] = static_cast<int>(desc.modules.back().index);
        }
    }
    return desc;
}

}  // namespace algtool
