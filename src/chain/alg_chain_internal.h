// The chain instance. Everything here is allocated zero-filled with calloc
// and released with free; the three heads' payloads stay all zero.
#ifndef ALG_CHAIN_INTERNAL_H
#define ALG_CHAIN_INTERNAL_H

#include "alg_list.h"
#include "algchain.h"
#include "buffer/alg_buffer_internal.h"
#include "chain/alg_module.h"

struct alg_module_node {
    alg_list list;
    alg_descriptor descriptor;
    alg_handle *handle;
    const alg_module_itf *itf;
    alg_io_buffer config;   // forward slots, buffers of buffer_list
    alg_io_buffer rconfig;  // reverse slots, buffers of rbuffer_list
};

struct alg_buffer_node {
    alg_list list;
    alg_buffer_slot slot;  // owns slot.buffer
};

// The chain's address is the address of module_list's head.
struct alg_chain {
    alg_module_node module_list;
    alg_buffer_node buffer_list;
    alg_buffer_node rbuffer_list;
};

using module_list = alg::list_of<alg_module_node>;
using buffer_list = alg::list_of<alg_buffer_node>;

// Construction (the module array and cfg come from chain selection).
int32_t init_alg_modules(alg_chain *chain, alg_module_entry *modules, uint32_t count,
                         alg_chain_cfg *cfg);
// Logs the names of the chain's modules in order.
void alg_dump_info(alg_chain *chain);

// Teardown.
void remove_all_modules(alg_chain *chain);
void remove_all_module_buffers(alg_buffer_node *head);
void destroy_module_node(alg_module_node *node);

#endif
