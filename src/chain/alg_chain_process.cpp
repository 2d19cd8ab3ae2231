// Forward and reverse processing: one period through the chain's modules.
// Both directions walk the plan that construction derived for them (see
// alg_chain_plan.cpp), in one piece of code over a per-direction traits
// record; the audio path allocates nothing, takes no lock and logs nothing
// on success. Every log line lives in a plain function below, out of the
// walk: the walk is a template, and a format must not be defined in one.
#include <cerrno>

#include "alg_log.h"
#include "algchain_host.h"
#include "buffer/alg_buffer_internal.h"
#include "chain/alg_chain_guard.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"
#include "securec.h"

#define ALG_LOG_TAG "alg_chain"

#define ALG_COLD __attribute__((cold, noinline))
#define ALG_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

int32_t bypass_process(const void *in, uint32_t in_size, void *out, uint32_t out_size)
{
    // Checked before the same-area shortcut so that it holds there too.
    if (in_size > out_size) {
        ALG_LOGE("out buffer size %u is not enough for bypass with in_size %u", out_size, in_size);
        return -EINVAL;
    }
    if (in == out) {
        return static_cast<int32_t>(in_size);
    }
    // Straight when the bounded copy would accept it, which then has nothing
    // to report; its own order keeps every placement of the blocks fast.
    if (__builtin_expect(
            out_size <= alg_copy_max && alg_copy_areas_apart(out, out_size, in, in_size), 1)) {
        alg_period_copy(out, in, in_size);
        return static_cast<int32_t>(in_size);
    }
    int r = memcpy_s(out, out_size, in, in_size);
    if (r != 0) {
        ALG_LOGE("memcpy_s failed with %d returned", r);
        return r;
    }
    return static_cast<int32_t>(in_size);
}

// The walk's failure lines, each under the name of the step that reports it.

ALG_COLD int32_t no_valid_module(const alg_direction &d)
{
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, d.skip_step, "failed to find valid alg");
    ALG_LOG_AT(d.no_module_level, ALG_LOG_TAG, d.run_step, "no valid module in alg chain");
    return -EINVAL;
}

ALG_COLD int32_t module_failed(const alg_direction &d, int32_t r)
{
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, d.run_step, "module process error, %d returned", r);
    return r;
}

ALG_COLD int32_t operation_missing(const alg_direction &d)
{
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, "module_process", "process is not defined");
    return module_failed(d, -ENOSYS);
}

// A node the walk cannot run: without an instance the pass ends and what ran
// is collected (nothing ran at the start node: -ENOSYS); without a configuration
// it fails as the module call would.
ALG_COLD int32_t walk_stopped(const alg_direction &d, const alg_plan &plan)
{
    if (plan.stop == alg_plan_stop::no_handle) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, d.run_step, "cur module %u has no alg interface",
                   plan.step_count);
        return plan.step_count == 0 ? -ENOSYS : 0;
    }
    if (plan.stop_node->handle->*d.op == nullptr) {
        return operation_missing(d);
    }
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, "module_process", "config is not defined");
    return module_failed(d, -ENOSYS);
}

ALG_COLD int32_t collect_checked(const alg_direction &d, const alg_plan &plan, void *out,
                                 uint32_t out_size)
{
    int32_t r = copy_data_from_alg_buffer(plan.collect_slot, out, out_size);
    if (r < 0) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, d.run_step, "copy data from alg buffer failed");
    }
    return r;
}

// The feed and the collect copy: straight when the checked copy would accept
// and complete, else the checked copy with its results and lines.
inline int32_t feed(const alg_plan &plan, const void *in, uint32_t in_size)
{
    if (__builtin_expect(in_size <= plan.feed_capacity &&
                             alg_copy_areas_apart(plan.feed_data, plan.feed_capacity, in, in_size),
                         1)) {
        alg_period_copy(plan.feed_data, in, in_size);
        return 0;
    }
    return copy_data_to_alg_buffer(plan.feed_slot, in, in_size);
}

inline int32_t collect(const alg_direction &d, const alg_plan &plan, void *out, uint32_t out_size)
{
    uint32_t size = plan.collect_size;
    if (__builtin_expect(size != 0 && out_size >= size && out_size <= alg_copy_max &&
                             alg_copy_areas_apart(out, out_size, plan.collect_data, size),
                         1)) {
        alg_period_copy(out, plan.collect_data, size);
        return static_cast<int32_t>(size);
    }
    return collect_checked(d, plan, out, out_size);
}

// How module calls are timed: not at all, or by a caller's clock into a
// table indexed by chain position. The untimed policy is the bare call.
struct untimed {
    __attribute__((always_inline)) int32_t call(uint32_t, process_op op, const alg_step &s)
    {
        return op(s.handle, s.input, s.output);
    }
};

