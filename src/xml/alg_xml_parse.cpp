// Reads one chain of the store file into module entries. The XML utility is
// loaded for the duration of one parse and released on every path; the
// parse yields every module of the chain or nothing.
#include <cerrno>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "alg_log.h"
#include "buffer/alg_buffer_internal.h"
#include "config/alg_config_internal.h"
#include "securec.h"
#include "xml/alg_parse_note.h"
#include "xml/alg_store_rules.h"
#include "xml/alg_xml_internal.h"
#include "xml/alg_xml_steps.h"

// Control runs from parse_alg_chain_names_from_xml through open_alg_xml, find_alg_chain,
// parse_alg_chain and parse_all_modules, each step starting only when the one before it succeeded.
// They share one document cursor, so the order counts: it must stand on the chain before modules
// are counted, and on a module before parse_module copies it. A second piece of shared state, the
// previous entry, starts as the stream configuration and then follows the last parsed module,
// which the index route needs. Two holders own the utility and the document, so an early return
// needs no clean-up of its own.
#define ALG_LOG_TAG "alg_xml_parse"

namespace {

constexpr const char *k_utils_lib = "libaudio_xml_parser.so";
constexpr const char *k_utils_entry = "open_audio_utils_lib";
// realpath stores at most PATH_MAX bytes, terminator included, so its result fits.
constexpr size_t k_path_buffer = PATH_MAX + 1;
constexpr size_t k_query_buffer = 256;

// The two directions of a module, in the order the store file lists them.
struct config_direction {
    // check_buffer_sizes logs query + 2 to drop the "-T", so "-Trconfig" shows as rconfig; a query
    // added here needs the same two-character prefix.
    const char *query;
    // A member pointer lets one loop serve both directions: entry.*d.member is config or rconfig.
    alg_module_cfg alg_module_entry::*member;
};
constexpr config_direction k_directions[] = {
    {"-Tconfig", &alg_module_entry::config},
    {"-Trconfig", &alg_module_entry::rconfig},
};

// The loaded utility of one parse. Once its handle is stored, the utility is
// released when the holder goes; without deinit it stays loaded.
struct utils_holder {
    audio_utils_ops ops{};

    utils_holder() = default;
    // A copy would deinit and close the same library a second time.
    utils_holder(const utils_holder &) = delete;
    utils_holder &operator=(const utils_holder &) = delete;
    ~utils_holder()
    {
        // Kept aside because deinit gets the whole structure by pointer and may change the handle
        // in it.
        void *handle = ops.handle;
        if (handle != nullptr && ops.deinit != nullptr) {
            // deinit has to run before dlclose, while the utility is still mapped.
            ops.deinit(&ops);
            dlclose(handle);
        }
    }
};

// The open document; closed before the utility is released.
struct document_holder {
    // Points into the utils_holder of the same parse, and stays null until a document is really
    // open.
    const audio_utils_ops *ops = nullptr;
    xml_cursor cursor{};

    document_holder() = default;
    document_holder(const document_holder &) = delete;
    document_holder &operator=(const document_holder &) = delete;
    ~document_holder()
    {
        if (ops != nullptr) {
            ops->close_xml(&cursor);
        }
    }
};

// A utility that reports success must still give every operation we call.
bool has_all_ops(const audio_utils_ops &ops)
{
    // deinit is not asked for, since both places that call it test it for null first.
    return ops.open_xml != nullptr && ops.close_xml != nullptr && ops.copy_cursor != nullptr &&
           ops.find_node != nullptr && ops.find_child != nullptr && ops.next_node != nullptr &&
           ops.count_nodes != nullptr && ops.get_prop_str != nullptr && ops.get_prop_int != nullptr;
}

// Gives -ENOENT when the library does not load, and -EFAULT when its entry is missing, fails or
// leaves an operation out. Each failure closes the library here and leaves no handle in *ops, so
// the holder's destructor has nothing to release twice.
int32_t load_utils_lib(audio_utils_ops *ops)
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call in mid-parse.
    void *lib = dlopen(k_utils_lib, RTLD_NOW);
    if (lib == nullptr) {
        return -ENOENT;
    }
    auto entry = reinterpret_cast<open_audio_utils_lib_func>(dlsym(lib, k_utils_entry));
    if (entry == nullptr) {
        dlclose(lib);
        return -EFAULT;
    }
    if (entry(ops) < 0) {
        dlclose(lib);
        *ops = audio_utils_ops{};
        return -EFAULT;
    }
    if (!has_all_ops(*ops)) {
        if (ops->deinit != nullptr) {
            ops->deinit(ops);
        }
        dlclose(lib);
        *ops = audio_utils_ops{};
        return -EFAULT;
    }
    // Stored last, because a handle that is not null is what tells the holder to release the
    // utility.
    ops->handle = lib;
    return 0;
}

