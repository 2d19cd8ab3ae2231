// The per-direction plan of a period, derived once from the finished chain:
// which node starts, which instances run over which buffers, where the walk
// ends and why, and what the two copies may do without their checks.
#include <cerrno>

#include "buffer/alg_buffer_internal.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"
#include "config/alg_config_internal.h"
#include "securec.h"

namespace {

bool configured(const alg_io_buffer &io)
{
    return alg_cfg_present(io.input.cfg) && alg_cfg_present(io.output.cfg);
}

// The largest block the feed may copy straight in: what the checked copy
// would accept and complete, 0 when it would refuse every block.
uint32_t feed_capacity(const alg_buffer_slot &slot)
{
    if (slot.buffer == nullptr || slot.buffer->data == nullptr) {
        return 0;
    }
    uint32_t size = get_alg_buffer_size(&slot.cfg);
    uint32_t capacity = size < slot.buffer->size ? size : slot.buffer->size;
    return capacity <= alg_copy_max ? capacity : 0;
}

// The bytes the collect copies straight out, 0 when the checked copy would
// refuse whatever the caller's area.
uint32_t collect_size(const alg_buffer_slot &slot)
{
    if (slot.buffer == nullptr || slot.buffer->data == nullptr) {
        return 0;
    }
    uint32_t size = get_alg_buffer_size(&slot.cfg);
    return size <= slot.buffer->size ? size : 0;
}

int32_t make_plan(alg_chain *chain, const alg_direction &d)
{
    alg_plan &plan = chain->*d.plan;
    plan = alg_plan{};
    if (buffer_list::is_empty(&(chain->*d.buffers))) {
        return 0;
    }
    plan.runs_modules = true;
    uint32_t index = 0;
    alg_module_node *node = module_list::first(&chain->module_list);
    for (; node != nullptr && !configured(node->*d.io); node = module_list::next(node)) {
        index++;
    }
    if (node == nullptr) {
        return 0;
    }
    plan.start = node;
    plan.start_index = index;
    plan.feed_slot = &(node->*d.io).input;
    plan.feed_data = plan.feed_slot->buffer != nullptr ? plan.feed_slot->buffer->data : nullptr;
    plan.feed_capacity = feed_capacity(*plan.feed_slot);

    // From the start node on every node runs, so the walk ends only at the
    // end of the list or at a node that cannot run.
    for (; node != nullptr; node = module_list::next(node)) {
        alg_io_buffer &io = node->*d.io;
        if (node->handle == nullptr || !configured(io)) {
            plan.stop =
                node->handle == nullptr ? alg_plan_stop::no_handle : alg_plan_stop::no_config;
            plan.stop_node = node;
            break;
        }
        if (plan.step_count == ALG_CHAIN_MAX_MODULES) {
            plan = alg_plan{};
            return -EINVAL;
        }
        plan.steps[plan.step_count++] = alg_step{node->handle, io.input.buffer, io.output.buffer};
        plan.collect_slot = &io.output;
    }
    if (plan.collect_slot != nullptr) {
        plan.collect_data =
            plan.collect_slot->buffer != nullptr ? plan.collect_slot->buffer->data : nullptr;
        plan.collect_size = collect_size(*plan.collect_slot);
    }
    return 0;
}

}  // namespace

int32_t make_process_plans(alg_chain *chain)
{
    for (const alg_direction *d : alg_directions) {
        int32_t r = make_plan(chain, *d);
        if (r != 0) {
            chain->plan = alg_plan{};
            chain->rplan = alg_plan{};
            return r;
        }
    }
    return 0;
}
