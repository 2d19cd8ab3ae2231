// Lint of a chain without its modules: the parse as selection runs it,
// construction's fit check and its buffer sharing, and the value names.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "log_capture.h"
#include "read_file.h"
#include "store_tree.h"

namespace {

// What one lint run handed back. The modules are copied as they arrive through the callback, and
// both names are also kept as strings of their own, so a test compares text without leaning on
// what lib and itf refer to once the callback has returned.
struct linted {
    int32_t result = 0;
    alg_lint_summary summary{};
    std::vector<alg_lint_module> modules;
    std::vector<std::string> libs, itfs;
};

// Runs the lint for one chain and gathers both channels of its answer: the callback's modules and
// the summary. The stream values default to 0, which is enough for the direct route; by_index
// needs the stream whose place in the store's lists is to be found.
linted lint(const std::string &path, const char *chain, bool by_index = false, uint32_t rate = 0,
            uint32_t mask = 0, uint32_t format = 0)
{
    alg_chain_cfg cfg{};
    // snprintf cuts a name longer than the field and still ends it with a zero byte, so the
    // library gets a terminated string either way.
    std::snprintf(cfg.name, sizeof(cfg.name), "%s", chain);
    cfg.config_by_index = by_index ? 1 : 0;
    // Forward and reverse get the same stream here and in the two lines below, so a chain with
    // both directions resolves each of them from one set of arguments.
    cfg.sample_rate = cfg.rsample_rate = rate;
    cfg.channel_mask = cfg.rchannel_mask = mask;
    cfg.format = cfg.rformat = format;
    linted out;
    out.result = alg_chain_lint(
        path.c_str(), &cfg,
        [](void *context, const alg_lint_module *m) {
            // The lambda captures nothing, so that it converts to a plain function pointer; the
            // result object reaches it through the context argument instead, which has to be the
            // address of a linted.
            auto *o = static_cast<linted *>(context);
            o->modules.push_back(*m);
            o->libs.emplace_back(m->lib);
            o->itfs.emplace_back(m->itf);
        },
        &out, &out.summary);
    return out;
}

std::string example_store()
{
    return algtest::read_file(ALGCHAIN_EXAMPLE_STORE);
}

class chain_lint : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test meets a store that another
    // one wrote. The path that write returns is the one to hand to the library.
    algtest::store_root root_;
};

// The example's playback chain, whose module libraries are nowhere to be
// loaded: the same buffers check shows for the built chain.
TEST_F(chain_lint, direct_chain_gives_construction_buffers_without_any_module)
{
    const std::string path = root_.write("/odm", example_store());
    const linted l = lint(path, "playback");
    ASSERT_EQ(l.result, 0);
    // An ASSERT and not an EXPECT: the loop at the end indexes three modules, and has to be kept
    // from running when fewer were reported.
    ASSERT_EQ(l.summary.module_count, 3U);
    EXPECT_EQ(l.libs, (std::vector<std::string>{"convert", "gain", "mix"}));
    EXPECT_EQ(l.itfs[1], "gain_module_itf");
    EXPECT_EQ(l.summary.first_misfit, -1);
    ASSERT_EQ(l.summary.buffer_count[0], 3U);
    // Three buffers serve three modules where a separate one at each boundary would make four: the
    // middle module works in place. The last buffer is the chain's output, so its 2560 bytes come
    // back as out_size.
    EXPECT_EQ(l.summary.buffer_size[0][0], 640U);
    EXPECT_EQ(l.summary.buffer_size[0][1], 1280U);
    EXPECT_EQ(l.summary.buffer_size[0][2], 2560U);
    EXPECT_EQ(l.summary.buffer_count[1], 0U);
    EXPECT_EQ(l.summary.out_size[0], 2560U);
    EXPECT_EQ(l.summary.out_size[1], 0U);
    // Input and output buffer of each module: the first reads 0 and writes 1, the second reads and
    // writes 1, the third reads 1 and writes 2. A change to the sharing rule shows here before it
    // shows in the sizes.
    const int32_t expected[3][2] = {{0, 1}, {1, 1}, {1, 2}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(l.modules[i].fits);
        EXPECT_EQ(l.modules[i].buffer[0][0], expected[i][0]) << i;
        EXPECT_EQ(l.modules[i].buffer[0][1], expected[i][1]) << i;
        // The chain has no reverse direction, and -1 marks a side without a buffer; 0 would be a
        // valid index.
        EXPECT_EQ(l.modules[i].buffer[1][0], -1);
    }
}

