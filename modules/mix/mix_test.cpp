/*
 * Runs the mix module through its driver and, in the last test, through a whole chain loaded from
 * a store, checking the samples it produces and the configurations it refuses. The parameterised
 * tests draw their rows from two tables, one of sample formats and one of channel maps. The data
 * tests set a configuration and start the module before any buffer is processed. Round trips feed
 * one conversion's output to the opposite one, so the original signal serves as the expected
 * result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

struct format_row {
    const char *name;
    uint32_t format;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages instead of its raw bytes.
void PrintTo(const format_row &f, std::ostream *os)
{
    *os << f.name;
}

const format_row all_formats[] = {
    {"s16", AUDIO_FORMAT_PCM_16_BIT},  {"u8", AUDIO_FORMAT_PCM_8_BIT},
    {"s32", AUDIO_FORMAT_PCM_32_BIT},  {"s8_24", AUDIO_FORMAT_PCM_8_24_BIT},
    {"float", AUDIO_FORMAT_PCM_FLOAT}, {"packed24", AUDIO_FORMAT_PCM_24_BIT_PACKED},
};

class mix_by_format : public testing::TestWithParam<format_row> {};

// Mono to stereo copies every sample to both channels; stereo back to mono
// gives the original bytes.
TEST_P(mix_by_format, mono_to_stereo_and_back_is_exact)
{
    const uint32_t fmt = GetParam().format;
    const alg_cfg mono = make_cfg(48000, 1, fmt);
    const alg_cfg stereo = make_cfg(48000, 2, fmt);
    module_driver up(mix_module_itf()), down(mix_module_itf());
    ASSERT_EQ(up.start_with(mono, stereo), 0);
    ASSERT_EQ(down.start_with(stereo, mono), 0);

    test_buffer a(mono), b(stereo), c(mono);
    // An odd multiplier makes 256 consecutive bytes all different, so a shifted or swapped byte
    // shows up in the comparisons.
    for (size_t i = 0; i < a.bytes.size(); i++) {
        a.bytes[i] = static_cast<uint8_t>(i * 151 + 7);
    }
    // Arbitrary bytes could form NaNs or huge floats, which averaging need not preserve. The ramp
    // runs from -1 up to just below 1.
    if (fmt == AUDIO_FORMAT_PCM_FLOAT) {
        for (size_t i = 0; i < a.count<float>(); i++) {
            a.as<float>()[i] = static_cast<float>(i) / a.count<float>() * 2 - 1;
        }
    } else if (fmt == AUDIO_FORMAT_PCM_8_24_BIT) {
        // Keeps values within signed 24 bits: the 960 samples run from -4000000 to 959 * 8731 -
        // 4000000 = 4373029, below 8388608.
        for (size_t i = 0; i < a.count<int32_t>(); i++) {
            a.as<int32_t>()[i] = static_cast<int32_t>(i * 8731) - 4000000;
        }
    }
    ASSERT_EQ(up.process(a, b), 0);
    const size_t w = get_byte_width(fmt);
    for (size_t f = 0; f < 960; f++) {
        // Offsets are in bytes, so one check serves all widths. With 3-byte samples, frame 1
        // compares source byte 3 with output bytes 6 and 9.
        ASSERT_EQ(std::memcmp(&b.bytes[(2 * f) * w], &a.bytes[f * w], w), 0) << "frame " << f;
        ASSERT_EQ(std::memcmp(&b.bytes[(2 * f + 1) * w], &a.bytes[f * w], w), 0) << "frame " << f;
    }
    ASSERT_EQ(down.process(b, c), 0);
    // Averaging two equal samples returns the same value, so even the integer formats lose nothing
    // to rounding.
    EXPECT_EQ(a.bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(formats, mix_by_format, testing::ValuesIn(all_formats),
                         packtest::by_name());

// Channel maps on 16-bit frames worked out by hand.
struct map_case {
    const char *name;
    // The vectors below must have exactly this many samples and out_channels samples, since the
    // test strides by these counts.
    uint32_t in_channels;
    uint32_t out_channels;
    std::vector<int16_t> in;   // one frame
    std::vector<int16_t> out;  // one frame
};

void PrintTo(const map_case &c, std::ostream *os)
{
    *os << c.name;
}

// Mono output is the mean of all inputs: six channels give (5 * 600 - 600) / 6 = 400. Quad to
// stereo averages channels 0 and 2 into the left, 1 and 3 into the right: (100 + 300) / 2 = 200
// and (-200 + 400) / 2 = 100. The full-scale rows need sums wider than 16 bits, as 4 * 32767 =
// 131068.
const map_case map_cases[] = {
    {"stereo_to_mono", 2, 1, {1000, -3000}, {-1000}},
    {"stereo_to_mono_rounds", 2, 1, {1, 2}, {2}},  // 1.5 to even
    {"three_to_mono", 3, 1, {300, -600, 1200}, {300}},
    {"six_to_mono", 6, 1, {600, 600, 600, 600, 600, -600}, {400}},
    {"quad_to_mono", 4, 1, {32767, 32767, 32767, 32767}, {32767}},
    {"mono_to_mono", 1, 1, {-1234}, {-1234}},
    {"mono_to_quad", 1, 4, {-7}, {-7, -7, -7, -7}},
    {"mono_to_eight", 1, 8, {5}, {5, 5, 5, 5, 5, 5, 5, 5}},
    {"stereo_to_quad", 2, 4, {100, -200}, {100, -200, 100, -200}},
    {"quad_to_stereo", 4, 2, {100, -200, 300, 400}, {200, 100}},
    {"quad_to_stereo_full_scale", 4, 2, {-32768, 32767, -32768, 32767}, {-32768, 32767}},
};

class mix_map : public testing::TestWithParam<map_case> {};

TEST_P(mix_map, frame)
{
    const map_case &c = GetParam();
    const alg_cfg in = make_cfg(8000, c.in_channels, AUDIO_FORMAT_PCM_16_BIT, 0, 4);
    const alg_cfg out = make_cfg(8000, c.out_channels, AUDIO_FORMAT_PCM_16_BIT, 0, 4);
    module_driver m(mix_module_itf());
    ASSERT_EQ(m.start_with(in, out), 0);
    test_buffer a(in), b(out);
    // Repeating the frame four times also checks that the module advances by the right number of
    // channels on each side.
    for (size_t f = 0; f < 4; f++) {
        std::memcpy(a.as<int16_t>() + f * c.in_channels, c.in.data(), c.in.size() * 2);
    }
    ASSERT_EQ(m.process(a, b), 0);
    for (size_t f = 0; f < 4; f++) {
        std::vector<int16_t> frame(b.as<int16_t>() + f * c.out_channels,
                                   b.as<int16_t>() + (f + 1) * c.out_channels);
        EXPECT_EQ(frame, c.out) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, mix_map, testing::ValuesIn(map_cases), packtest::by_name());

TEST(mix, other_pairs_and_mismatches_are_refused)
{
    struct row {
        const char *name;
        alg_cfg in;
        alg_cfg out;
    };
    const uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
    // Equal channel counts above one are refused, although mono to mono is accepted in the map
    // table. The period row differs in frames: 960 against 480.
    const row rows[] = {
        {"2_to_3", make_cfg(48000, 2, s16), make_cfg(48000, 3, s16)},
        {"3_to_2", make_cfg(48000, 3, s16), make_cfg(48000, 2, s16)},
        {"2_to_2", make_cfg(48000, 2, s16), make_cfg(48000, 2, s16)},
        {"4_to_4", make_cfg(48000, 4, s16), make_cfg(48000, 4, s16)},
        {"6_to_2", make_cfg(48000, 6, s16), make_cfg(48000, 2, s16)},
        {"2_to_6", make_cfg(48000, 2, s16), make_cfg(48000, 6, s16)},
        {"format_changes", make_cfg(48000, 2, s16), make_cfg(48000, 1, AUDIO_FORMAT_PCM_FLOAT)},
        {"rate_changes", make_cfg(48000, 2, s16), make_cfg(16000, 1, s16)},
        {"period_changes", make_cfg(48000, 2, s16, 20000), make_cfg(48000, 1, s16, 10000)},
        {"no_channels", make_cfg(48000, 0, s16), make_cfg(48000, 1, s16)},
    };
    for (const row &r : rows) {
        // A new driver per row keeps one refusal from influencing the next; the second call tries
        // the same pair in the reverse direction.
        module_driver m(mix_module_itf());
        EXPECT_LT(m.set_config(r.in, r.out), 0) << r.name;
        EXPECT_LT(m.set_config(r.in, r.out, true), 0) << r.name;
    }
}

TEST(mix, reverse_direction_has_its_own_map_and_parameters_are_refused)
{
    const alg_cfg mono = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT);
    const alg_cfg quad = make_cfg(16000, 4, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(mix_module_itf());
    // Both directions are configured before the single start, with opposite maps: forward averages
    // four channels, reverse copies one into four.
    ASSERT_EQ(m.set_config(quad, mono), 0);
    ASSERT_EQ(m.set_config(mono, quad, true), 0);
    ASSERT_EQ(m.start(), 0);
    EXPECT_EQ(m.set("channels=2"), -2);
    test_buffer q(quad), a(mono), q2(quad);
    for (size_t f = 0; f < 320; f++) {
        // The subtraction wraps in unsigned arithmetic for small f, and the cast brings it back: f
        // = 0 gives -500.
        a.as<int16_t>()[f] = static_cast<int16_t>(f * 3 - 500);
    }
    ASSERT_EQ(m.reverse_process(a, q), 0);
    // The forward pass overwrites the source buffer, so the loop below recomputes the expected
    // values from the formula.
    ASSERT_EQ(m.process(q, a), 0);
    for (size_t f = 0; f < 320; f++) {
        ASSERT_EQ(a.as<int16_t>()[f], static_cast<int16_t>(f * 3 - 500));
    }
    // The mono buffer holds 320 * 2 = 640 bytes, while a quad period needs 2560.
    EXPECT_EQ(m.process(a, q2), -22);  // buffers swapped: the input is too small
}

TEST(mix_chain, mono_to_stereo_and_back_through_the_library)
{
    using namespace packtest;
    const char *r16 = "AUDIO_SAMPLE_RATE_16K";
    const char *s16 = "AUDIO_FORMAT_PCM_16_BIT";
    // The first module's output matches the second's input, stereo at the same rate and format, so
    // the chain as a whole is mono to mono.
    store_chain s(
        "mix_chain",
        store_module("mix", "mix_module_itf",
                     store_io("input", r16, 1, s16) + store_io("output", r16, 2, s16)) +
            store_module("mix", "mix_module_itf",
                         store_io("input", r16, 2, s16) + store_io("output", r16, 1, s16)),
        {{"mix", ALG_MIX_LIB}});
    ASSERT_EQ(s.init(), 0);
    // One mono period is 320 frames of 2 bytes. The process call below returns the same figure, as
    // a byte count.
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 640u);
    std::vector<int16_t> in(320), out(320);
    for (size_t i = 0; i < in.size(); i++) {
        in[i] = static_cast<int16_t>(i * 99 - 16000);
    }
    ASSERT_EQ(alg_chain_process(s.chain(), in.data(), 640, out.data(), 640), 640);
    EXPECT_EQ(in, out);
}

}  // namespace
