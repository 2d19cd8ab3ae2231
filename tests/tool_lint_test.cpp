// algchain lint end to end: one broken store per fault with the exact
// located message, the same in check, graph and run; the library's fit
// check and by-index walk through the tool, the routes, the clean example
// with its buffers, JSON and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"
#include "tool_run.h"

namespace {

using algtest::lines_of;
using result = algtest::tool_result;

// Runs the built command as a child process and compares its exit status, its output and its JSON
// with exact expectations. Stores come from a folder of broken files, from the example, or from
// text a test writes into the fixture's own folder. A located line starts with the store's path
// and a colon, so the tests pick those lines out by that prefix and compare whole lists: an extra,
// missing or reordered line fails. What lint prints for a store is the reference that check, graph
// and run are held to.
const std::string tool = ALGCHAIN_TOOL;
const std::string bad_dir = ALGCHAIN_BAD_STORES;
const std::string example = ALGCHAIN_EXAMPLE_STORE;
const std::string example_wav = ALGCHAIN_EXAMPLE_WAV;

class tool_lint : public algtest::tool_fixture {
protected:
    // The string names this suite's temporary folder, the dir_ that the tests write their stores
    // and outputs into.
    tool_lint() : tool_fixture("algchain_lint_") {}

    // Callers give only what follows the command's name: the list is taken by value, so putting
    // the tool in front changes a copy. The environment gets no additions here.
    result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), tool);
        return algtest::run_captured(args, algtest::tool_environment({}), dir_);
    }
};

// One row drives one parameterised test, and its name serves twice: as the file to lint and as the
// suffix of the test's name. A message starts with its own colon, as in ":4:3: chain c: ...", so
// it is appended to the path directly.
struct bad_store {
    const char *name;     // tests/fixtures/store/bad/<name>.xml
    const char *message;  // after the file name; one line per message
};

