/*
 * Sample kernels of the module pack: loading and storing the six formats in
 * blocks, and the block loop that the modules' per-format kernels are built
 * from. Modules pick their kernel once, at set-config time, from a table of
 * instantiations, so that the audio path calls one pointer per period.
 *
 * How samples are stored (the modules' documented results):
 * - 8-bit: unsigned, 128 is silence, full scale 128;
 * - 16-bit, 32-bit: signed, full scale 2^15, 2^31;
 * - 8_24: a signed 24-bit value in the low bits of a 32-bit word (read from
 *   the low 24 bits, written sign-extended), full scale 2^23;
 * - 24-bit packed: three bytes, little-endian, signed, full scale 2^23;
 * - float: [-1, 1]; written values are clipped to it, NaN reads as 0.
 * Integer results are rounded to nearest, ties to even, and saturated at
 * full scale.
 *
 * Every loop works on a block of `lanes` samples held in local arrays, with
 * a trip count the compiler knows, no branch and no library call, so that
 * both GCC's and Clang's vectorisers take it at -O2 on x86-64 (SSE2) and
 * AArch64 (NEON). Saturation is a select on bit masks rather than a
 * conditional, which GCC at -O2 would keep as a branch. A period that is not
 * a whole number of blocks finishes with one block padded in a local copy.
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

namespace pack {

// Samples per block: four 128-bit vectors of floats.
constexpr size_t lanes = 16;

template <typename T> struct bits_of;
template <> struct bits_of<float> {
    using type = uint32_t;
};
template <> struct bits_of<double> {
    using type = uint64_t;
};

// c ? a : b without a branch.
template <typename T> inline T select(bool c, T a, T b)
{
    using U = typename bits_of<T>::type;
    U ua, ub;
    std::memcpy(&ua, &a, sizeof(T));
    std::memcpy(&ub, &b, sizeof(T));
    const U m = U{0} - static_cast<U>(c);
    U r = (ua & m) | (ub & ~m);
    T t;
    std::memcpy(&t, &r, sizeof(T));
    return t;
}

template <typename T> inline T clamp(T v, T lo, T hi)
{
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

// Formats. load gives raw values (the stored integer, 8-bit centred on 0,
// or the float with NaN as 0); store takes raw values of the output format,
// saturates, rounds and writes. Both work on a block of `lanes` samples.
struct fmt_u8 {
    static constexpr uint32_t code = AUDIO_FORMAT_PCM_8_BIT;
    static constexpr uint32_t width = 1;
    static constexpr bool wide = false;
    static constexpr double full = 128.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        uint8_t r[lanes];
        std::memcpy(r, p, sizeof(r));
        for (size_t j = 0; j < lanes; j++) {
            x[j] = static_cast<T>(static_cast<int32_t>(r[j]) - 128);
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        uint8_t r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            T v = round_even(clamp(x[j], T(-128), T(127)));
            r[j] = static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
        }
        std::memcpy(p, r, sizeof(r));
    }
};

struct fmt_s16 {
    static constexpr uint32_t code = AUDIO_FORMAT_PCM_16_BIT;
    static constexpr uint32_t width = 2;
    static constexpr bool wide = false;
    static constexpr double full = 32768.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        int16_t r[lanes];
        std::memcpy(r, p, sizeof(r));
        for (size_t j = 0; j < lanes; j++) {
            x[j] = static_cast<T>(r[j]);
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        int16_t r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            T v = round_even(clamp(x[j], T(-32768), T(32767)));
            r[j] = static_cast<int16_t>(static_cast<int32_t>(v));
        }
        std::memcpy(p, r, sizeof(r));
    }
};

struct fmt_s32 {
    static constexpr uint32_t code = AUDIO_FORMAT_PCM_32_BIT;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = true;
    static constexpr double full = 2147483648.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        int32_t r[lanes];
        std::memcpy(r, p, sizeof(r));
        for (size_t j = 0; j < lanes; j++) {
            x[j] = static_cast<T>(r[j]);
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        static_assert(std::is_same<T, double>::value, "32-bit samples need double");
        int32_t r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            T v = round_even(clamp(x[j], T(-2147483648.0), T(2147483647.0)));
            r[j] = static_cast<int32_t>(v);
        }
        std::memcpy(p, r, sizeof(r));
    }
};

struct fmt_s8_24 {
    static constexpr uint32_t code = AUDIO_FORMAT_PCM_8_24_BIT;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = true;
    static constexpr double full = 8388608.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        uint32_t r[lanes];
        std::memcpy(r, p, sizeof(r));
        for (size_t j = 0; j < lanes; j++) {
            x[j] = static_cast<T>(static_cast<int32_t>(r[j] << 8) >> 8);
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        int32_t r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            T v = round_even(clamp(x[j], T(-8388608), T(8388607)));
            r[j] = static_cast<int32_t>(v);  // sign-extended into the top byte
        }
        std::memcpy(p, r, sizeof(r));
    }
};

struct fmt_s24 {
    static constexpr uint32_t code = AUDIO_FORMAT_PCM_24_BIT_PACKED;
    static constexpr uint32_t width = 3;
    static constexpr bool wide = true;
    static constexpr double full = 8388608.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        for (size_t j = 0; j < lanes; j++) {
            const uint8_t *s = p + j * 3;
            uint32_t v = s[0] | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
            x[j] = static_cast<T>(static_cast<int32_t>(v << 8) >> 8);
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        int32_t r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            r[j] = static_cast<int32_t>(round_even(clamp(x[j], T(-8388608), T(8388607))));
        }
        for (size_t j = 0; j < lanes; j++) {
            const auto v = static_cast<uint32_t>(r[j]);
            p[j * 3] = static_cast<uint8_t>(v);
            p[j * 3 + 1] = static_cast<uint8_t>(v >> 8);
            p[j * 3 + 2] = static_cast<uint8_t>(v >> 16);
        }
    }
};

struct fmt_float {
    static constexpr uint32_t code = AUDIO_FORMAT_PCM_FLOAT;
    static constexpr uint32_t width = 4;
    static constexpr bool wide = false;
    static constexpr double full = 1.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        float r[lanes];
        std::memcpy(r, p, sizeof(r));
        for (size_t j = 0; j < lanes; j++) {
            x[j] = static_cast<T>(select(r[j] == r[j], r[j], 0.0f));
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        float r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            r[j] = static_cast<float>(clamp(x[j], T(-1), T(1)));
        }
        std::memcpy(p, r, sizeof(r));
    }
};

// Floats as they are, neither clipped nor cleaned: the resampler's own
// queue, not a stream format.
struct fmt_raw_float {
    static constexpr uint32_t width = 4;
    static constexpr bool wide = false;
    static constexpr double full = 1.0;
    template <typename T> static void load(const uint8_t *p, T *x)
    {
        float r[lanes];
        std::memcpy(r, p, sizeof(r));
        for (size_t j = 0; j < lanes; j++) {
            x[j] = static_cast<T>(r[j]);
        }
    }
    template <typename T> static void store(uint8_t *p, const T *x)
    {
        float r[lanes];
        for (size_t j = 0; j < lanes; j++) {
            r[j] = static_cast<float>(x[j]);
        }
        std::memcpy(p, r, sizeof(r));
    }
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

// Bytes of one frame at most: 32 channels of 4 bytes.
constexpr size_t max_frame_bytes = 32 * 4;

// Runs body over `frames` frames in blocks of `lanes` frames: body(in, out)
// reads lanes * in_step bytes at in and writes lanes * out_step bytes at
// out. The last, partial block runs on zero-padded local copies, so body
// never sees a short block. in and out may be the same memory when the
// steps are equal: each block is read whole before it is written. Inlined,
// so steps known to the caller are constants in the loop.
template <typename Body>
inline void for_blocks(const uint8_t *src, uint8_t *dst, size_t frames, size_t in_step,
                       size_t out_step, Body &&body)
{
    size_t f = 0;
    for (; f + lanes <= frames; f += lanes) {
        body(src + f * in_step, dst + f * out_step);
    }
    if (f < frames) {
        uint8_t in[lanes * max_frame_bytes];
        uint8_t out[lanes * max_frame_bytes];
        const size_t rest = frames - f;
        std::memcpy(in, src + f * in_step, rest * in_step);
        std::memset(in + rest * in_step, 0, (lanes - rest) * in_step);
        body(in, out);
        std::memcpy(dst + f * out_step, out, rest * out_step);
    }
}

// The same over samples of one format to another, with one multiplier for
// every sample: conversion (a power of two) and a steady gain.
template <typename In, typename Out>
inline void scale_samples(const uint8_t *src, uint8_t *dst, size_t samples, work_t<In, Out> k)
{
    using T = work_t<In, Out>;
    for_blocks(src, dst, samples, In::width, Out::width, [k](const uint8_t *s, uint8_t *d) {
        T x[lanes];
        In::template load<T>(s, x);
        for (size_t j = 0; j < lanes; j++) {
            x[j] *= k;
        }
        Out::template store<T>(d, x);
    });
}

// The multiplier that carries raw values of In into raw values of Out.
template <typename In, typename Out> constexpr double scale_between()
{
    return Out::full / In::full;
}

// Format conversion of a run of samples: exact scaling by a power of two.
template <typename In, typename Out>
inline void convert_samples(const uint8_t *src, uint8_t *dst, size_t samples)
{
    using T = work_t<In, Out>;
    constexpr T k = static_cast<T>(scale_between<In, Out>());
    for_blocks(src, dst, samples, In::width, Out::width, [](const uint8_t *s, uint8_t *d) {
        T x[lanes];
        In::template load<T>(s, x);
        for (size_t j = 0; j < lanes; j++) {
            x[j] *= k;
        }
        Out::template store<T>(d, x);
    });
}

}  // namespace pack

#endif
