// The built tool for module and store authors: describe on every pack
// module and on the skeleton, the module search, the located refusal of
// --set and the queries of --get.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using result = algtest::tool_result;

// The build must define these macros as string literals. They become std::string objects here so
// that the tests can append file names with a plain +.
const std::string tool = ALGCHAIN_TOOL;
const std::string lib_dir = ALGCHAIN_LIB_DIR;
const std::string skeleton_dir = ALGCHAIN_SKELETON_DIR;
const std::string store = std::string(ALGCHAIN_EXAMPLES_DIR) + "/audiohal_alg_store.xml";

// Every test gets its own fixture object. The tests put the files they make under dir_, which is
// also handed to run_captured, and some use it as a search folder that holds none of the modules
// asked for.
class tool_authoring : public algtest::tool_fixture {
protected:
    tool_authoring() : tool_fixture("algchain_authoring_") {}

    // Runs the tool without the caller's module search path; env adds
    // "VAR=value" entries to the environment.
    result run(std::vector<std::string> args, const std::vector<std::string> &env = {})
    {
        // args is taken by value, so putting the tool in front as the program to run leaves the
        // caller's list alone. Tests that keep their arguments in a variable, such as as_json
        // further down, can pass it directly.
        args.insert(args.begin(), tool);
        // The inherited ALGCHAIN_MODULE_PATH has to go, or a developer's own setting could decide
        // which library a test loads. module_search_order passes the same variable through env and
        // expects the tool to see it, so an entry in env must survive the removal.
        return algtest::run_captured(args, algtest::tool_environment(env, {"ALGCHAIN_MODULE_PATH"}),
                                     dir_);
    }
};

// param and range go together: the loop over the table tests only param for null and then searches
// for range, so an entry with a param must have a range too.
struct pack_module {
    const char *name;
    const char *param;  // one parameter it declares, or null
    const char *range;  // as describe prints it
};

// One name yields all that the loop looks for: "gain" stands for libalg_gain.so, gain_module_itf,
// the descriptor gain and the module gain. A library that departs from this pattern needs its own
// test, not a row here.
const pack_module pack[] = {
    {"gain", "gain_db", "-120 to 40"}, {"convert", nullptr, nullptr},
    {"mix", nullptr, nullptr},         {"resample", "quality", "0 to 10"},
    {"aec", "filter_ms", "10 to 500"},
};

