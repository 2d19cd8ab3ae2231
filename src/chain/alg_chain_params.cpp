// Module parameters by key/value string, and the output block sizes.
#include <cerrno>

#include "alg_log.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"
#include "parms/alg_parms_internal.h"

#define ALG_LOG_TAG "alg_chain"

namespace {

int32_t send_parms(alg_handle *handle, uint32_t cmd, void *parms, uint32_t *reply_size,
                   void *reply_data)
{
    return handle->command(handle, cmd, 0, parms, reply_size, reply_data);
}

bool takes_commands(const alg_module_node *node)
{
    return node->handle != nullptr && node->handle->command != nullptr;
}

// The size of one output block is the last module's output buffer of the
// direction, the same buffer that processing collects from.
uint32_t out_size(const alg_chain *chain, const alg_direction &d)
{
    if (chain == nullptr) {
        return 0;
    }
    // With no modules this is the head, whose configurations are all zero.
    const alg_module_node *tail =
        module_list::last(const_cast<alg_module_node *>(&chain->module_list));
    if (tail == nullptr) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, d.size_step, "get alg chain tail failed");
        return 0;
    }
    const alg_cfg *cfg = &(tail->*d.io).output.cfg;
    if (!has_alg_config(cfg)) {
        if (d.reverse) {
            ALG_LOG_AT(LOG_INFO, ALG_LOG_TAG, d.size_step, "this chain has no reverse config");
        } else {
            ALG_LOG_AT(LOG_INFO, ALG_LOG_TAG, d.size_step, "this chain has no config");
        }
        return 0;
    }
    return get_alg_buffer_size(cfg);
}

}  // namespace

extern "C" {

ALG_EXPORT int32_t alg_chain_set_parameters(alg_chain *chain, const char *parameters)
{
    if (chain == nullptr || parameters == nullptr) {
        return -EINVAL;
    }
    alg::parms_holder parms(parameters);
    if (parms.get() == nullptr) {
        ALG_LOGE("can't create string");
        return -EINVAL;
    }
    // Every module is offered the set, also after one has accepted it.
    int32_t result = -ENOENT;
    for (alg_module_node *node = module_list::first(&chain->module_list); node != nullptr;
         node = module_list::next(node)) {
        if (takes_commands(node) &&
            send_parms(node->handle, ALG_CMD_SET_PARAMETERS, parms.get(), nullptr, nullptr) >= 0) {
            result = 0;
        }
    }
    return result;
}

ALG_EXPORT int32_t alg_chain_get_parameters(alg_chain *chain, const char *keys, void *reply_data,
                                            uint32_t *reply_size)
{
    if (chain == nullptr || keys == nullptr || reply_data == nullptr || reply_size == nullptr ||
        *reply_size == 0) {
        return -EINVAL;
    }
    alg::parms_holder parms(keys);
    if (parms.get() == nullptr) {
        ALG_LOGE("can't create string");
        return -EINVAL;
    }
    // The first module that answers owns the reply.
    for (alg_module_node *node = module_list::first(&chain->module_list); node != nullptr;
         node = module_list::next(node)) {
        if (takes_commands(node) && send_parms(node->handle, ALG_CMD_GET_PARAMETERS, parms.get(),
                                               reply_size, reply_data) >= 0) {
            return 0;
        }
    }
    return -ENOENT;
}

ALG_EXPORT uint32_t alg_chain_get_out_size(const alg_chain *chain)
{
    return out_size(chain, alg_forward);
}

ALG_EXPORT uint32_t alg_chain_get_reverse_out_size(const alg_chain *chain)
{
    return out_size(chain, alg_reverse);
}

}  // extern "C"
