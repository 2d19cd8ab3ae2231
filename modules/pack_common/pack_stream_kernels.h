/*
 * The kernels every module with a float stream shares: counting the
 * non-finite samples of a period and copying floats with those made 0.
 * One table per instruction-set path (pack_cpu.h); a module keeps the
 * table of its path from set-config on.
 */
#ifndef ALG_PACK_STREAM_KERNELS_H
#define ALG_PACK_STREAM_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "pack_cpu.h"

namespace pack {

struct stream_kernels {
    // Non-finite floats among samples floats at src.
    uint32_t (*count_nonfinite)(const uint8_t *src, size_t samples);
    // samples floats from src to dst (which may be src), non-finite ones
    // made 0, the others as they are.
    void (*clean_floats)(const uint8_t *src, uint8_t *dst, size_t samples);
};

}  // namespace pack

PACK_DECLARE_TABLE(pack::stream_kernels, stream_kernel_table)

#endif
