/*
 * Reads an algorithm store file with libxml2 into plain structs and answers questions about its
 * chains. read_store_file checks the path, parses the document and copies what is needed into
 * strings, so the result outlives the XML tree. The other functions work on that copy: looking up
 * and listing chains, wrapping one chain as a document, checking its libraries and symbols, and
 * deriving default stream settings. Attribute values stay as text until default_stream converts
 * them.
 */
#include "store_file.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algchain_host.h"
#include "pcm.h"
#include "xml_node.h"

namespace algtool {

namespace {

std::string errno_text()
{
    return std::strerror(errno);
}

// Sets `present` so that a caller can tell a missing attribute from an empty one, as both return
// an empty string. xmlGetProp hands over an allocated copy, which must be released with xmlFree.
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

bool holds_list(const std::string &v)
{
    return v.find(',') != std::string::npos;
}

// Reads a module's "config" or "rconfig" element. `has` tells only that the element exists;
// `input` keeps its defaults if there is no input child. The output side is examined just for
// lists. `lists` is raised but never cleared, so one flag can gather the answer over all modules
// of a chain.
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

std::string first_token(const std::string &list)
{
    // Leading commas are skipped: for ",,48000,44100" the start is 2 and the next comma is at 7,
    // giving the five characters "48000". With no further comma the length becomes huge and substr
    // stops at the end of the text.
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

struct xml_buffer_deleter {
    void operator()(xmlBuffer *b) const { xmlBufferFree(b); }
};

// Serializes one element with its subtree, without reformatting. The text is copied out before the
// buffer is freed.
std::string node_text(xmlDoc *doc, xmlNode *node)
{
    std::unique_ptr<xmlBuffer, xml_buffer_deleter> buf(xmlBufferCreate());
    if (!buf || xmlNodeDump(buf.get(), doc, node, 0, 0) < 0) {
        throw tool_error("cannot copy chain " +
                         std::string(reinterpret_cast<const char *>(node->name)));
    }
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(buf.get())),
                       static_cast<size_t>(xmlBufferLength(buf.get())));
}

}  // namespace

// Reuses the original root name but not the root's attributes or comments. chain.xml goes in
// unescaped because it is already serialized markup.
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

// With duplicate names the first chain in file order wins. The pointer refers into `chains` and is
// invalid once that vector is changed or destroyed.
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
    // Refused before parsing, since opening something like a FIFO could block.
    if (!S_ISREG(st.st_mode)) {
        throw tool_error("store file " + path + " is not a regular file");
    }
    // Clears any older libxml2 error, so that the message read after a failure belongs to this
    // parse. The parse options keep libxml2 from printing it and from using the network.
    xmlResetLastError();
    xml_doc_ptr doc(xmlReadFile(path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError *err = xmlGetLastError();
        std::string why = err != nullptr && err->message != nullptr ? err->message : "unreadable";
        // libxml2 messages usually end in a newline, which would break the one-line error text.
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
    file.root_name = reinterpret_cast<const char *>(root->name);
    file.description = prop(root, "description");
    // Else the first comment, before the root or at the head of it.
    for (xmlNode *list : {doc->children, root->children}) {
        for (xmlNode *k = list; k != nullptr && file.description.empty(); k = k->next) {
            if (k->type == XML_COMMENT_NODE && k->content != nullptr) {
                file.description = trim(reinterpret_cast<const char *>(k->content));
            }
            if (k->type == XML_ELEMENT_NODE) {
                break;
            }
        }
    }
    for (xmlNode *c = root->children; c != nullptr; c = c->next) {
        if (!is_element(c, nullptr)) {
            continue;
        }
        store_chain chain;
        chain.name = reinterpret_cast<const char *>(c->name);
        chain.line = static_cast<int>(xmlGetLineNo(c));
        chain.xml = node_text(doc.get(), c);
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
            // Both directions share chain.has_lists, so a list in either one marks the whole
            // chain.
            read_direction(m, "config", mod.has_config, mod.input[ALG_CHAIN_FORWARD],
                           chain.has_lists);
            read_direction(m, "rconfig", mod.has_rconfig, mod.input[ALG_CHAIN_REVERSE],
                           chain.has_lists);
            chain.modules.push_back(mod);
        }
        file.chains.push_back(chain);
    }
    return file;
}

// Stops at the first problem and returns its text. Modules are numbered from 0, in file order.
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
        // A null address counts as a missing symbol, so only presence is checked here and the
        // function is not called.
        if (dlsym(h, m.itf.c_str()) == nullptr) {
            return where + ": library " + m.lib + " has no symbol \"" + m.itf + "\"";
        }
    }
    return "";
}

// `direction` indexes the two-element input array, so it must be ALG_CHAIN_FORWARD or
// ALG_CHAIN_REVERSE. Modules without an input for that direction are skipped, and the first one
// that has it decides all fields; later modules never fill gaps.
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
        // A missing or non-numeric channel count reaches channel_mask_of as 0, because atoi
        // returns 0 for such text.
        s.mask =
            channel_mask_of(static_cast<uint32_t>(std::atoi(first_token(in.channel_num).c_str())));
        lookup_name(format_names, first_token(in.format), s.format);
        break;
    }
    return s;
}

}  // namespace algtool
