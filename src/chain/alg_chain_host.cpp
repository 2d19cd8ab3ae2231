/*
 * Gives a host a read-only view of a built chain: a walk that reports each module through a
 * callback, and a buffer count per direction. Both reach the direction's members through the
 * shared direction descriptors.
 */
#include <cerrno>

#include "algchain_host.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"

namespace {

void describe(alg_chain_side_info &side, const alg_buffer_slot &slot)
{
    side.cfg = slot.cfg;
    side.buffer = slot.buffer;
}

}  // namespace

extern "C" {

ALG_EXPORT int32_t alg_chain_visit(const alg_chain *chain, alg_chain_visitor visitor, void *context)
{
    if (chain == nullptr || visitor == nullptr) {
        return -EINVAL;
    }
    // The list helpers take a non-const head; the walk itself changes nothing.
    auto *head = const_cast<alg_module_node *>(&chain->module_list);
    uint32_t index = 0;
    for (alg_module_node *node = module_list::first(head); node != nullptr;
         node = module_list::next(node), index++) {
        // This record lasts for one callback, so the visitor must copy what it keeps.
        alg_chain_module_info info{};
        info.index = index;
        info.name = node->descriptor.name;
        info.handle = node->handle;
        for (const alg_direction *d : alg_directions) {
            const alg_io_buffer &io = node->*d->io;
            describe(info.input[d->reverse ? ALG_CHAIN_REVERSE : ALG_CHAIN_FORWARD], io.input);
            describe(info.output[d->reverse ? ALG_CHAIN_REVERSE : ALG_CHAIN_FORWARD], io.output);
        }
        visitor(context, &info);
    }
    return static_cast<int32_t>(index);
}

ALG_EXPORT uint32_t alg_chain_buffer_count(const alg_chain *chain, uint32_t direction)
{
    // An unknown direction gives 0, just like one without buffers. Shared buffers count once: a
    // lone module working in place gives 1.
    if (chain == nullptr || direction > ALG_CHAIN_REVERSE) {
        return 0;
    }
    const alg_direction &d = direction == ALG_CHAIN_FORWARD ? alg_forward : alg_reverse;
    return buffer_list::count(&(chain->*d.buffers));
}

}  // extern "C"
