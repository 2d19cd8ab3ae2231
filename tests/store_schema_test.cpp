// The store file schema: it holds every rule of the library's table of the
// store (elements, attributes, names, lists, limits) and the library's
// reading of each value; every store file of the tree validates, except the
// ones that hold a chain broken on purpose (listed with the element at
// fault); the stores the tests write validate; each file of
// fixtures/store/bad fails at its fault.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/xmlerror.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store_tree.h"
#include "xml/alg_store_rules.h"

namespace {

namespace fs = std::filesystem;

// The outcome of one validation. seen stays false for a valid document; line stays 0 when the
// fault has no position, as with text that is not well-formed.
struct first_error {
    bool seen = false;
    int line = 0;
    std::string message;
};

// Callback for libxml2, which may report several errors for one document. Later ones can be mere
// consequences, so the first is kept. A null message becomes an empty string, since std::string
// cannot be built from null.
void keep_first(void *context, xmlErrorPtr error)
{
    auto *first = static_cast<first_error *>(context);
    if (!first->seen && error != nullptr) {
        first->seen = true;
        first->line = error->line;
        first->message = error->message != nullptr ? error->message : "";
    }
}

void drop_generic(void *, const char *, ...) {}

// Parses the schema once for the suite and shares it between the tests, which only read it.
class store_schema : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Installed before the schema is parsed, so that libxml2's generic messages do not end up
        // in the test output.
        xmlSetGenericErrorFunc(nullptr, drop_generic);
        xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewParserCtxt(ALGCHAIN_STORE_SCHEMA);
        // Null when the schema does not compile; the tests that assert on schema_ stop there. The
        // parser context is not needed once the schema exists.
        schema_ = xmlRelaxNGParse(parser);
        xmlRelaxNGFreeParserCtxt(parser);
    }
    static void TearDownTestSuite()
    {
        xmlRelaxNGFree(schema_);
        schema_ = nullptr;
    }

    // Validates a parsed document; the first error, if any.
    static first_error validate(xmlDocPtr doc)
    {
        first_error first;
        // The parse functions return null for text they cannot parse, so their result can be
        // passed in unchecked.
        if (doc == nullptr) {
            first.seen = true;
            first.message = "not well-formed";
            return first;
        }
        xmlRelaxNGValidCtxtPtr ctxt = xmlRelaxNGNewValidCtxt(schema_);
        xmlRelaxNGSetValidStructuredErrors(ctxt, keep_first, &first);
        int ret = xmlRelaxNGValidateDoc(ctxt, doc);
        xmlRelaxNGFreeValidCtxt(ctxt);
        // Ownership of the document passes to this function; callers hand over the parser's result
        // and keep no pointer.
        xmlFreeDoc(doc);
        // A non-zero result means invalid or, when negative, an internal error. Neither may count
        // as valid just because no message arrived.
        if (ret != 0 && !first.seen) {
            first.seen = true;
            first.message = "invalid without a message";
        }
        return first;
    }
    static first_error validate_file(const fs::path &path)
    {
        // XML_PARSE_NONET keeps the parser from fetching anything over the network.
        return validate(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
    }
    static first_error validate_text(const std::string &text)
    {
        // The text has no file, so "inline.xml" merely stands as its name in messages.
        return validate(xmlReadMemory(text.data(), static_cast<int>(text.size()), "inline.xml",
                                      nullptr, XML_PARSE_NONET));
    }

    static xmlRelaxNGPtr schema_;
};

xmlRelaxNGPtr store_schema::schema_ = nullptr;

