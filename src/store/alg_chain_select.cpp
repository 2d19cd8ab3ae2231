/*
 * Turns an input description into a chain's module list. Under the registry lock, the registered
 * matchers are asked in list order until one accepts, the store file is looked for in the
 * partitions, and the parse reads the chain that the matcher described in cfg. The same lock
 * guards the optional root folder put before the partitions, so a root cannot change halfway
 * through a selection.
 */
#include <unistd.h>

#include <cstring>

#include "alg_lock.h"
#include "alg_log.h"
#include "algchain_host.h"
#include "securec.h"
#include "store/alg_store_internal.h"
#include "xml/alg_xml_internal.h"

#define ALG_LOG_TAG "alg_store"

namespace {

constexpr size_t path_buffer_size = 4097;
constexpr const char *store_file_name = "audiohal_alg_store.xml";
// Searched in this order; the first partition with a readable store file wins and the later ones
// are not looked at.
constexpr const char *partitions[] = {"/odm", "/product", "/vendor", "/system", "/chip_prod"};

// Folder put in front of the partitions on a workstation; empty on a device.
char g_store_root[path_buffer_size] ALG_GUARDED_BY(g_alg_chain_mutex);

char *store_root() ALG_REQUIRES(g_alg_chain_mutex)
{
    return g_store_root;
}

alg_chain_node *select_from_register_list(const void *input, alg_chain_type type,
                                          alg_chain_cfg *cfg) ALG_REQUIRES(g_alg_chain_mutex)
{
    alg_chain_node *head = registered_chains(type);
    ALG_LOGD("number of alg chains registered %u", chain_node_list::count(head));
    for (alg_chain_node *node = chain_node_list::first(head); node != nullptr;
         node = chain_node_list::next(node)) {
        // The matcher fills cfg as well as answering, and it runs with the registry locked.
        if (node->matcher(input, cfg)) {
            return node;
        }
    }
    return nullptr;
}

bool get_alg_xml_path(char *path, size_t size) ALG_REQUIRES(g_alg_chain_mutex)
{
    std::memset(path, 0, size);
    for (const char *partition : partitions) {
        // With an empty root the first try is /odm/etc/audio/audiohal_alg_store.xml. A path that
        // does not fit makes sprintf_s return -1, and the n >= 1 test then passes over that
        // partition.
        int n = sprintf_s(path, size, "%s%s%s/audio/%s", store_root(), partition, "/etc",
                          store_file_name);
        if (n >= 1 && access(path, R_OK) == 0) {
            ALG_LOGD("find xml path %s", path);
            return true;
        }
    }
    ALG_LOGE("get path for alg xml failed");
    return false;
}

}  // namespace

// A result of 0 covers refused arguments, a held lock, no matching chain, no store file and a
// parse that gave no modules; the log tells them apart.
uint32_t select_alg_chain(const void *input, alg_chain_type type, alg_module_entry **modules,
                          alg_chain_cfg *cfg)
{
    if (type >= ALG_CHAIN_TYPE_COUNT || modules == nullptr || input == nullptr || cfg == nullptr) {
        ALG_LOGE("input invalid. chain type %d", type);
        return 0;
    }
    if (!enter_registry(__func__)) {
        return 0;
    }
    alg::mutex_guard lock(g_alg_chain_mutex, alg::adopt_lock);
    if (select_from_register_list(input, type, cfg) == nullptr) {
        ALG_LOG_AT(LOG_INFO, ALG_LOG_TAG, "select_from_register_list",
                   "No xml matched input chain config");
        *modules = nullptr;
        return 0;
    }
    ALG_LOG_AT(LOG_DEBUG, ALG_LOG_TAG, "select_from_register_list", "select chain name %s",
               cfg->name);

    char path[path_buffer_size];
    if (!get_alg_xml_path(path, sizeof(path))) {
        return 0;
    }
    uint32_t count = parse_alg_chain_from_xml(path, cfg, modules);
    ALG_LOG_AT(LOG_DEBUG, ALG_LOG_TAG, "parse_chain_from_xml",
               "parsed %u module(s) from %s with %u openned lib", count, path, cfg->lib_num);
    if (count == 0) {
        return 0;
    }
    ALG_LOGD("find alg chain from xml");
    return count;
}

extern "C" ALG_EXPORT void alg_store_set_root(const char *root)
{
    // A null root counts as an empty one and clears the stored folder. The length is tested before
    // trailing slashes are trimmed, so those count towards the limit of 4096.
    size_t len = root == nullptr ? 0 : std::strlen(root);
    if (len >= path_buffer_size) {
        ALG_LOGE("store root of %zu bytes is longer than %zu", len, path_buffer_size - 1);
        return;
    }
    // The partitions are put after the root, so a relative root would search
    // below the working folder, and the parse reads only canonical paths.
    if (len > 0 && root[0] != '/') {
        ALG_LOGE("store root %s is not an absolute path", root);
        return;
    }
    // Trailing slashes would double the one each partition starts with.
    while (len > 0 && root[len - 1] == '/') {
        len--;
    }
    if (!enter_registry(__func__)) {
        return;
    }
    alg::mutex_guard lock(g_alg_chain_mutex, alg::adopt_lock);
    char *stored = store_root();
    std::memset(stored, 0, path_buffer_size);
    if (len > 0) {
        memcpy_s(stored, path_buffer_size, root, len);
        stored[len] = '\0';  // the trimmed copy ends here
    }
}
