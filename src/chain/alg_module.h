// The engine side of the module contract: the lifecycle calls into one
// module instance, in the order create, check_alg_handle,
// get_alg_descriptor, set-config forward then reverse, init, start ...
// stop, destroy.
#ifndef ALG_MODULE_H
#define ALG_MODULE_H

#include "algchain.h"
#include "buffer/alg_buffer_internal.h"
#include "store/alg_module_entry.h"

bool check_alg_handle(const alg_handle *handle, const alg_module_entry *entry);
int32_t get_alg_descriptor(alg_handle *handle, alg_descriptor *descriptor);
int32_t do_set_config(alg_handle *handle, alg_io_buffer *io, alg_module_cfg *cfg, uint32_t cmd);
int32_t send_alg_cmd_set_config(alg_handle *handle, alg_io_buffer *config, alg_io_buffer *rconfig,
                                alg_module_entry *entry);
int32_t send_alg_cmd_init(alg_handle *handle, alg_chain_cfg *cfg);
int32_t do_send_cmd_code(alg_handle *handle, uint32_t cmd);

#endif
