#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/echo_room.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

// Clamping comes before the cast, so loud input saturates instead of wrapping. The limits give
// -32767 at the bottom and 32766 at the top (0.99997 * 32767 = 32766.02).
int16_t to_s16(double x)
{
    return static_cast<int16_t>(std::lround(std::max(-1.0, std::min(x, 0.99997)) * 32767));
}

// Far-end noise as the reference, and its echo in a short room (reflections
// 40, 57, 90, 130 and 170 samples at 16 kHz) after a bulk delay, with a
// little noise at the microphone, both as 16-bit samples.
class echo_source {
public:
    echo_source(uint32_t rate, uint32_t far_seed, uint32_t noise_seed, double delay_ms = 0)
        : far_(far_seed), room_noise_(noise_seed),
          room_(rate, delay_ms,
                {{2.5, 0.5}, {3.5625, 0.25}, {5.625, -0.12}, {8.125, 0.06}, {10.625, 0.03}})
    {
    }
    void fill(int16_t *ref, int16_t *mic, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            double x = 0.25 * far_.next();
            ref[i] = to_s16(x);
            mic[i] = to_s16(room_.next(x, 0.001 * room_noise_.next()));
        }
    }

private:
    packtest::noise far_, room_noise_;
    packtest::echo_path room_;
};

// Energy in dB of one buffer of 16-bit samples.
double energy_db(const int16_t *x, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; i++) {
        e += double(x[i]) * x[i];
    }
    // The sum is not divided by n, so compare only blocks of equal length. The small constant
    // keeps log10 finite: an all-zero block gives -90 dB.
    return 10 * std::log10(e + 1e-9);
}

struct echo_case {
    const char *name;
    uint32_t rate;
    uint32_t period;
    const char *parameters;
    double delay_ms;  // the room's bulk delay
};

void PrintTo(const echo_case &c, std::ostream *os)
{
    *os << c.name;
}

const echo_case echo_cases[] = {
    {"16k_20ms", 16000, 20000, "", 0},
    {"16k_10ms_no_denoise", 16000, 10000, "denoise=0", 0},
    {"8k_20ms", 8000, 20000, "", 0},
    {"48k_10ms", 48000, 10000, "", 0},
    {"16k_20ms_long_tail", 16000, 20000, "filter_ms=300", 0},
    // Far past the filter: found, and the reference aligned to it.
    {"16k_20ms_150ms_delay", 16000, 20000, "", 150},
    {"48k_5ms_300ms_delay_no_gate", 48000, 5000, "gate_db=0", 300},
};

class aec_echo : public testing::TestWithParam<echo_case> {};

// Reverse (the reference) then forward (the microphone) every period: after
// two seconds of convergence the echo is at least 10 dB lower.
TEST_P(aec_echo, lowers_a_synthetic_echo_by_10_db)
{
    const echo_case &c = GetParam();
    const alg_cfg cfg = make_cfg(c.rate, 1, AUDIO_FORMAT_PCM_16_BIT, c.period);
    module_driver m(aec_module_itf());
    ASSERT_EQ(m.start_duplex(cfg), 0);
    if (*c.parameters) {
        ASSERT_EQ(m.set(c.parameters), 0);
    }

    test_buffer ref(cfg), mic(cfg), ref_copy(cfg);
    echo_source source(c.rate, 12345, 777, c.delay_ms);
    const size_t frames = ref.count<int16_t>();
    const uint32_t periods_per_second = 1000000 / c.period;
    double in_e = 0, out_e = 0;
    for (uint32_t p = 0; p < 3 * periods_per_second; p++) {
        source.fill(ref.as<int16_t>(), mic.as<int16_t>(), frames);
        ref_copy.bytes = ref.bytes;
        ASSERT_EQ(m.reverse_process(ref, ref), 0);
        ASSERT_EQ(ref.bytes, ref_copy.bytes);  // the reference passes unchanged
        const double e_in = energy_db(mic.as<int16_t>(), frames);
        ASSERT_EQ(m.process(mic, mic), 0);
        if (p >= 2 * periods_per_second) {
            in_e += std::pow(10, e_in / 10);
            out_e += std::pow(10, energy_db(mic.as<int16_t>(), frames) / 10);
        }
    }
    const double in_db = 10 * std::log10(in_e);
    const double out_db = 10 * std::log10(out_e);
    EXPECT_GE(in_db - out_db, 10.0) << "echo " << in_db << " dB, after " << out_db << " dB";
    // The delay found is the strongest reflection's, 2.5 ms after the room's own.
    const std::string found = m.get("delay_found_ms");
    ASSERT_EQ(found.rfind("delay_found_ms=", 0), 0u) << found;
    EXPECT_NEAR(std::stoi(found.substr(15)), c.delay_ms + 2.5, 1.0) << found;
}