TEST_F(tool_authoring, describe_shows_every_pack_module)
{
    for (const pack_module &m : pack) {
        SCOPED_TRACE(m.name);
        const result r = run({"describe", "--module-path", lib_dir, m.name});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string name = m.name;
        // rfind with position 0 can match only at the start, so this is a prefix test: the path
        // must be the very first line of the output, not merely somewhere in it.
        EXPECT_EQ(r.out.rfind(lib_dir + "/libalg_" + name + ".so\n", 0), 0U) << r.out;
        EXPECT_NE(r.out.find("  interface   " + name + "_module_itf\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  descriptor  " + name + "\n"), std::string::npos) << r.out;
        // The blank after the name ends the word, so a module whose name only begins with the
        // expected one does not match.
        EXPECT_NE(r.out.find("  module      " + name + " "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  formats     PCM_16_BIT"), std::string::npos) << r.out;
        if (m.param != nullptr) {
            EXPECT_NE(r.out.find("    " + std::string(m.param) + " "), std::string::npos);
            // The range is looked for in the whole output, not on the parameter's own line, so
            // this alone does not prove that the range belongs to m.param.
            EXPECT_NE(r.out.find(m.range), std::string::npos) << r.out;
        }
    }
}

TEST_F(tool_authoring, describe_json_carries_every_field_of_a_parameter)
{
    const result r = run({"describe", lib_dir + "/libalg_gain.so", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["library"], lib_dir + "/libalg_gain.so");
    // j is const, and there [] cannot add what is missing: an absent index or key is undefined
    // behaviour, not a null value. The size is therefore asserted before element 0 is used.
    ASSERT_EQ(j["interfaces"].size(), 1U);
    const auto &itf = j["interfaces"][0];
    EXPECT_EQ(itf["interface"], "gain_module_itf");
    EXPECT_EQ(itf["descriptor_name"], "gain");
    EXPECT_TRUE(itf["described"]);
    EXPECT_EQ(itf["module"]["name"], "gain");
    // Numbers as numbers, lists as lists.
    std::map<std::string, nlohmann::json> params;
    // Keyed by name, the parameters can be checked whatever order the tool lists them in. The map
    // is not const, so looking up a missing key such as ramp_ms yields a null value, and the
    // checks on it fail instead of crashing.
    for (const auto &p : itf["params"]) {
        params[p["key"].get<std::string>()] = p;
    }
    ASSERT_EQ(params.count("gain_db"), 1U) << r.out;
    const nlohmann::json &gain_db = params["gain_db"];
    EXPECT_EQ(gain_db["min"], -120.0);
    EXPECT_TRUE(gain_db["min"].is_number()) << gain_db;
    EXPECT_EQ(gain_db["max"], 40.0);
    EXPECT_EQ(gain_db["default"], 0.0);
    EXPECT_EQ(gain_db["unit"], "dB");
    EXPECT_EQ(gain_db["access"], nlohmann::json::array({"set", "get"}));
    // Equality in this JSON library ignores the kind of number, so 1000.0 would also equal 1000.
    // Only this check tells that the limit of a whole-number parameter is written as an integer.
    EXPECT_TRUE(params["ramp_ms"]["max"].is_number_integer()) << params["ramp_ms"];
    EXPECT_EQ(params["ramp_ms"]["max"], 1000);
    ASSERT_GE(itf["formats"].size(), 2U);
    // A braced list of pairs that each begin with a string becomes a JSON object, so this compares
    // the whole entry: a further field in the format would fail it, as would another format in
    // first place.
    EXPECT_EQ(itf["formats"][0], nlohmann::json({{"name", "PCM_16_BIT"},
                                                 {"store_name", "AUDIO_FORMAT_PCM_16_BIT"},
                                                 {"code", 1}}));

    // An enum's values as a list.
    const result voice = run({"describe", lib_dir + "/libalg_voice.so", "--json"});
    ASSERT_EQ(voice.status, 0) << voice.err;
    // The checks sit inside a loop and an if, so without this flag a library that no longer
    // declared aec_level would pass with nothing checked.
    bool found = false;
    // The document needs a name of its own. Looping straight over a member of parse's temporary
    // result would leave the reference dangling, as the temporary would be gone before the first
    // pass.
    const nlohmann::json voice_doc = nlohmann::json::parse(voice.out);
    for (const auto &p : voice_doc["interfaces"][0]["params"]) {
        if (p["key"] == "aec_level") {
            found = true;
            EXPECT_EQ(p["values"], nlohmann::json::array({"low", "moderate", "high"}));
            EXPECT_EQ(p["default"], "high");
        }
    }
    EXPECT_TRUE(found) << voice.out;
}

// Any shared library can be named: one without a module interface gets one
// short line with the count of what it exports, --verbose the list.
TEST_F(tool_authoring, describe_a_library_without_a_module_interface)
{
    const std::string lib = lib_dir + "/libalgchain.so";
    const result r = run({"describe", lib});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = r.err_lines();
    ASSERT_EQ(lines.size(), 1U) << r.err;
    // Only the start of the line is fixed, since the count after it changes whenever the library
    // gains or loses an export. The next two checks see that the names themselves stay out of the
    // line: it is short, and a known export is not in it.
    EXPECT_EQ(lines[0].rfind("algchain: " + lib +
                                 ": no module interface found; exported "
                                 "functions: ",
                             0),
              0U)
        << lines[0];
    EXPECT_LT(lines[0].size(), 200U);
    EXPECT_EQ(lines[0].find("alg_chain_init"), std::string::npos);

    const result v = run({"describe", "--verbose", lib});
    EXPECT_EQ(v.status, 1);
    const std::vector<std::string> listed = algtest::lines_of(v.out, "");
    EXPECT_NE(std::find(listed.begin(), listed.end(), "alg_chain_init"), listed.end()) << v.out;
    // Ties the two forms together: the number in the short message must equal the number of lines
    // --verbose prints. With 120 names listed, the message must hold ": 120 (". Standard output
    // may thus carry nothing but names, one to a line, as a heading would upset the count.
    EXPECT_NE(lines[0].find(": " + std::to_string(listed.size()) + " ("), std::string::npos)
        << lines[0];
}

// Without the answer: what the library and its instances still tell.
TEST_F(tool_authoring, describe_without_a_self_description_lists_interfaces_and_names)
{
    const result r = run({"describe", lib_dir + "/libalgchain_probe.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The probe library has eight interfaces, numbered 0 to 7. Each search string spans two lines,
    // so for 3 the line of probe_itf_3 must be followed directly by that of probe_3: this checks
    // the pairing, not just that both names appear.
    for (int i = 0; i < 8; i++) {
        const std::string n = std::to_string(i);
        EXPECT_NE(r.out.find("  interface   probe_itf_" + n + "\n  descriptor  probe_" + n + "\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("no self-description"), std::string::npos);
}

TEST_F(tool_authoring, describe_refuses_what_it_cannot_use)
{
    struct row {
        const char *name;
        std::vector<std::string> args;
        const char *message;
        int status;
    };
    const std::string gain = lib_dir + "/libalg_gain.so";
    // Status 1 is for a library or symbol that cannot be used, 2 for a command line that is itself
    // wrong, as with two libraries. The first row matters because dlsym on a library's handle also
    // searches its dependencies: a symbol found that way must still be refused when the named
    // library does not define it itself.
    const row rows[] = {
        {"symbol_of_a_dependency",
         {"describe", gain, "--interface", "alg_chain_init"},
         "does not define alg_chain_init",
         1},
        {"absent_symbol", {"describe", gain, "--interface", "nothing_itf"}, "does not define", 1},
        {"no_such_module",
         {"describe", "--module-path", dir_, "nosuch"},
         "no libalg_nosuch.so or nosuch.so in the module search path (",
         1},
        {"not_a_library", {"describe", store}, "cannot load", 1},
        {"two_libraries", {"describe", gain, gain}, "algchain describe needs [LIB]", 2},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The store names its modules: run and check find them on the module
// search path (here the build tree's lib beside the tool) without --lib.
TEST_F(tool_authoring, the_pack_is_found_by_the_names_the_store_gives)
{
    const std::string examples = ALGCHAIN_EXAMPLES_DIR;
    // Neither --module-path nor --lib is given, and run() has removed ALGCHAIN_MODULE_PATH, so the
    // modules can come only from the tool's default search. Adding any of these here would take
    // away the point of the test.
    const result r = run({"run", "--store", store, "--chain", "voice_call", "--by-index",
                          examples + "/voice/mic.wav", dir_ + "/clean.wav", "--reverse",
                          examples + "/voice/far_end.wav", dir_ + "/reference.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("chain voice_call (by index)"), std::string::npos) << r.out;
    const result check = run({"check", "--store", store, "--chain", "playback"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("chain playback: ok, 3 module(s)"), std::string::npos);
}

// Without a library, describe lists the module search path, as gst-inspect
// does: each module of the pack once, by name, with its file, its interface
// function and what it says it does; a folder first on the path wins.
TEST_F(tool_authoring, describe_without_a_library_lists_the_pack)
{
    const result r = run({"describe", "--module-path", lib_dir});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"aec", "convert", "gain", "mix", "resample", "voice"}) {
        SCOPED_TRACE(name);
        const std::string file = lib_dir + "/libalg_" + name + ".so";
        std::vector<std::string> rows;
        // A line counts only if it begins with the module's name and a blank and also holds the
        // full path of its file. Asking for exactly one such line catches a module listed twice as
        // well as one left out, and makes rows[0] valid below.
        for (const std::string &line : algtest::lines_of(r.out, std::string(name) + " ")) {
            if (line.find(file) != std::string::npos) {
                rows.push_back(line);
            }
        }
        ASSERT_EQ(rows.size(), 1U) << r.out;
        EXPECT_NE(rows[0].find(std::string(name) + "_module_itf"), std::string::npos) << rows[0];
    }
    EXPECT_NE(r.out.find("volume in dB with mute, in place"), std::string::npos) << r.out;

    const result j = run({"describe", "--module-path", lib_dir, "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const nlohmann::json doc = nlohmann::json::parse(j.out);
    ASSERT_GE(doc["modules"].size(), 6U);
    // Index 2 relies on the list being sorted by name: aec, convert, gain. More modules are
    // allowed by the size check, but one that sorts before gain would move it and this index with
    // it.
    EXPECT_EQ(doc["modules"][2]["name"], "gain");
    EXPECT_EQ(doc["modules"][2]["interface"], "gain_module_itf");
}

// dlopen ignores the section headers, so a library loads whatever they say;
// the export list is read from them and must not trust a single offset.
TEST_F(tool_authoring, describe_survives_bad_section_headers)
{
    const std::string good = algtest::read_file(lib_dir + "/libalg_gain.so");
    Elf64_Ehdr eh;
    // The bytes are copied into the struct because a string's buffer gives no promise of the
    // alignment an ELF header needs. The Elf64 types also tie this test to 64-bit libraries.
    std::memcpy(&eh, good.data(), sizeof(eh));
    // Gives the file offset of section header i. It reads eh by reference on every call, so eh
    // must keep the values of the good file; the loop below changes a copy for that reason.
    auto header_at = [&](size_t i) { return eh.e_shoff + i * sizeof(Elf64_Shdr); };
    // Zero can stand for "not found" because section 0 of an ELF file is the reserved null entry
    // and never a symbol table.
    size_t dynsym = 0;
    for (size_t i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh;
        std::memcpy(&sh, good.data() + header_at(i), sizeof(sh));
        dynsym = sh.sh_type == SHT_DYNSYM ? i : dynsym;
    }
    ASSERT_NE(dynsym, 0u);
    Elf64_Shdr sym;
    std::memcpy(&sym, good.data() + header_at(dynsym), sizeof(sym));
    const uint64_t tera = uint64_t{1} << 40;
    // Offsets whose sum with a size or an index wraps around to a small number.
    const struct {
        const char *name;
        size_t header;  // the section header changed; SIZE_MAX: the file header
        uint64_t offset, size;
    } rows[] = {
        {"dynstr_end_wraps", sym.sh_link, ~uint64_t{0} - tera + 1, tera + 10},
        {"table_offset_wraps", SIZE_MAX, ~uint64_t{0} - 63, 0},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        if (c.header == SIZE_MAX) {
            Elf64_Ehdr h = eh;
            h.e_shoff = c.offset;
            std::memcpy(bad.data(), &h, sizeof(h));
        } else {
            Elf64_Shdr sh;
            std::memcpy(&sh, good.data() + header_at(c.header), sizeof(sh));
            sh.sh_offset = c.offset;
            sh.sh_size = c.size;
            std::memcpy(bad.data() + header_at(c.header), &sh, sizeof(sh));
        }
        const std::string lib = write(std::string("lib") + c.name + ".so", bad);
        // The damaged headers must end in an ordinary refusal with status 1, where a crash would
        // give some other status and no message.
        const result r = run({"describe", lib});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("exports no function"), std::string::npos) << r.err;
        // The library itself is sound: its interface is still found by name.
        const result named = run({"describe", lib, "--interface", "gain_module_itf"});
        EXPECT_EQ(named.status, 0) << named.err;
        EXPECT_NE(named.out.find("gain"), std::string::npos) << named.out;
    }
}

// --module-path in order, then ALGCHAIN_MODULE_PATH; NAME=PATH wins.
TEST_F(tool_authoring, module_search_order)
{
    // dir_ stands first and holds no skeleton library, so the search has to go on past a folder
    // without a match to reach skeleton_dir.
    const result from_env =
        run({"describe", "skeleton"}, {"ALGCHAIN_MODULE_PATH=" + dir_ + ":" + skeleton_dir});
    ASSERT_EQ(from_env.status, 0) << from_env.err;
    EXPECT_EQ(from_env.out.rfind(skeleton_dir + "/libalg_skeleton.so\n", 0), 0U) << from_env.out;

    const result first_path =
        run({"describe", "--module-path", lib_dir, "--module-path", skeleton_dir, "gain"},
            {"ALGCHAIN_MODULE_PATH=" + skeleton_dir});
    ASSERT_EQ(first_path.status, 0) << first_path.err;
    EXPECT_EQ(first_path.out.rfind(lib_dir + "/libalg_gain.so\n", 0), 0U);

    // check with --lib NAME from the search, and one NAME=PATH that the
    // search would not find.
    std::vector<std::string> args = {"check",
                                     "--store",
                                     store,
                                     "--chain",
                                     "playback",
                                     "--module-path",
                                     lib_dir,
                                     "--lib",
                                     "convert",
                                     "--lib",
                                     "mix",
                                     "--lib",
                                     "gain=" + lib_dir + "/libalg_gain.so"};
    const result check = run(args, {"ALGCHAIN_MODULE_PATH=" + dir_});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("chain playback: ok, 3 module(s)"), std::string::npos) << check.out;
}

TEST_F(tool_authoring, set_refusals_name_the_key_and_the_range_and_get_answers)
{
    const std::string wav = std::string(ALGCHAIN_EXAMPLES_DIR) + "/voice/far_end.wav";
    std::vector<std::string> base = {"run",      "--store",       store,   "--chain",
                                     "playback", "--module-path", lib_dir, "--lib",
                                     "convert",  "--lib",         "gain",  "--lib",
                                     "mix",      "--no-progress", wav,     dir_ + "/out.wav"};
    // where selects the stream to search: "err" means standard error, and anything else is taken
    // as standard output.
    struct row {
        const char *name;
        const char *set;
        int status;
        const char *where;  // "err" or "out"
        const char *message;
    };
    // An unknown key by itself fails the run, but next to a key that was taken it is only noted on
    // standard output and the status stays 0. A refused value fails the run even if the other pair
    // is valid: for "gain_db=-3;mute=2" the message must name mute and its range, not gain_db.
    const row rows[] = {
        {"out_of_range", "gain_db=50", 1, "err",
         "no module of chain playback took \"gain_db=50\" (-2); module gain refused gain_db=50; "
         "valid values: -120 to 40 dB"},
        {"unknown_key", "loudness=3", 1, "err",
         "no module takes loudness; the modules take dither, gain_db, mute, ramp_ms"},
        {"one_unknown_of_two", "gain_db=-6;loudness=3", 0, "out",
         "no module recognised the parameter \"loudness\" of --set \"gain_db=-6;loudness=3\" (no "
         "module takes loudness; the modules take dither, gain_db, mute, ramp_ms)"},
        // The pair in range is not the one named.
        {"second_of_two_out_of_range", "gain_db=-3;mute=2", 1, "err",
         "no module of chain playback took \"gain_db=-3;mute=2\" (-2); module gain refused "
         "mute=2; valid values: 0 to 1\n"},
        {"first_of_two_out_of_range", "gain_db=50;mute=1", 1, "err",
         "(-2); module gain refused gain_db=50; valid values: -120 to 40 dB\n"},
        {"not_a_number", "gain_db=loud", 1, "err", "module gain refused gain_db=loud; valid "},
        {"not_whole", "ramp_ms=2.5", 1, "err", "module gain refused ramp_ms=2.5; valid values: "},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = base;
        // The options go in right after "run", ahead of the two files that end the list. args is a
        // fresh copy for each row, so one row's --set does not pile up on the next.
        args.insert(args.begin() + 1, {"--set", c.set, "--get", "gain_db"});
        const result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &text = std::string(c.where) == "err" ? r.err : r.out;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // The value read back shows that gain_db was applied although the key beside it was
        // unknown. The -6 belongs to the only row with status 0; another succeeding row with a
        // different gain would need its own expected value.
        if (c.status == 0) {
            EXPECT_NE(r.out.find("  get gain_db: gain_db=-6"), std::string::npos) << r.out;
        }
    }
}

// A query string across modules: the chain stops at the first module that
// answers any key, so each key is asked on its own; one no module answers
// is named, and the run's status says so.
TEST_F(tool_authoring, get_answers_each_key_across_modules)
{
    const std::string wav = std::string(ALGCHAIN_EXAMPLES_DIR) + "/voice/far_end.wav";
    struct row {
        const char *name;
        const char *keys;
        int status;
        const char *line;
    };
    // The expected lines fix the layout too: answers come first, joined by semicolons in the order
    // asked, and unanswered keys are gathered at the end, so "pole;gain_db" prints gain_db=0
    // before it names pole. One unanswered key is enough for status 1.
    const row rows[] = {
        // convert, ahead of gain, answers latency_frames.
        {"two_modules", "gain_db;latency_frames", 0,
         "  get gain_db;latency_frames: gain_db=0;latency_frames=0\n"},
        {"one_unanswered", "pole;gain_db", 1,
         "  get pole;gain_db: gain_db=0; no module answered pole\n"},
        {"none_answered", "pole;zero", 1, "  get pole;zero: no module answered pole, zero\n"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const result r = run({"run", "--store", store, "--chain", "playback", "--module-path",
                              lib_dir, "--no-progress", "--get", c.keys, wav, dir_ + "/out.wav"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

// Input and output levels are in every summary, not only beside a report
// or a reverse run.
TEST_F(tool_authoring, every_run_reports_input_and_output_levels)
{
    const std::string wav = std::string(ALGCHAIN_EXAMPLES_DIR) + "/voice/far_end.wav";
    // For run, --json takes a file to write, unlike describe and check, which print the JSON on
    // standard output.
    const std::string json_file = dir_ + "/summary.json";
    const result r = run({"run", "--store", store, "--chain", "playback", "--module-path", lib_dir,
                          "--no-progress", "--json", json_file, wav, dir_ + "/out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The run has no reverse stream, so one line for each side is the right count; the blanks in
    // the prefix are part of what is matched.
    EXPECT_EQ(algtest::lines_of(r.out, "           in   peak ").size(), 1U) << r.out;
    EXPECT_EQ(algtest::lines_of(r.out, "           out  peak ").size(), 1U) << r.out;
    const nlohmann::json j = nlohmann::json::parse(algtest::read_file(json_file));
    for (const char *side : {"input", "output"}) {
        SCOPED_TRACE(side);
        // The object check comes before the fields are read, since indexing a const null value by
        // key throws. is_number also rejects an infinite peak, which this JSON library writes as
        // null.
        const auto &level = j["directions"]["forward"][side]["level"];
        ASSERT_TRUE(level.is_object()) << level;
        EXPECT_TRUE(level["peak_dbfs"].is_number()) << level;
        EXPECT_GT(level["samples"].get<uint64_t>(), 0U);
    }
}

// check with the real modules: the located line of lint when a chain fails,
// and every stream a by-index chain's lists allow.
TEST_F(tool_authoring, check_locates_failures_and_walks_every_listed_stream)
{
    // in16 and f16 differ only in the format. In chain c the convert module puts out float while
    // gain after it is configured for 16-bit input, and this one mismatch is what makes the chain
    // fail.
    const std::string in16 = "sample_rate=\"AUDIO_SAMPLE_RATE_16K\" channel_num=\"1\" "
                             "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
                             "interlace=\"NONE_INTERLACED\"";
    const std::string f16 = "sample_rate=\"AUDIO_SAMPLE_RATE_16K\" channel_num=\"1\" "
                            "format=\"AUDIO_FORMAT_PCM_FLOAT\" period=\"PERIOD_NORMAL\" "
                            "interlace=\"NONE_INTERLACED\"";
    const std::string path = dir_ + "/store.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it. The layout of the text matters: the expected position 7:15 is
    // gain's input element, on the seventh line after six blanks and the eight characters of
    // <config>. Changing line breaks or indentation above it moves that position.
    std::ofstream(path)
        << "<s>\n  <c>\n"
           "    <module><handle lib=\"convert\" itf=\"convert_module_itf\"/>\n"
           "      <config><input " +
               in16 + "/><output " + f16 +
               "/></config>\n"
               "    </module>\n"
               "    <module><handle lib=\"gain\" itf=\"gain_module_itf\"/>\n"
               "      <config><input " +
               in16 + "/><output " + in16 +
               "/></config>\n"
               "    </module>\n  </c>\n"
               "  <v>\n    <module><handle lib=\"mix\" itf=\"mix_module_itf\"/>\n"
               "      <config>\n"
               "        <input sample_rate=\"AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_16K\" "
               "channel_num=\"2,1\" format=\"AUDIO_FORMAT_PCM_16_BIT\" "
               "period=\"PERIOD_NORMAL\" interlace=\"ALL_INTERLACED\"/>\n"
               "        <output sample_rate=\"AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_16K\" "
               "channel_num=\"1\" format=\"AUDIO_FORMAT_PCM_16_BIT\" "
               "period=\"PERIOD_NORMAL\" interlace=\"ALL_INTERLACED\"/>\n"
               "      </config>\n    </module>\n  </v>\n</s>\n";
    // Without --chain both chains are checked, and by-index applies to v alone. The status is 1
    // because c fails, even though v is ok.
    const result r = run({"check", "--store", path, "--by-index=v", "--module-path", lib_dir,
                          "--lib", "convert", "--lib", "gain", "--lib", "mix"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chain c: FAILED, alg_chain_init returned -14\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(path + ":7:15: chain c, module 1 (gain), config input: "
                                "AUDIO_SAMPLE_RATE_16K, 1 ch, AUDIO_FORMAT_PCM_16_BIT, "
                                "PERIOD_NORMAL, NONE_INTERLACED does not fit the output of module "
                                "0; valid values: AUDIO_SAMPLE_RATE_16K, 1 ch, "
                                "AUDIO_FORMAT_PCM_FLOAT, PERIOD_NORMAL, NONE_INTERLACED\n"),
              std::string::npos)
        << r.out;
    // v builds for its first stream; mono streams find no second channel item.
    EXPECT_NE(r.out.find("chain v: ok, 1 module(s), by index\n"), std::string::npos) << r.out;
    // Four streams come from two sample rates times two input channel counts. The output lists a
    // single channel count, so by index only the first input item, 2 channels, has a partner: both
    // rates build with it, and both mono streams fail.
    EXPECT_NE(r.out.find("  streams the lists allow: 4, 2 build\n"
                         "    forward 48000 Hz, 1 ch, format 1, reverse 0 Hz, 0 ch, format 0: "
                         "FAILED, parse config failed [48000 -22 1]\n"),
              std::string::npos)
        << r.out;

    std::vector<std::string> as_json = {
        "check",   "--store", path,   "--by-index=v", "--json", "--module-path", lib_dir, "--lib",
        "convert", "--lib",   "gain", "--lib",        "mix"};
    const result j = run(as_json);
    EXPECT_EQ(j.status, 1);
    const nlohmann::json doc = nlohmann::json::parse(j.out);
    // Chains appear in the order of the store file, so index 0 is c and index 1 is v. The size is
    // asserted first because doc is const and the lines below index into it.
    ASSERT_EQ(doc["chains"].size(), 2U);
    EXPECT_EQ(doc["chains"][0]["ok"], false);
    EXPECT_EQ(doc["chains"][0]["result"], -14);
    ASSERT_EQ(doc["chains"][0]["located"].size(), 1U);
    EXPECT_EQ(doc["chains"][0]["located"][0].get<std::string>().rfind(path + ":7:15: chain c", 0),
              0U);
    EXPECT_EQ(doc["chains"][1]["ok"], true);
    EXPECT_EQ(doc["chains"][1]["modules"][0]["forward"]["output"]["channels"], 1);
    EXPECT_EQ(doc["chains"][1]["streams"]["allowed"], 4);
    EXPECT_EQ(doc["chains"][1]["streams"]["build"], 2);

    const result example = run({"check", "--store", store, "--chain", "voice_call", "--by-index",
                                "--module-path", lib_dir, "--lib", "convert", "--lib", "gain",
                                "--lib", "mix", "--lib", "resample", "--lib", "aec"});
    EXPECT_EQ(example.status, 0) << example.out << example.err;
    EXPECT_NE(example.out.find("  streams the lists allow: 11, 11 build\n"), std::string::npos)
        << example.out;
}

}  // namespace