// Every file of the folder has its row: a new fault needs its message.
const bad_store bad_stores[] = {
    {"attribute_misspelt",
     ":8:9: chain c, module 0 (gain), config input channel_num: missing\n"
     ":8:52: chain c, module 0 (gain), config input chanel_num: not an attribute of input; valid "
     "values: sample_rate, channel_num, format, period, interlace"},
    {"chain_21_modules", ":4:3: chain c: 21 module elements; valid values: 1 to 20 modules"},
    {"chain_empty", ":4:3: chain c: 0 module elements; valid values: 1 to 20 modules"},
    {"chain_named_module",
     ":4:3: chain module: \"module\" cannot name a chain: the elements inside chains use it"},
    {"channels_hex", ":8:52: chain c, module 0 (gain), config input channel_num: \"0x2\" is not a "
                     "channel count; valid values: decimal integers from 1"},
    {"channels_zero", ":8:52: chain c, module 0 (gain), config input channel_num: \"0\" is not a "
                      "channel count; valid values: decimal integers from 1"},
    {"config_without_output", ":7:7: chain c, module 0 (gain), config: no output element"},
    {"format_trailing_blank",
     ":9:69: chain c, module 0 (gain), config output format: \"AUDIO_FORMAT_PCM_16_BIT \" is not a "
     "format name; valid values: AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_BIT, "
     "AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_8_24_BIT, AUDIO_FORMAT_PCM_FLOAT, "
     "AUDIO_FORMAT_PCM_24_BIT_PACKED"},
    {"handle_without_itf", ":5:13: chain c, module 0 (gain), handle itf: missing"},
    {"interlace_missing", ":8:9: chain c, module 0 (gain), config input interlace: missing"},
    {"itf_not_a_symbol",
     ":5:32: chain c, module 0 (gain), handle itf: \"gain module\" is not a C function name; valid "
     "values: a C identifier: [A-Za-z_][A-Za-z0-9_]*"},
    {"list_blank_item",
     ":8:68: chain c, module 0 (gain), config input format: \" AUDIO_FORMAT_PCM_16_BIT\" is not a "
     "format name; valid values: AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_BIT, "
     "AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_8_24_BIT, AUDIO_FORMAT_PCM_FLOAT, "
     "AUDIO_FORMAT_PCM_24_BIT_PACKED"},
    {"list_doubled_comma",
     ":8:16: chain c, module 0 (gain), config input sample_rate: an empty item in "
     "\"AUDIO_SAMPLE_RATE_16K,,AUDIO_SAMPLE_RATE_48K\"; valid values: items separated by single "
     "commas\n"
     ":8:16: hint: remove the doubled comma\n"
     ":9:17: chain c, module 0 (gain), config output sample_rate: "
     "\"AUDIO_SAMPLE_RATE_16K,AUDIO_SAMPLE_RATE_48K\" is a list, which a chain read directly "
     "cannot take; valid values: a single value (direct route)\n"
     ":9:17: hint: read the chain by index (--by-index), or give one value"},
    {"module_without_handle", ":5:5: chain c, module 0 (no lib), module: no handle element"},
    {"output_before_input", ":9:9: chain c, module 0 (gain), config input: input out of order; "
                            "valid order: input, output"},
    {"period_not_whole_frames",
     ":8:104: chain c, module 0 (resample), config input period: \"PERIOD_BT_NORMAL\" is 220.5 "
     "frames at AUDIO_SAMPLE_RATE_22_05K, not a whole number; nearest valid periods: PERIOD_NORMAL "
     "(20000 us, 441 frames)\n"
     ":8:104: hint: give the side one of the nearest valid periods, or a rate at which its period "
     "is whole frames"},
    {"period_unknown",
     ":8:101: chain c, module 0 (gain), config input period: \"PERIOD_20MS\" is not a period "
     "name; valid values: PERIOD_SOUNDTRIGGER_FAST_DATA, PERIOD_NORMAL, PERIOD_BT_NORMAL, "
     "PERIOD_RT, PERIOD_EMG"},
    {"rate_as_number",
     ":8:16: chain c, module 0 (gain), config input sample_rate: \"48000\" is not a sample-rate "
     "name; valid values: AUDIO_SAMPLE_RATE_384K, AUDIO_SAMPLE_RATE_192K, "
     "AUDIO_SAMPLE_RATE_176_4K, AUDIO_SAMPLE_RATE_96K, AUDIO_SAMPLE_RATE_88_2K, "
     "AUDIO_SAMPLE_RATE_48K, AUDIO_SAMPLE_RATE_44_1K, AUDIO_SAMPLE_RATE_32K, "
     "AUDIO_SAMPLE_RATE_24K, AUDIO_SAMPLE_RATE_22_05K, AUDIO_SAMPLE_RATE_16K, "
     "AUDIO_SAMPLE_RATE_12K, AUDIO_SAMPLE_RATE_11_025K, AUDIO_SAMPLE_RATE_8K"},
    {"rate_lower_case",
     ":9:17: chain c, module 0 (gain), config output sample_rate: \"audio_sample_rate_48k\" is not "
     "a sample-rate name; valid values: AUDIO_SAMPLE_RATE_384K, AUDIO_SAMPLE_RATE_192K, "
     "AUDIO_SAMPLE_RATE_176_4K, AUDIO_SAMPLE_RATE_96K, AUDIO_SAMPLE_RATE_88_2K, "
     "AUDIO_SAMPLE_RATE_48K, AUDIO_SAMPLE_RATE_44_1K, AUDIO_SAMPLE_RATE_32K, "
     "AUDIO_SAMPLE_RATE_24K, AUDIO_SAMPLE_RATE_22_05K, AUDIO_SAMPLE_RATE_16K, "
     "AUDIO_SAMPLE_RATE_12K, AUDIO_SAMPLE_RATE_11_025K, AUDIO_SAMPLE_RATE_8K"},
    {"unknown_element", ":7:7: chain c, module 0 (gain): element params is not part of module; "
                        "valid values: handle, config, rconfig"},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// struct would be shown as raw bytes, mostly pointers.
void PrintTo(const bad_store &b, std::ostream *os)
{
    *os << b.name;
}

// The fixture supplies run and the folder, the interface supplies GetParam, so each row gets a
// fresh fixture object and its own result.
class bad_stores_everywhere : public tool_lint, public testing::WithParamInterface<bad_store> {};

// lint names each fault by line and column, element and attribute, as the
// library located it; check, run and graph print the very same lines for
// the chain they build (the direct route, as lint --route direct).
TEST_P(bad_stores_everywhere, every_command_gives_the_same_located_message)
{
    const bad_store &b = GetParam();
    const std::string path = bad_dir + "/" + b.name + ".xml";
    // The row's text is split at its newlines and the path put before each piece.
    // attribute_misspelt thus gives two entries, one from ":8:9: ..." and one from ":8:52: ...",
    // in the order lint must print them. The last line needs no newline of its own.
    std::vector<std::string> expected;
    std::istringstream messages(b.message);
    for (std::string m; std::getline(messages, m);) {
        expected.push_back(path + m);
    }
    // Without --route the findings of both routes are printed, which is why list_doubled_comma
    // expects a message marked as the direct route's next to one that has no such mark.
    const result lint = run({"lint", path});
    EXPECT_EQ(lint.status, 1) << lint.err;
    EXPECT_EQ(lines_of(lint.out, path + ":"), expected);

    const result direct = run({"lint", path, "--route", "direct"});
    const std::vector<std::string> located = lines_of(direct.out, path + ":");
    // The three comparisons below are against this list. If it were empty, commands that printed
    // nothing would pass them all.
    EXPECT_FALSE(located.empty());
    // Every broken store calls its chain c but the one whose fault is the name itself: there the
    // chain is called module and has to be asked for under that name.
    const std::string chain = std::string(b.name) == "chain_named_module" ? "module" : "c";
    // check reports findings on stdout as part of its result, as lint does, while graph and run
    // put the same lines on stderr; hence the different streams in the comparisons.
    const result check = run({"check", "--store", path, "--chain", chain});
    EXPECT_EQ(lines_of(check.out, path + ":"), located) << check.out;
    const result graph =
        run({"graph", "--store", path, "--chain", chain, "-o", dir_ + "/chain.dot"});
    EXPECT_EQ(lines_of(graph.err, path + ":"), located) << graph.err;
    // The trailing underscore is needed: a variable named run would hide the fixture's method from
    // its own initialiser on.
    const result run_ =
        run({"run", "--store", path, "--chain", chain, example_wav, dir_ + "/out.wav"});
    EXPECT_EQ(lines_of(run_.err, path + ":"), located) << run_.err;
}

INSTANTIATE_TEST_SUITE_P(bad, bad_stores_everywhere, testing::ValuesIn(bad_stores),
                         [](const testing::TestParamInfo<bad_store> &info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once, so a new row's file name must keep to that
                             // too.
                             return std::string(info.param.name);
                         });

TEST_F(tool_lint, every_broken_store_has_a_row)
{
    // Equal counts are enough to prove that no file lacks a row. Row names are distinct, and a row
    // without its file fails its own test above, since lint cannot give the expected lines for it.
    // Files with another extension do not count, nor do those in subfolders.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(bad_dir)) {
        files += e.path().extension() == ".xml" ? 1 : 0;
    }
    EXPECT_EQ(files, std::size(bad_stores));
}

