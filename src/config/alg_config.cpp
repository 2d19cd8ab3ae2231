/*
 * Does the arithmetic on stream configs: channel counts, sample widths, conversion between
 * microseconds and frames, buffer sizes, and the comparison of two configs. The size getters look
 * up a width, obtain a frame count and multiply both through checked_size, so 0 means failure in
 * each of them. Copying a config also derives whichever of period and period_size is missing. Two
 * quiet variants at the end give the comparison and the buffer size without logging.
 */
#include <cstring>
#include <limits>

#include "alg_config_internal.h"
#include "alg_log.h"

#define ALG_LOG_TAG "alg_config"

namespace {

// Bytes per sample, indexed by format - 1. The bound 6 in get_byte_width and alg_cfg_buffer_bytes
// is this table's length and must change with it.
constexpr uint32_t k_byte_widths[] = {2, 1, 4, 4, 4, 3};

// channels x frames x bytes, computed wide. A product that does not fit 32
// bits would describe a buffer other than the one it sizes, so it gives 0,
// the arithmetic's failure value, with an ERROR line under func.
uint32_t checked_size(const char *func, uint32_t channels, uint32_t frames, uint32_t bytes)
{
    // Two 32-bit factors always fit 64 bits. The third is multiplied in only while the product
    // still fits 32, so no step can wrap: 2 x 480 x 4 gives 3840.
    uint64_t size = static_cast<uint64_t>(channels) * frames;
    if (size <= UINT32_MAX) {
        size *= bytes;
    }
    if (size > UINT32_MAX) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, func,
                   "size of %u channel(s) x %u frame(s) x %u byte(s) does not fit 32 bits",
                   channels, frames, bytes);
        return 0;
    }
    return static_cast<uint32_t>(size);
}

// compute_period_size without the log.
uint32_t frames_of_period(uint32_t period, uint32_t sample_rate)
{
    float frames = static_cast<float>(period) / 1000000.0f * static_cast<float>(sample_rate);
    constexpr float limit = 4294967296.0f;  // 2^32
    // Converting a float of 2^32 or more to uint32_t is undefined, hence the clamp before the
    // cast. Fractions are cut off, not rounded.
    return frames >= limit ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(frames);
}

}  // namespace

extern "C" {

ALG_EXPORT uint32_t get_channel_count(uint32_t channel_mask)
{
    // Masks are matched whole, not by counting bits, so 0x7 is an error and gives 0 although it
    // has three bits set.
    switch (channel_mask) {
    case 0x1:
    case 0x10: return 1;
    case 0x3:
    case 0xC: return 2;
    case 0x3C: return 4;
    default: ALG_LOGE("channel_mask 0x%08x error", channel_mask); return 0;
    }
}

ALG_EXPORT uint32_t get_byte_width(uint32_t format)
{
    // Format 0 wraps to the largest uint32_t here, so one comparison rejects both 0 and everything
    // above 6.
    if (format - 1 >= 6) {
        ALG_LOGE("un supported format 0x%x", format);
        return 0;
    }
    return k_byte_widths[format - 1];
}

ALG_EXPORT uint32_t get_period_count(uint32_t format)
{
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: return 2;
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT:
    case AUDIO_FORMAT_PCM_FLOAT: return 4;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED: return 3;
    default: ALG_LOGE("format %d error\n", format); return 0;
    }
}

ALG_EXPORT uint64_t compute_period_us(uint32_t period_size, uint32_t sample_rate)
{
    if (period_size == 0 || sample_rate == 0) {
        ALG_LOGE("input values has zero. period size %u sample_rate %u", period_size, sample_rate);
        return 0;
    }
    // Widened first, since 480 x 1000000 would already overflow 32 bits; at 48000 Hz that gives
    // 10000 us. The division truncates, so 431 frames give 8979 us.
    return static_cast<uint64_t>(period_size) * 1000000U / sample_rate;
}

ALG_EXPORT uint32_t compute_period_size(uint32_t period, uint32_t sample_rate)
{
    if (period == 0 || sample_rate == 0) {
        ALG_LOGE("input values has zero. period %u sample_rate %u", period, sample_rate);
        return 0;
    }
    // Single precision in this order is the contract: it makes 9000 us at
    // 48 kHz 431 frames, not 432.
    return frames_of_period(period, sample_rate);
}

ALG_EXPORT uint32_t get_all_channel_frame_width(const alg_cfg *cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    // One frame across all channels; an unsupported format has width 0 and makes the result 0.
    return checked_size(__func__, cfg->channel_num, 1, get_byte_width(cfg->format));
}

