#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "log_capture.h"
#include "testing/describe_grammar.h"
#include "testing/echo_room.h"
#include "testing/module_test.h"
#include "testing/voice_call.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

constexpr uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr uint32_t f32 = AUDIO_FORMAT_PCM_FLOAT;

// An ERROR line of the module from step that holds part in its text.
bool logged(const algtest::log_capture &log, const char *step, const char *part)
{
    for (const algtest::log_line &l : log.lines()) {
        if (l.level == LOG_ERROR && l.tag == "alg_voice" && l.step == step &&
            l.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string dump(const algtest::log_capture &log)
{
    std::string out;
    for (const algtest::log_line &l : log.lines()) {
        out += l.tag + " " + l.step + ": " + l.text + "\n";
    }
    return out;
}

// A room: the reference delayed by delay_ms and reflected.
packtest::echo_path room(uint32_t rate, double delay_ms)
{
    return packtest::echo_path(rate, delay_ms,
                               {{0, 0.4}, {1.1, 0.2}, {3.5, -0.1}, {7, 0.05}, {11, 0.03}});
}

// Sample i of a buffer as a double of full scale, for either format.
double sample(test_buffer &b, uint32_t format, size_t i)
{
    return format == f32 ? b.as<float>()[i] : b.as<int16_t>()[i] / 32768.0;
}

void set_sample(test_buffer &b, uint32_t format, size_t i, double x)
{
    if (format == f32) {
        b.as<float>()[i] = static_cast<float>(x);
    } else {
        b.as<int16_t>()[i] =
            static_cast<int16_t>(std::lround(std::max(-1.0, std::min(x, 0.9999)) * 32767));
    }
}

struct echo_case {
    const char *name;
    uint32_t rate;
    uint32_t channels;
    uint32_t format;
    uint32_t period;
    double delay_ms;
    const char *parameters;
};

void PrintTo(const echo_case &c, std::ostream *os)
{
    *os << c.name;
}

const echo_case echo_cases[] = {
    {"16k_mono_s16_20ms", 16000, 1, s16, 20000, 10, ""},
    {"8k_mono_s16_10ms", 8000, 1, s16, 10000, 10, ""},
    {"32k_mono_float_30ms", 32000, 1, f32, 30000, 10, ""},
    {"48k_stereo_s16_20ms", 48000, 2, s16, 20000, 10, ""},
    {"48k_stereo_float_10ms", 48000, 2, f32, 10000, 10, ""},
    {"16k_80ms_delay_told", 16000, 1, s16, 20000, 80, "delay_agnostic=0;delay_ms=80"},
    {"16k_80ms_delay_estimated", 16000, 1, s16, 20000, 80, ""},
    {"16k_plain_aec", 16000, 1, s16, 20000, 10, "ns=0;agc=0;hpf=0;extended_filter=0"},
};

class voice_echo : public testing::TestWithParam<echo_case> {};

// Reverse (the reference) then forward (the microphone) every period: after
// three seconds of a noise far end, the echo is at least 25 dB lower.
TEST_P(voice_echo, lowers_an_echo_by_25_db)
{
    const echo_case &c = GetParam();
    const alg_cfg cfg = make_cfg(c.rate, c.channels, c.format, c.period);
    module_driver m(voice_module_itf());
    ASSERT_EQ(m.start_duplex(cfg), 0);
    if (*c.parameters) {
        ASSERT_EQ(m.set(c.parameters), 0);
    }
    test_buffer ref(cfg), mic(cfg);
    std::vector<uint8_t> ref_copy;
    packtest::noise far(12345), room_noise(777);
    std::vector<packtest::echo_path> rooms(c.channels, room(c.rate, c.delay_ms));
    const size_t frames = packtest::frames_of(cfg);
    const uint32_t per_second = 1000000 / c.period;
    double in_e = 0, out_e = 0;
    for (uint32_t p = 0; p < 5 * per_second; p++) {
        for (size_t i = 0; i < frames; i++) {
            double x = 0.3 * far.next();
            for (uint32_t ch = 0; ch < c.channels; ch++) {
                set_sample(ref, c.format, i * c.channels + ch, ch == 0 ? x : 0.8 * x);
                set_sample(mic, c.format, i * c.channels + ch,
                           rooms[ch].next(x) + 0.0005 * room_noise.next());
            }
        }
        ref_copy = ref.bytes;
        ASSERT_EQ(m.reverse_process(ref, ref), 0);
        ASSERT_EQ(ref.bytes, ref_copy);  // the reference passes unchanged
        double e = 0;
        for (size_t i = 0; i < frames * c.channels; i++) {
            e += sample(mic, c.format, i) * sample(mic, c.format, i);
        }
        ASSERT_EQ(m.process(mic, mic), 0);
        if (p >= 3 * per_second) {
            in_e += e;
            for (size_t i = 0; i < frames * c.channels; i++) {
                out_e += sample(mic, c.format, i) * sample(mic, c.format, i);
            }
        }
    }
    const double erle = 10 * std::log10(in_e / (out_e + 1e-20));
    EXPECT_GE(erle, 25.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(cases, voice_echo, testing::ValuesIn(echo_cases), packtest::by_name());

// Near-end speech without a far end comes through at its level: a
// warbling tone, with the suppressors and the gain control at rest.
TEST(voice, near_end_passes_without_far_end)
{
    module_driver m(voice_module_itf());
    EXPECT_LT(std::fabs(packtest::near_end_loss_db(m, "agc=0", 150, 100)), 1.0);
}

// Float samples beyond full scale are taken at full scale: one period of
// infinities and NaN leaves the processing working, not NaN for good.
TEST(voice, infinities_in_float_input_do_not_stop_it)
{
    const alg_cfg c = make_cfg(16000, 1, f32, 20000);
    module_driver m(voice_module_itf());
    ASSERT_EQ(m.start_duplex(c), 0);
    test_buffer mic(c), ref(c);
    const size_t n = mic.buffer.count;
    for (size_t i = 0; i < n; i++) {
        const float wild[] = {INFINITY, -INFINITY, NAN, 1e30f};
        mic.as<float>()[i] = wild[i % 4];
        ref.as<float>()[i] = wild[(i + 1) % 4];
    }
    ASSERT_EQ(m.reverse_process(ref, ref), 0);
    ASSERT_EQ(m.process(mic, mic), 0);
    double energy = 0;
    for (int period = 0; period < 50; period++) {
        for (size_t i = 0; i < n; i++) {
            mic.as<float>()[i] = 0.3f * std::sin(0.2f * static_cast<float>(period * n + i));
            ref.as<float>()[i] = 0.0f;
        }
        ASSERT_EQ(m.reverse_process(ref, ref), 0);
        ASSERT_EQ(m.process(mic, mic), 0);
        for (size_t i = 0; i < n; i++) {
            ASSERT_TRUE(std::isfinite(mic.as<float>()[i])) << "period " << period;
            energy += mic.as<float>()[i] * mic.as<float>()[i];
        }
    }
    EXPECT_GT(energy, 1.0);  // the tone comes through
}

TEST(voice, configurations_it_cannot_serve_are_refused_with_a_reason)
{
    struct row {
        const char *name;
        alg_cfg c;
        const char *reason;
    };
    alg_cfg planar = make_cfg(48000, 2, s16);
    planar.interlace = NONE_INTERLACED;
    const row refused[] = {
        {"planar_stereo", planar, "only interleaved frames"},
        {"25ms", make_cfg(16000, 1, s16, 25000), "is not a multiple of 10 ms"},
        {"5ms", make_cfg(48000, 1, s16, 5000), "is not a multiple of 10 ms"},
        {"pcm32", make_cfg(16000, 1, AUDIO_FORMAT_PCM_32_BIT), "only 16-bit and float"},
        {"44k1", make_cfg(44100, 1, s16, 10000), "only 8, 16, 32, 48 kHz"},
        {"24k", make_cfg(24000, 1, s16), "only 8, 16, 32, 48 kHz"},
        {"quad", make_cfg(48000, 4, s16), "mono or stereo"},
        {"no_period", make_cfg(16000, 1, s16, 0), "one valid stream"},
    };
    for (const row &r : refused) {
        for (bool reverse : {false, true}) {
            algtest::log_capture log;
            module_driver m(voice_module_itf());
            EXPECT_EQ(m.set_config(r.c, r.c, reverse), -22) << r.name;
            EXPECT_TRUE(logged(log, "set_config", r.reason)) << r.name << "\n" << dump(log);
        }
    }
    const alg_cfg c16 = make_cfg(16000, 1, s16);
    {
        module_driver m(voice_module_itf());  // sides differ
        EXPECT_EQ(m.set_config(c16, make_cfg(16000, 1, s16, 10000)), -22);
    }
    {
        algtest::log_capture log;
        module_driver m(voice_module_itf());  // no reference direction
        ASSERT_EQ(m.set_config(c16, c16), 0);
        EXPECT_EQ(m.start(), -22);
        EXPECT_TRUE(logged(log, "init", "needs both directions"));
    }
    {
        algtest::log_capture log;
        module_driver m(voice_module_itf());  // periods differ
        ASSERT_EQ(m.set_config(c16, c16), 0);
        const alg_cfg r = make_cfg(16000, 1, s16, 10000);
        ASSERT_EQ(m.set_config(r, r, true), 0);
        EXPECT_EQ(m.start(), -22);
        EXPECT_TRUE(logged(log, "init", "periods differ: 20 ms forward"));
    }
    // The directions may differ in all else.
    module_driver m(voice_module_itf());
    const alg_cfg mic = make_cfg(48000, 2, f32, 20000);
    ASSERT_EQ(m.set_config(mic, mic), 0);
    ASSERT_EQ(m.set_config(c16, c16, true), 0);
    ASSERT_EQ(m.start(), 0);
    test_buffer a(mic), b(c16);
    EXPECT_EQ(m.reverse_process(b, b), 0);
    EXPECT_EQ(m.process(a, a), 0);
    // Buffers smaller than the period are refused.
    test_buffer small(make_cfg(48000, 2, f32, 10000));
    EXPECT_EQ(m.process(small, small), -22);
}

const char *all_keys =
    "aec;aec_level;delay_ms;delay_agnostic;extended_filter;ns;ns_level;agc;agc_mode;"
    "agc_target_dbfs;agc_gain_db;agc_limiter;hpf";

TEST(voice, parameters_and_queries)
{
    const alg_cfg c = make_cfg(16000, 1, s16);
    module_driver m(voice_module_itf());
    ASSERT_EQ(m.start_duplex(c), 0);
    EXPECT_EQ(m.get(all_keys),
              "aec=1;aec_level=high;delay_ms=0;delay_agnostic=1;extended_filter=1;ns=1;"
              "ns_level=high;agc=0;agc_mode=adaptive_digital;agc_target_dbfs=3;"
              "agc_gain_db=9;agc_limiter=1;hpf=1");
    EXPECT_EQ(m.get("latency_frames;rlatency_frames"), "latency_frames=208;rlatency_frames=0");
    struct row {
        const char *set;
        int32_t result;
        const char *keys;
        const char *answer;
    };
    const row rows[] = {
        {"aec_level=low;ns_level=very_high", 0, "aec_level;ns_level",
         "aec_level=low;ns_level=very_high"},
        {"agc_mode=fixed_digital;agc_target_dbfs=10;agc_gain_db=20", 0,
         "agc_mode;agc_target_dbfs;agc_gain_db",
         "agc_mode=fixed_digital;agc_target_dbfs=10;agc_gain_db=20"},
        {"delay_ms=120;delay_agnostic=0;extended_filter=0", 0,
         "delay_ms;delay_agnostic;extended_filter",
         "delay_ms=120;delay_agnostic=0;extended_filter=0"},
        // Answers follow the module's order of keys.
        {"aec=0;ns=0;agc=0;hpf=0;agc_limiter=0", 0, "hpf;agc_limiter;agc;ns;aec",
         "aec=0;ns=0;agc=0;agc_limiter=0;hpf=0"},
        // Refused whole: nothing of the set applies.
        {"aec=1;ns_level=loud", -22, "aec;ns_level", "aec=0;ns_level=very_high"},
        {"delay_ms=501", -22, "delay_ms", "delay_ms=120"},
        {"delay_ms=-1", -22, "delay_ms", "delay_ms=120"},
        {"agc_target_dbfs=32", -22, "agc_target_dbfs", "agc_target_dbfs=10"},
        {"agc_gain_db=91", -22, "agc_gain_db", "agc_gain_db=20"},
        {"hpf=2", -22, "hpf", "hpf=0"},
        {"agc_mode=adaptive_analog", -22, "agc_mode", "agc_mode=fixed_digital"},
        {"latency_frames=3", -22, "rlatency_frames", "rlatency_frames=0"},
        {"filter_ms=100", -2, "aec", "aec=0"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(m.set(r.set), r.result) << r.set;
        EXPECT_EQ(m.get(r.keys), r.answer) << r.set;
    }
    int32_t result = 0;
    m.get("gain_db", &result);
    EXPECT_EQ(result, -2);
    // Still runs after every switch went off and on again.
    ASSERT_EQ(m.set("aec=1;ns=1;agc=1;hpf=1;delay_agnostic=1;extended_filter=1"), 0);
    test_buffer a(c);
    ASSERT_EQ(m.reverse_process(a, a), 0);
    ASSERT_EQ(m.process(a, a), 0);
}

// Parameters set before init take effect there; latencies are told only
// once their direction is configured.
TEST(voice, parameters_before_init_are_kept)
{
    const alg_cfg c = make_cfg(16000, 1, s16);
    module_driver m(voice_module_itf());
    int32_t unconfigured = 0;
    EXPECT_EQ(m.get("latency_frames;rlatency_frames", &unconfigured), "");
    EXPECT_EQ(unconfigured, -2);
    ASSERT_EQ(m.set("ns_level=low;delay_ms=40"), 0);
    ASSERT_EQ(m.start_duplex(c), 0);
    EXPECT_EQ(m.get("ns_level;delay_ms"), "delay_ms=40;ns_level=low");
}

// The self-description: the grammar of the module kit, and defaults and
// ranges that agree with what the module answers and refuses.
TEST(voice, describes_itself)
{
    module_driver m(voice_module_itf());
    int32_t r = 0;
    const std::string text = m.get(ALG_DESCRIBE_KEY, &r, 4096);
    ASSERT_EQ(r, 0);
    const std::vector<packtest::description_line> lines = packtest::parse_description(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].kind, "module");
    EXPECT_EQ(lines[0].value, "voice");
    EXPECT_EQ(lines[0].rest.count("version"), 1u);
    EXPECT_EQ(lines[1].kind, "formats");
    EXPECT_EQ(lines[1].value, "PCM_16_BIT,PCM_FLOAT");
    EXPECT_EQ(lines[2].kind, "accepts");
    std::string keys, defaults;
    for (size_t i = 3; i < lines.size(); i++) {
        const packtest::description_line &l = lines[i];
        if (l.kind == "query") {
            continue;  // after the params, as the parser checks
        }
        ASSERT_EQ(l.kind, "param") << text;
        const std::string def = l.rest.count("default") ? l.rest.at("default") : "";
        keys += (keys.empty() ? "" : ";") + l.value;
        defaults += (defaults.empty() ? "" : ";") + l.value + "=" + def;
        // The bounds are the module's: one past them is refused.
        if (l.rest.count("max")) {
            const int32_t max = std::stoi(l.rest.at("max"));
            const int32_t min = std::stoi(l.rest.at("min"));
            EXPECT_EQ(m.set((l.value + "=" + std::to_string(max + 1)).c_str()), -22) << l.value;
            EXPECT_EQ(m.set((l.value + "=" + std::to_string(min - 1)).c_str()), -22) << l.value;
        }
    }
    EXPECT_EQ(keys, std::string(all_keys));
    EXPECT_EQ(m.get(keys.c_str()), defaults);
    // Too small a reply area is refused and left alone.
    m.get(ALG_DESCRIBE_KEY, &r, 64);
    EXPECT_EQ(r, -28);
}

// The delay the latency query answers is the one the microphone has: the
// lag of the strongest cross-correlation of input and output, for a
// broadband signal that the suppressor keeps (it is louder than the noise
// floor it learns and changes level).
TEST(voice, latency_query_matches_the_measured_delay)
{
    struct row {
        uint32_t rate;
        const char *set;
    };
    const row rows[] = {
        {16000, "aec=0;ns=0"}, {16000, "aec=1;ns=0"}, {16000, "aec=0;ns=1"}, {16000, ""},
        {32000, ""},           {48000, "aec=0;ns=0"}, {48000, ""},           {8000, "ns=0"},
    };
    for (const row &r : rows) {
        const alg_cfg c = make_cfg(r.rate, 1, f32, 20000);
        module_driver m(voice_module_itf());
        ASSERT_EQ(m.start_duplex(c), 0);
        if (*r.set) {
            ASSERT_EQ(m.set(r.set), 0);
        }
        const std::string answer = m.get("latency_frames");
        ASSERT_EQ(answer.rfind("latency_frames=", 0), 0u);
        const int expected = std::stoi(answer.substr(15));
        test_buffer mic(c), ref(c);
        const size_t n = packtest::frames_of(c);
        std::vector<float> in, out;
        packtest::noise src(99);
        for (int p = 0; p < 100; p++) {
            const double level = (p / 10) % 2 ? 0.3 : 0.1;
            for (size_t i = 0; i < n; i++) {
                mic.as<float>()[i] = static_cast<float>(level * src.next());
                ref.as<float>()[i] = 0;
                in.push_back(mic.as<float>()[i]);
            }
            ASSERT_EQ(m.reverse_process(ref, ref), 0);
            ASSERT_EQ(m.process(mic, mic), 0);
            out.insert(out.end(), mic.as<float>(), mic.as<float>() + n);
        }
        int best = -1;
        double best_value = 0;
        for (int lag = 0; lag < int(n); lag++) {
            double acc = 0;
            for (size_t i = r.rate; i < r.rate + r.rate / 2; i++) {  // 1 to 1.5 s
                acc += double(in[i]) * out[i + lag];
            }
            if (acc > best_value) {
                best_value = acc;
                best = lag;
            }
        }
        EXPECT_EQ(best, expected) << r.rate << " Hz, " << r.set;
    }
}

// ---- the example chain on the example recordings ----

std::vector<voicecall::module_lib> call_libs()
{
    return {{"mix", ALG_MIX_LIB}, {"resample", ALG_RESAMPLE_LIB}, {"voice", ALG_VOICE_LIB}};
}

// The example voice call through the library: the 24 kHz stereo
// microphone and the 16 kHz far end, read by index, mixed, resampled and
// cleaned. The far end alone (1.0 to 1.7 s) loses its echo; the near end
// alone (from 2.2 s) keeps its level.
TEST(voice_chain, example_call_on_the_example_recordings)
{
    using namespace voicecall;
    store_root root(ALG_EXAMPLE_STORE);
    ASSERT_TRUE(root.ok());
    pcm mic, far;
    ASSERT_TRUE(read_wav(ALG_EXAMPLES "/voice/mic.wav", &mic));
    ASSERT_TRUE(read_wav(ALG_EXAMPLES "/voice/far_end.wav", &far));

    call_chain voice("voice_call_webrtc", call_libs(), mic, far);
    ASSERT_EQ(voice.init_code(), 0);
    EXPECT_EQ(alg_chain_get_out_size(voice.chain()), 640u);
    EXPECT_EQ(alg_chain_get_reverse_out_size(voice.chain()), 640u);
    const run_result cleaned = voice.run(mic, far);
    ASSERT_EQ(cleaned.code, 0);
    ASSERT_EQ(cleaned.out.frames(), 48000u);

    call_chain plain("voice_call_webrtc", call_libs(), mic, far);
    ASSERT_EQ(plain.init_code(), 0);
    ASSERT_EQ(alg_chain_set_parameters(plain.chain(), "aec=0;ns=0;agc=0;hpf=0"), 0);
    const run_result input = plain.run(mic, far);
    ASSERT_EQ(input.code, 0);

    const std::vector<double> in = block_power(input.out), out = block_power(cleaned.out);
    std::vector<bool> far_only(in.size()), near_only(in.size());
    for (size_t b = 0; b < in.size(); b++) {
        far_only[b] = b >= 50 && b < 85;
        near_only[b] = b >= 110 && in[b] > 1e-4;  // speech, not the pauses
    }
    EXPECT_GE(ratio_db(in, out, far_only), 25.0);
    EXPECT_LT(std::fabs(ratio_db(in, out, near_only)), 3.0);
}

// The chain's latency, the sum of what its modules answer, is the delay
// its output has: broadband noise of stepping level on the microphone (a
// silent reference), the output's strongest cross-correlation with it.
TEST(voice_chain, latency_answered_is_the_chain_delay)
{
    using namespace voicecall;
    store_root root(ALG_EXAMPLE_STORE);
    ASSERT_TRUE(root.ok());
    for (const uint32_t rate : {16000u, 48000u}) {
        const uint32_t channels = rate == 16000 ? 1 : 2;
        pcm mic, far;
        mic.rate = rate;
        mic.channels = channels;
        far.rate = 16000;
        far.channels = 1;
        packtest::noise src(7);
        const size_t frames = size_t{rate} * 2;  // 2 s
        for (size_t i = 0; i < frames; i++) {
            const double level = (i / (rate / 5)) % 2 ? 0.3 : 0.1;
            const auto v = static_cast<int16_t>(std::lround(level * src.next() * 32767));
            for (uint32_t ch = 0; ch < channels; ch++) {
                mic.samples.push_back(v);
            }
        }
        far.samples.assign(32000, 0);
        call_chain chain("voice_call_webrtc", call_libs(), mic, far);
        ASSERT_EQ(chain.init_code(), 0) << rate;
        double answered_ms = 0;
        alg_chain_visit(
            chain.chain(),
            [](void *context, const alg_chain_module_info *m) {
                void *keys = alg_parms_create("latency_frames");
                char reply[64] = {};
                uint32_t size = sizeof(reply) - 1;
                ASSERT_EQ(
                    m->handle->command(m->handle, ALG_CMD_GET_PARAMETERS, 0, keys, &size, reply), 0)
                    << m->name;
                alg_parms_destroy(keys);
                ASSERT_EQ(std::strncmp(reply, "latency_frames=", 15), 0) << reply;
                *static_cast<double *>(context) +=
                    1000.0 * std::atof(reply + 15) / m->output[ALG_CHAIN_FORWARD].cfg.sample_rate;
            },
            &answered_ms);
        const run_result r = chain.run(mic, far, false);
        ASSERT_EQ(r.code, 0);
        // Output frame k (16 kHz) against input frame k * rate / 16000,
        // over 0.3 s from 1 s on.
        const uint32_t step = rate / 16000;
        int best = -1;
        double best_value = 0;
        for (int lag = 0; lag < 1600; lag++) {
            double acc = 0;
            for (size_t k = 16000; k < 20800; k++) {
                acc += double(r.out.samples[k]) * mic.samples[(k - lag) * step * channels];
            }
            if (acc > best_value) {
                best_value = acc;
                best = lag;
            }
        }
        EXPECT_NEAR(best / 16.0, answered_ms, 1.0) << rate << " Hz";
    }
}

}  // namespace
