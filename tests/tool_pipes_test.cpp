// algchain run over pipes and in other file types: "-" and named pipes both
// ways, WAV and raw samples, a stream that ends early, outputs written in
// the type their extension names, and the names refused before the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pcm.h"
#include "tool_run.h"

namespace {

using algtest::tool_result;
using algtool::wav_reader;

const std::string tool = ALGCHAIN_TOOL;
const std::string launcher = ALGCHAIN_TOOL_LAUNCHER;  // "emulator|arg|..." or empty
const std::string lib_dir = ALGCHAIN_LIB_DIR;
const std::string examples = ALGCHAIN_EXAMPLES_DIR;
const std::string far_end = examples + "/voice/far_end.wav";  // 3 s, 16 kHz mono 16-bit

// A gain in place on 16 kHz mono 16-bit: what goes in comes out at -6 dB.
const char *const gain_store = R"(<?xml version="1.0" encoding="utf-8"?>
<audio_alg_store>
  <gain16>
    <module>
      <handle lib="gain" itf="gain_module_itf"/>
      <config>
        <input sample_rate="AUDIO_SAMPLE_RATE_16K" channel_num="1" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="NONE_INTERLACED"/>
        <output sample_rate="AUDIO_SAMPLE_RATE_16K" channel_num="1" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="NONE_INTERLACED"/>
      </config>
    </module>
  </gain16>
</audio_alg_store>
)";