INSTANTIATE_TEST_SUITE_P(cases, aec_echo, testing::ValuesIn(echo_cases), packtest::by_name());

// A loudspeaker clock 0.1 % fast: the echo comes 1 ms a second earlier.
// The drift is found and followed, so the echo stays cancelled as it moves
// (without: the filter falls behind it).
TEST(aec, follows_a_drifting_loudspeaker_clock)
{
    constexpr uint32_t rate = 16000, seconds = 8;
    const alg_cfg cfg = make_cfg(rate, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);
    module_driver m(aec_module_itf());
    ASSERT_EQ(m.start_duplex(cfg), 0);
    // The far end, and its echo read 0.1 % faster after 60 ms, with two reflections.
    packtest::noise far(4242), room_noise(99);
    std::vector<double> x(rate * seconds + 1);
    for (double &v : x) {
        v = 0.25 * far.next();
    }
    auto at = [&](double t) {
        if (t < 0) {
            return 0.0;
        }
        const auto i = static_cast<size_t>(std::floor(t));
        const double f = t - double(i);
        return i + 1 >= x.size() ? 0.0 : x[i] * (1 - f) + x[i + 1] * f;
    };
    test_buffer ref(cfg), mic(cfg);
    const size_t frames = ref.count<int16_t>();
    double in_e = 0, out_e = 0;
    for (size_t p = 0; p < seconds * 50; p++) {
        for (size_t i = 0; i < frames; i++) {
            const size_t n = p * frames + i;
            const double t = 1.001 * double(n) - 0.060 * rate;
            ref.as<int16_t>()[i] = to_s16(x[n]);
            mic.as<int16_t>()[i] =
                to_s16(0.5 * at(t) + 0.2 * at(t - 48) + 0.001 * room_noise.next());
        }
        ASSERT_EQ(m.reverse_process(ref, ref), 0);
        const double e_in = energy_db(mic.as<int16_t>(), frames);
        ASSERT_EQ(m.process(mic, mic), 0);
        if (p >= (seconds - 2) * 50) {
            in_e += std::pow(10, e_in / 10);
            out_e += std::pow(10, energy_db(mic.as<int16_t>(), frames) / 10);
        }
    }
    const std::string drift = m.get("drift_ppm");
    ASSERT_EQ(drift.rfind("drift_ppm=", 0), 0u) << drift;
    EXPECT_NEAR(std::stoi(drift.substr(10)), -1000, 100) << drift;
    EXPECT_GE(10 * std::log10(in_e / out_e), 25.0);
}

// Without a far-end signal the near-end talker comes through.
TEST(aec, near_end_speech_passes_without_far_end)
{
    module_driver m(aec_module_itf());
    EXPECT_LT(packtest::near_end_loss_db(m, "denoise=0", 100, 50), 3.0);
}

// The module started in both directions, its residual echo gate on or off.
bool start_gated(module_driver &m, const alg_cfg &cfg, bool gated)
{
    return m.start_duplex(cfg) == 0 && m.set(gated ? "gate_db=20" : "gate_db=0") == 0;
}

