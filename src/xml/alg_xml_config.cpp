// Audio configurations of the store file: read directly (one value per
// property) or chosen by index, where the position of the previous module's
// output in a module's input lists picks the values of its output lists.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alg_log.h"
#include "securec.h"
#include "xml/alg_parse_note.h"
#include "xml/alg_store_rules.h"
#include "xml/alg_xml_steps.h"

#define ALG_LOG_TAG "alg_xml_parse"

namespace {

template <size_t N> constexpr alg_name_table make_table(const alg_value_name (&entries)[N])
{
    return {entries, N};
}

constexpr int32_t k_not_found = -ENOENT;
constexpr int32_t k_invalid = -EINVAL;
// The store's list separator; strtok_s takes it as a string.
constexpr char k_list_delim[] = {alg_store_list_separator, '\0'};

// The store's names of the side properties.
const char *const k_sample_rate = alg_side_attributes[alg_prop_sample_rate].name;
const char *const k_channel_num = alg_side_attributes[alg_prop_channel_num].name;
const char *const k_format = alg_side_attributes[alg_prop_format].name;
const alg_attribute_rule &k_period = alg_side_attributes[alg_prop_period];
const alg_attribute_rule &k_interlace = alg_side_attributes[alg_prop_interlace];

// The list properties whose tokens are names; the others are numbers.
const alg_name_table *list_table(const char *property)
{
    for (const alg_attribute_rule &rule : alg_side_attributes) {
        if (rule.list_by_index && strcmp(property, rule.name) == 0) {
            return rule.names;
        }
    }
    return nullptr;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A plain decimal integer in int range: an optional sign, then digits and
// nothing else. atoi would take "2x" as 2 and wrap 99999999999. With
// blanks_around, blanks before and after the number are allowed, as atoi
// skips them: list properties are written "1, 2" as often as "1,2".
bool parse_plain_int(const char *text, int32_t *value, bool blanks_around = false)
{
    while (blanks_around && is_blank(*text)) {
        text++;
    }
    const char *digits = (*text == '+' || *text == '-') ? text + 1 : text;
    if (*digits < '0' || *digits > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    while (blanks_around && is_blank(*end)) {
        end++;
    }
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

// A name that is not in its table has the value -2; a number that is not
// plain is malformed (false).
bool token_value(const alg_name_table *table, const char *token, int32_t *value)
{
    if (table != nullptr) {
        *value = lookup_alg_name(*table, token);
        return true;
    }
    return parse_plain_int(token, value, true);
}

// The text of a property (released by the caller with free), or null; then
// *no_memory says whether the read ran out of memory.
char *read_prop(const audio_utils_ops *ops, xml_cursor *cursor, const char *property,
                bool *no_memory)
{
    char *text = nullptr;
    int aux = 0;
    errno = 0;
    int ret = ops->get_prop_str(cursor, property, &text, &aux);
    *no_memory = ret != 0 && ran_out_of_memory(ret);
    if (ret != 0) {
        free(text);
        return nullptr;
    }
    return text;
}

// The three list quantities of one side, in the order they are resolved.
struct list_positions {
    int32_t rate;
    int32_t channels;
    int32_t format;
};

int32_t parse_config_from_map(const audio_utils_ops *ops, xml_cursor *cursor, const char *property,
                              const alg_name_table &table)
{
    bool no_memory = false;
    char *text = read_prop(ops, cursor, property, &no_memory);
    if (text == nullptr) {
        if (no_memory) {
            report_property_out_of_memory(__func__, property);
        }
        ALG_LOGE("property %s undefined", property);
        note_fault(ALG_FAULT_MISSING_ATTRIBUTE, property);
        return k_not_found;
    }
    int32_t value = lookup_alg_name(table, text);
    if (value < 0) {
        ALG_LOGE("get value from %s failed", text);
        note_fault(ALG_FAULT_NOT_A_NAME, property);
    }
    free(text);
    return value;
}

int32_t parse_config_value_from_str(const audio_utils_ops *ops, xml_cursor *cursor,
                                    const char *property)
{
    int value = 0;
    errno = 0;
    int ret = ops->get_prop_int(cursor, property, &value);
    if (ret != 0) {
        // Present but not a whole number is told apart from absent, and
        // both from a read that failed for want of memory.
        const bool int_no_memory = ran_out_of_memory(ret);
        bool text_no_memory = false;
        char *text = read_prop(ops, cursor, property, &text_no_memory);
        const bool no_memory = int_no_memory || text_no_memory;
        int32_t ignored = 0;
        if (text != nullptr && !no_memory && !parse_plain_int(text, &ignored)) {
            ALG_LOGE("property %s malformed: %s", property, text);
            note_fault(ALG_FAULT_NOT_A_COUNT, property);
        } else {
            if (no_memory) {
                report_property_out_of_memory(__func__, property);
            }
            ALG_LOGE("property %s undefined", property);
            note_fault(ALG_FAULT_MISSING_ATTRIBUTE, property);
        }
        free(text);
        return k_not_found;
    }
    if (value < 1) {
        ALG_LOGE("get value from %s failed", property);
        note_fault(ALG_FAULT_NOT_A_COUNT, property);
        return k_not_found;
    }
    return value;
}

enum class list_read { missing, no_memory, malformed, read };

// Kept out of the template below so that its format stays in the log section.
void report_malformed(const char *step, const char *property, const char *token)
{
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, step, "property %s malformed: %s", property, token);
    note_fault(ALG_FAULT_NOT_A_COUNT, property);
}

// Calls visit(position, value) for the tokens of a list property in order
// until it returns true. A number token that is not plain ends the walk as
// malformed, with its ERROR line under step.
template <typename Visit>
list_read for_each_token(const char *step, const audio_utils_ops *ops, xml_cursor *cursor,
                         const char *property, Visit visit)
{
    bool no_memory = false;
    char *text = read_prop(ops, cursor, property, &no_memory);
    if (text == nullptr) {
        return no_memory ? list_read::no_memory : list_read::missing;
    }
    const alg_name_table *table = list_table(property);
    list_read result = list_read::read;
    char *context = nullptr;
    int32_t position = 0;
    for (char *token = strtok_s(text, k_list_delim, &context); token != nullptr;
         token = strtok_s(nullptr, k_list_delim, &context), position++) {
        int32_t value = 0;
        if (!token_value(table, token, &value)) {
            report_malformed(step, property, token);
            result = list_read::malformed;
            break;
        }
        if (visit(position, value)) {
            break;
        }
    }
    free(text);
    return result;
}

int32_t get_config_index_from_input(const audio_utils_ops *ops, xml_cursor *cursor,
                                    const char *property, uint32_t wanted)
{
    int32_t result = k_invalid;
    auto find = [&result, wanted](int32_t position, int32_t value) {
        // Compared wide, so that no negative token value meets a large wanted one.
        if (static_cast<int64_t>(value) != static_cast<int64_t>(wanted)) {
            return false;
        }
        result = position;
        return true;
    };
    list_read read = for_each_token(__func__, ops, cursor, property, find);
    if (read == list_read::missing || read == list_read::no_memory) {
        if (read == list_read::no_memory) {
            report_property_out_of_memory(__func__, property);
        }
        ALG_LOGE("property %s undefined", property);
        note_fault(ALG_FAULT_MISSING_ATTRIBUTE, property);
        return k_not_found;
    }
    return read == list_read::malformed ? k_invalid : result;
}

int32_t get_config_value_by_index(const audio_utils_ops *ops, xml_cursor *cursor,
                                  const char *property, int32_t position)
{
    int32_t result = k_invalid;
    auto pick = [&result, position](int32_t at, int32_t value) {
        if (at != position) {
            return false;
        }
        result = value;
        return true;
    };
    list_read read = for_each_token(__func__, ops, cursor, property, pick);
    if (read == list_read::missing || read == list_read::no_memory) {
        if (read == list_read::no_memory) {
            report_property_out_of_memory(__func__, property);
        }
        ALG_LOGE("property %s undefined", property);
        note_fault(ALG_FAULT_MISSING_ATTRIBUTE, property);
        return k_not_found;
    }
    return read == list_read::malformed ? k_invalid : result;
}

// Period and interlace: one name each in both routes.
int32_t parse_period_and_interlace(const audio_utils_ops *ops, xml_cursor *cursor, alg_cfg *out)
{
    int32_t value = parse_config_from_map(ops, cursor, k_period.name, *k_period.names);
    if (value < 0) {
        return value;
    }
    out->period = static_cast<uint32_t>(value);
    value = parse_config_from_map(ops, cursor, k_interlace.name, *k_interlace.names);
    if (value < 0) {
        return value;
    }
    out->interlace = static_cast<uint32_t>(value);
    return 0;
}

// Which of the three quantities the input lists lack (the first one).
void note_missing_position(const list_positions &positions, const alg_cfg &previous)
{
    if (positions.rate < 0) {
        note_fault(ALG_FAULT_NOT_IN_LIST, k_sample_rate, previous.sample_rate);
    } else if (positions.channels < 0) {
        note_fault(ALG_FAULT_NOT_IN_LIST, k_channel_num, previous.channel_num);
    } else {
        note_fault(ALG_FAULT_NOT_IN_LIST, k_format, previous.format);
    }
}

// Which output list has no usable item at its position (the first one).
void note_short_list(const list_positions &values, const list_positions &positions)
{
    if (values.rate < 0) {
        note_fault(ALG_FAULT_LIST_TOO_SHORT, k_sample_rate, 0, positions.rate);
    } else if (values.channels < 0) {
        note_fault(ALG_FAULT_LIST_TOO_SHORT, k_channel_num, 0, positions.channels);
    } else {
        note_fault(ALG_FAULT_LIST_TOO_SHORT, k_format, 0, positions.format);
    }
}

int32_t parse_audio_config_for_input(const audio_utils_ops *ops, xml_cursor *cursor,
                                     const alg_cfg &previous, alg_cfg *input,
                                     list_positions *positions)
{
    note_place(nullptr, "input");
    if (ops->find_child(cursor, "-Tinput") < 0) {
        ALG_LOGE("find input node failed");
        note_fault(ALG_FAULT_MISSING_ELEMENT, nullptr);
        return k_invalid;
    }
    positions->rate = get_config_index_from_input(ops, cursor, k_sample_rate, previous.sample_rate);
    positions->channels =
        get_config_index_from_input(ops, cursor, k_channel_num, previous.channel_num);
    positions->format = get_config_index_from_input(ops, cursor, k_format, previous.format);
    if (positions->rate < 0 || positions->channels < 0 || positions->format < 0) {
        ALG_LOGE("parse index failed [%d %d %d]", positions->rate, positions->channels,
                 positions->format);
        note_missing_position(*positions, previous);
        return k_invalid;
    }
    input->sample_rate = previous.sample_rate;
    input->channel_num = previous.channel_num;
    input->format = previous.format;
    ALG_LOGI("input:[%d %d %d] index:[%d %d %d]", static_cast<int>(input->sample_rate),
             static_cast<int>(input->channel_num), static_cast<int>(input->format), positions->rate,
             positions->channels, positions->format);
    return parse_period_and_interlace(ops, cursor, input);
}

int32_t parse_audio_config_for_output(const audio_utils_ops *ops, xml_cursor *cursor,
                                      const list_positions &positions, alg_cfg *output)
{
    note_place(nullptr, "output");
    if (ops->find_child(cursor, "-Toutput") < 0) {
        ALG_LOGE("find output node failed");
        note_fault(ALG_FAULT_MISSING_ELEMENT, nullptr);
        return k_invalid;
    }
    int32_t rate = get_config_value_by_index(ops, cursor, k_sample_rate, positions.rate);
    output->sample_rate = static_cast<uint32_t>(rate);
    int32_t channels = get_config_value_by_index(ops, cursor, k_channel_num, positions.channels);
    output->channel_num = static_cast<uint32_t>(channels);
    int32_t format = get_config_value_by_index(ops, cursor, k_format, positions.format);
    output->format = static_cast<uint32_t>(format);
    if (rate < 0 || channels < 0 || format < 0) {
        ALG_LOGE("parse config failed [%d %d %d]", rate, channels, format);
        note_short_list(list_positions{rate, channels, format}, positions);
        return k_invalid;
    }
    ALG_LOGI("output:[%d %d %d]", rate, channels, format);
    return parse_period_and_interlace(ops, cursor, output);
}

int32_t parse_audio_config_by_index(const audio_utils_ops *ops, xml_cursor *cursor,
                                    alg_module_cfg *out, const alg_module_cfg *previous)
{
    list_positions positions{};
    if (parse_audio_config_for_input(ops, cursor, previous->output, &out->input, &positions) != 0) {
        ALG_LOGE("parse input failed");
        return k_invalid;
    }
    if (parse_audio_config_for_output(ops, cursor, positions, &out->output) != 0) {
        ALG_LOGE("parse output failed");
        return k_invalid;
    }
    return 0;
}

}  // namespace

bool ran_out_of_memory(int result)
{
    return result == -ENOMEM || errno == ENOMEM;
}

void report_out_of_memory(const char *step, const char *what)
{
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, step, "out of memory reading %s", what);
}

void report_property_out_of_memory(const char *step, const char *name)
{
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, step, "out of memory reading property %s", name);
}