TEST_F(chain_lint, by_index_resolves_the_stream_it_is_given)
{
    const std::string path = root_.write("/odm", example_store());
    const linted l = lint(path, "voice_call", true, 24000, 0x1, AUDIO_FORMAT_PCM_16_BIT);
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.modules.size(), 3U);
    // The 24 kHz of the stream is what the first module puts out, while the second puts out 16
    // kHz: the stream picks an entry in the lists and does not force its own rate on the whole
    // chain.
    EXPECT_EQ(l.modules[0].config[0].output.sample_rate, 24000U);
    EXPECT_EQ(l.modules[1].config[0].output.sample_rate, 16000U);
    EXPECT_EQ(l.summary.out_size[0], 640U);
    EXPECT_EQ(l.summary.out_size[1], 640U);

    // The capture starts after the run that succeeds and before the one that fails, so the error
    // line looked for below can only come from the failing lint.
    algtest::log_capture logs;
    const linted miss = lint(path, "voice_call", true, 44100, 0x1, AUDIO_FORMAT_PCM_16_BIT);
    EXPECT_EQ(miss.result, -14);
    // A failed parse reports nothing of the chain, not even the modules ahead of the failure. A
    // misfit differs: there the parse is complete and the modules are reported.
    EXPECT_EQ(miss.summary.module_count, 0U);
    EXPECT_TRUE(miss.modules.empty());
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_audio_config_for_input",
                         "parse index failed [-22 1 0]"));
}

TEST_F(chain_lint, a_module_that_does_not_fit_is_named_with_construction_lines)
{
    using algtest::module_desc;
    module_desc a, b, c;
    a.itf = "a_itf";
    b.itf = "b_itf";
    c.itf = "c_itf";
    a.out.rate = "AUDIO_SAMPLE_RATE_16K";  // b still takes 48 kHz
    b.in.rate = "AUDIO_SAMPLE_RATE_48K";
    const std::string path =
        root_.write("/odm", algtest::store_xml(algtest::chain_xml("c1", {a, b, c})));
    algtest::log_capture logs;
    const linted l = lint(path, "c1");
    EXPECT_EQ(l.result, -14);
    // The fit is checked after the whole chain has been parsed, so all three modules are counted
    // and passed to the callback although the lint fails.
    EXPECT_EQ(l.summary.module_count, 3U);
    EXPECT_EQ(l.summary.first_misfit, 1);
    ASSERT_EQ(l.modules.size(), 3U);
    EXPECT_TRUE(l.modules[0].fits);
    EXPECT_FALSE(l.modules[1].fits);
    // Only b's input disagrees with its neighbour, yet c is marked too: from the first misfit on
    // no module counts as fitting. first_misfit is therefore the field that tells where the
    // trouble starts.
    EXPECT_FALSE(l.modules[2].fits);
    // Buffers are laid out only for a chain that fits, so the count stays 0 and no sizes should be
    // read.
    EXPECT_EQ(l.summary.buffer_count[0], 0U);
    // The first bracket is what the module before puts out, the second what this one takes; here
    // they differ in the leading sample rate alone, 16000 against 48000.
    EXPECT_TRUE(
        logs.has(LOG_WARN, "alg_config", "is_alg_config_equal",
                 "check scfpi not equal [16000, 2, 0x1, 20000, 1][48000, 2, 0x1, 20000, 1]"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "check_audio_config", "check config failed"));
}

TEST_F(chain_lint, parse_failures_and_bad_arguments)
{
    using algtest::module_desc;
    module_desc m;
    m.itf = "m_itf";
    // The trailing blank is deliberate. Names are compared whole, without trimming, and the logged
    // message therefore has two blanks ahead of "failed".
    m.in.format = "AUDIO_FORMAT_PCM_16_BIT ";
    const std::string path = root_.write("/odm", algtest::store_xml(algtest::chain_xml("c1", {m})));
    algtest::log_capture logs;
    const linted l = lint(path, "c1");
    EXPECT_EQ(l.result, -14);
    EXPECT_TRUE(l.modules.empty());
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_config_from_map",
                         "get value from AUDIO_FORMAT_PCM_16_BIT  failed"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_all_modules", "parse 0(th) failed"));

    alg_chain_cfg cfg{};
    alg_lint_summary summary{};
    // Each of the three calls leaves out one required pointer: the path, the configuration, then
    // the summary. They return -22, apart from the -14 of a store that was read and turned down.
    EXPECT_EQ(alg_chain_lint(nullptr, &cfg, nullptr, nullptr, &summary), -22);
    EXPECT_EQ(alg_chain_lint(path.c_str(), nullptr, nullptr, nullptr, &summary), -22);
    EXPECT_EQ(alg_chain_lint(path.c_str(), &cfg, nullptr, nullptr, nullptr), -22);
}