// The residual echo gate closes where only the far end talks and opens for
// the near end: after 3 s of far end alone, a near talker who joins it
// comes through at nearly its own level (its part of the output, found by
// projecting the output on the talker, within 3 dB), while the far end
// alone before was taken down by far more than the canceller alone does.
TEST(aec, gate_keeps_the_near_end_in_double_talk)
{
    const alg_cfg cfg = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);
    double alone_db[2] = {0, 0};
    for (int gated = 0; gated < 2; gated++) {
        module_driver m(aec_module_itf());
        ASSERT_TRUE(start_gated(m, cfg, gated != 0));
        test_buffer ref(cfg), mic(cfg);
        echo_source source(16000, 321, 654);
        double echo_e = 0, out_alone = 0;
        std::vector<double> near, out;
        for (int p = 0; p < 250; p++) {  // 5 s: far end alone to 3 s, then both
            source.fill(ref.as<int16_t>(), mic.as<int16_t>(), 320);
            for (size_t i = 0; i < 320; i++) {
                const double s = p >= 150 ? 0.5 * packtest::warble(near.size()) : 0.0;
                near.push_back(s);
                mic.as<int16_t>()[i] = to_s16(mic.as<int16_t>()[i] / 32767.0 + s);
            }
            const double e = energy_db(mic.as<int16_t>(), 320);
            ASSERT_EQ(m.reverse_process(ref, ref), 0);
            ASSERT_EQ(m.process(mic, mic), 0);
            for (size_t i = 0; i < 320; i++) {
                out.push_back(mic.as<int16_t>()[i] / 32767.0);
            }
            if (p >= 100 && p < 150) {
                echo_e += std::pow(10, e / 10);
                out_alone += std::pow(10, energy_db(mic.as<int16_t>(), 320) / 10);
            }
        }
        alone_db[gated] = 10 * std::log10(echo_e / out_alone);
        // The talker leaves one canceller frame (160 samples) late; its
        // share of the output from 3.5 s on.
        double so = 0, ss = 0;
        for (size_t i = 56000; i + 160 < out.size(); i++) {
            so += near[i] * out[i + 160];
            ss += near[i] * near[i];
        }
        EXPECT_GT(20 * std::log10(so / ss), -3.0) << (gated ? "gated" : "not gated");
    }
    EXPECT_GE(alone_db[1], alone_db[0] + 10.0)
        << "far end alone: " << alone_db[0] << " dB without the gate, " << alone_db[1] << " with";
}

// A room whose tail rings on long after the canceller's 100 ms filter
// (reflections every 3 ms out to 700 ms, 60 dB down in a second), with the
// far end talking half a second and pausing half a second: in the pauses
// the tail is echo the filter cannot reach, and the gate, whose envelope
// is fitted to the room's decay, takes it down well beyond what the
// canceller leaves.
TEST(aec, gate_follows_a_long_room_tail_into_the_pauses)
{
    std::vector<packtest::echo_tap> taps;
    packtest::noise sign(99);
    for (double ms = 2.5; ms < 700; ms += 3) {
        taps.push_back({ms, (sign.next() > 0 ? 0.12 : -0.12) * std::pow(10, -3 * ms / 1000)});
    }
    const alg_cfg cfg = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);
    double pause_db[2] = {0, 0};
    for (int gated = 0; gated < 2; gated++) {
        module_driver m(aec_module_itf());
        ASSERT_TRUE(start_gated(m, cfg, gated != 0));
        test_buffer ref(cfg), mic(cfg);
        packtest::noise far(5), room_noise(6);
        packtest::echo_path room(16000, 0, taps);
        double in_e = 0, out_e = 0;
        for (int p = 0; p < 200; p++) {  // 4 s
            const bool talks = p % 50 < 25;
            for (size_t i = 0; i < 320; i++) {
                const double x = talks ? 0.25 * far.next() : 0.0;
                ref.as<int16_t>()[i] = to_s16(x);
                mic.as<int16_t>()[i] = to_s16(room.next(x, 0.0005 * room_noise.next()));
            }
            const double e = energy_db(mic.as<int16_t>(), 320);
            ASSERT_EQ(m.reverse_process(ref, ref), 0);
            ASSERT_EQ(m.process(mic, mic), 0);
            if (p >= 100 && !talks && p % 50 < 40) {  // the pauses' first 300 ms, from 2 s
                in_e += std::pow(10, e / 10);
                out_e += std::pow(10, energy_db(mic.as<int16_t>(), 320) / 10);
            }
        }
        pause_db[gated] = 10 * std::log10(in_e / out_e);
    }
    EXPECT_GE(pause_db[1], pause_db[0] + 15.0)
        << "the tail in the pauses: " << pause_db[0] << " dB down without the gate, " << pause_db[1]
        << " with";
}

