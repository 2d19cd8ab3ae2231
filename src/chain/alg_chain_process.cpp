// Forward and reverse processing: one period through the chain's modules.
// Both directions run the same code over a per-direction traits record; the
// audio path allocates nothing, takes no lock and logs nothing on success.
#include <cstring>

#include "alg_log.h"
#include "algchain_host.h"
#include "buffer/alg_buffer_internal.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"
#include "config/alg_config_internal.h"
#include "securec.h"

#define ALG_LOG_TAG "alg_chain"

namespace {

int32_t bypass_process(const void *in, uint32_t in_size, void *out, uint32_t out_size)
{
    // Checked before the same-area shortcut so that it holds there too.
    if (in_size > out_size) {
        ALG_LOGE("out buffer size %u is not enough for bypass with in_size %u", out_size, in_size);
        return -22;
    }
    if (in == out) {
        return static_cast<int32_t>(in_size);
    }
    int r = memcpy_s(out, out_size, in, in_size);
    if (r != 0) {
        ALG_LOGE("memcpy_s failed with %d returned", r);
        return r;
    }
    return static_cast<int32_t>(in_size);
}

inline __attribute__((always_inline)) int32_t module_process(alg_handle *handle, alg_io_buffer *io,
                                                             process_op op)
{
    if (__builtin_expect(op == nullptr, 0)) {
        ALG_LOGE("process is not defined");
        return -38;
    }
    if (__builtin_expect(!alg_cfg_present(io->input.cfg) || !alg_cfg_present(io->output.cfg), 0)) {
        ALG_LOGE("config is not defined");
        return -38;
    }
    return op(handle, io->input.buffer, io->output.buffer);
}

// The first node configured on both sides for the direction; modules before
// it take no part in this direction.
template <const alg_direction &D>
alg_module_node *skip_node(alg_chain *chain, uint32_t *chain_position)
{
    *chain_position = 0;
    for (alg_module_node *node = module_list::first(&chain->module_list); node != nullptr;
         node = module_list::next(node), ++*chain_position) {
        alg_io_buffer &io = node->*D.io;
        if (alg_cfg_present(io.input.cfg) && alg_cfg_present(io.output.cfg)) {
            return node;
        }
    }
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, D.skip_step, "failed to find valid alg");
    return nullptr;
}

// How module calls are timed: not at all, or by a caller's clock into a
// table indexed by chain position. The untimed walk compiles to the plain
// call.
struct untimed {
    int32_t run(uint32_t, alg_handle *handle, alg_io_buffer *io, process_op op)
    {
        return module_process(handle, io, op);
    }
};

struct timed {
    alg_chain_clock clock;
    void *context;
    uint64_t *ticks;

    int32_t run(uint32_t chain_position, alg_handle *handle, alg_io_buffer *io, process_op op)
    {
        uint64_t start = clock(context);
        int32_t r = module_process(handle, io, op);
        ticks[chain_position] = clock(context) - start;
        return r;
    }
};

template <const alg_direction &D, typename Timing>
int32_t do_process(alg_chain *chain, const void *in, uint32_t in_size, void *out, uint32_t out_size,
                   Timing &timing)
{
    uint32_t chain_position = 0;
    alg_module_node *start = skip_node<D>(chain, &chain_position);
    if (start == nullptr) {
        ALG_LOG_AT(D.no_module_level, ALG_LOG_TAG, D.run_step, "no valid module in alg chain");
        return -22;
    }
    int32_t r = copy_data_to_alg_buffer(&(start->*D.io).input, in, in_size);
    if (r < 0) {
        return r;
    }
    // From the start node on every node runs; buffers are shared between
    // neighbours, so nothing is copied between modules.
    alg_module_node *ran = nullptr;
    uint32_t position = 0;
    for (alg_module_node *node = start; node != nullptr;
         node = module_list::next(node), position++, chain_position++) {
        if (node->handle == nullptr) {
            ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, D.run_step, "cur module %u has no alg interface",
                       position);
            break;
        }
        r = timing.run(chain_position, node->handle, &(node->*D.io), node->handle->*D.op);
        if (r < 0) {
            ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, D.run_step, "module process error, %d returned", r);
            return r;
        }
        ran = node;
    }
    // A start node without a handle leaves no processed output to hand back.
    if (ran == nullptr) {
        return -38;
    }
    r = copy_data_from_alg_buffer(&(ran->*D.io).output, out, out_size);
    if (r < 0) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, D.run_step, "copy data from alg buffer failed");
    }
    return r;
}

template <const alg_direction &D, typename Timing>
int32_t process_period(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                       uint32_t out_size, Timing &timing)
{
    if (in == nullptr || in_size == 0 || out == nullptr || out_size == 0) {
        return -22;
    }
    if (chain == nullptr || buffer_list::is_empty(&(chain->*D.buffers))) {
        return bypass_process(in, in_size, out, out_size);
    }
    return do_process<D>(chain, in, in_size, out, out_size, timing);
}

template <const alg_direction &D>
int32_t process_period(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                       uint32_t out_size)
{
    untimed timing;
    return process_period<D>(chain, in, in_size, out, out_size, timing);
}

}  // namespace

extern "C" {

ALG_EXPORT int32_t alg_chain_process(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                                     uint32_t out_size)
{
    return process_period<alg_forward>(chain, in, in_size, out, out_size);
}

ALG_EXPORT int32_t alg_chain_reverse_process(alg_chain *chain, const void *in, uint32_t in_size,
                                             void *out, uint32_t out_size)
{
    return process_period<alg_reverse>(chain, in, in_size, out, out_size);
}

ALG_EXPORT int32_t alg_chain_process_timed(alg_chain *chain, uint32_t direction, const void *in,
                                           uint32_t in_size, void *out, uint32_t out_size,
                                           alg_chain_clock clock, void *context, uint64_t *ticks,
                                           uint32_t count)
{
    if (clock == nullptr || ticks == nullptr || direction > ALG_CHAIN_REVERSE) {
        return -22;
    }
    uint32_t modules = chain != nullptr ? module_list::count(&chain->module_list) : 0;
    if (count < modules) {
        return -22;
    }
    for (uint32_t i = 0; i < modules; i++) {
        ticks[i] = 0;
    }
    timed timing{clock, context, ticks};
    return direction == ALG_CHAIN_FORWARD
               ? process_period<alg_forward>(chain, in, in_size, out, out_size, timing)
               : process_period<alg_reverse>(chain, in, in_size, out, out_size, timing);
}

}  // extern "C"
