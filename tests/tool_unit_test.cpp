// The algchain tool's pieces: command line, sample conversion, WAV files,
// progress bar, summary, check report and graph.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "hilog.h"
#include "module_search.h"
#include "options.h"
#include "pcm.h"
#include "report.h"
#include "signal_stats.h"
#include "store_file.h"
#include "timing.h"
#include "tool_run.h"

namespace {

using namespace algtool;

// Parses as the tool's main would: the program name is put in front because argv[0] is not an
// option. The list is taken by value, so this does not change the caller's.
options parse(std::vector<const char *> args)
{
    args.insert(args.begin(), "algchain");
    return parse_options(static_cast<int>(args.size()), args.data());
}

// Turns a refusal into text that can be compared. A line that is accepted gives "", which starts
// with none of the expected messages, so wrongly accepted input fails the test. Exceptions other
// than usage_error pass through and fail it as well.
std::string usage_message(std::vector<const char *> args)
{
    try {
        parse(args);
    } catch (const usage_error &e) {
        return e.what();
    }
    return "";
}

TEST(tool_options, run_line_with_every_option)
{
    // Mixes the forms on purpose: a value as the next word and after '=', a repeated --lib, files
    // in the middle of the options, and --reverse taking two values. The four file names must
    // still land in their own fields.
    const options o =
        parse({"run", "--store", "s.xml", "--chain=voice", "--lib", "mix=/l/mix.so", "--lib",
               "aec=./aec.so", "--by-index", "--set", "gain_db=-6", "--stream",
               "AUDIO_SAMPLE_RATE_48K,0x3,AUDIO_FORMAT_PCM_16_BIT", "in.wav", "out.wav",
               "--reverse", "ref.wav", "rev.wav", "--no-progress"});
    EXPECT_EQ(o.cmd, command::run);
    EXPECT_EQ(o.store, "s.xml");
    EXPECT_EQ(o.chain, "voice");
    ASSERT_EQ(o.libs.size(), 2u);
    EXPECT_EQ(o.libs[0].name, "mix");
    EXPECT_EQ(o.libs[0].path, "/l/mix.so");
    EXPECT_EQ(o.libs[1].path, "./aec.so");
    EXPECT_TRUE(o.by_index);
    // Plain --by-index holds for whatever chain is asked about, hence the arbitrary name.
    EXPECT_TRUE(reads_by_index(o, "anything"));
    EXPECT_EQ(o.parameters, std::vector<std::string>{"gain_db=-6"});
    // The set flag tells a stream that was given from one left at its defaults; without a reverse
    // stream option, rstream keeps it false.
    EXPECT_TRUE(o.stream.set);
    EXPECT_EQ(o.stream.rate, 48000u);
    EXPECT_EQ(o.stream.mask, 3u);
    // The brace conversion gives both sides the same unsigned type, so the comparison raises no
    // signedness warning.
    EXPECT_EQ(o.stream.format, uint32_t{AUDIO_FORMAT_PCM_16_BIT});
    EXPECT_FALSE(o.rstream.set);
    EXPECT_EQ(o.in_wav, "in.wav");
    EXPECT_EQ(o.out_wav, "out.wav");
    EXPECT_EQ(o.ref_wav, "ref.wav");
    EXPECT_EQ(o.revout_wav, "rev.wav");
    EXPECT_FALSE(o.progress);
}

TEST(tool_options, by_index_for_named_chains_only)
{
    const options o =
        parse({"check", "--store", "s.xml", "--lib", "a=a.so", "--by-index=voice,other"});
    // With a list of names the general flag stays off. Callers therefore have to ask
    // reads_by_index() for the chain at hand, because by_index alone would say no for "voice".
    EXPECT_FALSE(o.by_index);
    EXPECT_TRUE(reads_by_index(o, "voice"));
    EXPECT_TRUE(reads_by_index(o, "other"));
    EXPECT_FALSE(reads_by_index(o, "playback"));
}

TEST(tool_options, help_needs_nothing_else)
{
    // No command, store or chain is given here, so help has to be recognised before the checks for
    // what a command needs.
    EXPECT_TRUE(parse({"--help"}).help);
    for (const char *cmd : {"run", "check", "graph"}) {
        const options o = parse({cmd, "--help"});
        EXPECT_TRUE(o.help) << cmd;
        EXPECT_EQ(std::string(help_text(o.cmd)).rfind(std::string("usage: algchain ") + cmd, 0), 0u)
            << cmd;
    }
}

TEST(tool_options, one_table_drives_help_and_completion)
{
    const std::string completion = bash_completion();
    for (const auto &c : command_table()) {
        const std::string help = help_text(c.cmd);
        const size_t options_at = help.find("\noptions:\n");
        // Only the part after the options heading is searched, so an option named in the usage
        // line does not pass for a listed one. Without such a heading the text is empty, and the
        // command must then take no option at all.
        const std::string listed = options_at == std::string::npos ? "" : help.substr(options_at);
        EXPECT_EQ(help.rfind(std::string("usage: algchain ") + c.name + " ", 0), 0u) << c.name;
        EXPECT_NE(help_text(command::none).find(std::string("  ") + c.name + " "),
                  std::string::npos)
            << c.name;
        // The row of this command in the generated script's case statement. It has to be present,
        // as the substring below starts from its position.
        const size_t row = completion.find(std::string("    ") + c.name + ") opts=\"");
        ASSERT_NE(row, std::string::npos) << c.name;
        // Cut at the line's end, so options offered for the next command are not counted for this
        // one.
        const std::string offered = completion.substr(row, completion.find('\n', row) - row);
        // One name may have a row per group of commands: a command takes
        // the name when any of its rows is the command's.
        for (const auto &o : option_table()) {
            // Looks over the whole table for each name instead of using the current row alone. If
            // the current row belongs to other commands but another row with the same name covers
            // this one, the option is still expected in the help.
            bool takes = false;
            for (const auto &other : option_table()) {
                takes = takes || (std::string(other.name) == o.name &&
                                  (other.commands & command_bit(c.cmd)) != 0);
            }
            // A row of the list starts "  --name" or "  -o, --name".
            EXPECT_EQ(listed.find(std::string("\n  ") + o.name) != std::string::npos ||
                          listed.find(std::string(", ") + o.name) != std::string::npos,
                      takes)
                << c.name << " " << o.name;
            // Compared as two truth values, so an option offered where it does not apply fails
            // just like one left out.
            EXPECT_EQ(offered.find(std::string(" ") + o.name) != std::string::npos, takes)
                << c.name << " " << o.name;
        }
    }
}

// One refused command line. The name also becomes part of the test's name, so it must be unique
// and use only letters, digits and underscores.
struct usage_case {
    const char *name;
    std::vector<const char *> args;
    const char *message;  // expected start of the message
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// usage_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const usage_case &c, std::ostream *os)
{
    *os << c.name;
}

// Some lines lack more than the thing they are named for, which pins the order of the checks:
// {"check", "--stream", "48000,3"} has no --store either, yet the stream is what must be reported.
// A new case has to be complete up to the mistake it is about, or an earlier check answers first.
const usage_case usage_cases[] = {
    {"no_command", {}, "no command given"},
    {"unknown_command", {"play"}, "unknown command \"play\""},
    {"unknown_option",
     {"check", "--store", "s", "--lib", "a=b", "--fast"},
     "unknown option --fast"},
    {"option_of_another_command",
     {"check", "--store", "s", "--lib", "a=b", "-o", "x.dot"},
     "algchain check takes no -o"},
    {"missing_value", {"run", "--store"}, "--store wants a value"},
    {"reverse_needs_two", {"run", "--reverse", "ref.wav"}, "--reverse wants two values"},
    {"no_store", {"check", "--lib", "a=b"}, "algchain check needs --store FILE"},
    {"route_unknown",
     {"lint", "s", "--route", "sideways"},
     "--route wants direct, index or both, not \"sideways\""},
    {"lib_empty_path",
     {"check", "--store", "s", "--lib", "gain="},
     "--lib wants NAME or NAME=PATH"},
    {"lib_empty_name",
     {"check", "--store", "s", "--lib", "=x.so"},
     "--lib wants NAME or NAME=PATH"},
    {"lib_twice", {"check", "--store", "s", "--lib", "a=1", "--lib", "a=2"}, "--lib a given twice"},
    {"twelve_libs",
     {"check", "--store", "s",     "--lib", "a=1",   "--lib", "b=1",   "--lib", "c=1",
      "--lib", "d=1",     "--lib", "e=1",   "--lib", "f=1",   "--lib", "g=1",   "--lib",
      "h=1",   "--lib",   "i=1",   "--lib", "j=1",   "--lib", "k=1",   "--lib", "l=1"},
     "at most 11 --lib"},
    {"run_without_chain",
     {"run", "--store", "s", "--lib", "a=b", "in", "out"},
     "algchain run needs --chain NAME"},
    {"run_one_file",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "in"},
     "algchain run needs IN.wav OUT.wav"},
    {"json_and_report_one_file",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "--json", "x", "--report", "x", "in",
      "out"},
     "--json and --report must be two files"},
    {"json_over_input",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "--json", "in", "in", "out"},
     "--json and IN.wav must be two files"},
    {"json_over_output",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "--json", "out", "in", "out"},
     "--json and OUT.wav must be two files"},
    {"report_over_reference",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "--report", "ref", "in", "out",
      "--reverse", "ref", "rev"},
     "--report and REF.wav must be two files"},
    {"report_over_reverse_output",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "--report", "rev", "in", "out",
      "--reverse", "ref", "rev"},
     "--report and REVOUT.wav must be two files"},
    {"json_over_store",
     {"run", "--store", "s", "--lib", "a=b", "--chain", "c", "--json", "s", "in", "out"},
     "--json and --store must be two files"},
    {"check_positional", {"check", "--store", "s", "--lib", "a=b", "x"}, "unexpected argument"},
    {"graph_without_output",
     {"graph", "--store", "s", "--lib", "a=b", "--chain", "c"},
     "algchain graph needs -o"},
    {"flag_with_value", {"check", "--no-progress"}, "algchain check takes no --no-progress"},
    {"bad_stream", {"check", "--stream", "48000,3"}, "a stream is RATE,MASK,FORMAT"},
    {"bad_rate", {"check", "--stream", "fast,3,1"}, "unknown sample rate \"fast\""},
    {"bad_mask", {"check", "--stream", "48000,-3,1"}, "bad channel mask \"-3\""},
    {"bad_format", {"check", "--stream", "48000,3,PCM_12"}, "unknown format \"PCM_12\""},
    {"empty_index_name", {"check", "--by-index=a,,b"}, "--by-index=NAME[,NAME...] wants"},
};