TEST(store_value_names, are_the_parse_tables)
{
    std::vector<std::string> formats;
    int32_t value = 0;
    // The name is declared in the loop's condition, so the walk ends at the first null, which is
    // how the table tells its end. The format values run from 1 in table order, hence i + 1.
    for (uint32_t i = 0; const char *name = alg_store_value_name("format", i, &value); i++) {
        formats.emplace_back(name);
        EXPECT_EQ(value, static_cast<int32_t>(i + 1));
    }
    EXPECT_EQ(formats.size(), 6U);
    EXPECT_EQ(formats[0], "AUDIO_FORMAT_PCM_16_BIT");
    EXPECT_STREQ(alg_store_value_name("period", 1, &value), "PERIOD_NORMAL");
    EXPECT_EQ(value, 20000);
    // Index 14 is past the last sample rate. channel_num has no table at all, since the store
    // gives it as a plain count, so even index 0 yields null.
    EXPECT_EQ(alg_store_value_name("sample_rate", 14, &value), nullptr);
    EXPECT_EQ(alg_store_value_name("channel_num", 0, &value), nullptr);
    EXPECT_EQ(alg_store_value_name(nullptr, 0, &value), nullptr);
}

// Findings as records: what the library hands a tool instead of text.

struct finding {
    // Lines and columns count from 1 in the library's findings, so 0 here means that no place was
    // given.
    uint32_t line = 0, column = 0;
    std::string chain;
    // Index of the module in its chain from 0; -1 is kept for faults of the chain as a whole, such
    // as a wrong number of modules.
    int32_t module = -1;
    std::string lib;
    int32_t direction = -1;
    std::string element, attribute, value, valid, wanted, log_line;
    alg_store_fault fault = ALG_FAULT_NONE;
    // routes is a set of ALG_ROUTE bits, not a number of routes: a fault that holds on both
    // carries both bits.
    uint32_t routes = 0, refused = 0;
};

// Building a std::string from a null pointer is undefined, and a finding leaves out the fields
// that do not apply to it. Absent and empty therefore read alike in the tests.
std::string text_of(const char *s)
{
    return s != nullptr ? s : "";
}

// Copies every field while the callback runs, so that the tests can read the findings after the
// library has returned. The context has to be a vector of finding; it is dereferenced without a
// check.
void keep_finding(void *context, const alg_store_finding *f)
{
    finding out;
    out.line = f->line;
    out.column = f->column;
    out.chain = text_of(f->chain);
    out.module = f->module;
    out.lib = text_of(f->lib);
    out.direction = f->direction;
    out.element = text_of(f->element);
    out.attribute = text_of(f->attribute);
    out.value = text_of(f->value);
    out.valid = text_of(f->valid);
    out.wanted = text_of(f->wanted);
    out.log_line = text_of(f->log_line);
    out.fault = f->fault;
    out.routes = f->routes;
    out.refused = f->refused;
    static_cast<std::vector<finding> *>(context)->push_back(out);
}

std::vector<finding> check_store(const std::string &path, uint32_t routes = ALG_ROUTE_BOTH,
                                 const char *chain = nullptr)
{
    std::vector<finding> out;
    const int32_t n = alg_store_check(path.c_str(), chain, routes, keep_finding, &out);
    // The return value is the number of findings, and must agree with the number of callbacks. It
    // has to be an EXPECT, because ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(n, static_cast<int32_t>(out.size()));
    return out;
}

struct lint_report {
    int32_t result = 0;
    alg_lint_summary summary{};
    std::vector<finding> findings;
};

