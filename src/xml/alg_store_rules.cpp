// The table of what the store file holds, and the one reading of a value
// against it that the host-side checks use.
#include "xml/alg_store_rules.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using kind = alg_value_kind;
using role = alg_element_role;

// Holds the grammar of the store file as tables and reads values against them. An element row
// gives the tag, the parent's role, the allowed occurrences and the attribute rows; an attribute
// row gives the kind of text, a name table and the limits. Callers find a row with
// alg_find_element_rule and alg_find_attribute_rule, pass the text to alg_check_value, and get the
// wording for a message from alg_valid_values or alg_whole_periods. The tables are constant, and
// texts go into buffers of the caller, cut to their size.
constexpr alg_attribute_rule k_module_attributes[] = {
    {"description", kind::text, nullptr, false, false, 0, "free text"},
};

// lib is compared with the names of the library table; itf is a symbol.
constexpr alg_attribute_rule k_handle_attributes[] = {
    {"lib", kind::text, nullptr, true, false, 255, "a library name"},
    {"itf", kind::symbol, nullptr, true, false, 0, "a C function name"},
};

}  // namespace

// The rows must keep the order of alg_side_property, whose values serve as indexes here. The first
// three properties may be comma-separated lists on the index route; period and interlace take one
// value on both routes.
const alg_attribute_rule alg_side_attributes[alg_prop_count] = {
    {"sample_rate", kind::names, &g_alg_sample_rate_names, true, true, 0, "a sample-rate name"},
    {"channel_num", kind::count, nullptr, true, true, 0, "a channel count"},
    {"format", kind::names, &g_alg_format_names, true, true, 0, "a format name"},
    {"period", kind::names, &g_alg_period_names, true, false, 0, "a period name"},
    {"interlace", kind::names, &g_alg_interlace_names, true, false, 0, "an interlace name"},
};

// The attribute counts of the module and handle rows are written by hand and must change together
// with their arrays. config and rconfig share the direction role, so the input and output rows
// serve both.
const alg_element_rule alg_store_elements[] = {
    {nullptr, role::root, role::root, 1, 1, 0, nullptr, 0},
    {nullptr, role::chain, role::root, 0, UINT32_MAX, 0, nullptr, 0},
    {"module", role::module, role::chain, alg_store_min_modules, alg_store_max_modules, 0,
     k_module_attributes, 1},
    {"handle", role::handle, role::module, 1, 1, 0, k_handle_attributes, 2},
    {"config", role::direction, role::module, 0, 1, 1, nullptr, 0},
    {"rconfig", role::direction, role::module, 0, 1, 2, nullptr, 0},
    {"input", role::side, role::direction, 1, 1, 0, alg_side_attributes, alg_prop_count},
    {"output", role::side, role::direction, 1, 1, 1, alg_side_attributes, alg_prop_count},
};
const size_t alg_store_element_count = sizeof(alg_store_elements) / sizeof(alg_store_elements[0]);

bool alg_is_inner_tag(const char *tag)
{
    for (const alg_element_rule &e : alg_store_elements) {
        if (e.tag != nullptr && std::strcmp(e.tag, tag) == 0) {
            return true;
        }
    }
    return false;
}

// Under the root, a tag such as "speech" gives the chain row, while "input" gives null: the chain
// row refuses inner tags, and the input row has another parent.
const alg_element_rule *alg_find_element_rule(alg_element_role parent, const char *tag)
{
    for (const alg_element_rule &e : alg_store_elements) {
        // The root row names root as its own parent, so without this test a lookup below the root
        // would find the root row first.
        if (e.role == role::root || e.parent != parent) {
            continue;
        }
        // A row without a tag takes whatever is not used inside chains; a row with a tag needs an
        // exact match.
        if (e.tag == nullptr ? !alg_is_inner_tag(tag) : std::strcmp(e.tag, tag) == 0) {
            return &e;
        }
    }
    return nullptr;
}

