/*
 * Drives the convert module through its interface table, each test comparing output bytes or
 * decoded values with figures the test works out by itself. Single samples with hand-made answers
 * come first, then round trips over the ordered pairs of different formats, where the test's own
 * readers and writers turn bytes into fractions of full scale and back. Further tests cover
 * refused configurations, the independence of the two directions, and two instances joined in a
 * chain. The last part measures the dither's error as a spectrum and compares output bytes with
 * the setting on, off and untouched. Module instances are not shared between tests, so no
 * configuration or generator state carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/module_test.h"
#include "testing/spectrum.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;
using bytes = std::vector<uint8_t>;

// The bytes come out in the machine's own order, the same order in which decode() and the sample
// tables read them.
template <typename T> bytes raw(T v)
{
    bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}
bytes i16(int16_t v)
{
    return raw(v);
}
// Takes 64 bits so that a table row can give a bit pattern or a signed value without a narrowing
// error in its braces. The step through uint32_t wraps modulo 2^32: 0xFFFF0000 becomes -65536, and
// -0x80000000LL stays the lowest int32_t.
bytes i32(int64_t v)
{
    return raw(static_cast<int32_t>(static_cast<uint32_t>(v)));
}
bytes f32(float v)
{
    return raw(v);
}
bytes u8(uint8_t v)
{
    return raw(v);
}
// Lowest byte first, so 16-bit 0x1234 widened to 24 bits, 0x123400, is written b24(0x00, 0x34,
// 0x12).
bytes b24(uint8_t lo, uint8_t mid, uint8_t hi)
{
    return {lo, mid, hi};
}

// Converts one period through a fresh instance.
bytes convert_once(uint32_t from, uint32_t to, const bytes &input, uint32_t frames)
{
    const alg_cfg in = make_cfg(48000, 1, from, 0, frames);
    const alg_cfg out = make_cfg(48000, 1, to, 0, frames);
    module_driver m(convert_module_itf());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns bytes.
    EXPECT_EQ(m.start_with(in, out), 0);
    test_buffer a(in), b(out);
    // Guards the assignment below: an input of another length than the configured period would
    // change the size of the vector behind the buffer.
    EXPECT_EQ(a.bytes.size(), input.size());
    a.bytes = input;
    // Assigning to a vector may replace its storage, so the pointer the module reads through is
    // taken again afterwards.
    a.buffer.data = a.bytes.data();
    EXPECT_EQ(m.process(a, b), 0);
    return b.bytes;
}

// Single samples whose conversions were worked out by hand: rounding to
// nearest (ties to even), saturation at full scale, the 8-bit offset, the
// 24-bit layouts.
struct exact_case {
    const char *name;
    uint32_t from;
    uint32_t to;
    bytes in;
    bytes out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// exact_case. A failure then shows the case's name in place of a dump of the struct.
void PrintTo(const exact_case &c, std::ostream *os)
{
    *os << c.name;
}

constexpr uint32_t pcm8 = AUDIO_FORMAT_PCM_8_BIT;
constexpr uint32_t pcm16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr uint32_t pcm32 = AUDIO_FORMAT_PCM_32_BIT;
constexpr uint32_t pcm8_24 = AUDIO_FORMAT_PCM_8_24_BIT;
constexpr uint32_t pcmf = AUDIO_FORMAT_PCM_FLOAT;
constexpr uint32_t pcm24 = AUDIO_FORMAT_PCM_24_BIT_PACKED;

// Worked rows: 16-bit to 8-bit divides by 256 and adds 128, so 383 gives 1.496, rounded to 1,
// 0x81; 384 gives 1.5, a tie that goes to the even 2, 0x82; 128 gives 0.5, which goes to 0, 0x80.
// In 8_24 input the top byte does not count: 0xAB000100 reads as 256 steps of 24 bits, which is
// one 16-bit step. NaN and infinity are expected to come out as 0, not as full scale.
const exact_case exact_cases[] = {
    {"s16_max_to_u8", pcm16, pcm8, i16(32767), u8(0xFF)},
    {"s16_min_to_u8", pcm16, pcm8, i16(-32768), u8(0x00)},
    {"s16_zero_to_u8", pcm16, pcm8, i16(0), u8(0x80)},
    {"s16_383_to_u8_rounds_down", pcm16, pcm8, i16(383), u8(0x81)},
    {"s16_384_to_u8_tie_to_even", pcm16, pcm8, i16(384), u8(0x82)},
    {"s16_128_to_u8_tie_to_even", pcm16, pcm8, i16(128), u8(0x80)},
    {"s16_minus_129_to_u8", pcm16, pcm8, i16(-129), u8(0x7F)},
    {"u8_max_to_s16", pcm8, pcm16, u8(0xFF), i16(32512)},
    {"u8_min_to_s16", pcm8, pcm16, u8(0x00), i16(-32768)},
    {"u8_silence_to_s16", pcm8, pcm16, u8(0x80), i16(0)},
    {"s16_min_to_float", pcm16, pcmf, i16(-32768), f32(-1.0f)},
    {"s16_half_to_float", pcm16, pcmf, i16(16384), f32(0.5f)},
    {"float_one_clips_s16", pcmf, pcm16, f32(1.0f), i16(32767)},
    {"float_over_clips_s16", pcmf, pcm16, f32(1.5f), i16(32767)},
    {"float_under_clips_s16", pcmf, pcm16, f32(-1.5f), i16(-32768)},
    {"float_half_to_s16", pcmf, pcm16, f32(0.5f), i16(16384)},
    {"float_half_step_to_s16_tie", pcmf, pcm16, f32(1.0f / 65536), i16(0)},
    {"float_3_half_steps_to_s16", pcmf, pcm16, f32(3.0f / 65536), i16(2)},
    {"float_nan_to_s16", pcmf, pcm16, f32(std::numeric_limits<float>::quiet_NaN()), i16(0)},
    {"float_inf_to_s16_is_0", pcmf, pcm16, f32(std::numeric_limits<float>::infinity()), i16(0)},
    {"s32_max_to_s16", pcm32, pcm16, i32(0x7FFFFFFF), i16(32767)},
    {"s32_half_step_to_s16", pcm32, pcm16, i32(0x00008000), i16(0)},
    {"s32_3_half_steps_to_s16", pcm32, pcm16, i32(0x00018000), i16(2)},
    {"s32_below_tie_to_s16", pcm32, pcm16, i32(0x00017FFF), i16(1)},
    {"s32_min_to_s16", pcm32, pcm16, i32(-0x80000000LL), i16(-32768)},
    {"s16_minus_1_to_s32", pcm16, pcm32, i16(-1), i32(0xFFFF0000)},
    {"s16_to_packed24", pcm16, pcm24, i16(0x1234), b24(0x00, 0x34, 0x12)},
    {"s16_minus_1_to_packed24", pcm16, pcm24, i16(-1), b24(0x00, 0xFF, 0xFF)},
    {"packed24_negative_to_8_24", pcm24, pcm8_24, b24(0x56, 0x34, 0x92), i32(0xFF923456)},
    {"packed24_max_to_s16", pcm24, pcm16, b24(0xFF, 0xFF, 0x7F), i16(32767)},
    {"s8_24_max_to_s16", pcm8_24, pcm16, i32(0x007FFFFF), i16(32767)},
    {"s8_24_high_byte_ignored", pcm8_24, pcm16, i32(0xAB000100), i16(1)},
    {"s8_24_to_packed24", pcm8_24, pcm24, i32(0xFF800001), b24(0x01, 0x00, 0x80)},
    {"float_minus_one_to_8_24", pcmf, pcm8_24, f32(-1.0f), i32(0xFF800000)},
    {"float_one_clips_8_24", pcmf, pcm8_24, f32(1.0f), i32(0x007FFFFF)},
    {"float_one_clips_s32", pcmf, pcm32, f32(1.0f), i32(0x7FFFFFFF)},
    {"float_minus_one_to_s32", pcmf, pcm32, f32(-1.0f), i32(-0x80000000LL)},
    {"s32_min_to_float", pcm32, pcmf, i32(-0x80000000LL), f32(-1.0f)},
    {"float_one_clips_u8", pcmf, pcm8, f32(1.0f), u8(0xFF)},
    {"float_minus_one_to_u8", pcmf, pcm8, f32(-1.0f), u8(0x00)},
    {"float_to_float_copies", pcmf, pcmf, f32(-0.25f), f32(-0.25f)},
};

class convert_exact : public testing::TestWithParam<exact_case> {};

TEST_P(convert_exact, sample)
{
    const exact_case &c = GetParam();
    EXPECT_EQ(convert_once(c.from, c.to, c.in, 1), c.out);
}

INSTANTIATE_TEST_SUITE_P(cases, convert_exact, testing::ValuesIn(exact_cases), packtest::by_name());

// The test's own reading of each format, as a fraction of full scale, and
// one step of its resolution (float: 24 bits of mantissa).
struct format_info {
    const char *name;
    uint32_t format;
    uint32_t width;
    // For the integer formats the inverse is also the code of full scale: 1/32768 gives 32768.
    // spread() uses it that way, so a new integer row must keep to this.
    double step;
};

const format_info formats[] = {
    {"s16", pcm16, 2, 1.0 / 32768},        {"u8", pcm8, 1, 1.0 / 128},
    {"s32", pcm32, 4, 1.0 / 2147483648.0}, {"s8_24", pcm8_24, 4, 1.0 / 8388608},
    {"float", pcmf, 4, 1.0 / 16777216},    {"packed24", pcm24, 3, 1.0 / 8388608},
};

double decode(const format_info &f, const uint8_t *p)
{
    switch (f.format) {
    case pcm8: return (p[0] - 128) / 128.0;
    case pcm16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v / 32768.0;
    }
    case pcm32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v / 2147483648.0;
    }
    // The whole word is read, top byte included, so output from the module passes here only if
    // that byte carries the sign.
    case pcm8_24: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v / 8388608.0;
    }
    case pcmf: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Packed 24-bit: three bytes joined into a non-negative number, then bit 23 taken as the sign.
    // Bytes 56 34 92 give 0x923456, and less 0x1000000 that is -0x6DCBAA.
    default: {
        int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        if (v & 0x800000) {
            v -= 0x1000000;
        }
        return v / 8388608.0;
    }
    }
}

// Samples spread over the whole range of a format, both full-scale ends included.
bytes spread(const format_info &f, uint32_t n)
{
    bytes out(size_t{n} * f.width);
    for (uint32_t i = 0; i < n; i++) {
        // n must be at least 2, as n = 1 would divide zero by zero.
        double x = -1.0 + 2.0 * i / (n - 1);  // -1 .. 1
        uint8_t *p = out.data() + size_t{i} * f.width;
        double scale = 1.0 / f.step;
        // Adding -1, 0 or 1 in turn varies the lowest bits, so that the samples are not all
        // multiples of one coarse pattern.
        int64_t q = std::llround(x * scale * 0.999999) + (i % 3) - 1;
        // Holds the code within the format's range after that shift. The first 16-bit sample comes
        // to -32768 - 1 = -32769, which without the clamp would wrap to +32767 in the cast.
        q = std::max<int64_t>(std::min<int64_t>(q, int64_t(scale) - 1), -int64_t(scale));
        switch (f.format) {
        case pcm8: p[0] = static_cast<uint8_t>(q + 128); break;
        case pcm16: {
            int16_t v = static_cast<int16_t>(q);
            std::memcpy(p, &v, 2);
            break;
        }
        case pcmf: {
            // Float samples bypass q and its clamp: they take x itself and end on exactly 1.0, one
            // step above what an integer format can hold, so the round trip meets saturation too.
            float v = static_cast<float>(i == n - 1 ? 1.0 : x);
            std::memcpy(p, &v, 4);
            break;
        }
        // The casts keep the low eight bits of each shifted value, which stores negative codes in
        // two's complement: q = -1 becomes FF FF FF.
        case pcm24:
            p[0] = static_cast<uint8_t>(q);
            p[1] = static_cast<uint8_t>(q >> 8);
            p[2] = static_cast<uint8_t>(q >> 16);
            break;
        default: {
            int32_t v = static_cast<int32_t>(q);
            std::memcpy(p, &v, 4);
            break;
        }
        }
    }
    return out;
}

struct pair_case {
    format_info a;
    format_info b;
};

void PrintTo(const pair_case &c, std::ostream *os)
{
    *os << c.a.name << "_" << c.b.name;
}

// Both orders of a pair are kept, since each has its own kernel: six formats give 6 * 5 = 30
// cases. A format paired with itself is left out.
std::vector<pair_case> all_pairs()
{
    std::vector<pair_case> v;
    for (const format_info &a : formats) {
        for (const format_info &b : formats) {
            if (a.format != b.format) {
                v.push_back({a, b});
            }
        }
    }
    return v;
}

class convert_round_trip : public testing::TestWithParam<pair_case> {};

// a -> b -> a stays within one step of the coarser of the two formats, and
// each leg is within half a step of the exact value (round to nearest).
TEST_P(convert_round_trip, within_one_step_of_the_coarser_format)
{
    const pair_case &c = GetParam();
    // One period holds all the samples, so a pair needs one call per leg. The odd count puts a
    // float sample on exactly 0, at i = 480.
    constexpr uint32_t n = 961;
    const bytes original = spread(c.a, n);
    const bytes there = convert_once(c.a.format, c.b.format, original, n);
    const bytes back = convert_once(c.b.format, c.a.format, there, n);
    const double coarse = std::max(c.a.step, c.b.step);
    for (uint32_t i = 0; i < n; i++) {
        double x = decode(c.a, original.data() + size_t{i} * c.a.width);
        double y = decode(c.b, there.data() + size_t{i} * c.b.width);
        double z = decode(c.a, back.data() + size_t{i} * c.a.width);
        // The positive end clips one step below full scale in integer formats.
        ASSERT_NEAR(y, x, c.b.step * 0.5 + (x >= 1.0 - c.b.step ? c.b.step : 0) + 1e-12)
            << "sample " << i;
        // Clipping at the top is the widest case: 16-bit 32767 becomes 8-bit 127/128 and returns
        // as 32512, an error of 255/32768, just under the coarser step of 256/32768. The 1e-12
        // allows for the double arithmetic and is far below even a 32-bit step.
        ASSERT_NEAR(z, x, coarse + 1e-12) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(pairs, convert_round_trip, testing::ValuesIn(all_pairs()),
                         [](const auto &info) {
                             // Gives names such as s16_to_u8. They have to be unique within the
                             // suite, which holds because an ordered pair occurs once.
                             return std::string(info.param.a.name) + "_to_" + info.param.b.name;
                         });

TEST(convert, configurations_it_cannot_serve_are_refused)
{
    struct row {
        const char *name;
        alg_cfg in;
        alg_cfg out;
    };
    // The first three rows differ in one property besides the format, the next two use a code just
    // outside 1 to 6, and the last leaves the output empty.
    const row rows[] = {
        {"rates", make_cfg(48000, 2, pcm16), make_cfg(44100, 2, pcmf)},
        {"channels", make_cfg(48000, 2, pcm16), make_cfg(48000, 1, pcmf)},
        {"periods", make_cfg(48000, 2, pcm16, 20000), make_cfg(48000, 2, pcmf, 10000)},
        {"format_0", make_cfg(48000, 2, 0), make_cfg(48000, 2, pcmf)},
        {"format_7", make_cfg(48000, 2, pcm16), make_cfg(48000, 2, 7)},
        {"no_output", make_cfg(48000, 2, pcm16), alg_cfg{}},
    };
    for (const row &r : rows) {
        // A new module for each row, so that the failing start() below cannot be hidden by a
        // configuration accepted earlier.
        module_driver m(convert_module_itf());
        EXPECT_LT(m.set_config(r.in, r.out), 0) << r.name;
        EXPECT_LT(m.set_config(r.in, r.out, true), 0) << r.name;
        EXPECT_LT(m.start(), 0) << r.name;  // nothing configured
    }
}

TEST(convert, directions_are_independent_and_parameters_refused)
{
    const alg_cfg s16 = make_cfg(16000, 2, pcm16);
    const alg_cfg fl = make_cfg(16000, 2, pcmf);
    module_driver m(convert_module_itf());
    ASSERT_EQ(m.set_config(s16, fl), 0);
    ASSERT_EQ(m.set_config(fl, s16, true), 0);
    ASSERT_EQ(m.start(), 0);
    // -2 is -ENOENT, the answer for a name the module does not know. A known name with a bad value
    // gives -22, -EINVAL, as "dither=rpdf" does further down.
    EXPECT_EQ(m.set("quality=3"), -2);
    int32_t r = 0;
    m.get("format", &r);
    EXPECT_EQ(r, -2);

    test_buffer a(s16), b(fl), c(s16);
    for (size_t i = 0; i < a.count<int16_t>(); i++) {
        // The sum is unsigned and wraps below zero, and the cast keeps its low 16 bits: i = 0
        // gives -11000 and i = 3 gives -10889.
        a.as<int16_t>()[i] = static_cast<int16_t>(i * 37 - 11000);
    }
    ASSERT_EQ(m.process(a, b), 0);
    // Exact equality is right here: a 16-bit value over 2^15 fits a float's 24-bit mantissa
    // without rounding.
    EXPECT_EQ(b.as<float>()[3], (3 * 37 - 11000) / 32768.0f);
    // The forward output feeds the reverse direction, configured the opposite way, so the original
    // bytes must return unchanged.
    ASSERT_EQ(m.reverse_process(b, c), 0);
    EXPECT_EQ(a.bytes, c.bytes);

    // A mono float period has half the bytes that the configured stereo output needs, so the call
    // must refuse it.
    test_buffer small(make_cfg(16000, 1, pcmf));
    EXPECT_EQ(m.process(a, small), -22);
}

TEST(convert_chain, pcm16_to_float_and_back_through_the_library)
{
    using namespace packtest;
    const char *r48 = "AUDIO_SAMPLE_RATE_48K";
    const std::string to_float = store_io("input", r48, 2, "AUDIO_FORMAT_PCM_16_BIT") +
                                 store_io("output", r48, 2, "AUDIO_FORMAT_PCM_FLOAT");
    const std::string to_s16 = store_io("input", r48, 2, "AUDIO_FORMAT_PCM_FLOAT") +
                               store_io("output", r48, 2, "AUDIO_FORMAT_PCM_16_BIT");
    // Two instances of the same module in a row, the output format of the first being the input
    // format of the second.
    store_chain s("convert_chain",
                  store_module("convert", "convert_module_itf", to_float) +
                      store_module("convert", "convert_module_itf", to_s16),
                  {{"convert", ALG_CONVERT_LIB}});
    ASSERT_EQ(s.init(), 0);
    // 960 frames of 2 channels at 2 bytes make 3840 bytes, which is also the 1920 samples
    // allocated below.
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 3840u);
    std::vector<int16_t> in(1920), out(1920);
    for (size_t i = 0; i < in.size(); i++) {
        // Runs from -30000 to 1919 * 31 - 30000 = 29489, so no sample wraps.
        in[i] = static_cast<int16_t>(i * 31 - 30000);
    }
    ASSERT_EQ(alg_chain_process(s.chain(), in.data(), 3840, out.data(), 3840), 3840);
    EXPECT_EQ(in, out);
}

}  // namespace

namespace {

// TPDF dither when reducing to 16 or 8 bits: the error (output less input)
// of a quiet 1 kHz sine is white, its power a quarter of a step squared (the
// dither's sixth plus the rounding's twelfth) within 0.5 dB, and flat: each
// sixteenth of the band within 1 dB of the mean. Without dither the error
// of the same sine is distortion, not flat; and dither=none after tpdf gives
// the bit-exact conversion again.
struct dither_case {
    const char *name;
    uint32_t in;
    uint32_t out;
};

class convert_dither : public testing::TestWithParam<dither_case> {};

double as_fraction(uint32_t format, const uint8_t *p, size_t i)
{
    switch (format) {
    case AUDIO_FORMAT_PCM_8_BIT: return (int32_t{p[i]} - 128) / 128.0;
    case AUDIO_FORMAT_PCM_16_BIT: {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return v / 32768.0;
    }
    case AUDIO_FORMAT_PCM_32_BIT: {
        int32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        return v / 2147483648.0;
    }
    // Whatever is not listed above is read as float. The formats in dither_cases need no more than
    // these four readings.
    default: {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    }
    }
}

void put_fraction(uint32_t format, uint8_t *p, size_t i, double x)
{
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        const float v = static_cast<float>(x);
        std::memcpy(p + 4 * i, &v, 4);
    } else if (format == AUDIO_FORMAT_PCM_32_BIT) {
        const auto v = static_cast<int32_t>(std::lround(x * 2147483648.0));
        std::memcpy(p + 4 * i, &v, 4);
    } else {  // 16-bit
        const auto v = static_cast<int16_t>(std::lround(x * 32768.0));
        std::memcpy(p + 2 * i, &v, 2);
    }
}

// Band powers (16 bands) of the error and the error's mean power, in steps squared.
void error_of(const dither_case &c, const char *set, std::vector<double> *bands, double *power,
              std::vector<uint8_t> *bytes)
{
    const alg_cfg a = make_cfg(48000, 1, c.in), b = make_cfg(48000, 1, c.out);
    module_driver m(convert_module_itf());
    // Fatal assertions need a function that returns void, which is why the results leave through
    // pointers.
    ASSERT_EQ(m.start_with(a, b), 0);
    if (set != nullptr) {
        ASSERT_EQ(m.set(set), 0);
    }
    const double step = c.out == AUDIO_FORMAT_PCM_8_BIT ? 1 / 128.0 : 1 / 32768.0;
    test_buffer in(a), out(b);
    std::vector<double> e;
    const size_t n = 65536;
    // t runs on across periods, so the sine has no jump at a period's edge that would show up in
    // the spectrum.
    for (size_t t = 0; e.size() < n;) {
        const size_t frames = in.buffer.count;
        for (size_t i = 0; i < frames; i++, t++) {
            // An amplitude of 3.3 output steps reaches just the codes -3 to 3 when simply rounded,
            // so the undithered error follows the signal closely and shows as distortion.
            put_fraction(c.in, in.bytes.data(), i,
                         3.3 * step * std::sin(2 * packtest::pi * 1000.0 * double(t) / 48000));
        }
        ASSERT_EQ(m.process(in, out), 0);
        // Whole periods are kept here even when the last one fills e only in part; two runs of the
        // same case therefore give vectors of equal length.
        bytes->insert(bytes->end(), out.bytes.begin(), out.bytes.end());
        // The error is taken against the stored input, read back, and not against the ideal sine.
        // Otherwise the rounding of a 16-bit input would count as the module's error.
        for (size_t i = 0; i < frames && e.size() < n; i++) {
            e.push_back(
                (as_fraction(c.out, out.bytes.data(), i) - as_fraction(c.in, in.bytes.data(), i)) /
                step);
        }
    }
    double sum = 0;
    for (double v : e) {
        sum += v * v;
    }
    *power = sum / double(n);
    const std::vector<double> p = packtest::power_spectrum(e, std::vector<double>(n, 1.0));
    bands->assign(16, 0.0);
    // Starts at 1 to leave out the constant part. With n = 65536 the index is k / 2048, so band 0
    // takes bins 1 to 2047 and band 15 ends at bin 32767. Summing some 2048 bins brings the
    // scatter of white noise down to about 2 per cent, well inside the 1 dB allowed.
    for (size_t k = 1; k < n / 2; k++) {
        (*bands)[k * 16 / (n / 2)] += p[k];
    }
}

TEST_P(convert_dither, tpdf_error_is_white_at_a_quarter_step_squared)
{
    const dither_case &c = GetParam();
    std::vector<double> bands, plain_bands;
    double power = 0, plain_power = 0;
    std::vector<uint8_t> dithered, plain, undone;
    error_of(c, "dither=tpdf", &bands, &power, &dithered);
    EXPECT_NEAR(packtest::db(power / 0.25), 0.0, 0.5) << "error power " << power;
    double mean = 0;
    for (double v : bands) {
        // The 16 must match the number of bands that error_of() assigns.
        mean += v / 16;
    }
    for (size_t i = 0; i < bands.size(); i++) {
        EXPECT_NEAR(packtest::db(bands[i] / mean), 0.0, 1.0) << "band " << i;
    }

    // With no parameter set this is the module's default, the reference for the byte comparison
    // below.
    error_of(c, nullptr, &plain_bands, &plain_power, &plain);
    double lowest = plain_bands[0], highest = plain_bands[0];
    for (double v : plain_bands) {
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_GT(packtest::db(highest / lowest), 10.0) << "without dither the error is distortion";
    // plain_bands and plain_power are overwritten, which is harmless as their checks are done.
    // error_of() makes a new module, so this compares an explicit "none" with the untouched
    // default.
    error_of(c, "dither=none", &plain_bands, &plain_power, &undone);
    EXPECT_EQ(undone, plain);
    // Catches a setting that is accepted but has no effect on the samples.
    EXPECT_NE(dithered, plain);
}

// Each input has more resolution than its output; for other pairs dither_of() puts null in the
// kernel table.
constexpr dither_case dither_cases[] = {
    {"float_to_s16", AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_PCM_16_BIT},
    {"s32_to_s16", AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_16_BIT},
    {"float_to_u8", AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_PCM_8_BIT},
    {"s16_to_u8", AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_BIT},
};

INSTANTIATE_TEST_SUITE_P(pairs, convert_dither, testing::ValuesIn(dither_cases),
                         packtest::by_name());

TEST(convert_dither_parameter, values_and_where_it_applies)
{
    module_driver m(convert_module_itf());
    ASSERT_EQ(m.start_with(make_cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT),
                           make_cfg(48000, 1, AUDIO_FORMAT_PCM_FLOAT)),
              0);
    EXPECT_EQ(m.get("dither"), "dither=none");
    EXPECT_EQ(m.set("dither=tpdf"), 0);
    EXPECT_EQ(m.get("dither"), "dither=tpdf");
    // A refused value must leave the former one in force, which the query after it confirms.
    EXPECT_EQ(m.set("dither=rpdf"), -22);
    EXPECT_EQ(m.get("dither"), "dither=tpdf");
    // Widening to float reduces nothing: exact whatever the setting.
    test_buffer in(make_cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT)),
        out(make_cfg(48000, 1, AUDIO_FORMAT_PCM_FLOAT));
    for (size_t i = 0; i < in.count<int16_t>(); i++) {
        in.as<int16_t>()[i] = static_cast<int16_t>(i * 37);
    }
    ASSERT_EQ(m.process(in, out), 0);
    for (size_t i = 0; i < in.count<int16_t>(); i++) {
        // The output is float, for which the table holds no dithered kernel, so the values must be
        // exact although tpdf is still set.
        ASSERT_EQ(out.as<float>()[i], in.as<int16_t>()[i] / 32768.0f) << i;
    }
}

}  // namespace