std::string shell_word(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Every sample of a file, as 16-bit or as float.
template <typename T> std::vector<T> samples_of(const std::string &path, uint32_t format)
{
    wav_reader r(path);
    std::vector<T> all, block(4096 * r.info().channels);
    for (size_t got; (got = r.read(block.data(), format, 4096)) > 0;) {
        all.insert(all.end(), block.begin(), block.begin() + got * r.info().channels);
    }
    return all;
}

std::vector<int16_t> s16_of(const std::string &path)
{
    return samples_of<int16_t>(path, AUDIO_FORMAT_PCM_16_BIT);
}

class tool_pipes : public algtest::tool_fixture {
protected:
    tool_pipes() : tool_fixture("algchain_pipes_") {}

    void SetUp() override
    {
        tool_fixture::SetUp();
        if (std::system("command -v sox >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
        }
        store_ = write("store.xml", gain_store);
        reference_ = path("reference.wav");
        const tool_result r = run_gain({far_end, reference_});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The tool on the gain chain, with args after the chain's options.
    std::vector<std::string> gain_args(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = algtest::launched_command(
            launcher, tool,
            {"run", "--store", store_, "--chain", "gain16", "--module-path", lib_dir, "--set",
             "gain_db=-6", "--no-progress"});
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    tool_result run_gain(const std::vector<std::string> &args)
    {
        return algtest::run_captured(gain_args(args), algtest::tool_environment({}), dir_);
    }

    // A shell line with TOOL standing for the tool on the gain chain; its
    // stderr lands in err_ and the line's status is returned.
    int shell(const std::string &line, const std::vector<std::string> &tool_args)
    {
        std::string cmd;
        for (const std::string &a : gain_args(tool_args)) {
            cmd += shell_word(a) + " ";
        }
        std::string text = line;
        text.replace(text.find("TOOL"), 4, cmd + "2>" + shell_word(dir_ + "/.tool_err"));
        const std::string script = "cd " + shell_word(dir_) + " && set -o pipefail && " + text;
        const int status = std::system(("bash -c " + shell_word(script)).c_str());
        err_ = algtest::read_file(dir_ + "/.tool_err");
        unlink((dir_ + "/.tool_err").c_str());
        return status;
    }

    std::string store_, reference_, err_;
};

// Pipes both ways give what the files give, sample for sample; the summary
// goes to stderr whenever stdout carries the audio.
TEST_F(tool_pipes, pipes_both_ways_give_the_files_samples)
{
    const std::string in = shell_word(far_end);
    const struct {
        const char *name;
        std::string line;  // TOOL: the tool on the gain chain
        std::vector<std::string> args;
        const char *written;  // what holds the output at the end
        bool summary_on_stderr;
    } cases[] = {
        {"wav_both_ways",
         "sox " + in + " -t wav - | TOOL | sox -t wav - out.flac",
         {"-", "-"},
         "out.flac",
         true},
        {"wav_from_cat", "cat " + in + " | TOOL > out.wav", {"-", "-"}, "out.wav", true},
        {"raw_both_ways",
         "sox " + in + " -t raw - | TOOL | sox -t raw -r 16000 -c 1 -e signed -b 16 - out.flac",
         {"--raw", "16000,1,s16", "-", "-"},
         "out.flac",
         true},
        {"raw_float_in",
         "sox " + in + " -t raw -e float -b 32 - | TOOL >/dev/null",
         {"--raw", "16000,1,f32", "-", "out.wav"},
         "out.wav",
         false},
        {"raw_out_only",
         "TOOL | sox -t raw -r 16000 -c 1 -e signed -b 16 - out.flac",
         {"--raw", "s16", far_end, "-"},
         "out.flac",
         true},
        {"dev_stdout", "TOOL | sox -t wav - out.flac", {far_end, "/dev/stdout"}, "out.flac", true},
        {"stdin_redirected", "TOOL < " + in + " >/dev/null", {"-", "out.flac"}, "out.flac", false},
    };
    const std::vector<int16_t> want = s16_of(reference_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.line, c.args), 0) << err_;
        EXPECT_EQ(err_.find("chain gain16\n") != std::string::npos, c.summary_on_stderr) << err_;
        const std::string out = dir_ + "/" + c.written;
        EXPECT_EQ(s16_of(out), want);
        unlink(out.c_str());
    }
}

// A named pipe as the input and as the output.
TEST_F(tool_pipes, named_pipes_are_read_and_written)
{
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = path("out.flac");
    ASSERT_EQ(shell("(sox " + shell_word(far_end) + " -t wav fifo &); TOOL", {"fifo", "out.flac"}),
              0)
        << err_;
    EXPECT_EQ(s16_of(out), s16_of(reference_));
    unlink(out.c_str());
    ASSERT_EQ(shell("(sox -t wav fifo out.flac &); TOOL; wait; sleep 0.2", {far_end, "fifo"}), 0)
        << err_;
    for (int i = 0; i < 50 && s16_of(out).size() != s16_of(reference_).size(); i++) {
        usleep(100000);  // sox, in the background, finishes the file
    }
    EXPECT_EQ(s16_of(out), s16_of(reference_));
}

// A stream that ends before the length its header gives is reported with
// the frames read, and its output is not padded beyond the last period.
TEST_F(tool_pipes, a_stream_that_ends_early_is_reported)
{
    // 44 bytes of header and 1000 frames of the 48000 it declares.
    ASSERT_EQ(shell("head -c 2044 " + shell_word(far_end) + " | TOOL 1>&2", {"-", "short.wav"}), 0)
        << err_;
    const std::string out = path("short.wav");
    EXPECT_NE(err_.find("warning: stdin is shorter than its header says: 47000 frame(s) missing, "
                        "1000 read"),
              std::string::npos)
        << err_;
    EXPECT_EQ(wav_reader(out).info().frames, 1000u);
    // Raw samples that end inside a frame: the half frame is named.
    ASSERT_EQ(shell("printf 'abc' | TOOL 1>&2", {"--raw", "16000,1,s16", "-", "odd.wav"}), 0)
        << err_;
    path("odd.wav");
    EXPECT_NE(err_.find("warning: stdin ended inside a frame: 1 byte(s) after the last whole "
                        "frame dropped"),
              std::string::npos)
        << err_;
}

// Each extension gives its type, the samples read back as written (Vorbis
// near them); a float output goes to FLAC as 24-bit, the most it takes.
TEST_F(tool_pipes, outputs_are_written_in_the_type_their_extension_names)
{
    const struct {
        const char *name;
        int sf_major;
        const char *sample_type;
        bool exact;
    } cases[] = {
        {"out.flac", 0x170000, "PCM_16", true}, {"out.aiff", 0x020000, "PCM_16", true},
        {"out.AIF", 0x020000, "PCM_16", true},  {"out.caf", 0x180000, "PCM_16", true},
        {"out.ogg", 0x200000, "VORBIS", false},
    };
    const std::vector<int16_t> want = s16_of(reference_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path(c.name);
        const tool_result r = run_gain({far_end, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("48000 frames 16000 Hz 1 ch " + std::string(c.sample_type)),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(wav_reader(out).info().sf_format & 0x0FFF0000, c.sf_major);
        const std::vector<int16_t> got = s16_of(out);
        if (c.exact) {
            EXPECT_EQ(got, want);
            continue;
        }
        ASSERT_GE(got.size(), want.size());
        double err = 0, sig = 0;
        for (size_t i = 0; i < want.size(); i++) {
            err += (got[i] - want[i]) * double(got[i] - want[i]);
            sig += want[i] * double(want[i]);
        }
        EXPECT_LT(err, sig * 0.01) << "more than -20 dB of coding error";
    }
    // The playback chain's float stereo output: 24-bit FLAC.
    const std::string flac = path("float.flac"), wav = path("float.wav");
    for (const std::string &out : {flac, wav}) {
        const tool_result r = algtest::run_captured(
            algtest::launched_command(launcher, tool,
                                      {"run", "--store", examples + "/audiohal_alg_store.xml",
                                       "--chain", "playback", "--module-path", lib_dir,
                                       "--no-progress", far_end, out}),
            algtest::tool_environment({}), dir_);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto a = samples_of<float>(flac, AUDIO_FORMAT_PCM_FLOAT);
    const auto b = samples_of<float>(wav, AUDIO_FORMAT_PCM_FLOAT);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        ASSERT_NEAR(a[i], b[i], 1.0 / (1 << 23)) << "sample " << i;
    }
}

// What cannot be written fails before anything is built or made: the
// store is not even read.
TEST_F(tool_pipes, names_that_cannot_be_written_are_refused_before_the_run)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *said;
    } cases[] = {
        {"unknown_extension",
         {"run", "--store", "none.xml", "--chain", "c", "in.wav", "out.mp3"},
         1,
         "algchain: cannot write out.mp3: no sound file type has the extension .mp3 (.wav, .flac, "
         ".ogg, .aiff, .caf, .au, .w64; --raw for .raw)\n"},
        {"reverse_output_too",
         {"run", "--store", "none.xml", "--chain", "c", "in.wav", "out.wav", "--reverse", "r.wav",
          "rev.txt"},
         1,
         "algchain: cannot write rev.txt: no sound file type has the extension .txt (.wav, .flac, "
         ".ogg, .aiff, .caf, .au, .w64; --raw for .raw)\n"},
        {"two_stdins",
         {"run", "--store", "s.xml", "--chain", "c", "-", "out.wav", "--reverse", "-", "r.wav"},
         2,
         "algchain: IN.wav and REF.wav cannot both be - (standard input)\n"},
        {"raw_file_without_raw",
         {"run", "--store", "s.xml", "--chain", "c", "in.raw", "out.wav"},
         2,
         "algchain: in.raw holds headerless samples: give --raw RATE,CHANNELS,FORMAT\n"},
        {"raw_input_without_rate",
         {"run", "--store", "s.xml", "--chain", "c", "--raw", "s16", "-", "out.wav"},
         2,
         "algchain: --raw PCM_16_BIT gives no rate for stdin: give --raw RATE,CHANNELS,FORMAT\n"},
        {"raw_for_nothing",
         {"run", "--store", "s.xml", "--chain", "c", "--raw", "s16", "in.wav", "out.wav"},
         2,
         "algchain: --raw applies to - and to files named *.raw or *.pcm, and none is given\n"},
        {"raw_unknown_format",
         {"run", "--store", "s.xml", "--chain", "c", "--raw", "1,1,s12", "-", "out.wav"},
         2,
         "algchain: --raw: unknown sample format \"s12\" (u8, s16, s24, s32, s8_24, f32 or a "
         "format name)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const tool_result r = algtest::run_captured(
            algtest::launched_command(launcher, tool, c.args), algtest::tool_environment({}), dir_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.said) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + c.args.back()));
    }
}

}  // namespace
