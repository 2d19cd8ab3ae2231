/*
 * Shared helpers of the module pack: period sizing, stream checks,
 * parameter reading, query replies and the self-description answer. Header
 * only; modules include it beside algchain.h. The sample kernels are in
 * pack_kernels.h, which it includes.
 */
#ifndef ALG_PACK_COMMON_H
#define ALG_PACK_COMMON_H

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "pack_kernels.h"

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

// Whether a side's period holds channel planes (NONE_INTERLACED with more
// than one channel: each channel's frames after the previous channel's)
// rather than interleaved frames (ALL_INTERLACED, INTERLACE_UNDEFINE, and
// every mono side).
inline bool holds_planes(const alg_cfg &c)
{
    return c.interlace == NONE_INTERLACED && c.channel_num > 1;
}

// One period of frames frames of channels samples of W bytes, from
// interleaved frames into channel planes (to_planes) or back.
template <size_t W>
void move_samples(const uint8_t *src, uint8_t *dst, uint32_t frames, uint32_t channels,
                  bool to_planes)
{
    for (uint32_t c = 0; c < channels; c++) {
        for (uint32_t f = 0; f < frames; f++) {
            const size_t in_frame = (size_t{f} * channels + c) * W;
            const size_t in_plane = (size_t{c} * frames + f) * W;
            std::memcpy(dst + (to_planes ? in_plane : in_frame),
                        src + (to_planes ? in_frame : in_plane), W);
        }
    }
}

// The same for a sample width of 1 to 4 bytes.
inline void move_samples(const uint8_t *src, uint8_t *dst, uint32_t frames, uint32_t channels,
                         uint32_t width, bool to_planes)
{
    switch (width) {
    case 1: move_samples<1>(src, dst, frames, channels, to_planes); break;
    case 2: move_samples<2>(src, dst, frames, channels, to_planes); break;
    case 3: move_samples<3>(src, dst, frames, channels, to_planes); break;
    default: move_samples<4>(src, dst, frames, channels, to_planes); break;
    }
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

// The configuration pair of a set-config command, or null when the payload
// is not one.
inline const alg_module_cfg *module_cfg_of(uint32_t in_size, const void *in_data)
{
    if (in_data == nullptr || in_size != sizeof(alg_module_cfg)) {
        return nullptr;
    }
    return static_cast<const alg_module_cfg *>(in_data);
}

// Reads key as an integer of [lo, hi]. 0 when read, -ENOENT when absent,
// -EINVAL when it is no such integer (as parse_double_parameter answers).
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

// One parameter of a module's self-description. Null fields are left out.
struct param_info {
    const char *key;
    const char *type;  // int, float, bool or enum
    const char *min;
    const char *max;
    const char *default_value;
    const char *unit;
    const char *values;  // enum only: a|b|c
    const char *access;  // set, get or set,get
    const char *description;
};

// One read-only query of a module's self-description.
struct query_info {
    const char *key;
    const char *type;
    const char *unit;
    const char *description;
};

// What a module says of itself in answer to ALG_DESCRIBE_KEY.
struct module_info {
    const char *name;
    const char *version;
    const char *description;
    const char *formats;  // format names without the AUDIO_FORMAT_ prefix, comma-separated
    const char *accepts;
    const param_info *params;
    size_t param_count;
    const query_info *queries;
    size_t query_count;
};

// Non-finite float samples (NaN, +inf, -inf) that a module read as 0, per
// direction since the instance was made: the read-only queries
// "nonfinite_samples" (forward) and "rnonfinite_samples" (reverse).
struct nonfinite_count {
    uint64_t forward;
    uint64_t reverse;
};

constexpr const char *nonfinite_key = "nonfinite_samples";
constexpr const char *rnonfinite_key = "rnonfinite_samples";

// Their lines in a self-description.
constexpr query_info nonfinite_query = {
    "nonfinite_samples", "int", "samples",
    "forward float samples that were NaN or infinite, read as 0"};
constexpr query_info rnonfinite_query = {
    "rnonfinite_samples", "int", "samples",
    "reverse float samples that were NaN or infinite, read as 0"};

// Adds the counts that parms asks for to reply.
inline void answer_nonfinite(void *parms, const nonfinite_count &c, reply_writer &reply)
{
    if (has_str_parameter(parms, nonfinite_key)) {
        reply.add(nonfinite_key, "%llu", static_cast<unsigned long long>(c.forward));
    }
    if (has_str_parameter(parms, rnonfinite_key)) {
        reply.add(rnonfinite_key, "%llu", static_cast<unsigned long long>(c.reverse));
    }
}

// Whether parms names one of the counts, which can be asked for, not set.
inline bool names_nonfinite(void *parms)
{
    return has_str_parameter(parms, nonfinite_key) || has_str_parameter(parms, rnonfinite_key);
}

inline bool wants_description(void *parms)
{
    return parms != nullptr && has_str_parameter(parms, ALG_DESCRIBE_KEY);
}

// Writes the self-description, one "kind=value;field=value..." line per
// item, into the reply area under the rule of reply_writer::finish.
inline int32_t describe(const module_info &m, uint32_t *reply_size, void *reply_data)
{
    char text[2048];
    size_t used = 0;
    bool overflow = false;
    auto put = [&](const char *sep, const char *key, const char *value) {
        if (value == nullptr || overflow) {
            return;
        }
        const size_t room = sizeof(text) - used;
        int n = std::snprintf(text + used, room, "%s%s=%s", sep, key, value);
        if (n < 0 || static_cast<size_t>(n) >= room) {
            overflow = true;
            return;
        }
        used += static_cast<size_t>(n);
    };
    put("", "module", m.name);
    put(";", "version", m.version);
    put(";", "description", m.description);
    put("\n", "formats", m.formats);
    put("\n", "accepts", m.accepts);
    for (size_t i = 0; i < m.param_count; i++) {
        const param_info &p = m.params[i];
        put("\n", "param", p.key);
        put(";", "type", p.type);
        put(";", "min", p.min);
        put(";", "max", p.max);
        put(";", "default", p.default_value);
        put(";", "unit", p.unit);
        put(";", "values", p.values);
        put(";", "access", p.access);
        put(";", "description", p.description);
    }
    for (size_t i = 0; i < m.query_count; i++) {
        const query_info &q = m.queries[i];
        put("\n", "query", q.key);
        put(";", "type", q.type);
        put(";", "unit", q.unit);
        put(";", "description", q.description);
    }
    if (reply_size == nullptr || reply_data == nullptr) {
        return -EINVAL;
    }
    if (overflow || used + 1 > *reply_size) {
        return -ENOSPC;
    }
    std::memcpy(reply_data, text, used + 1);
    *reply_size = static_cast<uint32_t>(used);
    return 0;
}

}  // namespace pack

#endif