// Adds nothing to the base; it only gives TEST_P a suite that carries a usage_case.
class tool_usage : public testing::TestWithParam<usage_case> {};

TEST_P(tool_usage, is_refused_with_its_message)
{
    const usage_case &c = GetParam();
    const std::string message = usage_message(c.args);
    // Only the start is compared, so the wording after it may change, or carry details, without
    // breaking the case.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << "got: " << message;
}

// Names each instance after its case, so one can be run alone by filter; otherwise they would only
// be numbered.
INSTANTIATE_TEST_SUITE_P(cases, tool_usage, testing::ValuesIn(usage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(tool_options, stream_forms)
{
    // Each of the three fields takes a number or a name, and the mask may be hexadecimal or
    // decimal: 0x1 here, 12 below.
    const stream_arg numeric = parse_stream("16000,0x1,1");
    EXPECT_EQ(numeric.rate, 16000u);
    EXPECT_EQ(numeric.mask, 1u);
    EXPECT_EQ(numeric.format, 1u);
    const stream_arg named = parse_stream("AUDIO_SAMPLE_RATE_44_1K,12,PCM_FLOAT");
    EXPECT_EQ(named.rate, 44100u);
    EXPECT_EQ(named.mask, 12u);
    EXPECT_EQ(named.format, uint32_t{AUDIO_FORMAT_PCM_FLOAT});
    // Names are exact: no case folding, no blanks.
    EXPECT_THROW(parse_stream("audio_sample_rate_48k,3,1"), usage_error);
    // The blank after the second comma becomes part of the format's name, which then matches
    // nothing.
    EXPECT_THROW(parse_stream("48000,3, AUDIO_FORMAT_PCM_16_BIT"), usage_error);
}

// ---------------------------------------------------------------------------
// Sample conversion

struct sample_case {
    const char *name;
    uint32_t format;
    // Samples pass between formats as 32-bit integers in which the whole range is full scale, so
    // 0x40000000 is one half.
    int32_t full;                // a full-range value
    std::vector<uint8_t> bytes;  // its encoding in the chain format
    // Differs from full where the format is too narrow: u8_max goes in as INT32_MAX and comes back
    // as 0x7F000000.
    int32_t back;                // what reading the bytes gives
};

void PrintTo(const sample_case &c, std::ostream *os)
{
    *os << c.name;
}

// Bytes are little-endian. Narrowing cuts the low bits without rounding: 0x0001FFFF keeps its
// upper 16 bits, 0x0001, where rounding would give 2. Eight-bit samples are unsigned with silence
// at 0x80, so INT32_MIN is 0x00. In 8.24 the value is shifted down by 8 with its sign kept, so
// -256 becomes -1, four bytes of 0xFF.
const sample_case sample_cases[] = {
    {"s16_half", AUDIO_FORMAT_PCM_16_BIT, 0x40000000, {0x00, 0x40}, 0x40000000},
    {"s16_min", AUDIO_FORMAT_PCM_16_BIT, INT32_MIN, {0x00, 0x80}, INT32_MIN},
    {"s16_drops_low_bits", AUDIO_FORMAT_PCM_16_BIT, 0x0001FFFF, {0x01, 0x00}, 0x00010000},
    {"u8_silence", AUDIO_FORMAT_PCM_8_BIT, 0, {0x80}, 0},
    {"u8_min", AUDIO_FORMAT_PCM_8_BIT, INT32_MIN, {0x00}, INT32_MIN},
    {"u8_max", AUDIO_FORMAT_PCM_8_BIT, INT32_MAX, {0xFF}, 0x7F000000},
    {"s32_exact", AUDIO_FORMAT_PCM_32_BIT, -123456789, {0xEB, 0x32, 0xA4, 0xF8}, -123456789},
    {"q8_24_half", AUDIO_FORMAT_PCM_8_24_BIT, 0x40000000, {0x00, 0x00, 0x40, 0x00}, 0x40000000},
    {"q8_24_negative", AUDIO_FORMAT_PCM_8_24_BIT, -256, {0xFF, 0xFF, 0xFF, 0xFF}, -256},
    {"s24_negative", AUDIO_FORMAT_PCM_24_BIT_PACKED, -256, {0xFF, 0xFF, 0xFF}, -256},
    {"s24_half", AUDIO_FORMAT_PCM_24_BIT_PACKED, 0x40000000, {0x00, 0x00, 0x40}, 0x40000000},
    {"float_half", AUDIO_FORMAT_PCM_FLOAT, 0x40000000, {0x00, 0x00, 0x00, 0x3F}, 0x40000000},
};

// Carries one sample_case per test. The plain TESTs named tool_samples below do not clash with it,
// because the instantiated suite has the prefix "cases/".
class tool_samples : public testing::TestWithParam<sample_case> {};

TEST_P(tool_samples, encode_and_decode)
{
    const sample_case &c = GetParam();
    // Filled with 0xAA so that a byte the encoder fails to write shows up in the comparison, where
    // a zero could pass as correct.
    std::vector<uint8_t> bytes(c.bytes.size(), 0xAA);
    chain_from_i32(c.format, &c.full, bytes.data(), 1);
    EXPECT_EQ(bytes, c.bytes);
    int32_t back = 0;
    // Decodes the expected bytes, not the ones just encoded, so two errors that cancel each other
    // out cannot pass.
    chain_to_i32(c.format, c.bytes.data(), &back, 1);
    EXPECT_EQ(back, c.back);
}

INSTANTIATE_TEST_SUITE_P(cases, tool_samples, testing::ValuesIn(sample_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(tool_samples, beyond_full_scale_is_clipped)
{
    // 8.24 has headroom above 1.0; a WAV has not.
    const int32_t q[2] = {3 << 23, -(3 << 23)};
    int32_t out[2];
    chain_to_i32(AUDIO_FORMAT_PCM_8_24_BIT, q, out, 2);
    // The 8.24 maximum has 24 significant bits: 0x7FFFFF shifted up by 8 is 0x7FFFFF00, which is
    // INT32_MAX - 255. The negative end is exact.
    EXPECT_EQ(out[0], INT32_MAX - 255);
    EXPECT_EQ(out[1], INT32_MIN);
    const float f[3] = {1.5f, -1.5f, NAN};
    // Converts only the first two values; the NaN is left for the call below.
    chain_to_i32(AUDIO_FORMAT_PCM_FLOAT, f, out, 2);
    EXPECT_EQ(out[0], INT32_MAX);
    EXPECT_EQ(out[1], INT32_MIN);
    // A NaN compares false with every limit, so clipping alone would not catch it. It is expected
    // to come out as silence.
    chain_to_i32(AUDIO_FORMAT_PCM_FLOAT, f + 2, out, 1);
    EXPECT_EQ(out[0], 0);
}

TEST(tool_samples, channel_masks)
{
    // One bit per channel from the lowest up: two channels give binary 11, which is 3. Zero
    // channels and more than 24 have no mask, and 0 stands for that.
    EXPECT_EQ(channel_mask_of(1), 0x1u);
    EXPECT_EQ(channel_mask_of(2), 0x3u);
    EXPECT_EQ(channel_mask_of(24), 0xFFFFFFu);
    EXPECT_EQ(channel_mask_of(0), 0u);
    EXPECT_EQ(channel_mask_of(25), 0u);
}

// ---------------------------------------------------------------------------
// WAV files

class tool_wav : public algtest::tool_fixture {
protected:
    // Gives each test a folder of its own for the files it writes.
    tool_wav() : tool_fixture("algchain_tool_wav_") {}
    std::string file(const std::string &name) { return path(name); }
};

TEST_F(tool_wav, every_chain_format_survives_a_file)
{
    // Goes through the table of formats itself, so a format added there is tested without a change
    // here.
    for (const auto &f : format_names) {
        SCOPED_TRACE(f.name);
        const uint32_t width = format_width(f.value);
        // Two channels, five frames; values exact in every format.
        std::vector<int32_t> full = {0,          INT32_MIN,  0x40000000, -0x40000000, 0x7F000000,
                                     0x01000000, -0x1000000, 0x20000000, 0x10000000,  -0x7F000000};
        // Ten values are five frames of two channels. The width in bytes depends on the format, so
        // all offsets below are worked out from it.
        std::vector<uint8_t> samples(full.size() * width);
        chain_from_i32(f.value, full.data(), samples.data(), full.size());
        const std::string path = file(std::string(f.name) + ".wav");
        {
            // Written in two parts, three frames and then two, to show that a second write
            // continues the first. The offset is in bytes: 3 frames * 2 channels * 2 bytes is 12
            // for 16-bit samples.
            wav_writer w(path, 16000, 2, f.value);
            w.write(samples.data(), 3);
            w.write(samples.data() + 3 * 2 * width, 2);
            // The file is closed before the reader opens it, and frames() is expected to remain
            // valid after that.
            w.close();
            EXPECT_EQ(w.frames(), 5u);
        }
        wav_reader r(path);
        EXPECT_EQ(r.info().rate, 16000u);
        EXPECT_EQ(r.info().channels, 2u);
        EXPECT_EQ(r.info().frames, 5u);
        // 8.24 is kept as 32-bit PCM.
        EXPECT_EQ(r.info().alg_format, f.value == AUDIO_FORMAT_PCM_8_24_BIT
                                           ? uint32_t{AUDIO_FORMAT_PCM_32_BIT}
                                           : f.value);
        // A read past the end pads the period with silence.
        std::vector<uint8_t> back(8 * 2 * width, 0xAA);
        // Asks for eight frames of a five-frame file. The return value counts the frames that were
        // really there, while the buffer is filled to the full eight.
        EXPECT_EQ(r.read(back.data(), f.value, 8), 5u);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), back.begin()));
        std::vector<uint8_t> silence(3 * 2 * width);
        // Silence is made by the converter instead of being taken as zero bytes, because in 8-bit
        // samples it is 0x80. Three missing frames of two channels make the six values.
        chain_from_i32(f.value, std::vector<int32_t>(6, 0).data(), silence.data(), 6);
        EXPECT_TRUE(std::equal(silence.begin(), silence.end(), back.begin() + samples.size()));
        // Once the file is used up a read gives 0, which is how a caller recognises the end.
        EXPECT_EQ(r.read(back.data(), f.value, 8), 0u);
    }
}

TEST_F(tool_wav, a_file_is_read_in_the_chains_format)
{
    const std::string path = file("s16.wav");
    // Chosen for simple quotients by 32768: 16384 is 0.5 and -32768 is exactly -1.
    const int16_t s16[4] = {16384, -16384, 32767, -32768};
    {
        wav_writer w(path, 48000, 1, AUDIO_FORMAT_PCM_16_BIT);
        w.write(s16, 4);
        w.close();
    }
    wav_reader r(path);
    float f[4];
    // The file holds 16-bit samples, but the format passed to read() decides what arrives in the
    // buffer. ASSERT is used because the values below mean nothing after a short read.
    ASSERT_EQ(r.read(f, AUDIO_FORMAT_PCM_FLOAT, 4), 4u);
    EXPECT_FLOAT_EQ(f[0], 0.5f);
    EXPECT_FLOAT_EQ(f[1], -0.5f);
    EXPECT_FLOAT_EQ(f[3], -1.0f);
}

TEST_F(tool_wav, unreadable_and_unwritable_files_are_errors)
{
    try {
        wav_reader r(dir_ + "/missing.wav");
        // Reached only if the constructor did not throw; without it a missing error would pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const tool_error &e) {
        // The message must name the file. Whatever follows the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("cannot read " + dir_ + "/missing.wav: ", 0), 0u)
            << e.what();
    }
    try {
        // The parent folders do not exist, so the writer is expected to report it from its
        // constructor, before anything is written.
        wav_writer w(dir_ + "/no/such/dir/out.wav", 16000, 1, AUDIO_FORMAT_PCM_16_BIT);
        FAIL() << "no error";
    } catch (const tool_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot write " + dir_ + "/no/such/dir/out.wav", 0),
                  0u)
            << e.what();
    }
}