// Lists the .xml files directly in dir, without descending. A directory iterator gives no fixed
// order, so the paths are sorted to keep runs alike.
std::vector<fs::path> xml_files(const fs::path &dir)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".xml") {
            out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(store_schema, compiles)
{
    ASSERT_NE(schema_, nullptr);
}

// Store files of the tree. Those below hold a chain that is broken on
// purpose, for the library's failure paths: the first error names its line.
TEST_F(store_schema, every_store_file_of_the_tree_validates)
{
    ASSERT_NE(schema_, nullptr);
    const fs::path src = ALGCHAIN_SOURCE_DIR;
    // Keys are paths relative to the source directory, values the line of the first error. A file
    // that is not listed must validate.
    const std::map<std::string, int> broken_on_purpose = {
        // bad_output: a config without output; empty_chain: no module.
        {"tests/fixtures/xml/store.xml", 35},
        {"fuzz/corpus/store/fixture_store.xml", 35},
        {"fuzz/corpus/store/fixture_store_probe.xml", 35},
        {"fuzz/corpus/store/chain_bad_output.xml", 6},
        {"fuzz/corpus/store/chain_empty_chain.xml", 3},
    };
    std::vector<fs::path> files = {src / "examples/audiohal_alg_store.xml",
                                   src / "examples/module_skeleton/skeleton_store.xml",
                                   src / "tests/fixtures/xml/store.xml"};
    // The corpus is read from disk, so a new store file there is checked without being added here.
    for (const fs::path &p : xml_files(src / "fuzz/corpus/store")) {
        files.push_back(p);
    }
    size_t valid = 0;
    for (const fs::path &p : files) {
        const std::string rel = fs::relative(p, src).string();
        SCOPED_TRACE(rel);
        first_error e = validate_file(p);
        auto it = broken_on_purpose.find(rel);
        if (it == broken_on_purpose.end()) {
            EXPECT_FALSE(e.seen) << "line " << e.line << ": " << e.message;
            valid += e.seen ? 0 : 1;
        } else {
            EXPECT_TRUE(e.seen);
            // The line matters as much as the failure: a second, unintended fault further up would
            // be reported first and change it.
            EXPECT_EQ(e.line, it->second) << e.message;
        }
    }
    // Guards against a corpus that was not found or is nearly empty. Two of the three files named
    // above are expected to validate, so at least eight must come from the corpus.
    EXPECT_GE(valid, 10U);  // the examples and the corpus's good stores
}

// What the tests' store writer produces, in the shapes the tests use.
TEST_F(store_schema, stores_written_by_the_tests_validate)
{
    using algtest::module_desc;
    // The variants build on one another by copy: forward has no reverse configuration, both adds
    // one, reverse_only then drops the forward one, and bare has neither.
    module_desc forward;
    forward.itf = "probe_itf_0";
    module_desc both = forward;
    both.itf = "probe_itf_1";
    both.has_rconfig = true;
    both.rin.rate = "AUDIO_SAMPLE_RATE_16K";
    both.rin.channels = 1;
    both.rout = both.rin;
    module_desc reverse_only = both;
    reverse_only.has_config = false;
    module_desc bare = forward;
    bare.has_config = false;
    module_desc other_values = forward;
    // Values other than the usual ones for every attribute, in the order rate, channels, format,
    // period, interlace.
    other_values.in = {"AUDIO_SAMPLE_RATE_11_025K", 8, "AUDIO_FORMAT_PCM_24_BIT_PACKED",
                       "PERIOD_SOUNDTRIGGER_FAST_DATA", "INTERLACE_UNDEFINE"};
    other_values.out = {"AUDIO_SAMPLE_RATE_384K", 1, "AUDIO_FORMAT_PCM_8_24_BIT", "PERIOD_EMG",
                        "ALL_INTERLACED"};
    // c5 repeats one module 20 times; a chain of 21 is among the broken stores below.
    const std::string store = algtest::store_xml(
        algtest::chain_xml("c1", {forward, both}) + algtest::chain_xml("c2", {reverse_only, both}) +
        algtest::chain_xml("c3", {bare}) + algtest::chain_xml("c4", {other_values}) +
        algtest::chain_xml("c5", std::vector<module_desc>(20, forward)));
    first_error e = validate_text(store);
    EXPECT_FALSE(e.seen) << "line " << e.line << ": " << e.message;
}

// Blanks around a channel count are allowed, as the parse reads them;
// around a name they are not.
TEST_F(store_schema, channel_counts_may_stand_between_blanks)
{
    algtest::module_desc m;
    m.itf = "probe_itf_0";
    const std::string store = algtest::store_xml(algtest::chain_xml("c", {m}));
    const std::string plain = "channel_num=\"" + std::to_string(m.in.channels) + "\"";
    // The replacement below needs this text: std::string::replace throws when given npos as its
    // position.
    ASSERT_NE(store.find(plain), std::string::npos);
    // A comma separates items and blanks may surround it. An empty item is refused, and so is a
    // blank used as the separator.
    const struct {
        const char *channels;
        bool valid;
    } cases[] = {{"1, 2", true}, {" 1 ,\t2 ", true}, {"1,,2", false}, {"1 2", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        std::string text = store;
        // Only the first match is replaced, in a fresh copy, so each case differs from the valid
        // store in one attribute.
        text.replace(text.find(plain), plain.size(),
                     std::string("channel_num=\"") + c.channels + "\"");
        first_error e = validate_text(text);
        EXPECT_EQ(e.seen, !c.valid) << "line " << e.line << ": " << e.message;
    }
}

// One file per fault; the line is where libxml2 reports it first, 0 for a
// fault across attributes that the schema does not state (a period of no
// whole frames at a side's rate), which it takes and lint finds.
TEST_F(store_schema, each_broken_store_fails_at_its_fault)
{
    ASSERT_NE(schema_, nullptr);
    const std::map<std::string, int> manifest = {
        {"attribute_misspelt", 7},    {"chain_21_modules", 24},
        {"chain_empty", 4},           {"chain_named_module", 4},
        {"channels_hex", 7},          {"channels_zero", 7},
        {"config_without_output", 7}, {"format_trailing_blank", 7},
        {"handle_without_itf", 5},    {"interlace_missing", 7},
        {"itf_not_a_symbol", 5},      {"list_blank_item", 7},
        {"list_doubled_comma", 7},    {"module_without_handle", 5},
        {"output_before_input", 7},   {"period_unknown", 7},
        {"rate_as_number", 7},        {"rate_lower_case", 7},
        {"unknown_element", 7},       {"period_not_whole_frames", 0},
    };
    const std::vector<fs::path> files =
        xml_files(fs::path(ALGCHAIN_SOURCE_DIR) / "tests/fixtures/store/bad");
    EXPECT_EQ(files.size(), manifest.size()) << "every bad store is in the manifest";
    for (const fs::path &p : files) {
        const std::string name = p.stem().string();
        SCOPED_TRACE(name);
        auto it = manifest.find(name);
        ASSERT_NE(it, manifest.end()) << "not in the manifest";
        first_error e = validate_file(p);
        EXPECT_EQ(e.seen, it->second != 0) << e.message;
        EXPECT_EQ(e.line, it->second) << e.message;
    }
}

// A store written from the table: one chain of modules, each side with a
// value per attribute; the mutations of the tests below change one thing.
struct table_store {
    std::map<std::string, std::string> side;  // attribute -> value of every side
    std::string handle = "lib=\"gain\" itf=\"gain_module_itf\"";
    std::string root_attributes, chain_tag = "c", module_extra, side_extra;
    int modules = 1;
    bool with_handle = true;

    table_store()
    {
        for (const alg_attribute_rule &a : alg_side_attributes) {
            side[a.name] = a.kind == alg_value_kind::count ? "2" : a.names->entries[0].name;
        }
    }
    std::string side_xml(const char *tag) const
    {
        std::string out = std::string("<") + tag;
        for (const auto &[name, value] : side) {
            out += " " + name + "=\"" + value + "\"";
        }
        return out + side_extra + "/>";
    }
    std::string text() const
    {
        std::string module = "<module" + module_extra + ">" +
                             (with_handle ? "<handle " + handle + "/>" : "") + "<config>" +
                             side_xml("input") + side_xml("output") + "</config></module>\n";
        std::string chain;
        for (int i = 0; i < modules; i++) {
            chain += module;
        }
        return "<store" + root_attributes + ">\n<" + chain_tag + ">\n" + chain + "</" + chain_tag +
               ">\n</store>\n";
    }
};

// Every attribute of the sides, every name of its tables, and its lists, as
// the schema takes them.
TEST_F(store_schema, holds_every_attribute_rule_of_the_store_table)
{
    ASSERT_NE(schema_, nullptr);
    const table_store plain;
    EXPECT_FALSE(validate_text(plain.text()).seen) << plain.text();
    for (const alg_attribute_rule &a : alg_side_attributes) {
        SCOPED_TRACE(a.name);
        table_store missing;
        missing.side.erase(a.name);
        EXPECT_EQ(validate_text(missing.text()).seen, a.required);
        for (size_t i = 0; a.names != nullptr && i < a.names->count; i++) {
            table_store named;
            named.side[a.name] = a.names->entries[i].name;
            EXPECT_FALSE(validate_text(named.text()).seen) << a.names->entries[i].name;
        }
        // A list of two values: the schema takes both routes' forms.
        table_store list;
        list.side[a.name] = plain.side.at(a.name) + "," + plain.side.at(a.name);
        EXPECT_EQ(validate_text(list.text()).seen, !a.list_by_index);
    }
}

// The elements of the table: where each stands, how often, their attributes.
TEST_F(store_schema, holds_every_element_rule_and_limit_of_the_store_table)
{
    ASSERT_NE(schema_, nullptr);
    for (size_t k = 0; k < alg_store_element_count; k++) {
        const alg_element_rule &e = alg_store_elements[k];
        for (size_t i = 0; i < e.attribute_count; i++) {
            SCOPED_TRACE(e.attributes[i].name);
            table_store with;
            const std::string attr = std::string(" ") + e.attributes[i].name + "=\"x\"";
            if (e.role == alg_element_role::root) {
                with.root_attributes = attr;
            } else if (e.role == alg_element_role::module) {
                with.module_extra = attr;
            }
            if (e.role == alg_element_role::root || e.role == alg_element_role::module) {
                EXPECT_FALSE(validate_text(with.text()).seen) << with.text();
            }
        }
    }
    // Attributes that no element has, and the handle's.
    table_store unknown;
    unknown.side_extra = " chanel_num=\"2\"";
    EXPECT_TRUE(validate_text(unknown.text()).seen);
    table_store no_handle;
    no_handle.with_handle = false;
    EXPECT_TRUE(validate_text(no_handle.text()).seen);
    table_store bad_itf;
    bad_itf.handle = "lib=\"gain\" itf=\"gain module\"";
    EXPECT_TRUE(validate_text(bad_itf.text()).seen);
    // The module limits, and the tags a chain may not have.
    for (int n : {0, 1, static_cast<int>(alg_store_max_modules),
                  static_cast<int>(alg_store_max_modules) + 1}) {
        table_store modules;
        modules.modules = n;
        const bool valid = n >= static_cast<int>(alg_store_min_modules) &&
                           n <= static_cast<int>(alg_store_max_modules);
        EXPECT_EQ(validate_text(modules.text()).seen, !valid) << n << " modules";
    }
    for (size_t k = 0; k < alg_store_element_count; k++) {
        const alg_element_rule &e = alg_store_elements[k];
        if (e.tag != nullptr) {
            table_store inner;
            inner.chain_tag = e.tag;
            EXPECT_TRUE(validate_text(inner.text()).seen) << "a chain named " << e.tag;
        }
    }
}

// What the library's rules take of a value, the schema takes, and the
// other way round: a table of values tried on every side attribute.
TEST_F(store_schema, reads_each_value_as_the_library_rules_do)
{
    ASSERT_NE(schema_, nullptr);
    const char *values[] = {"",
                            "2",
                            "0",
                            "02",
                            "+2",
                            " 2 ",
                            "1, 2",
                            "1,,2",
                            "2,",
                            "0x2",
                            "AUDIO_SAMPLE_RATE_48K",
                            "AUDIO_SAMPLE_RATE_48K,AUDIO_SAMPLE_RATE_16K",
                            "AUDIO_SAMPLE_RATE_48K, AUDIO_SAMPLE_RATE_16K",
                            "audio_sample_rate_48k",
                            "AUDIO_FORMAT_PCM_16_BIT ",
                            "AUDIO_FORMAT_PCM_FLOAT",
                            "PERIOD_NORMAL",
                            "NONE_INTERLACED",
                            "1234567890"};
    for (const alg_attribute_rule &a : alg_side_attributes) {
        for (const char *v : values) {
            SCOPED_TRACE(std::string(a.name) + "=\"" + v + "\"");
            table_store store;
            store.side[a.name] = v;
            char item[64];
            // The schema takes what either route takes.
            const bool takes =
                alg_check_value(a, v, ALG_ROUTE_INDEX, item, sizeof(item)) == ALG_FAULT_NONE ||
                alg_check_value(a, v, ALG_ROUTE_DIRECT, item, sizeof(item)) == ALG_FAULT_NONE;
            EXPECT_EQ(validate_text(store.text()).seen, !takes);
        }
    }
}

}  // namespace
