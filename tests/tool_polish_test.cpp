// The tool as a new user meets it: what bash completes, what each
// command's --help names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "man_page.h"
#include "options.h"
#include "report.h"
#include "tool_run.h"

namespace {

using result = algtest::tool_result;

// These three strings are fixed when the test is compiled, so the binary is tied to the tool,
// library folder and example store it was built with.
const std::string tool = ALGCHAIN_TOOL;
const std::string lib_dir = ALGCHAIN_LIB_DIR;
const std::string store = std::string(ALGCHAIN_EXAMPLES_DIR) + "/audiohal_alg_store.xml";

// Runs the tool as a separate process and hands back its exit status, stdout and stderr. The tests
// below judge only these and the files the tool leaves, not its internals.
class tool_polish : public algtest::tool_fixture {
protected:
    tool_polish() : tool_fixture("algchain_polish_") {}

    // Takes its arguments by value because the tool's path is inserted in front of them. The
    // caller's list stays as it was, which the report test relies on when it rebuilds the expected
    // command line from the same list.
    result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), tool);
        return algtest::run_captured(args, algtest::tool_environment({}, {"ALGCHAIN_MODULE_PATH"}),
                                     dir_);
    }
};

// A small tree to complete in: a folder that holds a store, and files of
// each kind beside it.
class tool_completion : public tool_polish {
protected:
    // The base SetUp comes first. The script under test is then printed by the tool itself, so a
    // change in what the tool generates is picked up without touching a stored copy.
    void SetUp() override
    {
        tool_polish::SetUp();
        std::filesystem::create_directories(dir_ + "/tree/examples/voice");
        // The store is a real copy because the --chain rows expect the names of its chains. The
        // other files may be empty, since only their names are compared.
        std::filesystem::copy_file(store, dir_ + "/tree/examples/store.xml");
        // notes.txt is the decoy: the wav_in_folder row completes examples/voice/ and must be
        // offered far.wav alone.
        for (const char *f : {"examples/voice/far.wav", "examples/voice/notes.txt", "in.wav"}) {
            write(std::string("tree/") + f, "");
        }
        const result script = run({"completion", "bash"});
        // A fatal failure here makes googletest skip the test body, so no case sources a script
        // that was not generated.
        ASSERT_EQ(script.status, 0) << script.err;
        script_ = write("algchain.bash", script.out);
    }

