// The latency every pack module answers is the delay its output has: for
// each module and each chain of the example store, broadband noise goes in
// and the lag of the strongest cross-correlation of output against input is
// the measured delay. A module's answer holds within one sample; a chain's,
// the sum of its modules' answers in milliseconds, within 1 ms.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "read_file.h"
#include "store_tree.h"
#include "testing/echo_room.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

// These two formats are the ones the sample helpers below tell apart. read_sample and write_sample
// treat whatever is not f32 as 16 bit, so a case in another format needs a branch in both.
constexpr uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr uint32_t f32 = AUDIO_FORMAT_PCM_FLOAT;

// Sample i of a buffer of either format, and its store.
double read_sample(const uint8_t *data, uint32_t format, size_t i)
{
    if (format == f32) {
        float v;
        // The buffer is raw bytes, so the value is copied out with memcpy. A cast to float * would
        // break the aliasing rules and could misalign.
        std::memcpy(&v, data + i * 4, 4);
        return v;
    }
    int16_t v;
    std::memcpy(&v, data + i * 2, 2);
    return v / 32768.0;
}

void write_sample(uint8_t *data, uint32_t format, size_t i, double x)
{
    if (format == f32) {
        const float v = static_cast<float>(x);
        std::memcpy(data + i * 4, &v, 4);
        return;
    }
    // There is no clamp, so x has to stay within full scale: 1.0 gives 32767, and anything that
    // rounds above that does not fit the int16_t. Reading divides by 32768 instead, so 0.3 is
    // stored as 9830 and comes back as 0.29999. That is a change of scale only and moves no
    // correlation peak.
    const int16_t v = static_cast<int16_t>(std::lround(x * 32767));
    std::memcpy(data + i * 2, &v, 2);
}

// Noise whose level steps every 200 ms, so that no suppressor takes it for
// the room and mutes it.
class stepped_noise {
public:
    double next()
    {
        // The level depends on the number of samples drawn so far. At 48000 Hz step_ is 9600, so
        // samples 0 to 9599 use 0.1, samples 9600 to 19199 use 0.3, and so on. One call has to
        // stand for one frame, not one channel sample, or the steps come too early.
        const double level = (count_++ / step_) % 2 ? 0.3 : 0.1;
        return level * src_.next();
    }
    // A fifth of the rate is 200 ms of frames. The rate must be at least 5, since next() divides
    // by step_.
    explicit stepped_noise(uint32_t rate) : step_(rate / 5) {}

private:
    packtest::noise src_{4242};
    size_t count_ = 0;
    size_t step_;
};

// The lag in output frames at which out follows in best: out frame k is
// compared with the input frame at the same time, (k - lag) * in_rate /
// out_rate, where that is a whole frame. Output frames of 0.3 s from skip_s
// on count.
int best_lag(const std::vector<double> &in, uint32_t in_rate, const std::vector<double> &out,
             uint32_t out_rate, int max_lag, double skip_s = 0.5)
{
    // This stays -1 when no lag gives a positive sum, as with a silent output or one that ends
    // before the window starts. An output with inverted polarity correlates negatively at its true
    // delay, so that delay is not picked.
    int best = -1;
    double best_value = 0;
    // Starting max_lag past the skipped part keeps k - lag from wrapping below zero, as k is at
    // least max_lag. At 16000 Hz with a max_lag of 1600 the window runs from 8000 + 1600 = 9600 to
    // 14400, well inside 2 s of output.
    const size_t first = static_cast<size_t>(skip_s * out_rate) + static_cast<size_t>(max_lag);
    const size_t last = std::min(out.size(), first + static_cast<size_t>(0.3 * out_rate));
    for (int lag = 0; lag <= max_lag; lag++) {
        double acc = 0;
        for (size_t k = first; k < last; k++) {
            // Multiplying before dividing keeps the time exact. From 48000 to 16000 Hz, k - lag =
            // 9600 maps to input frame 28800 and each output frame has a partner. From 16000 to
            // 48000 Hz only every third one does; the others are skipped below rather than
            // interpolated. The second test below keeps the index inside the input.
            const uint64_t t = uint64_t(k - static_cast<size_t>(lag)) * in_rate;
            if (t % out_rate != 0 || t / out_rate >= in.size()) {
                continue;
            }
            acc += out[k] * in[t / out_rate];
        }
        // The strict comparison gives a tie to the smaller lag. The sums are not normalised, which
        // works because each lag is scored over the same output window and broadband noise has one
        // sharp peak.
        if (acc > best_value) {
            best_value = acc;
            best = lag;
        }
    }
    return best;
}

