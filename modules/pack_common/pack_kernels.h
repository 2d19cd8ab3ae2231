/*
 * Sample kernels of the module pack: loading and storing the six formats in
 * blocks, and the block loop that the modules' per-format kernels are built
 * from. Modules pick their kernel once, at set-config time, from a table of
 * instantiations on the CPU path of the library (pack_cpu.h: SSE2 or AVX2,
 * NEON), so that the audio path calls one pointer per period.
 *
 * How samples are stored (the modules' documented results):
 * - 8-bit: unsigned, 128 is silence, full scale 128;
 * - 16-bit, 32-bit: signed, full scale 2^15, 2^31;
 * - 8_24: a signed 24-bit value in the low bits of a 32-bit word (read from
 *   the low 24 bits, written sign-extended), full scale 2^23;
 * - 24-bit packed: three bytes, little-endian, signed, full scale 2^23;
 * - float: [-1, 1]; written values are clipped to it. A non-finite sample
 *   (NaN, +inf, -inf) reads as 0 wherever a float enters a module, so that
 *   it never reaches a neighbouring sample through a filter or a sum, and NaN
 *   made by the work (infinity times a muting 0) writes as 0.
 * Integer results are rounded to nearest, ties to even, and saturated at
 * full scale.
 *
 * Every loop works on a block of `lanes` samples held in local arrays, in
 * one pass, with a trip count the compiler knows, no branch and no library
 * call, so that
 * both GCC's and Clang's vectorisers take it at -O2 on x86-64 (SSE2) and
 * AArch64 (NEON). Saturation is a select on bit masks rather than a
 * conditional, which GCC at -O2 would keep as a branch. A period that is not
 * a whole number of blocks finishes in blocks of 32, 16 and 8 samples and
 * the last few one by one (for_blocks).
 *
 * Work type: float for 8-bit, 16-bit and float samples, double where a side
 * has more than 24 bits (32-bit, 8_24, 24-bit packed). Loading, scaling by
 * a power of two and storing are exact in either, so conversions give the
 * same bits as a computation in double.
 */
#ifndef ALG_PACK_KERNELS_H
#define ALG_PACK_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "algchain.h"
#include "pack_cpu.h"

