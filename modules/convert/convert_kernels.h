/*
 * The convert's kernels, one table per instruction-set path (pack_cpu.h):
 * for every ordered pair of the six formats, convert(src, dst, samples)
 * and, where a pair reduces to 16 or 8 bits, dithered(src, dst, samples,
 * generator state) with TPDF noise (see convert.cpp).
 */
#ifndef ALG_CONVERT_KERNELS_H
#define ALG_CONVERT_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "pack_cpu.h"

using convert_kernel = void (*)(const uint8_t *, uint8_t *, size_t);
using dither_kernel = void (*)(const uint8_t *, uint8_t *, size_t, uint64_t *);

// Format codes 1 to 6 (AUDIO_FORMAT_*) index the rows (input) and columns
// (output) at code - 1.
constexpr uint32_t convert_formats = 6;

struct convert_kernels {
    convert_kernel convert[convert_formats][convert_formats];
    dither_kernel dithered[convert_formats][convert_formats];  // null where none
};

PACK_DECLARE_TABLE(convert_kernels, convert_kernel_table)

#endif