// One row of the module test. The forward direction is configured in each run, even when the
// reverse one is measured, and an empty parameters string means that nothing is set.
struct module_case {
    const char *name;
    const alg_module_itf *(*itf)(void);
    alg_module_cfg forward;
    alg_module_cfg reverse;  // all zero: the module has none
    bool measure_reverse;    // the direction whose delay is measured
    const char *parameters;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct's raw bytes.
void PrintTo(const module_case &c, std::ostream *os)
{
    *os << c.name;
}

// Formats here are limited to the two that the sample helpers handle. The fourth argument of
// make_cfg is the period in microseconds, so the 10 ms case runs 200 periods to fill the 2 s.
std::vector<module_case> module_cases()
{
    const alg_cfg st48 = make_cfg(48000, 2, s16);
    const alg_cfg fl48 = make_cfg(48000, 2, f32);
    const alg_cfg mono48 = make_cfg(48000, 1, s16);
    const alg_cfg mono16 = make_cfg(16000, 1, s16);
    const alg_cfg mono16_10 = make_cfg(16000, 1, s16, 10000);
    const alg_cfg mono8 = make_cfg(8000, 1, s16);
    const alg_cfg flmono16 = make_cfg(16000, 1, f32);
    const alg_cfg flst16 = make_cfg(16000, 2, f32);
    return {
        {"gain", gain_module_itf, {st48, st48}, {}, false, "gain_db=-6"},
        {"convert", convert_module_itf, {st48, fl48}, {}, false, ""},
        {"convert_reverse", convert_module_itf, {st48, fl48}, {fl48, st48}, true, ""},
        {"mix_down", mix_module_itf, {st48, mono48}, {}, false, ""},
        {"mix_up", mix_module_itf, {flmono16, flst16}, {}, false, ""},
        {"resample_down", resample_module_itf, {mono48, mono16}, {}, false, ""},
        {"resample_up_reverse", resample_module_itf, {mono48, mono16}, {mono16, mono48}, true, ""},
        {"resample_soxr", resample_module_itf, {mono48, mono16}, {}, false, "engine=soxr"},
        {"aec_16k", aec_module_itf, {mono16, mono16}, {mono16, mono16}, false, ""},
        {"aec_16k_10ms", aec_module_itf, {mono16_10, mono16_10}, {mono16_10, mono16_10}, false, ""},
        {"aec_8k_no_denoise", aec_module_itf, {mono8, mono8}, {mono8, mono8}, false, "denoise=0"},
        {"aec_reverse", aec_module_itf, {mono16, mono16}, {mono16, mono16}, true, ""},
    };
}

class module_latency : public testing::TestWithParam<module_case> {};

TEST_P(module_latency, answered_is_measured)
{
    const module_case &c = GetParam();
    module_driver m(c.itf());
    ASSERT_EQ(m.set_config(c.forward.input, c.forward.output), 0);
    const bool two_way = has_alg_config(&c.reverse.input);
    if (two_way) {
        ASSERT_EQ(m.set_config(c.reverse.input, c.reverse.output, true), 0);
    }
    ASSERT_EQ(m.start(), 0);
    // Parameters go in before the latency is asked for, so the answer belongs to the settings that
    // are then measured, such as the engine chosen by "engine=soxr".
    if (*c.parameters) {
        ASSERT_EQ(m.set(c.parameters), 0);
    }
    const char *key = c.measure_reverse ? "rlatency_frames" : "latency_frames";
    const std::string answer = m.get(key);
    // rfind with position 0 is a prefix test, so "rlatency_frames=" does not pass for
    // "latency_frames=". The number starts one past the key: for "latency_frames=80" that is
    // offset 15.
    ASSERT_EQ(answer.rfind(std::string(key) + "=", 0), 0u) << answer;
    const int answered = std::atoi(answer.c_str() + std::strlen(key) + 1);

    const alg_module_cfg &measured = c.measure_reverse ? c.reverse : c.forward;
    const alg_cfg &in_cfg = measured.input;
    const alg_cfg &out_cfg = measured.output;
    test_buffer fin(c.forward.input), fout(c.forward.output);
    // A one-way module gets reverse buffers of the forward shape only so that the objects exist;
    // no reverse call is made with them.
    test_buffer rin(two_way ? c.reverse.input : c.forward.input);
    test_buffer rout(two_way ? c.reverse.output : c.forward.output);
    // The references let the loop below fill and read one pair of buffers, whichever direction is
    // measured.
    test_buffer &in = c.measure_reverse ? rin : fin;
    test_buffer &out = c.measure_reverse ? rout : fout;
    stepped_noise src(in_cfg.sample_rate);
    // x and y hold one value per frame, and both start at the first period, so an index divided by
    // its rate is a time on a common clock. A period dropped from either would shift the measured
    // lag.
    std::vector<double> x, y;
    const uint32_t in_frames = packtest::frames_of(in_cfg);
    const uint32_t out_frames = packtest::frames_of(out_cfg);
    const int periods = static_cast<int>(2000000 / in_cfg.period);  // 2 s
    for (int p = 0; p < periods; p++) {
        // Both inputs are cleared in each period, so the direction that is not measured stays
        // silent; the measured one is then overwritten in full.
        std::fill(fin.bytes.begin(), fin.bytes.end(), 0);
        std::fill(rin.bytes.begin(), rin.bytes.end(), 0);
        for (uint32_t f = 0; f < in_frames; f++) {
            const double v = src.next();
            // All channels carry the same value, so mixing them keeps the waveform and the first
            // channel can stand for the rest.
            for (uint32_t ch = 0; ch < in_cfg.channel_num; ch++) {
                write_sample(in.bytes.data(), in_cfg.format, f * in_cfg.channel_num + ch, v);
            }
            // The sample is read back from the buffer so that x holds the rounded value the module
            // is given.
            x.push_back(read_sample(in.bytes.data(), in_cfg.format, f * in_cfg.channel_num));
        }
        // Reverse first, as a HAL calls them; the other direction gets silence.
        if (two_way) {
            ASSERT_EQ(m.reverse_process(rin, rout), 0);
        }
        ASSERT_EQ(m.process(fin, fout), 0);
        for (uint32_t f = 0; f < out_frames; f++) {
            y.push_back(read_sample(out.bytes.data(), out_cfg.format, f * out_cfg.channel_num));
        }
    }
    // The search covers 100 ms of output, 1600 lags at 16000 Hz. A module with a longer delay
    // would need a wider search.
    const int lag = best_lag(x, in_cfg.sample_rate, y, out_cfg.sample_rate,
                             static_cast<int>(out_cfg.sample_rate / 10));
    EXPECT_LE(std::abs(lag - answered), 1) << "answered " << answered << ", measured " << lag;
}

INSTANTIATE_TEST_SUITE_P(pack, module_latency, testing::ValuesIn(module_cases()),
                         packtest::by_name());

// ---- the chains of the example store ----

struct example_lib {
    const char *name;
    const char *path;
};

const example_lib example_libs[] = {
    {"mix", ALG_MIX_LIB},           {"convert", ALG_CONVERT_LIB}, {"gain", ALG_GAIN_LIB},
    {"resample", ALG_RESAMPLE_LIB}, {"aec", ALG_AEC_LIB},
};

// One chain of the example store, for a stream of the given formats (by
// index when asked), with the libraries opened.
class example_chain {
public:
    example_chain(const char *name, bool by_index, uint32_t rate, uint32_t channels)
    {
        const std::string store = algtest::read_file(ALG_EXAMPLE_STORE);
        EXPECT_FALSE(store.empty());
        tree_.write("/odm", store);
        cfg_ = alg_chain_cfg{};
        std::snprintf(cfg_.name, sizeof(cfg_.name), "%s", name);
        // The handles are kept even when dlopen fails, and the destructor skips the null ones.
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow; callers check code() before using the chain.
        for (const example_lib &l : example_libs) {
            void *h = dlopen(l.path, RTLD_NOW | RTLD_LOCAL);
            EXPECT_NE(h, nullptr) << dlerror();
            handles_.push_back(h);
            cfg_.libs[cfg_.lib_num++] = alg_lib_ref{l.name, h};
        }
        const uint32_t mask = channels == 2 ? 0x3 : 0x1;
        cfg_.sample_rate = cfg_.rsample_rate = rate;
        cfg_.channel_mask = cfg_.rchannel_mask = mask;
        cfg_.format = cfg_.rformat = s16;
        cfg_.config_by_index = by_index ? 1 : 0;
        // The registration only spans the init call. match copies the configuration from the
        // pointer given to alg_chain_init, so that pointer has to be an alg_chain_cfg.
        alg_chain_register(match, 0);
        code_ = alg_chain_init(&cfg_, 0, &chain_);
        alg_chain_unregister(match, 0);
    }
    ~example_chain()
    {
        // The chain goes first: its modules' code lives in the libraries, and closing those
        // earlier would leave deinit calling unmapped code.
        if (chain_ != nullptr) {
            alg_chain_deinit(chain_);
        }
        for (void *h : handles_) {
            if (h != nullptr) {
                dlclose(h);
            }
        }
    }
    // A copy would deinit the same chain and close the same handles a second time.
    example_chain(const example_chain &) = delete;
    example_chain &operator=(const example_chain &) = delete;

