/*
 * Pins down the configuration arithmetic, copying and comparison functions through both their
 * results and the lines they log. Tables of rows drive the parameterised tests: each starts a log
 * capture, makes its call, then compares the result and the captured lines in order, so an extra
 * line fails a row just as a wrong number does. A configuration holds its length twice, as a
 * period in microseconds and as a period_size in frames, and many rows leave one out to show which
 * of the two a function reads. The last test looks at the form of the log records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "algchain.h"
#include "config/alg_config_internal.h"
#include "log_capture.h"

namespace {

using algtest::log_capture;

constexpr const char *tag = "alg_config";

// One row: a call, its expected result, and the error lines it must log (in
// order, with their step names); no other line may appear.
struct arith_case {
    const char *name;
    // The lambdas capture nothing, so they fit a plain function pointer. Results are widened to 64
    // bits because compute_period_us can exceed 32, which lets all rows share one type.
    uint64_t (*call)();
    uint64_t expected;
    std::vector<std::pair<std::string, std::string>> errors;  // step, text
};

// Has a period but no period_size, so it tells apart the functions that read one or the other:
// get_period_size gives 960, get_period_us gives 0.
const alg_cfg audio_cfg =
    algtest::cfg().rate(48000).channels(2).format(AUDIO_FORMAT_PCM_16_BIT).period_us(20000);

// A channel count is not a plain bit count: 0x1 and 0x10 give 1, but 0x2, also one bit, is
// refused. Period counts equal the byte widths except for format 2, which has width 1 but no
// period count. 431 frames at 48000 Hz last 8979.17 us, cut to 8979. A period of 9000 us at 48000
// Hz is exactly 432 frames and 1125 us exactly 54, yet 431 and 53 are expected, so exact integer
// arithmetic in compute_period_size would break these rows. The newline in the period count texts
// is part of the logged text.
const arith_case arith_cases[] = {
    {"mask_0x2",
     [] { return uint64_t{get_channel_count(0x2)}; },
     0,
     {{"get_channel_count", "channel_mask 0x00000002 error"}}},
    {"mask_0",
     [] { return uint64_t{get_channel_count(0)}; },
     0,
     {{"get_channel_count", "channel_mask 0x00000000 error"}}},
    {"mask_0x1", [] { return uint64_t{get_channel_count(0x1)}; }, 1, {}},
    {"mask_0x10", [] { return uint64_t{get_channel_count(0x10)}; }, 1, {}},
    {"mask_0x3", [] { return uint64_t{get_channel_count(0x3)}; }, 2, {}},
    {"mask_0xC", [] { return uint64_t{get_channel_count(0xC)}; }, 2, {}},
    {"mask_0x3C", [] { return uint64_t{get_channel_count(0x3C)}; }, 4, {}},
    {"width_0",
     [] { return uint64_t{get_byte_width(0)}; },
     0,
     {{"get_byte_width", "un supported format 0x0"}}},
    {"width_7",
     [] { return uint64_t{get_byte_width(7)}; },
     0,
     {{"get_byte_width", "un supported format 0x7"}}},
    {"width_huge",
     [] { return uint64_t{get_byte_width(0xFFFFFFFF)}; },
     0,
     {{"get_byte_width", "un supported format 0xffffffff"}}},
    {"width_1", [] { return uint64_t{get_byte_width(1)}; }, 2, {}},
    {"width_2", [] { return uint64_t{get_byte_width(2)}; }, 1, {}},
    {"width_3", [] { return uint64_t{get_byte_width(3)}; }, 4, {}},
    {"width_4", [] { return uint64_t{get_byte_width(4)}; }, 4, {}},
    {"width_5", [] { return uint64_t{get_byte_width(5)}; }, 4, {}},
    {"width_6", [] { return uint64_t{get_byte_width(6)}; }, 3, {}},
    {"count_1", [] { return uint64_t{get_period_count(1)}; }, 2, {}},
    {"count_2",
     [] { return uint64_t{get_period_count(2)}; },
     0,
     {{"get_period_count", "format 2 error\n"}}},
    {"count_3", [] { return uint64_t{get_period_count(3)}; }, 4, {}},
    {"count_4", [] { return uint64_t{get_period_count(4)}; }, 4, {}},
    {"count_5", [] { return uint64_t{get_period_count(5)}; }, 4, {}},
    {"count_6", [] { return uint64_t{get_period_count(6)}; }, 3, {}},
    {"count_9",
     [] { return uint64_t{get_period_count(9)}; },
     0,
     {{"get_period_count", "format 9 error\n"}}},
    {"us_960_48k", [] { return compute_period_us(960, 48000); }, 20000, {}},
    {"us_441_44k1", [] { return compute_period_us(441, 44100); }, 10000, {}},
    {"us_truncates", [] { return compute_period_us(431, 48000); }, 8979, {}},
    {"us_wide", [] { return compute_period_us(0xFFFFFFFF, 1); }, 0xFFFFFFFFull * 1000000, {}},
    {"us_zero_size",
     [] { return compute_period_us(0, 48000); },
     0,
     {{"compute_period_us", "input values has zero. period size 0 sample_rate 48000"}}},
    {"us_zero_rate",
     [] { return compute_period_us(960, 0); },
     0,
     {{"compute_period_us", "input values has zero. period size 960 sample_rate 0"}}},
    {"size_9000_48k", [] { return uint64_t{compute_period_size(9000, 48000)}; }, 431, {}},
    {"size_1125_48k", [] { return uint64_t{compute_period_size(1125, 48000)}; }, 53, {}},
    {"size_20000_48k", [] { return uint64_t{compute_period_size(20000, 48000)}; }, 960, {}},
    {"size_10000_44k1", [] { return uint64_t{compute_period_size(10000, 44100)}; }, 441, {}},
    {"size_5000_44k1", [] { return uint64_t{compute_period_size(5000, 44100)}; }, 220, {}},
    {"size_2500_11k", [] { return uint64_t{compute_period_size(2500, 11025)}; }, 27, {}},
    {"size_saturates",
     [] { return uint64_t{compute_period_size(0xFFFFFFFF, 0xFFFFFFFF)}; },
     0xFFFFFFFF,
     {}},
    {"size_zero_period",
     [] { return uint64_t{compute_period_size(0, 48000)}; },
     0,
     {{"compute_period_size", "input values has zero. period 0 sample_rate 48000"}}},
    {"size_zero_rate",
     [] { return uint64_t{compute_period_size(20000, 0)}; },
     0,
     {{"compute_period_size", "input values has zero. period 20000 sample_rate 0"}}},
    {"frame_width", [] { return uint64_t{get_all_channel_frame_width(&audio_cfg)}; }, 4, {}},
    {"frame_width_bad_format",
     [] {
         // Everything but the format is valid, so the failed width lookup alone turns the result
         // to 0, with one line.
         alg_cfg c = algtest::cfg().rate(48000).channels(2).format(9).period_us(20000).frames(960);
         return uint64_t{get_all_channel_frame_width(&c)};
     },
     0,
     {{"get_byte_width", "un supported format 0x9"}}},
    {"frame_count",
     [] {
         alg_cfg c = algtest::cfg().rate(48000).channels(2).format(1).frames(960);
         return uint64_t{get_all_channel_frame_count(&c)};
     },
     1920,
     {}},
    {"period_us_from_size",
     [] {
         // Derived from the frame count: 441 x 1000000 / 44100 = 10000. The next row has a period
         // of 20000 but no frame count, and gets 0.
         alg_cfg c = algtest::cfg().rate(44100).channels(2).format(1).frames(441);
         return get_period_us(&c);
     },
     10000,
     {}},
    {"period_us_without_size",
     [] { return get_period_us(&audio_cfg); },
     0,
     {{"compute_period_us", "input values has zero. period size 0 sample_rate 48000"}}},
    {"period_size_from_period", [] { return uint64_t{get_period_size(&audio_cfg)}; }, 960, {}},
    {"audio_size_from_period", [] { return uint64_t{get_alg_audio_size(&audio_cfg)}; }, 3840, {}},
    {"buffer_size_uses_period_size",
     [] { return uint64_t{get_alg_buffer_size(&audio_cfg)}; },
     0,
     {}},
    {"buffer_size",
     [] {
         // 960 frames x 2 channels x 2 bytes. The row above shows that a period alone is not
         // enough here, while get_alg_audio_size works out the 960 frames from it.
         alg_cfg c = algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960);
         return uint64_t{get_alg_buffer_size(&c)};
     },
     3840,
     {}},
    {"audio_size_bad_format",
     [] {
         alg_cfg c = algtest::cfg().rate(48000).channels(2).format(9).period_us(20000);
         return uint64_t{get_alg_audio_size(&c)};
     },
     0,
     {{"get_byte_width", "un supported format 0x9"}}},
    {"audio_size_both_errors",
     [] {
         // With both the format and the rate unusable, both lines must appear, width first.
         // Returning as soon as the width fails would lose the second line.
         alg_cfg c = algtest::cfg().channels(2).format(9).period_us(20000);
         return uint64_t{get_alg_audio_size(&c)};
     },
     0,
     {{"get_byte_width", "un supported format 0x9"},
      {"compute_period_size", "input values has zero. period 20000 sample_rate 0"}}},
    {"buffer_size_bad_format",
     [] {
         alg_cfg c = algtest::cfg().rate(48000).channels(2).period_us(20000).frames(960);
         return uint64_t{get_alg_buffer_size(&c)};
     },
     0,
     {{"get_byte_width", "un supported format 0x0"}}},
    // Sizes that do not fit 32 bits give 0 instead of a wrapped value.
    {"buffer_size_largest",
     [] {
         // 2236962 x 960 x 2 = 4294967040, 255 below the 32-bit maximum. One more channel would
         // add 1920 bytes and no longer fit.
         alg_cfg c =
             algtest::cfg().rate(48000).channels(2236962).format(1).period_us(20000).frames(960);
         return uint64_t{get_alg_buffer_size(&c)};
     },
     4294967040,
     {}},
    {"buffer_size_beyond_32_bits",
     [] {
         // 4473925 x 960 x 2 = 8589936000, which is 1408 above twice 2^32. A small wrapped size
         // would look valid to a caller, hence 0 and a line.
         alg_cfg c = algtest::cfg().rate(48000).channels(4473925).format(1).period_us(20000).frames(
             960);  // would wrap to 1408
         return uint64_t{get_alg_buffer_size(&c)};
     },
     0,
     {{"get_alg_buffer_size",
       "size of 4473925 channel(s) x 960 frame(s) x 2 byte(s) does not fit 32 bits"}}},
    {"audio_size_beyond_32_bits",
     [] {
         // The 960 frames in the expected line come from the period, as no frame count is set.
         // Wrapped to 32 bits the product would be 4294965376, which could pass for a real size.
         alg_cfg c = algtest::cfg().rate(48000).channels(2147483647).format(1).period_us(20000);
         return uint64_t{get_alg_audio_size(&c)};
     },
     0,
     {{"get_alg_audio_size",
       "size of 2147483647 channel(s) x 960 frame(s) x 2 byte(s) does not fit 32 bits"}}},
    {"frame_count_beyond_32_bits",
     [] {
         // The product here is channels x frames only, 4294968000, just 704 above 2^32. The 2
         // bytes of the format play no part, so the line shows 1 byte.
         alg_cfg c =
             algtest::cfg().rate(48000).channels(4473925).format(1).period_us(20000).frames(960);
         return uint64_t{get_all_channel_frame_count(&c)};
     },
     0,
     {{"get_all_channel_frame_count",
       "size of 4473925 channel(s) x 960 frame(s) x 1 byte(s) does not fit 32 bits"}}},
    {"frame_width_beyond_32_bits",
     [] {
         // 2147483647 x 4 = 8589934588 is too large with a single frame. The 960 frames set here
         // do not count, as the 1 frame in the line shows.
         alg_cfg c = algtest::cfg()
                         .rate(48000)
                         .channels(2147483647)
                         .format(AUDIO_FORMAT_PCM_32_BIT)
                         .period_us(20000)
                         .frames(960);
         return uint64_t{get_all_channel_frame_width(&c)};
     },
     0,
     {{"get_all_channel_frame_width",
       "size of 2147483647 channel(s) x 1 frame(s) x 4 byte(s) does not fit 32 bits"}}},
    {"null_frame_width", [] { return uint64_t{get_all_channel_frame_width(nullptr)}; }, 0, {}},
    {"null_frame_count", [] { return uint64_t{get_all_channel_frame_count(nullptr)}; }, 0, {}},
    {"null_period_us", [] { return get_period_us(nullptr); }, 0, {}},
    {"null_period_size", [] { return uint64_t{get_period_size(nullptr)}; }, 0, {}},
    {"null_audio_size", [] { return uint64_t{get_alg_audio_size(nullptr)}; }, 0, {}},
    {"null_buffer_size", [] { return uint64_t{get_alg_buffer_size(nullptr)}; }, 0, {}},
};

void PrintTo(const arith_case &c, std::ostream *os)
{
    *os << c.name;
}

class arithmetic : public testing::TestWithParam<arith_case> {};

TEST_P(arithmetic, result_and_log_lines)
{
    const arith_case &c = GetParam();
    log_capture logs;
    EXPECT_EQ(c.call(), c.expected);
    auto lines = logs.lines();
    // A fatal check, since the loop below indexes c.errors by the captured lines and would run
    // past its end if there were more of them.
    ASSERT_EQ(lines.size(), c.errors.size());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].level, LOG_ERROR);
        EXPECT_EQ(lines[i].tag, tag);
        EXPECT_EQ(lines[i].domain, 0xD002560U);
        EXPECT_EQ(lines[i].type, LOG_CORE);
        EXPECT_EQ(lines[i].step, c.errors[i].first);
        EXPECT_EQ(lines[i].text, c.errors[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(config, arithmetic, testing::ValuesIn(arith_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// copy_alg_cfg: what the copy holds and which lines it logs.
struct copy_case {
    const char *name;
    alg_cfg src;
    // The expected lengths in the copy; its other fields are compared with the source.
    uint32_t period;
    uint32_t period_size;
    std::vector<std::pair<std::string, std::string>> errors;
};

// A missing length is derived from the other one and the rate: 20000 us at 48000 Hz gives 960
// frames, and 441 frames at 44100 Hz give 10000 us. When both are set they are kept even if they
// disagree, as 20000 us with 100 frames. When both are 0, both derivations are tried and logged,
// frame count first. A rate of 0 leaves the missing length at 0 and keeps the given one.
const copy_case copy_cases[] = {
    {"derives_period_size",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000),
     20000,
     960,
     {}},
    {"derives_period",
     algtest::cfg().rate(44100).channels(2).format(1).frames(441),
     10000,
     441,
     {}},
    {"single_precision",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(9000),
     9000,
     431,
     {}},
    {"keeps_both_unchecked",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(100),
     20000,
     100,
     {}},
    {"all_zero",
     alg_cfg{},
     0,
     0,
     {{"compute_period_size", "input values has zero. period 0 sample_rate 0"},
      {"compute_period_us", "input values has zero. period size 0 sample_rate 0"}}},
    {"no_rate_with_period",
     algtest::cfg().channels(2).format(1).period_us(20000),
     20000,
     0,
     {{"compute_period_size", "input values has zero. period 20000 sample_rate 0"}}},
    {"no_rate_with_size",
     algtest::cfg().channels(2).format(1).frames(960),
     0,
     960,
     {{"compute_period_us", "input values has zero. period size 960 sample_rate 0"}}},
};

void PrintTo(const copy_case &c, std::ostream *os)
{
    *os << c.name;
}

class copy_cfg : public testing::TestWithParam<copy_case> {};

TEST_P(copy_cfg, completes_the_missing_length)
{
    const copy_case &c = GetParam();
    // The row is const, so the reserved fields are set on a copy. Non-zero values prove that they
    // are carried over; they also mean that even the all_zero row passes a source with some bytes
    // set.
    alg_cfg src = c.src;
    src.reserved1 = 0x11;
    src.reserved2 = 0x22;
    alg_cfg dst;
    // Fills the target with junk so that a field copy_alg_cfg leaves unwritten does not pass as a
    // 0 that happens to be right.
    std::memset(&dst, 0xAB, sizeof(dst));
    log_capture logs;
    copy_alg_cfg(&dst, &src);
    EXPECT_EQ(dst.sample_rate, src.sample_rate);
    EXPECT_EQ(dst.channel_num, src.channel_num);
    EXPECT_EQ(dst.format, src.format);
    EXPECT_EQ(dst.interlace, src.interlace);
    EXPECT_EQ(dst.reserved1, 0x11U);
    EXPECT_EQ(dst.reserved2, 0x22U);
    EXPECT_EQ(dst.period, c.period);
    EXPECT_EQ(dst.period_size, c.period_size);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), c.errors.size());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].level, LOG_ERROR);
        EXPECT_EQ(lines[i].step, c.errors[i].first);
        EXPECT_EQ(lines[i].text, c.errors[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(config, copy_cfg, testing::ValuesIn(copy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(copy_cfg_nulls, copy_logs_input_invalid_and_leaves_dst)
{
    alg_cfg src = algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960);
    // Set to ones so that a write to it, even one that clears it, changes the bytes compared
    // below.
    alg_cfg dst = algtest::cfg().rate(1).channels(1).format(1).period_us(1).frames(1);
    const alg_cfg before = dst;
    log_capture logs;
    copy_alg_cfg(&dst, nullptr);
    copy_alg_cfg(nullptr, &src);
    EXPECT_EQ(std::memcmp(&dst, &before, sizeof(dst)), 0);
    // One line per call: a null on either side is enough to stop the copy.
    EXPECT_EQ(logs.count("input invalid"), 2U);
    EXPECT_TRUE(logs.has(LOG_ERROR, tag, "copy_alg_cfg", "input invalid"));
}

TEST(copy_module_cfg, copies_both_sides_and_ignores_nulls)
{
    // Each side lacks a different length, so both must be completed: the input gets 960 frames,
    // and the output gets 160 x 1000000 / 16000 = 10000 us.
    alg_module_cfg src{algtest::cfg().rate(48000).channels(2).format(1).period_us(20000),
                       algtest::cfg().rate(16000).channels(1).format(1).frames(160)};
    alg_module_cfg dst{};
    log_capture logs;
    copy_alg_module_cfg(&dst, &src);
    EXPECT_EQ(dst.input.period_size, 960U);
    EXPECT_EQ(dst.output.period, 10000U);
    // A null module configuration is ignored without a line, whereas copy_alg_cfg logs input
    // invalid for a null.
    copy_alg_module_cfg(nullptr, &src);
    copy_alg_module_cfg(&dst, nullptr);
    EXPECT_TRUE(logs.lines().empty());
}

// The reserved fields count as well, so a configuration with no rate or format can still be taken
// as present.
TEST(has_config, any_non_zero_byte_is_present)
{
    alg_cfg c{};
    EXPECT_FALSE(has_alg_config(&c));
    EXPECT_FALSE(has_alg_config(nullptr));
    c.reserved2 = 1;
    EXPECT_TRUE(has_alg_config(&c));
    // Cleared first so that reserved1 alone decides, without reserved2 left over from above.
    c = alg_cfg{};
    c.reserved1 = 1;
    EXPECT_TRUE(has_alg_config(&c));
}

struct equal_case {
    const char *name;
    alg_cfg a;
    alg_cfg b;
    bool equal;
    const char *warn;  // expected WARN text, or null for no line
};

// Rate, channels, format and period must match; period_size is left out, so 960 and 1 frames
// compare equal. Interlace 0 is undefined and matches 2, while 1 against 2 is a mismatch that logs
// nothing. The warning prints both sides in argument order, each as rate, channels, format, period
// and interlace. In period_differs the interlace differs too, yet the line appears, because the
// period mismatch brings it.
const equal_case equal_cases[] = {
    {"period_size_ignored",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960),
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(1), true, nullptr},
    {"undefined_interlace_matches",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960),
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960).interlace(2),
     true, nullptr},
    {"interlace_1_vs_2",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960).interlace(1),
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960).interlace(2),
     false, nullptr},
    {"period_differs",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960).interlace(1),
     algtest::cfg().rate(48000).channels(2).format(1).period_us(10000).frames(480).interlace(2),
     false, "check scfpi not equal [48000, 2, 0x1, 20000, 1][48000, 2, 0x1, 10000, 2]"},
    {"rate_differs", algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960),
     algtest::cfg().rate(16000).channels(2).format(1).period_us(20000).frames(320), false,
     "check scfpi not equal [48000, 2, 0x1, 20000, 0][16000, 2, 0x1, 20000, 0]"},
    {"format_differs",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960),
     algtest::cfg().rate(48000).channels(2).format(5).period_us(20000).frames(960), false,
     "check scfpi not equal [48000, 2, 0x1, 20000, 0][48000, 2, 0x5, 20000, 0]"},
    {"channels_differ",
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960),
     algtest::cfg().rate(48000).channels(1).format(1).period_us(20000).frames(960), false,
     "check scfpi not equal [48000, 2, 0x1, 20000, 0][48000, 1, 0x1, 20000, 0]"},
};

void PrintTo(const equal_case &c, std::ostream *os)
{
    *os << c.name;
}

class config_equal : public testing::TestWithParam<equal_case> {};

TEST_P(config_equal, compares_scfpi)
{
    const equal_case &c = GetParam();
    log_capture logs;
    EXPECT_EQ(is_alg_config_equal(&c.a, &c.b), c.equal);
    auto lines = logs.lines();
    // No line is expected for the equal rows and also for the interlace mismatch, so silence does
    // not imply equality.
    if (c.warn == nullptr) {
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].level, LOG_WARN);
        EXPECT_EQ(lines[0].step, "is_alg_config_equal");
        EXPECT_EQ(lines[0].text, c.warn);
    }
}

INSTANTIATE_TEST_SUITE_P(config, config_equal, testing::ValuesIn(equal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Unlike a mismatch in rate or format, a null on either side logs no warning.
TEST(config_equal_nulls, null_is_never_equal_and_silent)
{
    alg_cfg c = algtest::cfg().rate(48000).channels(2).format(1).period_us(20000).frames(960);
    log_capture logs;
    EXPECT_FALSE(is_alg_config_equal(nullptr, &c));
    EXPECT_FALSE(is_alg_config_equal(&c, nullptr));
    EXPECT_TRUE(logs.lines().empty());
}

TEST(log_format, lines_carry_the_section_offset_and_build_id)
{
    log_capture logs;
    get_channel_count(0x2);
    get_byte_width(0);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2U);
    // This is the raw format string with its placeholders unfilled; the filled-in text is what the
    // arithmetic rows compare.
    EXPECT_EQ(lines[0].format, "[%{public}s:%{public}d]: channel_mask 0x%08x error");
    // Two format strings sit at two offsets, while both lines come from one binary and so share
    // its build id.
    EXPECT_NE(lines[0].format_offset, lines[1].format_offset);
    EXPECT_NE(lines[0].build_id, 0U);
    EXPECT_EQ(lines[0].build_id, lines[1].build_id);
}

}  // namespace