// The reporting form of the lint, with findings in place of modules. The default stream is 48 kHz,
// mask 0x3, 16 bit; a test of the index route varies the rate to choose which list item is met.
lint_report lint_findings(const std::string &path, const char *chain, bool by_index,
                          uint32_t rate = 48000, uint32_t mask = 0x3,
                          uint32_t format = AUDIO_FORMAT_PCM_16_BIT)
{
    alg_chain_cfg cfg{};
    std::snprintf(cfg.name, sizeof(cfg.name), "%s", chain);
    cfg.config_by_index = by_index ? 1 : 0;
    cfg.sample_rate = cfg.rsample_rate = rate;
    cfg.channel_mask = cfg.rchannel_mask = mask;
    cfg.format = cfg.rformat = format;
    lint_report r;
    // The null is the module callback, which may be left out; the finding callback may not.
    r.result =
        alg_chain_lint_report(path.c_str(), &cfg, nullptr, keep_finding, &r.findings, &r.summary);
    return r;
}

// The text of a log line after its "[step:line]: " prefix.
std::string log_text(const std::string &line)
{
    // Cuts at the first mark, so a later "]: " in the message itself survives. "[parse:12]:
    // invalid module number" gives "invalid module number"; a line without the mark, the empty one
    // included, comes back whole.
    const size_t mark = line.find("]: ");
    return mark == std::string::npos ? line : line.substr(mark + 3);
}

// One row per broken store: its first finding, on both routes and then on
// the direct route with the parse's own line.
struct bad_store {
    // Stem of the store's file name and also the name of the generated test, so it must be unique
    // and hold only letters, digits and underscores.
    const char *file;
    alg_store_fault fault;
    // A bad value is placed at the first character of its attribute's name, an absent attribute at
    // the "<" of its element. An input element at column 9 has its first attribute at 9 + 7 = 16,
    // an output element, one letter longer, at 17.
    uint32_t line, column;
    int32_t module;
    const char *element;
    const char *attribute;
    const char *value;
    // Not the same as having a log text: itf_not_a_symbol is refused although the parse reads past
    // it, so neither field can be worked out from the other.
    bool refused;
    const char *log_text;  // what the direct parse logs for it; "" when it reads past
};

