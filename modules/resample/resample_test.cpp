/*
 * Feeds generated tones, steps and impulses to the resample module and judges the output by its
 * frequency, level, delay and unwanted spectral products. Most tests work on a single module
 * through module_driver: they configure it, start it, then pass one period per process call. The
 * resample_chain tests send audio through the alg_chain functions instead, alone and between a mix
 * and a gain. The latency that the module or chain reports links the checks, since it tells the
 * tone tests how much of the start to skip and is itself compared with a measured delay.
 * Parameters may be set before the configuration or while audio flows, and both orders are
 * exercised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "log_capture.h"
#include "testing/module_test.h"
#include "testing/spectrum.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::pi;
using packtest::test_buffer;

// Reads one integer parameter by asking for the key and scanning the "key=number" reply. The scan
// pattern is built from the key, so a reply that starts with another key does not match.
int32_t latency_of(module_driver &m, const char *key = "latency_frames")
{
    int32_t r = 0;
    std::string answer = m.get(key, &r);
    EXPECT_EQ(r, 0);
    // EXPECT does not leave the function, so a reply that cannot be parsed still returns, with
    // this -1. Callers that use the value as an offset have to check it first.
    int32_t frames = -1;
    std::string want = std::string(key) + "=%d";
    EXPECT_EQ(std::sscanf(answer.c_str(), want.c_str(), &frames), 1) << answer;
    return frames;
}

// Frequency from the rising zero crossings (linearly interpolated) and the
// RMS level of x, as measured by the test; also the largest deviation of a
// crossing interval from the mean, which shows dropped or doubled samples.
struct tone {
    double hz;
    double rms;
    double worst_interval_error;
};

// Timing comes from rising crossings only, so each interval is one full cycle. With fewer than two
// crossings there is no interval to measure and all three results stay 0, which then fails the
// callers' frequency check.
tone measure(const std::vector<double> &x, double rate)
{
    std::vector<double> ups;
    for (size_t i = 1; i < x.size(); i++) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            // The crossing is placed between the two samples where a straight line meets zero: for
            // -0.25 at index 9 and 0.75 at index 10 this gives 9 + 0.25 / 1.0 = 9.25.
            ups.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
        }
    }
    tone t{0, 0, 0};
    if (ups.size() < 2) {
        return t;
    }
    // The mean needs only the first and last crossing, so position errors in between do not add
    // up. Crossings 16 samples apart at 16000 Hz give 1000 Hz.
    const double period = (ups.back() - ups.front()) / double(ups.size() - 1);
    t.hz = rate / period;
    for (size_t i = 1; i < ups.size(); i++) {
        t.worst_interval_error =
            std::max(t.worst_interval_error, std::fabs(ups[i] - ups[i - 1] - period));
    }
    double e = 0;
    for (double v : x) {
        e += v * v;
    }
    t.rms = std::sqrt(e / double(x.size()));
    return t;
}

// One period length serves both sides, in microseconds. It has to hold whole frames at both rates:
// 11025 Hz needs 40000 us for 441 frames, while 96000 to 8000 Hz works with 5000 us, 480 frames in
// and 40 out.
struct rate_case {
    const char *name;
    uint32_t in_rate;
    uint32_t out_rate;
    uint32_t format;
    uint32_t channels;
    uint32_t period;
};

void PrintTo(const rate_case &c, std::ostream *os)
{
    *os << c.name;
}

const rate_case rate_cases[] = {
    {"48k_to_16k", 48000, 16000, AUDIO_FORMAT_PCM_16_BIT, 1, 20000},
    {"48k_to_16k_stereo_float", 48000, 16000, AUDIO_FORMAT_PCM_FLOAT, 2, 20000},
    {"16k_to_48k", 16000, 48000, AUDIO_FORMAT_PCM_16_BIT, 1, 20000},
    {"44k1_to_48k", 44100, 48000, AUDIO_FORMAT_PCM_32_BIT, 2, 10000},
    {"48k_to_44k1", 48000, 44100, AUDIO_FORMAT_PCM_24_BIT_PACKED, 1, 20000},
    {"8k_to_48k", 8000, 48000, AUDIO_FORMAT_PCM_8_24_BIT, 1, 20000},
    {"96k_to_8k", 96000, 8000, AUDIO_FORMAT_PCM_16_BIT, 1, 5000},
    {"176k4_to_16k", 176400, 16000, AUDIO_FORMAT_PCM_FLOAT, 1, 20000},
    {"11025_to_48k", 11025, 48000, AUDIO_FORMAT_PCM_16_BIT, 1, 40000},
    {"22050_to_48k", 22050, 48000, AUDIO_FORMAT_PCM_FLOAT, 2, 20000},
    {"48k_to_48k", 48000, 48000, AUDIO_FORMAT_PCM_16_BIT, 1, 20000},
};

// Writes x, within -1 to 1, as sample i of the buffer, where i counts samples over all interleaved
// channels and not frames. The integer scales are the largest positive value of each format, and
// get_sample divides by the same numbers, so the scale cancels in a comparison.
void put_sample(test_buffer &b, uint32_t format, size_t i, double x)
{
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
        b.as<int16_t>()[i] = static_cast<int16_t>(std::lround(x * 32767));
        break;
    case AUDIO_FORMAT_PCM_FLOAT: b.as<float>()[i] = static_cast<float>(x); break;
    case AUDIO_FORMAT_PCM_32_BIT:
        b.as<int32_t>()[i] = static_cast<int32_t>(std::lround(x * 2147483647.0));
        break;
    case AUDIO_FORMAT_PCM_8_24_BIT:
        b.as<int32_t>()[i] = static_cast<int32_t>(std::lround(x * 8388607));
        break;
    default: {  // packed 24
        int32_t v = static_cast<int32_t>(std::lround(x * 8388607));
        // Copies the three low bytes of v, which needs a little-endian host. For x = -0.5, v is
        // -4194304 and the bytes are 00 00 C0.
        std::memcpy(&b.bytes[i * 3], &v, 3);
        break;
    }
    }
}

double get_sample(test_buffer &b, uint32_t format, size_t i)
{
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: return b.as<int16_t>()[i] / 32767.0;
    case AUDIO_FORMAT_PCM_FLOAT: return b.as<float>()[i];
    case AUDIO_FORMAT_PCM_32_BIT: return b.as<int32_t>()[i] / 2147483647.0;
    case AUDIO_FORMAT_PCM_8_24_BIT: return b.as<int32_t>()[i] / 8388607.0;
    default: {
        // Joins the bytes from low to high, then restores the sign by hand because bit 23 is the
        // sign bit. The bytes 00 00 C0 give 12582912, which is at least 0x800000, so 16777216 is
        // taken off and -4194304 remains, about -0.5.
        int32_t v = b.bytes[i * 3] | b.bytes[i * 3 + 1] << 8 | b.bytes[i * 3 + 2] << 16;
        return (v >= 0x800000 ? v - 0x1000000 : v) / 8388607.0;
    }
    }
}

class resample_rates : public testing::TestWithParam<rate_case> {};

// A 1 kHz sine at 0.5 of full scale keeps its frequency (within 1 Hz) and its
// level (within 0.5 dB) after the latency, every period comes out whole, and
// the channels stay apart.
TEST_P(resample_rates, sine_keeps_frequency_and_level)
{
    const rate_case &c = GetParam();
    const alg_cfg in = make_cfg(c.in_rate, c.channels, c.format, c.period);
    const alg_cfg out = make_cfg(c.out_rate, c.channels, c.format, c.period);
    module_driver m(resample_module_itf());
    ASSERT_EQ(m.start_with(in, out), 0);
    const int32_t latency = latency_of(m);
    // The latency becomes an offset into the output below, so the test has to stop here on the -1
    // of a failed query.
    ASSERT_GT(latency, 0);

    test_buffer a(in), b(out);
    const uint32_t in_frames = packtest::frames_of(in);
    const uint32_t out_frames = packtest::frames_of(out);
    const double amplitude = 0.5;
    std::vector<std::vector<double>> got(c.channels);
    // The sample counter runs on across periods, so the sine has no phase jump where one process
    // call ends and the next begins. A jump would be counted as an interval error.
    size_t t = 0;
    const uint32_t periods = 2000000 / c.period;  // two seconds
    for (uint32_t p = 0; p < periods; p++) {
        for (uint32_t f = 0; f < in_frames; f++, t++) {
            for (uint32_t ch = 0; ch < c.channels; ch++) {
                double x = amplitude * std::sin(2 * pi * 1000.0 * double(t) / c.in_rate);
                // The second channel carries the inverted tone. If the channels leaked into each
                // other they would partly cancel, and the level check would notice as well as the
                // comparison at the end.
                put_sample(a, c.format, size_t{f} * c.channels + ch, ch ? -x : x);
            }
        }
        // Overwrites the last period's output, so a frame that process leaves unwritten cannot
        // pass as old audio. In 16 bits the pattern reads as 21845 / 32767, about 0.67, above the
        // tone's peak of 0.5.
        std::memset(b.bytes.data(), 0x55, b.bytes.size());
        ASSERT_EQ(m.process(a, b), 0);
        for (uint32_t f = 0; f < out_frames; f++) {
            for (uint32_t ch = 0; ch < c.channels; ch++) {
                got[ch].push_back(get_sample(b, c.format, size_t{f} * c.channels + ch));
            }
        }
    }
    for (uint32_t ch = 0; ch < c.channels; ch++) {
        // After the latency and the filter's own settling.
        std::vector<double> steady(got[ch].begin() + latency * 2 + 64, got[ch].end());
        tone s = measure(steady, c.out_rate);
        EXPECT_NEAR(s.hz, 1000.0, 0.05) << "channel " << ch;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The 0.5 dB either way
        // accepts roughly 0.334 to 0.375.
        EXPECT_NEAR(20 * std::log10(s.rms / (amplitude / std::sqrt(2.0))), 0.0, 0.5)
            << "channel " << ch;
        // The unit is output samples. A lost or repeated sample moves one interval by about a
        // whole sample, ten times this bound.
        EXPECT_LT(s.worst_interval_error, 0.1) << "channel " << ch;
        if (ch == 1) {
            // steady begins at latency * 2 + 64, so the same offset is added to reach the matching
            // frame of channel 0.
            EXPECT_NEAR(steady[100], -got[0][latency * 2 + 64 + 100], 1e-3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(pairs, resample_rates, testing::ValuesIn(rate_cases), packtest::by_name());

// The latency is where the output follows the input: a step at sample 0
// reaches half its height at about latency_frames.
TEST(resample, step_response_is_centred_on_the_latency)
{
    const alg_cfg in = make_cfg(48000, 1, AUDIO_FORMAT_PCM_FLOAT);
    const alg_cfg out = make_cfg(16000, 1, AUDIO_FORMAT_PCM_FLOAT);
    module_driver m(resample_module_itf());
    ASSERT_EQ(m.start_with(in, out), 0);
    const int32_t latency = latency_of(m);
    test_buffer a(in), b(out);
    std::vector<float> y;
    // The input is constant from the first frame on, so the three periods form one step that
    // starts from the module's empty history.
    for (int p = 0; p < 3; p++) {
        for (size_t i = 0; i < a.count<float>(); i++) {
            a.as<float>()[i] = 0.5f;
        }
        ASSERT_EQ(m.process(a, b), 0);
        y.insert(y.end(), b.as<float>(), b.as<float>() + b.count<float>());
    }
    // Finds the first output frame at or above 0.25, half of the 0.5 step. If the output never
    // gets there, half ends at y.size() and the comparison with the latency fails.
    size_t half = 0;
    while (half < y.size() && y[half] < 0.25f) {
        half++;
    }
    EXPECT_NEAR(double(half), double(latency), 1.5);
    // The last frame has to settle at the input's level, which checks the gain for a constant
    // signal.
    EXPECT_NEAR(y.back(), 0.5, 0.01);
}

TEST(resample, quality_parameter_and_queries)
{
    const alg_cfg in = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
    const alg_cfg out = make_cfg(16000, 2, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(resample_module_itf());
    ASSERT_EQ(m.set_config(in, out), 0);
    // The third argument selects the reverse direction, which runs from 16 kHz back to 48 kHz and
    // therefore takes the two configurations swapped.
    ASSERT_EQ(m.set_config(out, in, true), 0);
    ASSERT_EQ(m.start(), 0);
    EXPECT_EQ(m.get("quality"), "quality=5");
    // Taken at the default quality of 5, before any set call, as the reference for the comparisons
    // after the table.
    const int32_t at5 = latency_of(m);
    EXPECT_GT(latency_of(m, "rlatency_frames"), 0);

    struct row {
        const char *set;
        int32_t result;
        const char *quality;
    };
    const row rows[] = {
        {"quality=0", 0, "quality=0"},       {"quality=10", 0, "quality=10"},
        {"quality=11", -22, "quality=10"},   {"quality=-1", -22, "quality=10"},
        {"quality=high", -22, "quality=10"}, {"latency_frames=3", -22, "quality=10"},
        {"gain_db=-6", -2, "quality=10"},    {"quality=3", 0, "quality=3"},
    };
    // The rows run in order on one module, so each expected quality depends on the rows before it.
    // After "quality=10" the refused values 11, -1 and "high" must leave 10 in place. A known key
    // with a bad value, or one that can only be read, gives -22; an unknown key gives -2.
    for (const row &r : rows) {
        EXPECT_EQ(m.set(r.set), r.result) << r.set;
        EXPECT_EQ(m.get("quality"), r.quality) << r.set;
    }
    // No audio has passed yet, so lowering the quality shortens the reported latency at once.
    EXPECT_LT(latency_of(m), at5);  // quality 3 has a shorter filter
    ASSERT_EQ(m.set("quality=10"), 0);
    EXPECT_GT(latency_of(m), at5);
    int32_t r = 0;
    const int32_t lat = latency_of(m);
    // Several keys can be asked for in one call, separated by semicolons, and the answers come
    // back in the order of the request.
    EXPECT_EQ(m.get("quality;latency_frames"), "quality=10;latency_frames=" + std::to_string(lat));
    m.get("mute", &r);
    EXPECT_EQ(r, -2);

    // Both directions still run after the filters changed.
    test_buffer a(in), b(out), c(in);
    ASSERT_EQ(m.process(a, b), 0);
    ASSERT_EQ(m.reverse_process(b, c), 0);
}

TEST(resample, configurations_it_cannot_serve_are_refused)
{
    struct row {
        const char *name;
        alg_cfg in;
        alg_cfg out;
        bool accepted;
    };
    const uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
    const row rows[] = {
        {"48k_to_32k", make_cfg(48000, 2, s16), make_cfg(32000, 2, s16), true},
        {"384k_to_8k", make_cfg(384000, 1, s16), make_cfg(8000, 1, s16), true},
        {"frames_given", make_cfg(48000, 1, s16, 0, 480), make_cfg(16000, 1, s16, 0, 160), true},
        {"rate_not_named", make_cfg(47000, 2, s16), make_cfg(48000, 2, s16), false},
        {"out_rate_not_named", make_cfg(48000, 2, s16), make_cfg(50000, 2, s16), false},
        {"channels_change", make_cfg(48000, 2, s16), make_cfg(16000, 1, s16), false},
        {"format_changes", make_cfg(48000, 2, s16), make_cfg(16000, 2, AUDIO_FORMAT_PCM_FLOAT),
         false},
        {"periods_differ", make_cfg(48000, 1, s16, 20000), make_cfg(16000, 1, s16, 10000), false},
        {"frames_disagree", make_cfg(48000, 1, s16, 0, 480), make_cfg(16000, 1, s16, 0, 170),
         false},
        {"no_output", make_cfg(48000, 1, s16), alg_cfg{}, false},
    };
    for (const row &r : rows) {
        // Each row gets a new module. Otherwise a configuration accepted earlier could let start
        // succeed in a row that expects it to fail.
        module_driver m(resample_module_itf());
        if (r.accepted) {
            EXPECT_EQ(m.start_with(r.in, r.out), 0) << r.name;
        } else {
            EXPECT_LT(m.set_config(r.in, r.out), 0) << r.name;
            // The reverse direction has to refuse the same pair, and start must then fail because
            // neither direction was configured.
            EXPECT_LT(m.set_config(r.in, r.out, true), 0) << r.name;
            EXPECT_LT(m.start(), 0) << r.name;
        }
    }
}

// A period that is no whole number of frames at one of the rates would
// make the frame counts disagree with the rates (220 frames for 220.5 at
// 22.05 kHz and 10 ms: the pitch 0.23 % off); it is refused, and the log
// names the nearest periods that fit both rates.
TEST(resample, period_of_a_fractional_frame_count_is_refused)
{
    struct row {
        const char *name;
        uint32_t in_rate, out_rate, period;
        const char *nearest;  // in the log line
    };
    const uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
    // A period fits when rate * period / 1000000 is whole at both rates. At 22050 Hz that means
    // multiples of 20000 us (441 frames), so 10000 us has only a longer neighbour, while 25000 us
    // lies between 20000 and 40000 and the log names both.
    const row rows[] = {
        {"22050_10ms", 22050, 48000, 10000, "the nearest period that fits: 20000 us"},
        {"11025_20ms", 11025, 48000, 20000, "the nearest period that fits: 40000 us"},
        {"44k1_2.5ms", 44100, 16000, 2500, "the nearest period that fits: 10000 us"},
        {"48k_to_22050_5ms", 48000, 22050, 5000, "the nearest period that fits: 20000 us"},
        {"88k2_to_48k_2.5ms", 88200, 48000, 2500, "the nearest period that fits: 5000 us"},
        {"22050_25ms", 22050, 16000, 25000, "the nearest periods that fit: 20000 us and 40000 us"},
    };
    for (const row &r : rows) {
        // The capture has to exist before set_config runs, and a new one per row keeps a line
        // logged for an earlier row from satisfying this one.
        algtest::log_capture log;
        module_driver m(resample_module_itf());
        EXPECT_EQ(m.set_config(make_cfg(r.in_rate, 1, s16, r.period),
                               make_cfg(r.out_rate, 1, s16, r.period)),
                  -22)
            << r.name;
        // One captured line must meet every condition by itself; other lines may be logged around
        // it.
        bool named = false;
        for (const algtest::log_line &l : log.lines()) {
            named = named || (l.level == LOG_ERROR && l.tag == "alg_resample" &&
                              l.step == "log_unfit_period" &&
                              l.text.find("the pitch would shift") != std::string::npos &&
                              l.text.find(r.nearest) != std::string::npos);
        }
        EXPECT_TRUE(named) << r.name << ": " << (log.lines().empty() ? "" : log.lines()[0].text);
    }
    // What fits is served, the nearest period named above among them.
    module_driver m(resample_module_itf());
    EXPECT_EQ(m.start_with(make_cfg(22050, 1, s16, 20000), make_cfg(48000, 1, s16, 20000)), 0);
}

// How many output frames after its ideal position an impulse at the start
// of an input period comes out (periods hold whole frames in the ratio of
// the rates, so that position is a whole output frame); -1 when it does not.
int64_t impulse_delay(module_driver &m, const alg_cfg &in, const alg_cfg &out, int periods_before)
{
    // Sends periods_before silent periods, which flush earlier audio out of the filter, then one
    // impulse, then silence again. The buffers are its own, but the module's state carries over
    // from the caller, so the delay is measured on the running stream.
    test_buffer a(in), b(out);
    const uint32_t out_frames = packtest::frames_of(out);
    std::vector<float> y;
    for (int p = 0; p < periods_before + 400; p++) {
        std::memset(a.bytes.data(), 0, a.bytes.size());
        if (p == periods_before) {
            a.as<float>()[0] = 0.5f;
        }
        EXPECT_EQ(m.process(a, b), 0);
        // Collecting starts with the period that holds the impulse, so index 0 of y is the ideal
        // output position and the index of the peak is the delay itself.
        if (p >= periods_before) {
            y.insert(y.end(), b.as<float>(), b.as<float>() + out_frames);
        }
        // Ends the run once enough output is held: 42 periods of 480 frames at 48 kHz, or 126
        // periods of 160 frames at 16 kHz. The 400 periods in the loop are only an upper limit.
        if (y.size() > 20000) {
            break;
        }
    }
    // Compares magnitudes, so a negative peak counts too, and the first of equal peaks wins. A
    // peak of 0.01 or less is treated as no impulse at all.
    size_t peak = 0;
    for (size_t i = 1; i < y.size(); i++) {
        peak = std::fabs(y[i]) > std::fabs(y[peak]) ? i : peak;
    }
    return std::fabs(y[peak]) > 0.01 ? static_cast<int64_t>(peak) : -1;
}

// The latency answered is the delay measured at the output, at every
// quality and after every change while audio flows (lowering the quality
// keeps the delay of the longer filter; raising it lengthens the delay).
TEST(resample, latency_answered_is_the_delay_after_quality_changes)
{
    struct row {
        const char *name;
        uint32_t in_rate, out_rate;
        std::vector<int> qualities;  // the first at start, then one change per step
    };
    const row rows[] = {
        {"48k_16k_q10", 48000, 16000, {10}},
        {"48k_16k_10_then_0", 48000, 16000, {10, 0}},
        {"16k_48k_10_then_0", 16000, 48000, {10, 0}},
        {"48k_16k_0_then_10", 48000, 16000, {0, 10}},
        {"48k_16k_10_0_10", 48000, 16000, {10, 0, 10}},
        {"44k1_48k_5_0_3_8", 44100, 48000, {5, 0, 3, 8}},
        {"48k_44k1_2_9_1", 48000, 44100, {2, 9, 1}},
    };
    for (const row &r : rows) {
        const alg_cfg in = make_cfg(r.in_rate, 1, AUDIO_FORMAT_PCM_FLOAT, 10000);
        const alg_cfg out = make_cfg(r.out_rate, 1, AUDIO_FORMAT_PCM_FLOAT, 10000);
        module_driver m(resample_module_itf());
        // The first quality is set before the module has a configuration, so it is already in
        // force when start_with runs. Each row therefore needs at least one entry.
        ASSERT_EQ(m.set(("quality=" + std::to_string(r.qualities[0])).c_str()), 0);
        ASSERT_EQ(m.start_with(in, out), 0);
        test_buffer a(in), b(out);
        for (size_t step = 1; step < r.qualities.size(); step++) {
            for (int p = 0; p < 3; p++) {
                ASSERT_EQ(m.process(a, b), 0);  // audio flows between the changes
            }
            ASSERT_EQ(m.set(("quality=" + std::to_string(r.qualities[step])).c_str()), 0);
        }
        // Measured first and stored, so the latency is asked for after the impulse has passed and
        // must still match to the exact frame.
        const int64_t measured = impulse_delay(m, in, out, 20);
        EXPECT_EQ(latency_of(m), measured) << r.name;
    }
}

TEST(resample_chain, 48k_to_16k_through_the_library)
{
    using namespace packtest;
    const char *s16 = "AUDIO_FORMAT_PCM_16_BIT";
    store_chain s("resample_chain",
                  store_module("resample", "resample_module_itf",
                               store_io("input", "AUDIO_SAMPLE_RATE_48K", 1, s16) +
                                   store_io("output", "AUDIO_SAMPLE_RATE_16K", 1, s16)),
                  {{"resample", ALG_RESAMPLE_LIB}});
    ASSERT_EQ(s.init(), 0);
    // 20 ms at 16 kHz is 320 mono frames of 2 bytes, 640 bytes. The input side is 960 frames, the
    // 1920 bytes passed to alg_chain_process, which returns the output size in bytes.
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 640u);
    // Set before the latency is read, because the quality changes the filter length and the skip
    // below has to match the filter in use.
    ASSERT_EQ(alg_chain_set_parameters(s.chain(), "quality=7"), 0);
    char reply[64] = {};
    uint32_t size = sizeof(reply);
    ASSERT_EQ(alg_chain_get_parameters(s.chain(), "latency_frames", reply, &size), 0);
    int latency = 0;
    ASSERT_EQ(std::sscanf(reply, "latency_frames=%d", &latency), 1);

    std::vector<int16_t> in(960), out(320);
    std::vector<double> got;
    size_t t = 0;
    for (int p = 0; p < 100; p++) {
        for (auto &v : in) {
            v = static_cast<int16_t>(
                std::lround(16000 * std::sin(2 * pi * 1000.0 * double(t++) / 48000)));
        }
        ASSERT_EQ(alg_chain_process(s.chain(), in.data(), 1920, out.data(), 640), 640);
        for (int16_t v : out) {
            got.push_back(v / 32768.0);
        }
    }
    // Drops twice the latency plus 64 frames so that the filter's start does not disturb the
    // measurement. The 100 periods give 32000 output frames, two seconds.
    tone s1 = measure(std::vector<double>(got.begin() + 2 * latency + 64, got.end()), 16000);
    EXPECT_NEAR(s1.hz, 1000.0, 1.0);
    EXPECT_NEAR(20 * std::log10(s1.rms / (16000 / 32768.0 / std::sqrt(2.0))), 0.0, 0.5);
}

// Three modules in a row: stereo to mono, 48 kHz to 16 kHz, -6.0206 dB.
TEST(resample_chain, behind_a_mix_and_before_a_gain)
{
    using namespace packtest;
    const char *s16 = "AUDIO_FORMAT_PCM_16_BIT";
    const char *r48 = "AUDIO_SAMPLE_RATE_48K";
    const char *r16 = "AUDIO_SAMPLE_RATE_16K";
    store_chain s(
        "three_chain",
        store_module("mix", "mix_module_itf",
                     store_io("input", r48, 2, s16) + store_io("output", r48, 1, s16)) +
            store_module("resample", "resample_module_itf",
                         store_io("input", r48, 1, s16) + store_io("output", r16, 1, s16)) +
            store_module("gain", "gain_module_itf",
                         store_io("input", r16, 1, s16) + store_io("output", r16, 1, s16)),
        {{"mix", ALG_MIX_LIB}, {"resample", ALG_RESAMPLE_LIB}, {"gain", ALG_GAIN_LIB}});
    ASSERT_EQ(s.init(), 0);
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 640u);
    // The resample module alone answers -2 to gain_db, yet the chain must return 0 here, since
    // another of its modules knows the key.
    ASSERT_EQ(alg_chain_set_parameters(s.chain(), "gain_db=-6.0206"), 0);
    char reply[64] = {};
    uint32_t size = sizeof(reply);
    ASSERT_EQ(alg_chain_get_parameters(s.chain(), "latency_frames", reply, &size), 0);
    int latency = 0;
    ASSERT_EQ(std::sscanf(reply, "latency_frames=%d", &latency), 1);

    // Left and right carry the same tone at 0.3 and 0.5: the mono mix is 0.4.
    std::vector<int16_t> in(1920), out(320);
    std::vector<double> got;
    size_t t = 0;
    for (int p = 0; p < 100; p++) {
        for (size_t f = 0; f < 960; f++, t++) {
            double x = std::sin(2 * pi * 1000.0 * double(t) / 48000);
            in[2 * f] = static_cast<int16_t>(std::lround(0.3 * 32768 * x));
            in[2 * f + 1] = static_cast<int16_t>(std::lround(0.5 * 32768 * x));
        }
        ASSERT_EQ(alg_chain_process(s.chain(), in.data(), 3840, out.data(), 640), 640);
        for (int16_t v : out) {
            got.push_back(v / 32768.0);
        }
    }
    tone s1 = measure(std::vector<double>(got.begin() + 2 * latency + 64, got.end()), 16000);
    EXPECT_NEAR(s1.hz, 1000.0, 1.0);
    // The expected amplitude follows the chain: the mix averages 0.3 and 0.5 to 0.4, and -6.0206
    // dB halves that to 0.2.
    EXPECT_NEAR(20 * std::log10(s1.rms / (0.2 / std::sqrt(2.0))), 0.0, 0.5);
}

}  // namespace

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

// engine=soxr and nothing else: tones stepped over 20 Hz to 20 kHz (to 0.9
// of the input's Nyquist frequency) come out with their level within 0.01
// dB up to 0.9 of the lower Nyquist frequency, and every other component of
// the output (alias, image) lies below -140 dB against a full tone; the
// latency answered is where an impulse comes out.
struct soxr_case {
    const char *name;
    uint32_t in_rate;
    uint32_t out_rate;
};

class resample_soxr : public testing::TestWithParam<soxr_case> {};

TEST_P(resample_soxr, products_below_140_db_and_flat_pass_band)
{
    const soxr_case &c = GetParam();
    const alg_cfg in = make_cfg(c.in_rate, 1, AUDIO_FORMAT_PCM_FLOAT, 10000);
    const alg_cfg out = make_cfg(c.out_rate, 1, AUDIO_FORMAT_PCM_FLOAT, 10000);
    const size_t n = 32768;
    const std::vector<double> w = packtest::kaiser(n);
    // The peak bin of a full tone of amplitude 0.5 under the same window.
    std::vector<double> ref(n);
    // The reference is a clean sine of the same amplitude, length and window as the measured
    // output, so the window's own gain cancels when the two spectra are divided.
    for (size_t i = 0; i < n; i++) {
        ref[i] = 0.5 * std::sin(2 * packtest::pi * 1000.0 * double(i) / c.out_rate);
    }
    double ref_peak = 0;
    for (double v : packtest::power_spectrum(ref, w)) {
        ref_peak = std::max(ref_peak, v);
    }
    const double lower_nyquist = std::min(c.in_rate, c.out_rate) / 2.0;
    double worst_product = -400, worst_ripple = 0;
    for (double hz : {20.0, 100.0, 1000.0, 3000.0, 7000.0, 10000.0, 15000.0, 19000.0, 19800.0}) {
        // Tones above 0.9 of the input's Nyquist frequency are left out. At 16 kHz the limit is
        // 7200 Hz, so 7000 Hz is the last one used; at 44.1 kHz it is 19845 Hz, just above 19800.
        if (hz > 0.9 * c.in_rate / 2) {
            continue;
        }
        // A new module per tone keeps the tail of the previous tone out of this spectrum.
        module_driver m(resample_module_itf());
        ASSERT_EQ(m.set("engine=soxr"), 0);
        ASSERT_EQ(m.start_with(in, out), 0);
        const int32_t latency = latency_of(m);
        test_buffer a(in), b(out);
        std::vector<double> y;
        size_t t = 0;
        // Only the last n frames are analysed, so at least latency + 2000 frames of start-up come
        // before them.
        while (y.size() < size_t(latency) + 2000 + n) {
            for (size_t i = 0; i < a.count<float>(); i++, t++) {
                a.as<float>()[i] = static_cast<float>(
                    0.5 * std::sin(2 * packtest::pi * hz * double(t) / c.in_rate));
            }
            ASSERT_EQ(m.process(a, b), 0);
            y.insert(y.end(), b.as<float>(), b.as<float>() + b.count<float>());
        }
        const std::vector<double> x(y.end() - static_cast<std::ptrdiff_t>(n), y.end());
        // The level is checked only where the output can carry the tone. From 48 to 16 kHz that
        // ends at 7200 Hz, and the tones from 10000 Hz up count only through what they leave
        // behind.
        if (hz <= 0.9 * lower_nyquist) {
            const double ripple =
                20 * std::log10(packtest::fitted_amplitude(x, hz, c.out_rate) / 0.5);
            EXPECT_LT(std::fabs(ripple), 0.01) << hz << " Hz";
            worst_ripple = std::max(worst_ripple, std::fabs(ripple));
        }
        const std::vector<double> p = packtest::power_spectrum(x, w);
        // The tone's position in spectrum bins: 1000 Hz at 16000 Hz output is 1000 * 32768 / 16000
        // = bin 2048.
        const double carrier = hz * n / c.out_rate;
        double product = 0;
        for (size_t k = 0; k < p.size(); k++) {
            // Leaves out the tone's own main lobe, the bins less than 24 away from it. A tone at
            // or above the lower Nyquist frequency has no rightful place in the output, so every
            // bin counts: 10 kHz into a 16 kHz output would fold to 6 kHz, bin 12288.
            const bool in_lobe = hz < lower_nyquist && std::fabs(double(k) - carrier) < 24;
            product = in_lobe ? product : std::max(product, p[k]);
        }
        const double product_db = packtest::db(product / ref_peak);
        EXPECT_LT(product_db, -140.0) << hz << " Hz";
        worst_product = std::max(worst_product, product_db);
    }
    // Prints the worst figures of the pair for the test log; the checks above decide the result.
    std::printf("%s: worst product %.1f dB, pass-band ripple %.4f dB\n", c.name, worst_product,
                worst_ripple);
}

// Shared by the spectrum test, as its parameters, and by the latency test below, which loops over
// the same pairs.
constexpr soxr_case soxr_cases[] = {
    {"44k1_to_48k", 44100, 48000},
    {"48k_to_44k1", 48000, 44100},
    {"16k_to_48k", 16000, 48000},
    {"48k_to_16k", 48000, 16000},
};

INSTANTIATE_TEST_SUITE_P(pairs, resample_soxr, testing::ValuesIn(soxr_cases), packtest::by_name());

TEST(resample_soxr_latency, answered_where_an_impulse_comes_out)
{
    for (const soxr_case &c : soxr_cases) {
        const alg_cfg in = make_cfg(c.in_rate, 1, AUDIO_FORMAT_PCM_FLOAT, 10000);
        const alg_cfg out = make_cfg(c.out_rate, 1, AUDIO_FORMAT_PCM_FLOAT, 10000);
        module_driver m(resample_module_itf());
        ASSERT_EQ(m.start_with(in, out), 0);
        test_buffer a(in), b(out);
        // One period passes through the default engine first, so the change below happens in a
        // running stream and not before the start.
        ASSERT_EQ(m.process(a, b), 0);
        ASSERT_EQ(m.set("engine=soxr"), 0);  // while audio flows: a fresh start
        EXPECT_EQ(m.get("engine"), "engine=soxr");
        // The language leaves open which of the two calls runs first, so the reported latency has
        // to be the same before and after the impulse.
        EXPECT_EQ(impulse_delay(m, in, out, 7), latency_of(m)) << c.name;
    }
}

}  // namespace