// A room whose echo is still strong from 120 to 280 ms, past the 100 ms
// filter, the gate off and the far end talking throughout: the tail
// filter, run on the reference a filter's length later, takes what the
// first filter cannot reach, so the echo comes out well down, not only its
// first 100 ms.
TEST(aec, tail_filter_reaches_past_the_first_filter)
{
    std::vector<packtest::echo_tap> taps = {{2.5, 0.4}, {30, -0.15}, {70, 0.08}};
    packtest::noise sign(41);
    for (double ms = 121; ms < 280; ms += 7) {
        taps.push_back({ms, sign.next() > 0 ? 0.06 : -0.06});
    }
    const alg_cfg cfg = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);
    module_driver m(aec_module_itf());
    ASSERT_TRUE(start_gated(m, cfg, false));
    test_buffer ref(cfg), mic(cfg);
    packtest::noise far(7), room_noise(8);
    packtest::echo_path room(16000, 0, taps);
    double in_e = 0, out_e = 0;
    for (int p = 0; p < 150; p++) {  // 3 s
        for (size_t i = 0; i < 320; i++) {
            const double x = 0.25 * far.next();
            ref.as<int16_t>()[i] = to_s16(x);
            mic.as<int16_t>()[i] = to_s16(room.next(x, 0.0002 * room_noise.next()));
        }
        const double e = energy_db(mic.as<int16_t>(), 320);
        ASSERT_EQ(m.reverse_process(ref, ref), 0);
        ASSERT_EQ(m.process(mic, mic), 0);
        if (p >= 100) {
            in_e += std::pow(10, e / 10);
            out_e += std::pow(10, energy_db(mic.as<int16_t>(), 320) / 10);
        }
    }
    EXPECT_GE(10 * std::log10(in_e / out_e), 28.0)
        << "echo down by " << 10 * std::log10(in_e / out_e) << " dB";
}

