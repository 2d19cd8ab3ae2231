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

// A chain holds at most this many modules (the store file's limit).
#define ALG_CHAIN_MAX_MODULES 20U

// One module call of a period: the instance and the buffers it reads and
// writes in that direction.
struct alg_step {
    alg_handle *handle;
    alg_buffer *input;
    alg_buffer *output;
};

// How a direction's walk ends when it does not reach the end of the list.
enum class alg_plan_stop : uint32_t {
    none,       // the last module of the list runs last
    no_handle,  // stop_node has no instance: collect from the last step
    no_config,  // stop_node lacks a configuration of the direction: -ENOSYS
};

// What one direction of a period does, derived from the finished chain so
// that a period only walks it. An all-zero plan is a bypass. The operation
// each step calls is read from its handle on every period, never kept here.
struct alg_plan {
    bool runs_modules;       // the direction has buffers
    alg_module_node *start;  // first node configured on both sides; null: none
    uint32_t start_index;    // its position in the chain
    uint32_t step_count;     // steps[0, step_count) run, in order
    alg_plan_stop stop;
    alg_module_node *stop_node;
    // Feed: the start node's input slot. A block of up to feed_capacity bytes
    // goes straight into feed_data; anything else takes the checked copy.
    alg_buffer_slot *feed_slot;
    void *feed_data;
    uint32_t feed_capacity;
    // Collect: the last step's output slot (null when no step runs); its
    // collect_size bytes go straight out when they fit, else the checked copy.
    uint32_t collect_size;
    alg_buffer_slot *collect_slot;
    const void *collect_data;
    alg_step steps[ALG_CHAIN_MAX_MODULES];
};

struct alg_guard_areas;  // host-side guard mode (alg_chain_guard.cpp)

// The chain's address is the address of module_list's head.
struct alg_chain {
    alg_module_node module_list;
    alg_buffer_node buffer_list;
    alg_buffer_node rbuffer_list;
    alg_plan plan;           // forward
    alg_plan rplan;          // reverse
    alg_guard_areas *guard;  // null unless a host tool asked for guard bytes
};

using module_list = alg::list_of<alg_module_node>;
using buffer_list = alg::list_of<alg_buffer_node>;

// Construction (the module array and cfg come from chain selection).
int32_t init_alg_modules(alg_chain *chain, alg_module_entry *modules, uint32_t count,
                         alg_chain_cfg *cfg);
// Derives both directions' plans from the chain's modules and buffers; -EINVAL
// when a direction would run more than ALG_CHAIN_MAX_MODULES modules.
// Construction runs it last; anything that changes the lists afterwards
// must run it again.
int32_t make_process_plans(alg_chain *chain);
// For lint, on a chain of module nodes without instances: whether entry
// fits the last node as construction checks it, and construction's buffers
// (0, or the failing result with every buffer released).
bool alg_check_module_fit(alg_chain *chain, const alg_module_entry *entry);
int32_t alg_add_module_buffers(alg_chain *chain);
// Logs the names of the chain's modules in order.
void alg_dump_info(alg_chain *chain);

// Teardown.
// Gives each guarded buffer its own data back and frees the guard areas;
// nothing for a chain without them.
void release_guard_areas(alg_chain *chain);
void remove_all_modules(alg_chain *chain);
void remove_all_module_buffers(alg_buffer_node *head);
void destroy_module_node(alg_module_node *node);

#endif