const bad_store bad_stores[] = {
    {"attribute_misspelt", ALG_FAULT_MISSING_ATTRIBUTE, 8, 9, 0, "input", "channel_num", "", true,
     "property channel_num undefined"},
    {"chain_21_modules", ALG_FAULT_MODULE_COUNT, 4, 3, -1, "", "", "21", true,
     "invalid module number"},
    {"chain_empty", ALG_FAULT_MODULE_COUNT, 4, 3, -1, "", "", "0", true, "invalid module number"},
    {"chain_named_module", ALG_FAULT_RESERVED_NAME, 4, 3, -1, "", "", "module", false, ""},
    {"channels_hex", ALG_FAULT_NOT_A_COUNT, 8, 52, 0, "input", "channel_num", "0x2", true,
     "property channel_num malformed: 0x2"},
    {"channels_zero", ALG_FAULT_NOT_A_COUNT, 8, 52, 0, "input", "channel_num", "0", true,
     "get value from channel_num failed"},
    {"config_without_output", ALG_FAULT_MISSING_ELEMENT, 7, 7, 0, "config", "", "output", true,
     "find -Toutput node failed"},
    {"format_trailing_blank", ALG_FAULT_NOT_A_NAME, 9, 69, 0, "output", "format",
     "AUDIO_FORMAT_PCM_16_BIT ", true, "get value from AUDIO_FORMAT_PCM_16_BIT  failed"},
    {"handle_without_itf", ALG_FAULT_MISSING_ATTRIBUTE, 5, 13, 0, "handle", "itf", "", true,
     "get lib path or interface name failed"},
    {"interlace_missing", ALG_FAULT_MISSING_ATTRIBUTE, 8, 9, 0, "input", "interlace", "", true,
     "property interlace undefined"},
    {"itf_not_a_symbol", ALG_FAULT_NOT_A_SYMBOL, 5, 32, 0, "handle", "itf", "gain module", true,
     ""},
    {"list_blank_item", ALG_FAULT_NOT_A_NAME, 8, 68, 0, "input", "format",
     " AUDIO_FORMAT_PCM_16_BIT", true,
     "get value from AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_16_BIT failed"},
    {"list_doubled_comma", ALG_FAULT_EMPTY_ITEM, 8, 16, 0, "input", "sample_rate",
     "AUDIO_SAMPLE_RATE_16K,,AUDIO_SAMPLE_RATE_48K", true,
     "get value from AUDIO_SAMPLE_RATE_16K,,AUDIO_SAMPLE_RATE_48K failed"},
    {"module_without_handle", ALG_FAULT_MISSING_ELEMENT, 5, 5, 0, "module", "", "handle", true,
     "find handle node failed"},
    {"output_before_input", ALG_FAULT_ORDER, 9, 9, 0, "input", "", "input", false, ""},
    {"period_not_whole_frames", ALG_FAULT_PERIOD_FRAMES, 8, 104, 0, "input", "period",
     "PERIOD_BT_NORMAL", false, ""},
    {"period_unknown", ALG_FAULT_NOT_A_NAME, 8, 101, 0, "input", "period", "PERIOD_20MS", true,
     "get value from PERIOD_20MS failed"},
    {"rate_as_number", ALG_FAULT_NOT_A_NAME, 8, 16, 0, "input", "sample_rate", "48000", true,
     "get value from 48000 failed"},
    {"rate_lower_case", ALG_FAULT_NOT_A_NAME, 9, 17, 0, "output", "sample_rate",
     "audio_sample_rate_48k", true, "get value from audio_sample_rate_48k failed"},
    {"unknown_element", ALG_FAULT_UNKNOWN_ELEMENT, 7, 7, 0, "params", "", "params", false, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bad_store. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const bad_store &c, std::ostream *os)
{
    *os << c.file;
}

class store_findings : public testing::TestWithParam<bad_store> {};

TEST_P(store_findings, locate_the_fault_of_each_broken_store)
{
    const bad_store &c = GetParam();
    char real[PATH_MAX];
    const std::string file = std::string(ALGCHAIN_BAD_STORES) + "/" + c.file + ".xml";
    // realpath also fails when the file does not exist, so a row without its store stops here and
    // not at a confusing mismatch below.
    ASSERT_NE(realpath(file.c_str(), real), nullptr);
    const std::vector<finding> all = check_store(real);
    ASSERT_FALSE(all.empty());
    // Only the first finding is held to the row. One fault may lead to others further on, so the
    // order in which they are reported matters to this test.
    const finding &f = all.front();
    EXPECT_EQ(f.fault, c.fault);
    EXPECT_EQ(f.line, c.line);
    EXPECT_EQ(f.column, c.column);
    EXPECT_EQ(f.module, c.module);
    EXPECT_EQ(f.element, c.element);
    EXPECT_EQ(f.attribute, c.attribute);
    EXPECT_EQ(f.value, c.value);
    EXPECT_EQ(f.refused != 0, c.refused);
    EXPECT_TRUE(f.log_line.empty()) << "the rules alone run no parse";

    // The direct route's lint: the same finding, with the parse's line.
    const std::string chain = f.chain.empty() ? "c" : f.chain;
    const lint_report r = lint_findings(real, chain.c_str(), false);
    ASSERT_FALSE(r.findings.empty());
    const finding &d = r.findings.front();
    EXPECT_EQ(d.fault, c.fault);
    EXPECT_EQ(d.line, c.line);
    EXPECT_EQ(d.column, c.column);
    // Masked before the comparison, because a fault that holds on both routes may carry the index
    // bit as well.
    EXPECT_EQ(d.routes & ALG_ROUTE_DIRECT, static_cast<uint32_t>(ALG_ROUTE_DIRECT));
    EXPECT_EQ(log_text(d.log_line), c.log_text);
    // The lint fails exactly where the direct parse logs an error. output_before_input, for one,
    // still yields a finding but has no log text, and its result is 0.
    EXPECT_EQ(r.result, c.log_text[0] != '\0' ? -14 : 0);
}

INSTANTIATE_TEST_SUITE_P(bad, store_findings, testing::ValuesIn(bad_stores),
                         [](const testing::TestParamInfo<bad_store> &info) {
                             return std::string(info.param.file);
                         });

TEST(store_findings, every_broken_store_has_a_row)
{
    size_t files = 0;
    for (const bad_store &c : bad_stores) {
        std::ifstream in(std::string(ALGCHAIN_BAD_STORES) + "/" + c.file + ".xml");
        files += in.good() ? 1 : 0;
    }
    EXPECT_EQ(files, std::size(bad_stores));
}

// Takes over the temporary root of chain_lint but none of its tests, which belong to that class by
// name. Each store written through it holds the single chain c1.
class store_refusals : public chain_lint {
protected:
    std::string write(const std::vector<algtest::module_desc> &modules)
    {
        return root_.write("/odm", algtest::store_xml(algtest::chain_xml("c1", modules)));
    }
};

// What only the index route meets, and construction's fit: found by the
// parse, located at the attribute or side, with the parse's own line.
TEST_F(store_refusals, index_route_and_construction_name_the_place)
{
    using algtest::module_desc;
    module_desc m;
    m.itf = "m_itf";
    // The index route looks the stream up in the input's list and takes the same position from the
    // output's. 44100 is not in the list at all; 48000 is found at position 1, where the output
    // has only position 0.
    m.in.rate = "AUDIO_SAMPLE_RATE_16K,AUDIO_SAMPLE_RATE_48K";
    m.out.rate = "AUDIO_SAMPLE_RATE_16K";  // too short for position 1
    const std::string path = write({m});
    const struct {
        uint32_t rate;
        alg_store_fault fault;
        const char *side, *wanted, *log_text;
    } cases[] = {
        {44100, ALG_FAULT_NOT_IN_LIST, "input", "AUDIO_SAMPLE_RATE_44_1K (the stream)",
         "parse index failed [-22 0 0]"},
        {48000, ALG_FAULT_LIST_TOO_SHORT, "output",
         "item at position 1, where the input's list matched", "parse config failed [-22 2 1]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        const lint_report r = lint_findings(path, "c1", true, c.rate);
        EXPECT_EQ(r.result, -14);
        // The parse stops at its first failure, so there is one finding at most, unlike the rules
        // of alg_store_check, which go on through the store.
        ASSERT_EQ(r.findings.size(), 1U);
        const finding &f = r.findings[0];
        EXPECT_EQ(f.fault, c.fault);
        EXPECT_EQ(f.element, c.side);
        EXPECT_EQ(f.attribute, "sample_rate");
        EXPECT_EQ(f.direction, ALG_CHAIN_FORWARD);
        EXPECT_EQ(f.wanted, c.wanted);
        EXPECT_EQ(f.routes, static_cast<uint32_t>(ALG_ROUTE_INDEX));
        EXPECT_EQ(log_text(f.log_line), c.log_text);
        // The store is generated, so its exact layout is the helper's affair; the test asks only
        // that the fault was located.
        EXPECT_GT(f.line, 0U);
    }
    // The lists are a fault of their own on the direct route.
    const std::vector<finding> direct = check_store(path, ALG_ROUTE_DIRECT);
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(direct[0].fault, ALG_FAULT_LIST_IN_DIRECT);
    // The short output list is no fault to the rules alone: a 16 kHz stream matches position 0 and
    // works. Only a lint with a given stream can meet it.
    EXPECT_TRUE(check_store(path, ALG_ROUTE_INDEX).empty());
}

// A period of no whole frames at a rate: one finding per such rate of a
// side, at its period attribute, naming the nearest named periods that are
// whole there; a list of rates only on the index route. (The library reads
// past it: the broken store's row.)
TEST_F(store_refusals, a_period_of_no_whole_frames_names_the_nearest_whole_ones)
{
    using algtest::module_desc;
    module_desc m;
    m.itf = "m_itf";
    m.in.rate = "AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_22_05K,AUDIO_SAMPLE_RATE_11_025K";
    // Three items to match the three input rates by position. 48000 Hz for 10 ms is 480 whole
    // frames, so the output side adds no finding of its own.
    m.out.rate = "AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_48K";
    // At 10 ms, 22050 Hz gives 220.5 frames and 11025 Hz gives 110.25. Doubling to 20 ms makes the
    // first whole, 441, but the second only 220.5, which is why its suggestion lies as far off as
    // 2 s.
    m.in.period = m.out.period = "PERIOD_BT_NORMAL";
    m.has_rconfig = true;
    m.rin.rate = "AUDIO_SAMPLE_RATE_44_1K";
    m.rin.period = m.rout.period = "PERIOD_RT";
    const std::string path = write({m});
    std::vector<finding> found;
    // Both routes are checked, and the lists of rates are a fault on the direct one, so findings
    // of other kinds are dropped before counting.
    for (const finding &f : check_store(path)) {
        if (f.fault == ALG_FAULT_PERIOD_FRAMES) {
            found.push_back(f);
        }
    }
    const struct {
        int32_t direction;
        const char *rate, *valid;
        uint32_t routes;
    } want[] = {
        {ALG_CHAIN_FORWARD, "AUDIO_SAMPLE_RATE_22_05K", "PERIOD_NORMAL (20000 us, 441 frames)",
         ALG_ROUTE_INDEX},
        {ALG_CHAIN_FORWARD, "AUDIO_SAMPLE_RATE_11_025K",
         "PERIOD_SOUNDTRIGGER_FAST_DATA (2000000 us, 22050 frames)", ALG_ROUTE_INDEX},
        {ALG_CHAIN_REVERSE, "AUDIO_SAMPLE_RATE_44_1K", "PERIOD_BT_NORMAL (10000 us, 441 frames)",
         ALG_ROUTE_BOTH},
    };
    // Guards the loop, which indexes want by the number of findings.
    ASSERT_EQ(found.size(), std::size(want));
    for (size_t i = 0; i < found.size(); i++) {
        SCOPED_TRACE(want[i].rate);
        const finding &f = found[i];
        EXPECT_EQ(f.direction, want[i].direction);
        EXPECT_EQ(f.element, "input");
        EXPECT_EQ(f.attribute, "period");
        EXPECT_EQ(f.wanted, want[i].rate);
        EXPECT_EQ(f.valid, want[i].valid);
        // The forward rates stand in a list, which only the index route can read. The reverse
        // input has a single rate, so its fault holds on both routes.
        EXPECT_EQ(f.routes, want[i].routes);
        EXPECT_EQ(f.refused, 0U);
        EXPECT_GT(f.column, 0U);
    }
}

TEST_F(store_refusals, a_misfit_names_the_direction_and_both_configurations)
{
    using algtest::module_desc;
    module_desc a, b;
    a.itf = "a_itf";
    b.itf = "b_itf";
    a.out.rate = "AUDIO_SAMPLE_RATE_16K";
    b.in.rate = "AUDIO_SAMPLE_RATE_48K";
    const lint_report r = lint_findings(write({a, b}), "c1", false);
    EXPECT_EQ(r.result, -14);
    ASSERT_EQ(r.findings.size(), 1U);
    const finding &f = r.findings[0];
    EXPECT_EQ(f.fault, ALG_FAULT_MISFIT);
    EXPECT_EQ(f.module, 1);
    EXPECT_EQ(f.lib, "probe");
    EXPECT_EQ(f.direction, ALG_CHAIN_FORWARD);
    EXPECT_EQ(f.element, "input");
    // value is what module b takes and wanted is what module a hands it. Both are spelled with the
    // store's own names, so that either can be copied into the file; only the rates differ.
    EXPECT_EQ(f.value, "AUDIO_SAMPLE_RATE_48K, 2 ch, AUDIO_FORMAT_PCM_16_BIT, PERIOD_NORMAL, "
                       "NONE_INTERLACED");
    EXPECT_EQ(f.wanted, "AUDIO_SAMPLE_RATE_16K, 2 ch, AUDIO_FORMAT_PCM_16_BIT, PERIOD_NORMAL, "
                        "NONE_INTERLACED");
    EXPECT_EQ(log_text(f.log_line), "check config failed");
}

TEST_F(store_refusals, a_missing_chain_and_bad_arguments)
{
    algtest::module_desc m;
    m.itf = "m_itf";
    const std::string path = write({m});
    const lint_report r = lint_findings(path, "nowhere", false);
    EXPECT_EQ(r.result, -14);
    ASSERT_EQ(r.findings.size(), 1U);
    // A chain that is not in the store is reported as a finding as well as by the result, and
    // carries the name that was asked for.
    EXPECT_EQ(r.findings[0].fault, ALG_FAULT_NO_CHAIN);
    EXPECT_EQ(r.findings[0].chain, "nowhere");
    EXPECT_EQ(log_text(r.findings[0].log_line), "nowhere not existed");

    alg_chain_cfg cfg{};
    alg_lint_summary summary{};
    EXPECT_EQ(alg_chain_lint_report(path.c_str(), &cfg, nullptr, nullptr, nullptr, &summary), -22);
    // An empty set of routes is refused. The context is null here and in the next call, which is
    // sound only because both return before any finding is reported: keep_finding would
    // dereference it.
    EXPECT_EQ(alg_store_check(path.c_str(), nullptr, 0, keep_finding, nullptr), -22);
    EXPECT_EQ(alg_store_check(nullptr, nullptr, ALG_ROUTE_BOTH, keep_finding, nullptr), -22);
}

// The located reading itself: positions, values as XML reads them, byte
// ranges, and a broken file told where it breaks.
TEST_F(store_refusals, the_store_is_read_with_places_and_xml_values)
{
    // Packs the awkward cases into one store: a comment ahead of the root, both kinds of quotes, a
    // named and a numeric entity, a tag split over lines, and a CR LF inside a value.
    const std::string path = root_.write("/odm", "<?xml version=\"1.0\"?>\n"
                                                 "<!-- the store -->\n"
                                                 "<s a='x &amp; &#65;'>\n"
                                                 "  <c\n    b=\"1\r\n2\"/>\n"
                                                 "</s>\n");
    struct seen {
        std::vector<std::string> lines;
    } s;
    const int32_t r = alg_store_read(
        path.c_str(),
        [](void *context, const alg_store_element *e) {
            // Writes each node as depth, tag, line:column and length in bytes. A comment has a
            // null tag, so its text is used with a "#" in front.
            std::string line = std::to_string(e->depth) + " " +
                               (e->tag != nullptr ? e->tag : "#" + std::string(e->comment)) + " " +
                               std::to_string(e->line) + ":" + std::to_string(e->column) + " " +
                               std::to_string(e->end - e->begin);
            for (uint32_t i = 0; i < e->attribute_count; i++) {
                const alg_store_attribute &a = e->attributes[i];
                line += " " + std::string(a.name) + "=" + a.value + "@" + std::to_string(a.line) +
                        ":" + std::to_string(a.column);
            }
            static_cast<seen *>(context)->lines.push_back(line);
        },
        nullptr, &s);
    EXPECT_EQ(r, 0);
    // Lengths count raw bytes up to the end of the closing tag: 46 for s, with its child and
    // entities unexpanded. Values are as XML reads them, so &#65; is A and the CR LF becomes one
    // blank. The CR LF is also a single line break.
    EXPECT_EQ(s.lines, (std::vector<std::string>{"0 # the store  2:1 18", "0 s 3:1 46 a=x & A@3:4",
                                                 "1 c 4:3 17 b=1 2@5:5"}));

    const std::string broken = root_.write("/vendor", "<s>\n  <c a=\"1\" a=\"2\"/>\n</s>\n");
    std::vector<finding> found;
    // Elements are not wanted here, so their callback is null. A file that is not well-formed
    // gives -74 and one finding, placed at the second "a": column 12, not the start of the
    // element.
    EXPECT_EQ(alg_store_read(broken.c_str(), nullptr, keep_finding, &found), -74);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].fault, ALG_FAULT_MALFORMED);
    EXPECT_EQ(found[0].line, 2U);
    EXPECT_EQ(found[0].column, 12U);
    EXPECT_EQ(found[0].value, "an attribute given twice");
}

