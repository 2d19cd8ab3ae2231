// A NaN or infinite float sample entering any module of the pack is read as
// 0 and counted: the output is bit for bit what the same input with a 0 in
// its place gives (nothing spreads to the neighbouring samples, the other
// channels or the next periods), and the module's count says how many it met.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

constexpr uint32_t f32 = AUDIO_FORMAT_PCM_FLOAT;

struct nonfinite_case {
    const char *name;
    const alg_module_itf *(*itf)(void);
    alg_cfg in;
    alg_cfg out;
    bool reverse;  // the pair goes to the reverse direction
};

// By name: GoogleTest would print the record's bytes, padding and all.
void PrintTo(const nonfinite_case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<nonfinite_case> nonfinite_cases()
{
    std::vector<nonfinite_case> cases = {
        {"gain", gain_module_itf, make_cfg(48000, 2, f32), make_cfg(48000, 2, f32), false},
        {"gain_reverse", gain_module_itf, make_cfg(48000, 2, f32), make_cfg(48000, 2, f32), true},
        {"mix_1_to_2", mix_module_itf, make_cfg(48000, 1, f32), make_cfg(48000, 2, f32), false},
        {"mix_2_to_1", mix_module_itf, make_cfg(48000, 2, f32), make_cfg(48000, 1, f32), false},
        {"mix_2_to_4", mix_module_itf, make_cfg(48000, 2, f32), make_cfg(48000, 4, f32), false},
        {"mix_4_to_2", mix_module_itf, make_cfg(48000, 4, f32), make_cfg(48000, 2, f32), true},
        {"resample_48k_to_16k", resample_module_itf, make_cfg(48000, 1, f32),
         make_cfg(16000, 1, f32), false},
        {"resample_16k_to_48k", resample_module_itf, make_cfg(16000, 2, f32),
         make_cfg(48000, 2, f32), true},
        {"resample_44k1_to_48k", resample_module_itf, make_cfg(44100, 1, f32, 10000),
         make_cfg(48000, 1, f32, 10000), false},
    };
    struct out_format {
        const char *name;
        uint32_t format;
    };
    const out_format outs[] = {
        {"s16", AUDIO_FORMAT_PCM_16_BIT},  {"u8", AUDIO_FORMAT_PCM_8_BIT},
        {"s32", AUDIO_FORMAT_PCM_32_BIT},  {"s8_24", AUDIO_FORMAT_PCM_8_24_BIT},
        {"float", AUDIO_FORMAT_PCM_FLOAT}, {"s24", AUDIO_FORMAT_PCM_24_BIT_PACKED},
    };
    static std::vector<std::string> names;  // the rows point at them
    names.reserve(2 * sizeof(outs) / sizeof(outs[0]));
    for (const out_format &o : outs) {
        for (bool reverse : {false, true}) {
            names.push_back(std::string("convert_float_to_") + o.name +
                            (reverse ? "_reverse" : ""));
            cases.push_back({names.back().c_str(), convert_module_itf, make_cfg(48000, 2, f32),
                             make_cfg(48000, 2, o.format), reverse});
        }
    }
    return cases;
}

struct special {
    const char *name;
    float value;
};

const special specials[] = {
    {"plus_inf", std::numeric_limits<float>::infinity()},
    {"minus_inf", -std::numeric_limits<float>::infinity()},
    {"nan", std::numeric_limits<float>::quiet_NaN()},
};

// Three periods of a sine at 0.5 (channels in opposite phase) with one
// sample of the second period replaced by x; the outputs, concatenated, and
// the module's count of the direction.
std::vector<uint8_t> run(const nonfinite_case &c, float x, uint64_t *count)
{
    module_driver m(c.itf());
    EXPECT_EQ(m.set_config(c.in, c.out, c.reverse), 0);
    EXPECT_EQ(m.start(), 0);
    test_buffer in(c.in), out(c.out);
    std::vector<uint8_t> all;
    const size_t n = in.count<float>();
    const uint32_t channels = c.in.channel_num;
    for (int p = 0; p < 3; p++) {
        for (size_t i = 0; i < n; i++) {
            const double t = double(p * n + i) / channels;
            const double v = 0.5 * std::sin(2 * packtest::pi * 997 * t / c.in.sample_rate);
            in.as<float>()[i] = static_cast<float>(i % channels ? -v : v);
        }
        if (p == 1) {
            in.as<float>()[n / 2 + 1] = x;  // mid-period, the second channel when there are two
        }
        EXPECT_EQ(c.reverse ? m.reverse_process(in, out) : m.process(in, out), 0);
        all.insert(all.end(), out.bytes.begin(), out.bytes.end());
    }
    const char *key = c.reverse ? "rnonfinite_samples" : "nonfinite_samples";
    int32_t r = 0;
    const std::string answer = m.get(key, &r);
    EXPECT_EQ(r, 0) << key;
    *count = std::strtoull(answer.c_str() + std::strlen(key) + 1, nullptr, 10);
    return all;
}

class nonfinite : public testing::TestWithParam<nonfinite_case> {};

TEST_P(nonfinite, sample_reads_as_zero_and_is_counted)
{
    const nonfinite_case &c = GetParam();
    uint64_t zero_count = 1;
    const std::vector<uint8_t> with_zero = run(c, 0.0f, &zero_count);
    EXPECT_EQ(zero_count, 0u);
    for (const special &s : specials) {
        uint64_t count = 0;
        EXPECT_EQ(run(c, s.value, &count), with_zero) << s.name;
        EXPECT_EQ(count, 1u) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(modules, nonfinite, testing::ValuesIn(nonfinite_cases()),
                         packtest::by_name());

// Every float of a period non-finite: silence out, each one counted.
TEST(nonfinite_period, whole_period_of_infinities_is_silence)
{
    const alg_cfg c = make_cfg(48000, 2, f32);
    module_driver m(gain_module_itf());
    ASSERT_EQ(m.start_with(c, c), 0);
    ASSERT_EQ(m.set("gain_db=-6"), 0);
    test_buffer b(c);
    for (size_t i = 0; i < b.count<float>(); i++) {
        b.as<float>()[i] = i % 3 ? std::numeric_limits<float>::infinity() : std::nanf("");
    }
    ASSERT_EQ(m.process(b, b), 0);
    for (size_t i = 0; i < b.count<float>(); i++) {
        ASSERT_EQ(b.as<float>()[i], 0.0f) << i;
    }
    EXPECT_EQ(m.get("nonfinite_samples"), "nonfinite_samples=" + std::to_string(b.count<float>()));
    EXPECT_EQ(m.set("nonfinite_samples=0"), -EINVAL);  // read-only
}

}  // namespace
