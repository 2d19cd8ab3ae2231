// Every module of the pack answers the self-description query by the
// grammar of algchain.h and lists the parameters it really takes; and every
// module applies parameters set before the first period to that period.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/describe_grammar.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

using packtest::description_line;
using packtest::split;

// One row per module, read by both suites below: describe runs once per row, and first_period
// looks its module up by name.
struct module_case {
    const char *name;
    const alg_module_itf *(*itf)(void);
    alg_module_cfg forward;
    // Left empty for a module that is driven forward only. start() and first_period ask
    // has_alg_config about its input before they touch the reverse direction.
    alg_module_cfg reverse;
    std::vector<std::string> params;   // what the module takes
    std::vector<std::string> queries;  // what it only answers
};

std::vector<module_case> module_cases()
{
    const alg_cfg st48 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
    const alg_cfg fl48 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_FLOAT);
    const alg_cfg mono48 = make_cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT);
    const alg_cfg st16 = make_cfg(16000, 2, AUDIO_FORMAT_PCM_16_BIT);
    const alg_cfg mono16 = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT);
    return {
        {"gain",
         gain_module_itf,
         {st48, st48},
         {},
         {"gain_db", "mute", "ramp_ms"},
         {"latency_frames", "rlatency_frames", "nonfinite_samples", "rnonfinite_samples"}},
        {"convert",
         convert_module_itf,
         {st48, fl48},
         {},
         {"dither"},
         {"latency_frames", "rlatency_frames", "nonfinite_samples", "rnonfinite_samples"}},
        {"mix",
         mix_module_itf,
         {st48, mono48},
         {},
         {},
         {"latency_frames", "rlatency_frames", "nonfinite_samples", "rnonfinite_samples"}},
        {"resample",
         resample_module_itf,
         {st48, st16},
         {st16, st48},
         {"quality", "engine"},
         {"latency_frames", "rlatency_frames", "nonfinite_samples", "rnonfinite_samples"}},
        {"aec",
         aec_module_itf,
         {mono16, mono16},
         {mono16, mono16},
         {"filter_ms", "delay_ms", "denoise", "echo_suppress_db", "echo_suppress_active_db",
          "gate_db"},
         {"delay_found_ms", "drift_ppm", "latency_frames", "rlatency_frames"}},
    };
}

// Configures forward, then reverse where the case has one, then starts. The first non-zero result
// ends the sequence and is returned, so callers need one comparison with 0.
int32_t start(module_driver &m, const module_case &c)
{
    int32_t r = m.set_config(c.forward.input, c.forward.output);
    if (r == 0 && has_alg_config(&c.reverse.input)) {
        r = m.set_config(c.reverse.input, c.reverse.output, true);
    }
    return r != 0 ? r : m.start();
}

class describe : public testing::TestWithParam<module_case> {};

TEST_P(describe, answer_parses_and_lists_the_real_parameters)
{
    const module_case &c = GetParam();
    module_driver m(c.itf());
    ASSERT_EQ(start(m, c), 0);
    int32_t r = 0;
    const std::string text = m.get(ALG_DESCRIBE_KEY, &r, 2048);
    ASSERT_EQ(r, 0);
    const std::vector<description_line> lines = packtest::parse_description(text);
    // Has to stop the test on failure, since lines[0] to lines[2] are indexed right after it.
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0].kind, "module");
    EXPECT_EQ(lines[0].value, c.name);
    EXPECT_EQ(lines[0].rest.count("version"), 1u);
    EXPECT_EQ(lines[1].kind, "formats");
    for (const std::string &f : split(lines[1].value, ',')) {
        EXPECT_TRUE(f.rfind("PCM_", 0) == 0) << f;
    }
    EXPECT_EQ(lines[2].kind, "accepts");

    std::vector<std::string> params, queries;
    for (const description_line &l : lines) {
        if (l.kind == "query") {
            queries.push_back(l.value);
            int32_t q = 0;
            EXPECT_NE(m.get(l.value.c_str(), &q), "") << l.value << " is not answered";
            // Being listed as a query is a promise in both directions: reading gives an answer and
            // writing gives an error.
            EXPECT_LT(m.set((l.value + "=1").c_str()), 0) << l.value << " is read-only";
        }
        if (l.kind != "param") {
            continue;
        }
        params.push_back(l.value);
        const auto &f = l.rest;
        // A missing type becomes an empty string, which fails the next check with a message; f.at
        // would throw instead.
        const std::string type = f.count("type") ? f.at("type") : "";
        EXPECT_TRUE(type == "int" || type == "float" || type == "bool" || type == "enum") << type;
        EXPECT_TRUE(f.count("access") && (f.at("access") == "set" || f.at("access") == "get" ||
                                          f.at("access") == "set,get"));
        EXPECT_EQ(f.count("description"), 1u);
        // Fatal because f.at("default") is read below and throws when the key is absent.
        ASSERT_EQ(f.count("default"), 1u) << l.value;
        // The default is what a fresh instance answers, and the bounds are
        // the bounds the module enforces.
        const std::string key = l.value;
        // Must come before the sets below, which change the value. The comparison is on text, so
        // the default has to be spelled exactly as the module prints it.
        EXPECT_EQ(m.get(key.c_str()), key + "=" + f.at("default"));
        if (f.count("min") && f.count("max")) {
            EXPECT_EQ(m.set((key + "=" + f.at("min")).c_str()), 0) << key;
            EXPECT_EQ(m.set((key + "=" + f.at("max")).c_str()), 0) << key;
            // One past the bound, cut to a whole number, still lies outside it: a max of 0.5 gives
            // 1.5, sent as 1, and a min of 0.5 gives -0.5, sent as 0.
            const double above = std::strtod(f.at("max").c_str(), nullptr) + 1;
            EXPECT_LT(m.set((key + "=" + std::to_string(static_cast<long>(above))).c_str()), 0)
                << key << " above its max";
            const double below = std::strtod(f.at("min").c_str(), nullptr) - 1;
            EXPECT_LT(m.set((key + "=" + std::to_string(static_cast<long>(below))).c_str()), 0)
                << key << " below its min";
        }
        // Puts the default back, so that the parameters after this one are checked on an instance
        // that still has its defaults.
        EXPECT_EQ(m.set((key + "=" + f.at("default")).c_str()), 0) << key;
    }
    // Vectors compare by order as well as content, so a module_case must list its names in the
    // order in which the module describes them.
    EXPECT_EQ(params, c.params);
    EXPECT_EQ(queries, c.queries);

    // An answer that does not fit is refused whole.
    EXPECT_EQ(m.get(ALG_DESCRIBE_KEY, &r, static_cast<uint32_t>(text.size())), "");
    // The error code is checked besides the empty text, which alone could not tell a refusal from
    // an empty answer.
    EXPECT_LT(r, 0);
}