struct timed {
    alg_chain_clock clock;
    void *context;
    uint64_t *ticks;

    int32_t call(uint32_t chain_index, process_op op, const alg_step &s)
    {
        uint64_t start = clock(context);
        int32_t r = op(s.handle, s.input, s.output);
        ticks[chain_index] = clock(context) - start;
        return r;
    }
};

// Guard mode (host side): timed, and each call's buffers checked after it.
struct guarded {
    timed timing;
    const alg_chain *chain;
    uint32_t direction;
    alg_chain_overrun *overrun;

    int32_t call(uint32_t chain_index, process_op op, const alg_step &s)
    {
        int32_t r = timing.call(chain_index, op, s);
        if (ALG_UNLIKELY(guard_bytes_changed(chain, direction, chain_index, s, overrun))) {
            return -EFAULT;
        }
        return r;
    }
};

template <const alg_direction &D, typename Timing>
int32_t process_period(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                       uint32_t out_size, Timing &timing)
{
    if (in == nullptr || in_size == 0 || out == nullptr || out_size == 0) {
        return -EINVAL;
    }
    if (chain == nullptr || !(chain->*D.plan).runs_modules) {
        return bypass_process(in, in_size, out, out_size);
    }
    const alg_plan &plan = chain->*D.plan;
    if (ALG_UNLIKELY(plan.start == nullptr)) {
        return no_valid_module(D);
    }
    int32_t r = feed(plan, in, in_size);
    if (ALG_UNLIKELY(r < 0)) {
        return r;
    }
    // Nothing is copied between modules (the buffer sharing of
    // add_all_module_buffers). The operation is read from the instance on
    // every call.
    const alg_step *steps = plan.steps;
    const uint32_t count = plan.step_count;
    for (uint32_t i = 0; i < count; i++) {
        process_op op = steps[i].handle->*D.op;
        if (ALG_UNLIKELY(op == nullptr)) {
            return operation_missing(D);
        }
        r = timing.call(plan.start_index + i, op, steps[i]);
        if (ALG_UNLIKELY(r < 0)) {
            return module_failed(D, r);
        }
    }
    if (ALG_UNLIKELY(plan.stop != alg_plan_stop::none)) {
        r = walk_stopped(D, plan);
        if (r < 0) {
            return r;
        }
    }
    return collect(D, plan, out, out_size);
}

}  // namespace

extern "C" {

ALG_EXPORT int32_t alg_chain_process(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                                     uint32_t out_size)
{
    untimed timing;
    return process_period<alg_forward>(chain, in, in_size, out, out_size, timing);
}

ALG_EXPORT int32_t alg_chain_reverse_process(alg_chain *chain, const void *in, uint32_t in_size,
                                             void *out, uint32_t out_size)
{
    untimed timing;
    return process_period<alg_reverse>(chain, in, in_size, out, out_size, timing);
}

ALG_EXPORT int32_t alg_chain_process_timed(alg_chain *chain, uint32_t direction, const void *in,
                                           uint32_t in_size, void *out, uint32_t out_size,
                                           alg_chain_clock clock, void *context, uint64_t *ticks,
                                           uint32_t count)
{
    if (clock == nullptr || ticks == nullptr || direction > ALG_CHAIN_REVERSE) {
        return -EINVAL;
    }
    uint32_t modules = chain != nullptr ? module_list::count(&chain->module_list) : 0;
    if (count < modules) {
        return -EINVAL;
    }
    for (uint32_t i = 0; i < modules; i++) {
        ticks[i] = 0;
    }
    timed timing{clock, context, ticks};
    return direction == ALG_CHAIN_FORWARD
               ? process_period<alg_forward>(chain, in, in_size, out, out_size, timing)
               : process_period<alg_reverse>(chain, in, in_size, out, out_size, timing);
}

ALG_EXPORT int32_t alg_chain_process_guarded(alg_chain *chain, uint32_t direction, const void *in,
                                             uint32_t in_size, void *out, uint32_t out_size,
                                             alg_chain_clock clock, void *context, uint64_t *ticks,
                                             uint32_t count, alg_chain_overrun *overrun)
{
    if (chain == nullptr || chain->guard == nullptr || overrun == nullptr || clock == nullptr ||
        ticks == nullptr || direction > ALG_CHAIN_REVERSE) {
        return -EINVAL;
    }
    uint32_t modules = module_list::count(&chain->module_list);
    if (count < modules) {
        return -EINVAL;
    }
    for (uint32_t i = 0; i < modules; i++) {
        ticks[i] = 0;
    }
    guarded check{{clock, context, ticks}, chain, direction, overrun};
    return direction == ALG_CHAIN_FORWARD
               ? process_period<alg_forward>(chain, in, in_size, out, out_size, check)
               : process_period<alg_reverse>(chain, in, in_size, out, out_size, check);
}

}  // extern "C"