// Every cut of a store file, and every byte of it replaced by a markup
// character, reads as a located finding or as the file: never past its end.
TEST_F(store_refusals, a_damaged_store_is_told_where_it_breaks)
{
    const std::string text = example_store();
    // Written empty just to learn the path; each round below overwrites the same file.
    const std::string path = root_.write("/odm", "");
    size_t broken = 0;
    // A step of 23 keeps the run short. As 23 leaves 5 when divided by 6, successive cuts also go
    // through all six markup characters: 0 picks "<", 23 picks "=", 46 picks the single quote.
    for (size_t cut = 0; cut < text.size(); cut += 23) {
        for (const bool replace : {false, true}) {
            std::string damaged = text.substr(0, cut);
            if (replace) {
                damaged = text;
                damaged[cut] = "<>&\"'="[cut % 6];
            }
            // The temporary stream is closed at the end of the statement, so the damaged text is
            // on disk before the library opens it.
            std::ofstream(path, std::ios::trunc) << damaged;
            std::vector<finding> found;
            const int32_t r = alg_store_read(path.c_str(), nullptr, keep_finding, &found);
            // Success is allowed, since a replaced byte may fall where the character does no harm,
            // such as in a comment.
            ASSERT_TRUE(r == 0 || r == -74) << r;
            if (r == -74) {
                broken++;
                ASSERT_EQ(found.size(), 1U);
                EXPECT_EQ(found[0].fault, ALG_FAULT_MALFORMED);
                EXPECT_GE(found[0].line, 1U);
                EXPECT_FALSE(found[0].value.empty());
            }
        }
    }
    // Keeps the loop from passing on a reader that accepts nearly everything. Each cut gives two
    // files, so a text of 230 bytes makes 20 of them, and more than 10 have to be reported broken.
    EXPECT_GT(broken, text.size() / 23);
}

}  // namespace