    int32_t code() const { return code_; }
    alg_chain *chain() const { return chain_; }

private:
    static bool match(const void *input, alg_chain_cfg *cfg)
    {
        std::memcpy(cfg, input, sizeof(*cfg));
        return true;
    }
    algtest::store_root tree_;
    alg_chain_cfg cfg_{};
    std::vector<void *> handles_;
    alg_chain *chain_ = nullptr;
    int32_t code_ = -22;
};

// What the library's latency queries give for a direction: the sum over
// its modules of latency_frames (rlatency_frames) at each module's output
// rate, in ms; and the first and last sides of the direction.
struct chain_side {
    double latency_ms = 0;
    alg_cfg in{}, out{};
    bool every_module_answers = true;
};

// Relies on the visit following the direction's signal order: the first module configured for it
// supplies the input side, and each later one overwrites the output side, so the last remains.
chain_side chain_latency(const alg_chain *chain, uint32_t direction)
{
    struct visit {
        uint32_t d;
        chain_side s;
        bool first = true;
    } v{direction, {}};
    // The lambda captures nothing, so it converts to a plain function pointer; its state travels
    // through the context pointer to v.
    alg_chain_visit(
        chain,
        [](void *context, const alg_chain_module_info *m) {
            auto *v = static_cast<visit *>(context);
            if (!has_alg_config(&m->input[v->d].cfg)) {
                return;
            }
            if (v->first) {
                v->s.in = m->input[v->d].cfg;
                v->first = false;
            }
            v->s.out = m->output[v->d].cfg;
            const char *key = v->d == ALG_CHAIN_FORWARD ? "latency_frames" : "rlatency_frames";
            void *q = alg_parms_create(key);
            char reply[128] = {};
            // One byte is held back from the zeroed reply, so the text stays terminated for
            // strncmp and atof even if a module fills the whole size it was given.
            uint32_t size = sizeof(reply) - 1;
            const int32_t r = q == nullptr ? -12
                                           : m->handle->command(m->handle, ALG_CMD_GET_PARAMETERS,
                                                                0, q, &size, reply);
            if (q != nullptr) {
                alg_parms_destroy(q);
            }
            const size_t key_len = std::strlen(key);
            // A failed query, a failed allocation (-12) or a reply under another key clears the
            // flag for good. The sum then lacks that module, so callers must check
            // every_module_answers before using it.
            if (r != 0 || std::strncmp(reply, key, key_len) != 0 || reply[key_len] != '=') {
                v->s.every_module_answers = false;
                return;
            }
            // Frames are turned into time per module because rates can change along the chain: 80
            // frames at 16000 Hz are 5 ms and 48 at 48000 Hz are 1 ms, 6 ms together, while 128
            // frames would mean nothing.
            v->s.latency_ms +=
                1000.0 * std::atof(reply + key_len + 1) / m->output[v->d].cfg.sample_rate;
        },
        &v);
    return v.s;
}

struct chain_case {
    const char *name;
    const char *chain;
    bool by_index;
    uint32_t rate;
    uint32_t channels;
    uint32_t direction;
};

void PrintTo(const chain_case &c, std::ostream *os)
{
    *os << c.name;
}

// The direction also serves as the index into each module's input and output arrays. The reference
// case measures the reverse side of the same chain that the two voice call cases measure forward.
const chain_case chain_cases[] = {
    {"playback", "playback", false, 16000, 1, ALG_CHAIN_FORWARD},
    {"voice_call_48k_stereo", "voice_call", true, 48000, 2, ALG_CHAIN_FORWARD},
    {"voice_call_16k_mono", "voice_call", true, 16000, 1, ALG_CHAIN_FORWARD},
    {"voice_call_reference", "voice_call", true, 48000, 2, ALG_CHAIN_REVERSE},
};

class chain_latency_test : public testing::TestWithParam<chain_case> {};

// Noise on the measured direction, silence on the other: an echo canceller
// with a silent reference passes the microphone through.
TEST_P(chain_latency_test, sum_of_the_answers_is_the_measured_delay)
{
    const chain_case &c = GetParam();
    example_chain ch(c.chain, c.by_index, c.rate, c.channels);
    ASSERT_EQ(ch.code(), 0);
    const chain_side side = chain_latency(ch.chain(), c.direction);
    ASSERT_TRUE(side.every_module_answers);
    ASSERT_TRUE(has_alg_config(&side.in));
    const bool fwd = c.direction == ALG_CHAIN_FORWARD;
    const uint32_t in_frames = packtest::frames_of(side.in);
    const uint32_t out_frames = packtest::frames_of(side.out);
    const uint32_t out_bytes =
        fwd ? alg_chain_get_out_size(ch.chain()) : alg_chain_get_reverse_out_size(ch.chain());
    // The loop below reads out_frames frames from a buffer of out_bytes, so the size the chain
    // reports has to match the last module's format or the reads would leave the buffer.
    ASSERT_EQ(out_bytes, out_frames * side.out.channel_num * get_byte_width(side.out.format));
    const uint32_t in_bytes = in_frames * c.channels * 2;
    // other receives the output of the direction that is not measured, so the chain's size for
    // that side must fit in 8192 bytes. 20 ms of 48000 Hz stereo takes 3840 bytes at 16 bits and
    // 7680 as float.
    std::vector<uint8_t> in(in_bytes), silence(in_bytes), out(out_bytes), other(8192);
    stepped_noise src(c.rate);
    std::vector<double> x, y;
    for (int p = 0; p < 100; p++) {  // 2 s of 20 ms periods
        for (uint32_t f = 0; f < in_frames; f++) {
            const double v = src.next();
            for (uint32_t ch_i = 0; ch_i < c.channels; ch_i++) {
                write_sample(in.data(), s16, f * c.channels + ch_i, v);
            }
            x.push_back(read_sample(in.data(), s16, f * c.channels));
        }
        const void *rev = fwd ? silence.data() : in.data();
        const void *fw = fwd ? in.data() : silence.data();
        uint8_t *rev_out = fwd ? other.data() : out.data();
        uint8_t *fw_out = fwd ? out.data() : other.data();
        const uint32_t rev_size = fwd ? alg_chain_get_reverse_out_size(ch.chain()) : out_bytes;
        const uint32_t fw_size = fwd ? out_bytes : alg_chain_get_out_size(ch.chain());
        if (rev_size != 0) {  // a chain without a reverse direction takes no reverse call
            ASSERT_GE(alg_chain_reverse_process(ch.chain(), rev, in_bytes, rev_out, rev_size), 0);
        }
        ASSERT_GE(alg_chain_process(ch.chain(), fw, in_bytes, fw_out, fw_size), 0);
        for (uint32_t f = 0; f < out_frames; f++) {
            y.push_back(read_sample(out.data(), side.out.format, f * side.out.channel_num));
        }
    }
    const uint32_t out_rate = side.out.sample_rate;
    const int lag = best_lag(x, c.rate, y, out_rate, static_cast<int>(out_rate / 10));
    // A result of -1 means that no positive correlation was found, so the test stops before
    // turning it into a time.
    ASSERT_GE(lag, 0);
    const double measured_ms = 1000.0 * lag / out_rate;
    // The tolerance is in time, not frames: 1 ms is 16 output frames at 16000 Hz and 48 at 48000
    // Hz.
    EXPECT_NEAR(measured_ms, side.latency_ms, 1.0);
}

INSTANTIATE_TEST_SUITE_P(example_store, chain_latency_test, testing::ValuesIn(chain_cases),
                         packtest::by_name());

}  // namespace
