// The gain's kernels on one instruction-set path (pack_cpu.h).
#include "gain_kernels.h"

#include <cstring>

#include "algchain.h"
#include "pack_kernels.h"

namespace pack {
namespace PACK_ISA {

namespace {

template <typename F> void steady(const uint8_t *src, uint8_t *dst, size_t samples, double k)
{
    scale_samples<F, F>(src, dst, samples, static_cast<work_t<F, F>>(k));
}

// 16-bit samples at or below 0 dB in Q15: x * g / 2^15 rounded to nearest,
// ties up, with g the gain rounded to 1/32768. Never saturates. Ties to even
// would cost three more operations per vector for products that lie
// exactly half a step off (one in 32768), moved by one step at most.
// Written as ((x * g >> 14) + 1) >> 1, the same value as
// (x * g + 2^14) >> 15, which the vectoriser knows as the rounding
// high-half multiply (pmulhrsw, where the path has it).
void steady_s16(const uint8_t *src, uint8_t *dst, size_t samples, double k)
{
    // Once per period. A 16-bit g lets the products be widening 16-bit
    // multiplies; a gain that rounds to 1.0 takes the float path.
    const double q = k * 32768 + 0.5;
    if (q >= 32768.0) {
        steady<fmt_s16>(src, dst, samples, k);
        return;
    }
    const auto g = static_cast<int16_t>(q);
    for_blocks(src, dst, samples, 2, 2, [g](const uint8_t *s, uint8_t *d, auto n) {
        map_block<fmt_s16, fmt_s16, int32_t, true>(
            s, d, n, [g](int32_t x, size_t) { return (((x * g) >> 14) + 1) >> 1; });
    });
}

// A stretch of a ramp over frames frames, the cosine turned once per frame.
template <typename F>
void ramp(const uint8_t *src, uint8_t *dst, uint32_t frames, uint32_t channels,
          const gain_ramp_span &r)
{
    using T = work_t<F, F>;
    double c = r.c;
    double sn = r.s;
    uint32_t ch = 0;
    T k = static_cast<T>(r.from + r.delta * 0.5 * (1.0 - c));
    for_blocks(src, dst, size_t{frames} * channels, F::width, F::width,
               [&](const uint8_t *s, uint8_t *d, auto n) {
                   T g[lanes];
                   for (size_t j = 0; j < n; j++) {
                       g[j] = k;
                       if (++ch == channels) {
                           ch = 0;
                           const double next = c * r.cd - sn * r.sd;
                           sn = sn * r.cd + c * r.sd;
                           c = next;
                           k = static_cast<T>(r.from + r.delta * 0.5 * (1.0 - c));
                       }
                   }
                   map_block<F, F, T>(s, d, n, [&g](T x, size_t j) { return x * g[j]; });
               });
}

}  // namespace

const gain_kernels gain_kernel_table = {{
    {AUDIO_FORMAT_PCM_16_BIT, steady_s16, ramp<fmt_s16>},
    {AUDIO_FORMAT_PCM_32_BIT, steady<fmt_s32>, ramp<fmt_s32>},
    {AUDIO_FORMAT_PCM_8_24_BIT, steady<fmt_s8_24>, ramp<fmt_s8_24>},
    {AUDIO_FORMAT_PCM_FLOAT, steady<fmt_float>, ramp<fmt_float>},
}};

}  // namespace PACK_ISA
}  // namespace pack
