/*
 * Reads a store file into an outline of its chains and modules, and answers questions from that
 * outline, such as whether a chain's libraries resolve and which streams its inputs name.
 * read_store_file() is the way in: alg_store_read() hands each element to outline_builder, which
 * fills the store_file as it goes. Attribute values stay as text, comma lists included, until
 * default_stream() or list_streams() turns them into a stream_arg. Read errors are thrown, while a
 * library problem comes back as a message.
 */
#include "store_file.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "algchain_host.h"
#include "c_callback.h"
#include "pcm.h"
#include "store_findings.h"
#include "text.h"

namespace algtool {

namespace {

std::string errno_text()
{
    return std::strerror(errno);
}

bool holds_list(const std::string &v)
{
    return v.find(',') != std::string::npos;
}

// Leading commas are skipped: ",,48000,16000" gives start 2 and "48000". With no further comma the
// length runs past the end, and substr() cuts it there.
std::string first_token(const std::string &list)
{
    const size_t start = list.find_first_not_of(',');
    if (start == std::string::npos) {
        return "";
    }
    return list.substr(start, list.find(',', start) - start);
}

std::string trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) {
        return "";
    }
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

const char *attribute(const alg_store_element &e, const char *name)
{
    for (uint32_t i = 0; i < e.attribute_count; i++) {
        if (std::strcmp(e.attributes[i].name, name) == 0) {
            return e.attributes[i].value;
        }
    }
    return nullptr;
}

// A missing attribute and an empty one both come out as "", so callers cannot tell them apart. The
// null test is needed because a std::string must not be built from a null pointer.
std::string attribute_text(const alg_store_element &e, const char *name)
{
    const char *v = attribute(e, name);
    return v != nullptr ? v : "";
}

// Builds the outline from the records, in document order: depth 1 is a
// chain, 2 its modules, 3 their handle and directions, 4 the sides.
struct outline_builder {
    store_file *file = nullptr;
    std::string text;  // the file's bytes, for each chain's own
    bool root_seen = false;
    bool in_root_head = true;  // no chain met yet
    int direction = -1;        // the direction element the sides belong to, -1 none
    bool first_direction = false;
    std::vector<store_finding> damage;
    held_fault fault;  // what a callback threw, rethrown after the read

    // Takes the first comment that is not blank, either before the root or inside it ahead of the
    // first chain. A blank one leaves description empty, so the next still gets its turn.
    void comment(const alg_store_element &e)
    {
        if (file->description.empty() && (e.depth == 0 ? !root_seen : in_root_head)) {
            file->description = trim(e.comment);
        }
    }

    void chain(const alg_store_element &e)
    {
        in_root_head = false;
        store_chain c;
        c.name = e.tag;
        c.line = static_cast<int>(e.line);
        // The offsets come from the library's own read of the file, while text was read
        // separately, so they are checked before substr(), which throws if begin is past the end.
        // When the check fails, xml stays empty.
        if (e.end > e.begin && e.end <= text.size()) {
            c.xml = text.substr(e.begin, e.end - e.begin);
        }
        file->chains.push_back(c);
    }

    void module_child(store_module &m, store_chain &c, const alg_store_element &e)
    {
        const std::string tag = e.tag;
        // Cleared first, so that sides under a handle or an unknown tag are not taken for those of
        // the config before it.
        direction = -1;
        if (tag == "handle" && !m.has_handle) {
            m.has_handle = true;
            m.lib = attribute_text(e, "lib");
            m.itf = attribute_text(e, "itf");
        } else if (tag == "config" || tag == "rconfig") {
            bool &has = tag == "config" ? m.has_config : m.has_rconfig;
            direction = tag == "config" ? ALG_CHAIN_FORWARD : ALG_CHAIN_REVERSE;
            // Must be worked out before has is set. A second config in the same module still sets
            // direction, but with first_direction false side() leaves the first one's input alone.
            first_direction = !has;
            has = true;
        }
        (void)c;
    }

    void side(store_module &m, store_chain &c, const alg_store_element &e)
    {
        store_side s;
        s.present = true;
        s.sample_rate = attribute_text(e, "sample_rate");
        s.channel_num = attribute_text(e, "channel_num");
        s.format = attribute_text(e, "format");
        // Looks at outputs and repeated directions too, so it comes before the test that picks the
        // one input to keep.
        c.has_lists = c.has_lists || holds_list(s.sample_rate) || holds_list(s.channel_num) ||
                      holds_list(s.format);
        store_side &input = m.input[direction];
        if (std::strcmp(e.tag, "input") == 0 && first_direction && !input.present) {
            input = s;
        }
    }

    // Places each record by its depth and relies on document order: a child belongs to the last
    // chain and module seen. The reference to the chain is taken anew on each call, because adding
    // a chain can move the vector's contents.
    void element(const alg_store_element &e)
    {
        if (e.tag == nullptr) {
            comment(e);
            return;
        }
        if (e.depth == 0) {
            root_seen = true;
            file->root_name = e.tag;
            return;
        }
        if (e.depth == 1) {
            chain(e);
            return;
        }
        if (file->chains.empty()) {
            return;
        }
        store_chain &c = file->chains.back();
        if (e.depth == 2) {
            if (std::strcmp(e.tag, "module") == 0) {
                store_module m;
                m.line = static_cast<int>(e.line);
                c.modules.push_back(m);
            }
            direction = -1;
            return;
        }
        const bool in_module = !c.modules.empty();
        if (e.depth == 3 && in_module) {
            module_child(c.modules.back(), c, e);
        } else if (e.depth == 4 && in_module && direction >= 0) {
            side(c.modules.back(), c, e);
        }
    }
};

std::string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw tool_error("cannot read store file " + path + ": " + errno_text());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string store_file::single_chain(const store_chain &chain) const
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root_name + ">\n" + chain.xml +
           "\n</" + root_name + ">\n";
}

