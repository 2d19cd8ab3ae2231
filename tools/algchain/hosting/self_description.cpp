/*
 * Learns what a module offers, either by asking a live instance or by reading its library file. A
 * module's answer travels from query_self_description through parse_self_description into
 * description_line records, which value_allowed, range_text and explain_refused_parameter then
 * consult to explain a refused setting. For a library on disk, exported_functions lists candidate
 * symbols straight from the ELF tables without loading it, and defined_by checks a symbol of an
 * already loaded one. No state is shared between calls; what is absent or unreadable comes back as
 * an empty value, a false or a negative result.
 */
#include "self_description.h"

#include "algchain_host.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace algtool {

namespace {

std::vector<std::string> split(const std::string &text, char sep)
{
    // getline sets the edge cases: empty text gives no items, "a;;b" gives three with an empty
    // middle one, and a separator at the very end adds no empty item.
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) {
        out.push_back(item);
    }
    return out;
}

description_line parse_line(const std::string &line)
{
    description_line out;
    bool first = true;
    for (const std::string &pair : split(line, ';')) {
        // Only the first '=' splits, so a value may itself contain one.
        // "param=gain_db;type=float;min=-120" gives kind "param", value "gain_db" and the fields
        // type and min; an item without '=' becomes a key with an empty value.
        const size_t eq = pair.find('=');
        std::string key = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        if (first) {
            out.kind = key;
            out.value = value;
            first = false;
        } else {
            out.fields.emplace_back(std::move(key), std::move(value));
        }
    }
    return out;
}

std::string canonical(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool looks_like_interface(const std::string &symbol)
{
    if (ends_with(symbol, "_itf")) {
        return true;
    }
    // NAME_itf_<n>: one library serving several kinds of one module.
    const size_t at = symbol.rfind("_itf_");
    // For "gain_itf_2", at is 4 and the digits start at 9, inside the 10 characters. "gain_itf_"
    // stops at the size test, since there find_first_not_of would find nothing and pass it.
    return at != std::string::npos && at + 5 < symbol.size() &&
           symbol.find_first_not_of("0123456789", at + 5) == std::string::npos;
}

// The first field of that name wins. A field present with an empty value also gives "", so use
// has() where the difference matters.
std::string description_line::field(const std::string &name) const
{
    for (const auto &f : fields) {
        if (f.first == name) {
            return f.second;
        }
    }
    return "";
}

bool description_line::has(const std::string &name) const
{
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto &f) { return f.first == name; });
}

// The pointer refers to an element of params: it holds only while this description lives and
// params is not changed.
const description_line *self_description::param(const std::string &key) const
{
    for (const auto &p : params) {
        if (p.value == key) {
            return &p;
        }
    }
    return nullptr;
}

bool parse_self_description(const std::string &text, self_description *out, std::string *why)
{
    *out = self_description{};
    out->text = text;
    std::vector<std::string> lines = split(text, '\n');
    // An empty first line is refused too, because parse_line then leaves the kind empty. After a
    // refusal *out holds the raw text and nothing else.
    if (lines.empty() || parse_line(lines[0]).kind != "module") {
        *why = "the answer does not begin with a module= line";
        return false;
    }
    // Starts again from the first line, so the module line tested above is stored here. Should a
    // kind such as module or formats come twice, the later line replaces the earlier, while param
    // and query lines add up.
    for (const std::string &raw : lines) {
        if (raw.empty()) {
            continue;
        }
        description_line line = parse_line(raw);
        if (line.kind == "module") {
            out->name = line.value;
            out->version = line.field("version");
            out->description = line.field("description");
        } else if (line.kind == "formats") {
            out->formats = split(line.value, ',');
        } else if (line.kind == "accepts") {
            out->accepts = line.value;
        } else if (line.kind == "param") {
            out->params.push_back(std::move(line));
        } else if (line.kind == "query") {
            out->queries.push_back(std::move(line));
        } else {
            out->other.push_back(std::move(line));
        }
    }
    return true;
}

std::vector<self_description> chain_self_descriptions(const alg_chain *chain)
{
    std::vector<alg_handle *> handles;
    // The visitor only collects the handles; the modules are queried after the walk has ended. The
    // lambda captures nothing so that it converts to a plain function pointer, and the vector
    // reaches it through context.
    alg_chain_visit(
        chain,
        [](void *context, const alg_chain_module_info *m) {
            static_cast<std::vector<alg_handle *> *>(context)->push_back(m->handle);
        },
        &handles);
    std::vector<self_description> out;
    for (alg_handle *h : handles) {
        std::string text, why;
        self_description d;
        // A failed parse leaves the text set, so d is emptied again. An entry is pushed either
        // way, which keeps index i of the result matching the i-th module visited.
        if (query_self_description(h, &text) < 0 || !parse_self_description(text, &d, &why)) {
            d = self_description{};
        }
        out.push_back(d);
    }
    return out;
}

