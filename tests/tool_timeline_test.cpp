// algchain run --set-at: each string lands before the period that holds
// its time, read back sample by sample from a gain chain's output, and
// the summary, JSON and report say where each landed.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "pcm.h"
#include "store_tree.h"
#include "tool_run.h"

namespace {

using result = algtest::tool_result;

const std::string tool = ALGCHAIN_TOOL;
const std::string launcher = ALGCHAIN_TOOL_LAUNCHER;
const std::string lib_dir = ALGCHAIN_LIB_DIR;

// 16 kHz mono 16-bit in 20 ms periods: 320 frames each.
constexpr uint32_t rate = 16000;
constexpr size_t period = 320;

class tool_timeline : public algtest::tool_fixture {
protected:
    tool_timeline() : tool_fixture("algchain_timeline_") {}

    void SetUp() override
    {
        tool_fixture::SetUp();
        algtest::module_desc gain;
        gain.lib = "gain";
        gain.itf = "gain_module_itf";
        gain.in = gain.out = {"AUDIO_SAMPLE_RATE_16K", 1, "AUDIO_FORMAT_PCM_16_BIT"};
        store_ = write("store.xml", algtest::store_xml(algtest::chain_xml("gain16", {gain})));
        in_ = path("in.wav");
        // 1 s and 100 frames: 51 periods, the last one short.
        const std::vector<int16_t> samples(rate + 100, 1000);
        algtool::wav_writer w(in_, rate, 1, AUDIO_FORMAT_PCM_16_BIT);
        w.write(samples.data(), samples.size());
        w.close();
        out_ = path("out.wav");
    }

    // run on the gain chain, stepping at once (no ramp), with the --set-at
    // options given.
    result run(const std::vector<std::string> &sets, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args = {"run",
                                         "--store",
                                         store_,
                                         "--chain",
                                         "gain16",
                                         "--lib",
                                         "gain=" + lib_dir + "/libalg_gain.so",
                                         "--no-progress",
                                         "--set",
                                         "ramp_ms=0"};
        for (const std::string &s : sets) {
            args.insert(args.end(), {"--set-at", s});
        }
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {in_, out_});
        return algtest::run_captured(algtest::launched_command(launcher, tool, args),
                                     algtest::tool_environment({"TMPDIR=" + dir_}), dir_);
    }

    // The output as (first frame, sample) wherever the sample changes.
    std::vector<std::pair<size_t, int>> steps()
    {
        algtool::wav_reader r(out_);
        std::vector<int16_t> s(r.info().frames);
        r.read(s.data(), AUDIO_FORMAT_PCM_16_BIT, s.size());
        std::vector<std::pair<size_t, int>> out;
        for (size_t i = 0; i < s.size(); i++) {
            if (out.empty() || out.back().second != s[i]) {
                out.emplace_back(i, s[i]);
            }
        }
        return out;
    }

    std::string store_, in_, out_;
};