// ---------------------------------------------------------------------------
// What the tool prints

TEST(tool_report, progress_bar_text)
{
    EXPECT_EQ(format_progress(0, 100, 0, 5, 10), "[..........]   0%  0.0 / 5.0 s");
    // Filled cells are rounded down: 45 of 100 on ten cells is 4.5, shown as four. 2.25 prints as
    // 2.2 because it is an exact tie, which goes to the even digit.
    EXPECT_EQ(format_progress(45, 100, 2.25, 5, 10), "[####......]  45%  2.2 / 5.0 s");
    EXPECT_EQ(format_progress(100, 100, 5, 5, 10), "[##########] 100%  5.0 / 5.0 s");
    // A total of zero counts as finished, so the bar is full at 100% and no division by zero takes
    // place.
    EXPECT_EQ(format_progress(0, 0, 0, 0, 4), "[####] 100%  0.0 / 0.0 s");
}

TEST(tool_report, summary_shows_periods_rate_factor_and_module_times)
{
    // The numbers agree with each other, so that the derived figures can be checked: 150 periods
    // of 960 frames are 144000 frames, at 48000 Hz 3 s of audio.
    run_summary s;
    s.chain = "voice";
    s.by_index = true;
    // Index 0 is the forward direction. Index 1 is left unused, and the last check makes sure that
    // no reverse part is printed for it.
    s.dir[0].used = true;
    s.dir[0].in_path = "mic.wav";
    s.dir[0].out_path = "out.wav";
    s.dir[0].periods = 150;
    s.dir[0].in_frames = 144000;
    s.dir[0].out_frames = 48000;
    s.dir[0].in_cfg = algtest::cfg()
                          .rate(48000)
                          .channels(2)
                          .format(AUDIO_FORMAT_PCM_16_BIT)
                          .interlace(NONE_INTERLACED)
                          .frames(960)
                          .period_from_frames();
    s.dir[0].out_cfg = algtest::cfg()
                           .rate(16000)
                           .channels(1)
                           .format(AUDIO_FORMAT_PCM_16_BIT)
                           .interlace(NONE_INTERLACED)
                           .frames(320)
                           .period_from_frames();
    s.dir[0].in_wav_type = "PCM_16";
    s.dir[0].out_wav_type = "PCM_16";
    s.audio_s = 3.0;
    // 0.003 s of work for 3 s of audio is a factor of 0.001, which the summary also gives as 1000
    // times real time.
    s.wall_s = 0.003;
    s.cpu_s = 0.0029;
    s.clock_source = "CLOCK_MONOTONIC";
    s.clock_overhead_ns = 21;
    s.dir[0].overruns = 2;
    module_timing mix;
    mix.index = 0;
    mix.name = "mix";
    mix.calls[0] = 150;
    mix.time[0].mean_ns = 53;  // a light module keeps its nanoseconds
    mix.time[0].p99_ns = 2250;
    mix.time[0].worst_ns = 9000;
    // 16 frames at the 16 kHz output rate are 1 ms; the time and not the frame count appears in
    // the latency line.
    mix.latency_frames[0] = 16;
    mix.latency_ms[0] = 1;
    s.dir[0].has_latency = true;
    s.dir[0].latency_ms = 1;
    s.warnings = {"something odd"};
    // Has neither name nor calls: the table must show "(no name)" and dashes, since a time of 0
    // would read as a measurement.
    module_timing anon;
    anon.index = 1;
    // Times wider than their column (a period preempted under load) stay
    // apart from their neighbours.
    module_timing slow;
    slow.index = 2;
    slow.name = "a_module_with_a_long_name";
    slow.calls[0] = 150;
    // Times are stored in nanoseconds and shown in microseconds, with fewer decimals as they grow.
    // 9999996 ns is 9999.996 us, which rounds up to 10000.00 and so becomes one digit wider;
    // 123456789 ns is shown as 123457.
    slow.time[0].mean_ns = 9999996;
    slow.time[0].p99_ns = 123456789;
    slow.time[0].worst_ns = 1234567890;
    s.modules = {mix, anon, slow};
    const std::string text = format_summary(s);
    EXPECT_NE(text.find("chain voice (by index)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("forward mic.wav -> out.wav\n"), std::string::npos) << text;
    EXPECT_NE(text.find("150 periods of 20.000 ms: 144000 frames 48000 Hz 2 ch PCM_16 -> 48000 "
                        "frames 16000 Hz 1 ch PCM_16"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("real-time factor 0.00100 (1000x real time)"), std::string::npos) << text;
    EXPECT_NE(text.find("CLOCK_MONOTONIC, 21 ns per timing taken off"), std::string::npos) << text;
    // 53, 2250 and 9000 ns in microseconds, followed by three dashes for the reverse direction, in
    // which the module was never called.
    EXPECT_NE(
        text.find("    0  mix                0.053   2.250   9.000       -       -       -\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("    1  (no name)              -       -       -       -       -       -\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("deadline overruns (whole chain longer than the period): forward 2 of 150\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("latency: 0 mix 1.000 ms forward; chain 1.000 ms forward\n"),
              std::string::npos)
        << text;
    // The long name and the wide times overrun their columns, but a blank must still separate each
    // from the next.
    EXPECT_NE(text.find("    2  a_module_with_a_long_name 10000.00  123457 1234568       -       -"
                        "       -\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  warning: something odd\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("reverse "), std::string::npos) << text;
}

// Two modules forward, the first working in place: buffers a -> a -> b.
chain_desc two_module_chain()
{
    // Static because the returned description refers to them by address, and they have to outlive
    // this function. Two sides share a buffer when they hold the same address.
    static alg_buffer a{}, b{};
    chain_desc d;
    // The quotes in the name are there for the graph test, which expects them escaped.
    d.name = "pb \"x\"";
    module_desc m0;
    m0.index = 0;
    m0.name = "gain";
    m0.input[0] = {algtest::cfg()
                       .rate(48000)
                       .channels(2)
                       .format(AUDIO_FORMAT_PCM_16_BIT)
                       .interlace(NONE_INTERLACED)
                       .frames(960)
                       .period_from_frames(),
                   &a, 0};
    // Same buffer as the input, which is what makes the module work in place. The last member is
    // the buffer's number, shown as f0.
    m0.output[0] = {algtest::cfg()
                        .rate(48000)
                        .channels(2)
                        .format(AUDIO_FORMAT_PCM_16_BIT)
                        .interlace(NONE_INTERLACED)
                        .frames(960)
                        .period_from_frames(),
                    &a, 0};
    // Left without a name on purpose, to get "(no name)" in the report.
    module_desc m1;
    m1.index = 1;
    // Copies the first module's output side, buffer included, so f0 ends up with three users:
    // 0.in, 0.out and 1.in.
    m1.input[0] = m0.output[0];
    m1.output[0] = {algtest::cfg()
                        .rate(48000)
                        .channels(1)
                        .format(AUDIO_FORMAT_PCM_16_BIT)
                        .interlace(NONE_INTERLACED)
                        .frames(960)
                        .period_from_frames(),
                    &b, 1};
    d.modules = {m0, m1};
    // Only index 0, forward, is filled in. The reverse direction keeps its defaults, and both the
    // check report and the graph must then say that it has no module.
    d.buffer_count[0] = 2;
    d.buffers_seen[0] = 2;
    // One channel of 960 frames at two bytes is 1920, the size of buffer f1.
    d.out_size[0] = 1920;
    d.first[0] = 0;
    d.last[0] = 1;
    return d;
}

TEST(tool_report, check_report_lists_sides_and_shared_buffers)
{
    const std::string text = format_chain(two_module_chain());
    EXPECT_NE(text.find("chain pb \"x\": ok, 2 module(s)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  0 gain\n      forward  in   f0  48000 Hz, 2 ch, PCM_16_BIT, "
                        "NONE_INTERLACED, 20000 us (960 frames)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  1 (no name)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      reverse  none\n"), std::string::npos) << text;
    // Buffer f0 is 960 frames * 2 channels * 2 bytes, 3840 in all. "(shared)" is expected on f0
    // with its three sides and not on f1 with one.
    EXPECT_NE(text.find("  forward: 2 buffer(s), output 1920 bytes per period\n"
                        "    f0  3840 bytes  0.in = 0.out = 1.in  (shared)\n"
                        "    f1  1920 bytes  1.out\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  reverse: no module takes this direction: blocks pass unchanged\n"),
              std::string::npos)
        << text;
}

TEST(tool_report, failure_report_shows_warnings_and_errors_only)
{
    // One line per level. The debug line must be dropped, and the warning stands before the error
    // so that first_error_text() has to skip it.
    const std::vector<lib_log_line> log = {
        {LOG_DEBUG, "alg_store", "[select_alg_chain:10]: select chain name x"},
        {LOG_WARN, "alg_chain", "[do_set_config:20]: command interface undefined"},
        {LOG_ERROR, "alg_chain", "[check_audio_config:30]: check config failed"},
    };
    const std::string text = format_failure("x", false, -14, log, "a hint");
    // Compared as a whole, which pins the order: the result, then the hint, then the log lines in
    // the order they were logged.
    EXPECT_EQ(text, "chain x: FAILED, alg_chain_init returned -14\n"
                    "  a hint\n"
                    "  W alg_chain: [do_set_config:20]: command interface undefined\n"
                    "  E alg_chain: [check_audio_config:30]: check config failed\n");
    // Just the message, without the function and line number in brackets in front of it.
    EXPECT_EQ(first_error_text(log), "check config failed");
}

TEST(tool_report, graph_is_a_spine_in_chain_order_with_formats_on_edges)
{
    chain_desc d = two_module_chain();
    // The second line is there to show that only the first goes into the title.
    d.description = "Store of the test\nsecond line";
    const std::string dot = format_dot(d);
    // The name pb "x" stands inside a quoted DOT string, so each of its quotes needs a backslash
    // or the graph would not parse.
    EXPECT_EQ(dot.rfind("digraph \"pb \\\"x\\\"\" {\n", 0), 0u) << dot;
    EXPECT_NE(dot.find("rankdir=LR"), std::string::npos) << dot;
    // Period and the store's description (its first line) in the title.
    EXPECT_NE(dot.find("forward period 20.000 ms (960 frames in)\\nStore of the test\""),
              std::string::npos)
        << dot;
    EXPECT_EQ(dot.find("second line"), std::string::npos) << dot;
    // in -> 0 -> 1 -> out, each edge carrying its buffer's format; buffer f0
    // serves three sides and is marked.
    EXPECT_NE(dot.find("f_in -> f_m0 [label=\"f0  48000 Hz 2 ch PCM_16_BIT\\n960 frames, 3840 "
                       "bytes\\nshared by 3 sides\", penwidth=2"),
              std::string::npos)
        << dot;
    EXPECT_NE(dot.find("f_m0 -> f_m1 [label=\"f0  "), std::string::npos) << dot;
    EXPECT_NE(dot.find("f_m1 -> f_out [label=\"f1  48000 Hz 1 ch PCM_16_BIT\\n960 frames, 1920 "
                       "bytes\"];"),
              std::string::npos)
        << dot;
    // The note is expected because the module's input and output are the same buffer.
    EXPECT_NE(dot.find("label=\"0 gain\\n(in place)\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("r_in -> r_out [label=\"no module: blocks pass unchanged\""),
              std::string::npos)
        << dot;
    // Forward drawn above reverse: Graphviz stacks later clusters higher.
    EXPECT_LT(dot.find("cluster_reverse"), dot.find("cluster_forward")) << dot;
}

TEST(tool_timing, series_stay_bounded_and_merge_neighbours)
{
    // Two series of at most four values get the same input and differ only in how neighbours are
    // joined: by the larger value or by the sum.
    period_series peaks(period_series::merge::max, 4);
    period_series sums(period_series::merge::sum, 4);
    for (int i = 1; i <= 10; i++) {
        peaks.add(i);
        sums.add(i);
    }
    // 4 stretches of 1 fill up and merge into 2 of 2, then 4 of 2 into 2 of 4.
    EXPECT_EQ(peaks.stride(), 4u);
    // Periods 1-4, 5-8 and 9-10 each form one stretch. Their largest values are 4, 8 and 10, and
    // their sums 10, 26 and 19.
    EXPECT_EQ(peaks.values(), (std::vector<double>{4, 8, 10}));
    EXPECT_EQ(sums.values(), (std::vector<double>{10, 26, 19}));
    // The last stretch holds two periods out of a possible four. A mean taken from a sum has to
    // divide by this length and not by the stride, or the final point would come out too low.
    EXPECT_EQ(sums.length(2), 2u);
    EXPECT_EQ(sums.periods(), 10u);
}

TEST(tool_timing, statistics_of_periods_with_the_overhead_taken_off)
{
    period_times t;
    for (uint64_t v = 1; v <= 1000; v++) {
        t.add(v + 10);  // 10 ticks of the clock's own cost
    }
    // The overhead comes off before scaling: raw 11 to 1010 become 1 to 1000 ticks, then 2 to 2000
    // ns. Their mean is 500.5 ticks, or 1001 ns, and their total 500500 ticks.
    const auto s = t.summarize(2.0, 10);  // 2 ns per tick
    EXPECT_EQ(t.count(), 1000u);
    EXPECT_DOUBLE_EQ(s.mean_ns, 1001.0);
    EXPECT_DOUBLE_EQ(s.worst_ns, 2000.0);
    EXPECT_DOUBLE_EQ(s.total_ns, 1001000.0);
    // The 990th of 1000 values, to within a step of 1/16 octave.
    EXPECT_NEAR(s.p99_ns, 2 * 990.0, 2 * 990.0 / 16);
    // The limit is compared with the raw ticks, overhead included: above 510 lie 511 to 1010,
    // which is 500 values. It is approximate, within a sixteenth.
    EXPECT_NEAR(static_cast<double>(t.count_above(510)), 500.0, 500.0 / 16);
    // Light modules: a few ticks are exact, and the cost never goes negative.
    period_times light;
    light.add(12);
    light.add(14);
    // 12 and 14 less 10 are 2 and 4 ticks, so the mean is 3. summarize() is called again with
    // other arguments on the same object, so it must not alter what was collected.
    EXPECT_DOUBLE_EQ(light.summarize(1.0, 10).mean_ns, 3.0);
    EXPECT_DOUBLE_EQ(light.summarize(1.0, 10).worst_ns, 4.0);
    EXPECT_DOUBLE_EQ(light.summarize(1.0, 10).p99_ns, 4.0);
    // The overhead of 20 is larger than both samples; each must end at 0 instead of wrapping round
    // as an unsigned difference would.
    EXPECT_DOUBLE_EQ(light.summarize(1.0, 20).mean_ns, 0.0);
}

TEST(tool_store, one_chain_is_handed_to_the_library_alone)
{
    // mkstemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/algchain_store_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = "<?xml version=\"1.0\"?>\n<!-- a store of two -->\n<store>\n"
                             "  <first><module><handle lib=\"a\" itf=\"a_itf\"/></module></first>\n"
                             "  <second><module><handle lib=\"b\" itf=\"b_itf\"/></module>"
                             "<module><rconfig/></module></second>\n</store>\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The file is deleted right after it is read, while single_chain() is called later. The
    // store_file therefore has to hold the text itself and may not go back to the path.
    const store_file file = read_store_file(name);
    unlink(name);
    ASSERT_EQ(file.chains.size(), 2u);
    EXPECT_EQ(file.description, "a store of two");
    EXPECT_FALSE(has_reverse(file.chains[0]));
    // The second chain has a module with an rconfig element and the first has none; that is the
    // difference being tested.
    EXPECT_TRUE(has_reverse(file.chains[1]));
    // Expected to be a complete store again, with the root element around the one chain, so that
    // it can be parsed alone.
    const std::string one = file.single_chain(file.chains[1]);
    EXPECT_NE(one.find("<store>\n<second><module><handle lib=\"b\" itf=\"b_itf\"/></module>"),
              std::string::npos)
        << one;
    EXPECT_EQ(one.find("first"), std::string::npos) << one;
    // "</store>" and the line break are nine characters.
    EXPECT_EQ(one.substr(one.size() - 9), "</store>\n");
}

// A store's lib="NAME" on the module search path: libalg_NAME.so before
// NAME.so, the first folder that holds either, and no name that is a path.
TEST(tool_module_search, finds_a_library_by_the_name_a_store_gives)
{
    // Two writable copies of one pattern; mkdtemp fills in the X's and makes each folder unique.
    char first_dir[] = "/tmp/algchain_search_XXXXXX";
    char second_dir[] = "/tmp/algchain_search_XXXXXX";
    ASSERT_NE(mkdtemp(first_dir), nullptr);
    ASSERT_NE(mkdtemp(second_dir), nullptr);
    const std::string first = first_dir, second = second_dir;
    for (const std::string &file :
         {first + "/libalg_gain.so", first + "/mix.so", second + "/libalg_mix.so",
          second + "/libalg_aec.so", second + "/libalg_gain.so", second + "/notes.txt"}) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the search. Its content is no library, so the search has to go by names alone.
        std::ofstream(file) << "x";
    }
    const std::vector<std::string> search = {first, second};
    // gain is in both folders under the preferred name, and the first folder wins. mix has the
    // plain name in the first and libalg_mix.so in the second, which shows that folder order
    // counts before the form of the name. An empty result means not found, and a name with a slash
    // is not looked up at all.
    const struct {
        const char *name;
        std::string found;
    } cases[] = {
        {"gain", first + "/libalg_gain.so"},  // the first folder wins
        {"mix", first + "/mix.so"},           // NAME.so in an earlier folder
        {"aec", second + "/libalg_aec.so"},  {"voice", ""}, {"", ""}, {"../gain", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(algtool::find_module_library(c.name, search), c.found);
    }
    const auto listed = algtool::list_module_libraries(search);
    std::vector<std::string> seen;
    for (const auto &m : listed) {
        seen.push_back(m.name + " " + m.path);
    }
    // The list is sorted by name and holds gain once, from the first folder. Unlike the search by
    // name it takes libalg_ files only: mix is listed from the second folder although
    // find_module_library() gives mix.so from the first.
    EXPECT_EQ(seen, (std::vector<std::string>{"aec " + second + "/libalg_aec.so",
                                              "gain " + first + "/libalg_gain.so",
                                              "mix " + second + "/libalg_mix.so"}));
    // The checks above are non-fatal, so the folders are removed even after a failed one.
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
}

TEST(tool_levels, sine_levels_clips_and_spectrum)
{
    // A full-scale 1 kHz sine at 16 kHz: peak 0 dBFS, RMS -3 dBFS; 16-bit
    // samples at either end of the range count as clipped.
    const size_t frames = 320;
    std::vector<int16_t> s16(frames);
    std::vector<float> f32(frames);
    // 1 kHz at 16 kHz is 16 samples a cycle, so 320 frames hold 20 whole cycles. The same block
    // can be added again and again without a jump in the wave, which would otherwise spread over
    // the spectrum.
    for (size_t i = 0; i < frames; i++) {
        const double v = std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0);
        s16[i] = static_cast<int16_t>(std::lround(v * 32767.0));
        f32[i] = static_cast<float>(v * 0.5);
    }
    // Placed where the sine is well below its peak, so it adds a clipped sample without replacing
    // one that already counts.
    s16[7] = -32768;
    signal_stats a, b;
    // The last argument decides on the spectrum here: with 0, spectrum_db() must be empty at the
    // end, and with 20 for the second object it must not.
    a.configure(AUDIO_FORMAT_PCM_16_BIT, 1, 16000, 100 * frames, 0);
    b.configure(AUDIO_FORMAT_PCM_FLOAT, 1, 16000, 100 * frames, 20);
    for (int p = 0; p < 100; p++) {
        a.add(s16.data(), frames);
        b.add(f32.data(), frames);
    }
    EXPECT_NEAR(peak_db(a.peak()), 0.0, 0.01);
    // A full-scale sine has a mean square of 0.5, or -3.01 dB. The one altered sample per block
    // raises it by about 0.02 dB, which the tolerance allows for.
    EXPECT_NEAR(to_db(a.mean_square()), -3.01, 0.05);
    // Each period holds 20 cycles, each with one sample at +32767, and the
    // one sample set to -32768; -32767 is not at the end of the range.
    EXPECT_EQ(a.clipped(), 100u * 21);
    EXPECT_EQ(a.samples(), 100u * frames);
    EXPECT_NEAR(peak_db(b.peak()), -6.02, 0.01);
    // Half the amplitude is 6.02 dB less, so -3.01 becomes -9.03.
    EXPECT_NEAR(to_db(b.mean_square()), -9.03, 0.01);
    EXPECT_EQ(b.clipped(), 0u);
    EXPECT_EQ(a.mean_square_series().periods(), 100u);
    // The spectrum peaks at 1 kHz, near the sine's level.
    const std::vector<double> db = b.spectrum_db();
    ASSERT_FALSE(db.empty());
    const size_t top = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
    // The index of the highest bin times the width of a bin is its frequency, which can be no more
    // exact than one bin.
    EXPECT_NEAR(static_cast<double>(top) * b.spectrum_bin_hz(), 1000.0, b.spectrum_bin_hz());
    EXPECT_NEAR(db[top], -9.0, 1.5);
    // A bin far from the tone must lie at least 60 dB below it, so leakage from the sine has to be
    // well suppressed.
    EXPECT_LT(db[db.size() / 2 + 100], db[top] - 60);
    EXPECT_TRUE(a.spectrum_db().empty());
}

TEST(tool_levels, both_ends_of_every_format_clip)
{
    // Per format: the largest sample, the smallest, one step inside the top
    // (not clipped) and silence.
    auto packed = [](std::initializer_list<int32_t> v) {
        std::vector<uint8_t> b;
        for (int32_t x : v) {
            for (int k = 0; k < 3; k++) {
                b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * k)));
            }
        }
        return b;
    };
    // Copies the values in the machine's own byte order, as a buffer of 32-bit samples holds them.
    auto bytes_of = [](std::initializer_list<int32_t> v) {
        std::vector<uint8_t> b(v.size() * 4);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    // The 8.24 limits are those of 24 bits, not of the 32-bit word that holds them. The inside
    // value of pcm_32 is 0x7ffffe00, so this row does not say how INT32_MAX - 1 is counted.
    const struct {
        const char *name;
        uint32_t format;
        std::vector<uint8_t> samples;
    } rows[] = {
        {"pcm_8", AUDIO_FORMAT_PCM_8_BIT, {255, 0, 254, 128}},
        {"pcm_8_24", AUDIO_FORMAT_PCM_8_24_BIT, bytes_of({0x7fffff, -0x800000, 0x7ffffe, 0})},
        {"pcm_24_packed", AUDIO_FORMAT_PCM_24_BIT_PACKED,
         packed({0x7fffff, -0x800000, 0x7ffffe, 0})},
        {"pcm_32", AUDIO_FORMAT_PCM_32_BIT, bytes_of({INT32_MAX, INT32_MIN, 0x7ffffe00, 0})},
    };
    for (const auto &c : rows) {
        // A fresh object for each format, since the counts add up over calls to add().
        signal_stats lv;
        lv.configure(c.format, 1, 16000, 4, 0);
        lv.add(c.samples.data(), 4);
        // Exactly two of the four: the largest and the smallest. A count of three would mean that
        // the step below the top was taken as clipped too.
        EXPECT_EQ(lv.clipped(), 2u) << c.name;
    }
}

}  // namespace