std::string explain_refused_parameter(const std::string &pair,
                                      const std::vector<self_description> &modules)
{
    const size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    std::string known;
    bool any_described = false;
    for (const self_description &m : modules) {
        any_described = any_described || !m.name.empty();
        // The first module that declares the key decides, and later ones are not looked at. With
        // min=-120, max=40 and unit=dB, "gain_db=50" gives "refused gain_db=50; valid values: -120
        // to 40 dB".
        if (const description_line *p = m.param(key)) {
            if (value_allowed(*p, value)) {
                return "";
            }
            const std::string range = range_text(*p);
            return "module " + m.name + " refused " + key + "=" + value +
                   (range.empty() ? "" : "; valid values: " + range) +
                   (p->field("unit").empty() ? "" : " " + p->field("unit"));
        }
        for (const auto &p : m.params) {
            // A parameter without an access field counts as settable; one whose access lacks "set"
            // is left out of the suggestions.
            if (p.field("access").find("set") != std::string::npos || p.field("access").empty()) {
                known += (known.empty() ? "" : ", ") + p.value;
            }
        }
    }
    // No module gave a name, so there is no ground for saying that the key is unknown.
    if (!any_described) {
        return "";
    }
    return "no module takes " + key + (known.empty() ? "" : "; the modules take " + known);
}