bool has_line(const std::string &text, const std::string &pattern)
{
    for (const std::string &l : algtest::lines_of(text, "")) {
        if (fnmatch(pattern.c_str(), l.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// Given out of time order, in seconds (inside a period and on its first
// frame) and as period numbers; two at period 20 in the order given: muted,
// then unmuted again.
TEST_F(tool_timeline, sets_land_on_the_first_frame_of_their_period)
{
    const std::string json = path("run.json"), html = path("run.html");
    const result r =
        run({"0.5:gain_db=0", "P10:gain_db=20", "0.3:mute=1", "P20:mute=1", "0.41:mute=0"},
            {"--json", json, "--report", html});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<size_t, int>> want = {{0, 1000},
                                                      {10 * period, 10000},
                                                      {15 * period, 0},
                                                      {20 * period, 10000},
                                                      {25 * period, 1000}};
    EXPECT_EQ(steps(), want);

    for (const char *line : {
             "  --set-at P10:gain_db=20: before period 10 (0.200 s), set in * us between periods",
             "  --set-at 0.3:mute=1: before period 15 (0.300 s), set in * us between periods",
             "  --set-at P20:mute=1: before period 20 (0.400 s), set in * us between periods",
             "  --set-at 0.41:mute=0: before period 20 (0.400 s), set in * us between periods",
             "  --set-at 0.5:gain_db=0: before period 25 (0.500 s), set in * us between periods",
         }) {
        EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    }
    // Listed in the order applied.
    const auto listed = algtest::lines_of(r.out, "  --set-at ");
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[2].rfind("  --set-at P20:", 0), 0u);
    EXPECT_EQ(listed[3].rfind("  --set-at 0.41:", 0), 0u);

    const auto j = nlohmann::json::parse(algtest::read_file(json));
    ASSERT_EQ(j["timeline"].size(), 5u);
    const auto &first = j["timeline"][0];
    EXPECT_EQ(first["set_at"], "P10:gain_db=20");
    EXPECT_EQ(first["parameters"], "gain_db=20");
    EXPECT_TRUE(first["time_s"].is_null());
    EXPECT_EQ(first["period"], 10);
    EXPECT_DOUBLE_EQ(first["period_start_s"].get<double>(), 0.2);
    EXPECT_EQ(first["applied"], true);
    EXPECT_GE(first["set_us"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(j["timeline"][3]["time_s"].get<double>(), 0.41);

    // A mark per period reached on each chart over time (the level and the
    // time per period), none on the spectrum.
    const std::string page = algtest::read_file(html);
    size_t marks = 0;
    for (size_t at = page.find("<g class=\"mark\">"); at != std::string::npos;
         at = page.find("<g class=\"mark\">", at + 1)) {
        marks++;
    }
    EXPECT_EQ(marks, 2u * 4u);
    EXPECT_NE(page.find("<title>before period 20 (0.400 s): --set-at P20:mute=1 --set-at "
                        "0.41:mute=0</title>"),
              std::string::npos);
}

// Past the input's last frame (also in the padding of its short last
// period): reported, the run itself done.
TEST_F(tool_timeline, a_set_beyond_the_end_is_reported)
{
    const std::string json = path("run.json");
    const result r =
        run({"P50:gain_db=20", "1.01:mute=1", "P51:mute=1", "3:mute=1"}, {"--json", json});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(steps(), (std::vector<std::pair<size_t, int>>{{0, 1000}, {50 * period, 10000}}));
    for (const char *line : {
             "  --set-at 1.01:mute=1: not applied, period 50 is beyond the end of the input",
             "  --set-at P51:mute=1: not applied, period 51 is beyond the end of the input",
             "  warning: --set-at 1.01:mute=1 was not applied: 1.010 s (period 50) is beyond the "
             "end of */in.wav (51 periods, 1.006 s)",
             "  warning: --set-at P51:mute=1 was not applied: period 51 (1.020 s) is beyond the "
             "end of */in.wav (51 periods, 1.006 s)",
             "  warning: --set-at 3:mute=1 was not applied: 3.000 s (period 150) is beyond the "
             "end of */in.wav (51 periods, 1.006 s)",
         }) {
        EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    }
    const auto j = nlohmann::json::parse(algtest::read_file(json));
    ASSERT_EQ(j["timeline"].size(), 4u);
    EXPECT_EQ(j["timeline"][0]["applied"], true);
    EXPECT_EQ(j["timeline"][1]["applied"], false);
    EXPECT_TRUE(j["timeline"][1]["set_us"].is_null());

    // A file shorter than its header says: the run ends before the period,
    // which only the run finds out.
    const std::string whole = in_;
    in_ = path("short.wav");
    std::filesystem::copy_file(whole, in_);
    std::filesystem::resize_file(in_, std::filesystem::file_size(whole) - (rate / 2 + 100) * 2);
    const result cut = run({"P30:mute=1"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(has_line(cut.out, "  warning: --set-at P30:mute=1 was not applied: period 30 "
                                  "(0.600 s) is beyond the end of */short.wav (25 periods, "
                                  "0.500 s)"))
        << cut.out;
}

// A key no module takes fails before the first period, as --set does, and
// leaves no output.
TEST_F(tool_timeline, an_unknown_key_fails_before_the_run)
{
    const result r = run({"P5:gain_db=20", "0.5:volume=3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "algchain: no module of chain gain16 took \"volume=3\" of --set-at 0.5:volume=3 (-2); "
        "no module takes volume; the modules take gain_db, mute, ramp_ms\n");
    EXPECT_FALSE(std::ifstream(out_).good());

    // One unknown key among known ones: taken, with a warning naming it.
    const result several = run({"0.5:volume=3;mute=1"});
    ASSERT_EQ(several.status, 0) << several.err;
    EXPECT_TRUE(has_line(several.out,
                         "  warning: no module recognised the parameter \"volume\" of --set-at "
                         "\"0.5:volume=3;mute=1\" (*)"))
        << several.out;
}

TEST_F(tool_timeline, a_time_that_is_not_one_is_a_usage_error)
{
    for (const char *bad : {"gain_db=20", "1.5:", "x:gain_db=20", "P:gain_db=20", "P-1:mute=1",
                            "-1:mute=1", "1e3:mute=1", "inf:mute=1", "1.2.3:mute=1", ".:mute=1"}) {
        const result r = run({bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--set-at wants TIME:STRING"), std::string::npos)
            << bad << ": " << r.err;
    }
}

}  // namespace