// On success both holders own something; on failure each destructor releases just what was
// reached. A relative path is refused as well, since realpath gives an absolute one.
bool open_alg_xml(const char *path, utils_holder *utils, document_holder *doc)
{
    char resolved[k_path_buffer];
    // Zeroed so that the failure line has a terminated string to print even if realpath wrote
    // nothing.
    memset(resolved, 0, sizeof(resolved));
    // Only a canonical path is read: no link, no "." or "..", no doubled slash.
    if (realpath(path, resolved) == nullptr || strcmp(resolved, path) != 0) {
        ALG_LOGE("get real path for %s failed, return path %s", path, resolved);
        note_fault(ALG_FAULT_UNREADABLE, nullptr);
        return false;
    }
    errno = 0;
    int32_t ret = load_utils_lib(&utils->ops);
    if (ret != 0) {
        // ret is one of load_utils_lib's own codes and never tells of memory, so 0 is passed and
        // errno alone decides. For open_xml below, the utility's own result is passed too.
        if (ran_out_of_memory(0)) {
            report_out_of_memory(__func__, k_utils_lib);
        }
        ALG_LOGE("utils_lib init fail, ret %d", ret);
        note_fault(ALG_FAULT_REFUSED, nullptr);
        return false;
    }
    errno = 0;
    int opened = utils->ops.open_xml(resolved, &doc->cursor);
    if (opened < 0) {
        if (ran_out_of_memory(opened)) {
            report_out_of_memory(__func__, path);
        }
        ALG_LOGE("open xml file %s fail", path);
        note_fault(ALG_FAULT_MALFORMED, nullptr);
        return false;
    }
    // From here on the document is closed by its holder; the returns above leave ops null because
    // nothing was opened.
    doc->ops = &utils->ops;
    ALG_LOGD("parsing xml %s", resolved);
    return true;
}

bool find_alg_chain(const audio_utils_ops &ops, xml_cursor *doc, const alg_chain_cfg *cfg)
{
    char query[k_query_buffer];
    memset(query, 0, sizeof(query));
    // "-T" and the terminator take 3 of the 256 bytes: a name of 253 characters fits, one of 254
    // makes sprintf_s fail and is refused, not cut.
    if (sprintf_s(query, sizeof(query), "-T%s", cfg->name) < 0) {
        ALG_LOGE("chain name is invalid");
        note_fault(ALG_FAULT_TOO_LONG, nullptr);
        return false;
    }
    if (ops.find_node(doc, query) < 0) {
        ALG_LOGE("%s not existed", cfg->name);
        note_fault(ALG_FAULT_NO_CHAIN, nullptr);
        return false;
    }
    return true;
}

// The stream configuration plays the previous module's output for the first
// module of the index route.
void seed_previous_entry(const alg_chain_cfg *cfg, alg_module_entry *previous)
{
    *previous = alg_module_entry{};
    // Only rate, channel count and format are seeded, for each direction; the other fields stay
    // zero.
    previous->config.output.sample_rate = cfg->sample_rate;
    previous->config.output.channel_num = get_stream_channel_count(cfg->channel_mask);
    previous->config.output.format = cfg->format;
    previous->rconfig.output.sample_rate = cfg->rsample_rate;
    previous->rconfig.output.channel_num = get_stream_channel_count(cfg->rchannel_mask);
    previous->rconfig.output.format = cfg->rformat;
}