const alg_name_table g_alg_sample_rate_names = make_table(alg_sample_rate_names);
const alg_name_table g_alg_format_names = make_table(alg_format_names);
const alg_name_table g_alg_period_names = make_table(alg_period_names);
const alg_name_table g_alg_interlace_names = make_table(alg_interlace_names);

int32_t lookup_alg_name(const alg_name_table &table, const char *text)
{
    for (size_t i = 0; i < table.count; i++) {
        if (strcmp(table.entries[i].name, text) == 0) {
            return static_cast<int32_t>(table.entries[i].value);  // every value is below 2^31
        }
    }
    return k_not_found;
}

int32_t parse_audio_config(const audio_utils_ops *ops, xml_cursor *cursor, const char *query,
                           alg_cfg *out)
{
    note_place(nullptr, query + 2);
    if (ops->find_child(cursor, query) < 0) {
        ALG_LOGE("find %s node failed", query);
        note_fault(ALG_FAULT_MISSING_ELEMENT, nullptr);
        return k_invalid;
    }
    // Each field is stored as soon as it is read.
    int32_t value = parse_config_from_map(ops, cursor, k_sample_rate, g_alg_sample_rate_names);
    if (value < 0) {
        return value;
    }
    out->sample_rate = static_cast<uint32_t>(value);
    value = parse_config_value_from_str(ops, cursor, k_channel_num);
    if (value < 0) {
        return value;
    }
    out->channel_num = static_cast<uint32_t>(value);
    value = parse_config_from_map(ops, cursor, k_format, g_alg_format_names);
    if (value < 0) {
        return value;
    }
    out->format = static_cast<uint32_t>(value);
    return parse_period_and_interlace(ops, cursor, out);
}

int32_t parse_module_config_by_index(const audio_utils_ops *ops, xml_cursor *module,
                                     const char *query, alg_module_cfg *out,
                                     const alg_module_cfg *previous)
{
    note_place(query, nullptr);
    if (ops->find_child(module, query) < 0) {
        ALG_LOGD("cant not find %s node", query);
        return 0;
    }
    xml_cursor cursor{};
    ops->copy_cursor(&cursor, module);
    return parse_audio_config_by_index(ops, &cursor, out, previous);
}
