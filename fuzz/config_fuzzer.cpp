// The configuration arithmetic against a model written from its contract.
// The input is a channel mask and a format code (8 bytes), then alg_cfg
// records of 32 bytes each; every exported function runs on every record
// (and on pairs for the copy and the equality test). Results that fit 32
// bits must be exact; sizes beyond 32 bits may give 0 or their low 32 bits,
// never anything else.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "algchain.h"
#include "config/alg_config_internal.h"
#include "fuzz_support.h"

namespace {

// Bytes per sample, indexed by the format code itself, so entry 0 is only a filler. A code outside
// 1 to 6 gives 0, which turns the sizes multiplied by it into 0 as well.
uint32_t model_byte_width(uint32_t format)
{
    static const uint32_t widths[] = {0, 2, 1, 4, 4, 4, 3};
    return format >= 1 && format <= 6 ? widths[format] : 0;
}

// Equals the byte width except for format 2, which is one byte wide but has a period count of 0.
uint32_t model_period_count(uint32_t format)
{
    return format == 2 ? 0 : model_byte_width(format);
}

uint32_t model_channel_count(uint32_t mask)
{
    switch (mask) {
    case 0x1:
    case 0x10: return 1;
    case 0x3:
    case 0xC: return 2;
    case 0x3C: return 4;
    default: return 0;
    }
}

uint64_t model_period_us(uint32_t period_size, uint32_t rate)
{
    // The product needs 64 bits from 4295 frames on. The division truncates: 960 frames at 48000
    // give 20000, 1 frame gives 20.
    return period_size == 0 || rate == 0 ? 0 : uint64_t{period_size} * 1000000u / rate;
}

// Single precision in the contract's order, saturating at 2^32 - 1.
uint32_t model_period_size(uint32_t period, uint32_t rate)
{
    if (period == 0 || rate == 0) {
        return 0;
    }
    // The volatile steps force each result to be rounded to float. For 20000 at 48000, 0.02f lies
    // just below 0.02 and the product, about 959.99998, becomes 960 only by that rounding; kept in
    // wider precision it would be cut to 959.
    volatile float q = static_cast<float>(period) / 1000000.0f;
    volatile float p = q * static_cast<float>(rate);
    // The limit is tested before the cast because converting a float that does not fit uint32_t is
    // undefined.
    return p >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(p);
}

// Three 32-bit factors need more than 64 bits.
using wide = unsigned __int128;

// A size of the model (exact) against the library's 32-bit one.
void expect_size(wide exact, uint32_t got, const char *what)
{
    // An exact size of 2^32 + 6, for example, passes as 0 or as 6.
    bool ok =
        exact <= UINT32_MAX ? got == exact : (got == 0 || got == static_cast<uint32_t>(exact));
    if (!ok) {
        algfuzz::broken(what);
    }
}

void check_record(const alg_cfg &c)
{
    wide width = model_byte_width(c.format);
    expect_size(width * c.channel_num, get_all_channel_frame_width(&c), "frame width");
    expect_size(wide{c.period_size} * c.channel_num, get_all_channel_frame_count(&c),
                "all-channel frame count");
    if (get_period_us(&c) != model_period_us(c.period_size, c.sample_rate)) {
        algfuzz::broken("get_period_us");
    }
    uint32_t frames = model_period_size(c.period, c.sample_rate);
    if (get_period_size(&c) != frames) {
        algfuzz::broken("get_period_size");
    }
    // The audio size uses the frames computed from period, the buffer size the stored period_size,
    // so one record can give two different sizes.
    expect_size(width * c.channel_num * frames, get_alg_audio_size(&c), "get_alg_audio_size");
    expect_size(width * c.channel_num * c.period_size, get_alg_buffer_size(&c),
                "get_alg_buffer_size");

    // One non-zero byte in any field makes the record count as configured.
    uint8_t bytes[sizeof(alg_cfg)];
    std::memcpy(bytes, &c, sizeof(bytes));
    bool any = false;
    for (uint8_t b : bytes) {
        any = any || b != 0;
    }
    if (has_alg_config(&c) != any) {
        algfuzz::broken("has_alg_config");
    }

    alg_cfg copy;
    // The fill pattern exposes bytes that the copy leaves unwritten, since whole records are
    // compared below.
    std::memset(&copy, 0xa5, sizeof(copy));
    copy_alg_cfg(&copy, &c);
    alg_cfg want = c;
    // The copy fills in whichever of period_size and period is zero from the other; if both are
    // zero, both stay zero. A period of 20000 at 48000 with no period_size gets 960.
    if (want.period_size == 0) {
        want.period_size = model_period_size(want.period, want.sample_rate);
    }
    if (want.period == 0) {
        want.period = static_cast<uint32_t>(model_period_us(want.period_size, want.sample_rate));
    }
    if (std::memcmp(&copy, &want, sizeof(want)) != 0) {
        algfuzz::broken("copy_alg_cfg");
    }
}

void check_pair(const alg_cfg &a, const alg_cfg &b)
{
    // An interlace of 0 matches any other, so equality is not transitive: 1 equals 0 and 0 equals
    // 2, but 1 does not equal 2. A differing period_size does not matter.
    bool same = a.sample_rate == b.sample_rate && a.channel_num == b.channel_num &&
                a.format == b.format && a.period == b.period &&
                (a.interlace == 0 || b.interlace == 0 || a.interlace == b.interlace);
    if (is_alg_config_equal(&a, &b) != same) {
        algfuzz::broken("is_alg_config_equal");
    }
    // Copying a pair must give the same bytes as copying each side alone, derived fields included.
    // check_record has already tested copy_alg_cfg on both records.
    alg_module_cfg pair{a, b}, copy{};
    copy_alg_module_cfg(&copy, &pair);
    alg_cfg first{}, second{};
    copy_alg_cfg(&first, &a);
    copy_alg_cfg(&second, &b);
    if (std::memcmp(&copy.input, &first, sizeof(first)) != 0 ||
        std::memcmp(&copy.output, &second, sizeof(second)) != 0) {
        algfuzz::broken("copy_alg_module_cfg");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t words[2] = {0, 0};
    std::memcpy(words, data, size < sizeof(words) ? size : sizeof(words));
    uint32_t mask = words[0], format = words[1];
    if (get_channel_count(mask) != model_channel_count(mask)) {
        algfuzz::broken("get_channel_count");
    }
    if (get_byte_width(format) != model_byte_width(format) ||
        get_period_count(format) != model_period_count(format)) {
        algfuzz::broken("get_byte_width or get_period_count");
    }
    // The same two words serve again, now as an amount and a sample rate.
    if (compute_period_us(mask, format) != model_period_us(mask, format) ||
        compute_period_size(mask, format) != model_period_size(mask, format)) {
        algfuzz::broken("compute_period_us or compute_period_size");
    }

    size_t offset = size < sizeof(words) ? size : sizeof(words);
    alg_cfg records[8];
    size_t n = 0;
    for (; n < 8 && offset + sizeof(alg_cfg) <= size; n++, offset += sizeof(alg_cfg)) {
        // Copied out because the input bytes need not be aligned for alg_cfg. A partial record at
        // the end is ignored.
        std::memcpy(&records[n], data + offset, sizeof(alg_cfg));
        check_record(records[n]);
    }
    // Written as i + 1 < n because n - 1 would wrap around when there are no records.
    for (size_t i = 0; i + 1 < n; i++) {
        check_pair(records[i], records[i + 1]);
    }
    if (get_alg_buffer_size(nullptr) != 0 || get_period_us(nullptr) != 0 ||
        has_alg_config(nullptr)) {
        algfuzz::broken("a null record");
    }
    return 0;
}