// What only construction's code knows: the fit of neighbours in each
// direction, and the streams a by-index chain's lists allow.
TEST_F(tool_lint, the_library_checks_come_located)
{
    // Attributes shared by input and output sides, so that two sides built from the same string
    // fit each other and a misfit comes only from mixing this one with in16. Neither holds a
    // newline, which keeps the line numbers in the messages countable from the row's own text.
    const std::string in48 =
        "sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
        "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" interlace=\"NONE_INTERLACED\"";
    const std::string in16 =
        "sample_rate=\"AUDIO_SAMPLE_RATE_16K\" channel_num=\"1\" "
        "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" interlace=\"NONE_INTERLACED\"";
    // Rows leave route out when the findings of both routes are wanted in one list.
    // reverse_misfit, for one, expects the fit check's message first and then the by-index walk's
    // message with its hint.
    struct row {
        const char *name;
        std::string store;
        std::vector<std::string> messages;  // after "FILE:"
        const char *route = "both";
    };
    // Positions follow from the store text, so changing its layout changes the messages. In
    // stream_not_in_a_later_list, module b's input is the eleventh line, and eight blanks plus
    // "<input " put sample_rate at column 16: "11:16". The same row shows the walk: module a lists
    // 48 and 16 kHz, b only 48, so just the 16 kHz stream fails. In output_list_too_short a mono
    // stream matches the input list "2,1" at position 1, counted from 0, and the output's single
    // item has nothing there.
    const row rows[] = {
        {"reverse_misfit",
         "<s>\n  <c>\n"
         "    <module><handle lib=\"a\" itf=\"a_itf\"/>\n"
         "      <config><input " +
             in48 + "/><output " + in48 +
             "/></config>\n"
             "      <rconfig><input " +
             in16 + "/><output " + in16 +
             "/></rconfig>\n"
             "    </module>\n"
             "    <module><handle lib=\"b\" itf=\"b_itf\"/>\n"
             "      <config><input " +
             in48 + "/><output " + in48 +
             "/></config>\n"
             "      <rconfig><input " +
             in48 + "/><output " + in48 +
             "/></rconfig>\n"
             "    </module>\n  </c>\n</s>\n",
         {"9:16: chain c, module 1 (b), rconfig input: AUDIO_SAMPLE_RATE_48K, 2 ch, "
          "AUDIO_FORMAT_PCM_16_BIT, PERIOD_NORMAL, NONE_INTERLACED does not fit the output of "
          "module 0; valid values: AUDIO_SAMPLE_RATE_16K, 1 ch, AUDIO_FORMAT_PCM_16_BIT, "
          "PERIOD_NORMAL, NONE_INTERLACED",
          "9:23: chain c, module 1 (b), rconfig input sample_rate: \"AUDIO_SAMPLE_RATE_48K\" holds "
          "no AUDIO_SAMPLE_RATE_16K (the output of module 0) (index route) (stream forward 48000 "
          "Hz, 2 ch, PCM_16_BIT, reverse 16000 Hz, 1 ch, PCM_16_BIT)",
          "9:23: hint: add the value to the list, or give the chain another stream"}},
        {"previous_without_output",
         "<s>\n  <c>\n    <module><handle lib=\"a\" itf=\"a_itf\"/></module>\n"
         "    <module><handle lib=\"b\" itf=\"b_itf\"/>\n"
         "      <config><input " +
             in48 + "/><output " + in48 +
             "/></config>\n"
             "    </module>\n  </c>\n</s>\n",
         {"4:5: chain c, module 1 (b), module: module 0 before it has no output configuration; "
          "valid values: an output configuration of module 0",
          "5:22: chain c, module 1 (b), config input sample_rate: \"AUDIO_SAMPLE_RATE_48K\" holds "
          "no 0 (module 0 has no output in this direction) (index route) (stream forward 48000 "
          "Hz, 2 ch, PCM_16_BIT)",
          "5:22: hint: add the value to the list, or give the chain another stream"}},
        {"stream_not_in_a_later_list",
         "<s>\n  <c>\n    <module><handle lib=\"a\" itf=\"a_itf\"/>\n      <config>\n"
         "        <input sample_rate=\"AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_16K\" "
         "channel_num=\"2\" format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
         "interlace=\"NONE_INTERLACED\"/>\n"
         "        <output sample_rate=\"AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_16K\" "
         "channel_num=\"2\" format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
         "interlace=\"NONE_INTERLACED\"/>\n"
         "      </config>\n    </module>\n"
         "    <module><handle lib=\"b\" itf=\"b_itf\"/>\n      <config>\n"
         "        <input " +
             in48 + "/>\n        <output " + in48 +
             "/>\n"
             "      </config>\n    </module>\n  </c>\n</s>\n",
         {"11:16: chain c, module 1 (b), config input sample_rate: \"AUDIO_SAMPLE_RATE_48K\" holds "
          "no AUDIO_SAMPLE_RATE_16K (the output of module 0) (index route) (stream forward 16000 "
          "Hz, 2 ch, PCM_16_BIT)",
          "11:16: hint: add the value to the list, or give the chain another stream"},
         "index"},
        {"output_list_too_short",
         "<s>\n  <v>\n    <module><handle lib=\"mix\" itf=\"mix_module_itf\"/>\n      <config>\n"
         "        <input sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2,1\" "
         "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
         "interlace=\"NONE_INTERLACED\"/>\n"
         "        <output sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"1\" "
         "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
         "interlace=\"NONE_INTERLACED\"/>\n"
         "      </config>\n    </module>\n  </v>\n</s>\n",
         {"6:53: chain v, module 0 (mix), config output channel_num: \"1\" has no item at position "
          "1, where the input's list matched (index route) (stream forward 48000 Hz, 1 ch, "
          "PCM_16_BIT)"},
         "index"},
        {"chain_twice",
         "<s>\n  <c><module><handle lib=\"a\" itf=\"a_itf\"/></module></c>\n"
         "  <c><module><handle lib=\"b\" itf=\"b_itf\"/></module></c>\n</s>\n",
         {"3:3: chain c: a second chain of this name; the library uses the first"}},
        {"not_well_formed",
         "<s>\n  <c>\n</s>\n",
         {"3:4: not well-formed XML: an end tag that does not match the open element"}},
    };
    for (const row &c : rows) {
        // All rows share one test, so a failure needs the row's name to be told apart.
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".xml", c.store);
        const result r = run({"lint", path, "--route", c.route});
        // Each row counts as a failure, including chain_twice, where the library would still go on
        // with the first of the two chains.
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> expected;
        for (const auto &m : c.messages) {
            // The colon is added here because these messages start with the line number, unlike
            // those of bad_stores: "3:3: chain c: ..." becomes the path, a colon and that text.
            expected.push_back(path + ":" + m);
        }
        EXPECT_EQ(lines_of(r.out, path + ":"), expected) << r.out;
    }
}

