// The built algchain command end to end: run, check and graph on the
// example store and recordings, and every kind of bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pcm.h"
#include "store_tree.h"
#include "tool_run.h"

namespace {

using algtest::read_file;
using algtool::wav_reader;
using algtool::wav_writer;
using result = algtest::tool_result;

// The paths come from the build as macros. These strings are built in the order they stand here,
// and store, mic, far_end and pack_libs are made out of earlier ones, so a constant moved above
// the one it uses would read a string that is not yet constructed.
const std::string tool = ALGCHAIN_TOOL;
const std::string launcher = ALGCHAIN_TOOL_LAUNCHER;  // "emulator|arg|..." or empty
const std::string lib_dir = ALGCHAIN_LIB_DIR;
const std::string examples = ALGCHAIN_EXAMPLES_DIR;
const std::string store = examples + "/audiohal_alg_store.xml";
const std::string mic = examples + "/voice/mic.wav";
const std::string far_end = examples + "/voice/far_end.wav";
const std::string fixture_lib = ALGCHAIN_FIXTURE_MODULES;
const std::string source_dir = ALGCHAIN_SOURCE_DIR;

// Gives the one-word form of the option: lib("gain") is "--lib=gain=<lib_dir>/libalg_gain.so".
// Tests that need a wrong or unusual path write the two-word form, "--lib" and then "name=path",
// so both forms are exercised.
std::string lib(const std::string &name)
{
    return "--lib=" + name + "=" + lib_dir + "/libalg_" + name + ".so";
}

// A module of the pack in a store file, 48 kHz stereo 16-bit on both sides.
algtest::module_desc pack_module(const std::string &name)
{
    // Only the names are set, so "gain" asks for the symbol "gain_module_itf"; the audio sides
    // keep the defaults of module_desc. Tests change m.in and m.out afterwards to make the
    // mismatch or layout they need.
    algtest::module_desc m;
    m.lib = name;
    m.itf = name + "_module_itf";
    return m;
}

// The whole pack is handed over even to chains that use part of it: playback needs convert, gain
// and mix only. A chain added to the example store that uses another module needs its library here
// as well.
const std::vector<std::string> pack_libs = {lib("convert"),  lib("gain"), lib("mix"),
                                            lib("resample"), lib("aec"),  lib("voice")};

// A line "<L> <tag>: [<step>:<line>]: <text>" of the library, as the tool
// shows it, at any source line.
bool has_log_line(const std::string &out, char level, const std::string &tag,
                  const std::string &step, const std::string &text)
{
    std::istringstream in(out);
    // With level 'E', tag "alg_chain" and step "add_module" the head is "  E alg_chain:
    // [add_module:", up to the colon before the source line number.
    const std::string head = std::string("  ") + level + " " + tag + ": [" + step + ":";
    for (std::string l; std::getline(in, l);) {
        // rfind with position 0 can match at the start of the line only, so this is a "starts
        // with" test. The same idiom is used throughout these tests.
        if (l.rfind(head, 0) != 0) {
            continue;
        }
        // The digits are stepped over, not compared, so library code can move to other lines
        // without breaking the tests. The cast is needed because isdigit is undefined for negative
        // char values.
        size_t i = head.size();
        while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) {
            i++;
        }
        // At least one digit must have been there, and what follows must equal the text to the end
        // of the line: a longer message that merely begins with the text does not count.
        if (i > head.size() && l.substr(i) == "]: " + text) {
            return true;
        }
    }
    return false;
}

// The summary row of a module: its name and the two per-period times.
std::vector<std::string> summary_row(const std::string &out, const std::string &start)
{
    // Takes the first line that begins with start and splits it at white space. A row for "    0
    // mix" gives "0", "mix" and then the times from row[2] on. With no such line the result is
    // empty, so callers assert the size before they index.
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(start, 0) == 0) {
            std::istringstream words(l);
            std::vector<std::string> row;
            for (std::string w; words >> w;) {
                row.push_back(w);
            }
            return row;
        }
    }
    return {};
}

// The whole word must be one number: for "-", the mark of a direction that did not run, strtod
// consumes nothing and end still points at the dash. Empty words are refused separately, as there
// end would point at the terminator. The comparison also turns down negative values and NaN.
bool is_time(const std::string &s)
{
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0' && v >= 0;
}

// stat follows links, so this answers for a link's target and a dangling link counts as missing.
// Tests that care about the link itself call lstat.
bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Base of the tests here. A test builds its arguments with with() or on_example(), run() starts
// the tool and collects status, stdout and stderr, and the test compares these and the files in
// dir_. TearDown then inspects the folder after each test, also in the parameterised classes
// derived from this one, so a leak fails the test that caused it.
class tool_e2e : public algtest::tool_fixture {
protected:
    tool_e2e() : tool_fixture("algchain_tool_e2e_") {}

    // Nothing else may be left behind: the tool cleans up after itself.
    void TearDown() override { expect_nothing_left(); }

    // Runs the tool (through the launcher, if any) with TMPDIR in the test's
    // folder, so that its temporary tree is watched too.
    result run(const std::vector<std::string> &args)
    {
        return algtest::run_captured(launched(args), algtest::tool_environment({"TMPDIR=" + dir_}),
                                     dir_);
    }

    // The tool's command line with args, behind the launcher, if any.
    static std::vector<std::string> launched(const std::vector<std::string> &args)
    {
        // Kept apart from run() for the tests that start the process with other surroundings, such
        // as their own PATH or a closed stdout: they still have to go through the launcher where
        // there is one.
        return algtest::launched_command(launcher, tool, args);
    }

    // Appends tail to head and returns the joined list. Both are taken by value, so shared lists
    // such as pack_libs are never changed by a call. Nested calls give the words in reading order,
    // which matters for the files: the input comes before the output.
    std::vector<std::string> with(std::vector<std::string> head, std::vector<std::string> tail = {})
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    // cmd on chain of the example store with the whole pack: the options,
    // the libraries, then the files.
    std::vector<std::string> on_example(const std::string &cmd, const std::string &chain,
                                        const std::vector<std::string> &options,
                                        const std::vector<std::string> &files = {})
    {
        // For example, on_example("run", "playback", {"--no-progress"}, {in, out}) becomes run
        // --store S --chain playback --no-progress, then the six --lib words, then in and out.
        // Options that take a value must be complete in the options list, or they would swallow
        // the first --lib.
        return with(with(with({cmd, "--store", store, "--chain", chain}, options), pack_libs),
                    files);
    }
};

