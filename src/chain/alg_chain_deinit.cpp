/*
 * Tears a chain down and frees what it owns. Modules go first, then the buffers' own data pointers
 * are put back, then both buffer lists are emptied. The chain is freed last because the list heads
 * are members of it.
 */
#include <cstdlib>

#include "alg_log.h"
#include "chain/alg_chain_internal.h"

#define ALG_LOG_TAG "alg_chain"

void destroy_module_node(alg_module_node *node)
{
    // A module without a descriptor has no name; print it the way the logger would.
    const char *name = node->descriptor.name != nullptr ? node->descriptor.name : "(null)";
    ALG_LOGD("destroying module %s", name);
    (void)do_send_cmd_code(node->handle, ALG_CMD_STOP);
    // A node without an interface or a destroy entry skips this call but is still freed.
    if (node->itf != nullptr && node->itf->destroy != nullptr) {
        node->itf->destroy(node->handle);
    }
    std::free(node);
}

void remove_all_modules(alg_chain *chain)
{
    alg_module_node *head = &chain->module_list;
    ALG_LOGD("removing all %u module(s)", module_list::count(head));
    alg_module_node *node = module_list::first(head);
    while (node != nullptr) {
        // The successor is taken before the node is freed, so the loop never reads freed memory.
        alg_module_node *next = module_list::unlink(node);
        destroy_module_node(node);
        node = next;
    }
    ALG_LOGD("%u module(s) left after remove", module_list::count(head));
}

void remove_all_module_buffers(alg_buffer_node *head)
{
    ALG_LOGD("removing all %u buffer(s)", buffer_list::count(head));
    alg_buffer_node *node = buffer_list::first(head);
    while (node != nullptr) {
        alg_buffer_node *next = buffer_list::unlink(node);
        destroy_alg_buffer(&node->slot.buffer);
        std::free(node);
        node = next;
    }
    ALG_LOGD("%u buffer(s) left after remove", buffer_list::count(head));
}

extern "C" {

ALG_EXPORT void alg_chain_deinit(alg_chain *chain)
{
    if (chain == nullptr) {
        return;
    }
    // Modules first: each instance goes while the buffers it was given still exist.
    remove_all_modules(chain);
    // Must come before the buffer lists: in guard mode each buffer's data points inside a guard
    // area, and this call writes the original pointer back into the buffer. Without guard areas it
    // does nothing.
    release_guard_areas(chain);
    remove_all_module_buffers(&chain->buffer_list);
    remove_all_module_buffers(&chain->rbuffer_list);
    std::free(chain);
}

}  // extern "C"