// Each chain of the example is clean on the route it is meant for; the
// lists of the by-index chains are findings of the direct route, which a
// device reading them directly would refuse.
TEST_F(tool_lint, the_example_is_clean_on_its_routes_with_the_buffers_construction_makes)
{
    // The three lines are searched for as one string, so their order and their being adjacent are
    // checked as well. Each direction that is processed has one buffer per module, and the output
    // size repeats the last buffer: 640 1280 2560 ends in an output of 2560 bytes.
    const std::string ok_lines =
        "chain playback: ok, 3 module(s); forward 3 buffer(s) 640 1280 2560, output 2560 "
        "bytes; reverse passes unchanged\n"
        "chain voice_call: ok, by index, 11 of 11 stream(s), 3 module(s); forward 3 "
        "buffer(s) 3840 1920 640, output 640 bytes; reverse 3 buffer(s) 3840 1920 640, output "
        "640 bytes\n"
        "chain voice_call_webrtc: ok, by index, 11 of 11 stream(s), 3 module(s); forward 3 "
        "buffer(s) 3840 1920 640, output 640 bytes; reverse 3 buffer(s) 3840 1920 640, output "
        "640 bytes\n";
    const result both = run({"lint", example});
    // The status is 0 although located lines are printed: a by-index chain that is clean by index
    // does not fail for what the direct route finds in its lists.
    EXPECT_EQ(both.status, 0) << both.out << both.err;
    EXPECT_NE(both.out.find(ok_lines), std::string::npos) << both.out;
    const std::vector<std::string> direct_lists = lines_of(both.out, example + ":");
    // Stops here when there are no such lines, since the loop would then check nothing.
    ASSERT_FALSE(direct_lists.empty());
    for (const std::string &line : direct_lists) {
        // A hint line carries no route of its own, so it is accepted by its marker; every other
        // line has to name the direct route.
        EXPECT_TRUE(line.find("(direct route)") != std::string::npos ||
                    line.find(": hint: ") != std::string::npos)
            << line;
    }

    // Restricted to one route, the same store gives opposite results: by index nothing is located
    // and the status is 0, while directly the lists become errors and the status is 1, though
    // playback is still reported as ok.
    const result index = run({"lint", example, "--route", "index"});
    EXPECT_EQ(index.status, 0) << index.out;
    EXPECT_TRUE(lines_of(index.out, example + ":").empty()) << index.out;
    const result direct = run({"lint", example, "--route", "direct"});
    EXPECT_EQ(direct.status, 1) << direct.out;
    EXPECT_NE(direct.out.find("chain playback: ok, 3 module(s)"), std::string::npos);
    // The colon in the searched text matters: it keeps voice_call_webrtc from being taken for
    // voice_call.
    EXPECT_EQ(direct.out.find("chain voice_call: ok"), std::string::npos) << direct.out;

    const result one = run({"lint", example, "--chain", "playback", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The whole of stdout has to be one JSON document; parse throws on any other text around it,
    // which fails the test.
    const nlohmann::json j = nlohmann::json::parse(one.out);
    EXPECT_TRUE(j["errors"].empty());
    // The size is asserted before the element is read, because indexing a const JSON array does
    // not check its bounds.
    ASSERT_EQ(j["chains"].size(), 1U);
    EXPECT_EQ(j["chains"][0]["name"], "playback");
    EXPECT_EQ(j["chains"][0]["forward"]["buffers"], nlohmann::json({640, 1280, 2560}));
    EXPECT_EQ(j["chains"][0]["forward"]["out_size"], 2560);
}

TEST_F(tool_lint, json_errors_carry_their_location)
{
    const std::string path = bad_dir + "/format_trailing_blank.xml";
    const result r = run({"lint", path, "--json"});
    EXPECT_EQ(r.status, 1);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["errors"].size(), 1U);
    const auto &e = j["errors"][0];
    EXPECT_EQ(e["line"], 9);
    EXPECT_EQ(e["column"], 69);
    EXPECT_EQ(e["chain"], "c");
    EXPECT_EQ(e["module"], 0);
    EXPECT_EQ(e["lib"], "gain");
    EXPECT_EQ(e["element"], "config output");
    EXPECT_EQ(e["attribute"], "format");
    // The trailing blank is the fault, so the value must arrive untrimmed.
    EXPECT_EQ(e["value"], "AUDIO_FORMAT_PCM_16_BIT ");
    EXPECT_EQ(e["fault"], "not_a_name");
    EXPECT_EQ(e["routes"], nlohmann::json({"direct", "index"}));
    EXPECT_EQ(e["refused"], true);
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // message with this beginning and npos otherwise. This field holds the fault alone; the path,
    // position and chain are in text.
    EXPECT_EQ(e["message"].get<std::string>().rfind(
                  "\"AUDIO_FORMAT_PCM_16_BIT \" is not a format name; valid values: ", 0),
              0U);
    // The library's own line for it, as the parse logged it.
    const std::string log_line = e["log_line"];
    // What stands before "]: " is skipped, and 3 is the length of that mark. The two blanks before
    // "failed" are right: one belongs to the value, the other to the log line.
    EXPECT_EQ(log_line.substr(log_line.find("]: ") + 3),
              "get value from AUDIO_FORMAT_PCM_16_BIT  failed");
    EXPECT_EQ(e["text"].get<std::string>().rfind(path + ":9:69: chain c", 0), 0U);
}

// A fault the library reads past: run prints it located and builds the
// chain; its JSON carries the record, as lint's does.
TEST_F(tool_lint, run_carries_the_findings_of_a_chain_that_builds)
{
    // The store is a copy of the example with one unknown attribute added, so any finding for
    // playback comes from that change.
    std::string text = algtest::read_file(example);
    const std::string module = "<module description=\"volume\">";
    // Without a match, replace would be given npos and throw; the assertion reports a changed
    // example instead.
    ASSERT_NE(text.find(module), std::string::npos);
    text.replace(text.find(module), module.size(),
                 "<module description=\"volume\" colour=\"red\">");
    const std::string store = write("colour.xml", text);
    // Here --json takes a path, so the record is read back from a file, whereas lint writes its
    // JSON to stdout.
    const result r = run({"run", "--store", store, "--chain", "playback", example_wav,
                          dir_ + "/out.wav", "--json", dir_ + "/run.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> located = lines_of(r.err, store + ":");
    ASSERT_EQ(located.size(), 1U) << r.err;
    EXPECT_NE(located[0].find("chain playback, module 1 (gain), module colour: not an attribute "
                              "of module; valid values: description"),
              std::string::npos)
        << located[0];
    const nlohmann::json j = nlohmann::json::parse(algtest::read_file(dir_ + "/run.json"));
    ASSERT_EQ(j["store_findings"].size(), 1U);
    EXPECT_EQ(j["store_findings"][0]["fault"], "unknown_attribute");
    // This is what separates the finding from the one in json_errors_carry_their_location, where
    // refused is true: the chain builds in spite of it, so run ends with 0.
    EXPECT_EQ(j["store_findings"][0]["refused"], false);
    // The record repeats the stderr line to the letter, path included, and lint must print that
    // same line for the chain, so all three are compared with one string.
    EXPECT_EQ(j["store_findings"][0]["text"], located[0]);
    const result lint = run({"lint", store, "--chain", "playback"});
    EXPECT_EQ(lines_of(lint.out, store + ":"), located);
}

TEST_F(tool_lint, channel_counts_may_stand_between_blanks)
{
    // The library reads " 2 ,1" as the list 2, 1, and so do lint and the
    // schema.
    const std::string side =
        " sample_rate=\"AUDIO_SAMPLE_RATE_48K\" format=\"AUDIO_FORMAT_PCM_16_BIT\" "
        "period=\"PERIOD_NORMAL\" interlace=\"NONE_INTERLACED\"/>\n";
    // The input has a blank after the comma; the output has blanks at its start and before the
    // comma, and a tab after it. Only channel counts are read this way: in list_blank_item a blank
    // before a format name is an error.
    const std::string store =
        write("blanks.xml", "<audio_alg_store>\n<c>\n<module>\n"
                            "<handle lib=\"gain\" itf=\"gain_module_itf\"/>\n<config>\n"
                            "<input channel_num=\"2, 1\"" +
                                side + "<output channel_num=\" 2 ,\t1\"" + side +
                                "</config>\n</module>\n</c>\n</audio_alg_store>\n");
    // Only the index route is asked for, since the direct route would report both lists as errors
    // whatever their blanks.
    const result r = run({"lint", store, "--json", "--route", "index"});
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["errors"].size(), 0U) << j["errors"];
    ASSERT_EQ(j["chains"].size(), 1U);
    EXPECT_EQ(j["chains"][0]["by_index"], true);
    // One rate and one format with two channel counts make two streams, 2 and 1 channels, and both
    // must pass the walk. Had the blanks spoilt an item, a stream would be missing or not clean.
    EXPECT_EQ(j["chains"][0]["streams"], 2);
    EXPECT_EQ(j["chains"][0]["clean_streams"], 2);
}

TEST_F(tool_lint, usage_and_missing_files)
{
    // A command line lint cannot use ends with 2. A store that cannot be read, or one without the
    // chain asked for, ends with 1, the same status as a store with faults, so for those the
    // stderr text is checked as well.
    EXPECT_EQ(run({"lint"}).status, 2);
    EXPECT_EQ(run({"lint", example, "--lib", "gain"}).status, 2);
    const result none = run({"lint", dir_ + "/absent.xml"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("cannot read"), std::string::npos) << none.err;
    const result chain = run({"lint", example, "--chain", "nothing"});
    EXPECT_EQ(chain.status, 1);
    EXPECT_NE(chain.err.find("no chain nothing in"), std::string::npos) << chain.err;
}

}  // namespace
