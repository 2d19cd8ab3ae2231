/*
 * Keeps one list of matcher functions per chain type and lets a chain's owner add or remove one.
 * Registering and unregistering check their arguments first, then lock through enter_registry,
 * then reach the list through registered_chains. Chain selection takes the same lock and walks the
 * same lists, so a matcher that tries to register from inside a selection is refused instead of
 * deadlocking. The library table helper stands apart: it writes to the caller's configuration and
 * touches no shared state.
 */
#include <cstdlib>

#include "alg_lock.h"
#include "alg_log.h"
#include "store/alg_store_internal.h"

#define ALG_LOG_TAG "alg_store"

alg::mutex g_alg_chain_mutex;

namespace {

alg_chain_node g_alg_chain_lists[ALG_CHAIN_TYPE_COUNT] ALG_GUARDED_BY(g_alg_chain_mutex);

// Further libraries an alg_lib_info may bring besides its main library.
constexpr int32_t max_lib_count = ALG_CHAIN_MAX_LIBS - 1;

bool holds_matcher(const alg_chain_node *node, const alg_chain_matcher *matcher)
{
    return node->matcher == *matcher;
}

alg_chain_node *find_matcher(alg_chain_node *head, alg_chain_matcher matcher)
{
    return chain_node_list::find<holds_matcher>(head, &matcher);
}

}  // namespace

bool enter_registry(const char *step)
{
    if (g_alg_chain_mutex.lock_unless_held()) {
        return true;
    }
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, step,
               "refused: this thread holds the registry lock already (a call from a chain "
               "matcher or a module's interface function)");
    return false;
}

alg_chain_node *registered_chains(alg_chain_type type)
{
    // Does no range check of its own, so type must already be below ALG_CHAIN_TYPE_COUNT; the
    // entry points test that before they lock.
    return &g_alg_chain_lists[type];
}

extern "C" {

ALG_EXPORT void alg_chain_register(alg_chain_matcher matcher, alg_chain_type type)
{
    if (matcher == nullptr || type >= ALG_CHAIN_TYPE_COUNT) {
        ALG_LOGE("input invalid. chain type %d", type);
        return;
    }
    if (!enter_registry(__func__)) {
        return;
    }
    // Adopts the lock enter_registry took and does not lock again; from here every return releases
    // it.
    alg::mutex_guard lock(g_alg_chain_mutex, alg::adopt_lock);
    alg_chain_node *head = registered_chains(type);
    // Duplicates are looked for within one type, so the same matcher may still be registered under
    // the other.
    if (find_matcher(head, matcher) != nullptr) {
        ALG_LOGE("alg chain has already existed in alg list");
        return;
    }
    auto *node = static_cast<alg_chain_node *>(std::calloc(1, sizeof(alg_chain_node)));
    if (node == nullptr) {
        ALG_LOGE("failed to register alg chain");
        return;
    }
    node->matcher = matcher;
    chain_node_list::add(node, head);
    ALG_LOGD("register success. type %d nodes number %u", type, chain_node_list::count(head));
}

ALG_EXPORT void alg_chain_unregister(alg_chain_matcher matcher, alg_chain_type type)
{
    if (matcher == nullptr || type >= ALG_CHAIN_TYPE_COUNT) {
        ALG_LOGE("input invalid. chain type %d", type);
        return;
    }
    if (!enter_registry(__func__)) {
        return;
    }
    alg::mutex_guard lock(g_alg_chain_mutex, alg::adopt_lock);
    alg_chain_node *head = registered_chains(type);
    alg_chain_node *node = find_matcher(head, matcher);
    if (node != nullptr) {
        chain_node_list::remove(node);
    }
    ALG_LOGD("unregister success. type %d nodes number %u", type, chain_node_list::count(head));
}

// Takes no registry lock, so a matcher can call it while a selection holds that lock. A refused
// call leaves cfg unchanged.
ALG_EXPORT void alg_chain_set_lib_info(alg_chain_cfg *cfg, const alg_lib_info *info)
{
    if (cfg == nullptr || info == nullptr) {
        ALG_LOGE("input parm invalid");
        return;
    }
    // A negative count would index the table backwards; refuse it like one too large.
    if (info->lib_count < 0 || info->lib_count > max_lib_count) {
        ALG_LOGE("array size %d is not enough for %d", max_lib_count, info->lib_count);
        return;
    }
    cfg->libs[0].name = info->main_name;
    cfg->libs[0].handle = info->main_handle;
    for (int32_t i = 0; i < info->lib_count; i++) {
        cfg->libs[i + 1].name = info->lib_array[i].name;
        cfg->libs[i + 1].handle = info->lib_array[i].handle;
    }
    // The main library counts too: with lib_count 2 the entries used are 0, 1 and 2, and lib_num
    // is 3.
    cfg->lib_num = static_cast<uint32_t>(info->lib_count) + 1;
    ALG_LOGD("chain cfg lib_num %u", cfg->lib_num);
}

}  // extern "C"
