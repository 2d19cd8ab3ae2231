// The figures of a voice call on small made calls whose answers are known:
// a "chain" output made from the parts by hand (the echo taken down by a
// known amount, the talker scaled, delayed or filtered), scored as run and
// voice_compare score a chain's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "call_score.h"

namespace {

using algtool::call_parts;
using algtool::call_score;
using algtool::score_call;

constexpr double rate = 16000;

// White noise at `level` of full scale from a fixed seed.
std::vector<double> noise(size_t n, double level, uint32_t seed)
{
    std::vector<double> x(n);
    for (double &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<double>(seed >> 8) / double(1u << 24) * 2 - 1);
    }
    return x;
}

// Silence outside [from_s, to_s) of each stretch.
void talk_only(std::vector<double> &x, std::initializer_list<std::pair<double, double>> spans)
{
    for (size_t i = 0; i < x.size(); i++) {
        const double t = double(i) / rate;
        bool on = false;
        for (const auto &[from, to] : spans) {
            on = on || (t >= from && t < to);
        }
        x[i] = on ? x[i] : 0.0;
    }
}

// 7 s: the far end's echo alone from 0.2 to 2.5 s, the near talker alone
// from 3 to 4 s, both from 4.5 to 6 s; room noise 40 dB under the talker.
call_parts made_call()
{
    const size_t n = size_t(7 * rate);
    call_parts c;
    c.near = noise(n, 0.1, 1);
    c.echo = noise(n, 0.1, 2);
    c.noise = noise(n, 0.001, 3);
    talk_only(c.near, {{3.0, 4.0}, {4.5, 6.0}});
    talk_only(c.echo, {{0.2, 2.5}, {4.5, 6.0}});
    return c;
}

std::vector<double> delayed(const std::vector<double> &x, size_t lag)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = lag; i < x.size(); i++) {
        y[i] = x[i - lag];
    }
    return y;
}

struct score_case {
    const char *name;
    // The output from the parts.
    std::function<std::vector<double>(const call_parts &)> out;
    double erle_db, dt_gain_db, dt_corr_min, alone_sdr_min, delay_ms, noise_db;
    double band_db;  // every octave band of the talker in double talk
};

// The microphone with the echo taken down by `erle_db` and everything
// scaled by `gain` and delayed by `lag`.
std::vector<double> chain_out(const call_parts &c, double erle_db, double gain, size_t lag,
                              double noise_gain = 1)
{
    std::vector<double> y(c.near.size());
    const double e = std::pow(10.0, -erle_db / 20);
    for (size_t i = 0; i < y.size(); i++) {
        y[i] = gain * (c.near[i] + e * c.echo[i] + noise_gain * c.noise[i]);
    }
    return delayed(y, lag);
}

// The echo is 40 dB over the room noise: what the far end alone leaves is
// the echo's rest and the noise, scaled.
const score_case cases[] = {
    {"microphone_unprocessed", [](const call_parts &c) { return chain_out(c, 0, 1, 0); }, 0.0, 0.0,
     0.7, 30, 0, 0.0, 0.0},
    {"echo_40_db_down", [](const call_parts &c) { return chain_out(c, 40, 1, 0); }, 37.0, 0.0, 0.99,
     30, 0, 0.0, 0.0},
    {"talker_6_db_down_and_late", [](const call_parts &c) { return chain_out(c, 40, 0.5, 160); },
     43.0, -6.0, 0.99, 30, 10, -6.0, -6.0},
    {"noise_taken_20_db_down", [](const call_parts &c) { return chain_out(c, 60, 1, 0, 0.1); },
     57.0, 0.0, 0.99, 30, 0, -20.0, 0.0},
};

class call_score_cases : public ::testing::TestWithParam<score_case> {};

TEST_P(call_score_cases, figures_are_those_the_output_was_made_with)
{
    const score_case &k = GetParam();
    call_parts c = made_call();
    c.out = k.out(c);
    const call_score s = score_call(c);
    EXPECT_NEAR(s.erle_db, k.erle_db, 0.3);
    EXPECT_NEAR(s.delay_ms, k.delay_ms, 0.1);
    EXPECT_NEAR(s.noise_db, k.noise_db, 0.3);
    EXPECT_NEAR(s.dt.gain_db, k.dt_gain_db, 0.3);
    EXPECT_GE(s.dt.corr, k.dt_corr_min);
    EXPECT_GE(s.alone.sdr_db, k.alone_sdr_min);
    EXPECT_NEAR(s.alone.corr, 1.0, 0.01);
    for (size_t b = 0; b < algtool::call_bands; b++) {
        EXPECT_NEAR(s.dt.band_db[b], k.band_db, 0.5) << algtool::call_band_hz[b] << " Hz";
    }
    // The first 0.5 s window from the far end's first word reaches 20 dB
    // when the whole call does.
    if (k.erle_db >= 20) {
        EXPECT_NEAR(s.conv_s, 0.5, 1e-9);
    } else {
        EXPECT_TRUE(std::isnan(s.conv_s));
    }
}

INSTANTIATE_TEST_SUITE_P(made_calls, call_score_cases, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A low band cut from the talker shows in that band alone: the output is
// the talker through a high-pass.
TEST(call_score, a_low_band_cut_shows_in_the_125_hz_band)
{
    call_parts c = made_call();
    // A one-pole high-pass at 300 Hz takes 125 Hz down by about 8 dB and
    // leaves 2 kHz and 4 kHz within a decibel.
    std::vector<double> y(c.near.size());
    const double a = std::exp(-2 * M_PI * 300 / rate);
    double prev_in = 0, prev_out = 0;
    for (size_t i = 0; i < y.size(); i++) {
        const double x = c.near[i] + c.noise[i];
        prev_out = a * (prev_out + x - prev_in);
        prev_in = x;
        y[i] = prev_out;
    }
    c.out = y;
    const call_score s = score_call(c);
    EXPECT_LT(s.dt.band_db[0], -6.0);
    EXPECT_GT(s.dt.band_db[0], -10.0);
    EXPECT_NEAR(s.dt.band_db[4], 0.0, 1.0);
    EXPECT_NEAR(s.dt.band_db[5], 0.0, 1.0);
    EXPECT_NEAR(s.dt.worst_band_db(), s.dt.band_db[0], 1e-12);
}

// Figures the call cannot give are NaN: no double talk, no room noise.
TEST(call_score, what_a_call_cannot_give_is_not_a_number)
{
    call_parts c = made_call();
    talk_only(c.near, {{3.0, 4.0}});  // the talker never meets the far end
    c.noise.clear();
    c.out = chain_out(c, 30, 1, 0, 0);
    const call_score s = score_call(c);
    EXPECT_TRUE(std::isnan(s.dt.gain_db));
    EXPECT_TRUE(std::isnan(s.dt.corr));
    EXPECT_TRUE(std::isnan(s.noise_db));
    EXPECT_NEAR(s.erle_db, 30.0, 0.5);
    EXPECT_NEAR(s.alone.corr, 1.0, 1e-6);
    // Nothing at all to score: every figure NaN, nothing read out of range.
    const call_score empty = score_call(call_parts{});
    EXPECT_TRUE(std::isnan(empty.erle_db));
    EXPECT_TRUE(empty.windows.empty());
}

}  // namespace