const alg_attribute_rule *alg_find_attribute_rule(const alg_element_rule &element, const char *name)
{
    for (size_t i = 0; i < element.attribute_count; i++) {
        if (std::strcmp(element.attributes[i].name, name) == 0) {
            return &element.attributes[i];
        }
    }
    return nullptr;
}

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A channel count: 1 to 999999999 in plain decimal digits; on the index
// route blanks may stand around it, as the parse skips them there.
bool is_count(const char *begin, const char *end, bool blanks_around)
{
    while (blanks_around && begin < end && is_blank(*begin)) {
        begin++;
    }
    while (blanks_around && end > begin && is_blank(end[-1])) {
        end--;
    }
    // Nine digits at most keep the number within 32 bits. The leading zero rule refuses both "0"
    // and "02", and a text of blanks alone is empty by now.
    if (begin == end || end - begin > 9 || *begin == '0') {
        return false;
    }
    for (const char *p = begin; p < end; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// Compares ASCII ranges directly, so the locale has no influence on what counts as a letter.
bool is_symbol(const char *text)
{
    if (*text == '\0' || (*text >= '0' && *text <= '9')) {
        return false;
    }
    for (const char *p = text; *p != '\0'; p++) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_')) {
            return false;
        }
    }
    return true;
}

// The item is not terminated, as it may end at a comma, so the length is compared first; that also
// stops a mere prefix of a name from matching.
bool is_name(const alg_name_table &table, const char *begin, const char *end)
{
    for (size_t i = 0; i < table.count; i++) {
        const char *name = table.entries[i].name;
        if (std::strlen(name) == static_cast<size_t>(end - begin) &&
            std::memcmp(name, begin, static_cast<size_t>(end - begin)) == 0) {
            return true;
        }
    }
    return false;
}

// Cuts the text to size - 1 bytes and terminates it; with size 0 nothing is written.
void copy_item(const char *begin, const char *end, char *item, size_t size)
{
    if (size == 0) {
        return;
    }
    size_t n = static_cast<size_t>(end - begin);
    n = n < size - 1 ? n : size - 1;
    std::memcpy(item, begin, n);
    item[n] = '\0';
}

// For kinds names and count only: the name branch dereferences rule.names, which is null for the
// other kinds.
bool item_fits(const alg_attribute_rule &rule, const char *begin, const char *end, bool in_list)
{
    return rule.kind == kind::count ? is_count(begin, end, in_list)
                                    : is_name(*rule.names, begin, end);
}

alg_store_fault item_fault(const alg_attribute_rule &rule)
{
    return rule.kind == kind::count ? ALG_FAULT_NOT_A_COUNT : ALG_FAULT_NOT_A_NAME;
}

// Names and counts. Items stand between single commas; the direct route
// reads the whole text as one value.
alg_store_fault check_list_value(const alg_attribute_rule &rule, const char *text, bool as_list,
                                 char *item, size_t item_size)
{
    const char *end = text + std::strlen(text);
    // Without a comma, or on the direct route, the whole text is one value. A count "1,2" read
    // this way fails at the comma as not a count.
    if (!as_list || std::strchr(text, alg_store_list_separator) == nullptr) {
        copy_item(text, end, item, item_size);
        return item_fits(rule, text, end, as_list) ? ALG_FAULT_NONE : item_fault(rule);
    }
    // For the count list "1,0,2" the second round finds "0", copies it to item and returns its
    // fault. The increment steps over the comma that begin was set to.
    for (const char *begin = text;; begin++) {
        const char *comma = std::strchr(begin, alg_store_list_separator);
        const char *stop = comma != nullptr ? comma : end;
        // Catches "1,,2", a leading comma and a trailing one: after "1," begin stands on the
        // terminator, which is also stop. The whole text is reported, since the empty item would
        // show nothing.
        if (begin == stop) {
            copy_item(text, end, item, item_size);
            return ALG_FAULT_EMPTY_ITEM;
        }
        if (!item_fits(rule, begin, stop, true)) {
            copy_item(begin, stop, item, item_size);
            return item_fault(rule);
        }
        if (comma == nullptr) {
            return ALG_FAULT_NONE;
        }
        begin = comma;
    }
}

}  // namespace

