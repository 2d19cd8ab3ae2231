/*
 * The mix's channel maps, one table per instruction-set path (pack_cpu.h):
 * kernel(src, dst, frames, in_channels, out_channels) for each map and
 * format (see mix.cpp for what each map does).
 */
#ifndef ALG_MIX_KERNELS_H
#define ALG_MIX_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "pack_cpu.h"

using mix_kernel = void (*)(const uint8_t *, uint8_t *, size_t, uint32_t, uint32_t);

// The maps of one format: those with a count fixed at compile time beside
// the one for any count.
struct mix_format_kernels {
    uint32_t format;  // AUDIO_FORMAT_*
    mix_kernel to_mono_2, to_mono_4, to_mono_n;
    mix_kernel from_mono_2, from_mono_4, from_mono_n;
    mix_kernel stereo_to_quad, quad_to_stereo;
};

struct mix_kernels {
    mix_format_kernels formats[6];
};

PACK_DECLARE_TABLE(mix_kernels, mix_kernel_table)

#endif