TEST_F(tool_e2e, playback_run_applies_the_gain)
{
    // The recording has 48000 frames at 16000 Hz. A period of 20 ms is 320 frames, and 48000 / 320
    // gives the 150 periods expected in the summary. The output keeps the rate but becomes float
    // stereo.
    const std::string out = path("playback.wav");
    const result r = run(
        on_example("run", "playback", {"--set", "gain_db=-6", "--no-progress"}, {far_end, out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("chain playback\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("150 periods of 20.000 ms: 48000 frames 16000 Hz 1 ch PCM_16 -> 48000 "
                         "frames 16000 Hz 2 ch FLOAT"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;
    for (const char *m : {"0  convert", "1  gain", "2  mix"}) {
        EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
    }

    wav_reader in(far_end), res(out);
    // These are assertions, not expectations, because the buffer sizes and the 2 * i indexes below
    // hold only for two channels and equal frame counts.
    ASSERT_EQ(res.info().rate, 16000u);
    ASSERT_EQ(res.info().channels, 2u);
    ASSERT_EQ(res.info().frames, in.info().frames);
    EXPECT_EQ(res.info().alg_format, uint32_t{AUDIO_FORMAT_PCM_FLOAT});
    // x holds one sample per frame and y two, left and right in turn. The count given to read is
    // in frames, so y is read with the frame count although it has twice as many elements.
    std::vector<float> x(in.info().frames), y(2 * res.info().frames);
    in.read(x.data(), AUDIO_FORMAT_PCM_FLOAT, x.size());
    res.read(y.data(), AUDIO_FORMAT_PCM_FLOAT, res.info().frames);
    // The new gain is reached over the first period, then holds.
    const double g = std::pow(10.0, -6.0 / 20);
    // The comparison starts at frame 320, the second period, since the gain is still moving during
    // the first. The mono input must appear in both channels, each scaled by g = 10^(-6/20), about
    // 0.501; worst keeps the largest deviation of either one.
    double worst = 0, energy = 0;
    for (size_t i = 320; i < x.size(); i++) {
        worst =
            std::max({worst, std::fabs(y[2 * i] - g * x[i]), std::fabs(y[2 * i + 1] - g * x[i])});
        energy += x[i] * x[i];
    }
    EXPECT_LT(worst, 1e-6);
    // A silent recording would give a worst error of 0 at any gain, so the comparison means
    // something only if the input has energy.
    EXPECT_GT(energy, 1.0);  // the recording is not silence
}

// The output is written under a temporary name and renamed: it still gets
// the mode a plain create gives, or the mode of the file it replaces.
// A float WAV (IEEE float, format 3) of one channel at 48 kHz.
std::string float_wav(const std::vector<float> &samples)
{
    // Appends the low byte first, as WAV wants whatever the host's order is: le(b, 16, 4) adds the
    // bytes 10 00 00 00 in hex.
    auto le = [](std::string &b, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            b += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    // Four bytes per float: the 4800 samples of the caller give 19200.
    const uint32_t data = static_cast<uint32_t>(samples.size() * 4);
    std::string b = "RIFF";
    // The RIFF size counts what follows its own field: 4 bytes for "WAVE", 8 + 16 for the fmt
    // chunk, 8 for the head of the data chunk, together 36, and then the samples. A field added to
    // the header has to be added here too.
    le(b, 36 + data, 4);
    b += "WAVEfmt ";
    le(b, 16, 4);
    le(b, 3, 2);  // IEEE float
    // One channel. The fields that follow depend on each other: byte rate is 48000 * 4, block size
    // is 4 bytes per frame and the depth is 32 bits. A change of rate, channels or sample type has
    // to touch all of them.
    le(b, 1, 2);
    le(b, 48000, 4);
    le(b, 48000 * 4, 4);
    le(b, 4, 2);
    le(b, 32, 2);
    b += "data";
    le(b, data, 4);
    // The samples are appended as they lie in memory, which is the file's byte order on a
    // little-endian host. NaN and infinity keep their bit patterns this way.
    b.append(reinterpret_cast<const char *>(samples.data()), data);
    return b;
}

// The pack reads NaN and infinities as 0 and counts them; the summary and the
// JSON name the module and how many it met.
TEST_F(tool_e2e, non_finite_samples_are_counted_per_module)
{
    // One description serves both sides, so gain runs float mono in and out and no converter
    // stands in front of it: the odd values reach the module as they are in the file.
    const std::string side = "sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"1\" "
                             "format=\"AUDIO_FORMAT_PCM_FLOAT\" period=\"PERIOD_NORMAL\" "
                             "interlace=\"NONE_INTERLACED\"";
    const std::string float_store =
        write("float.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<audio_alg_store>\n"
              "  <float_gain>\n    <module>\n"
              "      <handle lib=\"gain\" itf=\"gain_module_itf\"/>\n"
              "      <config>\n        <input " +
                  side + "/>\n        <output " + side +
                  "/>\n      </config>\n    </module>\n  </float_gain>\n</audio_alg_store>\n");
    // All other samples are an ordinary 0.25, so exactly three are to be counted. They lie 1000 or
    // more samples apart, while 20 ms at this rate is 960 samples; the expected 3 is thus a total
    // over the run, not the count of one period.
    std::vector<float> x(4800, 0.25f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[2000] = std::numeric_limits<float>::infinity();
    x[3000] = -std::numeric_limits<float>::infinity();
    const std::string in = write("nan.wav", float_wav(x));
    const std::string out = path("out.wav");
    const std::string json_file = path("run.json");
    const result r = run(with({"run", "--store", float_store, "--chain", "float_gain",
                               "--no-progress", "--json", json_file},
                              with(pack_libs, {in, out})));
    ASSERT_EQ(r.status, 0) << r.err;
    // The end of the line reads as module index 0, name gain, 3 samples, forward direction. The
    // JSON below must give the same number under the same module and direction.
    EXPECT_NE(r.out.find("  non-finite float samples (NaN, infinity) read as 0: 0 gain 3 forward"),
              std::string::npos)
        << r.out;
    const nlohmann::json j = nlohmann::json::parse(read_file(json_file));
    EXPECT_EQ(j["modules"][0]["forward"]["nonfinite_samples"], 3) << j.dump(2);
}

TEST_F(tool_e2e, output_mode_is_that_of_a_plain_create_or_the_old_file)
{
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, and the tool inherits it, which is why it must be restored before the
    // first run.
    const mode_t mask = umask(0);
    umask(mask);
    const std::string out = path("out.wav");
    // Reads the mode afresh at each call, since the second run may replace the file. It uses
    // EXPECT because ASSERT returns without a value, which a lambda that returns the mode cannot
    // do.
    auto mode_of = [&] {
        struct stat st {};
        EXPECT_EQ(stat(out.c_str(), &st), 0);
        // Drops the file type bits, leaving the permissions with the setuid, setgid and sticky
        // bits.
        return st.st_mode & 07777;
    };
    const std::vector<std::string> args =
        on_example("run", "playback", {"--no-progress"}, {far_end, out});
    ASSERT_EQ(run(args).status, 0);
    // With a umask of 022 this is 0644. A temporary file created with private rights, such as
    // 0600, and merely renamed would fail here.
    EXPECT_EQ(mode_of(), 0666 & ~mask);
    // The second run finds an existing file with rights of its own, and these must outlive the
    // replacement.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(run(args).status, 0);
    EXPECT_EQ(mode_of(), 0640u);
}

TEST_F(tool_e2e, voice_call_runs_both_directions)
{
    // The first pair of files is microphone in and clean out; the pair after --reverse is far end
    // in and reference out. Both recordings last 3 s: 72000 frames at 24000 Hz in periods of 480,
    // and 48000 frames at 16000 Hz in periods of 320, so both directions count 150 periods.
    const std::string out = path("clean.wav"), rev = path("ref_out.wav");
    const result r = run(on_example("run", "voice_call", {"--by-index", "--no-progress"},
                                    {mic, out, "--reverse", far_end, rev}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("chain voice_call (by index)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("150 periods of 20.000 ms: 72000 frames 24000 Hz 2 ch PCM_16 -> 48000 "
                         "frames 16000 Hz 1 ch PCM_16"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("150 periods of 20.000 ms: 48000 frames 16000 Hz 1 ch PCM_16 -> 48000 "
                         "frames 16000 Hz 1 ch PCM_16"),
              std::string::npos)
        << r.out;
    // Every module ran in both directions and was timed there.
    for (const char *m : {"    0  mix", "    1  resample", "    2  aec"}) {
        // The row splits into 8 words: index, name, three forward times and three reverse times.
        // Words 2 to 7 must all be numbers; a direction that a module did not run in would show
        // "-" and fail is_time.
        const auto row = summary_row(r.out, m);
        // mean, p99 and worst per direction
        ASSERT_EQ(row.size(), 8u) << m << "\n" << r.out;
        for (size_t k = 2; k < 8; k++) {
            EXPECT_TRUE(is_time(row[k])) << m << "\n" << r.out;
        }
    }

    // Both outputs leave at 16000 Hz mono, although the microphone came in at 24000 Hz stereo: 3 s
    // at that rate are the 48000 frames.
    for (const std::string &p : {out, rev}) {
        wav_reader w(p);
        EXPECT_EQ(w.info().rate, 16000u) << p;
        EXPECT_EQ(w.info().channels, 1u) << p;
        EXPECT_EQ(w.info().frames, 48000u) << p;
        EXPECT_EQ(w.info().alg_format, uint32_t{AUDIO_FORMAT_PCM_16_BIT}) << p;
    }
}

TEST_F(tool_e2e, check_shows_what_each_chain_was_built_into)
{
    // Without --chain the whole store is checked, and the option's value names the chains to build
    // by index. playback is not in that list, so its line below has no "by index" at the end.
    std::vector<std::string> args = {"check", "--store", store,
                                     "--by-index=voice_call,voice_call_webrtc"};
    args.insert(args.end(), pack_libs.begin(), pack_libs.end());
    const result r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("chain playback: ok, 3 module(s)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chain voice_call: ok, 3 module(s), by index\n"), std::string::npos)
        << r.out;
    // playback: the float buffer is shared by convert's output and gain's
    // two sides; the last output is 320 frames of float stereo.
    EXPECT_NE(r.out.find("    f1  1280 bytes  0.out = 1.in = 1.out = 2.in  (shared)\n"),
              std::string::npos)
        << r.out;
    // 320 frames of 2 channels at 4 bytes are 2560 bytes. The shared buffer f1 above is the mono
    // float stage between the modules: 320 * 1 * 4 = 1280.
    EXPECT_NE(r.out.find("  forward: 3 buffer(s), output 2560 bytes per period\n"),
              std::string::npos)
        << r.out;
    // voice_call, seeded with the first listed stream (48 kHz stereo).
    EXPECT_NE(r.out.find("      forward  in   f0  48000 Hz, 2 ch, PCM_16_BIT"), std::string::npos)
        << r.out;
    // One period of 16 kHz mono 16-bit sound: 320 frames at 2 bytes each.
    EXPECT_NE(r.out.find("  reverse: 3 buffer(s), output 640 bytes per period\n"),
              std::string::npos)
        << r.out;
}

TEST_F(tool_e2e, check_of_a_broken_store_names_the_library_lines)
{
    // gain gives 48 kHz stereo, mix wants 16 kHz mono.
    const algtest::module_desc gain = pack_module("gain");
    // Both sides of mix are moved to 16 kHz, so mix agrees with itself on the rate and the misfit
    // lies only between gain's output and mix's input.
    algtest::module_desc mix = pack_module("mix");
    mix.in = {"AUDIO_SAMPLE_RATE_16K", 1};
    mix.out = {"AUDIO_SAMPLE_RATE_16K", 2};
    const std::string broken =
        write("broken.xml", algtest::store_xml(algtest::chain_xml("fine", {gain}) +
                                               algtest::chain_xml("misfit", {gain, mix})));
    // The good chain stands first in the store and must still be reported as ok: one failing chain
    // makes the status 1 but does not hide the results of the others.
    const result r = run({"check", "--store", broken, lib("gain"), lib("mix")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chain fine: ok, 1 module(s)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chain misfit: FAILED, alg_chain_init returned -14\n"), std::string::npos)
        << r.out;
    // The library's own lines, by level, tag, step and text.
    EXPECT_TRUE(has_log_line(r.out, 'E', "alg_chain", "check_audio_config", "check config failed"))
        << r.out;
    EXPECT_TRUE(has_log_line(r.out, 'E', "alg_chain", "add_module", "module config failed"))
        << r.out;
    EXPECT_TRUE(has_log_line(r.out, 'E', "alg_chain", "alg_chain_init", "init alg chain error"))
        << r.out;
    // The whole of stderr is compared, so the library's lines belong to the report on stdout and
    // stderr holds the closing count alone.
    EXPECT_EQ(r.err, "algchain: 1 of 2 chain(s) failed to build\n");
}

TEST_F(tool_e2e, check_counts_a_chain_that_fails_for_every_stream_once)
{
    // With a library for aec that lacks aec's interface, voice_call fails
    // its first stream and every other one.
    const result r = run({"check", "--store", store, "--chain", "voice_call", "--by-index",
                          lib("mix"), lib("resample"), "--lib=aec=" + lib_dir + "/libalg_gain.so"});
    // The library given for aec can be loaded, but the interface is missing in it, so the trouble
    // shows while the chain is built. That is a failed check with a report on stdout, not a
    // refused command line.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chain voice_call: FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  streams the lists allow: "), std::string::npos) << r.out;
    // Several streams fail, yet the count is of chains: a count by stream would give more than 1
    // here.
    EXPECT_EQ(r.err, "algchain: 1 of 1 chain(s) failed to build\n");
}

TEST_F(tool_e2e, graph_writes_dot_and_png)
{
    const std::string dot = path("voice.dot"), png = path("voice.png");
    // The same chain is written twice, and the ending of the -o name alone selects the format. The
    // text form can be searched for its nodes and labels; of the picture only the signature is
    // checked.
    for (const std::string &out : {dot, png}) {
        const result r = run(on_example("graph", "voice_call", {"--by-index", "-o", out}));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string text = read_file(dot);
    EXPECT_EQ(text.rfind("digraph \"voice_call\" {\n", 0), 0u) << text;
    for (const char *piece :
         {"subgraph cluster_forward", "subgraph cluster_reverse", "Example chain store: the chains",
          "f_in -> f_m0 [label=\"f0  48000 Hz 2 ch PCM_16_BIT", "f_m0 -> f_m1", "f_m1 -> f_m2",
          "f_m2 -> f_out", "label=\"2 aec\\n(in place)\"", "shared by 3 sides", "r_m1 -> r_m2"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    }
    // The eight bytes that open every PNG file. They hold no zero byte, so comparing with a string
    // literal covers all of them.
    EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(tool_e2e, help_of_every_command)
{
    for (const char *cmd : {"run", "check", "graph"}) {
        const result r = run({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        // The text has to begin with the usage line of the command that was asked for, so the
        // general help in its place would fail.
        EXPECT_EQ(r.out.rfind(std::string("usage: algchain ") + cmd, 0), 0u) << r.out;
    }
}

// Bad input: one line on stderr, a non-zero status, no crash, no output left.
struct bad_case {
    // Selects the branch in args_for and becomes the last part of the test's name, so it must be
    // unique in the table and use only letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // In the table, 2 goes with command lines that contradict themselves or lack an option, and 1
    // with input that is refused once files, libraries or chains are looked at.
    int status;
    const char *message;  // a glob (fnmatch) the single stderr line must match
};

// GoogleTest finds this by the argument's namespace and uses it to show the parameter. Without it
// the struct would be printed as raw bytes, which hold pointers and can differ from run to run.
void PrintTo(const bad_case &c, std::ostream *os)
{
    *os << c.name;
}

class tool_bad_input : public tool_e2e, public testing::WithParamInterface<bad_case> {
protected:
    // The arguments of each case, built in the case's own folder.
    std::vector<std::string> args_for(const std::string &name)
    {
        const std::string out = path("out.wav");
        // Ends with "--store" on purpose: whatever is appended first must be the path of the
        // store, so each case can choose its own.
        const std::vector<std::string> playback = {"run", "--chain", "playback", "--store"};
        std::vector<std::string> libs = {lib("convert"), lib("gain"), lib("mix")};
        // Nothing creates this file.
        if (name == "missing_store") {
            return with({"check", "--store", dir_ + "/none.xml"}, libs);
        }
        if (name == "damaged_store") {
            const std::string s = write("damaged.xml", "<store><playback><module></store>");
            return with({"check", "--store", s}, libs);
        }
        // Well-formed XML, so the parser accepts it and the complaint has to come from the search
        // for chains.
        if (name == "store_without_chains") {
            const std::string s = write("empty.xml", "<store/>");
            return with({"check", "--store", s}, libs);
        }
        // The files stand before the libraries here and after them in other cases. The expected
        // error is about the chain, so the command line must be accepted in either order.
        if (name == "unknown_chain") {
            return with({"run", "--chain", "karaoke", "--store", store, far_end, out}, libs);
        }
        // Only gain is named and its file does not exist. The message must be about loading that
        // file, not about the other modules of the chain.
        if (name == "library_does_not_load") {
            return with(playback, {store, "--lib", "gain=" + dir_ + "/libnone.so", far_end, out});
        }
        // The file is a real library and loads; it holds mix, so looking up gain's symbol in it is
        // the step that fails.
        if (name == "library_lacks_the_symbol") {
            return with(playback, {store, lib("convert"), "--lib",
                                   "gain=" + lib_dir + "/libalg_mix.so", lib("mix"), far_end, out});
        }
        if (name == "library_not_given") {
            // A library that neither --lib names nor the module search finds.
            std::string text = read_file(store);
            // The 9 characters are lib="mix" with its quotes, and only the first occurrence is
            // changed. The table expects it to be module 2 of playback. If the store no longer
            // held that text, replace would throw and the test would fail at once.
            text.replace(text.find("lib=\"mix\""), 9, "lib=\"nomix\"");
            return with(playback,
                        {write("nomix.xml", text), lib("convert"), lib("gain"), far_end, out});
        }
        // The microphone recording is 24 kHz stereo, so neither its rate nor its channel count
        // suits playback, and the message gives both.
        if (name == "wav_rate_does_not_fit") {
            return with(with(playback, {store}), with(libs, {mic, out}));
        }
        if (name == "wav_channels_do_not_fit") {
            const std::string stereo = path("stereo16k.wav");
            // The rate is right and only the channel count is wrong. 640 values are 320 stereo
            // frames, one period. The file is closed before the arguments are returned because the
            // tool, another process, must find it complete.
            wav_writer w(stereo, 16000, 2, AUDIO_FORMAT_PCM_16_BIT);
            const int16_t z[640] = {};
            w.write(z, 320);
            w.close();
            return with(with(playback, {store}), with(libs, {stereo, out}));
        }
        if (name == "wav_rate_not_listed_by_index") {
            const std::string odd = path("mic44k.wav");
            // 882 frames are 20 ms at 44100 Hz, 1764 values in stereo. Two channels are in the
            // chain's list, so the rate alone is at fault.
            wav_writer w(odd, 44100, 2, AUDIO_FORMAT_PCM_16_BIT);
            const int16_t z[1764] = {};
            w.write(z, 882);
            w.close();
            return with({"run", "--chain", "voice_call", "--by-index", "--store", store, odd, out},
                        pack_libs);
        }
        if (name == "reference_rate_not_listed_by_index") {
            const std::string odd = path("ref44k.wav");
            // The same for the reverse side, in mono. The microphone file fits the chain, so the
            // forward check passes and the message has to name the reference.
            wav_writer w(odd, 44100, 1, AUDIO_FORMAT_PCM_16_BIT);
            const int16_t z[882] = {};
            w.write(z, 882);
            w.close();
            return with({"run", "--chain", "voice_call", "--by-index", "--store", store, mic, out,
                         "--reverse", odd, path("rev.wav")},
                        pack_libs);
        }
        // The recording itself fits playback and serves as both inputs, which leaves the absence
        // of a reverse path as the only reason to refuse.
        if (name == "reverse_for_a_forward_chain") {
            return with(with(playback, {store}),
                        with(libs, {far_end, out, "--reverse", far_end, path("rev.wav")}));
        }
        // Begins with the right four letters, so a look at those alone would let it through; no
        // valid header follows.
        if (name == "not_a_wav") {
            const std::string junk = write("junk.wav", "RIFF but not really");
            return with(with(playback, {store}), with(libs, {junk, out}));
        }
        if (name == "unwritable_output") {
            return with(with(playback, {store}), with(libs, {far_end, dir_ + "/no/out.wav"}));
        }
        if (name == "output_overwrites_input") {
            // A copy is used, so that a tool which failed to refuse would overwrite a file of this
            // test and not the example recording.
            const std::string copy = write("in.wav", read_file(far_end));
            return with(with(playback, {store}), with(libs, {copy, copy}));
        }
        if (name == "json_overwrites_input") {
            // Another name of the same file.
            const std::string copy = write("in.wav", read_file(far_end));
            // "/./in.wav" differs from the input's path as text but names the same file, so
            // comparing the two strings would not be enough.
            return with(with(playback, {store, "--json", dir_ + "/./in.wav"}),
                        with(libs, {copy, out}));
        }
        // The folder "no" does not exist, so the output cannot be opened. The chain itself is in
        // order.
        if (name == "unwritable_graph") {
            return with(
                {"graph", "--chain", "playback", "--store", store, "-o", dir_ + "/no/g.dot"}, libs);
        }
        // The only key is unknown to all modules, which is an error. When one key of several is
        // known, the run goes on and ends with a warning instead; tool_warning covers that.
        if (name == "parameter_nobody_takes") {
            return with(with(playback, {store, "--set", "volume=11"}), with(libs, {far_end, out}));
        }
        if (name == "usage") {
            return {"run", "--store", store, lib("gain"), far_end, out};
        }
        // A row in the table without a branch here ends up with no arguments, and the test body
        // stops on that before it runs the tool.
        return {};
    }
};

// Each message is a pattern for the text after "algchain: ". A * also matches slashes, so it can
// stand for a whole path; a literal ?, [ or * would need escaping. Lists such as the chains of the
// store and the parameters of playback are spelled out, so extending the example store or those
// modules means changing these rows.
const bad_case bad_cases[] = {
    {"missing_store", 1, "cannot read store file */none.xml: No such file or directory"},
    {"damaged_store", 1, "*/damaged.xml:1:33: not well-formed XML: *"},
    {"store_without_chains", 1, "store file */empty.xml holds no chain"},
    {"unknown_chain", 1,
     "store file * has no chain karaoke (chains: playback, voice_call, voice_call_webrtc)"},
    {"library_does_not_load", 1, "cannot load library gain from */libnone.so: *"},
    {"library_lacks_the_symbol", 1,
     "module 1 of chain playback (line *): library gain has no symbol \"gain_module_itf\""},
    {"library_not_given", 1,
     "module 2 of chain playback (line *) uses library \"nomix\", which is not on the module "
     "search path and no --lib names (given: convert, gain)"},
    {"wav_rate_does_not_fit", 1,
     "*/mic.wav has 24000 Hz, 2 channel(s); chain playback takes 16000 Hz, 1 channel(s) "
     "forward"},
    {"wav_channels_do_not_fit", 1,
     "*/stereo16k.wav has 16000 Hz, 2 channel(s); chain playback takes 16000 Hz, 1 "
     "channel(s) forward"},
    {"wav_rate_not_listed_by_index", 1,
     "*/mic44k.wav has 44100 Hz, 2 channel(s), which chain voice_call does not take: its "
     "first input lists AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_24K,AUDIO_SAMPLE_RATE_16K and "
     "2,1 channel(s)"},
    {"reference_rate_not_listed_by_index", 1,
     "*/ref44k.wav has 44100 Hz, 1 channel(s), which chain voice_call does not take: its first "
     "reverse input lists AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_24K,AUDIO_SAMPLE_RATE_16K and "
     "2,1 channel(s)"},
    {"reverse_for_a_forward_chain", 1,
     "chain playback has no reverse path from a first input to a last output to run "
     "*/far_end.wav through"},
    {"not_a_wav", 1, "cannot read */junk.wav: *"},
    {"unwritable_output", 1, "cannot write */no/out.wav: *"},
    {"output_overwrites_input", 1, "*/in.wav is an input of this run; name another output"},
    {"json_overwrites_input", 2, "--json and IN.wav must be two files"},
    {"unwritable_graph", 1, "cannot write */no/g.dot: No such file or directory"},
    {"parameter_nobody_takes", 1,
     "no module of chain playback took \"volume=11\" (-2); no module takes volume; the modules "
     "take dither, gain_db, mute, ramp_ms"},
    {"usage", 2, "algchain run needs --chain NAME"},
};

TEST_P(tool_bad_input, gets_one_line_and_a_failure_status)
{
    const bad_case &c = GetParam();
    const std::vector<std::string> args = args_for(c.name);
    ASSERT_FALSE(args.empty());
    const result r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The single line is asserted before lines[0] is read. It also keeps out follow-up messages: a
    // failure is to be told once.
    const auto lines = r.err_lines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // fnmatch returns 0 for a match. The program's prefix is added here, so the rows of the table
    // leave it out.
    EXPECT_EQ(fnmatch((std::string("algchain: ") + c.message).c_str(), lines[0].c_str(), 0), 0)
        << lines[0];
    EXPECT_EQ(r.out, "");
    // The cases write to these two names, or to a path that cannot be created. A run that opens
    // its output and then fails has to take it away again.
    EXPECT_FALSE(exists(dir_ + "/out.wav")) << "a failed run left its output";
    EXPECT_FALSE(exists(dir_ + "/rev.wav")) << "a failed run left its reverse output";
}

// The second argument turns the row's name into the test's name, so a single case can be picked
// with a filter; by default it would be just a number.
INSTANTIATE_TEST_SUITE_P(cases, tool_bad_input, testing::ValuesIn(bad_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// An output that is a link or a device is written through in place: the
// tool did not create it, so a failed run leaves it (and a link's target).
TEST_F(tool_e2e, outputs_written_in_place_survive_a_failed_run)
{
    // The target has content of its own from the start, so a later check can tell a surviving file
    // from one that was never there. The second link leads to a device, which must not be removed
    // or replaced either.
    const std::string target = write("target.wav", "old"), link = path("link.wav"),
                      dev = path("dev.wav");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dev.c_str()), 0);
    for (const std::string &out : {link, dev}) {
        // The sound output is fine; the run is made to fail by a JSON path in a folder that does
        // not exist. The output is then one the tool has opened but did not create.
        const result r = run(on_example(
            "run", "playback", {"--no-progress", "--json", dir_ + "/no/run.json"}, {far_end, out}));
        EXPECT_EQ(r.status, 1) << r.err;
        struct stat st {};
        // lstat looks at the link itself. stat would follow it and could not tell a link from a
        // regular file put in its place.
        EXPECT_EQ(lstat(out.c_str(), &st), 0) << out << " was removed";
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << out;
    }
    EXPECT_TRUE(exists(target)) << "the link's target was removed";

    // A run that succeeds writes through the link; the link stays a link.
    const result r = run(on_example("run", "playback", {"--no-progress"}, {far_end, link}));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The result is read through the target's own name, which shows that the sound went through
    // the link. playback keeps the rate, so the frame count equals that of the input.
    EXPECT_EQ(wav_reader(target).info().frames, wav_reader(far_end).info().frames);
}

// File names are bytes, not always UTF-8: every JSON output stays valid and
// shows such a byte as U+FFFD.
TEST_F(tool_e2e, json_output_of_names_that_are_not_utf8)
{
    // In UTF-8 this byte opens a sequence of three, and the dot or slash that follows in the names
    // cannot continue it, so it is invalid wherever it stands.
    const std::string odd = "\xe9";  // Latin-1 e acute
    // The odd name is put on copies of a real store, recording and library, so each command
    // succeeds and only the printing of the name is tested.
    const std::string s = write("s" + odd + ".xml", read_file(store));
    const std::string in = write("t" + odd + ".wav", read_file(far_end));
    const std::string gain = write("g" + odd + ".so", read_file(lib_dir + "/libalg_gain.so"));
    const std::string out = path("out.wav"), js = path("run.json");
    // Each row says where its JSON goes and, if field and shown are set, which entry must end how.
    // file points at js, so js has to outlive the table. For run and lint it is enough that the
    // replacement character appears somewhere.
    const struct {
        const char *name;
        std::vector<std::string> args;
        const std::string *file;  // where the JSON goes; stdout when null
        const char *field;        // holding the odd name
        const char *shown;
    } cases[] = {
        {"run", on_example("run", "playback", {"--no-progress", "--json", js}, {in, out}), &js, "",
         nullptr},
        {"check", with({"check", "--json", "--store", s, "--chain", "playback"}, pack_libs),
         nullptr, "store", "/s\xef\xbf\xbd.xml"},
        {"lint", {"lint", "--json", s}, nullptr, "", nullptr},
        {"describe", {"describe", "--json", gain}, nullptr, "library", "/g\xef\xbf\xbd.so"},
    };
    for (const auto &c : cases) {
        const result r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::string text = c.file != nullptr ? read_file(*c.file) : r.out;
        // The third argument turns exceptions off: text that is not valid JSON gives a discarded
        // value, and the test can then print it.
        const auto j = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << c.name << "\n" << text;
        // EF BF BD is the UTF-8 form of U+FFFD.
        EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos) << c.name << "\n" << text;
        if (c.shown != nullptr) {
            const std::string v = j[c.field].get<std::string>();
            // Only the end is compared, because the front of the path is the test's folder, which
            // is not known beforehand.
            EXPECT_EQ(v.substr(v.size() - std::strlen(c.shown)), c.shown) << c.name;
        }
    }
}

// A store with one chain "fixture" of one fixture module, 16 kHz mono
// 16-bit in the forward direction.
std::string fixture_store(const std::string &itf)
{
    // The interface name chooses the behaviour to be tested; all else stays the same. Both sides
    // are 16 kHz mono, which is what far_end holds, so that recording can be fed to any of these
    // chains.
    algtest::module_desc m;
    m.lib = "fixture";
    m.itf = itf;
    m.in = m.out = {"AUDIO_SAMPLE_RATE_16K", 1};
    return algtest::store_xml(algtest::chain_xml("fixture", {m}));
}

TEST_F(tool_e2e, a_module_whose_handle_is_a_constant_table_runs)
{
    // The handle sits in read-only memory: timing must not write into it.
    const std::string s = write("const.xml", fixture_store("const_table_itf"));
    const std::string out = path("out.wav");
    const result r = run({"run", "--store", s, "--chain", "fixture", "--lib",
                          "fixture=" + fixture_lib, "--no-progress", far_end, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto row = summary_row(r.out, "    0  fixture");
    // The row has its full 8 columns although one direction ran: the three reverse columns hold
    // "-", so a row without them would be a change of format.
    ASSERT_EQ(row.size(), 8u) << r.out;
    EXPECT_TRUE(is_time(row[2]) && is_time(row[3]) && is_time(row[4])) << r.out;
    EXPECT_EQ(row[5], "-") << r.out;
    // A plain PCM header takes 12 + 24 + 8 = 44 bytes. The samples after it are compared byte by
    // byte, so a single changed, missing or extra one is found.
    EXPECT_EQ(read_file(out).substr(44), read_file(far_end).substr(44)) << "a copy is bit exact";
}

// The layouts at a chain's edges: files carry interleaved frames; a first
// input or last output that the store names NONE_INTERLACED (stereo) takes
// and gives channel planes, which the tool rearranges. convert changes the
// layout between its sides, so each channel of the output file is the same
// channel of the input only when the tool feeds and collects each edge in
// the layout it names.
struct layout_case {
    // One row per combination of layouts at the two edges. The input format stays 16-bit in all
    // rows; out_format makes one of them leave as float, so that planes are rearranged for both
    // sample sizes.
    const char *name;
    const char *in_interlace;
    const char *out_interlace;
    const char *out_format;
};

const layout_case layout_cases[] = {
    {"planes_in_frames_out", "NONE_INTERLACED", "ALL_INTERLACED", "AUDIO_FORMAT_PCM_16_BIT"},
    {"frames_in_planes_out", "ALL_INTERLACED", "NONE_INTERLACED", "AUDIO_FORMAT_PCM_16_BIT"},
    {"unstated_in_planes_out_float", "INTERLACE_UNDEFINE", "NONE_INTERLACED",
     "AUDIO_FORMAT_PCM_FLOAT"},
};

class tool_layout : public tool_e2e, public testing::WithParamInterface<layout_case> {};

TEST_P(tool_layout, each_channel_comes_out_as_it_went_in)
{
    const layout_case &c = GetParam();
    algtest::module_desc m = pack_module("convert");
    // One convert module forms the whole chain, so its input is the chain's first and its output
    // the last, and no other module could make up for a wrong arrangement.
    m.in.interlace = c.in_interlace;
    m.out.interlace = c.out_interlace;
    m.out.format = c.out_format;
    const std::string s = write("layout.xml", algtest::store_xml(algtest::chain_xml("edge", {m})));
    constexpr size_t frames = 4800;  // five periods
    std::vector<int16_t> stereo(2 * frames);
    for (size_t f = 0; f < frames; f++) {
        // The channels are easy to tell apart: a sine of amplitude 16000 on the left and a ramp
        // from -3000 to -3699 on the right. The ramp repeats every 700 frames, which does not
        // divide the 960 of a period, so swapped channels and misplaced periods both show.
        stereo[2 * f] = static_cast<int16_t>(std::lround(16000 * std::sin(0.05 * double(f))));
        stereo[2 * f + 1] = static_cast<int16_t>(-3000 - static_cast<int>(f % 700));
    }
    const std::string in = path("stereo.wav"), out = path("out.wav");
    {
        // The block ends the writer's life before the tool opens the file.
        wav_writer w(in, 48000, 2, AUDIO_FORMAT_PCM_16_BIT);
        w.write(stereo.data(), frames);
        w.close();
    }
    const result r =
        run({"run", "--store", s, "--chain", "edge", lib("convert"), "--no-progress", in, out});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    wav_reader res(out);
    ASSERT_EQ(res.info().channels, 2u);
    ASSERT_EQ(res.info().frames, frames);
    std::vector<float> got(2 * frames);
    res.read(got.data(), AUDIO_FORMAT_PCM_FLOAT, frames);
    for (size_t i = 0; i < got.size(); i++) {
        // A 16-bit value divided by 32768 is exact in float, so multiplying back gives the same
        // integer and plain equality is right: -3000 becomes -0.091552734375 and -3000 again.
        // ASSERT stops at the first wrong sample instead of reporting up to 9600.
        ASSERT_EQ(got[i] * 32768.0f, stereo[i]) << "frame " << i / 2 << ", channel " << i % 2;
    }
}

INSTANTIATE_TEST_SUITE_P(tool_e2e, tool_layout, testing::ValuesIn(layout_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(tool_e2e, set_of_several_keys_reaches_the_modules_once)
{
    // step adds to a count: a key set twice shows as twice the step.
    const std::string s = write("step.xml", fixture_store("step_itf"));
    const std::string out = path("out.wav");
    // The string holds a key the module knows and one it does not. Applying it once as a whole and
    // again key by key would make the count 6, and the value read back by --get is therefore
    // expected to be exactly 3.
    const result r =
        run({"run", "--store", s, "--chain", "fixture", "--lib", "fixture=" + fixture_lib,
             "--no-progress", "--set", "step=3;volume=1", "--get", "step", far_end, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  get step: step=3\n"), std::string::npos) << r.out;
    const std::vector<std::string> warnings = algtest::lines_of(r.out, "  warning: ");
    // One warning for volume and none for step: the unknown key must not throw doubt on the one
    // that was taken.
    ASSERT_EQ(warnings.size(), 1u) << r.out;
    EXPECT_EQ(warnings[0].rfind("  warning: no module recognised the parameter \"volume\" of "
                                "--set \"step=3;volume=1\"",
                                0),
              0u)
        << warnings[0];
}

struct crash_case {
    const char *name;
    const char *itf;
    // Holds the full line with the program's prefix, unlike the message in bad_case.
    const char *first_line;  // fnmatch pattern of the first stderr line
};

void PrintTo(const crash_case &c, std::ostream *os)
{
    *os << c.name;
}

class tool_crash : public tool_e2e, public testing::WithParamInterface<crash_case> {};

TEST_P(tool_crash, names_the_module_and_step_and_cleans_up)
{
    const crash_case &c = GetParam();
    const std::string s = write("crash.xml", fixture_store(c.itf));
    // Both ways of running must name the module and the call: the knowledge of where the run stood
    // may not depend on timing being on.
    for (const bool profile : {true, false}) {
        // Built anew in each pass, since --no-profile is added at the end, behind the files.
        std::vector<std::string> args = {"run",
                                         "--store",
                                         s,
                                         "--chain",
                                         "fixture",
                                         "--lib",
                                         "fixture=" + fixture_lib,
                                         "--no-progress",
                                         far_end,
                                         dir_ + "/out.wav"};
        if (!profile) {
            args.push_back("--no-profile");
        }
        const result r = run(args);
        // The status follows the shell's habit for a signal, 128 plus its number: on Linux SIGSEGV
        // is 11, which gives 139.
        EXPECT_EQ(r.status, 128 + SIGSEGV) << r.err;
        const auto lines = r.err_lines();
        // The first line must tell where it crashed and the last that the cleanup was done. More
        // lines may come between them, so only a lower bound is set.
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(fnmatch(c.first_line, lines[0].c_str(), 0), 0) << lines[0];
        EXPECT_EQ(lines.back(), "algchain: partial outputs and temporary files removed");
        EXPECT_FALSE(exists(dir_ + "/out.wav"));
        // TearDown checks that no temporary file or folder is left.
    }
}

// A crash while processing is placed by period, module and call. While the chain is built no
// period exists yet, so there the chain is named, and the pattern leaves the end open.
const crash_case crash_cases[] = {
    {"in_process", "crash_process_itf",
     "algchain: crashed with SIGSEGV in period 0, module 0 (fixture) in its process call"},
    {"in_create", "crash_create_itf",
     "algchain: crashed with SIGSEGV while building chain fixture (alg_chain_init: *)"},
};

TEST_F(tool_e2e, check_names_a_module_that_crashes_in_create)
{
    const std::string s = write("crash.xml", fixture_store("crash_create_itf"));
    // No sound files here: check builds the chain too, and the same crash in create must be
    // reported in the same words as for run.
    const result r = run({"check", "--store", s, "--lib", "fixture=" + fixture_lib});
    EXPECT_EQ(r.status, 128 + SIGSEGV) << r.err;
    const auto lines = r.err_lines();
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("algchain: crashed with SIGSEGV while building chain fixture", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines.back(), "algchain: partial outputs and temporary files removed");
}

// Ended from outside while it builds a chain: the signal's own status, and
// the temporary store copy is gone (TearDown checks the folder).
TEST_F(tool_e2e, a_signal_while_building_ends_the_tool_and_cleans_up)
{
    // The three signals that usually end a program from outside: interrupt, terminate and hangup.
    // The expected statuses are 130, 143 and 129 on Linux.
    const struct {
        const char *itf;
        int sig;
    } rows[] = {
        {"sigint_create_itf", SIGINT},
        {"sigterm_create_itf", SIGTERM},
        {"sighup_create_itf", SIGHUP},
    };
    for (const auto &c : rows) {
        const std::string s = write("signal.xml", fixture_store(c.itf));
        const result r = run({"check", "--store", s, "--lib", "fixture=" + fixture_lib});
        EXPECT_EQ(r.status, 128 + c.sig) << c.itf << "\n" << r.err;
        // Looked at after each row and not only in TearDown, so that a folder left behind is
        // blamed on the signal that caused it.
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            EXPECT_EQ(e.path().filename().string().rfind("algchain-", 0), std::string::npos)
                << c.itf << ": the tool left " << e.path();
        }
    }
}

// Ended while dot renders: the temporary dot source goes too. The dot
// found first on PATH here ends the tool that started it.
TEST_F(tool_e2e, a_signal_while_dot_renders_cleans_up)
{
    const std::string bin = dir_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    const std::string dot = bin + "/dot";
    // The stream is a temporary that is closed at the end of this statement, so the script is
    // complete before anyone runs it. $PPID is the parent of the shell, that is, the process that
    // started dot.
    std::ofstream(dot) << "#!/bin/sh\nkill -TERM $PPID\n";
    ASSERT_EQ(chmod(dot.c_str(), 0700), 0);
    // The .svg ending makes the tool hand the drawing to dot, and so to the script above. A .dot
    // output would not do.
    std::vector<std::string> args = {"graph",    "--store", store,          "--chain",
                                     "playback", "-o",      dir_ + "/g.svg"};
    args.insert(args.end(), pack_libs.begin(), pack_libs.end());
    args = launched(args);
    const char *path_var = std::getenv("PATH");
    // run() changes only TMPDIR, so the process is started directly here with PATH as well. The
    // script's folder goes first, and the old PATH stays behind it for everything else that is
    // looked up.
    const result r = algtest::run_captured(
        args,
        algtest::tool_environment(
            {"TMPDIR=" + dir_, "PATH=" + bin + ":" + (path_var != nullptr ? path_var : "")}),
        dir_);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    for (const auto &e : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().rfind("algchain-", 0), std::string::npos)
            << "the tool left " << e.path();
    }
    // The script and its folder were made by this test itself, so it removes them before TearDown
    // looks for leftovers.
    unlink(dot.c_str());
    rmdir(bin.c_str());
}

// A reader that goes away: the tool does not die of SIGPIPE but reports the
// write error, and cleans up as usual.
TEST_F(tool_e2e, a_closed_stdout_is_a_write_error)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The reading end is closed before the tool starts, so its writes to stdout fail from the
    // first one on and the outcome does not depend on timing.
    close(fds[0]);
    const std::string err = path("err.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the pipe without a reader. Its stderr goes to a file, where the
    // message can be read afterwards.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"check", "--store", store,
                                     "--by-index=voice_call,voice_call_webrtc"};
    args.insert(args.end(), pack_libs.begin(), pack_libs.end());
    args = launched(args);
    // The pointers lead into the strings of args, and those of envp into env. Neither list may
    // change or go away until posix_spawn has returned. Both arrays end with a null pointer, as
    // exec requires.
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = algtest::tool_environment({"TMPDIR=" + dir_});
    std::vector<char *> envp;
    for (auto &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The test's own SIGPIPE disposition must not decide the child's.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_only;
    // An ignored or blocked signal stays so across exec. If the test's own parent ignored SIGPIPE,
    // the tool would get the write error without doing anything about the signal itself, and the
    // test would prove nothing.
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal set and the mask stored above take effect only when these flags are set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()), 0);
    // The parent's copy of the writing end is of no more use once the child has its own.
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Being ended by SIGPIPE would show here as a signal, before the exit status is read, as
    // WEXITSTATUS has a meaning only for a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = read_file(err);
    EXPECT_EQ(said.rfind("algchain: cannot write the output: ", 0), 0u) << said;
    // Every later write fails too, so this also checks that the error is reported once and not for
    // each write.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(cases, tool_crash, testing::ValuesIn(crash_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(tool_e2e, voice_call_summary_and_json)
{
    const std::string out = path("clean.wav"), rev = path("ref_out.wav"), js = path("run.json");
    const result r =
        run(on_example("run", "voice_call", {"--by-index", "--no-progress", "--json", js},
                       {mic, out, "--reverse", far_end, rev}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Levels per output, latency of the resampler and the chain, ERLE.
    EXPECT_NE(r.out.find("           out  peak "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 clipped\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  latency: "), std::string::npos) << r.out;
    // The module's index, name, latency and direction, in the same order as in the list of
    // non-finite samples.
    EXPECT_NE(r.out.find(" 1 resample 2.500 ms forward"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ERLE "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("deadline overruns (whole chain longer than the period): forward "),
              std::string::npos)
        << r.out;
    // Both directions are fed and nothing clips, so this run gives no cause for a warning; the
    // JSON list of warnings below has to be empty as well.
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

    const auto j = nlohmann::json::parse(read_file(js));
    EXPECT_EQ(j["chain"], "voice_call");
    EXPECT_EQ(j["by_index"], true);
    // 72000 frames at 24000 Hz.
    EXPECT_DOUBLE_EQ(j["audio_s"].get<double>(), 3.0);
    const auto &fwd = j["directions"]["forward"];
    EXPECT_EQ(fwd["periods"], 150);
    EXPECT_EQ(fwd["output"]["config"]["sample_rate"], 16000);
    EXPECT_EQ(fwd["output"]["level"]["clipped_samples"], 0);
    // The peak lies below full scale, in keeping with 0 clipped samples, and the RMS level of a
    // signal that varies lies below its peak.
    EXPECT_LT(fwd["output"]["level"]["peak_dbfs"].get<double>(), 0.0);
    EXPECT_LT(fwd["output"]["level"]["rms_dbfs"].get<double>(),
              fwd["output"]["level"]["peak_dbfs"].get<double>());
    // The deadline is the length of a period, 20 ms, in microseconds.
    EXPECT_DOUBLE_EQ(fwd["deadline_us"].get<double>(), 20000.0);
    // The count is asserted because the next lines take the module at index 1 for the resampler.
    ASSERT_EQ(j["modules"].size(), 3u);
    const auto &resample = j["modules"][1];
    EXPECT_EQ(resample["name"], "resample");
    EXPECT_GT(resample["forward"]["latency_frames"].get<int>(), 0);
    EXPECT_GT(resample["reverse"]["latency_frames"].get<int>(), 0);
    // The chain's latency is the sum of what its modules answer.
    double sum_ms = 0;
    // A module may have no latency to tell, which is null in the JSON and counts as 0 in the sum.
    for (const auto &m : j["modules"]) {
        sum_ms +=
            m["forward"]["latency_ms"].is_null() ? 0.0 : m["forward"]["latency_ms"].get<double>();
    }
    EXPECT_DOUBLE_EQ(fwd["latency_ms"].get<double>(), sum_ms);
    for (const auto &m : j["modules"]) {
        EXPECT_EQ(m["forward"]["periods"], 150) << m;
        EXPECT_LE(m["forward"]["time"]["mean_us"].get<double>(),
                  m["forward"]["time"]["worst_us"].get<double>())
            << m;
    }
    // The far end talks alone at times, and the canceller takes echo off.
    ASSERT_TRUE(j["erle"].is_object()) << j;
    // The bounds are loose on purpose: 10 of the 150 periods and 3 dB show that echo was measured
    // and reduced, without tying the test to the canceller's exact result.
    EXPECT_GT(j["erle"]["periods"].get<int>(), 10);
    EXPECT_GT(j["erle"]["db"].get<double>(), 3.0);
    EXPECT_TRUE(j["warnings"].empty());
}

TEST_F(tool_e2e, no_profile_times_the_chain_only)
{
    const std::string out = path("playback.wav");
    const result r =
        run(on_example("run", "playback", {"--no-progress", "--no-profile"}, {far_end, out}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The total time of the run stays in the summary, while the table of times per module has to
    // be gone.
    EXPECT_NE(r.out.find("processed in"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("time per period"), std::string::npos) << r.out;

    // The latencies are the modules' answers, not timings: still reported.
    const std::string clean = path("clean.wav"), rev = path("ref_out.wav"), js = path("run.json");
    // A second run on voice_call, because its resampler has a latency above zero, in both
    // directions.
    const result v = run(on_example("run", "voice_call",
                                    {"--by-index", "--no-progress", "--no-profile", "--json", js},
                                    {mic, clean, "--reverse", far_end, rev}));
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find(" 1 resample 2.500 ms forward"), std::string::npos) << v.out;
    const auto j = nlohmann::json::parse(read_file(js));
    EXPECT_EQ(j["profile"], false);
    // Times that were not taken are null, not 0, so a reader of the JSON cannot mistake them for
    // measurements.
    EXPECT_TRUE(j["modules"][1]["forward"]["time"].is_null());
    EXPECT_GT(j["modules"][1]["forward"]["latency_frames"].get<int>(), 0);
    EXPECT_GT(j["modules"][1]["reverse"]["latency_frames"].get<int>(), 0);
    EXPECT_GT(j["directions"]["forward"]["latency_ms"].get<double>(), 0.0);
}

// Mistakes that still run: the summary ends with a warning, the status is 0.
struct warning_case {
    const char *name;
    // The pattern covers the whole line, with the two leading spaces and the word "warning".
    const char *warning;  // fnmatch pattern of the warning line
};

void PrintTo(const warning_case &c, std::ostream *os)
{
    *os << c.name;
}

class tool_warning : public tool_e2e, public testing::WithParamInterface<warning_case> {
protected:
    std::vector<std::string> args_for(const std::string &name)
    {
        const std::string out = path("out.wav");
        // Complete up to the store and the libraries, unlike the list of the same name in
        // tool_bad_input: a case only adds its options and files.
        std::vector<std::string> playback = {"run",      "--no-progress", "--chain",
                                             "playback", "--store",       store};
        playback.insert(playback.end(), pack_libs.begin(), pack_libs.end());
        if (name == "reverse_chain_without_reverse") {
            return with({"run", "--no-progress", "--chain", "voice_call", "--by-index", "--store",
                         store, mic, out},
                        pack_libs);
        }
        if (name == "wav_shorter_than_its_header") {
            const std::string whole = read_file(far_end);
            // The header is left as it was and the last 1000 bytes are cut off. At 2 bytes per
            // mono frame that is the 500 missing frames of the expected warning.
            const std::string cut = write("short.wav", whole.substr(0, whole.size() - 1000));
            return with(playback, {cut, out});
        }
        // gain_db is taken and volume is not, so the run goes on; with volume alone it would be
        // refused, as tool_bad_input shows.
        if (name == "parameter_key_nobody_knows") {
            return with(playback, {"--set", "gain_db=-6;volume=3", far_end, out});
        }
        // 20 dB is a factor of 10, so samples beyond a tenth of full scale go over the top.
        if (name == "output_clips") {
            return with(playback, {"--set", "gain_db=20", far_end, out});
        }
        return {};
    }
};

const warning_case warning_cases[] = {
    {"reverse_chain_without_reverse",
     "  warning: chain voice_call has a reverse direction but ran without --reverse: *"},
    {"wav_shorter_than_its_header",
     "  warning: */short.wav is shorter than its header says: 500 frame(s) missing, * read"},
    {"parameter_key_nobody_knows",
     "  warning: no module recognised the parameter \"volume\" of --set \"gain_db=-6;volume=3\"*"},
    {"output_clips", "  warning: */out.wav: * sample(s) clipped at full scale"},
};

TEST_P(tool_warning, is_shown_after_the_summary)
{
    const warning_case &c = GetParam();
    const result r = run(args_for(c.name));
    ASSERT_EQ(r.status, 0) << r.err;
    // Warnings belong to the summary on stdout. stderr stays empty as long as the run succeeds.
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> warnings = algtest::lines_of(r.out, "  warning: ");
    // Exactly one: a case that also sets off a second warning fails, so each input must hold one
    // mistake only.
    ASSERT_EQ(warnings.size(), 1u) << r.out;
    EXPECT_EQ(fnmatch(c.warning, warnings[0].c_str(), 0), 0) << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(cases, tool_warning, testing::ValuesIn(warning_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(tool_e2e, version_and_completion)
{
    const result v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("algchain ", 0), 0u) << v.out;

    const result c = run({"completion", "bash"});
    ASSERT_EQ(c.status, 0) << c.err;
    // Every option of the table is offered to the command that takes it.
    for (const char *opt : {"--no-profile", "--json", "--report", "--reverse", "--by-index"}) {
        EXPECT_NE(c.out.find(opt), std::string::npos) << opt;
    }
    EXPECT_NE(c.out.find("complete -o filenames -F _algchain algchain"), std::string::npos);
    // Valid bash, and it completes a command.
    const std::string script = write("completion.bash", c.out);
    // Does by hand what bash does on a Tab: COMP_WORDS holds the words typed, COMP_CWORD the index
    // of the one to complete, and the function leaves its answers in COMPREPLY. Only "run" begins
    // with "ru", so one word comes back.
    const std::string probe = write("probe.sh", "source " + script +
                                                    "\nCOMP_WORDS=(algchain ru); COMP_CWORD=1\n"
                                                    "_algchain\necho \"${COMPREPLY[*]}\"\n");
    const std::string reply = path("reply.txt");
    ASSERT_EQ(std::system(("bash " + probe + " > " + reply).c_str()), 0);
    EXPECT_EQ(read_file(reply), "run\n");
}

// A PNG as rows of RGBA pixels.
struct picture {
    // The pixels lie row by row without gaps, 4 bytes each, so rgba has width * height * 4 bytes
    // once read_png has succeeded.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool read_png(const std::string &file, picture &p)
{
    // libpng wants the structure zeroed with only the version set. The first call reads the
    // header; the format chosen after it makes the second call convert whatever the file holds to
    // RGBA.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    p.width = image.width;
    p.height = image.height;
    // PNG_IMAGE_SIZE depends on the format, so it is right only after format has been set.
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    // A stride of 0 means rows packed without padding, as inked_pixels expects. If this call
    // fails, p already has its size but its pixels are not to be used.
    return png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) != 0;
}

// Pixels that are neither the page's white nor near it.
size_t inked_pixels(const picture &p)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
        // One dark channel is enough, so a pure red (255, 0, 0) counts, while a pale grey (230,
        // 230, 230) does not. Alpha is left out of it. The comparison adds 0 or 1.
        n += p.rgba[i] < 200 || p.rgba[i + 1] < 200 || p.rgba[i + 2] < 200;
    }
    return n;
}

// Returns the first of the two paths that can be executed, or an empty string, on which the caller
// skips the drawing.
std::string find_chromium()
{
    for (const char *c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(c, X_OK) == 0) {
            return c;
        }
    }
    return "";
}

TEST_F(tool_e2e, report_renders_in_a_browser)
{
    const std::string out = path("clean.wav"), rev = path("ref_out.wav"), html = path("run.html");
    const result r =
        run(on_example("run", "voice_call", {"--by-index", "--no-progress", "--report", html},
                       {mic, out, "--reverse", far_end, rev}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = read_file(html);
    // Self-contained: nothing fetched, no script.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The first address in the page must be the SVG namespace, which is a name and is never
    // fetched. Should another come before it, the two positions would differ.
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));
    EXPECT_EQ(page.find("https://"), std::string::npos);
    for (const char *title :
         {"Level over time, forward", "Average spectrum, reverse", "Time per period, forward",
          "deadline (the period)", "ERLE over time"}) {
        EXPECT_NE(page.find(title), std::string::npos) << title;
    }

    const std::string chromium = find_chromium();
    // The checks of the page's text come before this point, so they count even where there is no
    // browser.
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it): the report "
                        "was not rendered";
    }
    const std::string png = path("run.png"), log = path("chromium.log");
    const std::string profile = dir_ + "/chromium-profile";
    // Chromium does not start as root with its sandbox on, as is common in containers, hence the
    // extra option. The window size sets the size of the picture, which is compared below, and the
    // console output goes to the log.
    std::string cmd = chromium + (getuid() == 0 ? " --no-sandbox" : "") +
                      " --headless --disable-gpu --disable-quic --no-first-run"
                      " --disable-background-networking --disable-component-update --disable-sync"
                      " --user-data-dir=" +
                      profile +
                      " --enable-logging=stderr --v=0 --window-size=1000,2400 --screenshot=" + png +
                      " file://" + html + " 2> " + log;
    const int status = std::system(cmd.c_str());
    std::error_code ignored;
    // Done before the assertions, since a failing one would return and leave the profile for
    // TearDown to find. The error code keeps a failed removal from throwing.
    std::filesystem::remove_all(profile, ignored);
    ASSERT_EQ(status, 0) << read_file(log);
    picture p;
    ASSERT_TRUE(read_png(png, p)) << png;
    EXPECT_EQ(p.width, 1000u);
    EXPECT_EQ(p.height, 2400u);
    // Text and curves: a good share of the page is drawn on.
    EXPECT_GT(inked_pixels(p), p.width * p.height / 100) << "the rendering is blank";
    // The page said nothing on the console: a script error or a fetch that
    // the page's content policy blocks would show as a ":CONSOLE" line.
    std::istringstream lines(read_file(log));
    // Goes through the whole log, so every console message is reported, not just the first.
    for (std::string l; std::getline(lines, l);) {
        EXPECT_EQ(l.find(":CONSOLE"), std::string::npos) << l;
    }
}

// run --near --echo on a call whose answer is known: the playback chain
// passes the microphone (the example call's near talker and echo, summed)
// through unchanged, so none of the echo is removed and the near talker
// alone comes out as it went in, at once.
TEST_F(tool_e2e, run_scores_a_call_against_its_parts)
{
    const std::string call = examples + "/voice/call/";
    const std::string made = path("mic16.wav"), out = path("out.wav"), json = path("run.json");
    {
        wav_reader near(call + "near.wav"), echo(call + "echo.wav");
        // 320000 frames. The assertions on read demand that both parts are at least this long.
        const size_t n = 16000 * 20;  // the double talk ends at 18.8 s
        std::vector<int16_t> a(n), b(n);
        ASSERT_EQ(near.read(a.data(), AUDIO_FORMAT_PCM_16_BIT, n), n);
        ASSERT_EQ(echo.read(b.data(), AUDIO_FORMAT_PCM_16_BIT, n), n);
        for (size_t i = 0; i < n; i++) {
            // The sum is formed as int and then limited, because it can leave the 16-bit range:
            // 30000 + 10000 is 40000 and becomes 32767. A plain cast would wrap it to a loud
            // negative value.
            a[i] = static_cast<int16_t>(std::clamp(a[i] + b[i], -32768, 32767));
        }
        wav_writer w(made, 16000, 1, AUDIO_FORMAT_PCM_16_BIT);
        w.write(a.data(), n);
        w.close();
    }
    // No gain is set, so playback leaves the level alone. --near and --echo name the very files
    // the input was summed from, which makes the right answers known beforehand.
    const result r = run(on_example(
        "run", "playback",
        {"--no-progress", "--near", call + "near.wav", "--echo", call + "echo.wav", "--json", json},
        {made, out}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line :
         {"  call against its parts (--near *near.wav, --echo *echo.wav; the output 0.0 ms behind "
          "the talker):",
          "    true ERLE 0.0 dB from 1 s, 0.0 dB from 3 s; 20 dB never reached",
          "    noise floor not known (the room is silent)",
          "    near talker alone: gain 0.0 dB, correlation 1.00, SDR * dB; octave bands 125 Hz "
          "0.0, 250 Hz 0.0, 500 Hz 0.0, 1000 Hz 0.0, 2000 Hz 0.0, 4000 Hz 0.0 dB",
          "    near talker in double talk: gain 0.0 dB, correlation 0.*, SDR *"}) {
        bool found = false;
        // Each pattern may match any line that begins with two spaces, which takes in the deeper
        // indented ones. The order of the lines is not checked.
        for (const std::string &l : algtest::lines_of(r.out, "  ")) {
            found = found || fnmatch(line, l.c_str(), 0) == 0;
        }
        EXPECT_TRUE(found) << line << "\n" << r.out;
    }
    // The entry is copied out, so it stays valid after the parsed document is gone.
    const auto j = nlohmann::json::parse(read_file(json))["call"];
    // Nothing was removed, so the echo reduction is 0 dB within rounding, and the 20 dB mark is
    // never reached: the time to convergence is null, not 0.
    EXPECT_NEAR(j["erle_db"].get<double>(), 0.0, 0.05) << j.dump(2);
    EXPECT_NEAR(j["alone"]["corr"].get<double>(), 1.0, 1e-3);
    EXPECT_NEAR(j["alone"]["band_db"]["125"].get<double>(), 0.0, 0.05);
    EXPECT_TRUE(j["convergence_s"].is_null());
    // The input is at the output's rate: the room noise is what the parts
    // leave of it, here nothing, which gives no noise floor.
    EXPECT_TRUE(j["noise_db"].is_null()) << j.dump(2);
}

// What run refuses of the call's parts, before any period runs.
TEST_F(tool_e2e, run_refuses_call_parts_it_cannot_score)
{
    const std::string call = examples + "/voice/call/";
    // Options that do not belong together give status 2, parts that do not suit the run give 1,
    // the same split as in bad_cases.
    const struct {
        const char *name;
        std::vector<std::string> options;
        int status;
        const char *message;
    } cases[] = {
        {"near_without_echo", {"--near", call + "near.wav"}, 2, "--near and --echo go together"},
        {"noise_alone", {"--noise", call + "noise.wav"}, 2, "--noise goes with --near and --echo"},
        {"part_at_another_rate",
         {"--near", call + "mic.wav", "--echo", call + "echo.wav"},
         1,
         "is at 24000 Hz, the chain's forward output at 16000 Hz"},
        {"part_overwritten",
         {"--near", path("out.wav"), "--echo", call + "echo.wav"},
         1,
         "is a part of the call this run scores"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> options = {"--no-progress"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::string out = path("out.wav");
        // The output has to exist as a genuine part at the right rate, so that the overlap is the
        // only reason left to refuse. It is a copy, which keeps the example itself out of danger.
        if (std::string(c.name) == "part_overwritten") {
            std::filesystem::copy_file(call + "near.wav", out);
        }
        const result r = run(on_example("run", "playback", options, {far_end, out}));
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // Searched for anywhere in the text, since some of these messages have a file's path in
        // front.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        // Clears the name for the next row, and takes away the copy in the last one, which the
        // tool must not touch. Removing a file that does not exist is not an error here.
        std::filesystem::remove(out);
    }
}

}  // namespace
