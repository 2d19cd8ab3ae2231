/*
 * Shared helpers of the module pack: period sizing, stream checks, sample
 * reading and writing for the six formats, parameter reading and query
 * replies. Header only; modules include it beside algchain.h.
 *
 * Samples are read as doubles in [-1, 1) of full scale (exact for every
 * integer format) and written back with round-to-nearest and saturation:
 * - 8-bit: unsigned, 128 is silence, full scale 128;
 * - 16-bit, 32-bit: signed, full scale 2^15, 2^31;
 * - 8_24: a signed 24-bit value in the low bits of a 32-bit word (read from
 *   the low 24 bits, written sign-extended), full scale 2^23;
 * - 24-bit packed: three bytes, little-endian, signed, full scale 2^23;
 * - float: [-1, 1]; written values are clipped to it, NaN reads as 0.
 */
#ifndef ALG_PACK_COMMON_H
#define ALG_PACK_COMMON_H

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algchain.h"

namespace pack {

// Bounds that keep every size product far inside 32 bits.
constexpr uint32_t max_channels = 32;
constexpr uint64_t max_samples = 1u << 22;

// Frames of one period: the given period_size, or the one the library
// derives from period and sample_rate (the module's configuration may lack it).
inline uint32_t period_frames(const alg_cfg &c)
{
    if (c.period_size != 0) {
        return c.period_size;
    }
    if (c.period == 0 || c.sample_rate == 0) {
        return 0;
    }
    return compute_period_size(c.period, c.sample_rate);
}

inline bool is_known_format(uint32_t format)
{
    return format >= AUDIO_FORMAT_PCM_16_BIT && format <= AUDIO_FORMAT_PCM_24_BIT_PACKED;
}

// A configuration a module can size buffers and loops by.
inline bool is_stream(const alg_cfg &c)
{
    uint32_t frames = period_frames(c);
    return c.sample_rate != 0 && c.channel_num >= 1 && c.channel_num <= max_channels &&
           is_known_format(c.format) && frames != 0 &&
           uint64_t{frames} * c.channel_num <= max_samples;
}

// Bytes of one period of a configuration that is_stream accepts.
inline uint32_t period_bytes(const alg_cfg &c)
{
    return period_frames(c) * c.channel_num * get_byte_width(c.format);
}

// Same rate, channels, format and period length in frames.
inline bool same_stream(const alg_cfg &a, const alg_cfg &b)
{
    return a.sample_rate == b.sample_rate && a.channel_num == b.channel_num &&
           a.format == b.format && period_frames(a) == period_frames(b);
}

// The rates that the store file can name.
inline bool is_store_rate(uint32_t rate)
{
    static constexpr uint32_t rates[] = {384000, 192000, 176400, 96000, 88200, 48000, 44100,
                                         32000,  24000,  22050,  16000, 12000, 11025, 8000};
    for (uint32_t r : rates) {
        if (r == rate) {
            return true;
        }
    }
    return false;
}

// A buffer that holds at least bytes of samples.
inline bool holds(const alg_buffer *b, uint64_t bytes)
{
    return b != nullptr && b->data != nullptr && b->size >= bytes;
}

// Full-scale x as an integer of [lo, hi], rounded to nearest.
inline int32_t quantise(double x, double scale, int32_t lo, int32_t hi)
{
    double v = x * scale;
    if (v >= hi) {
        return hi;
    }
    if (v <= lo) {
        return lo;
    }
    return static_cast<int32_t>(std::lrint(v));
}

inline int32_t sign_extend_24(uint32_t v)
{
    return static_cast<int32_t>(v << 8) >> 8;
}

template <uint32_t F> struct codec;

template <> struct codec<AUDIO_FORMAT_PCM_8_BIT> {
    static constexpr uint32_t width = 1;
    static double read(const uint8_t *p, size_t i) { return (int32_t{p[i]} - 128) * (1.0 / 128); }
    static void write(uint8_t *p, size_t i, double x)
    {
        p[i] = static_cast<uint8_t>(quantise(x, 128.0, -128, 127) + 128);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_16_BIT> {
    static constexpr uint32_t width = 2;
    static double read(const uint8_t *p, size_t i)
    {
        int16_t v;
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
        return std::isnan(v) ? 0.0 : v;
    }
    static void write(uint8_t *p, size_t i, double x)
    {
        float v = static_cast<float>(x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x));
        std::memcpy(p + i * 4, &v, 4);
    }
};

template <> struct codec<AUDIO_FORMAT_PCM_24_BIT_PACKED> {
    static constexpr uint32_t width = 3;
    static double read(const uint8_t *p, size_t i)
    {
        const uint8_t *s = p + i * 3;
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

// Calls fn with the codec of format, so that sample loops are chosen once
// per block rather than once per sample. False for an unknown format.
template <typename Fn> bool with_format(uint32_t format, Fn &&fn)
{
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

// The configuration pair of a set-config command, or null when the payload
// is not one.
inline const alg_module_cfg *module_cfg_of(uint32_t in_size, const void *in_data)
{
    if (in_data == nullptr || in_size != sizeof(alg_module_cfg)) {
        return nullptr;
    }
    return static_cast<const alg_module_cfg *>(in_data);
}

// Reads key as a finite decimal number with nothing after it.
// 0 when read, -ENOENT when absent, -EINVAL when it is no such number.
inline int32_t read_decimal(void *parms, const char *key, double *value)
{
    if (!has_str_parameter(parms, key)) {
        return -ENOENT;
    }
    char text[64] = {};
    if (parse_str_parameter(parms, key, text, sizeof(text)) < 1 || text[0] == '\0') {
        return -EINVAL;
    }
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) {
        return -EINVAL;
    }
    *value = v;
    return 0;
}

// Reads key as an integer of [lo, hi]; results as read_decimal.
inline int32_t read_int_in(void *parms, const char *key, int32_t lo, int32_t hi, int32_t *value)
{
    if (!has_str_parameter(parms, key)) {
        return -ENOENT;
    }
    int32_t v = 0;
    if (parse_int_parameter(parms, key, &v) < 0 || v < lo || v > hi) {
        return -EINVAL;
    }
    *value = v;
    return 0;
}

// Builds the answer to a parameter query: "k1=v1;k2=v2", one pair per key
// asked for, into the caller's reply area.
class reply_writer {
public:
    // Appends one "key=value" pair, value formatted as printf does.
    __attribute__((format(printf, 3, 4))) void add(const char *key, const char *fmt, ...)
    {
        size_t room = sizeof(text_) - used_;
        int n = std::snprintf(text_ + used_, room, "%s%s=", used_ ? ";" : "", key);
        if (n < 0 || static_cast<size_t>(n) >= room) {
            overflow_ = true;
            return;
        }
        used_ += static_cast<size_t>(n);
        room -= static_cast<size_t>(n);
        va_list args;
        va_start(args, fmt);
        n = std::vsnprintf(text_ + used_, room, fmt, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= room) {
            overflow_ = true;
            return;
        }
        used_ += static_cast<size_t>(n);
    }

    // Copies the answer and its terminator into reply_data (capacity
    // *reply_size) and sets *reply_size to the answer's length without the
    // terminator. -ENOENT when no key was answered, -EINVAL for a missing
    // reply area, -ENOSPC when the answer does not fit (nothing written).
    int32_t finish(uint32_t *reply_size, void *reply_data) const
    {
        if (used_ == 0 && !overflow_) {
            return -ENOENT;
        }
        if (reply_size == nullptr || reply_data == nullptr) {
            return -EINVAL;
        }
        if (overflow_ || used_ + 1 > *reply_size) {
            return -ENOSPC;
        }
        std::memcpy(reply_data, text_, used_ + 1);
        *reply_size = static_cast<uint32_t>(used_);
        return 0;
    }

private:
    char text_[256] = {};
    size_t used_ = 0;
    bool overflow_ = false;
};

}  // namespace pack

#endif
