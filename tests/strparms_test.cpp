/*
 * Checks the sets of key=value pairs that StrParmsCreateStr makes from a string: which strings it
 * accepts, and what the presence, string and integer reads then give. Two tables drive most of it,
 * one of strings with their expected reads and one of buffer sizes. Each case builds its own set,
 * and the buffers and integers hold a marker before a read, so that a failed read which still
 * writes is noticed. Separate tests cover null arguments and the lifetime of the caller's string.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "strparms.h"

namespace {

// What each of the three reads gives for one key.
struct key_read {
    const char *key;
    const char *str;  // the value, or null when the key is absent
    int32_t int_result;
    int32_t int_value;  // when int_result is 0
};

// Both the string and the integer read give this for a key that is not in the set.
constexpr int32_t absent = -ENOENT;
// The key is present, but its value is not entirely a decimal number that fits 32 bits; the string
// read still succeeds.
constexpr int32_t not_int = -EINVAL;

struct grammar_case {
    const char *name;
    const char *string;
    bool valid;  // StrParmsCreateStr gives a set
    // Empty when the string is refused, as there is no set to read.
    std::vector<key_read> reads;
};

// Semicolons separate pairs and empty pieces are skipped; the first equals sign splits a pair, so
// "a=1;;b=x=y;" gives a as "1" and b as "x=y". A key alone has an empty value, blanks are kept,
// and a later pair replaces an earlier one. An integer is an optional sign and decimal digits,
// nothing else: 2147483647 is read, 2147483648 is not. One pair with an empty key refuses the
// whole string, so "a=1;=2" gives no set.
const grammar_case grammar_cases[] = {
    {"pairs",
     "gain_db=-6.0;mute=0",
     true,
     {{"gain_db", "-6.0", not_int, 0}, {"mute", "0", 0, 0}, {"gain", nullptr, absent, 0}}},
    {"key_only", "reset", true, {{"reset", "", not_int, 0}}},
    {"split_at_first_equals",
     "a=1;;b=x=y;",
     true,
     {{"a", "1", 0, 1}, {"b", "x=y", not_int, 0}, {"", nullptr, absent, 0}}},
    {"empty_string", "", true, {{"", nullptr, absent, 0}, {"a", nullptr, absent, 0}}},
    {"only_separators", ";;;", true, {{"", nullptr, absent, 0}}},
    {"leading_separator", ";k=v", true, {{"k", "v", not_int, 0}}},
    {"no_trimming", " a = 1 ", true, {{"a", nullptr, absent, 0}, {" a ", " 1 ", not_int, 0}}},
    {"later_pair_replaces", "k=1;j=5;k=2", true, {{"k", "2", 0, 2}, {"j", "5", 0, 5}}},
    {"key_only_replaces_too", "k=1;k", true, {{"k", "", not_int, 0}}},
    {"empty_values", "a=;b", true, {{"a", "", not_int, 0}, {"b", "", not_int, 0}}},
    {"keys_are_case_sensitive",
     "Mode=1",
     true,
     {{"mode", nullptr, absent, 0}, {"Mode", "1", 0, 1}}},
    {"integers",
     "p=+7;n=-2147483648;m=2147483647;z=007;neg0=-0",
     true,
     {{"p", "+7", 0, 7},
      {"n", "-2147483648", 0, INT32_MIN},
      {"m", "2147483647", 0, INT32_MAX},
      {"z", "007", 0, 7},
      {"neg0", "-0", 0, 0}}},
    {"not_integers",
     "o=2147483648;u=-2147483649;big=99999999999999999999;s=+;d=-;w=1 ;lw= 1;x=0x10;y=1e3;f=1.5",
     true,
     {{"o", "2147483648", not_int, 0},
      {"u", "-2147483649", not_int, 0},
      {"big", "99999999999999999999", not_int, 0},
      {"s", "+", not_int, 0},
      {"d", "-", not_int, 0},
      {"w", "1 ", not_int, 0},
      {"lw", " 1", not_int, 0},
      {"x", "0x10", not_int, 0},
      {"y", "1e3", not_int, 0},
      {"f", "1.5", not_int, 0}}},
    {"empty_key_alone", "=5", false, {}},
    {"empty_key_later", "a=1;=2", false, {}},
    {"empty_key_no_value", "a=1;=", false, {}},
};

void PrintTo(const grammar_case &c, std::ostream *os)
{
    *os << c.name;
}

class strparms_grammar : public testing::TestWithParam<grammar_case> {};

TEST_P(strparms_grammar, reads)
{
    const grammar_case &c = GetParam();
    StrParms *set = StrParmsCreateStr(c.string);
    if (!c.valid) {
        EXPECT_EQ(set, nullptr);
        return;
    }
    ASSERT_NE(set, nullptr);
    for (const key_read &r : c.reads) {
        SCOPED_TRACE(std::string("key '") + r.key + "'");
        // Presence does not depend on the value: a key with an empty value counts as present,
        // since its expected string is "" and not null.
        EXPECT_EQ(StrParmsHasKey(set, r.key), r.str != nullptr ? 1 : 0);

        char buffer[64];
        std::memset(buffer, '#', sizeof(buffer));
        const int32_t got = StrParmsGetStr(set, r.key, buffer, sizeof(buffer));
        if (r.str == nullptr) {
            EXPECT_EQ(got, absent);
            // An absent key must leave the buffer alone.
            EXPECT_EQ(buffer[0], '#');
        } else {
            // The result counts the terminator, so "-6.0" gives 5 and an empty value gives 1.
            EXPECT_EQ(got, static_cast<int32_t>(std::strlen(r.str) + 1));
            EXPECT_STREQ(buffer, r.str);
        }

        // A marker that no case expects as a value, so an unwanted write cannot go unnoticed.
        int32_t value = 0x5A5A5A5A;
        EXPECT_EQ(StrParmsGetInt(set, r.key, &value), r.str == nullptr ? absent : r.int_result);
        EXPECT_EQ(value, r.int_result == 0 && r.str != nullptr ? r.int_value : 0x5A5A5A5A)
            << "nothing is written on failure";
    }
    EXPECT_EQ(StrParmsDestroy(set), 0);
}

INSTANTIATE_TEST_SUITE_P(strparms, strparms_grammar, testing::ValuesIn(grammar_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// StrParmsGetStr copies the value and its terminator whole or not at all.
struct fit_case {
    const char *name;
    const char *key;
    // The size the call is told; the real buffer has 16 bytes in every case.
    uint32_t size;
    int32_t result;
};

// "abc" and its terminator need 4 bytes, so 3 is refused although the letters would fit. Even an
// empty value needs 1. The last case shows that an absent key is reported ahead of a lack of room.
const fit_case fit_cases[] = {
    {"fits_exactly", "v", 4, 4},
    {"roomy", "v", 16, 4},
    {"no_room_for_nul", "v", 3, -ENOSPC},
    {"one_byte", "v", 1, -ENOSPC},
    {"zero_size", "v", 0, -ENOSPC},
    {"empty_value_in_one_byte", "e", 1, 1},
    {"empty_value_in_zero", "e", 0, -ENOSPC},
    {"absent_before_size", "none", 0, -ENOENT},
};

void PrintTo(const fit_case &c, std::ostream *os)
{
    *os << c.name;
}

class strparms_get_str : public testing::TestWithParam<fit_case> {};

TEST_P(strparms_get_str, whole_value_or_untouched_buffer)
{
    const fit_case &c = GetParam();
    StrParms *set = StrParmsCreateStr("v=abc;e=");
    ASSERT_NE(set, nullptr);
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(StrParmsGetStr(set, c.key, buffer, c.size), c.result);
    // A negative result means that no byte may have been written.
    const size_t written = c.result > 0 ? static_cast<size_t>(c.result) : 0;
    if (written > 0) {
        EXPECT_EQ(std::strlen(buffer) + 1, written);
    }
    // After a result of 4, bytes 4 to 15 must still hold the marker; after a failure, all 16.
    for (size_t i = written; i < sizeof(buffer); i++) {
        EXPECT_EQ(buffer[i], '#') << "byte " << i;
    }
    StrParmsDestroy(set);
}

INSTANTIATE_TEST_SUITE_P(strparms, strparms_get_str, testing::ValuesIn(fit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Passes one null at a time with the other arguments valid. The calls that return a code need only
// give a negative one; the presence check gives 0 as for an absent key.
TEST(strparms_nulls, give_negative_results_or_null)
{
    StrParms *set = StrParmsCreateStr("k=1");
    ASSERT_NE(set, nullptr);
    int32_t value = 9;
    // Seven marks and a terminator, so the untouched buffer can be compared as a string.
    char buffer[8] = "#######";
    EXPECT_EQ(StrParmsCreateStr(nullptr), nullptr);
    EXPECT_LT(StrParmsDestroy(nullptr), 0);
    EXPECT_LT(StrParmsGetInt(nullptr, "k", &value), 0);
    EXPECT_LT(StrParmsGetInt(set, nullptr, &value), 0);
    EXPECT_LT(StrParmsGetInt(set, "k", nullptr), 0);
    EXPECT_EQ(value, 9);
    EXPECT_LT(StrParmsGetStr(nullptr, "k", buffer, sizeof(buffer)), 0);
    EXPECT_LT(StrParmsGetStr(set, nullptr, buffer, sizeof(buffer)), 0);
    EXPECT_LT(StrParmsGetStr(set, "k", nullptr, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "#######");
    EXPECT_EQ(StrParmsHasKey(nullptr, "k"), 0);
    EXPECT_EQ(StrParmsHasKey(set, nullptr), 0);
    EXPECT_EQ(StrParmsDestroy(set), 0);
}

// The set keeps its own copy: the caller's string may change or go away.
TEST(strparms_copy, set_outlives_the_callers_string)
{
    std::string text = "mode=music;gain=3";
    StrParms *set = StrParmsCreateStr(text.c_str());
    ASSERT_NE(set, nullptr);
    // Creating the set must not alter the caller's string, for instance by cutting it up at the
    // separators.
    EXPECT_EQ(text, "mode=music;gain=3");
    // Overwrites the text at the same length, so a set that merely pointed into it would now read
    // x's.
    text.assign(text.size(), 'x');
    char buffer[16];
    // Five letters and the terminator.
    EXPECT_EQ(StrParmsGetStr(set, "mode", buffer, sizeof(buffer)), 6);
    EXPECT_STREQ(buffer, "music");
    int32_t gain = 0;
    EXPECT_EQ(StrParmsGetInt(set, "gain", &gain), 0);
    EXPECT_EQ(gain, 3);
    StrParmsDestroy(set);
}

}  // namespace
