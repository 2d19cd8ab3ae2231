// run over many calls: a list with a failing call, -j against one at a
// time, shards merged by summarize, a sweep's table, folders paired by
// name, and the pieces (list, sweep, shard) on their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "batch_calls.h"
#include "options.h"
#include "pcm.h"
#include "tool_run.h"

namespace {

using algtest::read_file;
using result = algtest::tool_result;
using json = nlohmann::json;

const std::string tool = ALGCHAIN_TOOL;
const std::string launcher = ALGCHAIN_TOOL_LAUNCHER;
const std::string lib_dir = ALGCHAIN_LIB_DIR;
const std::string store = std::string(ALGCHAIN_EXAMPLES_DIR) + "/audiohal_alg_store.xml";

// A WAV file's samples: from its data chunk on (the float header's PEAK
// chunk holds the time it was written).
std::string samples_of(const std::string &path)
{
    const std::string file = read_file(path);
    const size_t data = file.find("data");
    return data == std::string::npos ? file : file.substr(data);
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The summary's lines without those of times, which differ run to run,
// their words one blank apart (the times' widths set the columns').
std::string without_times(const std::string &summary)
{
    std::string out;
    for (const std::string &l : algtest::lines_of(summary, "")) {
        if (l.find("CPU") != std::string::npos || l.find("overruns") != std::string::npos) {
            continue;
        }
        std::istringstream words(l);
        for (std::string w; words >> w;) {
            out += w + " ";
        }
        out += "\n";
    }
    return out;
}

// The row of a table that begins (after its indent) with `start`, as words.
std::vector<std::string> row_of(const std::string &text, const std::string &start)
{
    for (const std::string &l : algtest::lines_of(text, "")) {
        const size_t at = l.find_first_not_of(' ');
        if (at != std::string::npos && l.compare(at, start.size(), start) == 0) {
            std::istringstream words(l.substr(at + start.size()));
            std::vector<std::string> row;
            for (std::string w; words >> w;) {
                row.push_back(w);
            }
            return row;
        }
    }
    return {};
}

class tool_batch : public algtest::tool_fixture {
protected:
    tool_batch() : tool_fixture("algchain_tool_batch_") {}

    result run(const std::vector<std::string> &args)
    {
        return algtest::run_captured(algtest::launched_command(launcher, tool, args),
                                     algtest::tool_environment({"TMPDIR=" + dir_}), dir_);
    }

    // run on the example's playback chain with the pack found in the build.
    std::vector<std::string> playback(std::vector<std::string> args)
    {
        std::vector<std::string> head = {"run",      "--store",       store,   "--chain",
                                         "playback", "--module-path", lib_dir, "--no-progress"};
        head.insert(head.end(), args.begin(), args.end());
        return head;
    }

    // Half a second of a 440 Hz tone at `amplitude`, 16 kHz mono.
    std::string tone(const std::string &name, double amplitude, double seconds = 0.5)
    {
        const std::string p = path(name);
        std::vector<int16_t> s(static_cast<size_t>(16000 * seconds));
        for (size_t i = 0; i < s.size(); i++) {
            s[i] = static_cast<int16_t>(32767 * amplitude * std::sin(2 * M_PI * 440 * i / 16000.0));
        }
        algtool::wav_writer w(p, 16000, 1, AUDIO_FORMAT_PCM_16_BIT);
        w.write(s.data(), s.size());
        w.close();
        return p;
    }

    std::vector<json> json_lines(const std::string &file)
    {
        std::vector<json> out;
        for (const std::string &l : algtest::lines_of(read_file(file), "")) {
            out.push_back(json::parse(l));
        }
        return out;
    }

    // A list of n calls over tones of rising level, numbered from 0.
    std::string tone_list(size_t n)
    {
        std::string text = "# in out\n";
        for (size_t i = 0; i < n; i++) {
            const std::string k = std::to_string(i);
            text += tone("t" + k + ".wav", 0.05 * (i + 1)) + "\t" + path("o" + k + ".wav") + "\n";
        }
        return write("calls.txt", text);
    }
};

TEST_F(tool_batch, a_failing_call_does_not_stop_the_others)
{
    const std::string quiet = tone("quiet.wav", 0.1), loud = tone("loud.wav", 0.8);
    const std::string list =
        write("calls.txt", "# three calls\n" + quiet + " " + path("q.wav") + "\n\n" + dir_ +
                               "/missing.wav " + path("m.wav") + "  # no such file\n" + loud +
                               "\t" + path("l.wav") + "\n");
    const std::string lines = path("calls.jsonl");
    const result r = run(playback({"--batch", list, "-j", "2", "--json", lines}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(exists(dir_ + "/q.wav") && exists(dir_ + "/l.wav"));
    EXPECT_FALSE(exists(dir_ + "/m.wav"));
    EXPECT_NE(r.out.find("batch: 3 call(s), 1 failed\nfailed calls:\n  " + dir_ +
                         "/missing.wav: cannot read " + dir_ + "/missing.wav"),
              std::string::npos)
        << r.out;
    // Two calls measured; the loud one has the highest output peak.
    const auto peak = row_of(r.out, "forward output peak (dBFS)");
    ASSERT_EQ(peak.size(), 5u) << r.out;
    EXPECT_EQ(peak[0], "2");
    EXPECT_EQ(peak[4], loud);
    // One line per call in list order, the failed one with its error.
    const std::vector<json> objects = json_lines(lines);
    ASSERT_EQ(objects.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(objects[i]["batch"]["index"], i);
    }
    EXPECT_EQ(objects[0]["chain"], "playback");
    EXPECT_TRUE(objects[0]["batch"]["error"].is_null());
    EXPECT_EQ(objects[1].size(), 1u);
    EXPECT_NE(objects[1]["batch"]["error"].get<std::string>().find("cannot read"),
              std::string::npos);
    // The shared store root and the calls' temporary files are gone.
    for (const auto &e : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().find("algchain-"), std::string::npos) << e.path();
    }
}

// Calls on threads of one process give what they give one at a time: the
// same output files and the same summary but for the times. (Also run
// under ThreadSanitizer by scripts/reliability.sh.)
TEST_F(tool_batch, parallel_calls_match_one_at_a_time)
{
    const std::string list = tone_list(6);
    const result one = run(playback({"--batch", list, "-j", "1", "--set", "gain_db=-3"}));
    ASSERT_EQ(one.status, 0) << one.err;
    std::vector<std::string> first;
    for (size_t i = 0; i < 6; i++) {
        first.push_back(samples_of(dir_ + "/o" + std::to_string(i) + ".wav"));
    }
    const result four = run(playback({"--batch", list, "-j", "4", "--set", "gain_db=-3"}));
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(without_times(four.out), without_times(one.out));
    for (size_t i = 0; i < 6; i++) {
        EXPECT_TRUE(samples_of(dir_ + "/o" + std::to_string(i) + ".wav") == first[i])
            << "call " << i;
    }
    EXPECT_EQ(four.err, "");
}

TEST_F(tool_batch, shards_merged_equal_the_whole_batch)
{
    const std::string list = tone_list(7);
    const std::string whole = path("whole.jsonl");
    const result all = run(playback({"--batch", list, "--json", whole}));
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> shards;
    for (const char *k : {"0", "1", "2"}) {
        shards.push_back(path(std::string("shard") + k + ".jsonl"));
        ASSERT_EQ(run(playback({"--batch", list, "--shard", std::string(k) + "/3", "--json",
                                shards.back()}))
                      .status,
                  0);
    }
    // Shard 1 of 3 holds calls 1 and 4.
    const std::vector<json> middle = json_lines(shards[1]);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(middle[0]["batch"]["index"], 1);
    EXPECT_EQ(middle[1]["batch"]["index"], 4);
    // summarize reads back the very table the batch printed ...
    EXPECT_EQ(run({"summarize", whole}).out, all.out);
    // ... and merges the shards, given in any order, into it.
    const result merged = run({"summarize", shards[2], shards[0], shards[1]});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(without_times(merged.out), without_times(all.out));
    EXPECT_NE(merged.out.find("batch: 7 call(s), 0 failed"), std::string::npos) << merged.out;
    // The same shard twice is a mistake, not twice the calls.
    const result twice = run({"summarize", shards[0], shards[0]});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("is there twice"), std::string::npos) << twice.err;
}

TEST_F(tool_batch, a_sweep_tabulates_each_value)
{
    const std::string in = tone("in.wav", 0.5), out = dir_ + "/out.wav";
    const std::string report = path("sweep.html");
    const result r = run(playback({in, out, "--sweep", "gain_db=-20:0:10", "--report", report}));
    ASSERT_EQ(r.status, 0) << r.err;
    double levels[3];
    int k = 0;
    for (const char *v : {"-20", "-10", "0"}) {
        const std::string named = path(std::string("out.gain_db=") + v + ".wav");
        EXPECT_TRUE(exists(named)) << named;
        // The row: in rms, in peak, out rms, ...
        const auto row = row_of(r.out.substr(r.out.find("sweep:")), std::string(v) + " ");
        ASSERT_GE(row.size(), 3u) << r.out;
        levels[k++] = std::stod(row[2]);
    }
    EXPECT_NEAR(levels[1] - levels[0], 10, 0.05);
    EXPECT_NEAR(levels[2] - levels[1], 10, 0.05);
    EXPECT_NE(r.out.find("batch: 3 call(s), 0 failed"), std::string::npos);
    const std::string html = read_file(report);
    EXPECT_NE(html.find("forward output RMS (dBFS) against gain_db"), std::string::npos);

    // Two sweeps: the grid, under --out-dir.
    const std::string grid_dir = dir_ + "/grid";
    const result grid = run(playback(
        {in, out, "--sweep", "gain_db=-6,0", "--sweep", "mute=0,1", "--out-dir", grid_dir}));
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_NE(grid.out.find("batch: 4 call(s), 0 failed"), std::string::npos);
    EXPECT_TRUE(exists(grid_dir + "/out.gain_db=-6.mute=1.wav"));
    std::filesystem::remove_all(grid_dir);

    // A key no module takes fails before any call runs.
    const result unknown = run(playback({in, out, "--sweep", "gain_dB=1,2"}));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no module of chain playback takes the key \"gain_dB\""),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(exists(dir_ + "/out.gain_dB=1.wav"));
}

TEST_F(tool_batch, folders_pair_files_by_name_and_reports_link_the_calls)
{
    const std::string in_dir = dir_ + "/in", out_dir = dir_ + "/out", reports = dir_ + "/calls";
    ASSERT_EQ(mkdir(in_dir.c_str(), 0700), 0);
    tone("in/b.wav", 0.2);
    tone("in/a.wav", 0.4);
    write("in/notes.txt", "not audio\n");
    const std::string report = path("batch.html");
    const result r = run(playback(
        {"--in-dir", in_dir, "--out-dir", out_dir, "--report", report, "--report-dir", reports}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("batch: 2 call(s), 0 failed"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(out_dir + "/a.wav") && exists(out_dir + "/b.wav"));
    const std::string html = read_file(report);
    for (const char *call : {"calls/0000-a.html", "calls/0001-b.html"}) {
        EXPECT_NE(html.find(std::string("href=\"") + call + "\""), std::string::npos) << html;
        EXPECT_TRUE(exists(dir_ + "/" + call));
    }
    EXPECT_NE(html.find("<svg"), std::string::npos);
    std::filesystem::remove_all(out_dir);
    std::filesystem::remove_all(reports);
}

TEST_F(tool_batch, the_line_is_checked_before_any_call)
{
    const std::string in = tone("in.wav", 0.5);
    const std::string bad_list = write("bad.txt", in + " a.wav b.wav\n");
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"list and files", {"--batch", bad_list, in, "o.wav"}, "unexpected argument"},
        {"three words", {"--batch", bad_list}, "bad.txt:1: a call is IN OUT [REF REVOUT]"},
        {"in-dir alone", {"--in-dir", dir_}, "--in-dir needs --out-dir DIR"},
        {"shard past N", {"--batch", bad_list, "--shard", "3/3"}, "--shard wants K/N"},
        {"shard of one call", {in, "o.wav", "--shard", "0/2"}, "--shard takes the calls"},
        {"step away from TO", {in, "o.wav", "--sweep", "gain_db=0:10:-1"}, "FROM:TO:STEP"},
        {"no jobs", {"--batch", bad_list, "-j", "0"}, "-j wants a count"},
        {"a pipe in a list",
         {"--batch", write("pipe.txt", in + " -\n")},
         "pipe.txt:1: - (standard"},
        {"a sweep to a pipe", {in, "-", "--sweep", "gain_db=1,2"}, "carries one call's stream"},
    };
    for (const auto &c : cases) {
        const result r = run(playback(c.args));
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(batch_calls, lists_sweeps_and_shards)
{
    std::istringstream list("# comment\n\na.wav\tb.wav\n c.wav d.wav r.wav rv.wav # note\n");
    const auto calls = algtool::read_call_list(list, "L");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].ref, "r.wav");
    EXPECT_EQ(calls[1].revout, "rv.wav");
    EXPECT_EQ(calls[1].where, "L:4");

    const struct {
        const char *text;
        std::vector<std::string> values;
    } sweeps[] = {
        {"g=-20:0:10", {"-20", "-10", "0"}},
        {"g=0:1:0.3", {"0", "0.3", "0.6", "0.9"}},
        {"g=5:1:-2", {"5", "3", "1"}},
        {"mode=fast,slow", {"fast", "slow"}},
    };
    for (const auto &s : sweeps) {
        EXPECT_EQ(algtool::parse_sweep(s.text).values, s.values) << s.text;
    }
    const auto grid = algtool::expand_sweeps(
        calls, {algtool::parse_sweep("g=1,2"), algtool::parse_sweep("m=x,y")}, "");
    ASSERT_EQ(grid.size(), 8u);
    EXPECT_EQ(grid[1].out, "b.g=1.m=y.wav");
    EXPECT_EQ(grid[7].revout, "rv.g=2.m=y.wav");
    const auto shard = algtool::take_shard(grid, 2, 3);
    ASSERT_EQ(shard.size(), 2u);
    EXPECT_EQ(shard[1].out, grid[5].out);
}

}  // namespace