bool parse_alg_chain(const audio_utils_ops &ops, xml_cursor *doc, const alg_chain_cfg *cfg,
                     alg::module_array *modules, alg_module_entry *previous)
{
    int n = ops.count_nodes(doc, "-Tmodule");
    // The comparison is signed, so a negative result of count_nodes falls below the minimum and
    // does not turn into a huge count.
    if (n < static_cast<int>(alg_store_min_modules) ||
        n > static_cast<int>(alg_store_max_modules)) {
        ALG_LOGE("invalid module number");
        note_fault(ALG_FAULT_MODULE_COUNT, nullptr);
        return false;
    }
    ALG_LOGD("module number %u", static_cast<uint32_t>(n));
    // Zeroed entries matter: a direction that the store leaves out on the direct route is never
    // written and must read as empty.
    modules->entries = static_cast<alg_module_entry *>(calloc(n, sizeof(alg_module_entry)));
    if (modules->entries == nullptr) {
        ALG_LOGE("allocate for modules failed");
        return false;
    }
    modules->count = static_cast<uint32_t>(n);
    seed_previous_entry(cfg, previous);
    return true;
}

// A side whose period would need a buffer larger than a copy takes is
// refused here, before any module is told of it: the chain could only feed
// it by failing every period.
bool check_buffer_sizes(const alg_module_entry &entry)
{
    for (const config_direction &d : k_directions) {
        const alg_module_cfg &cfg = entry.*d.member;
        const std::pair<const char *, const alg_cfg *> sides[] = {{"input", &cfg.input},
                                                                  {"output", &cfg.output}};
        for (const auto &[side, c] : sides) {
            uint64_t bytes = alg_cfg_buffer_bytes(*c);
            // A side of exactly alg_copy_max bytes passes.
            if (bytes > alg_copy_max) {
                note_place(d.query, side);
                ALG_LOGE("%s %s of %u channel(s) needs %llu bytes per period, beyond the %u bytes "
                         "a copy takes",
                         d.query + 2, side, c->channel_num, static_cast<unsigned long long>(bytes),
                         alg_copy_max);
                note_fault(ALG_FAULT_TOO_LARGE, nullptr);
                return false;
            }
        }
    }
    return true;
}

