// The block kernels of gain, mix and convert against the former scalar
// code (testing/scalar_reference.h), through each module's interface, for
// every format pair in both directions. Inputs hold the values where
// rounding and saturation decide: full scale, ties, NaN, infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/module_test.h"
#include "testing/sample_check.h"
#include "testing/scalar_reference.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

// The name becomes part of a gtest test name, so it keeps to letters, digits and underscores.
struct format_name {
    uint32_t format;
    const char *name;
};

constexpr format_name formats[] = {
    {AUDIO_FORMAT_PCM_16_BIT, "pcm16"}, {AUDIO_FORMAT_PCM_8_BIT, "pcm8"},
    {AUDIO_FORMAT_PCM_32_BIT, "pcm32"}, {AUDIO_FORMAT_PCM_8_24_BIT, "pcm8_24"},
    {AUDIO_FORMAT_PCM_FLOAT, "float"},  {AUDIO_FORMAT_PCM_24_BIT_PACKED, "pcm24"},
};

const char *name_of(uint32_t format)
{
    for (const format_name &f : formats) {
        if (f.format == format) {
            return f.name;
        }
    }
    // Not reached by the suites here, whose pairs are built from the same table. A "?" would not
    // be a valid gtest test name, so a new format needs its own entry in formats.
    return "?";
}

void fill(test_buffer &b, uint32_t format, uint32_t seed)
{
    packtest::fill_samples(b.bytes.data(), b.buffer.count, format, seed);
}

// Compares a.buffer.count samples, so b must hold at least as many. The tests size it from the
// output buffer. The flag is passed on unchanged; the convert test clears it for pairs of equal
// formats, where the stored bytes are expected to be copied.
uint64_t steps_apart(uint32_t format, const test_buffer &a, const std::vector<uint8_t> &b,
                     bool written = true)
{
    return packtest::steps_apart(format, a.bytes.data(), b.data(), a.buffer.count, written);
}

// The first sample where two blocks differ, for a failure message.
std::string first_difference(uint32_t format, const test_buffer &a, const std::vector<uint8_t> &b)
{
    // Compares stored bytes, with no tolerance: where a test allows one step, the sample reported
    // may be one that is within the limit and not the one that failed.
    const uint32_t w = get_byte_width(format);
    for (size_t i = 0; i < a.buffer.count; i++) {
        if (std::memcmp(a.bytes.data() + i * w, b.data() + i * w, w) != 0) {
            double x = 0, y = 0;
            // with_format hands over a codec object whose type selects the static read, hence
            // decltype in the generic lambda.
            scalar_ref::with_format(format, [&](auto c) {
                x = decltype(c)::read(a.bytes.data(), i);
                y = decltype(c)::read(b.data(), i);
            });
            char text[96];
            std::snprintf(text, sizeof(text), "sample %zu: %.9g against %.9g; ", i, x, y);
            return text;
        }
    }
    return "";
}

struct layout {
    const char *name;
    uint32_t rate;
    uint32_t channels;
    uint32_t period_size;  // frames; not a multiple of the kernels' block
};

// Counted in samples, the stereo period is 1920, thirty whole blocks of 64. The odd one is 37 * 3
// = 111 samples, which for_blocks splits into 64, 32, 8 and a last 7 one by one, so whole blocks,
// partial blocks and the single-sample tail all run.
constexpr layout layouts[] = {{"48k_stereo", 48000, 2, 960}, {"8k_3ch_odd", 8000, 3, 37}};

// ---- convert: every ordered pair, forward A to B and reverse B to A ----

struct format_pair {
    uint32_t in;
    uint32_t out;
};

// The pairs of equal formats are kept in, 36 pairs in all, because the copy of an unchanged format
// is a case of its own.
std::vector<format_pair> all_pairs()
{
    std::vector<format_pair> pairs;
    for (const format_name &a : formats) {
        for (const format_name &b : formats) {
            pairs.push_back({a.format, b.format});
        }
    }
    return pairs;
}

class convert_equals_scalar : public testing::TestWithParam<format_pair> {};

