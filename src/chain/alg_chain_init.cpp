#include <cerrno>
#include <cstdlib>

#include "alg_log.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"
#include "config/alg_config_internal.h"
#include "securec.h"
#include "store/alg_store_internal.h"

#define ALG_LOG_TAG "alg_chain"

namespace {

bool check_audio_config(alg_chain *chain, const alg_module_entry *entry)
{
    alg_module_node *prev = module_list::last(&chain->module_list);
    if (prev == &chain->module_list) {
        return true;
    }
    const alg_cfg *out = &prev->config.output.cfg;
    const alg_cfg *rout = &prev->rconfig.output.cfg;
    if (has_alg_config(out)) {
        if (!is_alg_config_equal(out, &entry->config.input)) {
            ALG_LOGE("check config failed");
            return false;
        }
        if (has_alg_config(rout) && !is_alg_config_equal(rout, &entry->rconfig.input)) {
            ALG_LOGE("check rconfig failed");
            return false;
        }
        return true;
    }
    if (!has_alg_config(rout)) {
        ALG_LOGE("last node has no config");
        return false;
    }
    if (!is_alg_config_equal(rout, &entry->rconfig.input)) {
        ALG_LOGE("check rconfig failed");
        return false;
    }
    return true;
}

// Describes, configures, initialises and starts the instance. On failure the
// node is freed here; the caller destroys the instance, which gets no STOP.
alg_module_node *create_module_node(alg_handle *handle, alg_module_entry *entry, alg_chain_cfg *cfg)
{
    auto *node = static_cast<alg_module_node *>(std::calloc(1, sizeof(alg_module_node)));
    if (node == nullptr) {
        ALG_LOGE("allocation for new alg node failed");
        return nullptr;
    }
    node->handle = handle;
    node->itf = entry->itf;
    if (get_alg_descriptor(handle, &node->descriptor) != 0 ||
        send_alg_cmd_set_config(handle, &node->config, &node->rconfig, entry) != 0 ||
        send_alg_cmd_init(handle, cfg) != 0 || do_send_cmd_code(handle, ALG_CMD_START) != 0) {
        std::free(node);
        return nullptr;
    }
    return node;
}

int32_t add_module(alg_chain *chain, alg_module_entry *entry, alg_chain_cfg *cfg)
{
    const alg_module_itf *itf = entry->itf;
    if (itf == nullptr || itf->create == nullptr || itf->destroy == nullptr) {
        ALG_LOGE("module interface invalid");
        return -EINVAL;
    }
    if (!check_audio_config(chain, entry)) {
        ALG_LOGE("module config failed");
        return -EFAULT;
    }
    alg_handle *handle = nullptr;
    int32_t r = itf->create(&handle);
    if (r < 0 || handle == nullptr) {
        // A "success" without an instance would silently drop the module.
        ALG_LOGE("create alg error with %d returned", r);
        return r < 0 ? r : -EFAULT;
    }
    if (!check_alg_handle(handle, entry)) {
        ALG_LOGE("check alg interface error");
        itf->destroy(handle);
        return -EINVAL;
    }
    alg_module_node *node = create_module_node(handle, entry, cfg);
    if (node == nullptr) {
        ALG_LOGE("create new module node instance failed");
        itf->destroy(handle);
        return -EFAULT;
    }
    module_list::add(node, &chain->module_list);
    return 0;
}

int32_t add_all_modules(alg_chain *chain, alg_module_entry *modules, uint32_t count,
                        alg_chain_cfg *cfg)
{
    for (uint32_t i = 0; i < count; i++) {
        int32_t r = add_module(chain, &modules[i], cfg);
        if (r != 0) {
            ALG_LOGE("add module %u failed", i);
            remove_all_modules(chain);
            return r;
        }
    }
    ALG_LOGD("totally %u alg(s) added", module_list::count(&chain->module_list));
    return 0;
}

bool is_same_buffer_config(const alg_buffer_node *node, const alg_cfg *cfg)
{
    return is_alg_config_equal(&node->slot.cfg, cfg);
}

alg_buffer_node *create_buffer_node(alg_buffer_node *head, const alg_buffer_slot *slot)
{
    auto *node = static_cast<alg_buffer_node *>(std::calloc(1, sizeof(alg_buffer_node)));
    if (node == nullptr) {
        ALG_LOGE("allocating memory for new buffer node failed");
        return nullptr;
    }
    (void)memcpy_s(&node->slot, sizeof(node->slot), slot, sizeof(*slot));
    if (create_alg_buffer(&node->slot) != 0) {
        ALG_LOGI("create new buffer failed");
        std::free(node);
        return nullptr;
    }
    buffer_list::add(node, head);
    return node;
}

// Points the slot at the first buffer of its configuration, making one when
// there is none yet. An input slot takes the buffer of the module before it
// when their configurations match: with an unspecified interlace on one side
// the match is not transitive, and the first match could then be a buffer
// the previous module reads rather than the one it writes.
// A fitting buffer other than avoid's, searched again only when the first
// fit is avoid's.
alg_buffer_node *find_buffer(alg_buffer_node *head, const alg_cfg *cfg, const alg_buffer *avoid)
{
    alg_buffer_node *node = buffer_list::find<is_same_buffer_config>(head, cfg);
    while (node != nullptr && avoid != nullptr && node->slot.buffer == avoid) {
        node = buffer_list::find<is_same_buffer_config>(node, cfg);
    }
    return node;
}

int32_t add_buffer(alg_buffer_node *head, alg_buffer_slot *slot,
                   const alg_buffer_slot *upstream = nullptr, const alg_buffer *avoid = nullptr)
{
    if (upstream != nullptr && upstream->buffer != nullptr &&
        is_alg_config_equal(&upstream->cfg, &slot->cfg)) {
        slot->buffer = upstream->buffer;
        return 0;
    }
    alg_buffer_node *node = find_buffer(head, &slot->cfg, avoid);
    if (node == nullptr) {
        node = create_buffer_node(head, slot);
        if (node == nullptr) {
            ALG_LOGE("create new buffer node failed");
            return -ENOMEM;
        }
    }
    slot->buffer = node->slot.buffer;
    return 0;
}

int32_t add_io_buffer(alg_buffer_node *head, alg_io_buffer *io, const alg_io_buffer *upstream)
{
    if (head == nullptr) {
        ALG_LOGI("buffer list is not defined");
        return 0;
    }
    if (!has_alg_config(&io->input.cfg) || !has_alg_config(&io->output.cfg)) {
        ALG_LOGD("no config for this buffer");
        return 0;
    }
    int32_t r = add_buffer(head, &io->input, upstream != nullptr ? &upstream->output : nullptr);
    if (r != 0) {
        ALG_LOGE("input add buffer fail with %d returned", r);
        return r;
    }
    // An unspecified interlace fits any other, so fitting is not transitive:
    // the input's buffer (its predecessor's) may not be the first fit of the
    // output. A module whose two sides are the same stream still works in
    // place, and one whose sides differ never gets its input as output.
    if (alg_config_same_stream(io->input.cfg, io->output.cfg)) {
        // The search runs for its lines all the same; without an unspecified
        // interlace its first fit is the input's buffer.
        (void)buffer_list::find<is_same_buffer_config>(head, &io->output.cfg);
        io->output.buffer = io->input.buffer;
        return 0;
    }
    r = add_buffer(head, &io->output, nullptr, io->input.buffer);
    if (r != 0) {
        ALG_LOGE("output add buffer fail with %d returned", r);
        return r;
    }
    return 0;
}

// The invariants processing relies on are made here, and only here:
// - A direction's buffer list stays empty when no module is configured on
//   both sides of it; its plan (make_plan) then runs no module and a period
//   of that direction is a plain copy (bypass).
// - A slot's buffer is shared: an input slot takes the previous module's
//   output buffer when their configurations are equal, any other slot the
//   first buffer of an equal configuration (add_buffer). Each module thus
//   reads the buffer its predecessor wrote, and no data is copied between
//   modules.
int32_t add_all_module_buffers(alg_chain *chain)
{
    alg_module_node *prev = nullptr;
    for (alg_module_node *node = module_list::first(&chain->module_list); node != nullptr;
         prev = node, node = module_list::next(node)) {
        for (const alg_direction *d : alg_directions) {
            const alg_io_buffer *upstream = prev != nullptr ? &(prev->*d->io) : nullptr;
            int32_t r = add_io_buffer(&(chain->*d->buffers), &(node->*d->io), upstream);
            if (r == 0) {
                continue;
            }
            if (d->reverse) {
                ALG_LOGE("rbuffer list add failed with %d returned", r);
            } else {
                ALG_LOGE("buffer list add failed with %d returned", r);
            }
            // The module slots keep stale pointers; the modules go right after.
            remove_all_module_buffers(&chain->buffer_list);
            remove_all_module_buffers(&chain->rbuffer_list);
            return r;
        }
    }
    return 0;
}

}  // namespace

