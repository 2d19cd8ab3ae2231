/*
 * Drives the algorithm-chain XML parser, from its single steps up to the whole parse, and checks
 * return values, the structures left behind and the captured log lines. Tests of a step that reads
 * XML open a fixture document, put a cursor on one case element and call the internal function,
 * mostly from tables of cases. Whole-parse tests go through a fixture helper that also checks that
 * the caller's configuration stays unchanged and that a failed parse leaves the output pointer
 * alone. Interface checks rest on two module libraries opened with dlopen, whose handles must stay
 * open for as long as the pointers found through them are used.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "algchain.h"
#include "log_capture.h"
#include "xml/alg_xml_internal.h"
#include "xml/alg_xml_steps.h"
#include "xml_log_lines.h"
#include "xml_test_support.h"

namespace {

using algtest::log_capture;
using xmltest::D;
using xmltest::E;
using xmltest::fixture;
using xmltest::I;
using xmltest::line;
using xmltest::parse_lines;
using xmltest::scratch_dir;
using xmltest::utils_lib;

// The two fixture module libraries, opened as a HAL would open them.
class module_libs {
public:
    // Uses EXPECT rather than ASSERT because a fatal assertion returns from its function, which a
    // constructor cannot do. A failed open is therefore reported, but the test goes on with a null
    // handle.
    module_libs()
    {
        one = dlopen(ALGCHAIN_XML_MODULE_ONE, RTLD_NOW);
        two = dlopen(ALGCHAIN_XML_MODULE_TWO, RTLD_NOW);
        EXPECT_NE(one, nullptr);
        EXPECT_NE(two, nullptr);
    }
    // Closing may unmap the libraries, so an interface pointer obtained from them must not be
    // followed after this object is gone. Tests declare the object first, so that it is destroyed
    // last.
    ~module_libs()
    {
        dlclose(one);
        dlclose(two);
    }
    // Finds the expected interface table by calling the library's own module_itf, independently of
    // the parser. That call would count like one made by the parser, so the counter is saved
    // before it and put back afterwards; tests that count calls are then not disturbed by
    // comparisons.
    const alg_module_itf *table(void *lib) const
    {
        auto f = reinterpret_cast<alg_module_itf_func>(dlsym(lib, "module_itf"));
        int *calls = calls_of(lib);
        int before = *calls;
        const alg_module_itf *t = f();
        *calls = before;
        return t;
    }
    // Returns the address of the call counter that the library exports, not a copy, so a caller
    // can read it before and after a parse.
    static int *calls_of(void *lib) { return static_cast<int *>(dlsym(lib, "module_itf_calls")); }

    void *one = nullptr;
    void *two = nullptr;
};

alg_chain_cfg make_chain_cfg(const module_libs &libs, const std::string &name)
{
    // Value initialisation zeroes the whole structure. The copy below relies on it: at most
    // sizeof(cfg.name) - 1 bytes are written, so the last byte of the name stays zero and a longer
    // name is cut but still terminated.
    alg_chain_cfg cfg{};
    memcpy(cfg.name, name.data(), std::min(name.size(), sizeof(cfg.name) - 1));
    // Two entries are in use, and the remaining slots stay zero. Interface cases edit this table
    // afterwards, and the default of opening() in the chain fixture expects this count of 2.
    cfg.lib_num = 2;
    cfg.libs[0] = {"one", libs.one};
    cfg.libs[1] = {"two", libs.two};
    return cfg;
}

bool same(const alg_cfg &a, const alg_cfg &b)
{
    // Compares raw bytes, so the reserved fields and period_size count as well. A parser that
    // wrote into a field the case does not expect to change would fail here.
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// Lists the fields in a fixed order for failure messages: rate, channels, format, interlace,
// reserved1, period, period_size, reserved2. The reserved values are included because same()
// compares them too.
std::string show(const alg_cfg &c)
{
    return "{" + std::to_string(c.sample_rate) + " " + std::to_string(c.channel_num) + " " +
           std::to_string(c.format) + " " + std::to_string(c.interlace) + " " +
           std::to_string(c.reserved1) + " " + std::to_string(c.period) + " " +
           std::to_string(c.period_size) + " " + std::to_string(c.reserved2) + "}";
}

// A macro rather than a function, so that a failure is reported at the line of the test. Each
// argument appears twice, in the comparison and in the message, so it should have no side effects.
#define EXPECT_CFG(actual, expected)                                                               \
    EXPECT_TRUE(same(actual, expected)) << show(actual) << " != " << show(expected)

// A document of step cases, with the cursor moved to one case element.
class step_doc {
public:
    explicit step_doc(const std::string &file)
    {
        // The result is only remembered here. A failed open is reported by at(), and the
        // destructor then skips the close.
        ok_ = u.ops.open_xml(fixture(file).c_str(), &doc_) == 0;
    }
    ~step_doc()
    {
        if (ok_) {
            u.ops.close_xml(&doc_);
        }
    }
    // Copies the document's cursor first and moves only the copy, so one step_doc can serve
    // several lookups in a row, each starting from the same place. The tag is passed with the "-T"
    // prefix that find_node is given throughout these tests. A missing element is reported with
    // its tag, but the cursor is returned all the same.
    xml_cursor at(const std::string &tag)
    {
        xml_cursor c{};
        EXPECT_TRUE(ok_);
        EXPECT_EQ(u.ops.copy_cursor(&c, &doc_), 0);
        EXPECT_EQ(u.ops.find_node(&c, ("-T" + tag).c_str()), 0) << tag;
        return c;
    }
    // Declared before doc_ and closed after it: the destructor body still needs u.ops to close the
    // document, and members are destroyed only once that body has finished.
    utils_lib u;

private:
    xml_cursor doc_{};
    bool ok_ = false;
};

// ---------------------------------------------------------------------------
// Direct route: one input element.

struct direct_case {
    // Serves as the element name in direct_config.xml and as the suffix of the test name, so it
    // must be unique and hold only letters, digits and underscores.
    const char *name;
    int32_t ret;
    // The whole expected output, also on failure: fields read before the error keep their values
    // and the rest stay zero.
    alg_cfg cfg;
    std::vector<line> lines;
};

// GoogleTest finds this overload by argument type and prints the case by name in its messages,
// instead of dumping the bytes of the structure.
void PrintTo(const direct_case &c, std::ostream *os)
{
    *os << c.name;
}

// Function names expected in log lines. They must match the names the parser logs, so renaming a
// function there means changing them here.
const char *const from_map = "parse_config_from_map";
const char *const from_str = "parse_config_value_from_str";

// The failure cases fix the order in which fields are read: rate, channels, format, period,
// interlace. For example, channels_zero keeps the 48000 already stored and leaves all later fields
// at 0, while interlace_unknown has its period of 2500 stored before the last field fails. A bad
// or missing attribute gives -2; a missing input element gives -22 and touches nothing.
const direct_case direct_cases[] = {
    {"ok", 0, algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000), {}},
    {"other_values", 0, algtest::cfg().rate(11025).channels(8).format(5).period_us(2000000), {}},
    {"rate_as_number", -2, alg_cfg{}, {E(from_map, "get value from 48000 failed")}},
    {"rate_lower_case",
     -2,
     alg_cfg{},
     {E(from_map, "get value from audio_sample_rate_48k failed")}},
    {"rate_missing", -2, alg_cfg{}, {E(from_map, "property sample_rate undefined")}},
    {"channels_zero",
     -2,
     algtest::cfg().rate(48000),
     {E(from_str, "get value from channel_num failed")}},
    {"channels_word",
     -2,
     algtest::cfg().rate(48000),
     {E(from_str, "property channel_num malformed: two")}},
    {"channels_too_large",
     -2,
     algtest::cfg().rate(48000),
     {E(from_str, "property channel_num malformed: 99999999999")}},
    {"channels_trailing",
     -2,
     algtest::cfg().rate(48000),
     {E(from_str, "property channel_num malformed: 2ch")}},
    {"channels_missing",
     -2,
     algtest::cfg().rate(48000),
     {E(from_str, "property channel_num undefined")}},
    {"format_blank",
     -2,
     algtest::cfg().rate(48000).channels(2),
     {E(from_map, "get value from  AUDIO_FORMAT_PCM_16_BIT failed")}},
    {"period_missing",
     -2,
     algtest::cfg().rate(48000).channels(2).format(1),
     {E(from_map, "property period undefined")}},
    {"interlace_unknown",
     -2,
     algtest::cfg().rate(8000).channels(6).format(6).period_us(2500),
     {E(from_map, "get value from INTERLACED failed")}},
    {"no_input", -22, alg_cfg{}, {E("parse_audio_config", "find -Tinput node failed")}},
};

class direct_config : public testing::TestWithParam<direct_case> {};

TEST_P(direct_config, fills_fields_as_read)
{
    const direct_case &c = GetParam();
    step_doc doc("direct_config.xml");
    // The cursor is placed before the log capture starts, so what is compared below comes from the
    // parse step alone.
    xml_cursor cursor = doc.at(c.name);
    // Starts at zero, so the comparison shows exactly which fields a failing parse had already
    // written.
    alg_cfg out{};
    log_capture logs;
    EXPECT_EQ(parse_audio_config(&doc.u.ops, &cursor, "-Tinput", &out), c.ret);
    EXPECT_CFG(out, c.cfg);
    EXPECT_EQ(parse_lines(logs), c.lines);
}

// The generator uses the case name as the suffix, so a failing case can be picked with a test
// filter by name instead of by index.
INSTANTIATE_TEST_SUITE_P(xml, direct_config, testing::ValuesIn(direct_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(xml_names, tables_hold_the_store_file_names)
{
    // The expected values are spelled out here rather than taken from the tables under test, so a
    // changed entry is noticed. Rates are in Hz: AUDIO_SAMPLE_RATE_11_025K stands for 11025.
    const std::map<std::string, int32_t> rates = {
        {"AUDIO_SAMPLE_RATE_384K", 384000},   {"AUDIO_SAMPLE_RATE_192K", 192000},
        {"AUDIO_SAMPLE_RATE_176_4K", 176400}, {"AUDIO_SAMPLE_RATE_96K", 96000},
        {"AUDIO_SAMPLE_RATE_88_2K", 88200},   {"AUDIO_SAMPLE_RATE_48K", 48000},
        {"AUDIO_SAMPLE_RATE_44_1K", 44100},   {"AUDIO_SAMPLE_RATE_32K", 32000},
        {"AUDIO_SAMPLE_RATE_24K", 24000},     {"AUDIO_SAMPLE_RATE_22_05K", 22050},
        {"AUDIO_SAMPLE_RATE_16K", 16000},     {"AUDIO_SAMPLE_RATE_12K", 12000},
        {"AUDIO_SAMPLE_RATE_11_025K", 11025}, {"AUDIO_SAMPLE_RATE_8K", 8000}};
    const std::map<std::string, int32_t> formats = {
        {"AUDIO_FORMAT_PCM_16_BIT", 1}, {"AUDIO_FORMAT_PCM_8_BIT", 2},
        {"AUDIO_FORMAT_PCM_32_BIT", 3}, {"AUDIO_FORMAT_PCM_8_24_BIT", 4},
        {"AUDIO_FORMAT_PCM_FLOAT", 5},  {"AUDIO_FORMAT_PCM_24_BIT_PACKED", 6}};
    // Periods are in microseconds, so PERIOD_NORMAL is 20 ms. The same number turns up as
    // period_us(20000) in the expected configurations of the other tests.
    const std::map<std::string, int32_t> periods = {{"PERIOD_SOUNDTRIGGER_FAST_DATA", 2000000},
                                                    {"PERIOD_NORMAL", 20000},
                                                    {"PERIOD_BT_NORMAL", 10000},
                                                    {"PERIOD_RT", 5000},
                                                    {"PERIOD_EMG", 2500}};
    const std::map<std::string, int32_t> interlaces = {
        {"INTERLACE_UNDEFINE", 0}, {"NONE_INTERLACED", 1}, {"ALL_INTERLACED", 2}};
    const std::pair<const alg_name_table *, const std::map<std::string, int32_t> *> tables[] = {
        {&g_alg_sample_rate_names, &rates},
        {&g_alg_format_names, &formats},
        {&g_alg_period_names, &periods},
        {&g_alg_interlace_names, &interlaces}};
    for (const auto &t : tables) {
        // Comparing the counts catches entries added to a table but not listed here, which the
        // lookups below would not notice. A new name therefore has to be added on both sides.
        EXPECT_EQ(t.first->count, t.second->size());
        for (const auto &[name, value] : *t.second) {
            EXPECT_EQ(lookup_alg_name(*t.first, name.c_str()), value) << name;
            // Names must match in full: one trailing blank is enough to give -2. The format_blank
            // and blank_format_token cases show the effect of this in a store file.
            EXPECT_EQ(lookup_alg_name(*t.first, (name + " ").c_str()), -2) << name;
        }
        EXPECT_EQ(lookup_alg_name(*t.first, ""), -2);
    }
}

// ---------------------------------------------------------------------------
// Index route: one direction of one module.

struct index_case {
    const char *name;
    // The output of the preceding module in the chain. Its rate, channels and format are looked up
    // in the input lists, and the positions found then pick from the output lists.
    alg_cfg previous_output;
    int32_t ret;
    // Expected input side. It stays zero when the lookup of positions fails, because nothing is
    // stored before all three positions are known.
    alg_cfg input;
    // Expected output side. After a failed choice it can hold a negative error code in the field
    // concerned, as the cases with uint32_t(-22) and uint32_t(-2) show.
    alg_cfg output;
    std::vector<line> lines;
    const char *element = nullptr;  // the case's own name when null
};

void PrintTo(const index_case &c, std::ostream *os)
{
    *os << c.name;
}

const char *const by_index = "parse_audio_config_by_index";
const char *const for_input = "parse_audio_config_for_input";
const char *const for_output = "parse_audio_config_for_output";
// Must stay above index_cases: objects in one source file are initialised in the order of their
// definitions, and the table copies this value. Period and interlace are left at 0 because the
// choice by position does not use them.
const alg_cfg stereo_48k = algtest::cfg().rate(48000).channels(2).format(1);

// In picks_by_position the previous output 48000/2/1 is found at positions 1, 1 and 0 of the input
// lists, and the same positions of the output lists give 32000/1/3. In short_output_list the
// output channels have no position 1, so -22 lands in that field. A value that is not listed also
// gives -22, while an unknown name or a missing rate shows as -2 inside the brackets; the step
// itself returns -22 in each of these cases. A missing config element is no error: it returns 0
// with both sides left zero.
const index_case index_cases[] = {
    {"picks_by_position",
     stereo_48k,
     0,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(32000).channels(1).format(3).interlace(2).period_us(5000),
     {I(for_input, "input:[48000 2 1] index:[1 1 0]"), I(for_output, "output:[32000 1 3]")}},
    {"short_output_list",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(32000).channels(uint32_t(-22)).format(3),
     {I(for_input, "input:[48000 2 1] index:[1 1 0]"),
      E(for_output, "parse config failed [32000 -22 3]"), E(by_index, "parse output failed")}},
    {"rate_not_listed",
     algtest::cfg().rate(44100).channels(2).format(1),
     -22,
     alg_cfg{},
     alg_cfg{},
     {E(for_input, "parse index failed [-22 1 0]"), E(by_index, "parse input failed")},
     "picks_by_position"},
    // Blanks around numbers, as atoi skips them; names must stand exact.
    {"blanks_in_lists",
     stereo_48k,
     0,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(32000).channels(2).format(3).interlace(2).period_us(5000),
     {I(for_input, "input:[48000 2 1] index:[1 1 0]"), I(for_output, "output:[32000 2 3]")}},
    {"doubled_comma",
     stereo_48k,
     0,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(96000).channels(4).format(2).interlace(1).period_us(20000),
     {I(for_input, "input:[48000 2 1] index:[1 0 0]"), I(for_output, "output:[96000 4 2]")}},
    {"letter_channels",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(48000).channels(uint32_t(-22)).format(1),
     {I(for_input, "input:[48000 2 1] index:[0 0 0]"),
      E("get_config_value_by_index", "property channel_num malformed: a"),
      E(for_output, "parse config failed [48000 -22 1]"), E(by_index, "parse output failed")}},
    {"huge_output_channels",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(48000).channels(uint32_t(-22)).format(1),
     {I(for_input, "input:[48000 2 1] index:[0 0 0]"),
      E("get_config_value_by_index", "property channel_num malformed: 99999999999"),
      E(for_output, "parse config failed [48000 -22 1]"), E(by_index, "parse output failed")}},
    {"malformed_input_channels",
     stereo_48k,
     -22,
     alg_cfg{},
     alg_cfg{},
     {E("get_config_index_from_input", "property channel_num malformed: 1x"),
      E(for_input, "parse index failed [0 -22 0]"), E(by_index, "parse input failed")}},
    {"blank_format_token",
     stereo_48k,
     -22,
     alg_cfg{},
     alg_cfg{},
     {E(for_input, "parse index failed [0 0 -22]"), E(by_index, "parse input failed")}},
    {"unknown_output_name",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(48000).channels(2).format(uint32_t(-2)),
     {I(for_input, "input:[48000 2 1] index:[0 0 0]"),
      E(for_output, "parse config failed [48000 2 -2]"), E(by_index, "parse output failed")}},
    {"input_rate_missing",
     stereo_48k,
     -22,
     alg_cfg{},
     alg_cfg{},
     {E("get_config_index_from_input", "property sample_rate undefined"),
      E(for_input, "parse index failed [-2 0 0]"), E(by_index, "parse input failed")}},
    {"input_period_missing",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1),
     alg_cfg{},
     {I(for_input, "input:[48000 2 1] index:[0 0 0]"),
      E("parse_config_from_map", "property period undefined"), E(by_index, "parse input failed")}},
    {"output_interlace_unknown",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     algtest::cfg().rate(48000).channels(2).format(1).period_us(20000),
     {I(for_input, "input:[48000 2 1] index:[0 0 0]"), I(for_output, "output:[48000 2 1]"),
      E("parse_config_from_map", "get value from none_interlaced failed"),
      E(by_index, "parse output failed")}},
    {"zero_previous",
     alg_cfg{},
     -22,
     alg_cfg{},
     alg_cfg{},
     {E(for_input, "parse index failed [-22 -22 -22]"), E(by_index, "parse input failed")},
     "picks_by_position"},
    {"no_input",
     stereo_48k,
     -22,
     alg_cfg{},
     alg_cfg{},
     {E(for_input, "find input node failed"), E(by_index, "parse input failed")}},
    {"no_output",
     stereo_48k,
     -22,
     algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000),
     alg_cfg{},
     {I(for_input, "input:[48000 2 1] index:[0 0 0]"), E(for_output, "find output node failed"),
      E(by_index, "parse output failed")}},
    {"no_config",
     stereo_48k,
     0,
     alg_cfg{},
     alg_cfg{},
     {D("parse_module_config_by_index", "cant not find -Tconfig node")}},
};

class index_config : public testing::TestWithParam<index_case> {};

TEST_P(index_config, chooses_output_by_input_positions)
{
    const index_case &c = GetParam();
    step_doc doc("index_config.xml");
    // Lets several cases share one element: rate_not_listed and zero_previous run on
    // picks_by_position and differ only in the previous output.
    xml_cursor module = doc.at(c.element != nullptr ? c.element : c.name);
    alg_module_cfg previous{};
    previous.output = c.previous_output;
    // Filled with values other than those of previous.output. A parser that looked at the wrong
    // side would search for 1/1/1 and miss the positions the cases expect.
    previous.input =
        algtest::cfg().rate(1).channels(1).format(1).interlace(1).period_us(1);  // never consulted
    alg_module_cfg out{};
    log_capture logs;
    EXPECT_EQ(parse_module_config_by_index(&doc.u.ops, &module, "-Tconfig", &out, &previous),
              c.ret);
    // Both sides are compared after a failure too: a failing output leaves a complete input
    // behind, and callers must go by the return value.
    EXPECT_CFG(out.input, c.input);
    EXPECT_CFG(out.output, c.output);
    EXPECT_EQ(parse_lines(logs), c.lines);
}

INSTANTIATE_TEST_SUITE_P(xml, index_config, testing::ValuesIn(index_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Interface lookup through the caller's library table.

enum which_table { no_table, table_one, table_two };

struct interface_case {
    const char *name;
    // The element in interface.xml, kept apart from the case name because several cases read the
    // same element against a differently edited table.
    const char *element;
    std::function<void(alg_chain_cfg &)> edit;  // changes to the two-entry table
    // Which library's table must be found. no_table also stands for a return value of -22 and an
    // entry that was not written.
    which_table expected;
    std::vector<line> lines;
};

void PrintTo(const interface_case &c, std::ostream *os)
{
    *os << c.name;
}

const char *const lookup = "parse_module_interface";
// The closing line of each failure that happens after the library and interface names have been
// read. Like stereo_48k, it has to be defined before the table that copies it.
const line no_module = E(lookup, "failed to get module handle");

// The expected lines tell how far a lookup got. An unmatched name logs three lines: from the
// search of the table, from the symbol lookup and from the caller. A name that matches an entry
// with a null handle lacks the first of them. Missing attributes or a missing handle element stop
// before the library table is searched.
const interface_case interface_cases[] = {
    {"first_library", "one", nullptr, table_one, {}},
    {"second_library", "two", nullptr, table_two, {}},
    {"unknown_library",
     "three",
     nullptr,
     no_table,
     {E("find_lib_handle", "did not find handle for three"),
      E("get_module_interface", "did not find module_itf in lib three"), no_module}},
    {"letter_case_differs",
     "upper_case",
     nullptr,
     no_table,
     {E("find_lib_handle", "did not find handle for ONE"),
      E("get_module_interface", "did not find module_itf in lib ONE"), no_module}},
    {"path_prefix",
     "path_prefix",
     nullptr,
     no_table,
     {E("find_lib_handle", "did not find handle for /vendor/lib64/one"),
      E("get_module_interface", "did not find module_itf in lib /vendor/lib64/one"), no_module}},
    {"symbol_absent",
     "absent_symbol",
     nullptr,
     no_table,
     {E("get_module_interface", "get function absent_itf failed"), no_module}},
    {"interface_returns_null",
     "null_interface",
     nullptr,
     no_table,
     {E("get_module_interface", "get module interface failed"), no_module}},
    // Exported data is never called: the table itself, a counter.
    {"data_object_table",
     "data_table",
     nullptr,
     no_table,
     {E("get_module_interface", "get function data_itf failed"),
      E("get_module_interface", "data_itf in lib one is a data object, not a function"),
      no_module}},
    {"data_object_counter",
     "data_counter",
     nullptr,
     no_table,
     {E("get_module_interface", "get function module_itf_calls failed"),
      E("get_module_interface", "module_itf_calls in lib one is a data object, not a function"),
      no_module}},
    // Resolved to a function without a symbol of its own: still a function.
    {"ifunc_interface", "ifunc", nullptr, table_one, {}},
    {"no_lib", "no_lib", nullptr, no_table, {E(lookup, "get lib path or interface name failed")}},
    {"no_itf", "no_itf", nullptr, no_table, {E(lookup, "get lib path or interface name failed")}},
    {"no_handle", "no_handle", nullptr, no_table, {E(lookup, "find handle node failed")}},
    {"first_duplicate_wins",
     "two",
     [](alg_chain_cfg &c) {
         // Slot 2 receives the genuine "two" entry, and slot 1 keeps that name but now carries the
         // handle of library one. Looking up "two" must then give library one's table, which shows
         // that the search ends at the first match.
         c.libs[2] = c.libs[1];
         c.libs[1].handle = c.libs[0].handle;
         c.lib_num = 3;
     },
     table_one,
     {}},
    {"first_duplicate_null_handle",
     "two",
     [](alg_chain_cfg &c) {
         c.libs[2] = c.libs[1];
         // Slot 2 still holds a usable handle under the same name, but the search has already
         // ended at slot 1. The expected failure shows that a null handle is not passed over in
         // favour of a later duplicate.
         c.libs[1].handle = nullptr;
         c.lib_num = 3;
     },
     no_table,
     {E("get_module_interface", "did not find module_itf in lib two"), no_module}},
    {"null_name_skipped", "two", [](alg_chain_cfg &c) { c.libs[0].name = nullptr; }, table_two, {}},
    {"beyond_lib_num",
     "two",
     [](alg_chain_cfg &c) { c.lib_num = 1; },
     no_table,
     {E("find_lib_handle", "did not find handle for two"),
      E("get_module_interface", "did not find module_itf in lib two"), no_module}},
    {"empty_table",
     "one",
     [](alg_chain_cfg &c) { c.lib_num = 0; },
     no_table,
     {E("find_lib_handle", "did not find handle for one"),
      E("get_module_interface", "did not find module_itf in lib one"), no_module}},
    {"lib_num_past_the_table",
     "three",
     [](alg_chain_cfg &c) {
         // A count far larger than the array, with non-zero bytes put into other fields. A search
         // bounded by the count alone would leave the array and treat whatever follows as names
         // and handles. The expected result is the ordinary "did not find" for a name that is in
         // neither entry.
         c.lib_num = 0xFFFFFFFF;
         memset(c.reserved0, 0xA5, sizeof(c.reserved0));
         c.sample_rate = 48000;
         c.channel_mask = 3;
     },
     no_table,
     {E("find_lib_handle", "did not find handle for three"),
      E("get_module_interface", "did not find module_itf in lib three"), no_module}},
};

class interface_lookup : public testing::TestWithParam<interface_case> {};

TEST_P(interface_lookup, finds_the_table_through_the_library_table)
{
    const interface_case &c = GetParam();
    module_libs libs;
    step_doc doc("interface.xml");
    xml_cursor module = doc.at(c.element);
    alg_chain_cfg cfg = make_chain_cfg(libs, "chain");
    // An empty std::function, made from the nullptr in the table, tests false and leaves the
    // two-entry table as it is.
    if (c.edit) {
        c.edit(cfg);
    }
    // Taken after the edit, so the comparison at the end covers the table exactly as the parser
    // received it.
    const alg_chain_cfg before = cfg;
    // Only a distinct non-null address, never followed. It cannot equal a real interface table, so
    // an entry that still holds it was not written by the failed lookup.
    const alg_module_itf *sentinel = reinterpret_cast<const alg_module_itf *>(&before);
    alg_module_entry entry{};
    entry.itf = sentinel;
    log_capture logs;
    int32_t ret = parse_module_interface(&doc.u.ops, &module, &cfg, &entry);
    EXPECT_EQ(ret, c.expected == no_table ? -22 : 0);
    switch (c.expected) {
    // The expected pointer is fetched after the parse and compared by address, so the parser must
    // hand over the library's own table and not a copy of it.
    case table_one: EXPECT_EQ(entry.itf, libs.table(libs.one)); break;
    case table_two: EXPECT_EQ(entry.itf, libs.table(libs.two)); break;
    case no_table: EXPECT_EQ(entry.itf, sentinel); break;
    }
    EXPECT_EQ(parse_lines(logs), c.lines);
    EXPECT_EQ(memcmp(&cfg, &before, sizeof(cfg)), 0);
}

INSTANTIATE_TEST_SUITE_P(xml, interface_lookup, testing::ValuesIn(interface_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The module library's handle also reaches libc through its dependencies;
// such a symbol fails like a missing one, and is never called.
TEST(xml_interface, symbol_of_another_object_is_refused)
{
    module_libs libs;
    step_doc doc("interface.xml");
    alg_chain_cfg cfg = make_chain_cfg(libs, "chain");
    // Called by mistake, abort would end the test program and fork would duplicate it, so a
    // regression here would be hard to overlook. getpid covers a function that would return
    // without any visible effect.
    const std::pair<const char *, const char *> cases[] = {
        {"libc_getpid", "getpid"}, {"libc_abort", "abort"}, {"libc_fork", "fork"}};
    for (const auto &[element, symbol] : cases) {
        SCOPED_TRACE(symbol);
        Dl_info info{};
        // dladdr returns 0 on failure, hence the check against 0. It is fatal because
        // info.dli_fname, the path of the object that defines the symbol, is needed for the
        // expected message below.
        ASSERT_NE(dladdr(dlsym(libs.one, symbol), &info), 0);
        xml_cursor module = doc.at(element);
        alg_module_entry entry{};
        log_capture logs;
        EXPECT_EQ(parse_module_interface(&doc.u.ops, &module, &cfg, &entry), -22);
        EXPECT_EQ(entry.itf, nullptr);
        EXPECT_EQ(parse_lines(logs),
                  (std::vector<line>{
                      E("get_module_interface", "get function " + std::string(symbol) + " failed"),
                      E("get_module_interface", std::string(symbol) + " is defined by " +
                                                    info.dli_fname + ", not by lib one"),
                      no_module}));
    }
}

// ---------------------------------------------------------------------------
// The whole parse.

TEST(xml_stream, channel_count_of_a_mask)
{
    // The two top bits select how the mask is read: with 00 or 10 the bits below are counted, with
    // 01 or 11 the result is 0. For 10 all 30 lower bits count, so 0xBFFFFFFF gives 30. For 00 the
    // four bits of 0x0F000000 are left out, so 0x3FFFFFFF gives 30 - 4 = 26, and 0x30000001 still
    // gives 3.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x80000003, 2},  {0x00000003, 2}, {0x40000003, 0}, {0xC0000003, 0}, {0xBFFFFFFF, 30},
        {0x3FFFFFFF, 26}, {0x0F000000, 0}, {0x30000001, 3}, {0, 0}};
    for (const auto &[mask, count] : cases) {
        EXPECT_EQ(get_stream_channel_count(mask), count) << std::hex << mask;
    }
}

class chain_parse : public testing::Test {
protected:
    // Runs one whole parse and checks what must hold for each outcome. The module array is left in
    // modules and TearDown frees it. A test that parses again must free the earlier array first,
    // because the next line overwrites the pointer.
    uint32_t parse(const std::string &path, const alg_chain_cfg &cfg)
    {
        modules = untouched();
        // The parser gets a copy, so the caller's original can serve as the reference for the
        // comparison afterwards.
        alg_chain_cfg copy = cfg;
        uint32_t n = parse_alg_chain_from_xml(path.c_str(), &copy, &modules);
        EXPECT_EQ(memcmp(&copy, &cfg, sizeof(cfg)), 0) << "cfg was modified";
        // Whatever happened, the utility is gone again.
        EXPECT_FALSE(xmltest::is_mapped("/lib/xml/libaudio_xml_parser.so"));
        // A count of 0 means failure, and then the output pointer must be exactly as it was passed
        // in. A caller may therefore free the array only after a non-zero count.
        if (n == 0) {
            EXPECT_EQ(modules, untouched());
        }
        return n;
    }
    // Marks "no array received". It is the address of a member, so no allocation can return it,
    // and being non-null it also reveals a parser that sets the pointer to null on failure.
    alg_module_entry *untouched() { return reinterpret_cast<alg_module_entry *>(&libs); }
    void TearDown() override
    {
        // The array is released with free, as its caller has to do. The marker must never reach
        // free, and a test that has freed the array itself has to put the marker back or it would
        // be freed twice.
        if (modules != untouched()) {
            free(modules);
        }
    }
    // The two debug lines that start a parse once the arguments, the path and the document have
    // been accepted. Tests in which the file cannot be opened expect only the first of them and do
    // not use this helper.
    std::vector<line> opening(const std::string &chain, const std::string &path,
                              uint32_t lib_num = 2)
    {
        return {D("parse_alg_chain_from_xml",
                  "opened lib number " + std::to_string(lib_num) + ". chain name " + chain),
                D("open_alg_xml", "parsing xml " + path)};
    }

    // A member of the fixture, so the libraries stay open through TearDown and the interface
    // pointers in modules remain valid during the whole test.
    module_libs libs;
    alg_module_entry *modules = nullptr;
    const std::string store = fixture("store.xml");
};

// Joins expected log lines, so a test can write the common opening and its own lines as one
// expression. The left list is taken by value and extended, which leaves the original as it was.
std::vector<line> operator+(std::vector<line> a, const std::vector<line> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(chain_parse, direct_route_reads_every_module_in_order)
{
    log_capture logs;
    // Fatal on purpose: the lines below index modules[0] and modules[1], which exist only if the
    // count is 2.
    ASSERT_EQ(parse(store, make_chain_cfg(libs, "two_modules")), 2u);
    EXPECT_EQ(modules[0].itf, libs.table(libs.one));
    EXPECT_CFG(modules[0].config.input,
               algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000));
    EXPECT_CFG(modules[0].config.output,
               algtest::cfg().rate(16000).channels(1).format(3).interlace(2).period_us(5000));
    EXPECT_CFG(modules[0].rconfig.input,
               algtest::cfg().rate(44100).channels(4).format(5).period_us(10000));
    EXPECT_CFG(modules[0].rconfig.output,
               algtest::cfg().rate(96000).channels(6).format(4).interlace(1).period_us(2500));
    EXPECT_EQ(modules[1].itf, libs.table(libs.two));
    EXPECT_CFG(modules[1].config.input,
               algtest::cfg().rate(16000).channels(1).format(3).interlace(2).period_us(5000));
    EXPECT_CFG(modules[1].config.output,
               algtest::cfg().rate(8000).channels(1).format(2).interlace(2).period_us(5000));
    // The second module has no rconfig element. That is accepted: both sides stay zero, and only a
    // debug line mentions it.
    EXPECT_CFG(modules[1].rconfig.input, alg_cfg{});
    EXPECT_CFG(modules[1].rconfig.output, alg_cfg{});
    EXPECT_EQ(parse_lines(logs),
              (opening("two_modules", store) +
               std::vector<line>{D("parse_alg_chain", "module number 2"),
                                 D("parse_module_config", "cant not find -Trconfig node"),
                                 D("parse_alg_chain_from_xml", "parse " + store + " done")}));
}

TEST_F(chain_parse, module_without_configurations_is_accepted_empty)
{
    log_capture logs;
    ASSERT_EQ(parse(store, make_chain_cfg(libs, "bare")), 1u);
    // Compares the whole entry as bytes. Everything but the interface pointer must be zero, so the
    // parser has to hand out zeroed memory even where it reads no configuration.
    alg_module_entry empty{};
    empty.itf = libs.table(libs.one);
    EXPECT_EQ(memcmp(&modules[0], &empty, sizeof(empty)), 0);
    EXPECT_EQ(parse_lines(logs),
              (opening("bare", store) +
               std::vector<line>{D("parse_alg_chain", "module number 1"),
                                 D("parse_module_config", "cant not find -Tconfig node"),
                                 D("parse_module_config", "cant not find -Trconfig node"),
                                 D("parse_alg_chain_from_xml", "parse " + store + " done")}));
}

TEST_F(chain_parse, third_module_from_an_unknown_library_fails_the_chain)
{
    log_capture logs;
    EXPECT_EQ(parse(store, make_chain_cfg(libs, "third_unknown")), 0u);
    // Passing false leaves the debug lines out of the result, so that only the error lines are
    // compared. The module number in them counts from zero: "2(th)" is the third module.
    EXPECT_EQ(parse_lines(logs, false),
              (std::vector<line>{
                  E("find_lib_handle", "did not find handle for three"),
                  E("get_module_interface", "did not find module_itf in lib three"),
                  E("parse_module_interface", "failed to get module handle"),
                  E("parse_all_modules", "parse 2(th) failed"),
                  E("parse_all_modules", "parse module config failed"),
              }));
    auto all = parse_lines(logs);
    ASSERT_FALSE(all.empty());
    // The "done" line is written although the parse failed. It says that the document was worked
    // through, not that the chain was accepted, so it must not be read as success.
    EXPECT_EQ(all.back(), D("parse_alg_chain_from_xml", "parse " + store + " done"));
}

TEST_F(chain_parse, configuration_failure_fails_the_chain)
{
    log_capture logs;
    EXPECT_EQ(parse(store, make_chain_cfg(libs, "bad_output")), 0u);
    // Unlike a missing config element, which is accepted, a config element without an output is an
    // error. It fails the chain at its first module, number 0.
    EXPECT_EQ(parse_lines(logs, false),
              (std::vector<line>{E("parse_audio_config", "find -Toutput node failed"),
                                 E("parse_all_modules", "parse 0(th) failed"),
                                 E("parse_all_modules", "parse module config failed")}));
}

TEST_F(chain_parse, each_module_element_calls_its_interface_function)
{
    // Reads the counter directly. Only one module of two_modules comes from library one, so each
    // parse must raise it by exactly 1.
    int *calls = module_libs::calls_of(libs.one);
    int before = *calls;
    ASSERT_EQ(parse(store, make_chain_cfg(libs, "two_modules")), 2u);
    EXPECT_EQ(*calls, before + 1);
    // parse() sets modules back to the marker without freeing, so the first array has to be
    // released here before the second call.
    free(modules);
    ASSERT_EQ(parse(store, make_chain_cfg(libs, "two_modules")), 2u);
    EXPECT_EQ(*calls, before + 2);  // nothing is cached between parses
}

// Adds what the index route needs to start with: the stream's own format takes the place of a
// previous module's output. The plain fields seed config and the ones with the r prefix seed
// rconfig. Mask 0x3 counts as 2 channels and 0x80000001 as 1, which gives the starting points
// 48000/2/1 and 16000/1/1.
alg_chain_cfg index_cfg(const module_libs &libs, const std::string &name)
{
    alg_chain_cfg cfg = make_chain_cfg(libs, name);
    cfg.config_by_index = 1;
    cfg.sample_rate = 48000;
    cfg.channel_mask = 0x3;
    cfg.format = AUDIO_FORMAT_PCM_16_BIT;
    cfg.rsample_rate = 16000;
    cfg.rchannel_mask = 0x80000001;
    cfg.rformat = AUDIO_FORMAT_PCM_16_BIT;
    return cfg;
}

TEST_F(chain_parse, index_route_starts_from_the_stream_and_follows_each_output)
{
    log_capture logs;
    // Each direction forms a chain of its own. For config, 48000/2/1 leads to 32000/1/3 in module
    // 0, which is looked up in module 1 and leads back to 48000/2/1. For rconfig, 16000/1/1
    // becomes 8000/2/1 and stays so. Feeding one direction into the other would break the second
    // module.
    ASSERT_EQ(parse(store, index_cfg(libs, "index_chain")), 2u);
    EXPECT_CFG(modules[0].config.input,
               algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000));
    EXPECT_CFG(modules[0].config.output,
               algtest::cfg().rate(32000).channels(1).format(3).interlace(1).period_us(20000));
    EXPECT_CFG(modules[0].rconfig.input,
               algtest::cfg().rate(16000).channels(1).format(1).interlace(2).period_us(5000));
    EXPECT_CFG(modules[0].rconfig.output,
               algtest::cfg().rate(8000).channels(2).format(1).interlace(2).period_us(5000));
    EXPECT_CFG(modules[1].config.input,
               algtest::cfg().rate(32000).channels(1).format(3).interlace(1).period_us(20000));
    EXPECT_CFG(modules[1].config.output,
               algtest::cfg().rate(48000).channels(2).format(1).interlace(1).period_us(20000));
    EXPECT_CFG(modules[1].rconfig.input,
               algtest::cfg().rate(8000).channels(2).format(1).interlace(2).period_us(5000));
    EXPECT_CFG(modules[1].rconfig.output,
               algtest::cfg().rate(8000).channels(2).format(1).interlace(2).period_us(5000));
    // The order of the lines shows the order of work: config and then rconfig of one module before
    // the next module starts. It has to be so, because module 1 needs both outputs of module 0.
    EXPECT_EQ(parse_lines(logs, false), (std::vector<line>{
                                            I(for_input, "input:[48000 2 1] index:[1 1 0]"),
                                            I(for_output, "output:[32000 1 3]"),
                                            I(for_input, "input:[16000 1 1] index:[0 0 0]"),
                                            I(for_output, "output:[8000 2 1]"),
                                            I(for_input, "input:[32000 1 3] index:[0 0 1]"),
                                            I(for_output, "output:[48000 2 1]"),
                                            I(for_input, "input:[8000 2 1] index:[0 0 0]"),
                                            I(for_output, "output:[8000 2 1]"),
                                        }));
}

TEST_F(chain_parse, index_route_module_after_one_without_rconfig_fails)
{
    log_capture logs;
    // Module 0 has no rconfig, which is accepted and leaves its rconfig output at zero. Module 1
    // does have one and looks for 0/0/0 in its lists, finds none of the three and fails. The
    // stream's values are not carried past the gap.
    EXPECT_EQ(parse(store, index_cfg(libs, "index_no_rconfig")), 0u);
    EXPECT_EQ(parse_lines(logs),
              (opening("index_no_rconfig", store) +
               std::vector<line>{
                   D("parse_alg_chain", "module number 2"),
                   I(for_input, "input:[48000 2 1] index:[0 0 0]"),
                   I(for_output, "output:[48000 2 1]"),
                   D("parse_module_config_by_index", "cant not find -Trconfig node"),
                   I(for_input, "input:[48000 2 1] index:[0 0 0]"),
                   I(for_output, "output:[48000 2 1]"),
                   E(for_input, "parse index failed [-22 -22 -22]"),
                   E(by_index, "parse input failed"),
                   E("parse_all_modules", "parse 1(th) failed"),
                   E("parse_all_modules", "parse module config failed"),
                   D("parse_alg_chain_from_xml", "parse " + store + " done"),
               }));
}

// Chains of n bare modules, written for the count limits.
std::string chain_of(const std::string &name, int n)
{
    std::string s = "<store><" + name + ">";
    for (int i = 0; i < n; i++) {
        // Modules alternate between the libraries, even numbers "one" and odd numbers "two". The
        // check of the interface pointers in the test below depends on this pattern.
        s += "<module><handle lib=\"" + std::string(i % 2 ? "two" : "one") +
             "\" itf=\"module_itf\"/></module>";
    }
    return s + "</" + name + "></store>";
}

TEST_F(chain_parse, one_to_twenty_modules)
{
    scratch_dir dir;
    // Covers both ends of the accepted range: 1 and 20 modules pass, 0 and 21 are refused. The
    // second number is the count the parser must return.
    const std::pair<int, uint32_t> cases[] = {{0, 0}, {1, 1}, {20, 20}, {21, 0}};
    for (const auto &[n, expected] : cases) {
        SCOPED_TRACE(n);
        std::string path = dir.write("chain" + std::to_string(n) + ".xml", chain_of("c", n));
        log_capture logs;
        uint32_t got = parse(path, make_chain_cfg(libs, "c"));
        EXPECT_EQ(got, expected);
        if (got != 0) {
            for (uint32_t i = 0; i < got; i++) {
                EXPECT_EQ(modules[i].itf, libs.table(i % 2 ? libs.two : libs.one));
            }
            // Freed and reset within the loop, because the next parse() overwrites the pointer and
            // TearDown would otherwise free the last array a second time.
            free(modules);
            modules = untouched();
        } else {
            // The refusal comes before any module is read, so no line of a module appears, while
            // the closing "done" line still does.
            EXPECT_EQ(
                parse_lines(logs),
                (opening("c", path) +
                 std::vector<line>{E("parse_alg_chain", "invalid module number"),
                                   D("parse_alg_chain_from_xml", "parse " + path + " done")}));
        }
    }
}

// One module whose sides are 48 kHz 16-bit 20 ms (960 frames, 1920 bytes a
// channel) with the given channel counts, in the direction given.
std::string wide_chain(const std::string &direction, const std::string &in, const std::string &out)
{
    // Builds one element in which only the channel count varies, so the size of a period depends
    // on that number alone. The count is text and goes into the attribute unchanged.
    auto side = [](const char *tag, const std::string &channels) {
        return "<" + std::string(tag) + " sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"" +
               channels +
               "\" format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
               "interlace=\"NONE_INTERLACED\"/>";
    };
    return "<store><c><module><handle lib=\"one\" itf=\"module_itf\"/><" + direction + ">" +
           side("input", in) + side("output", out) + "</" + direction + "></module></c></store>";
}

TEST_F(chain_parse, a_period_beyond_what_a_copy_takes_is_refused)
{
    scratch_dir dir;
    // 1118481 channels x 1920 bytes fit the 2147483647 bytes a copy takes;
    // one channel more does not, nor does a size beyond 32 bits.
    const struct {
        const char *direction, *in, *out;
        uint32_t expected;
        // The expected error text, or null for the case that is accepted.
        const char *line;
    } cases[] = {
        {"config", "1118481", "1118481", 1, nullptr},
        {"config", "1118482", "2", 0,
         "config input of 1118482 channel(s) needs 2147485440 bytes per period, beyond the "
         "2147483647 bytes a copy takes"},
        {"config", "4473925", "4473925", 0,
         "config input of 4473925 channel(s) needs 8589936000 bytes per period, beyond the "
         "2147483647 bytes a copy takes"},
        {"rconfig", "2", "2147483647", 0,
         "rconfig output of 2147483647 channel(s) needs 4123168602240 bytes per period, beyond "
         "the 2147483647 bytes a copy takes"},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + c.in + " " + c.out);
        // Each case writes a file of its own, numbered by i, so no case reads what an earlier one
        // left behind.
        std::string path =
            dir.write("wide" + std::to_string(i++) + ".xml", wide_chain(c.direction, c.in, c.out));
        log_capture logs;
        EXPECT_EQ(parse(path, make_chain_cfg(libs, "c")), c.expected);
        if (c.expected != 0) {
            free(modules);
            modules = untouched();
            continue;
        }
        // The number in the message must be the true size. For 4473925 channels a product cut to
        // 32 bits would be 8589936000 - 2 x 4294967296 = 1408 and would pass as small, so the
        // check has to calculate in a wider type.
        EXPECT_EQ(parse_lines(logs, false),
                  (std::vector<line>{E("check_buffer_sizes", c.line),
                                     E("parse_all_modules", "parse 0(th) failed"),
                                     E("parse_all_modules", "parse module config failed")}));
    }
}

TEST_F(chain_parse, chain_lookup_failures_end_without_done_line)
{
    // The longest name that is still searched for has 253 characters. One more is refused as
    // invalid before the search, which the different message shows.
    const std::string longest(253, 'c');
    const std::string too_long(254, 'c');
    const std::pair<std::string, line> cases[] = {
        {"no_such_chain", E("find_alg_chain", "no_such_chain not existed")},
        {longest, E("find_alg_chain", longest + " not existed")},
        {too_long, E("find_alg_chain", "chain name is invalid")},
        {"", E("find_alg_chain", " not existed")},
    };
    for (const auto &[name, last] : cases) {
        SCOPED_TRACE(name);
        log_capture logs;
        EXPECT_EQ(parse(store, make_chain_cfg(libs, name)), 0u);
        // The lookup error must be the last line. Without a chain there is nothing to parse, so
        // the "done" line that other failures still write is absent here.
        EXPECT_EQ(parse_lines(logs), (opening(name, store) + std::vector<line>{last}));
    }
}

TEST_F(chain_parse, store_path_must_be_canonical)
{
    scratch_dir dir;
    std::string real = dir.write("audiohal_alg_store.xml", chain_of("c", 1));
    std::string link = dir.file("link.xml");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // Each path is paired with what it resolves to. The first four do lead to the existing store
    // file but are spelled differently, and the parser accepts a path only if it equals its
    // resolved form. An empty second part marks paths for which the resolved text is not checked.
    const std::pair<std::string, std::string> cases[] = {
        {link, real},
        {dir.path() + "/./audiohal_alg_store.xml", real},
        {dir.path() + "//audiohal_alg_store.xml", real},
        {dir.path() + "/../" + dir.path().substr(dir.path().rfind('/') + 1) +
             "/audiohal_alg_store.xml",
         real},
        {dir.file("absent.xml"), ""},
        {"audiohal_alg_store.xml", ""},
    };
    for (const auto &[path, resolved] : cases) {
        SCOPED_TRACE(path);
        log_capture logs;
        EXPECT_EQ(parse(path, make_chain_cfg(libs, "c")), 0u);
        auto lines = parse_lines(logs);
        // Fatal, because lines[1] is read below. Two lines in all also show that nothing was
        // logged after the refusal.
        ASSERT_EQ(lines.size(), 2u);
        if (resolved.empty()) {
            // What realpath leaves in the buffer on failure is its own affair.
            EXPECT_EQ(lines[1].text.rfind("get real path for " + path + " failed, return path ", 0),
                      0u);
        } else {
            EXPECT_EQ(lines[1], E("open_alg_xml", "get real path for " + path +
                                                      " failed, return path " + resolved));
        }
    }
}

TEST_F(chain_parse, damaged_store_file_is_not_opened)
{
    scratch_dir dir;
    // Sixty characters end inside the closing tag of the first module, at "</modu", so the text is
    // not well-formed XML. The path itself is canonical, which makes the document the only reason
    // for the failure.
    std::string path = dir.write("audiohal_alg_store.xml", chain_of("c", 2).substr(0, 60));
    log_capture logs;
    EXPECT_EQ(parse(path, make_chain_cfg(libs, "c")), 0u);
    // The "parsing xml" line is missing because it is written only after the document has been
    // opened.
    EXPECT_EQ(parse_lines(logs),
              (std::vector<line>{D("parse_alg_chain_from_xml", "opened lib number 2. chain name c"),
                                 E("open_alg_xml", "open xml file " + path + " fail")}));
}

TEST_F(chain_parse, null_arguments_are_refused)
{
    alg_chain_cfg cfg = make_chain_cfg(libs, "bare");
    alg_module_entry *out = untouched();
    // One argument is null in each case and the other two are valid, so every check is tested on
    // its own.
    const std::tuple<const char *, const alg_chain_cfg *, alg_module_entry **> cases[] = {
        {nullptr, &cfg, &out}, {store.c_str(), nullptr, &out}, {store.c_str(), &cfg, nullptr}};
    for (const auto &[path, c, m] : cases) {
        log_capture logs;
        EXPECT_EQ(parse_alg_chain_from_xml(path, c, m), 0u);
        // A single line is expected: the arguments are checked before the "opened lib number"
        // line, which would already read the configuration.
        EXPECT_EQ(parse_lines(logs),
                  std::vector<line>{E("parse_alg_chain_from_xml", "input arg invalid")});
    }
    // Checked once after the loop, since no case may write through the output argument.
    EXPECT_EQ(out, untouched());
}

}  // namespace