bool has_reverse(const store_chain &chain)
{
    for (const auto &m : chain.modules) {
        if (m.has_rconfig) {
            return true;
        }
    }
    return false;
}

// With duplicate names the first chain wins. The pointer goes into chains, so it lasts only while
// that vector is unchanged.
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
    // The path is read twice, by read_bytes() and by alg_store_read(), which a pipe could not
    // serve.
    if (!S_ISREG(st.st_mode)) {
        throw tool_error("store file " + path + " is not a regular file");
    }
    store_file file;
    file.path = path;
    outline_builder builder;
    builder.file = &file;
    builder.text = read_bytes(path);
    // Both callbacks are noexcept, so an exception leaving one would end the program; each
    // therefore does its work inside fault.run().
    const int32_t r = alg_store_read(
        path.c_str(),
        [](void *context, const alg_store_element *e) noexcept {
            auto *b = static_cast<outline_builder *>(context);
            b->fault.run([&] { b->element(*e); });
        },
        [](void *context, const alg_store_finding *f) noexcept {
            auto *b = static_cast<outline_builder *>(context);
            b->fault.run([&] { b->damage.emplace_back(*f); });
        },
        &builder);
    // Comes before r is looked at, so a callback's own exception wins over the library's result.
    builder.fault.rethrow();
    if (r == -ENOMEM) {
        // Not the file's fault, whatever the parse met when memory ran out.
        throw std::bad_alloc();
    }
    if (r != 0) {
        if (builder.damage.empty()) {
            throw tool_error("store file " + path + " is unreadable");
        }
        throw tool_error(located_message(builder.damage.front(), path));
    }
    return file;
}

// Returns the first problem found, or an empty string when each module that names both a library
// and a symbol resolves.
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
                   "\", which is not on the module search path and no --lib names (given: " +
                   given + ")";
        }
        dlerror();
        if (dlsym(h, m.itf.c_str()) == nullptr) {
            return where + ": library " + m.lib + " has no symbol \"" + m.itf + "\"";
        }
    }
    return "";
}

// Takes the first module with an input in this direction, and the first item of each of its lists:
// channels "2,1" ask for the mask of 2. A missing channel_num reaches atoi() as "" and asks for
// the mask of 0.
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
        s.mask =
            channel_mask_of(static_cast<uint32_t>(std::atoi(first_token(in.channel_num).c_str())));
        lookup_name(format_names, first_token(in.format), s.format);
        break;
    }
    return s;
}

namespace {

stream_arg stream_of(const std::string &rate, const std::string &channels,
                     const std::string &format)
{
    stream_arg s;
    s.set = true;
    lookup_name(sample_rate_names, rate, s.rate);
    lookup_name(format_names, format, s.format);
    s.mask = channel_mask_of(static_cast<uint32_t>(std::atoi(channels.c_str())));
    return s;
}

}  // namespace

// The items of a list as the index route reads them: runs of commas give no
// empty item.
std::vector<std::string> list_items(const std::string &list)
{
    std::vector<std::string> out;
    for (const std::string &item : split(list, ',')) {
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

// Combines the rates, channel counts and formats of the first input found, with the format
// changing fastest: 2 rates, 2 channel counts and 1 format make 4 streams, unless max_streams is
// reached first. The result is never empty, and index_streams() depends on that when it takes
// element 0.
std::vector<stream_arg> list_streams(const store_chain &chain, uint32_t direction)
{
    for (const store_module &m : chain.modules) {
        const store_side &in = m.input[direction];
        if (!in.present) {
            continue;
        }
        std::vector<stream_arg> out;
        for (const auto &r : list_items(in.sample_rate)) {
            for (const auto &ch : list_items(in.channel_num)) {
                for (const auto &f : list_items(in.format)) {
                    out.push_back(stream_of(r, ch, f));
                    if (out.size() == max_streams) {
                        return out;
                    }
                }
            }
        }
        // Lists that give no stream are the rules' findings; one lint still says so.
        if (out.empty()) {
            out.push_back(stream_arg{});
        }
        return out;
    }
    return {stream_arg{}};
}

// Pairs each forward stream with the first reverse one, then the first forward stream with each
// remaining reverse one, instead of crossing the lists: 3 forward and 2 reverse streams give 4
// pairs, not 6. The second loop starts at 1 because the pair of both firsts is already in.
std::vector<std::pair<stream_arg, stream_arg>> index_streams(const store_chain &chain)
{
    const std::vector<stream_arg> fwd = list_streams(chain, ALG_CHAIN_FORWARD);
    const std::vector<stream_arg> rev = list_streams(chain, ALG_CHAIN_REVERSE);
    std::vector<std::pair<stream_arg, stream_arg>> out;
    for (const auto &f : fwd) {
        out.emplace_back(f, rev[0]);
    }
    for (size_t k = 1; k < rev.size(); k++) {
        out.emplace_back(fwd[0], rev[k]);
    }
    return out;
}

}  // namespace algtool
