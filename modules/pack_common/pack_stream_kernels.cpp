// The shared float kernels of one instruction-set path (pack_cpu.h).
#include "pack_stream_kernels.h"

#include "pack_kernels.h"

namespace pack {
namespace PACK_ISA {

namespace {

uint32_t count(const uint8_t *src, size_t samples)
{
    return count_nonfinite(src, samples);
}

void clean(const uint8_t *src, uint8_t *dst, size_t samples)
{
    clean_floats(src, dst, samples);
}

}  // namespace

const stream_kernels stream_kernel_table = {count, clean};

}  // namespace PACK_ISA
}  // namespace pack
