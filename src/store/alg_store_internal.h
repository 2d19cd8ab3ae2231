#ifndef ALG_STORE_INTERNAL_H
#define ALG_STORE_INTERNAL_H

#include "alg_list.h"
#include "alg_lock.h"
#include "algchain.h"
#include "store/alg_module_entry.h"

#define ALG_CHAIN_TYPE_COUNT 2

struct alg_chain_node {
    alg_list list;
    alg_chain_matcher matcher;
};

// The registry: one list per chain type, guarded by one non-recursive mutex
// that chain selection also holds for the whole of a selection. The lists
// are reached only through registered_chains, so that clang's analysis sees
// every access.
extern alg::mutex g_alg_chain_mutex;
// Locks the registry for an entry point (step names it in the log), unless
// this thread holds it already: a matcher or a module's interface function
// that calls back into the registry would wait for itself for ever. Then it
// logs an ERROR line and gives false, with nothing locked. After true, the
// caller takes the lock over with mutex_guard(g_alg_chain_mutex, alg::adopt_lock).
bool enter_registry(const char *step) ALG_TRY_ACQUIRE(true, g_alg_chain_mutex);
// The list head (a zeroed sentinel) of one chain type.
alg_chain_node *registered_chains(alg_chain_type type) ALG_REQUIRES(g_alg_chain_mutex);

using chain_node_list = alg::list_of<alg_chain_node>;

// Asks the matchers of type, finds the store file and parses the chosen
// chain. Gives the module count (0: nothing selected) and the array.
uint32_t select_alg_chain(const void *input, alg_chain_type type, alg_module_entry **modules,
                          alg_chain_cfg *cfg);

#endif