TEST(aec, configurations_it_cannot_serve_are_refused)
{
    const uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
    struct row {
        const char *name;
        alg_cfg c;
    };
    // Each row changes one property of a mono 16-bit 16 kHz stream, so a refusal points at that
    // property.
    const row refused[] = {
        {"stereo", make_cfg(16000, 2, s16)},
        {"pcm32", make_cfg(16000, 1, AUDIO_FORMAT_PCM_32_BIT)},
        {"float", make_cfg(16000, 1, AUDIO_FORMAT_PCM_FLOAT)},
        {"44k1", make_cfg(44100, 1, s16)},
        {"32k", make_cfg(32000, 1, s16)},
        {"two_seconds", make_cfg(16000, 1, s16, 2000000)},
        {"no_period", make_cfg(16000, 1, s16, 0)},
    };
    for (const row &r : refused) {
        module_driver m(aec_module_itf());
        EXPECT_LT(m.set_config(r.c, r.c), 0) << r.name;
        EXPECT_LT(m.set_config(r.c, r.c, true), 0) << r.name;
    }
    const alg_cfg c16 = make_cfg(16000, 1, s16);
    {
        module_driver m(aec_module_itf());  // sides differ
        EXPECT_LT(m.set_config(c16, make_cfg(16000, 1, s16, 10000)), 0);
    }
    {
        module_driver m(aec_module_itf());  // no reference direction
        ASSERT_EQ(m.set_config(c16, c16), 0);
        // The forward configuration is valid by itself, so the refusal can come only at start,
        // when the reverse one turns out to be absent.
        EXPECT_LT(m.start(), 0);
    }
    {
        module_driver m(aec_module_itf());  // reference at another rate
        ASSERT_EQ(m.set_config(c16, c16), 0);
        // The reverse side is valid on its own at 8 kHz; the mismatch with the 16 kHz forward side
        // shows only at start.
        ASSERT_EQ(m.set_config(make_cfg(8000, 1, s16), make_cfg(8000, 1, s16), true), 0);
        EXPECT_LT(m.start(), 0);
    }
    for (uint32_t period : {20000u, 10000u, 5000u, 2500u}) {
        module_driver m(aec_module_itf());
        const alg_cfg c = make_cfg(48000, 1, s16, period);
        ASSERT_EQ(m.set_config(c, c), 0) << period;
        ASSERT_EQ(m.set_config(c, c, true), 0) << period;
        EXPECT_EQ(m.start(), 0) << period;
    }
}

TEST(aec, parameters_and_queries)
{
    const alg_cfg c = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT);
    module_driver m(aec_module_itf());
    ASSERT_EQ(m.start_duplex(c), 0);
    EXPECT_EQ(m.get("filter_ms;denoise"), "filter_ms=100;denoise=1");
    struct row {
        const char *set;
        int32_t result;
        const char *answer;
    };
    const row rows[] = {
        {"filter_ms=200", 0, "filter_ms=200;denoise=1"},
        {"denoise=0", 0, "filter_ms=200;denoise=0"},
        {"filter_ms=64;denoise=1", 0, "filter_ms=64;denoise=1"},
        {"filter_ms=5", -22, "filter_ms=64;denoise=1"},
        {"filter_ms=501", -22, "filter_ms=64;denoise=1"},
        {"filter_ms=1.5", -22, "filter_ms=64;denoise=1"},
        {"denoise=2", -22, "filter_ms=64;denoise=1"},
        {"filter_ms=120;denoise=on", -22, "filter_ms=64;denoise=1"},
        {"quality=3", -2, "filter_ms=64;denoise=1"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(m.set(r.set), r.result) << r.set;
        EXPECT_EQ(m.get("filter_ms;denoise"), r.answer) << r.set;
    }
    // A delay given is the delay in use; the one in use can only be asked for.
    EXPECT_EQ(m.get("delay_ms;delay_found_ms"), "delay_ms=-1;delay_found_ms=-1");
    EXPECT_EQ(m.set("delay_ms=120"), 0);
    EXPECT_EQ(m.get("delay_ms;delay_found_ms"), "delay_ms=120;delay_found_ms=120");
    EXPECT_EQ(m.set("delay_ms=401"), -22);
    EXPECT_EQ(m.set("delay_found_ms=3"), -22);
    EXPECT_EQ(m.set("drift_ppm=3"), -22);
    EXPECT_EQ(m.get("drift_ppm"), "drift_ppm=0");
    EXPECT_EQ(m.set("latency_frames=3"), -22);
    EXPECT_EQ(m.get("latency_frames;rlatency_frames"), "latency_frames=160;rlatency_frames=0");
    int32_t r = 0;
    m.get("gain_db", &r);
    EXPECT_EQ(r, -2);
    // Still runs after the filter was rebuilt.
    test_buffer a(c);
    ASSERT_EQ(m.reverse_process(a, a), 0);
    ASSERT_EQ(m.process(a, a), 0);
}

