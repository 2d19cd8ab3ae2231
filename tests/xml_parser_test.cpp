/*
 * Exercises the function table that open_audio_utils_lib fills from libaudio_xml_parser.so:
 * opening a document, moving a cursor by tag, counting nodes and reading attributes. Fixture tests
 * walk cursors through cursor.xml; the table-driven ones write a file into a scratch directory,
 * hand it to open_xml and check the return code, the cursor or the log. The position travels from
 * call to call inside the xml_cursor, so the order of calls in a walk is part of what is tested. A
 * document is closed through the cursor that opened it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "algchain.h"
#include "log_capture.h"
#include "xml_test_support.h"

namespace {

using xmltest::fixture;
using xmltest::scratch_dir;
using xmltest::utils_lib;

// gtest builds a new instance for each test, so a test may move or even close doc without
// affecting the next one.
class xml_utils : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes gtest skip the test body, so no test calls through an empty
        // slot. TearDown still runs, which is why it checks close_xml again.
        ASSERT_NE(u.ops.open_xml, nullptr);
        ASSERT_EQ(u.ops.open_xml(fixture("cursor.xml").c_str(), &doc), 0);
    }
    void TearDown() override
    {
        if (u.ops.close_xml != nullptr) {
            // A test may have closed doc already; this second close then returns an error, which
            // is ignored.
            u.ops.close_xml(&doc);
        }
    }

    // Turns a failed read into "<missing>", so the failure shows up in the caller's comparison.
    // The text is allocated for the caller, who frees it.
    std::string prop(xml_cursor *c, const char *name)
    {
        char *text = nullptr;
        // Starts at a value no length can have: if get_prop_str left aux alone, even an empty text
        // (length 0) would fail the check below.
        int aux = -1;
        if (u.ops.get_prop_str(c, name, &text, &aux) != 0) {
            return "<missing>";
        }
        std::string s(text);
        EXPECT_EQ(aux, static_cast<int>(s.size()));
        free(text);
        return s;
    }
    xml_cursor copy_of(const xml_cursor &src)
    {
        xml_cursor c{};
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed copy is
        // recorded and the test goes on.
        EXPECT_EQ(u.ops.copy_cursor(&c, &src), 0);
        return c;
    }

    utils_lib u;
    xml_cursor doc{};
};

TEST(xml_utils_entry, fills_exactly_ten_slots_and_deinit_clears_them)
{
    void *lib = dlopen("libaudio_xml_parser.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    auto entry = reinterpret_cast<open_audio_utils_lib_func>(dlsym(lib, "open_audio_utils_lib"));
    ASSERT_NE(entry, nullptr);
    EXPECT_LT(entry(nullptr), 0);

    audio_utils_ops ops{};
    ops.handle = lib;
    ASSERT_EQ(entry(&ops), 0);
    // Viewing the table as 44 pointers checks its binary layout without relying on member names.
    // The loops start at 1 because slot 0 is the handle, which the caller sets and which is
    // compared separately.
    void *slots[44];
    static_assert(sizeof(slots) == sizeof(ops), "44 slots");
    memcpy(slots, &ops, sizeof(ops));
    const size_t filled[] = {1, 5, 6, 7, 8, 11, 13, 15, 18, 38};
    for (size_t i = 1; i < 44; i++) {
        // The check works both ways: a listed slot must be filled and an unlisted one must be
        // null, so a filled slot 2 fails just as an empty slot 5 does.
        bool expected = std::find(std::begin(filled), std::end(filled), i) != std::end(filled);
        EXPECT_EQ(slots[i] != nullptr, expected) << "slot " << i;
    }
    EXPECT_EQ(ops.handle, lib);

    EXPECT_EQ(ops.deinit(&ops), 0);
    memcpy(slots, &ops, sizeof(ops));
    for (size_t i = 1; i < 44; i++) {
        EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    }
    EXPECT_EQ(ops.handle, lib);  // the caller's dlclose still needs it
    dlclose(lib);
}

TEST_F(xml_utils, find_node_looks_at_children_before_descending)
{
    xml_cursor c = doc;  // a plain copy is still on the root
    ASSERT_EQ(u.ops.find_node(&c, "-Tdeep"), 0);
    EXPECT_EQ(prop(&c, "id"), "sibling");  // a child, though a deeper one comes first
    // The found element becomes the scope: nothing below it, cursor stays.
    EXPECT_LT(u.ops.find_node(&c, "-Tdeep"), 0);
    EXPECT_EQ(prop(&c, "id"), "sibling");
    // Below the children, descendants in document order.
    c = doc;
    ASSERT_EQ(u.ops.find_node(&c, "-Tinput"), 0);
    EXPECT_EQ(prop(&c, "id"), "c_in");
    // The failed search leaves doc on the root, which the two counts below depend on.
    EXPECT_LT(u.ops.find_node(&doc, "-Tnowhere"), 0);
    EXPECT_EQ(u.ops.count_nodes(&doc, "-Tdeep"), 1);  // children only
    EXPECT_EQ(u.ops.count_nodes(&doc, "-Tnowhere"), 0);
}

TEST_F(xml_utils, walks_a_chain_the_way_the_parse_does)
{
    ASSERT_EQ(u.ops.find_node(&doc, "-Tchain"), 0);
    EXPECT_EQ(u.ops.count_nodes(&doc, "-Tmodule"), 3);  // not the one inside <other>

    // find_node made the chain the scope, so the first next_node enters its children; the later
    // calls go on from the current module to the next one.
    ASSERT_EQ(u.ops.next_node(&doc, "-Tmodule"), 0);
    EXPECT_EQ(prop(&doc, "id"), "m1");

    // find_child moves the cursor it is given, so the lookups use a copy. doc has to stay on m1
    // for the later next_node to reach m2.
    xml_cursor module = copy_of(doc);
    ASSERT_EQ(u.ops.find_child(&module, "-Thandle"), 0);
    EXPECT_EQ(prop(&module, "lib"), "one");
    EXPECT_EQ(prop(&module, "itf"), "module_itf");
    ASSERT_EQ(u.ops.find_child(&module, "-Tconfig"), 0);
    // Copying makes the current element the scope of the copy: config now searches inside
    // <config>, while module, copied on m1, still searches the children of m1.
    xml_cursor config = copy_of(module);
    ASSERT_EQ(u.ops.find_child(&module, "-Trconfig"), 0);  // from a sibling
    xml_cursor rconfig = copy_of(module);
    EXPECT_LT(u.ops.find_child(&module, "-Tinput"), 0);  // the scope is the module
    ASSERT_EQ(u.ops.find_child(&config, "-Tinput"), 0);
    EXPECT_EQ(prop(&config, "id"), "c_in");
    ASSERT_EQ(u.ops.find_child(&config, "-Toutput"), 0);
    EXPECT_EQ(prop(&config, "id"), "c_out");
    // The same tag exists under both elements; the ids c_out and r_out tell which one was
    // searched.
    ASSERT_EQ(u.ops.find_child(&rconfig, "-Toutput"), 0);
    EXPECT_EQ(prop(&rconfig, "id"), "r_out");

    // None of the copies moved the document cursor.
    EXPECT_EQ(prop(&doc, "id"), "m1");
    ASSERT_EQ(u.ops.next_node(&doc, "-Tmodule"), 0);
    EXPECT_EQ(prop(&doc, "id"), "m2");
    ASSERT_EQ(u.ops.next_node(&doc, "-Tmodule"), 0);
    EXPECT_EQ(prop(&doc, "id"), "m3");
    // At the end next_node is checked only for a non-zero return, where the find calls must be
    // negative. The cursor remains on the last match.
    EXPECT_NE(u.ops.next_node(&doc, "-Tmodule"), 0);
    EXPECT_EQ(prop(&doc, "id"), "m3");
}

TEST_F(xml_utils, next_node_on_a_copy_starts_below_it)
{
    ASSERT_EQ(u.ops.find_node(&doc, "-Tmodule"), 0);  // m1 is now the scope
    xml_cursor c = copy_of(doc);
    // The scope of the copy is m1, so this call finds its config and the next goes on to rconfig.
    // The search only runs forward: config then lies behind the cursor and the third call fails.
    ASSERT_EQ(u.ops.next_node(&c, "-Tconfig"), 0);
    ASSERT_EQ(u.ops.next_node(&c, "-Trconfig"), 0);
    EXPECT_NE(u.ops.next_node(&c, "-Tconfig"), 0);
}

// One attribute of the props element and the result of reading it. String rows use text, where
// null means that the output pointer must stay null; integer rows use value.
struct prop_case {
    const char *name;
    const char *attribute;
    bool is_int;
    int expected_ret;  // 0, or 1 for "non-zero"
    const char *text;
    int value;
};

// gtest finds this overload by argument type and uses it to name the parameter of a failing case,
// instead of dumping the bytes of the struct.
void PrintTo(const prop_case &c, std::ostream *os)
{
    *os << c.name;
}

// The integer rows include both ends of int. The minimum is written as a difference because
// 2147483648 alone does not fit an int. In a failing integer row the value column is not compared.
const prop_case prop_cases[] = {
    {"text_with_blank", "text", false, 0, "a b", 0},
    {"empty_text", "empty", false, 0, "", 0},
    {"references_decoded", "amp", false, 0, "a&bA", 0},
    {"missing_text", "none", false, 1, nullptr, 0},
    {"int", "int_ok", true, 0, nullptr, 42},
    {"negative", "int_neg", true, 0, nullptr, -7},
    {"plus_sign", "int_plus", true, 0, nullptr, 5},
    {"int_max", "int_max", true, 0, nullptr, 2147483647},
    {"int_min", "int_min", true, 0, nullptr, -2147483647 - 1},
    {"above_int", "int_over", true, 1, nullptr, 0},
    {"below_int", "int_under", true, 1, nullptr, 0},
    {"leading_blank", "int_blank", true, 1, nullptr, 0},
    {"trailing_blank", "int_trail", true, 1, nullptr, 0},
    {"hex", "int_hex", true, 1, nullptr, 0},
    {"fraction", "int_frac", true, 1, nullptr, 0},
    {"empty_int", "int_empty", true, 1, nullptr, 0},
    {"sign_only", "int_sign", true, 1, nullptr, 0},
    {"word", "int_name", true, 1, nullptr, 0},
    {"missing_int", "none", true, 1, nullptr, 0},
};

class xml_props : public xml_utils, public testing::WithParamInterface<prop_case> {};

TEST_P(xml_props, reads_the_attribute)
{
    const prop_case &c = GetParam();
    ASSERT_EQ(u.ops.find_node(&doc, "-Tprops"), 0);
    if (c.is_int) {
        // No row expects -99, so a write during a failed read is noticed.
        int value = -99;
        int ret = u.ops.get_prop_int(&doc, c.attribute, &value);
        // Both sides are reduced to zero or non-zero, so a return of -5 satisfies a row that says
        // 1.
        EXPECT_EQ(ret != 0, c.expected_ret != 0);
        EXPECT_EQ(value, c.expected_ret == 0 ? c.value : -99);  // untouched on failure
    } else {
        char *text = nullptr;
        // The length output is optional: null is passed where the length is not wanted.
        int ret = u.ops.get_prop_str(&doc, c.attribute, &text, nullptr);
        EXPECT_EQ(ret != 0, c.expected_ret != 0);
        // An empty attribute and a missing one must differ: the first gives an allocated "", the
        // second leaves null, which free accepts.
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
        free(text);
    }
}

// The row names become the suffixes of the test names, so they have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(xml_utils, xml_props, testing::ValuesIn(prop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(xml_utils, refuses_bad_arguments_without_crashing)
{
    const audio_utils_ops &o = u.ops;
    xml_cursor zero{};
    // The bad queries run on a copy of an open cursor, so the query is the only possible cause of
    // the failure.
    xml_cursor c = copy_of(doc);
    char *text = nullptr;
    int value = 0;
    // A query is "-T" followed directly by a tag name. The list leaves out the name, the dash or
    // the whole prefix, and changes its case or order.
    const char *bad_queries[] = {nullptr, "", "-T", "Tchain", "chain", "-tchain", "T-chain"};
    for (const char *q : bad_queries) {
        SCOPED_TRACE(q == nullptr ? "(null)" : q);
        EXPECT_LT(o.find_node(&c, q), 0);
        EXPECT_LT(o.find_child(&c, q), 0);
        EXPECT_NE(o.next_node(&c, q), 0);
        EXPECT_LT(o.count_nodes(&c, q), 0);
    }
    // The cast gives both list elements one type; a bare nullptr next to &zero would not compile.
    // zero stands for a cursor that was never opened.
    for (xml_cursor *bad : {static_cast<xml_cursor *>(nullptr), &zero}) {
        EXPECT_LT(o.find_node(bad, "-Tchain"), 0);
        EXPECT_LT(o.find_child(bad, "-Tchain"), 0);
        EXPECT_NE(o.next_node(bad, "-Tchain"), 0);
        EXPECT_LT(o.count_nodes(bad, "-Tchain"), 0);
        EXPECT_NE(o.get_prop_str(bad, "id", &text, nullptr), 0);
        EXPECT_NE(o.get_prop_int(bad, "id", &value), 0);
        EXPECT_LT(o.close_xml(bad), 0);
        xml_cursor dst{};
        EXPECT_LT(o.copy_cursor(&dst, bad), 0);
    }
    EXPECT_LT(o.copy_cursor(nullptr, &doc), 0);
    EXPECT_NE(o.get_prop_str(&c, nullptr, &text, nullptr), 0);
    EXPECT_NE(o.get_prop_str(&c, "id", nullptr, nullptr), 0);
    EXPECT_NE(o.get_prop_int(&c, nullptr, &value), 0);
    EXPECT_NE(o.get_prop_int(&c, "id", nullptr), 0);
    // After all the refused reads text is still null, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
    EXPECT_LT(o.open_xml(nullptr, &zero), 0);
    EXPECT_LT(o.open_xml(fixture("cursor.xml").c_str(), nullptr), 0);
    EXPECT_LT(o.deinit(nullptr), 0);
}

// The cursor passed to open_xml owns the document and copies borrow it. Closing a copy fails and
// releases nothing, and c is no longer used once doc is closed.
TEST_F(xml_utils, only_the_opening_cursor_closes_the_document)
{
    xml_cursor c = copy_of(doc);
    EXPECT_LT(u.ops.close_xml(&c), 0);
    EXPECT_EQ(u.ops.find_node(&c, "-Tchain"), 0);  // the document is still there
    EXPECT_EQ(u.ops.close_xml(&doc), 0);
    EXPECT_LT(u.ops.close_xml(&doc), 0);  // closed cursors are zero-filled
    EXPECT_LT(u.ops.find_node(&doc, "-Tchain"), 0);
}

// Files that must not open; the cursor stays as it was.
struct damaged_case {
    const char *name;
    // Creates the file in the scratch directory of the test and returns its path. It is a plain
    // function pointer, so the lambdas in the table cannot capture anything.
    std::string (*make)(const scratch_dir &dir);
};

void PrintTo(const damaged_case &c, std::ostream *os)
{
    *os << c.name;
}

// A well-formed document of exactly `bytes` bytes: comments of 1 KiB at
// most (libxml2 limits the size of one comment), then one for the rest.
std::string padded(size_t bytes)
{
    const std::string head = "<root>";
    const std::string tail = "</root>\n";
    const size_t chunk = 1024;
    std::string body;
    // The subtraction is unsigned, so bytes must be at least 21: 14 for the two tags and the
    // newline, 7 for an empty comment.
    size_t room = bytes - head.size() - tail.size();
    // 7 is the length of "<!--" and "-->" together. Looping only above chunk + 7 leaves at least 8
    // bytes for the last comment. For 2000 bytes, room is 1986; one round leaves 962, and 14 +
    // 1024 + 962 is 2000 again.
    while (room > chunk + 7) {
        body += "<!--" + std::string(chunk - 7, 'x') + "-->";
        room -= chunk;
    }
    body += "<!--" + std::string(room - 7, 'x') + "-->";
    return head + body + tail;
}

const damaged_case damaged_cases[] = {
    {"truncated",
     [](const scratch_dir &d) {
         return d.write("f.xml", "<root><chain><module><handle lib=\"one\" itf=\"f\"/>");
     }},
    {"truncated_in_tag", [](const scratch_dir &d) { return d.write("f.xml", "<root><chai"); }},
    {"empty", [](const scratch_dir &d) { return d.write("f.xml", ""); }},
    {"no_element",
     [](const scratch_dir &d) { return d.write("f.xml", "<?xml version=\"1.0\"?>"); }},
    {"binary",
     [](const scratch_dir &d) { return d.write("f.xml", std::string("\x01\xff<\0>", 5)); }},
    {"two_roots", [](const scratch_dir &d) { return d.write("f.xml", "<a/><b/>"); }},
    {"billion_laughs",
     [](const scratch_dir &d) {
         // Each of the nine levels names the level below ten times, so lol9 stands for 10^9 copies
         // of "lol", about 3 GB of text from a file under a kilobyte. The open has to fail without
         // expanding it.
         std::string dtd = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
         std::string prev = "lol";
         for (int i = 1; i <= 9; i++) {
             std::string name = "lol" + std::to_string(i);
             dtd += "<!ENTITY " + name + " \"";
             for (int k = 0; k < 10; k++) {
                 dtd += "&" + prev + ";";
             }
             dtd += "\">";
             prev = name;
         }
         return d.write("f.xml",
                        "<?xml version=\"1.0\"?>" + dtd + "]><lolz a=\"&lol9;\">&lol9;</lolz>");
     }},
    {"external_entity",
     [](const scratch_dir &d) {
         // The target really exists, so the open cannot fail merely because the file named by the
         // entity is absent.
         std::string secret = d.write("secret.txt", "top secret");
         return d.write("f.xml", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret +
                                     "\">]><r><chain a=\"b\">&x;</chain></r>");
     }},
    {"external_parameter_entity",
     [](const scratch_dir &d) {
         // y is declared only in this outside file, so &y; could be resolved only by reading it
         // through %p;.
         std::string dtd = d.write("evil.dtd", "<!ENTITY y \"from outside\">");
         return d.write("f.xml",
                        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>&y;</r>");
     }},
    {"seventeen_mib", [](const scratch_dir &d) { return d.write("f.xml", padded(17u << 20)); }},
    {"just_over_16_mib",
     [](const scratch_dir &d) { return d.write("f.xml", padded((16u << 20) + 1)); }},
    {"missing", [](const scratch_dir &d) { return d.file("absent.xml"); }},
    {"directory", [](const scratch_dir &d) { return d.path(); }},
};

class xml_damaged : public testing::TestWithParam<damaged_case> {};

TEST_P(xml_damaged, open_fails_and_leaves_the_cursor)
{
    scratch_dir dir;
    utils_lib u;
    std::string path = GetParam().make(dir);
    xml_cursor c{};
    EXPECT_LT(u.ops.open_xml(path.c_str(), &c), 0);
    xml_cursor zero{};
    // Compares every byte with a zero-filled cursor. Such a cursor is refused by close_xml, so a
    // caller has nothing to close after a failed open.
    EXPECT_EQ(memcmp(&c, &zero, sizeof(c)), 0);
}

INSTANTIATE_TEST_SUITE_P(xml_utils, xml_damaged, testing::ValuesIn(damaged_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(xml_utils_limits, opens_a_file_at_the_size_bound_and_loads_no_dtd)
{
    scratch_dir dir;
    utils_lib u;
    xml_cursor c{};
    // The bound is inclusive: 16777216 bytes open here, while one byte more is refused in the
    // table above.
    ASSERT_EQ(u.ops.open_xml(dir.write("big.xml", padded(16u << 20)).c_str(), &c), 0);
    EXPECT_EQ(u.ops.close_xml(&c), 0);

    // An external subset may be named, but it is never read: its default
    // attribute does not appear.
    std::string dtd = dir.write("r.dtd", "<!ATTLIST r leaked CDATA \"yes\">");
    std::string doc = dir.write("d.xml", "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r/>");
    // Naming an external subset does not make the open fail, whereas declaring an entity does.
    ASSERT_EQ(u.ops.open_xml(doc.c_str(), &c), 0);
    char *text = nullptr;
    EXPECT_NE(u.ops.get_prop_str(&c, "leaked", &text, nullptr), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(u.ops.close_xml(&c), 0);
}

// Every refused file gets one ERROR line of the utility saying why.
struct refusal_case {
    const char *name;
    std::string (*make)(const scratch_dir &dir);
    // Compared exactly, while the damaged cases only need a negative code.
    int ret;
    const char *reason;  // the text after the path; '*' ends a prefix
};

void PrintTo(const refusal_case &c, std::ostream *os)
{
    *os << c.name;
}

const refusal_case refusal_cases[] = {
    {"too_big", [](const scratch_dir &d) { return d.write("f.xml", padded((16u << 20) + 1)); }, -27,
     " is 16777217 bytes, above the limit of 16777216 bytes"},
    {"malformed", [](const scratch_dir &d) { return d.write("f.xml", "<r>\n<a>\n</r>\n"); }, -74,
     " is malformed: Opening and ending tag mismatch: a line 2 and r at line 3"},
    {"bad_encoding",
     [](const scratch_dir &d) {
         // 0x81 starts a two-byte character in Shift_JIS, and the quote after it (0x22) cannot be
         // the second byte. The expected message therefore lists 0x81 and then the rest of the
         // tag.
         return d.write("f.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<r a=\"\x81\"/>");
     },
     -74, " is malformed: input conversion failed due to input error, bytes 0x81 0x22 0x2F 0x3E*"},
    {"not_utf8", [](const scratch_dir &d) { return d.write("f.xml", "<r a=\"\xff\xfe\"/>"); }, -74,
     " is malformed: Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF 0xFE*"},
    {"empty", [](const scratch_dir &d) { return d.write("f.xml", ""); }, -74, " is malformed: *"},
    {"entity",
     [](const scratch_dir &d) {
         // The entity is declared but never used: the declaration alone is enough to be refused.
         return d.write("f.xml", "<!DOCTYPE r [<!ENTITY lol \"x\">]><r/>");
     },
     -74, " declares entity lol; entities are refused"},
    {"directory", [](const scratch_dir &d) { return d.path(); }, -22, " is not a regular file"},
    {"fifo",
     [](const scratch_dir &d) {
         // Nothing ever opens the writing end, so an open_xml that waited for a writer would hang
         // here instead of returning.
         std::string p = d.file("fifo");
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
     },
     -22, " is not a regular file"},
};

// Counts the ERROR lines of the utility and returns what follows the path in the last of them. A
// line that does not start with the path comes back whole in angle brackets, so it matches no
// expected reason and is readable in the failure.
std::string reason_of(const std::string &path, const algtest::log_capture &logs, size_t *count)
{
    std::string reason;
    *count = 0;
    for (const auto &l : logs.lines()) {
        if (l.tag == "audio_xml_parser" && l.level == LOG_ERROR) {
            ++*count;
            reason = l.text.rfind(path, 0) == 0 ? l.text.substr(path.size()) : "<" + l.text + ">";
        }
    }
    return reason;
}

class xml_refusals : public testing::TestWithParam<refusal_case> {};

TEST_P(xml_refusals, say_why_in_one_line)
{
    const refusal_case &c = GetParam();
    scratch_dir dir;
    utils_lib u;
    std::string path = c.make(dir);
    xml_cursor cursor{};
    // Capturing starts once the library is loaded and the file is made, so the count covers the
    // open alone.
    algtest::log_capture logs;
    EXPECT_EQ(u.ops.open_xml(path.c_str(), &cursor), c.ret);
    size_t count = 0;
    std::string reason = reason_of(path, logs, &count);
    EXPECT_EQ(count, 1u);
    std::string want = c.reason;
    // Without the '*' the reason must match in full. With it, only the beginning counts: " is
    // malformed: *" accepts whatever the parser reports.
    if (!want.empty() && want.back() == '*') {
        want.pop_back();
        EXPECT_EQ(reason.rfind(want, 0), 0u) << reason;
    } else {
        EXPECT_EQ(reason, want);
    }
}

INSTANTIATE_TEST_SUITE_P(xml_utils, xml_refusals, testing::ValuesIn(refusal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(xml_utils_refusals, an_unreadable_file_names_the_error)
{
    scratch_dir dir;
    utils_lib u;
    algtest::log_capture logs;
    std::string path = dir.file("absent.xml");
    xml_cursor cursor{};
    // This message starts with "cannot read" and not with the path, so it does not fit the table
    // above, whose reasons are the text after the path.
    EXPECT_EQ(u.ops.open_xml(path.c_str(), &cursor), -2);
    EXPECT_TRUE(logs.has(LOG_ERROR, "audio_xml_parser", "open_xml",
                         "cannot read " + path + ": No such file or directory"));
}

// What reaches file descriptor 2 while it is in place.
class stderr_capture {
public:
    explicit stderr_capture(const std::string &path)
    {
        fflush(stderr);
        // Keeps the original stderr open under another number; finish() needs it to put descriptor
        // 2 back.
        saved_ = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Replacing the descriptor, not just the stdio stream, also catches text that a library
        // writes to descriptor 2 directly.
        dup2(fd, 2);
        close(fd);
        path_ = path;
    }
    // Call exactly once: it restores descriptor 2 and closes the saved one. The flush comes first
    // so that buffered text still lands in the file.
    std::string finish()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    int saved_ = -1;
    std::string path_;
};

// (An unknown encoding name is left out: libxml2 then keeps state that it
// does not release when it is unloaded, which the leak checker reports.)
TEST(xml_utils_refusals, libxml2_reaches_stderr_only_through_the_logger)
{
    scratch_dir dir;
    utils_lib u;
    const std::string docs[] = {
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<r a=\"\x81\"/>",
        "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<r a=\"\x1b$B\xff\xff\"/>",
        "<r a=\"\xff\"/>",
        "<r><a></r>",
        "<r xmlns:p=\"x\"><q:a/></r>",
        "<r/><r/>",
        "<!DOCTYPE r [<!ENTITY x \"y\">]><r/>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
    };
    stderr_capture err(dir.file("stderr.txt"));
    int i = 0;
    for (const std::string &text : docs) {
        xml_cursor c{};
        std::string path = dir.write("d" + std::to_string(i++) + ".xml", text);
        // Whether a document opens does not matter here, only what is printed. One that does open
        // is closed so that it does not leak.
        if (u.ops.open_xml(path.c_str(), &c) == 0) {
            u.ops.close_xml(&c);
        }
    }
    std::string out = err.finish();
    // Only the logger's own rendering: "<level> 0x<domain>/<tag>: <message>".
    auto is_logger_line = [](const std::string &l) {
        // In "E 0x1234567/tag: text" the seven hex digits fill positions 4 to 10, the slash is at
        // 11 and the tag starts at 12, so a colon beyond 12 means the tag is not empty. The size
        // test comes first and keeps the indexing in range.
        size_t colon = l.find(": ");
        return l.size() > 12 && std::strchr("DIWEF", l[0]) != nullptr &&
               l.compare(1, 3, " 0x") == 0 && l.find_first_not_of("0123456789ABCDEF", 4) == 11 &&
               l[11] == '/' && colon != std::string::npos && colon > 12;
    };
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(is_logger_line(line)) << line;
    }
}

}  // namespace