    // What _algchain offers for words (the last being the one completed),
    // run in the tree as readline hands them over.
    std::set<std::string> complete(const std::vector<std::string> &words)
    {
        // Each word is put in single quotes, so an empty one still counts as an array element:
        // {"completion", ""} gives three elements with the blank one last. A word must not contain
        // a single quote itself, and the tool's path goes in unquoted.
        std::string line = "COMP_WORDS=(" + tool;
        for (const std::string &w : words) {
            line += " '" + w + "'";
        }
        line += ")";
        // COMP_CWORD is the index of the last element. For {"run", "--store", "ex"} the array
        // holds four entries with the tool, so it is 3 and "ex" is completed. The cd comes first
        // because the relative paths in the rows are resolved against the tree.
        const std::string probe =
            write("probe.sh", "cd " + dir_ + "/tree || exit 1\nsource " + script_ + "\n" + line +
                                  "\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_algchain\n"
                                  "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
        const std::string reply = dir_ + "/reply.txt";
        // Errors from bash go into the same reply, so a complaint from the script shows up as an
        // unexpected offer instead of being lost. A failed cd ends the probe with status 1.
        EXPECT_EQ(std::system(("bash " + probe + " > " + reply + " 2>&1").c_str()), 0);
        std::set<std::string> out;
        std::istringstream in(algtest::read_file(reply));
        for (std::string l; std::getline(in, l);) {
            // With an empty COMPREPLY, printf still prints one blank line. Dropping it lets
            // "nothing offered" come back as an empty set, which the chain_without_store row
            // expects.
            if (!l.empty()) {
                out.insert(l);
            }
        }
        return out;
    }

    // Path of the generated script, set in SetUp and sourced anew by each complete() call.
    std::string script_;
};

TEST_F(tool_completion, completes_paths_libraries_and_chains)
{
    const std::string mp = lib_dir;
    struct row {
        const char *name;
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    // Modules that must be among those offered for an empty word. They are checked for presence
    // only, so further offers do not fail the test.
    const std::set<std::string> pack = {"aec", "convert", "gain", "mix", "resample", "voice"};
    // The offers must match exactly, so a surplus one fails a row as well as a lacking one. Where
    // '=' is a word of its own, the path alone is expected; where gain=examples/voice/f is one
    // word, the offer has to repeat "gain=", because the whole word is what gets replaced.
    const row rows[] = {
        // A folder on the way to a store is offered.
        {"store_folder", {"run", "--store", "ex"}, {"examples"}},
        {"store_in_folder",
         {"run", "--store", "examples/"},
         {"examples/voice", "examples/store.xml"}},
        {"store_after_equals", {"check", "--store", "=", "ex"}, {"examples"}},
        {"wav_folder", {"run", "--reverse", "examples/v"}, {"examples/voice"}},
        {"wav_in_folder", {"run", "--reverse", "examples/voice/"}, {"examples/voice/far.wav"}},
        // --lib NAME=PATH: the path alone after the '=' readline split off.
        {"lib_path_after_equals",
         {"run", "--lib", "gain", "=", "examples/voice/f"},
         {"examples/voice/far.wav"}},
        {"lib_path_at_equals", {"run", "--lib", "gain", "="}, {"examples", "in.wav"}},
        {"lib_path_one_word",
         {"run", "--lib", "gain=examples/voice/f"},
         {"gain=examples/voice/far.wav"}},
        {"lib_name", {"run", "--module-path", mp, "--lib", "g"}, {"gain"}},
        {"describe_names", {"describe", "--module-path", mp, "m"}, {"mix"}},
        {"describe_path", {"describe", "--module-path", mp, "examples/s"}, {"examples/store.xml"}},
        {"chain_of_store",
         {"run", "--store", "examples/store.xml", "--chain", "voice"},
         {"voice_call", "voice_call_webrtc"}},
        {"chain_of_store_after_equals",
         {"graph", "--store", "=", "examples/store.xml", "--chain", "p"},
         {"playback"}},
        {"chain_of_lint_store", {"lint", "examples/store.xml", "--chain", "p"}, {"playback"}},
        {"chain_without_store", {"run", "--chain", "p"}, {}},
        {"completion_shell", {"completion", ""}, {"bash"}},
        {"run_positional", {"run", "--store", "examples/store.xml", "i"}, {"in.wav"}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete(c.words), c.offered);
    }
    // The empty last word puts no filter on the names, so every module of the pack should appear
    // in one reply.
    std::set<std::string> all = complete({"describe", "--module-path", mp, ""});
    for (const std::string &m : pack) {
        EXPECT_EQ(all.count(m), 1U) << m;
    }
}

// The lists the script asks for.
TEST_F(tool_polish, completion_lists_chains_and_modules)
{
    const result chains = run({"completion", "--list-chains", store});
    EXPECT_EQ(chains.status, 0) << chains.err;
    // Comparing the whole output pins the order and the one-name-per-line form, not just the
    // names.
    EXPECT_EQ(chains.out, "playback\nvoice_call\nvoice_call_webrtc\n");
    const result modules = run({"completion", "--list-modules", "--module-path", lib_dir});
    EXPECT_EQ(modules.status, 0) << modules.err;
    // The line breaks on both sides make this a match of a whole line, so a longer name containing
    // "gain" does not count. They also require at least one line ahead of it.
    EXPECT_NE(modules.out.find("\ngain\n"), std::string::npos) << modules.out;
    // Naming a shell together with a list, and naming neither, are both usage errors with status
    // 2.
    const result both = run({"completion", "bash", "--list-modules"});
    EXPECT_EQ(both.status, 2);
    const result none = run({"completion"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("algchain completion needs SHELL"), std::string::npos) << none.err;
}

// Every command's --help names that command; an option row that several
// commands share, when its help names commands, names each of them (one
// naming only some reads wrong in the others' help).
TEST_F(tool_polish, each_help_names_its_own_command)
{
    for (const auto &c : algtool::command_table()) {
        SCOPED_TRACE(c.name);
        const result r = run({c.name, "--help"});
        ASSERT_EQ(r.status, 0) << r.err;
        // rfind with position 0 is a "starts with" test: it gives 0 only if the text begins with
        // the string. The blank after the name stops one command from passing with the usage line
        // of a longer-named one.
        EXPECT_EQ(r.out.rfind(std::string("usage: algchain ") + c.name + " ", 0), 0U) << r.out;
        EXPECT_EQ(run({"help", c.name}).out, r.out);
    }
    for (const auto &d : algtool::option_table()) {
        std::string text = d.help;
        for (char &ch : text) {
            // Everything but letters, digits and underscores becomes a blank, so "run," and
            // "(run)" both yield the word "run". The cast to unsigned char is needed because
            // isalnum is undefined for negative values.
            ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' ? ch : ' ';
        }
        std::set<std::string> words;
        std::istringstream in(text);
        for (std::string w; in >> w;) {
            words.insert(w);
        }
        // A bit mask in the layout of d.commands, so the two can be compared directly.
        unsigned named = 0;
        for (const auto &c : algtool::command_table()) {
            named |= words.count(c.name) != 0 ? algtool::command_bit(c.cmd) : 0;
        }
        // x & (x - 1) clears the lowest set bit, so something is left only if two or more were
        // set: 0110 & 0101 is 0100, while 0100 & 0011 is 0.
        const bool shared = (d.commands & (d.commands - 1)) != 0;
        // An option used by one command, or whose help names no command, passes. With commands
        // 0111 and named 0011 the remainder is 0100, so the row fails for the command left out.
        EXPECT_FALSE(shared && named != 0 && (d.commands & ~named) != 0)
            << d.name << " is shown for commands " << d.commands << " but names only " << named
            << ": " << d.help;
    }
}

// Chart axes at round values: 1, 2 or 5 times a power of ten.
TEST(tool_report, axis_ticks_are_round)
{
    struct row {
        const char *name;
        double lo, hi;
        bool log;
        std::vector<double> ticks;
    };
    // Ticks stay inside the range and may sit on its ends: 0 to 2.98 stops at 2.5, while -100 to 0
    // includes both. Four decades in us_log carry 1, 2 and 5, giving 13 ticks; nine decades would
    // give 28 that way, so many_decades expects the powers of ten only.
    const row rows[] = {
        {"spectrum_16k", 7.8125, 8000, true, {10, 20, 50, 100, 200, 500, 1000, 2000, 5000}},
        {"spectrum_48k", 23.4, 24000, true, {50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
        {"time_3s", 0, 2.98, false, {0, 0.5, 1, 1.5, 2, 2.5}},
        {"time_24s", 0, 24, false, {0, 5, 10, 15, 20}},
        {"level_db", -100, 0, false, {-100, -80, -60, -40, -20, 0}},
        {"us_log", 0.1, 1000, true, {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}},
        {"many_decades", 1e-3, 1e6, true, {1e-3, 1e-2, 0.1, 1, 10, 100, 1e3, 1e4, 1e5, 1e6}},
        {"empty_range", 5, 5, false, {}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        // The last argument does not cap a log axis strictly: us_log passes 8 and expects 13
        // ticks.
        const std::vector<double> got = algtool::axis_ticks(c.lo, c.hi, c.log, c.log ? 8 : 6);
        // Must be fatal, because the loop below indexes the expected ticks by the size of the
        // result.
        ASSERT_EQ(got.size(), c.ticks.size()) << testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); i++) {
            // The tolerance is relative, so it suits 1e-3 and 1e6 alike. For an expected 0 it is
            // 0, and that tick must be exact.
            EXPECT_NEAR(got[i], c.ticks[i], std::fabs(c.ticks[i]) * 1e-9) << i;
        }
    }
    // The "k" form is expected for whole thousands only: 2000 becomes "2k", but 1500 stays "1500".
    const std::pair<double, const char *> labels[] = {{20, "20"},   {500, "500"},   {1000, "1k"},
                                                      {2000, "2k"}, {10000, "10k"}, {0.05, "0.05"},
                                                      {-40, "-40"}, {1500, "1500"}};
    for (const auto &[v, text] : labels) {
        EXPECT_EQ(algtool::tick_label(v), text);
    }
}

// The text of each element with class="a x" (or "a y") in the figure
// titled title, in order.
std::vector<std::string> axis_labels(const std::string &html, const std::string &title,
                                     const std::string &cls)
{
    std::vector<std::string> out;
    // The title has to be the complete text of an element, so a figure whose title merely contains
    // it is not picked. An unknown title gives an empty list, which fails the comparison in the
    // caller.
    const size_t at = html.find(">" + title + "<");
    if (at == std::string::npos) {
        return out;
    }
    const size_t end = html.find("</svg>", at);
    const std::string key = "class=\"" + cls + "\"";
    // The search stops at the end of this figure's svg, so labels of later figures are not
    // collected. When no key is left, find returns npos, which is never below end, and the loop
    // ends.
    for (size_t p = html.find(key, at); p < end; p = html.find(key, p + 1)) {
        const size_t open = html.find('>', p) + 1;
        out.push_back(html.substr(open, html.find('<', open) - open));
    }
    return out;
}

// The report says what produced it, its axes are labelled at round values,
// and the whole chain's line is drawn last, over the modules' lines.
TEST_F(tool_polish, report_records_its_origin_and_draws_round_axes)
{
    const std::string wav = std::string(ALGCHAIN_EXAMPLES_DIR) + "/voice/far_end.wav";
    const std::string report = dir_ + "/report.html";
    const std::vector<std::string> args = {"run",      "--store",
                                           store,      "--chain",
                                           "playback", "--module-path",
                                           lib_dir,    "--no-progress",
                                           "--set",    "gain_db=-6;ramp_ms=0",
                                           "--report", report,
                                           wav,        dir_ + "/out.wav"};
    const result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = algtest::read_file(report);

    // The report is expected to show a command that can be pasted into a shell. The --set string
    // is the argument with a ';', which would end the command there, so it is the one in quotes.
    std::string command = tool;
    for (const std::string &a : args) {
        command += " " + (a.find(';') != std::string::npos ? "'" + a + "'" : a);
    }
    for (const std::string &row :
         {"<th class=\"l\">command</th><td class=\"l\"><code>" + command + "</code>",
          "<th class=\"l\">store</th><td class=\"l\">" + store + "</td>",
          std::string("<th class=\"l\">chain</th><td class=\"l\">playback</td>"),
          std::string("<code>gain_db=-6;ramp_ms=0</code>, set when the chain was built, before its "
                      "first period"),
          std::string("<th class=\"l\">tool</th><td class=\"l\">algchain ")}) {
        EXPECT_NE(html.find(row), std::string::npos) << row;
    }
    const std::string date_row = "<th class=\"l\">date</th><td class=\"l\">";
    const size_t date = html.find(date_row);
    ASSERT_NE(date, std::string::npos);
    // Twenty characters is the length of YYYY-MM-DDTHH:MM:SSZ: the date takes positions 0 to 9,
    // 'T' is at 10 and 'Z' at 19. Only these fixed characters are checked, as the time differs on
    // each run.
    const std::string stamp = html.substr(date + date_row.size(), 20);
    EXPECT_EQ(stamp.size(), 20U);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], 'Z') << stamp;

    // The example recording is 16 kHz: the spectrum ends at 8 kHz.
    EXPECT_EQ(axis_labels(html, "Average spectrum, forward", "a x"),
              (std::vector<std::string>{"10", "20", "50", "100", "200", "500", "1k", "2k", "5k"}));
    EXPECT_EQ(axis_labels(html, "Level over time, forward", "a x"),
              (std::vector<std::string>{"0", "0.5", "1", "1.5", "2", "2.5"}));
    EXPECT_EQ(axis_labels(html, "Level over time, forward", "a y"),
              (std::vector<std::string>{"-100", "-80", "-60", "-40", "-20", "0"}));
    const std::vector<std::string> us = axis_labels(html, "Time per period, forward", "a y");
    ASSERT_FALSE(us.empty());
    for (const std::string &v : us) {
        // Strips leading zeros and the point to reach the first significant digit: "0.05" gives 5
        // and "20" gives 2. The measured times vary from run to run, so the labels are checked for
        // being round, not for their values. A label must hold a non-zero digit.
        EXPECT_NE(std::string("125").find(v.substr(v.find_first_not_of("0.")).substr(0, 1)),
                  std::string::npos)
            << v;
    }

    // The time figure: the whole chain's line last, in its own colour.
    const size_t fig = html.find(">Time per period, forward<");
    ASSERT_NE(fig, std::string::npos);
    const std::string svg = html.substr(fig, html.find("</svg>", fig) - fig);
    // Later svg elements are painted over earlier ones, so the last polyline in the text is the
    // one on top.
    const size_t last_line = svg.rfind("<polyline");
    ASSERT_NE(last_line, std::string::npos);
    const std::string last = svg.substr(last_line, svg.find('>', last_line) - last_line);
    EXPECT_NE(last.find("stroke=\"#111\" stroke-width=\"2.4\""), std::string::npos) << last;
    // First and last occurrence at the same position means exactly one, since the check above has
    // already found one.
    EXPECT_EQ(svg.find("stroke=\"#111\""), svg.rfind("stroke=\"#111\"")) << "one line in #111";
    EXPECT_NE(svg.find(">whole chain<"), std::string::npos);
}

// The manual page shows each command at work and points at the documents
// where they are installed, not at the source tree.
TEST(tool_man_page, has_examples_and_points_at_the_installed_docs)
{
    const std::string man = algtool::man_page();
    const size_t examples = man.find("\n.SH EXAMPLES\n");
    ASSERT_NE(examples, std::string::npos);
    // The search for the next heading starts one character on, otherwise it would find the
    // EXAMPLES heading itself and give an empty section.
    const std::string section = man.substr(examples, man.find("\n.SH ", examples + 1) - examples);
    for (const auto &c : algtool::command_table()) {
        const std::string line = std::string("algchain ") + c.name;
        // An example counts if it opens a no-fill block or stands directly after an opening
        // parenthesis. A mention of the command in running text does not.
        EXPECT_TRUE(section.find("\n.nf\n" + line) != std::string::npos ||
                    section.find("(" + line) != std::string::npos)
            << c.name << " has no example";
    }
    const size_t see_also = man.find("\n.SH SEE ALSO\n");
    ASSERT_NE(see_also, std::string::npos);
    EXPECT_EQ(man.find(" docs/store-format.md"), std::string::npos) << "a path of the tree";
    // Searching from the heading onwards means that a path given only earlier in the page does not
    // satisfy this.
    EXPECT_NE(man.find("<prefix>/share/doc/algchain/store-format.md", see_also), std::string::npos);
}

}  // namespace
