// The steps of the store-file parse, for the parse itself and its tests.
#ifndef ALG_XML_STEPS_H
#define ALG_XML_STEPS_H

#include <cstddef>
#include <cstdint>

#include "algchain.h"
#include "algchain_host.h"
#include "store/alg_module_entry.h"

#define ALG_XML_MAX_MODULES 20U

// Module interface lookup through the caller's library table. The module
// cursor ends on the handle element. 0, or -EINVAL.
int32_t parse_module_interface(const audio_utils_ops *ops, xml_cursor *module,
                               const alg_chain_cfg *cfg, alg_module_entry *entry);
void *find_lib_handle(const alg_chain_cfg *cfg, const char *lib);
// The handle element's reads, for the lookup and for lint: use gets the lib
// and itf texts when both are there; logged under lookup_step.
constexpr const char *lookup_step = "parse_module_interface";
using module_handle_use = int32_t (*)(const char *lib, const char *itf, void *context);
int32_t read_module_handle(const audio_utils_ops *ops, xml_cursor *module, module_handle_use use,
                           void *context);
// Lint's stand-in for the lookup: the same reads and lines, no lookup.
struct alg_module_names;
int32_t read_module_names(const audio_utils_ops *ops, xml_cursor *module, alg_module_names *names);
// Calls the interface function itf of the library behind handle; only a
// symbol that library defines itself counts (not one of its dependencies).
const alg_module_itf *get_module_interface(void *handle, const char *itf, const char *lib);

// A read of the store that failed for want of memory, told apart from one
// that found nothing: the utility's result says so, or the errno that its
// allocator left (the caller clears errno before the read). The line goes
// before the one the read's failure logs, under the same step.
bool ran_out_of_memory(int result);
void report_out_of_memory(const char *step, const char *what);  // "out of memory reading %s"
void report_property_out_of_memory(const char *step, const char *name);  // "... property %s"

// A (name, value) table of the store file's symbolic values (algchain_host.h).
struct alg_name_table {
    const alg_value_name *entries;
    size_t count;
};
extern const alg_name_table g_alg_sample_rate_names;
extern const alg_name_table g_alg_format_names;
extern const alg_name_table g_alg_period_names;
extern const alg_name_table g_alg_interlace_names;

// The value of the first name equal to text, or -2.
int32_t lookup_alg_name(const alg_name_table &table, const char *text);

// Direct route: one input or output element (a child of the cursor's scope)
// into out. 0; -EINVAL no such element; -ENOENT a property missing or invalid.
int32_t parse_audio_config(const audio_utils_ops *ops, xml_cursor *cursor, const char *query,
                           alg_cfg *out);

// Index route for one direction of one module; the module cursor moves to
// the direction's element. 0 (also without that element), or -EINVAL.
int32_t parse_module_config_by_index(const audio_utils_ops *ops, xml_cursor *module,
                                     const char *query, alg_module_cfg *out,
                                     const alg_module_cfg *previous);

// Direct route for both directions of one module. 0, or the failing result.
int32_t parse_module_config(const audio_utils_ops *ops, xml_cursor *module,
                            alg_module_entry *entry);

// The channel count of a stream channel mask, as the index route seeds it.
uint32_t get_stream_channel_count(uint32_t mask);

#endif