TEST_P(convert_equals_scalar, bit_for_bit_in_both_directions)
{
    const format_pair p = GetParam();
    for (const layout &l : layouts) {
        const alg_cfg a = make_cfg(l.rate, l.channels, p.in, 0, l.period_size);
        const alg_cfg b = make_cfg(l.rate, l.channels, p.out, 0, l.period_size);
        module_driver m(convert_module_itf());
        ASSERT_EQ(m.set_config(a, b), 0);
        // One instance serves both directions: the reverse one is configured with the sides
        // swapped, so it carries p.out back to p.in.
        ASSERT_EQ(m.set_config(b, a, true), 0);
        ASSERT_EQ(m.start(), 0);
        // Holds references only; a and b outlive the loop over the runs.
        struct run {
            const alg_cfg &from;
            const alg_cfg &to;
            bool reverse;
        };
        for (const run &r : {run{a, b, false}, run{b, a, true}}) {
            test_buffer in(r.from), out(r.to);
            fill(in, r.from.format, r.reverse ? 7 : 3);
            ASSERT_EQ(r.reverse ? m.reverse_process(in, out) : m.process(in, out), 0);
            // Sized from the module's output, so the reference fills exactly as many samples as
            // are compared.
            std::vector<uint8_t> want(out.bytes.size());
            scalar_ref::convert(r.from.format, r.to.format, in.bytes.data(), want.data(),
                                in.buffer.count);
            // Equal formats are copied as they are, top byte and all.
            EXPECT_EQ(steps_apart(r.to.format, out, want, p.in != p.out), 0u)
                << l.name << (r.reverse ? " reverse" : " forward");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(pairs, convert_equals_scalar, testing::ValuesIn(all_pairs()),
                         [](const auto &info) {
                             return std::string(name_of(info.param.in)) + "_to_" +
                                    name_of(info.param.out);
                         });

// ---- mix: every format, every kind of map, forward and reverse ----

struct channel_map {
    uint32_t in;
    uint32_t out;
};

// In each map one channel count is a multiple of the other. Since both directions run, {2, 1} also
// covers 1 to 2, and {1, 2} repeats that work with the directions exchanged.
constexpr channel_map maps[] = {{2, 1}, {4, 1}, {3, 1}, {1, 2}, {1, 4}, {1, 3}, {2, 4}, {4, 2}};

class mix_equals_scalar : public testing::TestWithParam<format_name> {};

TEST_P(mix_equals_scalar, integers_bit_for_bit_floats_within_one_ulp)
{
    const uint32_t format = GetParam().format;
    // An integer format has to match the reference exactly; only float may be one step away.
    const uint64_t allowed = format == AUDIO_FORMAT_PCM_FLOAT ? 1 : 0;
    for (const channel_map &cm : maps) {
        // 960 frames are fifteen blocks of 64. 37 frames are less than one block and, counted in
        // frames, split into 32 and a last 5.
        for (uint32_t frames : {960u, 37u}) {
            const alg_cfg a = make_cfg(48000, cm.in, format, 0, frames);
            const alg_cfg b = make_cfg(48000, cm.out, format, 0, frames);
            module_driver m(mix_module_itf());
            ASSERT_EQ(m.set_config(a, b), 0);
            ASSERT_EQ(m.set_config(b, a, true), 0);
            ASSERT_EQ(m.start(), 0);
            for (bool reverse : {false, true}) {
                const alg_cfg &from = reverse ? b : a;
                const alg_cfg &to = reverse ? a : b;
                test_buffer in(from), out(to);
                // The seed tells a map from its mirror, 21 for {2, 1} and 12 for {1, 2}, so the
                // repeated channel counts see different samples.
                fill(in, format, cm.in * 10 + cm.out);
                ASSERT_EQ(reverse ? m.reverse_process(in, out) : m.process(in, out), 0);
                std::vector<uint8_t> want(out.bytes.size());
                scalar_ref::mix(format, in.bytes.data(), want.data(), frames, from.channel_num,
                                to.channel_num);
                EXPECT_LE(steps_apart(format, out, want), allowed)
                    << from.channel_num << " to " << to.channel_num << ", " << frames << " frames"
                    << (reverse ? " reverse" : " forward");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(formats, mix_equals_scalar, testing::ValuesIn(formats),
                         packtest::by_name());

// ---- gain: steady and ramped periods of every format it serves ----

struct gain_case {
    uint32_t format;
    const char *name;
    uint64_t steady_steps;  // allowed distance from the scalar result
    uint64_t ramp_steps;
};

// Double for 32-bit and 8_24 (exact when steady), single precision for
// 16-bit and float: one step at most.
constexpr gain_case gain_cases[] = {
    {AUDIO_FORMAT_PCM_16_BIT, "pcm16", 1, 1},
    {AUDIO_FORMAT_PCM_32_BIT, "pcm32", 0, 1},
    {AUDIO_FORMAT_PCM_8_24_BIT, "pcm8_24", 0, 1},
    {AUDIO_FORMAT_PCM_FLOAT, "float", 1, 1},
};

class gain_equals_scalar : public testing::TestWithParam<gain_case> {};

TEST_P(gain_equals_scalar, steady_and_ramped_periods)
{
    const gain_case &g = GetParam();
    // A null set lets one more period pass with nothing changed, so that a ramp can run on or the
    // gain settle. A db below -999 stands for mute and becomes a multiplier of exactly 0, which no
    // finite dB value gives.
    struct step {
        const char *set;
        double db;  // the gain asked for
    };
    // -6 dB from the first period, a ramp to +12 dB (saturating), to mute
    // before that ramp ends, back, and a step with no ramp at all.
    const step steps[] = {{"gain_db=-6", -6},
                          {nullptr, -6},
                          {"gain_db=12", 12},
                          {"mute=1", -1000},
                          {nullptr, -1000},
                          {nullptr, -1000},
                          {"mute=0;gain_db=-0.5", -0.5},
                          {nullptr, -0.5},
                          {nullptr, -0.5},
                          {"ramp_ms=0;gain_db=-20", -20},
                          {nullptr, -20}};
    for (const layout &l : layouts) {
        const alg_cfg c = make_cfg(l.rate, l.channels, g.format, 0, l.period_size);
        module_driver m(gain_module_itf());
        ASSERT_EQ(m.start_with(c, c), 0);
        // The ramp as the module documents it: a raised cosine over 10 ms
        // from the gain reached.
        uint32_t ramp = l.rate / 100, done = 0;
        double from = 1.0, to = 1.0;
        // The gain after `done` frames of the ramp. The test of done >= ramp comes first, so a
        // ramp of 0 frames returns the target and never divides by zero.
        auto reached = [&] {
            return done >= ramp
                       ? to
                       : from + (to - from) * 0.5 * (1 - std::cos(packtest::pi * done / ramp));
        };
        bool first = true;
        uint32_t seed = 1;
        for (const step &s : steps) {
            if (s.set != nullptr) {
                ASSERT_EQ(m.set(s.set), 0);
                const double k = s.db < -999 ? 0.0 : std::pow(10.0, s.db / 20);
                if (std::string(s.set).find("ramp_ms=0") != std::string::npos) {
                    ramp = 0;
                }
                // The first setting comes before any audio, so it applies at once with no ramp.
                // Later ones start from the gain reached, which matters when a ramp is cut short:
                // at 8 kHz the ramp lasts 80 frames, and mute arrives after 37 of them, when the
                // gain is about 2.04 on its way from 0.50 to 3.98.
                from = first ? k : reached();
                to = k;
                done = 0;
            }
            std::vector<double> gains(l.period_size);
            bool steady = true;
            for (double &k : gains) {
                // Counted before the gain is taken: the first frame of a ramp has already moved
                // one step, and the frame where done equals ramp gets the target exactly. That
                // last frame still marks the period as ramped, so a single ramping frame puts the
                // whole period under ramp_steps.
                if (done < ramp && from != to) {
                    done++;
                    steady = false;
                }
                k = done >= ramp || from == to ? to : reached();
            }
            test_buffer b(c);
            fill(b, g.format, seed++);
            std::vector<uint8_t> want(b.bytes.size());
            // Must run before process, which works in place and overwrites the input that the
            // reference needs.
            scalar_ref::gain(g.format, b.bytes.data(), want.data(), l.period_size, l.channels,
                             gains.data());
            ASSERT_EQ(m.process(b, b), 0);
            EXPECT_LE(steps_apart(g.format, b, want), steady ? g.steady_steps : g.ramp_steps)
                << first_difference(g.format, b, want) << l.name << ", period asking for " << s.db
                << " dB";
            first = false;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(formats, gain_equals_scalar, testing::ValuesIn(gain_cases),
                         packtest::by_name());

}  // namespace
