// What tells the forward and the reverse direction of a chain apart, and
// nothing else: construction, processing and the output sizes run one piece
// of code over one of these records.
#ifndef ALG_DIRECTION_H
#define ALG_DIRECTION_H

#include "chain/alg_chain_internal.h"
#include "hilog.h"

using process_op = int32_t (*)(alg_handle *handle, alg_buffer *input, alg_buffer *output);

struct alg_direction {
    bool reverse;
    alg_io_buffer alg_module_node::*io;   // the node's slots of this direction
    alg_buffer_node alg_chain::*buffers;  // its buffers (add_all_module_buffers)
    process_op alg_handle::*op;           // the module operation that runs the slots
    alg_plan alg_chain::*plan;            // what a period of this direction does
    const char *run_step;                 // step name of the run and collect lines
    const char *skip_step;                // step name of the start node selection
    const char *size_step;                // step name of the output size lines
    LogLevel no_module_level;             // of "no valid module in alg chain"
};

inline constexpr alg_direction alg_forward{
    false,
    &alg_module_node::config,
    &alg_chain::buffer_list,
    &alg_handle::process,
    &alg_chain::plan,
    "do_alg_process",
    "skip_node_without_config",
    "alg_chain_get_out_size",
    LOG_INFO,
};

inline constexpr alg_direction alg_reverse{
    true,
    &alg_module_node::rconfig,
    &alg_chain::rbuffer_list,
    &alg_handle::reverse_process,
    &alg_chain::rplan,
    "do_alg_process_reverse",
    "skip_node_without_rconfig",
    "alg_chain_get_reverse_out_size",
    LOG_ERROR,
};

// Forward first: construction makes the buffers of each module in this order.
inline constexpr const alg_direction *alg_directions[] = {&alg_forward, &alg_reverse};

#endif