TEST(aec_chain, cancels_echo_through_the_library)
{
    using namespace packtest;
    const std::string io =
        store_io("input", "AUDIO_SAMPLE_RATE_16K", 1, "AUDIO_FORMAT_PCM_16_BIT") +
        store_io("output", "AUDIO_SAMPLE_RATE_16K", 1, "AUDIO_FORMAT_PCM_16_BIT");
    store_chain s("aec_chain", store_module("aec", "aec_module_itf", io, io),
                  {{"aec", ALG_AEC_LIB}});
    ASSERT_EQ(s.init(), 0);
    // 320 mono 16-bit samples, 20 ms at 16 kHz, make 640 bytes; the process calls below return
    // this byte count on success.
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 640u);
    EXPECT_EQ(alg_chain_get_reverse_out_size(s.chain()), 640u);
    ASSERT_EQ(alg_chain_set_parameters(s.chain(), "filter_ms=128"), 0);

    std::vector<int16_t> ref(320), ref_out(320), mic(320), out(320);
    echo_source source(16000, 99, 5);
    double in_e = 0, out_e = 0;
    for (int p = 0; p < 150; p++) {
        source.fill(ref.data(), mic.data(), 320);
        ASSERT_EQ(alg_chain_reverse_process(s.chain(), ref.data(), 640, ref_out.data(), 640), 640);
        ASSERT_EQ(ref_out, ref);
        ASSERT_EQ(alg_chain_process(s.chain(), mic.data(), 640, out.data(), 640), 640);
        if (p >= 100) {
            in_e += std::pow(10, energy_db(mic.data(), 320) / 10);
            out_e += std::pow(10, energy_db(out.data(), 320) / 10);
        }
    }
    EXPECT_GE(10 * std::log10(in_e / out_e), 10.0);
}

// A capture chain of a 48 kHz device: both streams resampled to 16 kHz,
// then the echo canceller; the echo is simulated at 48 kHz.
TEST(aec_chain, behind_a_resampler_in_both_directions)
{
    using namespace packtest;
    const char *s16 = "AUDIO_FORMAT_PCM_16_BIT";
    const std::string down = store_io("input", "AUDIO_SAMPLE_RATE_48K", 1, s16) +
                             store_io("output", "AUDIO_SAMPLE_RATE_16K", 1, s16);
    const std::string at16 = store_io("input", "AUDIO_SAMPLE_RATE_16K", 1, s16) +
                             store_io("output", "AUDIO_SAMPLE_RATE_16K", 1, s16);
    store_chain s("capture_chain",
                  store_module("resample", "resample_module_itf", down, down) +
                      store_module("aec", "aec_module_itf", at16, at16),
                  {{"aec", ALG_AEC_LIB}, {"resample", ALG_RESAMPLE_LIB}});
    ASSERT_EQ(s.init(), 0);
    EXPECT_EQ(alg_chain_get_out_size(s.chain()), 640u);
    EXPECT_EQ(alg_chain_get_reverse_out_size(s.chain()), 640u);

    std::vector<int16_t> ref(960), mic(960), ref_out(320), out(320);
    echo_source source(48000, 4242, 17);
    double in_e = 0, out_e = 0;
    for (int p = 0; p < 150; p++) {
        source.fill(ref.data(), mic.data(), 960);
        ASSERT_EQ(alg_chain_reverse_process(s.chain(), ref.data(), 1920, ref_out.data(), 640), 640);
        ASSERT_EQ(alg_chain_process(s.chain(), mic.data(), 1920, out.data(), 640), 640);
        if (p >= 100) {
            // A 48 kHz block holds 960 samples against 320 in the output. Without the division the
            // input would gain 10 * log10(3) = 4.8 dB from its sample count alone.
            in_e += std::pow(10, energy_db(mic.data(), 960) / 10) / 3;  // per 16 kHz sample
            out_e += std::pow(10, energy_db(out.data(), 320) / 10);
        }
    }
    EXPECT_GE(10 * std::log10(in_e / out_e), 10.0);
}

}  // namespace