namespace {

// A whole decimal number, as strtod reads it, and nothing else.
bool read_number(const std::string &text, double *out)
{
    // strtod skips leading white space by itself, so " 5" has to be turned away beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // errno catches overflow and underflow, *end catches trailing text as in "5dB", and isfinite
    // catches "inf" and "nan", which strtod accepts without an error.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

bool value_allowed(const description_line &param, const std::string &value)
{
    const std::string type = param.field("type");
    // An enum that lists no values falls through to the type test below and is allowed, as is a
    // type not handled here.
    if (type == "enum" && !param.field("values").empty()) {
        const std::vector<std::string> values = split(param.field("values"), '|');
        return std::find(values.begin(), values.end(), value) != values.end();
    }
    // A bool is read as an integer; its min and max, when given, bound it.
    const bool whole = type == "int" || type == "bool";
    if (!whole && type != "float") {
        return true;
    }
    double v = 0, lo = 0, hi = 0;
    // Whole is judged by value and not by spelling: for an int "4.0" and "1e2" pass, "4.5" does
    // not.
    if (!read_number(value, &v) || (whole && v != std::floor(v))) {
        return false;
    }
    // Both bounds are inclusive. A bound that is absent or not a number makes read_number fail and
    // so sets no limit on its side.
    return (!read_number(param.field("min"), &lo) || v >= lo) &&
           (!read_number(param.field("max"), &hi) || v <= hi);
}

query_answer query_each_key(alg_chain *chain, const std::string &keys)
{
    query_answer out;
    for (const std::string &key : split(keys, ';')) {
        if (key.empty()) {
            continue;
        }
        // A fresh zeroed buffer for each key, with one byte less offered than it has: a reply that
        // keeps within size is still terminated when read as a C string, and nothing of the
        // previous answer remains.
        std::vector<char> reply(4096, '\0');
        uint32_t size = static_cast<uint32_t>(reply.size() - 1);
        if (alg_chain_get_parameters(chain, key.c_str(), reply.data(), &size) == 0) {
            out.text += (out.text.empty() ? "" : ";") + std::string(reply.data());
        } else {
            out.unanswered.push_back(key);
        }
    }
    return out;
}

int32_t query_self_description(alg_handle *handle, std::string *text)
{
    // These early returns, like a negative result from the module, leave *text untouched.
    if (handle == nullptr || handle->command == nullptr) {
        return -38;
    }
    void *parms = alg_parms_create(ALG_DESCRIBE_KEY);
    if (parms == nullptr) {
        return -22;
    }
    // The reply rule: room for the answer and its terminator, or -28.
    std::vector<char> reply(size_t{64} * 1024, '\0');
    uint32_t size = static_cast<uint32_t>(reply.size());
    int32_t r = handle->command(handle, ALG_CMD_GET_PARAMETERS, 0, parms, &size, reply.data());
    alg_parms_destroy(parms);
    if (r >= 0) {
        // The size the module reports is not relied on: it is cut to the buffer less one byte, and
        // strnlen then ends the text at the first NUL, so a counted terminator does not get into
        // the string.
        size = std::min<uint32_t>(size, static_cast<uint32_t>(reply.size() - 1));
        text->assign(reply.data(), strnlen(reply.data(), size));
    }
    return r;
}

std::vector<std::string> exported_functions(const std::string &path, std::string *why)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set, which makes good() and eof() both
    // false.
    if (!f.good() && !f.eof()) {
        *why = "cannot read " + path;
        return {};
    }
    // The length comes first: the magic and class bytes, and the header copied below, may be read
    // only once a whole header is known to be there.
    if (data.size() < sizeof(Elf64_Ehdr) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0 ||
        data[EI_CLASS] != ELFCLASS64) {
        *why = path + " is not a 64-bit ELF file";
        return {};
    }
    Elf64_Ehdr eh;
    std::memcpy(&eh, data.data(), sizeof(eh));
    // Every offset and size below comes from the file, which dlopen accepts
    // whatever its section headers say: compare without sums that can wrap.
    const uint64_t size = data.size();
    // With size 100, off 90 and len 20, len is compared with the 10 bytes left and refused. The
    // test of off must come first, or size - off would wrap.
    auto in_file = [size](uint64_t off, uint64_t len) { return off <= size && len <= size - off; };
    // Copies header i out only if it lies in the file, and succeeds only if the section's contents
    // do as well; the loops below index into data on the strength of that. memcpy is used because
    // the offset may not be aligned for the struct.
    auto section = [&](uint64_t i, Elf64_Shdr *sh) {
        if (i >= eh.e_shnum || eh.e_shentsize != sizeof(Elf64_Shdr) ||
            !in_file(eh.e_shoff, (i + 1) * sizeof(Elf64_Shdr))) {
            return false;
        }
        std::memcpy(sh, data.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(*sh));
        return in_file(sh->sh_offset, sh->sh_size);
    };
    std::vector<std::string> itfs, others;
    for (size_t i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr symtab, strtab;
        // sh_link of the symbol table is the index of its string table. It is a number from the
        // file as well, so it goes through the same checks as i.
        if (!section(i, &symtab) || symtab.sh_type != SHT_DYNSYM ||
            symtab.sh_entsize != sizeof(Elf64_Sym) || !section(symtab.sh_link, &strtab)) {
            continue;
        }
        // The division rounds down, so a partial entry at the end of the section is not read.
        for (uint64_t k = 0; k < symtab.sh_size / sizeof(Elf64_Sym); k++) {
            Elf64_Sym sym;
            std::memcpy(&sym, data.data() + symtab.sh_offset + k * sizeof(Elf64_Sym), sizeof(sym));
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Keeps functions this library defines and others can link to: an undefined index
            // marks an import, and local or hidden symbols are not offered outside. The st_name
            // test keeps the name's start inside the string table.
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF ||
                (bind != STB_GLOBAL && bind != STB_WEAK) ||
                ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT || sym.st_name >= strtab.sh_size) {
                continue;
            }
            const char *name = data.data() + strtab.sh_offset + sym.st_name;
            // The string table need not end in a NUL, so the length is bounded by what remains of
            // the section after the name's start.
            std::string s(name, strnlen(name, strtab.sh_size - sym.st_name));
            // _init and _fini are the library's start and end routines from the toolchain, not
            // functions of the module.
            if (s.empty() || s == "_init" || s == "_fini") {
                continue;
            }
            (looks_like_interface(s) ? itfs : others).push_back(s);
        }
    }
    std::sort(itfs.begin(), itfs.end());
    std::sort(others.begin(), others.end());
    itfs.insert(itfs.end(), others.begin(), others.end());
    // The other functions have been merged in by now, so empty means that neither group had a
    // member.
    if (itfs.empty()) {
        *why = path + " exports no function";
    }
    return itfs;
}

bool defined_by(void *handle, const std::string &symbol, const std::string &path)
{
    // dlsym on a handle also searches the library's dependencies, so finding the symbol is not
    // enough; dladdr tells which loaded object holds the address.
    void *found = dlsym(handle, symbol.c_str());
    Dl_info info{};
    if (found == nullptr || dladdr(found, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    // The loader may know the file by a relative path or a link, so both sides are resolved before
    // they are compared.
    return canonical(info.dli_fname) == canonical(path);
}

std::string range_text(const description_line &param)
{
    const std::string lo = param.field("min"), hi = param.field("max");
    // A full range takes precedence over a list of values, and the list over a single bound.
    // "low|mid|high" reads "one of low,mid,high".
    if (!lo.empty() && !hi.empty()) {
        return lo + " to " + hi;
    }
    if (!param.field("values").empty()) {
        std::string v = param.field("values");
        std::replace(v.begin(), v.end(), '|', ',');
        return "one of " + v;
    }
    if (!lo.empty()) {
        return "at least " + lo;
    }
    if (!hi.empty()) {
        return "at most " + hi;
    }
    return "";
}

}  // namespace algtool