// Construction's own checks for the chain that lint builds without modules.
bool alg_check_module_fit(alg_chain *chain, const alg_module_entry *entry)
{
    return check_audio_config(chain, entry);
}

int32_t alg_add_module_buffers(alg_chain *chain)
{
    return add_all_module_buffers(chain);
}

int32_t init_alg_modules(alg_chain *chain, alg_module_entry *modules, uint32_t count,
                         alg_chain_cfg *cfg)
{
    int32_t r = add_all_modules(chain, modules, count, cfg);
    if (r != 0) {
        ALG_LOGE("add alg instance error, ret %d", r);
        return r;
    }
    r = add_all_module_buffers(chain);
    if (r != 0) {
        ALG_LOGE("add alg buffer error, ret %d", r);
        remove_all_modules(chain);
        return r;
    }
    // Only a caller past the store file's module limit can fail this.
    r = make_process_plans(chain);
    if (r != 0) {
        ALG_LOGE("process plan of %u modules failed with %d returned", count, r);
        remove_all_module_buffers(&chain->buffer_list);
        remove_all_module_buffers(&chain->rbuffer_list);
        remove_all_modules(chain);
        return r;
    }
    return 0;
}

void alg_dump_info(alg_chain *chain)
{
    if (module_list::is_empty(&chain->module_list)) {
        return;
    }
    int i = 0;
    for (alg_module_node *node = module_list::first(&chain->module_list); node != nullptr;
         node = module_list::next(node)) {
        const char *name = node->descriptor.name != nullptr ? node->descriptor.name : "(null)";
        ALG_LOGD("%d(th) alg name: %s", i++, name);
    }
}

extern "C" {

ALG_EXPORT int32_t alg_chain_init(const void *input, alg_chain_type type, alg_chain **chain_out)
{
    if (input == nullptr || chain_out == nullptr) {
        return -EINVAL;
    }
    auto *chain = static_cast<alg_chain *>(std::calloc(1, sizeof(alg_chain)));
    if (chain == nullptr) {
        ALG_LOGE("create alg handle failed");
        return -ENOMEM;
    }
    alg_chain_cfg cfg;
    (void)memset_s(&cfg, sizeof(cfg), 0, sizeof(cfg));
    alg::module_array modules;
    uint32_t count = select_alg_chain(input, type, &modules.entries, &cfg);
    if (modules.entries == nullptr || count == 0) {
        std::free(chain);
        *chain_out = nullptr;
        return -EFAULT;
    }
    // Any failure, whatever its cause, is a failed construction for the caller.
    if (init_alg_modules(chain, modules.entries, count, &cfg) != 0) {
        ALG_LOGE("init alg chain error");
        std::free(chain);
        *chain_out = nullptr;
        return -EFAULT;
    }
    alg_dump_info(chain);
    *chain_out = chain;
    return 0;
}

}  // extern "C"
