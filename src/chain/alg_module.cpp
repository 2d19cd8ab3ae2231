/*
 * Drives one module instance through its function pointers, turning each lifecycle step into a
 * call on the handle. Configuration goes forward first, then reverse; each direction fills the
 * node's slots before the module hears of it, and a forward failure keeps the reverse one from
 * being sent. Entry points a module leaves null count as success with a warning, so only a
 * module's own non-zero result stops a caller.
 */
#include "chain/alg_module.h"

#include "alg_log.h"

#define ALG_LOG_TAG "alg_chain"

namespace {

constexpr uint32_t chain_cfg_size = sizeof(alg_chain_cfg);
constexpr uint32_t module_cfg_size = sizeof(alg_module_cfg);

}  // namespace

// A direction counts as used when its input config has any non-zero byte, and only then is its
// process function required. A forward-only module may therefore leave reverse_process null.
bool check_alg_handle(const alg_handle *handle, const alg_module_entry *entry)
{
    if (has_alg_config(&entry->config.input) && handle->process == nullptr) {
        ALG_LOGE("process func is not defined");
        return false;
    }
    if (has_alg_config(&entry->rconfig.input) && handle->reverse_process == nullptr) {
        ALG_LOGE("reverse process func is not defined");
        return false;
    }
    return true;
}

int32_t get_alg_descriptor(alg_handle *handle, alg_descriptor *descriptor)
{
    // Without the interface the descriptor stays untouched and the result is still 0, so the
    // caller has to initialise it beforehand.
    if (handle->get_descriptor == nullptr) {
        ALG_LOGW("get_descriptor interface undefined");
        return 0;
    }
    int32_t r = handle->get_descriptor(handle, descriptor);
    if (r != 0) {
        ALG_LOGE("get_descriptor error with %d returned", r);
        return r;
    }
    return 0;
}

// Shared by both directions; cmd tells which one the module is told about.
int32_t do_set_config(alg_handle *handle, alg_io_buffer *io, alg_module_cfg *cfg, uint32_t cmd)
{
    if (!has_alg_config(&cfg->input) && !has_alg_config(&cfg->output)) {
        ALG_LOGD("this config is not defined");
        return 0;
    }
    // The slots are filled before the command check, so a module without a command function still
    // gets usable configs with the missing one of period and period_size derived.
    copy_alg_cfg(&io->input.cfg, &cfg->input);
    copy_alg_cfg(&io->output.cfg, &cfg->output);
    if (handle->command == nullptr) {
        ALG_LOGW("command interface undefined");
        return 0;
    }
    // The module sees the pair as the store gave it, not our completed copy.
    int32_t r = handle->command(handle, cmd, module_cfg_size, cfg, nullptr, nullptr);
    if (r != 0) {
        ALG_LOGE("set config error with %d returned", r);
    }
    return r;
}

int32_t send_alg_cmd_set_config(alg_handle *handle, alg_io_buffer *config, alg_io_buffer *rconfig,
                                alg_module_entry *entry)
{
    int32_t r = do_set_config(handle, config, &entry->config, ALG_CMD_SET_CONFIG);
    if (r != 0) {
        ALG_LOGE("set config failed");
        return r;
    }
    // If this fails, the forward config already sent stays in force; nothing here takes it back.
    r = do_set_config(handle, rconfig, &entry->rconfig, ALG_CMD_SET_RCONFIG);
    if (r != 0) {
        ALG_LOGE("set rconfig failed");
        return r;
    }
    return 0;
}

int32_t send_alg_cmd_init(alg_handle *handle, alg_chain_cfg *cfg)
{
    if (handle->command == nullptr) {
        ALG_LOGW("command interface undefined");
        return 0;
    }
    int32_t r = handle->command(handle, ALG_CMD_INIT, chain_cfg_size, cfg, nullptr, nullptr);
    if (r != 0) {
        ALG_LOGE("set alg init error with %d returned", r);
    }
    return r;
}

int32_t do_send_cmd_code(alg_handle *handle, uint32_t cmd)
{
    // Unlike the other senders this one accepts a null handle, which gives 0 like a missing
    // command function.
    if (handle == nullptr || handle->command == nullptr) {
        ALG_LOGW("command interface undefined");
        return 0;
    }
    int32_t r = handle->command(handle, cmd, 0, nullptr, nullptr, nullptr);
    if (r != 0) {
        ALG_LOGE("send cmd code %d error with %d returned", cmd, r);
    }
    return r;
}
