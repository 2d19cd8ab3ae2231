#ifndef ALG_STORE_INTERNAL_H
#define ALG_STORE_INTERNAL_H

#include <pthread.h>

#include "alg_list.h"
#include "algchain.h"
#include "chain/alg_module.h"

#define ALG_CHAIN_TYPE_COUNT 2

struct alg_chain_node {
    alg_list list;
    alg_chain_matcher matcher;
};

// The registry: one list per chain type, guarded by one non-recursive mutex
// that chain selection also holds for the whole of a selection.
extern alg_chain_node g_alg_chain_lists[ALG_CHAIN_TYPE_COUNT];
extern pthread_mutex_t g_alg_chain_mutex;

using chain_node_list = alg::list_of<alg_chain_node>;

// Asks the matchers of type, finds the store file and parses the chosen
// chain. Gives the module count (0: nothing selected) and the array.
uint32_t select_alg_chain(const void *input, alg_chain_type type, alg_module_entry **modules,
                          alg_chain_cfg *cfg);

#endif