INSTANTIATE_TEST_SUITE_P(modules, describe, testing::ValuesIn(module_cases()), packtest::by_name());

// A parameter set after start but before the first period gives that period
// exactly what an instance given it before init gives: nothing ramps or
// adapts towards it from the default.
struct first_period_case {
    // Must equal the name of a row in module_cases(), which supplies the interface and the
    // configurations.
    const char *name;
    // Handed to set as it stands; one string may carry several parameters separated by semicolons,
    // as the aec case does.
    const char *set;
};

class first_period : public testing::TestWithParam<first_period_case> {};

// Runs two instances of one module on the same input, differing in when the parameter arrives, and
// compares their output byte for byte.
TEST_P(first_period, parameter_set_before_audio_applies_at_once)
{
    const first_period_case &p = GetParam();
    // Zeroed, so that a name found in no row leaves itf null and the assertion after the loop
    // stops the test before the call through it.
    module_case c{};
    for (const module_case &m : module_cases()) {
        if (p.name == std::string(m.name)) {
            c = m;
        }
    }
    ASSERT_NE(c.itf, nullptr);
    module_driver early(c.itf()), late(c.itf());
    ASSERT_EQ(early.set(p.set), 0);  // before set-config and init
    ASSERT_EQ(start(early, c), 0);
    ASSERT_EQ(start(late, c), 0);
    ASSERT_EQ(late.set(p.set), 0);  // as a HAL does right after alg_chain_init

    const bool two_way = has_alg_config(&c.reverse.input);
    // Periods after the first catch instances whose first output agrees but whose inner state does
    // not.
    for (int period = 0; period < 3; period++) {
        std::vector<std::vector<uint8_t>> outputs;
        for (module_driver *m : {&early, &late}) {
            test_buffer in(c.forward.input), out(c.forward.output);
            // Samples are written as int16_t because each row of module_cases() has 16-bit input
            // in both directions. A row with another input format would need its own fill.
            for (size_t i = 0; i < in.count<int16_t>(); i++) {
                // The arithmetic is in size_t, so the subtraction can wrap, and the cast brings it
                // back: i = 1 in period 0 gives 7919 - 10000, stored as -2081. Values stay within
                // -10000 to 9999.
                in.as<int16_t>()[i] =
                    static_cast<int16_t>((i * 7919 + period * 31) % 20000 - 10000);
            }
            if (two_way) {
                // Reverse audio goes in before the forward period, in the same order for both
                // instances, so call order cannot cause a difference between them.
                test_buffer rin(c.reverse.input), rout(c.reverse.output);
                for (size_t i = 0; i < rin.count<int16_t>(); i++) {
                    rin.as<int16_t>()[i] = static_cast<int16_t>((i * 104729) % 16000 - 8000);
                }
                ASSERT_EQ(m->reverse_process(rin, rout), 0);
            }
            ASSERT_EQ(m->process(in, out), 0);
            // Copies the bytes, as the buffer ends with this turn of the loop. Index 0 is then the
            // early instance and index 1 the late one.
            outputs.push_back(out.bytes);
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "period " << period;
    }
}

constexpr first_period_case first_period_cases[] = {
    {"gain", "gain_db=-6"},
    {"gain", "mute=1"},
    {"resample", "quality=2"},
    {"resample", "engine=soxr"},
    {"aec", "filter_ms=40;denoise=0"},
};

INSTANTIATE_TEST_SUITE_P(modules, first_period, testing::ValuesIn(first_period_cases),
                         [](const auto &info) {
                             // The setting is part of the name because a module appears more than
                             // once and test names must be unique. GoogleTest takes letters,
                             // digits and underscores, so "gain_db=-6" for gain becomes
                             // "gain_gain_db__6".
                             std::string n = std::string(info.param.name) + "_" + info.param.set;
                             for (char &ch : n) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return n;
                         });

}  // namespace
