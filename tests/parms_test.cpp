/*
 * Exercises the readers of a "key=value;" parameter set: integer, boolean, double and string
 * reads, the bounded string comparison and the presence test. Tables of cases drive parameterized
 * tests that check the returned code and what was left in the caller's variable, since a refused
 * read must leave it as it was. The integer and string tests share a fixture that owns one parsed
 * set, while the double tests build and destroy a small set for each read. The last tests cover
 * locale independence, null sets and null value pointers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <ostream>
#include <string>

#include "algchain.h"
#include "log_capture.h"

namespace {

// One set for every case; 15 and 16 bytes are the edges of check_str_parameter.
constexpr const char *set_text = "gain=-6;on=7;off=0;neg=-1;mode=music;empty=;"
                                 "v15=abcdefghijklmno;v16=abcdefghijklmnop;"
                                 "v17=abcdefghijklmnopq";

// The set is parsed as the fixture is constructed, so SetUp can stop a test before it uses a null
// one. The destructor runs even then, and alg_parms_destroy answers null with a negative result.
struct parms_fixture : testing::Test {
    void *set = alg_parms_create(set_text);
    void SetUp() override { ASSERT_NE(set, nullptr); }
    ~parms_fixture() override { alg_parms_destroy(set); }
};

// parse_int_parameter and parse_bool_parameter over one integer read.
struct int_case {
    const char *name;
    const char *key;
    int32_t result;  // 0, or the sign of a failure
    int32_t value;   // stored on success
};

// A key that is present without a number gives -EINVAL, and a key that is not there gives -ENOENT;
// callers can tell the two apart.
const int_case int_cases[] = {
    {"negative", "gain", 0, -6},    {"seven", "on", 0, 7},        {"zero", "off", 0, 0},
    {"minus_one", "neg", 0, -1},    {"text", "mode", -EINVAL, 0}, {"empty", "empty", -EINVAL, 0},
    {"absent", "none", -ENOENT, 0},
};

// GoogleTest finds this overload by argument lookup and prints the case name in messages instead
// of the struct's raw bytes.
void PrintTo(const int_case &c, std::ostream *os)
{
    *os << c.name;
}

// The parameter comes through WithParamInterface because parms_fixture already supplies the
// testing::Test base; TestWithParam would bring in a second one.
class int_read : public parms_fixture, public testing::WithParamInterface<int_case> {};

TEST_P(int_read, int_result_and_store)
{
    const int_case &c = GetParam();
    // No case stores 12345, so finding it afterwards proves that a refused read wrote nothing.
    int32_t value = 12345;
    EXPECT_EQ(parse_int_parameter(set, c.key, &value), c.result);
    EXPECT_EQ(value, c.result == 0 ? c.value : 12345);
}

// The flag is one byte: the bytes beside it must survive the store.
TEST_P(int_read, bool_result_and_one_byte_store)
{
    const int_case &c = GetParam();
    // With a single preset, a failed read that stored that same value would go unnoticed; trying
    // both exposes a stray store either way.
    for (bool preset : {false, true}) {
        unsigned char frame[8];
        std::memset(frame, 0xA5, sizeof(frame));
        // The flag sits inside the frame so that a wider store shows: four bytes written at index
        // 3 would also overwrite indices 4 to 6.
        bool *flag = reinterpret_cast<bool *>(&frame[3]);
        *flag = preset;
        EXPECT_EQ(parse_bool_parameter(set, c.key, flag), c.result);
        // Any nonzero integer reads as true: gain=-6 must leave the byte at 1, not at a truncated
        // -6. For mode=music the read fails and the preset stays.
        const bool expected = c.result == 0 ? c.value != 0 : preset;
        EXPECT_EQ(frame[3], expected ? 1 : 0) << "preset " << preset;
        for (size_t i : {0, 1, 2, 4, 5, 6, 7}) {
            EXPECT_EQ(frame[i], 0xA5) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(parms, int_read, testing::ValuesIn(int_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// parse_double_parameter over one value: "k=<text>", or no k at all.
struct double_case {
    const char *name;
    const char *text;  // null: the key is absent
    int32_t result;
    double value;  // stored on success, to the bit
};

// 132 characters that spell plain 1.0, so only the length can be the reason for refusal. It must
// be defined before double_cases, which keeps a pointer into it.
const std::string long_number = "1." + std::string(130, '0');

// The range ends differ: 1e-400 is accepted and stored as zero, while 1e309 is refused. The whole
// value has to be a number, so a unit or a blank on either side is refused too.
const double_case double_cases[] = {
    {"plain", "1.5", 0, 1.5},
    {"integer", "-3", 0, -3.0},
    {"nearest_double", "0.1", 0, 0.1},
    {"many_digits", "-6.0206", 0, -6.0206},
    {"leading_plus", "+0.25", 0, 0.25},
    {"no_integer_part", ".5", 0, 0.5},
    {"no_fraction", "2.", 0, 2.0},
    {"negative_zero", "-0", 0, -0.0},
    {"exponent", "-1.5e1", 0, -15.0},
    {"exponent_upper_negative", "1E-3", 0, 0.001},
    {"exponent_signed", "2.5e+2", 0, 250.0},
    {"largest", "1.7976931348623157e308", 0, DBL_MAX},
    {"below_smallest_is_zero", "1e-400", 0, 0.0},
    {"beyond_largest", "1e309", -EINVAL, 0},
    {"beyond_largest_negative", "-2e308", -EINVAL, 0},
    {"unit_after", "6dB", -EINVAL, 0},
    {"blank_after", "1.5 ", -EINVAL, 0},
    {"blank_before", " 1.5", -EINVAL, 0},
    {"comma_point", "1,5", -EINVAL, 0},
    {"two_points", "1.2.3", -EINVAL, 0},
    {"empty", "", -EINVAL, 0},
    {"sign_only", "-", -EINVAL, 0},
    {"point_only", ".", -EINVAL, 0},
    {"exponent_without_digits", "1e", -EINVAL, 0},
    {"exponent_sign_only", "1e+", -EINVAL, 0},
    {"exponent_alone", "e5", -EINVAL, 0},
    {"hexadecimal", "0x10", -EINVAL, 0},
    {"nan", "nan", -EINVAL, 0},
    {"nan_upper", "NaN", -EINVAL, 0},
    {"inf", "inf", -EINVAL, 0},
    {"infinity_negative", "-infinity", -EINVAL, 0},
    {"longer_than_127", long_number.c_str(), -EINVAL, 0},
    {"absent", nullptr, -ENOENT, 0},
};

void PrintTo(const double_case &c, std::ostream *os)
{
    *os << c.name;
}

// Reads text as k's value; the result, and the value or the preset when refused.
int32_t read_double(const char *text, double *value)
{
    // A null text builds a set that is valid but has no k, which leads to the -ENOENT case.
    const std::string set_text = text != nullptr ? std::string("k=") + text : "other=1";
    void *set = alg_parms_create(set_text.c_str());
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // returning int32_t.
    EXPECT_NE(set, nullptr) << set_text;
    const int32_t r = parse_double_parameter(set, "k", value);
    alg_parms_destroy(set);
    return r;
}

class double_read : public testing::TestWithParam<double_case> {};

TEST_P(double_read, result_and_store)
{
    const double_case &c = GetParam();
    double value = 12345.0;
    ASSERT_EQ(read_double(c.text, &value), c.result);
    const double expected = c.result == 0 ? c.value : 12345.0;
    // Bytes are compared because 0.0 == -0.0 holds; only this way does the "-0" case check the
    // sign.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof(double)), 0) << value << " != " << expected;
}

INSTANTIATE_TEST_SUITE_P(parms, double_read, testing::ValuesIn(double_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A host whose locale writes numbers with a comma (set for the process, and
// for the thread) reads the same numbers as the C locale, and keeps its own
// locale afterwards. The locale comes from the build tree (tests/parms.cmake).
TEST(parms, double_read_ignores_the_numeric_locale)
{
    constexpr const char *comma = "de_DE.UTF-8";
    // Copied into a string, since a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, comma) == nullptr) {
        GTEST_SKIP() << "no locale " << comma << " (LOCPATH "
                     << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "unset") << ")";
    }
    // Shows that the comma locale is really in force; otherwise the reads below would prove
    // nothing.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << "the locale reads a comma";
    double value = 0;
    EXPECT_EQ(read_double("1.5", &value), 0);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(read_double("-2.5e-1", &value), 0);
    EXPECT_EQ(value, -0.25);
    EXPECT_EQ(read_double("1,5", &value), -EINVAL);
    EXPECT_STREQ(std::localeconv()->decimal_point, ",") << "the process keeps its locale";

    // A copy of the process's locale, not newlocale, which leaks the
    // LOCPATH it searches in this C library.
    const locale_t thread_comma = duplocale(LC_GLOBAL_LOCALE);
    // The process goes back to its earlier locale first, so from here the comma can come only from
    // the thread's locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_NE(thread_comma, locale_t{});
    const locale_t previous = uselocale(thread_comma);
    EXPECT_EQ(read_double("3.75", &value), 0);
    EXPECT_EQ(value, 3.75);
    // A null argument to uselocale only asks for the current locale and changes nothing.
    EXPECT_EQ(uselocale(locale_t{}), thread_comma) << "the thread keeps its locale";
    // The thread must leave the locale before it is freed, as freeing one still in use is
    // undefined.
    uselocale(previous);
    freelocale(thread_comma);
}

struct check_case {
    const char *name;
    const char *key;
    const char *expected;
    bool matches;
};

// Fifteen bytes is the longest value that can match: v16 fails even against its own text. The v17
// case guards against a value cut to 15 bytes passing for its prefix.
const check_case check_cases[] = {
    {"equal", "mode", "music", true},
    {"value_longer", "mode", "mus", false},
    {"value_shorter", "mode", "musical", false},
    {"case_differs", "mode", "Music", false},
    {"empty_value", "empty", "", true},
    {"fifteen_bytes", "v15", "abcdefghijklmno", true},
    {"sixteen_bytes", "v16", "abcdefghijklmnop", false},
    {"expected_longer_than_15", "v15", "abcdefghijklmnop", false},
    {"prefix_of_a_long_value", "v17", "abcdefghijklmno", false},
    {"absent", "none", "", false},
    {"null_expected", "mode", nullptr, false},
};

void PrintTo(const check_case &c, std::ostream *os)
{
    *os << c.name;
}

class check_str : public parms_fixture, public testing::WithParamInterface<check_case> {};

TEST_P(check_str, matches)
{
    const check_case &c = GetParam();
    EXPECT_EQ(check_str_parameter(set, c.key, c.expected), c.matches);
}

INSTANTIATE_TEST_SUITE_P(parms, check_str, testing::ValuesIn(check_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(parms_fixture, parse_str_passes_the_platform_result_on)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    // The result counts the terminator: "music" is 5 characters and gives 6.
    EXPECT_EQ(parse_str_parameter(set, "mode", buffer, sizeof(buffer)), 6);
    EXPECT_STREQ(buffer, "music");
    EXPECT_EQ(parse_str_parameter(set, "empty", buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "");
    // Refilled so that the last check can show that neither failure touched the first byte. The
    // v15 value needs 16 bytes with its terminator and the buffer has 8.
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(parse_str_parameter(set, "v15", buffer, sizeof(buffer)), -ENOSPC);
    EXPECT_EQ(parse_str_parameter(set, "none", buffer, sizeof(buffer)), -ENOENT);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(parms_fixture, has_str_answers_presence)
{
    EXPECT_TRUE(has_str_parameter(set, "mode"));
    EXPECT_TRUE(has_str_parameter(set, "empty"));
    EXPECT_FALSE(has_str_parameter(set, "none"));
    // "mod" is a prefix of the key "mode"; keys must match in full.
    EXPECT_FALSE(has_str_parameter(set, "mod"));
}

TEST(parms, create_destroy_and_null_sets)
{
    // Capture starts before the first call, so the final check covers the refusals below as well.
    algtest::log_capture logs;
    EXPECT_EQ(alg_parms_create(nullptr), nullptr);
    EXPECT_EQ(alg_parms_create("=1"), nullptr);
    void *empty = alg_parms_create("");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(has_str_parameter(empty, ""));
    EXPECT_EQ(alg_parms_destroy(empty), 0);
    EXPECT_LT(alg_parms_destroy(nullptr), 0);

    int32_t value = 3;
    bool flag = true;
    char buffer[4] = "##";
    EXPECT_LT(parse_int_parameter(nullptr, "k", &value), 0);
    EXPECT_LT(parse_bool_parameter(nullptr, "k", &flag), 0);
    double number = 4.5;
    EXPECT_EQ(parse_double_parameter(nullptr, "k", &number), -EINVAL);
    EXPECT_EQ(number, 4.5);
    EXPECT_LT(parse_str_parameter(nullptr, "k", buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(check_str_parameter(nullptr, "k", ""));
    EXPECT_FALSE(has_str_parameter(nullptr, "k"));
    // The null-set reads above must have left their outputs at the preset values.
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(flag);
    EXPECT_STREQ(buffer, "##");
    EXPECT_TRUE(logs.lines().empty()) << "parameter strings log nothing";
}

TEST(parms, null_value_pointers_do_not_crash)
{
    void *set = alg_parms_create("k=1");
    ASSERT_NE(set, nullptr);
    // With a null value pointer the text is still parsed and success returned, with nothing
    // stored. A null key is a failure.
    EXPECT_EQ(parse_int_parameter(set, "k", nullptr), 0);
    EXPECT_EQ(parse_bool_parameter(set, "k", nullptr), 0);
    EXPECT_EQ(parse_double_parameter(set, "k", nullptr), 0);
    EXPECT_LT(parse_int_parameter(set, nullptr, nullptr), 0);
    EXPECT_LT(parse_double_parameter(set, nullptr, nullptr), 0);
    alg_parms_destroy(set);
}

}  // namespace