int32_t parse_module_configs(const audio_utils_ops &ops, xml_cursor *module,
                             const alg_chain_cfg *cfg, alg_module_entry *entry,
                             const alg_module_entry *previous)
{
    // The direct route takes each side as the element states it and has no use for previous.
    if (cfg->config_by_index == 0) {
        return parse_module_config(&ops, module, entry);
    }
    // The index route compares each direction with the same direction of previous. If the previous
    // output has 2 channels and the input lists "1,2", the second place matches, so an output list
    // of "2,1" gives 1 channel.
    for (const config_direction &d : k_directions) {
        int32_t ret = parse_module_config_by_index(&ops, module, d.query, &(entry->*d.member),
                                                   &(previous->*d.member));
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

// One module element, on which the document cursor stands. With names, the
// interface is not looked up: its names are read into names.
int32_t parse_module(const audio_utils_ops &ops, const xml_cursor *doc, const alg_chain_cfg *cfg,
                     alg_module_entry *entry, const alg_module_entry *previous,
                     alg_module_names *names)
{
    // The steps below move this copy, while the document cursor stays on the module element, from
    // where next_node goes on.
    xml_cursor module{};
    ops.copy_cursor(&module, doc);
    if ((names != nullptr ? read_module_names(&ops, &module, names)
                          : parse_module_interface(&ops, &module, cfg, entry)) != 0) {
        return -EINVAL;
    }
    int32_t ret = parse_module_configs(ops, &module, cfg, entry, previous);
    if (ret != 0) {
        return ret;
    }
    // Checked after either route, as the sizes are known only once both directions are filled.
    return check_buffer_sizes(*entry) ? 0 : -EINVAL;
}

bool parse_all_modules(const audio_utils_ops &ops, xml_cursor *doc, const alg_chain_cfg *cfg,
                       alg::module_array *modules, alg_module_entry *previous,
                       alg_module_names *names)
{
    uint32_t parsed = 0;
    // Needed because with one module too many parsed still equals count, which would otherwise
    // pass as success.
    bool overflow = false;
    if (ops.next_node(doc, "-Tmodule") == 0) {
        for (uint32_t i = 0;; i++) {
            note_module(static_cast<int32_t>(i));
            if (parse_module(ops, doc, cfg, &modules->entries[i], previous,
                             names != nullptr ? &names[i] : nullptr) != 0) {
                ALG_LOGE("parse %u(th) failed", i);
                break;
            }
            *previous = modules->entries[i];
            parsed++;
            if (ops.next_node(doc, "-Tmodule") != 0) {
                break;
            }
            // Tested after another module was found and before it is parsed, so entries[count] is
            // never touched. With a count of 3, a fourth element stops here; with only two
            // elements the loop ends earlier and parsed, 2, fails the test below.
            if (parsed == modules->count) {
                ALG_LOGE("module cnt %u out of range", modules->count);
                // The fault concerns the chain's count, not the module parsed last, so its index
                // is replaced.
                note_module(-1);
                note_fault(ALG_FAULT_MODULE_COUNT, nullptr);
                overflow = true;
                break;
            }
        }
    }
    if (!overflow && parsed == modules->count) {
        return true;
    }
    ALG_LOGE("parse module config failed");
    return false;
}

}  // namespace

// The top two bits choose how the rest is read. 0x3 has 0 there and gives 2 channels; 0x80000007
// has 2 there and gives 3. With 0 on top, bits 24 to 27 are not counted, so 0x0F000003 still gives
// 2. The top values 1 and 3 give 0 channels.
uint32_t get_stream_channel_count(uint32_t mask)
{
    switch (mask >> 30) {
    case 2: return static_cast<uint32_t>(__builtin_popcount(mask & 0x3FFFFFFFU));
    case 0: return static_cast<uint32_t>(__builtin_popcount(mask & 0x30FFFFFFU));
    default: return 0;
    }
}

int32_t parse_module_config(const audio_utils_ops *ops, xml_cursor *module, alg_module_entry *entry)
{
    for (const config_direction &d : k_directions) {
        note_place(d.query, nullptr);
        if (ops->find_child(module, d.query) < 0) {
            ALG_LOGD("cant not find %s node", d.query);
            // A missing direction is no error: its part of the entry stays as it was, and a module
            // with neither direction still gives 0.
            continue;
        }
        // The searches for input and output move this copy, so module keeps its place for the next
        // direction's query.
        xml_cursor config{};
        ops->copy_cursor(&config, module);
        alg_module_cfg &target = entry->*d.member;
        int32_t ret = parse_audio_config(ops, &config, "-Tinput", &target.input);
        if (ret != 0) {
            return ret;
        }
        ret = parse_audio_config(ops, &config, "-Toutput", &target.output);
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

// Both entries log under the name of the parse that chain selection runs.
constexpr const char *k_parse_step = "parse_alg_chain_from_xml";

uint32_t parse_alg_chain_from_xml(const char *path, const alg_chain_cfg *cfg,
                                  alg_module_entry **modules)
{
    // Null names make parse_module look the interfaces up in the libraries of cfg.
    return parse_alg_chain_names_from_xml(path, cfg, modules, nullptr);
}

uint32_t parse_alg_chain_names_from_xml(const char *path, const alg_chain_cfg *cfg,
                                        alg_module_entry **modules, alg_module_names *names)
{
    if (cfg == nullptr || path == nullptr || modules == nullptr) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, k_parse_step, "input arg invalid");
        return 0;
    }
    ALG_LOG_AT(LOG_DEBUG, ALG_LOG_TAG, k_parse_step, "opened lib number %u. chain name %s",
               cfg->lib_num, cfg->name);

    // Declared in this order so that the document closes before the utility goes.
    utils_holder utils;
    document_holder doc;
    if (!open_alg_xml(path, &utils, &doc)) {
        return 0;
    }
    const audio_utils_ops &ops = utils.ops;
    if (!find_alg_chain(ops, &doc.cursor, cfg)) {
        return 0;
    }
    alg::module_array array;
    alg_module_entry previous{};
    uint32_t result = 0;
    if (parse_alg_chain(ops, &doc.cursor, cfg, &array, &previous) &&
        parse_all_modules(ops, &doc.cursor, cfg, &array, &previous, names)) {
        // Read before release gives the entries away to the caller, who then frees them.
        result = array.count;
        *modules = array.release();
    }
    // Logged after a failed module parse too; only the result, 0 or the count, tells the two
    // apart.
    ALG_LOG_AT(LOG_DEBUG, ALG_LOG_TAG, k_parse_step, "parse %s done", path);
    return result;
}
