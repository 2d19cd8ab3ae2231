/*
 * The gain's sample kernels, one table per instruction-set path
 * (pack_cpu.h): steady(src, dst, samples, k) multiplies every sample by k,
 * ramp(src, dst, frames, channels, span) multiplies frame f by the gain of
 * the raised-cosine ramp at its f-th frame (see gain.cpp for the
 * arithmetic of each format).
 */
#ifndef ALG_GAIN_KERNELS_H
#define ALG_GAIN_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "pack_cpu.h"

// A stretch of a raised-cosine ramp: the gain of its first frame is
// from + delta * (1 - c) / 2 with c = cos(a); each next frame turns the
// angle a by the step whose cosine and sine are cd and sd.
struct gain_ramp_span {
    double from;
    double delta;
    double c;
    double s;
    double cd;
    double sd;
};

using gain_steady_kernel = void (*)(const uint8_t *, uint8_t *, size_t, double);
using gain_ramp_kernel = void (*)(const uint8_t *, uint8_t *, uint32_t, uint32_t,
                                  const gain_ramp_span &);

struct gain_format_kernels {
    uint32_t format;  // AUDIO_FORMAT_*
    gain_steady_kernel steady;
    gain_ramp_kernel ramp;
};

// The formats the gain serves.
struct gain_kernels {
    gain_format_kernels formats[4];
};

PACK_DECLARE_TABLE(gain_kernels, gain_kernel_table)

#endif
