// The mix's channel maps on one instruction-set path (pack_cpu.h).
#include "mix_kernels.h"

#include <type_traits>

#include "algchain.h"
#include "pack_kernels.h"

namespace pack {
namespace PACK_ISA {

namespace {

// Maps a block of lanes frames of ni channels at s to lanes frames of no
// channels at d. Input and output are different buffers (their channel
// counts differ), hence the restrict pointers. NI and NO, when not 0, fix
// the counts at compile time so that the map's loops have constant trip
// counts.
template <typename F, uint32_t NI, uint32_t NO, typename Map>
inline void mix_blocks(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no,
                       Map map)
{
    const uint32_t in_ch = NI ? NI : ni;
    const uint32_t out_ch = NO ? NO : no;
    for_blocks(src, dst, frames, size_t{in_ch} * F::width, size_t{out_ch} * F::width,
               [&](const uint8_t *s, uint8_t *d, auto n) { map(s, d, n, in_ch, out_ch); });
}

// A stored sample as it is written back: the same bits where the format
// allows (integers), else through the work type (float cleaning and
// clipping, 8_24 sign extension).
template <typename F> inline typename F::raw rewrite(typename F::raw r)
{
    if constexpr (F::verbatim) {
        return r;
    } else {
        using T = work_t<F, F>;
        return F::template put<T>(F::template get<T>(r));
    }
}

// The average of a 16-bit pair in integers, ties to even: what the
// computation in double gives.
inline int16_t average(int16_t a, int16_t b)
{
    const int32_t s = int32_t{a} + b;
    const int32_t q = s >> 1;
    return static_cast<int16_t>(q + (s & q & 1));
}

// The average of the channels, summed in channel order. Float samples of
// more than two channels are summed in double: a single-precision sum that
// cancels loses the low bits of its result.
template <typename F, uint32_t NI>
void to_mono(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using T = typename std::conditional<std::is_same<F, fmt_float>::value && NI != 2, double,
                                        work_t<F, F>>::type;
    mix_blocks<F, NI, 1>(
        src, dst, frames, ni, no,
        [](const uint8_t *__restrict s, uint8_t *__restrict out, auto block_frames, uint32_t n,
           uint32_t) {
            for (size_t f = 0; f < block_frames; f++) {
                if constexpr (std::is_same<F, fmt_s16>::value && NI == 2) {
                    write_raw<F>(out, f, average(read_raw<F>(s, f * 2), read_raw<F>(s, f * 2 + 1)));
                } else {
                    T sum = 0;  // 0 + x, as the sum in double begins: -0 reads as +0
                    for (uint32_t c = 0; c < n; c++) {
                        sum += F::template get<T>(read_raw<F>(s, f * n + c));
                    }
                    write_raw<F>(out, f, F::template put<T>(sum / static_cast<T>(n)));
                }
            }
        });
}

template <typename F, uint32_t NO>
void from_mono(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using raw = typename F::raw;
    mix_blocks<F, 1, NO>(src, dst, frames, ni, no,
                         [](const uint8_t *__restrict s, uint8_t *__restrict out, auto block_frames,
                            uint32_t, uint32_t n) {
                             for (size_t f = 0; f < block_frames; f++) {
                                 const raw v = rewrite<F>(read_raw<F>(s, f));
                                 for (uint32_t c = 0; c < n; c++) {
                                     write_raw<F>(out, f * n + c, v);
                                 }
                             }
                         });
}

template <typename F>
void stereo_to_quad(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using raw = typename F::raw;
    mix_blocks<F, 2, 4>(src, dst, frames, ni, no,
                        [](const uint8_t *__restrict s, uint8_t *__restrict out, auto block_frames,
                           uint32_t, uint32_t) {
                            for (size_t f = 0; f < block_frames; f++) {
                                const raw l = rewrite<F>(read_raw<F>(s, f * 2));
                                const raw r = rewrite<F>(read_raw<F>(s, f * 2 + 1));
                                write_raw<F>(out, f * 4, l);
                                write_raw<F>(out, f * 4 + 1, r);
                                write_raw<F>(out, f * 4 + 2, l);
                                write_raw<F>(out, f * 4 + 3, r);
                            }
                        });
}

template <typename F>
void quad_to_stereo(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using T = work_t<F, F>;
    mix_blocks<F, 4, 2>(
        src, dst, frames, ni, no,
        [](const uint8_t *__restrict s, uint8_t *__restrict out, auto block_frames, uint32_t,
           uint32_t) {
            for (size_t f = 0; f < block_frames; f++) {
                if constexpr (std::is_same<F, fmt_s16>::value) {
                    write_raw<F>(out, f * 2,
                                 average(read_raw<F>(s, f * 4), read_raw<F>(s, f * 4 + 2)));
                    write_raw<F>(out, f * 2 + 1,
                                 average(read_raw<F>(s, f * 4 + 1), read_raw<F>(s, f * 4 + 3)));
                } else {
                    const T fl = F::template get<T>(read_raw<F>(s, f * 4));
                    const T fr = F::template get<T>(read_raw<F>(s, f * 4 + 1));
                    const T bl = F::template get<T>(read_raw<F>(s, f * 4 + 2));
                    const T br = F::template get<T>(read_raw<F>(s, f * 4 + 3));
                    write_raw<F>(out, f * 2, F::template put<T>((fl + bl) / T(2)));
                    write_raw<F>(out, f * 2 + 1, F::template put<T>((fr + br) / T(2)));
                }
            }
        });
}

template <typename F> constexpr mix_format_kernels maps_of(uint32_t format)
{
    return {format,          to_mono<F, 2>,   to_mono<F, 4>,     to_mono<F, 0>,    from_mono<F, 2>,
            from_mono<F, 4>, from_mono<F, 0>, stereo_to_quad<F>, quad_to_stereo<F>};
}

}  // namespace

const mix_kernels mix_kernel_table = {{
    maps_of<fmt_s16>(AUDIO_FORMAT_PCM_16_BIT),
    maps_of<fmt_u8>(AUDIO_FORMAT_PCM_8_BIT),
    maps_of<fmt_s32>(AUDIO_FORMAT_PCM_32_BIT),
    maps_of<fmt_s8_24>(AUDIO_FORMAT_PCM_8_24_BIT),
    maps_of<fmt_float>(AUDIO_FORMAT_PCM_FLOAT),
    maps_of<fmt_s24>(AUDIO_FORMAT_PCM_24_BIT_PACKED),
}};

}  // namespace PACK_ISA
}  // namespace pack