ALG_EXPORT uint32_t get_all_channel_frame_count(const alg_cfg *cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    return checked_size(__func__, cfg->channel_num, cfg->period_size, 1);
}

ALG_EXPORT uint64_t get_period_us(const alg_cfg *cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    return compute_period_us(cfg->period_size, cfg->sample_rate);
}

ALG_EXPORT uint32_t get_period_size(const alg_cfg *cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    return compute_period_size(cfg->period, cfg->sample_rate);
}

ALG_EXPORT uint32_t get_alg_audio_size(const alg_cfg *cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    uint32_t width = get_byte_width(cfg->format);
    // Frames come from period here, but from period_size in get_alg_buffer_size. The two can
    // differ: for 9000 us at 48 kHz with period_size 432, two channels and 2-byte samples, this
    // gives 1724 and the other 1728.
    uint32_t frames = compute_period_size(cfg->period, cfg->sample_rate);
    return checked_size(__func__, cfg->channel_num, frames, width);
}

ALG_EXPORT uint32_t get_alg_buffer_size(const alg_cfg *cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    return checked_size(__func__, cfg->channel_num, cfg->period_size, get_byte_width(cfg->format));
}

ALG_EXPORT void copy_alg_cfg(alg_cfg *dst, const alg_cfg *src)
{
    if (dst == nullptr || src == nullptr) {
        ALG_LOGE("input invalid");
        return;
    }
    *dst = *src;
    // Only a zero field is derived; if both are set they are kept even when they disagree. With
    // both zero, or no sample rate, the missing value stays 0 and an error is logged.
    if (dst->period_size == 0) {
        dst->period_size = compute_period_size(dst->period, dst->sample_rate);
    }
    if (dst->period == 0) {
        // Uses the period_size settled above: 480 frames at 48000 Hz give a period of 10000.
        dst->period = static_cast<uint32_t>(compute_period_us(dst->period_size, dst->sample_rate));
    }
}

ALG_EXPORT void copy_alg_module_cfg(alg_module_cfg *dst, const alg_module_cfg *src)
{
    if (dst == nullptr || src == nullptr) {
        return;
    }
    copy_alg_cfg(&dst->input, &src->input);
    copy_alg_cfg(&dst->output, &src->output);
}

ALG_EXPORT bool has_alg_config(const alg_cfg *cfg)
{
    return cfg != nullptr && alg_cfg_present(*cfg);
}

}  // extern "C"

namespace {

bool same_scfp(const alg_cfg &a, const alg_cfg &b)
{
    return a.sample_rate == b.sample_rate && a.channel_num == b.channel_num &&
           a.format == b.format && a.period == b.period;
}

// An undefined interlace fits any value, so this is not transitive: two different layouts can each
// fit an undefined one but not each other.
bool interlace_fits(const alg_cfg &a, const alg_cfg &b)
{
    return a.interlace == INTERLACE_UNDEFINE || b.interlace == INTERLACE_UNDEFINE ||
           a.interlace == b.interlace;
}

}  // namespace

bool is_alg_config_equal(const alg_cfg *a, const alg_cfg *b)
{
    if (a == nullptr || b == nullptr) {
        return false;
    }
    if (!same_scfp(*a, *b)) {
        ALG_LOGW("check scfpi not equal [%u, %u, 0x%x, %u, %d][%u, %u, 0x%x, %u, %d]",
                 a->sample_rate, a->channel_num, a->format, a->period, a->interlace, b->sample_rate,
                 b->channel_num, b->format, b->period, b->interlace);
        return false;
    }
    // A mismatch in interlace alone returns false without the warning.
    return interlace_fits(*a, *b);
}

bool alg_config_same_stream(const alg_cfg &a, const alg_cfg &b)
{
    return same_scfp(a, b) && interlace_fits(a, b);
}

uint64_t alg_cfg_buffer_bytes(const alg_cfg &cfg)
{
    uint32_t frames = cfg.period_size;
    // The same zero checks as compute_period_size, made here to avoid its error line. Otherwise
    // frames stays 0 and so does the size.
    if (frames == 0 && cfg.period != 0 && cfg.sample_rate != 0) {
        frames = frames_of_period(cfg.period, cfg.sample_rate);
    }
    // An unknown format counts as 0 bytes, silently, where get_byte_width would log.
    uint32_t bytes = cfg.format - 1 < 6 ? k_byte_widths[cfg.format - 1] : 0;
    // At most (2^32 - 1)^2 x 4: saturate rather than wrap.
    uint64_t size = static_cast<uint64_t>(cfg.channel_num) * frames;
    return __builtin_mul_overflow(size, bytes, &size) ? UINT64_MAX : size;
}
