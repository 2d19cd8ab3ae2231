// What the store file holds, in one table: its elements, where each stands
// and how often, their attributes, the value names, the list grammar and the
// limits. The parse reads its property names, name tables and limits here;
// the host-side checks walk the whole table; a test holds the schema in
// docs/ to it.
#ifndef ALG_STORE_RULES_H
#define ALG_STORE_RULES_H

#include <cstddef>
#include <cstdint>

#include "algchain_host.h"
#include "xml/alg_xml_steps.h"

// How an attribute's text is read.
enum class alg_value_kind : uint8_t {
    text,    // any text
    symbol,  // a C identifier
    names,   // a name of the attribute's table
    count,   // a decimal integer from 1
};

struct alg_attribute_rule {
    const char *name;
    alg_value_kind kind;
    const alg_name_table *names;  // kind names: the table
    bool required;
    // A comma-separated list on the index route, one value on the direct one.
    bool list_by_index;
    uint32_t max_length;  // 0: no limit of its own
    const char *what;     // "a format name", for the messages
};

// What an element is to the parse.
enum class alg_element_role : uint8_t { root, chain, module, handle, direction, side };

struct alg_element_rule {
    const char *tag;  // null: any tag (the root, a chain: its name)
    alg_element_role role;
    alg_element_role parent;
    uint32_t min, max;  // occurrences under one parent
    uint32_t order;     // position among the parent's children
    const alg_attribute_rule *attributes;
    size_t attribute_count;
};

// The properties of an input or output element, in the order the parse
// reads them; the parse names them through these.
enum alg_side_property : uint8_t {
    alg_prop_sample_rate,
    alg_prop_channel_num,
    alg_prop_format,
    alg_prop_period,
    alg_prop_interlace,
    alg_prop_count,
};
extern const alg_attribute_rule alg_side_attributes[alg_prop_count];

extern const alg_element_rule alg_store_elements[];
extern const size_t alg_store_element_count;

// The limits of the store file.
constexpr uint32_t alg_store_min_modules = 1;
constexpr uint32_t alg_store_max_modules = ALG_XML_MAX_MODULES;
constexpr uint32_t alg_store_max_chain_name = 253;  // "-T" + name + NUL in 256 bytes
constexpr char alg_store_list_separator = ',';

// The rule of the element tag under a parent of role parent; null when the
// parent takes no such child. A chain is any tag but those used inside.
const alg_element_rule *alg_find_element_rule(alg_element_role parent, const char *tag);
const alg_attribute_rule *alg_find_attribute_rule(const alg_element_rule &element,
                                                  const char *name);
// True for a tag that elements inside chains use.
bool alg_is_inner_tag(const char *tag);

// What is wrong with one value of an attribute on one route (ALG_ROUTE_*):
// ALG_FAULT_NONE when nothing; item receives the item at fault (a list's
// item, or the whole text; at most item_size bytes).
alg_store_fault alg_check_value(const alg_attribute_rule &rule, const char *text, uint32_t route,
                                char *item, size_t item_size);

// "AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_BIT, ...", or the range.
void alg_valid_values(const alg_attribute_rule &rule, char *out, size_t size);

// A side's period is a whole number of frames at each sample rate it lists:
// construction would cut a fraction off (10 ms at 22.05 kHz runs as 220
// frames, 9.977 ms, and a resampler after it shifts the pitch).
bool alg_period_is_whole(uint32_t sample_rate, uint32_t period_us);

// The named periods nearest to period_us, the next shorter and the next
// longer, that are whole frames at sample_rate: "PERIOD_NORMAL (20000 us,
// 441 frames)"; "none" when no named period is.
void alg_whole_periods(uint32_t sample_rate, uint32_t period_us, char *out, size_t size);

#endif