// The whole text goes into item first, and the list check replaces it when a single item is at
// fault. Text and symbol values are settled in the switch; names and counts go on below it.
alg_store_fault alg_check_value(const alg_attribute_rule &rule, const char *text, uint32_t route,
                                char *item, size_t item_size)
{
    copy_item(text, text + std::strlen(text), item, item_size);
    switch (rule.kind) {
    case kind::text:
        if (rule.required && *text == '\0') {
            return ALG_FAULT_EMPTY_VALUE;
        }
        return rule.max_length > 0 && std::strlen(text) > rule.max_length ? ALG_FAULT_TOO_LONG
                                                                          : ALG_FAULT_NONE;
    case kind::symbol:
        return *text == '\0' ? ALG_FAULT_EMPTY_VALUE
                             : (is_symbol(text) ? ALG_FAULT_NONE : ALG_FAULT_NOT_A_SYMBOL);
    default: break;
    }
    if (*text == '\0') {
        return ALG_FAULT_EMPTY_VALUE;
    }
    if (!rule.list_by_index) {
        return check_list_value(rule, text, false, item, item_size);
    }
    // A list is read item by item on both routes first, so that a bad item
    // is one finding for both; a list of good items is only wrong directly.
    alg_store_fault fault = check_list_value(rule, text, true, item, item_size);
    if (fault != ALG_FAULT_NONE) {
        return fault;
    }
    if ((route & ALG_ROUTE_DIRECT) == 0) {
        return ALG_FAULT_NONE;
    }
    // The count "1,2" passes on the index route alone, but is this fault as soon as the direct
    // route is among those asked for.
    if (std::strchr(text, alg_store_list_separator) != nullptr) {
        return ALG_FAULT_LIST_IN_DIRECT;
    }
    // The direct route reads a count without blanks around it.
    return check_list_value(rule, text, false, item, item_size);
}

// An attribute of free text without a limit leaves the output empty.
void alg_valid_values(const alg_attribute_rule &rule, char *out, size_t size)
{
    if (size == 0) {
        return;
    }
    out[0] = '\0';
    switch (rule.kind) {
    case kind::count:
        std::snprintf(out, size, "%s",
                      rule.list_by_index ? "decimal integers from 1" : "a decimal integer from 1");
        return;
    case kind::symbol: std::snprintf(out, size, "a C identifier: [A-Za-z_][A-Za-z0-9_]*"); return;
    case kind::text:
        if (rule.max_length > 0) {
            std::snprintf(out, size, "1 to %u characters", rule.max_length);
        }
        return;
    case kind::names: break;
    }
    size_t used = 0;
    // snprintf returns the length it wanted to write, so after a cut used reaches or passes size,
    // and this condition ends the loop before size - used can wrap.
    for (size_t i = 0; i < rule.names->count && used + 1 < size; i++) {
        int n = std::snprintf(out + used, size - used, "%s%s", i > 0 ? ", " : "",
                              rule.names->entries[i].name);
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// The product is formed in 64 bits, since 96000 Hz times 50000 us is 4800000000, more than 32 bits
// hold. At 16000 Hz, 10000 us gives 160000000, a multiple of 1000000, and so 160 whole frames.
bool alg_period_is_whole(uint32_t sample_rate, uint32_t period_us)
{
    return uint64_t{sample_rate} * period_us % 1000000u == 0;
}

// One pass keeps the greatest whole period below period_us and the smallest above it, so the table
// need not be sorted. A period equal to period_us is not offered.
void alg_whole_periods(uint32_t sample_rate, uint32_t period_us, char *out, size_t size)
{
    if (size == 0) {
        return;
    }
    const alg_name_table &table = g_alg_period_names;
    const alg_value_name *shorter = nullptr, *longer = nullptr;
    for (size_t i = 0; i < table.count; i++) {
        const alg_value_name &e = table.entries[i];
        if (!alg_period_is_whole(sample_rate, e.value)) {
            continue;
        }
        if (e.value < period_us && (shorter == nullptr || e.value > shorter->value)) {
            shorter = &e;
        } else if (e.value > period_us && (longer == nullptr || e.value < longer->value)) {
            longer = &e;
        }
    }
    out[0] = '\0';
    size_t used = 0;
    // The shorter period is written first, and the separator appears only if something precedes
    // it.
    for (const alg_value_name *e : {shorter, longer}) {
        if (e == nullptr || used + 1 >= size) {
            continue;
        }
        const int n = std::snprintf(
            out + used, size - used, "%s%s (%u us, %llu frames)", used > 0 ? ", " : "", e->name,
            e->value, static_cast<unsigned long long>(uint64_t{sample_rate} * e->value / 1000000u));
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (used == 0) {
        std::snprintf(out, size, "none");
    }
}
