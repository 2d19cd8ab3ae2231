// The convert's kernels on one instruction-set path (pack_cpu.h).
#include "convert_kernels.h"

#include <utility>

#include "algchain.h"
#include "pack_kernels.h"

namespace pack {
namespace PACK_ISA {

namespace {

template <typename In, typename Out>
void convert_kernel_of(const uint8_t *src, uint8_t *dst, size_t samples)
{
    convert_samples<In, Out>(src, dst, samples);
}

// xorshift64*: its top 32 bits pass the usual tests of uniformity, and a
// step costs a few integer operations.
inline uint64_t next_noise(uint64_t *state)
{
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    return x * 0x2545F4914F6CDD1Dull;
}

// The conversion with TPDF dither: the raw value in steps of Out plus the
// difference of two uniform values of [0, 1), then rounded and saturated.
template <typename In, typename Out>
void dither_kernel_of(const uint8_t *src, uint8_t *dst, size_t samples, uint64_t *state)
{
    using T = work_t<In, Out>;
    constexpr T k = static_cast<T>(scale_between<In, Out>());
    constexpr T unit = T(1.0 / 4294967296.0);
    uint64_t s = *state;
    for_blocks(
        src, dst, samples, In::width, Out::width, [&s](const uint8_t *b, uint8_t *d, auto n) {
            T noise[lanes];
            for (size_t j = 0; j < n; j++) {
                const uint64_t r = next_noise(&s);
                noise[j] = (static_cast<T>(r >> 32) - static_cast<T>(r & 0xffffffffu)) * unit;
            }
            map_block_apart<In, Out, T>(b, d, n,
                                        [&noise](T x, size_t j) { return x * k + noise[j]; });
        });
    // The generator runs on to a whole block's worth after a partial one, as
    // it always has, so that the noise of later periods stays as it was.
    for (size_t j = samples % lanes; j != 0 && j < lanes; j++) {
        next_noise(&s);
    }
    *state = s;
}

// Dither serves reductions to 16 or 8 bits from a format of more resolution.
template <typename In, typename Out> constexpr dither_kernel dither_of()
{
    if constexpr (!Out::is_float && Out::full <= 32768.0 &&
                  (In::is_float || In::full > Out::full)) {
        return dither_kernel_of<In, Out>;
    } else {
        return nullptr;
    }
}

// The formats by code - 1.
template <uint32_t Code> using format_at = typename format_of<Code + 1>::type;

template <uint32_t I, uint32_t... O>
constexpr void row(convert_kernels &t, std::integer_sequence<uint32_t, O...>)
{
    ((t.convert[I][O] = convert_kernel_of<format_at<I>, format_at<O>>), ...);
    ((t.dithered[I][O] = dither_of<format_at<I>, format_at<O>>()), ...);
}

template <uint32_t... I> constexpr convert_kernels table_of(std::integer_sequence<uint32_t, I...>)
{
    convert_kernels t{};
    (row<I>(t, std::make_integer_sequence<uint32_t, convert_formats>{}), ...);
    return t;
}

}  // namespace

const convert_kernels convert_kernel_table =
    table_of(std::make_integer_sequence<uint32_t, convert_formats>{});

}  // namespace PACK_ISA
}  // namespace pack
