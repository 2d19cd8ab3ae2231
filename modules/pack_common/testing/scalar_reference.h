// The pack's former scalar sample code, kept as the reference that the
// block kernels are checked against: every sample through double, rounded
// with lrint, saturated with branches.
#ifndef ALG_PACK_SCALAR_REFERENCE_H
#define ALG_PACK_SCALAR_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algchain.h"

namespace scalar_ref {

// Full-scale x as an integer of [lo, hi], rounded to nearest.
inline int32_t quantise(double x, double scale, int32_t lo, int32_t hi)
{
    double v = x * scale;
    // NaN fails both comparisons below, so without this test it would reach lrint, whose result
    // for NaN is unspecified.
    if (std::isnan(v)) {
        return 0;
    }
    // The limits are tested in double before the conversion, so infinities and huge values never
    // reach lrint. At scale 32768, x = 1.0 gives 32768, which is at or above 32767 and comes out
    // as 32767.
    if (v >= hi) {
        return hi;
    }
    if (v <= lo) {
        return lo;
    }
    // lrint follows the current rounding mode; in the default one ties go to the even neighbour,
    // so 0.5 gives 0 while 1.5 and 2.5 both give 2.
    return static_cast<int32_t>(std::lrint(v));
}

// Moves bit 23 into the sign position and shifts it back arithmetically, which also discards the
// top byte: 0xFF000080 gives 128, 0x800000 gives -8388608.
inline int32_t sign_extend_24(uint32_t v)
{
    return static_cast<int32_t>(v << 8) >> 8;
}

// Left undefined here, so a format without a specialisation fails to compile. In each codec the
// index i counts samples, not bytes, and doubles carry full scale as 1.0.
template <uint32_t F> struct codec;

template <> struct codec<AUDIO_FORMAT_PCM_8_BIT> {
    static constexpr uint32_t width = 1;
    // Unsigned samples are centred on 128: byte 0 reads as -1.0, 128 as 0 and 255 as 127/128.
    static double read(const uint8_t *p, size_t i) { return (int32_t{p[i]} - 128) * (1.0 / 128); }
    static void write(uint8_t *p, size_t i, double x)
    {
        // The quantised range -128 to 127 moves to 0 to 255, so the cast cannot wrap; NaN lands on
        // 128, the zero level.
        p[i] = static_cast<uint8_t>(quantise(x, 128.0, -128, 127) + 128);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_16_BIT> {
    static constexpr uint32_t width = 2;
    static double read(const uint8_t *p, size_t i)
    {
        int16_t v;
        // Copied bytewise because p need not be aligned for the sample type.
        std::memcpy(&v, p + i * 2, 2);
        return v * (1.0 / 32768);
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        int16_t v = static_cast<int16_t>(quantise(x, 32768.0, INT16_MIN, INT16_MAX));
        std::memcpy(p + i * 2, &v, 2);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_32_BIT> {
    static constexpr uint32_t width = 4;
    static double read(const uint8_t *p, size_t i)
    {
        int32_t v;
        std::memcpy(&v, p + i * 4, 4);
        // A double holds every int32_t exactly, so nothing is lost before the write rounds.
        return v * (1.0 / 2147483648.0);
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        int32_t v = quantise(x, 2147483648.0, INT32_MIN, INT32_MAX);
        std::memcpy(p + i * 4, &v, 4);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_8_24_BIT> {
    static constexpr uint32_t width = 4;
    static double read(const uint8_t *p, size_t i)
    {
        uint32_t v;
        std::memcpy(&v, p + i * 4, 4);
        return sign_extend_24(v) * (1.0 / 8388608);
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        // Storing the signed value fills the top byte with copies of the sign: -1 is stored as
        // 0xFFFFFFFF. steps_apart checks this when its written flag is set.
        int32_t v = quantise(x, 8388608.0, -8388608, 8388607);
        std::memcpy(p + i * 4, &v, 4);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_FLOAT> {
    static constexpr uint32_t width = 4;
    static double read(const uint8_t *p, size_t i)
    {
        float v;
        std::memcpy(&v, p + i * 4, 4);
        // Finite values beyond full scale pass unclamped, so a gain of 0.5 still turns 1.5 into
        // 0.75; only the write limits the range.
        return std::isfinite(v) ? v : 0.0;
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        // Unlike the read, which makes infinities 0, the write clamps them to 1.0 or -1.0; only
        // NaN becomes 0.
        float v = static_cast<float>(std::isnan(x) ? 0.0 : (x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x)));
        std::memcpy(p + i * 4, &v, 4);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_24_BIT_PACKED> {
    static constexpr uint32_t width = 3;
    static double read(const uint8_t *p, size_t i)
    {
        const uint8_t *s = p + i * 3;
        // The lowest byte comes first whatever the byte order of the host.
        uint32_t v = s[0] | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
        return sign_extend_24(v) * (1.0 / 8388608);
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        uint32_t v = static_cast<uint32_t>(quantise(x, 8388608.0, -8388608, 8388607));
        uint8_t *d = p + i * 3;
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
    }
};

// Calls fn with the codec of format.
template <typename Fn> bool with_format(uint32_t format, Fn &&fn)
{
    // The codec is passed as an empty object so that a generic lambda can recover its type with
    // decltype. An unknown format returns false without calling fn.
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: fn(codec<AUDIO_FORMAT_PCM_16_BIT>{}); return true;
    case AUDIO_FORMAT_PCM_8_BIT: fn(codec<AUDIO_FORMAT_PCM_8_BIT>{}); return true;
    case AUDIO_FORMAT_PCM_32_BIT: fn(codec<AUDIO_FORMAT_PCM_32_BIT>{}); return true;
    case AUDIO_FORMAT_PCM_8_24_BIT: fn(codec<AUDIO_FORMAT_PCM_8_24_BIT>{}); return true;
    case AUDIO_FORMAT_PCM_FLOAT: fn(codec<AUDIO_FORMAT_PCM_FLOAT>{}); return true;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED: fn(codec<AUDIO_FORMAT_PCM_24_BIT_PACKED>{}); return true;
    default: return false;
    }
}

// Converts n samples as the convert module did.
inline void convert(uint32_t in_format, uint32_t out_format, const uint8_t *src, uint8_t *dst,
                    size_t n)
{
    // Equal formats skip the codecs, so floats above 1.0 are not clamped and the top byte of 8.24
    // samples is kept as it is.
    if (in_format == out_format) {
        std::memmove(dst, src, n * get_byte_width(in_format));
        if (in_format == AUDIO_FORMAT_PCM_FLOAT) {
            for (size_t i = 0; i < n; i++) {  // copied, with NaN and infinities made 0
                float v;
                std::memcpy(&v, dst + i * 4, 4);
                v = std::isfinite(v) ? v : 0.0f;
                std::memcpy(dst + i * 4, &v, 4);
            }
        }
        return;
    }
    // Samples are converted in ascending order, so dst must not share memory with src when the
    // output is wider: the first 32-bit write would cover the second 16-bit sample.
    with_format(in_format, [&](auto in) {
        with_format(out_format, [&](auto out) {
            for (size_t i = 0; i < n; i++) {
                decltype(out)::write(dst, i, decltype(in)::read(src, i));
            }
        });
    });
}

// One period of the gain, frame f multiplied by gains[f].
inline void gain(uint32_t format, const uint8_t *src, uint8_t *dst, uint32_t frames,
                 uint32_t channels, const double *gains)
{
    with_format(format, [&](auto c) {
        using codec = decltype(c);
        // i runs on across frames while k changes once per frame, so all channels of a frame get
        // the same gain; gains must hold frames entries.
        size_t i = 0;
        for (uint32_t f = 0; f < frames; f++) {
            const double k = gains[f];
            for (uint32_t ch = 0; ch < channels; ch++, i++) {
                codec::write(dst, i, codec::read(src, i) * k);
            }
        }
    });
}

// One period of the mix from ni to no channels, as the mix module did.
inline void mix(uint32_t format, const uint8_t *src, uint8_t *dst, uint32_t frames, uint32_t ni,
                uint32_t no)
{
    with_format(format, [&](auto c) {
        using codec = decltype(c);
        for (size_t f = 0; f < frames; f++) {
            const size_t i = f * ni;
            const size_t o = f * no;
            // This is tested first, so one channel to one also comes here and is divided by 1.
            if (no == 1) {
                double sum = 0;
                for (uint32_t ch = 0; ch < ni; ch++) {
                    sum += codec::read(src, i + ch);
                }
                // Dividing before the only rounding keeps the mean within full scale: 16-bit
                // samples 1 and 2 give 1.5, stored as 2.
                codec::write(dst, o, sum / ni);
            } else if (ni == 1) {
                const double x = codec::read(src, i);
                for (uint32_t ch = 0; ch < no; ch++) {
                    codec::write(dst, o + ch, x);
                }
            } else if (ni == 2 && no == 4) {
                const double l = codec::read(src, i);
                const double r = codec::read(src, i + 1);
                codec::write(dst, o, l);
                codec::write(dst, o + 1, r);
                codec::write(dst, o + 2, l);
                codec::write(dst, o + 3, r);
            } else {  // 4 to 2
                // Channels 0 and 2 make the first output, 1 and 3 the second, which undoes the
                // duplication of the 2 to 4 case. Each input frame must hold at least four
                // channels here.
                codec::write(dst, o, (codec::read(src, i) + codec::read(src, i + 2)) / 2);
                codec::write(dst, o + 1, (codec::read(src, i + 1) + codec::read(src, i + 3)) / 2);
            }
        }
    });
}

}  // namespace scalar_ref

#endif