namespace pack {
// Compiled once per instruction-set path: see pack_cpu.h.
namespace PACK_ISA {

// Samples per block.
constexpr size_t lanes = 64;

template <typename T> struct bits_of;
template <> struct bits_of<float> {
    using type = uint32_t;
};
template <> struct bits_of<double> {
    using type = uint64_t;
};

// Constant-size copies of samples and their bits use the compiler's builtin:
// _FORTIFY_SOURCE's wrapper of memcpy (which could check nothing here) keeps
// the vectoriser off the per-sample loops, 2 to 6 times slower.

// c ? a : b without a branch.
template <typename T> inline T select(bool c, T a, T b)
{
    using U = typename bits_of<T>::type;
    U ua, ub;
    __builtin_memcpy(&ua, &a, sizeof(T));
    __builtin_memcpy(&ub, &b, sizeof(T));
    const U m = U{0} - static_cast<U>(c);
    U r = (ua & m) | (ub & ~m);
    T t;
    __builtin_memcpy(&t, &r, sizeof(T));
    return t;
}

// NaN (infinity times a muting 0, opposite infinities mixed) writes as 0.
template <typename T> inline T clamp(T v, T lo, T hi)
{
    v = select(v == v, v, T(0));
    v = select(v < lo, lo, v);
    return select(v > hi, hi, v);
}

// Round to nearest, ties to even, in the default rounding mode: adding
// 1.5 * 2^(mantissa bits) leaves no fraction bits, and the sum's parity is
// that of v. Valid for |v| <= 2^22 (float) and 2^51 (double), which the
// clamped values of every format respect.
template <typename T> inline T round_even(T v)
{
    constexpr T magic = std::is_same<T, float>::value ? T(12582912.0) : T(6755399441055744.0);
    T t = v + magic;
    return t - magic;
}

// Formats: the stored sample type `raw`, get (a stored sample as a raw value
// of the work type: the integer, 8-bit centred on 0, or the float with NaN
// as 0) and put (a raw value of the work type saturated, rounded and
// stored).
struct fmt_u8 {
    using raw = uint8_t;
    static constexpr uint32_t width = 1;
    static constexpr bool wide = false;
    static constexpr double full = 128.0;
    static constexpr bool is_float = false;
    static constexpr bool verbatim = true;  // put(get(r)) == r for every r
    template <typename T> static T get(raw r) { return static_cast<T>(int32_t{r} - 128); }
    template <typename T> static raw put(T x)
    {
        return static_cast<raw>(static_cast<int32_t>(round_even(clamp(x, T(-128), T(127)))) + 128);
    }
    template <typename T> static raw put_exact(T x)
    {
        return static_cast<raw>(static_cast<int32_t>(x) + 128);
    }
};

struct fmt_s16 {
    using raw = int16_t;
    static constexpr uint32_t width = 2;
    static constexpr bool wide = false;
    static constexpr double full = 32768.0;
    static constexpr bool is_float = false;
    static constexpr bool verbatim = true;  // put(get(r)) == r for every r
    template <typename T> static T get(raw r) { return static_cast<T>(r); }
    template <typename T> static raw put(T x)
    {
        return static_cast<raw>(static_cast<int32_t>(round_even(clamp(x, T(-32768), T(32767)))));
    }
    template <typename T> static raw put_exact(T x) { return static_cast<raw>(x); }
};

struct fmt_s32 {
    using raw = int32_t;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = true;
    static constexpr double full = 2147483648.0;
    static constexpr bool is_float = false;
    static constexpr bool verbatim = true;  // put(get(r)) == r for every r
    template <typename T> static T get(raw r) { return static_cast<T>(r); }
    template <typename T> static raw put(T x)
    {
        static_assert(std::is_same<T, double>::value, "32-bit samples need double");
        return static_cast<raw>(round_even(clamp(x, T(-2147483648.0), T(2147483647.0))));
    }
    template <typename T> static raw put_exact(T x) { return static_cast<raw>(x); }
};

struct fmt_s8_24 {
    using raw = uint32_t;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = true;
    static constexpr double full = 8388608.0;
    static constexpr bool is_float = false;
    static constexpr bool verbatim = false;  // put(get(r)) == r for every r
    template <typename T> static T get(raw r)
    {
        return static_cast<T>(static_cast<int32_t>(r << 8) >> 8);
    }
    template <typename T> static raw put(T x)
    {
        // Sign-extended into the top byte.
        return static_cast<raw>(
            static_cast<int32_t>(round_even(clamp(x, T(-8388608), T(8388607)))));
    }
    template <typename T> static raw put_exact(T x)
    {
        return static_cast<raw>(static_cast<int32_t>(x));
    }
};

struct fmt_s24 {
    struct raw {
        uint8_t b[3];
    };
    static constexpr uint32_t width = 3;
    static constexpr bool wide = true;
    static constexpr double full = 8388608.0;
    static constexpr bool is_float = false;
    static constexpr bool verbatim = true;  // put(get(r)) == r for every r
    template <typename T> static T get(raw r)
    {
        uint32_t v = r.b[0] | uint32_t{r.b[1]} << 8 | uint32_t{r.b[2]} << 16;
        return static_cast<T>(static_cast<int32_t>(v << 8) >> 8);
    }
    template <typename T> static raw put(T x)
    {
        return bytes_of(static_cast<int32_t>(round_even(clamp(x, T(-8388608), T(8388607)))));
    }
    template <typename T> static raw put_exact(T x) { return bytes_of(static_cast<int32_t>(x)); }
    // The low three bytes of v, least significant first.
    static raw bytes_of(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        return raw{
            {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16)}};
    }
};
static_assert(sizeof(fmt_s24::raw) == 3, "packed 24-bit samples");

struct fmt_float {
    using raw = float;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = false;
    static constexpr double full = 1.0;
    static constexpr bool is_float = true;
    static constexpr bool verbatim = false;  // put(get(r)) == r for every r
    // Finite when the exponent bits are not all set: on the bits, which
    // vectorises as well as the multiply it feeds.
    template <typename T> static T get(raw r)
    {
        uint32_t bits;
        __builtin_memcpy(&bits, &r, 4);
        bits &= 0u - static_cast<uint32_t>((bits & 0x7f800000u) != 0x7f800000u);
        float v;
        __builtin_memcpy(&v, &bits, 4);
        return static_cast<T>(v);
    }
    template <typename T> static raw put(T x) { return static_cast<raw>(clamp(x, T(-1), T(1))); }
    template <typename T> static raw put_exact(T x) { return static_cast<raw>(x); }
};

// Floats as they are, neither clipped nor cleaned: the resampler's own
// queue, not a stream format.
struct fmt_raw_float {
    using raw = float;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = false;
    static constexpr double full = 1.0;
    static constexpr bool is_float = true;
    static constexpr bool verbatim = true;  // put(get(r)) == r for every r
    template <typename T> static T get(raw r) { return static_cast<T>(r); }
    template <typename T> static raw put(T x) { return static_cast<raw>(x); }
    template <typename T> static raw put_exact(T x) { return static_cast<raw>(x); }
};

// The work type of a kernel between two formats.
template <typename A, typename B>
using work_t = typename std::conditional<A::wide || B::wide, double, float>::type;

// Calls fn with a value of the format type of code; false for an unknown code.
template <typename Fn> bool with_format(uint32_t code, Fn &&fn)
{
    switch (code) {
    case AUDIO_FORMAT_PCM_16_BIT: fn(fmt_s16{}); return true;
    case AUDIO_FORMAT_PCM_8_BIT: fn(fmt_u8{}); return true;
    case AUDIO_FORMAT_PCM_32_BIT: fn(fmt_s32{}); return true;
    case AUDIO_FORMAT_PCM_8_24_BIT: fn(fmt_s8_24{}); return true;
    case AUDIO_FORMAT_PCM_FLOAT: fn(fmt_float{}); return true;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED: fn(fmt_s24{}); return true;
    default: return false;
    }
}

// A block's length as a constant of its type, so that the loops over it
// have a trip count the compiler knows: GCC at -O2 vectorises no loop
// whose count it does not know.
template <size_t K> using block_of = std::integral_constant<size_t, K>;

// The frames of a last, partial block after whole blocks: in blocks of
// half a block, a quarter and an eighth where its length has those bits,
// the last few frames one by one.
template <size_t K, typename Body>
inline void for_rest(const uint8_t *src, uint8_t *dst, size_t rest, size_t in_step, size_t out_step,
                     Body body)
{
    if constexpr (K >= 8) {
        if ((rest & K) != 0) {
            body(src, dst, block_of<K>{});
            src += K * in_step;
            dst += K * out_step;
        }
        for_rest<K / 2>(src, dst, rest, in_step, out_step, body);
    } else if ((rest & (2 * K - 1)) != 0) {
        body(src, dst, rest & (2 * K - 1));
    }
}

// Runs body over `frames` frames in blocks: body(in, out, n) reads
// n * in_step bytes at in and writes n * out_step bytes at out, n a
// block_of<lanes> for every whole block and smaller ones for the rest (the
// same arithmetic per sample, so the same results whatever the split). in
// and out may be the same memory when the steps are equal; body then reads
// each sample before it writes it. Inlined, so steps known to the caller
// are constants in the loop.
template <typename Body>
inline void for_blocks(const uint8_t *src, uint8_t *dst, size_t frames, size_t in_step,
                       size_t out_step, Body &&body)
{
    size_t f = 0;
    for (; f + lanes <= frames; f += lanes) {
        body(src + f * in_step, dst + f * out_step, block_of<lanes>{});
    }
    if (f < frames) {
        for_rest<lanes / 2>(src + f * in_step, dst + f * out_step, frames - f, in_step, out_step,
                            body);
    }
}

// Stored sample i at p.
template <typename F> inline typename F::raw read_raw(const uint8_t *p, size_t i)
{
    typename F::raw r;
    __builtin_memcpy(&r, p + i * F::width, F::width);
    return r;
}

// Stores sample i at p. Packed 24-bit samples byte by byte, which the
// vectoriser takes as an interleaved store; a three-byte copy it does not.
template <typename F> inline void write_raw(uint8_t *p, size_t i, typename F::raw r)
{
    if constexpr (std::is_same<F, fmt_s24>::value) {
        p[i * 3] = r.b[0];
        p[i * 3 + 1] = r.b[1];
        p[i * 3 + 2] = r.b[2];
    } else {
        __builtin_memcpy(p + i * F::width, &r, F::width);
    }
}

// A value of the work type as a stored sample: bounded values need neither
// clipping nor rounding.
template <typename Out, typename T, bool bounded> inline typename Out::raw store(T x)
{
    if constexpr (bounded) {
        return Out::template put_exact<T>(x);
    } else {
        return Out::template put<T>(x);
    }
}

// One block: lanes stored samples of In read, op(sample, index) on each,
// lanes samples of Out stored, for a source and destination that never
// overlap (different buffers: a chain shares a buffer only between equal
// configurations), storing straight into the destination.
template <typename In, typename Out, typename T, bool bounded = false, typename N, typename Op>
inline void map_block_apart(const uint8_t *__restrict s, uint8_t *__restrict d, N n, Op &&op)
{
    for (size_t j = 0; j < n; j++) {
        typename In::raw r;
        __builtin_memcpy(&r, s + j * In::width, In::width);
        const T x = op(In::template get<T>(r), j);
        write_raw<Out>(d, j, store<Out, T, bounded>(x));
    }
}

// The same in place: each sample read and written at one address, which
// the vectoriser takes without an alias check.
template <typename In, typename Out, typename T, bool bounded = false, typename N, typename Op>
inline void map_block_in_place(uint8_t *p, N n, Op &&op)
{
    static_assert(In::width == Out::width, "in place needs equal widths");
    for (size_t j = 0; j < n; j++) {
        typename In::raw r;
        __builtin_memcpy(&r, p + j * In::width, In::width);
        const T x = op(In::template get<T>(r), j);
        write_raw<Out>(p, j, store<Out, T, bounded>(x));
    }
}

// One block where source and destination are the same memory or apart
// (never a partial overlap).
template <typename In, typename Out, typename T, bool bounded = false, typename N, typename Op>
inline void map_block(const uint8_t *s, uint8_t *d, N n, Op &&op)
{
    if (s == d) {
        map_block_in_place<In, Out, T, bounded>(d, n, op);
    } else {
        map_block_apart<In, Out, T, bounded>(s, d, n, op);
    }
}

// Samples of one format into another with one multiplier for every sample:
// a steady gain.
template <typename In, typename Out>
inline void scale_samples(const uint8_t *src, uint8_t *dst, size_t samples, work_t<In, Out> k)
{
    using T = work_t<In, Out>;
    for_blocks(src, dst, samples, In::width, Out::width, [k](const uint8_t *s, uint8_t *d, auto n) {
        map_block<In, Out, T>(s, d, n, [k](T x, size_t) { return x * k; });
    });
}

// The multiplier that carries raw values of In into raw values of Out.
template <typename In, typename Out> constexpr double scale_between()
{
    return Out::full / In::full;
}

// Integer samples into float, or into a wider integer format: the scaled
// values are exact and inside the output's range, so nothing saturates or
// rounds.
template <typename In, typename Out> constexpr bool widens()
{
    return !In::is_float && (Out::is_float || Out::full >= In::full);
}

// log2 of a format's full scale.
template <typename F> constexpr int full_bits()
{
    int n = 0;
    for (double f = F::full; f > 1.0; f /= 2) {
        n++;
    }
    return n;
}

// A raw integer value of In as a raw value of Out, both integer formats, in
// 32-bit integers: shifted left when Out is wider (exact), else shifted
// right rounding to nearest with ties to even and saturated at the top (the
// bottom cannot be passed). The same values as the scaling in double.
template <typename In, typename Out> inline int32_t rescale_int(int32_t x)
{
    constexpr int shift = full_bits<Out>() - full_bits<In>();
    if constexpr (shift >= 0) {
        return static_cast<int32_t>(static_cast<uint32_t>(x) << shift);
    } else {
        constexpr int n = -shift;
        constexpr int32_t top = static_cast<int32_t>(Out::full - 1);
        int32_t q = x >> n;
        const int32_t r = x & ((int32_t{1} << n) - 1);
        // Up when the remainder passes half a step, or is half and q odd.
        q += (r + (q & 1) + (int32_t{1} << (n - 1)) - 1) >> n;
        return q > top ? top : q;
    }
}

// Format conversion of a run of samples between two different buffers:
// exact scaling by a power of two. Between integer formats in integers;
// integers into float in single precision, which rounds a 32-bit value
// once, as double then float would, scaling by a power of two being exact.
template <typename In, typename Out>
inline void convert_samples(const uint8_t *src, uint8_t *dst, size_t samples)
{
    if constexpr (!In::is_float && !Out::is_float) {
        for_blocks(src, dst, samples, In::width, Out::width,
                   [](const uint8_t *s, uint8_t *d, auto n) {
                       map_block_apart<In, Out, int32_t, true>(
                           s, d, n, [](int32_t x, size_t) { return rescale_int<In, Out>(x); });
                   });
    } else {
        using T =
            typename std::conditional<In::is_float || !Out::is_float, work_t<In, Out>, float>::type;
        constexpr T k = static_cast<T>(scale_between<In, Out>());
        for_blocks(src, dst, samples, In::width, Out::width,
                   [](const uint8_t *s, uint8_t *d, auto n) {
                       map_block_apart<In, Out, T, widens<In, Out>()>(
                           s, d, n, [](T x, size_t) { return x * k; });
                   });
    }
}

// Non-finite floats among samples floats at src: those whose exponent bits
// are all set. On the bits, so that it vectorises and raises nothing.
inline uint32_t count_nonfinite(const uint8_t *src, size_t samples)
{
    uint32_t count = 0;
    // Read in place: a copy into a local block first would be stored in
    // halves and loaded whole, which the CPU cannot forward.
    for_blocks(src, nullptr, samples, 4, 0, [&count](const uint8_t *s, uint8_t *, auto n) {
        uint32_t block = 0;
        for (size_t j = 0; j < n; j++) {
            uint32_t bits;
            __builtin_memcpy(&bits, s + j * 4, 4);
            block += static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
        }
        count += block;
    });
    return count;
}

// Floats copied with every non-finite one made 0 and the others kept as
// they are (beyond full scale too): the pass of a float stream that a
// module leaves unchanged. src and dst may be the same memory.
inline void clean_floats(const uint8_t *src, uint8_t *dst, size_t samples)
{
    for_blocks(src, dst, samples, 4, 4, [](const uint8_t *s, uint8_t *d, auto n) {
        map_block<fmt_float, fmt_raw_float, float>(s, d, n, [](float x, size_t) { return x; });
    });
}

// The format type of a format code.
template <uint32_t F> struct format_of;
template <> struct format_of<AUDIO_FORMAT_PCM_8_BIT> {
    using type = fmt_u8;
};
template <> struct format_of<AUDIO_FORMAT_PCM_16_BIT> {
    using type = fmt_s16;
};
template <> struct format_of<AUDIO_FORMAT_PCM_32_BIT> {
    using type = fmt_s32;
};
template <> struct format_of<AUDIO_FORMAT_PCM_8_24_BIT> {
    using type = fmt_s8_24;
};
template <> struct format_of<AUDIO_FORMAT_PCM_FLOAT> {
    using type = fmt_float;
};
template <> struct format_of<AUDIO_FORMAT_PCM_24_BIT_PACKED> {
    using type = fmt_s24;
};

// One sample at a time as a fraction of full scale in double, for code
// outside the block kernels: the same conversions, one sample per call.
template <uint32_t F> struct codec {
    using format = typename format_of<F>::type;
    static constexpr uint32_t width = format::width;
    static double read(const uint8_t *p, size_t i)
    {
        return format::template get<double>(read_raw<format>(p, i)) * (1.0 / format::full);
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        write_raw<format>(p, i, format::template put<double>(x * format::full));
    }
};

}  // namespace PACK_ISA
}  // namespace pack

#endif
