/*
 * Exercises the gain module through its interface, and once more from a store file through the
 * chain library. The sample tests write fractions of full scale with put, process the buffer in
 * place and read it back with got, so that one body serves four formats. The order of calls
 * matters: a gain set before the first processed period holds at once, one set later is reached
 * over a 10 ms raised cosine. Failures are negative errno values, on Linux -22 for EINVAL, -2 for
 * ENOENT and -28 for ENOSPC. Each test builds its own driver or chain, so no state passes between
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "algchain.h"
#include "testing/module_test.h"
#include "testing/spectrum.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

// One sample format the gain serves: how a full-scale fraction is stored.
struct gain_format {
    const char *name;
    uint32_t format;
    // got divides by it; the saturation test also takes 0 as the sign that the top value is 1.0
    // itself.
    double full_scale;  // 0 for float
    // Scales the tolerances. Float has no fixed step, so its row holds 1e-7, close to the spacing
    // of floats just below and above 1.
    double lsb;         // one step, as a fraction of full scale
};

// GoogleTest finds this overload by argument lookup and prints the name in messages; without it a
// failing case would show as raw bytes.
void PrintTo(const gain_format &f, std::ostream *os)
{
    *os << f.name;
}

const gain_format gain_formats[] = {
    {"pcm16", AUDIO_FORMAT_PCM_16_BIT, 32768.0, 1.0 / 32768},
    {"pcm32", AUDIO_FORMAT_PCM_32_BIT, 2147483648.0, 1.0 / 2147483648.0},
    {"pcm8_24", AUDIO_FORMAT_PCM_8_24_BIT, 8388608.0, 1.0 / 8388608},
    {"float", AUDIO_FORMAT_PCM_FLOAT, 0, 1e-7},
};

// Stores x rounded to the nearest step: 0.8 in 16 bits is 26214.4, stored as 26214. Nothing
// clamps, so for the integer formats x must stay below 1.0, where 32768 would no longer fit an
// int16_t.
void put(test_buffer &b, const gain_format &f, size_t i, double x)
{
    switch (f.format) {
    case AUDIO_FORMAT_PCM_16_BIT:
        b.as<int16_t>()[i] = static_cast<int16_t>(std::lround(x * f.full_scale));
        break;
    case AUDIO_FORMAT_PCM_FLOAT: b.as<float>()[i] = static_cast<float>(x); break;
    // Serves the 32-bit and the 8.24 format alike: both sit in an int32_t with the sign extended,
    // and full_scale alone tells them apart.
    default: b.as<int32_t>()[i] = static_cast<int32_t>(std::lround(x * f.full_scale)); break;
    }
}

// The integer scales are powers of two and a double holds 32-bit integers exactly, so the division
// adds no error and tests may compare with 0.0 by equality.
double got(test_buffer &b, const gain_format &f, size_t i)
{
    switch (f.format) {
    case AUDIO_FORMAT_PCM_16_BIT: return b.as<int16_t>()[i] / f.full_scale;
    case AUDIO_FORMAT_PCM_FLOAT: return b.as<float>()[i];
    default: return b.as<int32_t>()[i] / f.full_scale;
    }
}

class gain_by_format : public testing::TestWithParam<gain_format> {};

// A gain set before the first period applies to it whole: -6.0206 dB
// halves every sample at once, set after start as a HAL does.
TEST_P(gain_by_format, gain_set_before_the_first_period_applies_at_once)
{
    const gain_format &f = GetParam();
    const alg_cfg c = make_cfg(48000, 2, f.format);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(c, c), 0);
    // -6.0206 dB is a factor of 10^(-0.30103), within 1e-8 of one half, so the tests expect
    // exactly 0.5 and leave the rest to the tolerance.
    ASSERT_EQ(m.set("gain_db=-6.0206"), 0);
    test_buffer b(c);
    const size_t n = b.buffer.count;
    for (size_t i = 0; i < n; i++) {
        put(b, f, i, i % 2 ? -0.6 : 0.8);
    }
    ASSERT_EQ(m.process(b, b), 0);
    for (size_t i = 0; i < n; i++) {
        // One step is enough at 16 bits: the stored input is off by at most half a step, which the
        // gain halves, and the product is rounded by at most another half. For example -0.6 is
        // stored as -19661 and comes out as -9830, or -0.29999.
        ASSERT_NEAR(got(b, f, i), i % 2 ? -0.3 : 0.4, f.lsb + 1e-7) << "sample " << i;
    }
}

// While audio flows, -6.0206 dB halves every sample once the 10 ms ramp is
// over (half the period here); the ramp itself starts next to the old gain,
// follows the raised cosine and ends on the new one.
TEST_P(gain_by_format, minus_6_db_halves_after_a_10_ms_ramp)
{
    const gain_format &f = GetParam();
    const alg_cfg c = make_cfg(48000, 2, f.format);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(c, c), 0);

    test_buffer b(c);
    const size_t n = b.buffer.count;
    // The fade towards the end of the buffer gives neighbouring frames different values, so that
    // output taken from the wrong frame does not pass as correct at high resolution.
    auto fill = [&] {
        for (size_t i = 0; i < n; i++) {
            put(b, f, i, (i % 2 ? -0.6 : 0.8) * (1.0 - double(i) / n));
        }
    };
    ASSERT_EQ(m.process(b, b), 0);  // audio flows at 0 dB
    ASSERT_EQ(m.set("gain_db=-6.0206"), 0);
    // The last call wrote its output over b, so the input has to be made afresh before each period
    // that is checked.
    fill();
    ASSERT_EQ(m.process(b, b), 0);
    // Both ends of the 480-frame ramp, its middle, the first frame after it and the last of the
    // period. Only the left channel, at index 2 * frame, is compared here.
    for (size_t frame : {0, 1, 239, 240, 478, 479, 480, 959}) {
        // The first frame is already one step into the ramp, hence frame + 1: frame 0 has a gain
        // of about 0.999995, frame 239 has 0.75 and frame 479 reaches 0.5.
        const double k =
            frame >= 479 ? 0.5 : 1 - 0.25 * (1 - std::cos(packtest::pi * (frame + 1) / 480));
        const double want = k * 0.8 * (1.0 - double(2 * frame) / n);
        EXPECT_NEAR(got(b, f, 2 * frame), want, 2 * f.lsb + 1e-6) << "frame " << frame;
    }

    // The ramp ended in the previous period, so this one has the constant gain throughout and both
    // channels are checked.
    fill();
    ASSERT_EQ(m.process(b, b), 0);
    for (size_t i = 0; i < n; i++) {
        double want = 0.5 * (i % 2 ? -0.6 : 0.8) * (1.0 - double(i) / n);
        ASSERT_NEAR(got(b, f, i), want, f.lsb + 1e-7) << "sample " << i;
    }
}

// Mute ramps to silence and unmute ramps back; gain above 0 dB saturates.
TEST_P(gain_by_format, mute_ramps_and_gain_saturates)
{
    const gain_format &f = GetParam();
    // 10 ms at 16 kHz is 160 mono samples, so a ramp fills exactly one period and ends on its last
    // sample. The checks at n - 1 and the use of n as the ramp length rely on this.
    const alg_cfg c = make_cfg(16000, 1, f.format, 10000);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(c, c), 0);
    test_buffer b(c);
    const size_t n = b.buffer.count;
    auto fill = [&](double x) {
        for (size_t i = 0; i < n; i++) {
            put(b, f, i, x);
        }
    };

    fill(0.5);
    ASSERT_EQ(m.process(b, b), 0);  // audio flows, so mute ramps
    ASSERT_EQ(m.set("mute=1"), 0);
    fill(0.5);
    ASSERT_EQ(m.process(b, b), 0);
    // The first gain is 1 - 0.5 * (1 - cos(pi / 160)), about 0.9999, so the sample is near
    // 0.49995; a mute that cut at once would give 0.
    EXPECT_GT(got(b, f, 0), 0.45);
    for (size_t i = 1; i < n; i++) {
        ASSERT_LE(got(b, f, i), got(b, f, i - 1)) << "ramp down at " << i;
    }
    EXPECT_EQ(got(b, f, n - 1), 0.0);
    fill(0.5);
    ASSERT_EQ(m.process(b, b), 0);
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(got(b, f, i), 0.0);
    }
    // Float only: the integer formats cannot hold these values, and put would pass an infinity to
    // lround, whose result is then unspecified.
    if (f.format == AUDIO_FORMAT_PCM_FLOAT) {
        // Muted is silent whatever comes in: infinity times 0 is no NaN out.
        fill(std::numeric_limits<double>::infinity());
        put(b, f, 1, -std::numeric_limits<double>::infinity());
        put(b, f, 2, std::numeric_limits<double>::quiet_NaN());
        ASSERT_EQ(m.process(b, b), 0);
        for (size_t i = 0; i < n; i++) {
            ASSERT_EQ(got(b, f, i), 0.0) << "sample " << i;
        }
    }

    // Both keys go in one string, so a single ramp leads from silence to the new gain.
    ASSERT_EQ(m.set("mute=0;gain_db=12"), 0);
    fill(0.5);
    ASSERT_EQ(m.process(b, b), 0);  // ramp from silence up to +12 dB
    // Share of the ramp covered at its first sample, about 0.0000964 for n = 160. Times 0.5 and
    // the gain of 3.98 that is 0.00019, or 6 steps at 16 bits.
    const double rise = 0.5 * (1 - std::cos(packtest::pi / n));
    EXPECT_NEAR(got(b, f, 0), 0.5 * std::pow(10.0, 0.6) * rise, 2 * f.lsb + 1e-6);
    fill(0.5);
    ASSERT_EQ(m.process(b, b), 0);
    // 0.5 at +12 dB would be 1.99. Integers stop one step below full scale, 32767 / 32768 at 16
    // bits, while float stops at 1.0; the negative side below reaches -1.0 in all four formats.
    const double top = f.full_scale ? 1.0 - f.lsb : 1.0;
    EXPECT_NEAR(got(b, f, n / 2), top, 1e-9);
    fill(-0.5);
    ASSERT_EQ(m.process(b, b), 0);
    EXPECT_NEAR(got(b, f, n / 2), -1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(formats, gain_by_format, testing::ValuesIn(gain_formats),
                         packtest::by_name());

// Configurations the gain cannot serve are refused at set-config time.
struct config_case {
    const char *name;
    alg_cfg input;
    alg_cfg output;
    // Passed on to set_config to choose the direction being configured.
    bool reverse;
    // When true, start must succeed as well, not just set_config.
    bool accepted;
};

void PrintTo(const config_case &c, std::ostream *os)
{
    *os << c.name;
}

// The refused forward rows depart from the first one in a single respect. A zero period passes if
// a period size of 480 is given instead. The reverse direction takes the 8-bit format that the
// forward one refuses, but its two sides must still match.
const config_case config_cases[] = {
    {"pcm16", make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT), make_cfg(48000, 2, 1), false, true},
    {"period_size_given", make_cfg(48000, 2, 1, 0, 480), make_cfg(48000, 2, 1, 0, 480), false,
     true},
    {"pcm8", make_cfg(48000, 2, AUDIO_FORMAT_PCM_8_BIT), make_cfg(48000, 2, 2), false, false},
    {"packed24", make_cfg(48000, 2, 6), make_cfg(48000, 2, 6), false, false},
    {"format_9", make_cfg(48000, 2, 9), make_cfg(48000, 2, 9), false, false},
    {"channels_differ", make_cfg(48000, 2, 1), make_cfg(48000, 1, 1), false, false},
    {"rates_differ", make_cfg(48000, 2, 1), make_cfg(16000, 2, 1), false, false},
    {"formats_differ", make_cfg(48000, 2, 1), make_cfg(48000, 2, 3), false, false},
    {"no_period", make_cfg(48000, 2, 1, 0), make_cfg(48000, 2, 1, 0), false, false},
    {"no_channels", make_cfg(48000, 0, 1), make_cfg(48000, 0, 1), false, false},
    {"reverse_passthrough_pcm8", make_cfg(8000, 1, 2), make_cfg(8000, 1, 2), true, true},
    {"reverse_sides_differ", make_cfg(8000, 1, 1), make_cfg(8000, 2, 1), true, false},
};

class gain_config : public testing::TestWithParam<config_case> {};

TEST_P(gain_config, accepted_or_refused)
{
    const config_case &c = GetParam();
    module_driver m(gain_module_itf());
    int32_t r = m.set_config(c.input, c.output, c.reverse);
    if (c.accepted) {
        EXPECT_EQ(r, 0);
        // The accepted reverse row configures no forward side, so this also shows that one
        // direction is enough to start.
        EXPECT_EQ(m.start(), 0);
    } else {
        EXPECT_LT(r, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, gain_config, testing::ValuesIn(config_cases), packtest::by_name());

TEST(gain, init_without_any_configuration_is_refused)
{
    module_driver m(gain_module_itf());
    EXPECT_LT(m.start(), 0);
}

// Parameter strings: result of the set, then the gain_db and mute queries.
struct parameter_case {
    const char *name;
    const char *set;
    int32_t result;
    const char *answer;  // "gain_db;mute" afterwards
};

void PrintTo(const parameter_case &c, std::ostream *os)
{
    *os << c.name;
}

// The answers are printed from the parsed number, not echoed: -1.5e1 comes back as -15, and nine
// digits survive, which a float could not hold. A string is taken whole or not at all, as
// bad_mute_keeps_gain shows: its valid -3 is dropped. Foreign keys are ignored beside a known one,
// but alone they give -2.
const parameter_case parameter_cases[] = {
    {"decimal", "gain_db=-6.0206", 0, "gain_db=-6.0206;mute=0"},
    {"integer", "gain_db=3", 0, "gain_db=3;mute=0"},
    {"many_digits", "gain_db=-12.3456789", 0, "gain_db=-12.3456789;mute=0"},
    {"exponent", "gain_db=-1.5e1", 0, "gain_db=-15;mute=0"},
    {"mute", "mute=1", 0, "gain_db=0;mute=1"},
    {"both", "gain_db=-20;mute=1", 0, "gain_db=-20;mute=1"},
    {"with_foreign_key", "quality=3;gain_db=-1", 0, "gain_db=-1;mute=0"},
    {"trailing_junk", "gain_db=-6dB", -22, "gain_db=0;mute=0"},
    {"not_a_number", "gain_db=loud", -22, "gain_db=0;mute=0"},
    {"empty", "gain_db=", -22, "gain_db=0;mute=0"},
    {"infinite", "gain_db=inf", -22, "gain_db=0;mute=0"},
    {"nan", "gain_db=nan", -22, "gain_db=0;mute=0"},
    {"too_loud", "gain_db=40.5", -22, "gain_db=0;mute=0"},
    {"mute_2", "mute=2", -22, "gain_db=0;mute=0"},
    {"mute_word", "mute=yes", -22, "gain_db=0;mute=0"},
    {"bad_mute_keeps_gain", "gain_db=-3;mute=x", -22, "gain_db=0;mute=0"},
    {"unknown_only", "volume=3", -2, "gain_db=0;mute=0"},
};

class gain_parameters : public testing::TestWithParam<parameter_case> {};

TEST_P(gain_parameters, set_then_query)
{
    const parameter_case &c = GetParam();
    const alg_cfg cfg = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(cfg, cfg), 0);
    EXPECT_EQ(m.set(c.set), c.result);
    int32_t r = 0;
    // Queried after refused sets too: the query must succeed and show the defaults unchanged.
    EXPECT_EQ(m.get("gain_db;mute", &r), c.answer);
    EXPECT_EQ(r, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, gain_parameters, testing::ValuesIn(parameter_cases),
                         packtest::by_name());

TEST(gain, queries)
{
    const alg_cfg cfg = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(cfg, cfg), 0);
    ASSERT_EQ(m.set("gain_db=-6.0206"), 0);
    EXPECT_EQ(m.get("gain_db"), "gain_db=-6.0206");
    int32_t r = 0;
    EXPECT_EQ(m.get("latency_frames;rlatency_frames", &r), "latency_frames=0;rlatency_frames=0");
    // A known key that cannot be set gives -22, unlike an unknown one, which gives -2.
    EXPECT_EQ(m.set("latency_frames=3"), -22);  // read-only
    EXPECT_EQ(m.get("no_such_key", &r), "");
    EXPECT_EQ(r, -2);
    EXPECT_EQ(m.get("gain_db", &r, 15), "");  // needs 16 bytes with the terminator
    EXPECT_EQ(r, -28);
    // One byte more than the refused query, so the pair pins the exact limit; the refusal did not
    // disturb the stored value.
    EXPECT_EQ(m.get("gain_db", &r, 16), "gain_db=-6.0206");
    EXPECT_EQ(r, 0);
}

TEST(gain, reverse_direction_passes_through)
{
    const alg_cfg c = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_duplex(c), 0);
    // A gain other than 0 dB, so that a reverse path that applied it would fail the comparison of
    // bytes.
    ASSERT_EQ(m.set("gain_db=-20"), 0);
    test_buffer in(c), out(c);
    for (size_t i = 0; i < in.count<int16_t>(); i++) {
        in.as<int16_t>()[i] = static_cast<int16_t>(i * 7 - 1000);
    }
    ASSERT_EQ(m.reverse_process(in, out), 0);
    EXPECT_EQ(in.bytes, out.bytes);
}

TEST(gain, undersized_buffer_is_refused)
{
    const alg_cfg c = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(c, c), 0);
    // One channel instead of two: half the bytes that the configured period needs.
    test_buffer b(make_cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT));
    EXPECT_EQ(m.process(b, b), -22);
}

TEST(gain, descriptor_names_the_module)
{
    module_driver m(gain_module_itf());
    alg_descriptor d{};
    // Called with no configuration set, so the descriptor must not depend on one.
    ASSERT_EQ(m.handle()->get_descriptor(m.handle(), &d), 0);
    EXPECT_STREQ(d.name, "gain");
}

// Built from a store file and driven through the library.
TEST(gain_chain, halves_through_the_library)
{
    using namespace packtest;
    const std::string io =
        store_io("input", "AUDIO_SAMPLE_RATE_48K", 2, "AUDIO_FORMAT_PCM_16_BIT") +
        store_io("output", "AUDIO_SAMPLE_RATE_48K", 2, "AUDIO_FORMAT_PCM_16_BIT");
    store_chain s("gain_chain", store_module("gain", "gain_module_itf", io),
                  {{"gain", ALG_GAIN_LIB}});
    ASSERT_EQ(s.init(), 0);
    // 20 ms at 48 kHz: 960 frames of 2 channels of 2 bytes.
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 3840u);
    ASSERT_EQ(alg_chain_set_parameters(s.chain(), "gain_db=-6.0206"), 0);
    EXPECT_EQ(alg_chain_set_parameters(s.chain(), "volume=1"), -2);

    std::vector<int16_t> in(1920), out(1920);
    for (size_t i = 0; i < in.size(); i++) {
        // Even values keep the halving free of rounding; 21 would give 11 from the gain but 10
        // from the integer division below. For odd i the product wraps in size_t, and narrowing to
        // 16 bits restores the negative value: i = 1 gives -22.
        in[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 2 * (i + 10));
    }
    // The same input goes in twice and the second output is compared, so the check is on the
    // constant gain.
    for (int period = 0; period < 2; period++) {
        ASSERT_EQ(alg_chain_process(s.chain(), in.data(), 3840, out.data(), 3840), 3840);
    }
    for (size_t i = 0; i < in.size(); i++) {
        ASSERT_EQ(out[i], in[i] / 2) << "sample " << i;
    }
    char reply[64] = {};
    uint32_t size = sizeof(reply);
    ASSERT_EQ(alg_chain_get_parameters(s.chain(), "gain_db", reply, &size), 0);
    EXPECT_STREQ(reply, "gain_db=-6.0206");
}

}  // namespace

namespace {

// Splatter of a 0 to -20 dB change on a 1 kHz sine at 48 kHz, as a HAL makes
// it at a period boundary mid-stream: the power more than 500 Hz from the
// carrier against the power within 500 Hz, over 16384 samples centred on
// the change. The 10 ms raised cosine keeps it below -70 dB whatever the
// period (a ramp over one period gave -44 dB at 2.5 ms).
TEST(gain_quality, change_while_flowing_splatters_below_70_db_at_every_period)
{
    const size_t n = 16384;
    const std::vector<double> w = packtest::kaiser(n);
    // From 120 to 960 frames per period: the 480-frame ramp spans four periods at the shortest and
    // half of one at the longest, so its state has to carry over between calls.
    for (uint32_t period : {2500u, 5000u, 10000u, 20000u}) {
        const alg_cfg c = make_cfg(48000, 1, AUDIO_FORMAT_PCM_FLOAT, period);
        module_driver m(gain_module_itf());
        ASSERT_EQ(m.start_with(c, c), 0);
        test_buffer b(c);
        const size_t frames = b.count<float>();
        // Rounded up so that at least n / 2 samples precede the change and start cannot go below
        // 0: with 120 frames it is period 69, sample 8280, and start is 88.
        const size_t change = (n / 2 + frames - 1) / frames;  // the period the change comes before
        std::vector<double> y;
        // Runs on across periods; restarting it would put phase jumps into the input, and these
        // would count as splatter.
        size_t t = 0;
        // Half as much again as the window, so that the n / 2 samples after the change exist for
        // each of these periods.
        for (size_t p = 0; y.size() < n + n / 2; p++) {
            if (p == change) {
                ASSERT_EQ(m.set("gain_db=-20"), 0);
            }
            for (size_t i = 0; i < frames; i++, t++) {
                // A cosine: every period boundary falls on a peak, the worst case.
                b.as<float>()[i] = static_cast<float>(
                    0.5 * std::cos(2 * packtest::pi * 1000.0 * double(t) / 48000));
            }
            ASSERT_EQ(m.process(b, b), 0);
            y.insert(y.end(), b.as<float>(), b.as<float>() + frames);
        }
        const size_t start = change * frames - n / 2;
        const std::vector<double> x(y.begin() + static_cast<std::ptrdiff_t>(start),
                                    y.begin() + static_cast<std::ptrdiff_t>(start + n));
        const std::vector<double> p = packtest::power_spectrum(x, w);
        double near = 0, far = 0;
        for (size_t k = 0; k < p.size(); k++) {
            // Bins are 48000 / 16384, about 2.93 Hz, apart; far collects what lies below 500 Hz as
            // well as above 1500 Hz.
            const double hz = double(k) * 48000 / n;
            (std::fabs(hz - 1000) <= 500 ? near : far) += p[k];
        }
        const double splatter = packtest::db(far / near);
        std::printf("splatter at a %u us period: %.1f dB\n", period, splatter);
        EXPECT_LT(splatter, -70.0) << period << " us";
    }
}

}  // namespace
