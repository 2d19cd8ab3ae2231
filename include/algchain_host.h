/*
 * Host-side extensions of algchain for workstations, tests and tools. Not
 * part of the device ABI that module libraries see.
 */
#ifndef ALGCHAIN_HOST_H
#define ALGCHAIN_HOST_H

#include "algchain.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Puts root in front of the five partition paths of the store-file search:
 * "/tmp/x" makes the first candidate "/tmp/x/odm/etc/audio/audiohal_alg_store.xml".
 * Trailing slashes are dropped ("/tmp/x/" is "/tmp/x", "/" is the device
 * paths). Null or "" restores the device paths. The string is copied (at
 * most 4096 bytes); a longer or a relative one is refused with an ERROR line
 * and changes nothing.
 * Takes the registry lock, so it must not be called from a matcher.
 */
ALG_EXPORT void alg_store_set_root(const char *root);

/* Chain introspection, for tools that show what a chain was built into. */

enum {
    ALG_CHAIN_FORWARD = 0,
    ALG_CHAIN_REVERSE = 1,
};

/* One side (input or output) of a module in one direction. */
typedef struct alg_chain_side_info {
    alg_cfg cfg;              /* all zero when the side has no configuration */
    const alg_buffer *buffer; /* shared between sides whose configurations match; null if none */
} alg_chain_side_info;

typedef struct alg_chain_module_info {
    uint32_t index;               /* position in the chain, from 0 */
    const char *name;             /* the module's descriptor name; may be null */
    alg_handle *handle;           /* the instance */
    alg_chain_side_info input[2]; /* [ALG_CHAIN_FORWARD], [ALG_CHAIN_REVERSE] */
    alg_chain_side_info output[2];
} alg_chain_module_info;

/* Called once per module in chain order; the record is valid during the call. */
typedef void (*alg_chain_visitor)(void *context, const alg_chain_module_info *module);

/*
 * Walks the chain's modules in order. Returns the number of modules, or -22
 * for a null chain or visitor. Must not run concurrently with other
 * operations on the chain.
 */
ALG_EXPORT int32_t alg_chain_visit(const alg_chain *chain, alg_chain_visitor visitor,
                                   void *context);

/* Number of distinct buffers the chain holds for a direction (0 or 1 above);
 * 0 for a null chain or another direction. */
ALG_EXPORT uint32_t alg_chain_buffer_count(const alg_chain *chain, uint32_t direction);

/* Per-module timing, for tools that profile a chain. */

/* Reads a clock for alg_chain_process_timed: any monotonic unit. */
typedef uint64_t (*alg_chain_clock)(void *context);
/*
 * Processes one period like alg_chain_process (direction ALG_CHAIN_FORWARD)
 * or alg_chain_reverse_process (ALG_CHAIN_REVERSE), with the same results
 * and log lines, and stores in ticks[i] the clock's advance across the
 * process call of the module at chain position i; entries of modules that
 * did not run this period are set to 0. ticks holds count entries. Returns
 * -22 for a null clock or ticks, an unknown direction, or count smaller
 * than the chain's module count.
 */
ALG_EXPORT int32_t alg_chain_process_timed(alg_chain *chain, uint32_t direction, const void *in,
                                           uint32_t in_size, void *out, uint32_t out_size,
                                           alg_chain_clock clock, void *context, uint64_t *ticks,
                                           uint32_t count);

/*
 * The store file's value names, one {name, value} table per field: what the
 * library reads for sample_rate, format, period and interlace, for tools that
 * read or write store files the same way. Lookup is exact and case-sensitive.
 */
typedef struct alg_value_name {
    const char *name;
    uint32_t value;
} alg_value_name;

static const alg_value_name alg_sample_rate_names[14] = {
    {"AUDIO_SAMPLE_RATE_384K", 384000},   {"AUDIO_SAMPLE_RATE_192K", 192000},
    {"AUDIO_SAMPLE_RATE_176_4K", 176400}, {"AUDIO_SAMPLE_RATE_96K", 96000},
    {"AUDIO_SAMPLE_RATE_88_2K", 88200},   {"AUDIO_SAMPLE_RATE_48K", 48000},
    {"AUDIO_SAMPLE_RATE_44_1K", 44100},   {"AUDIO_SAMPLE_RATE_32K", 32000},
    {"AUDIO_SAMPLE_RATE_24K", 24000},     {"AUDIO_SAMPLE_RATE_22_05K", 22050},
    {"AUDIO_SAMPLE_RATE_16K", 16000},     {"AUDIO_SAMPLE_RATE_12K", 12000},
    {"AUDIO_SAMPLE_RATE_11_025K", 11025}, {"AUDIO_SAMPLE_RATE_8K", 8000},
};

static const alg_value_name alg_format_names[6] = {
    {"AUDIO_FORMAT_PCM_16_BIT", AUDIO_FORMAT_PCM_16_BIT},
    {"AUDIO_FORMAT_PCM_8_BIT", AUDIO_FORMAT_PCM_8_BIT},
    {"AUDIO_FORMAT_PCM_32_BIT", AUDIO_FORMAT_PCM_32_BIT},
    {"AUDIO_FORMAT_PCM_8_24_BIT", AUDIO_FORMAT_PCM_8_24_BIT},
    {"AUDIO_FORMAT_PCM_FLOAT", AUDIO_FORMAT_PCM_FLOAT},
    {"AUDIO_FORMAT_PCM_24_BIT_PACKED", AUDIO_FORMAT_PCM_24_BIT_PACKED},
};

static const alg_value_name alg_period_names[5] = {
    {"PERIOD_SOUNDTRIGGER_FAST_DATA", 2000000},
    {"PERIOD_NORMAL", 20000},
    {"PERIOD_BT_NORMAL", 10000},
    {"PERIOD_RT", 5000},
    {"PERIOD_EMG", 2500},
};

static const alg_value_name alg_interlace_names[3] = {
    {"INTERLACE_UNDEFINE", INTERLACE_UNDEFINE},
    {"NONE_INTERLACED", NONE_INTERLACED},
    {"ALL_INTERLACED", ALL_INTERLACED},
};

/*
 * Store lint: one chain of a store file parsed as chain selection parses it
 * (parse first), then put through construction's own checks without any
 * module library (no load): each module's fit to the previous one, and the
 * buffers construction would share between the sides. Module interfaces
 * are not looked up; handle lib and itf are only read.
 */

/* One module of a linted chain, in chain order. */
typedef struct alg_lint_module {
    uint32_t index;  /* position in the chain, from 0 */
    const char *lib; /* the handle's lib and itf as written */
    const char *itf;
    alg_module_cfg config[2]; /* [ALG_CHAIN_FORWARD], [ALG_CHAIN_REVERSE], as parsed */
    bool fits;                /* construction accepts it after the previous one */
    int32_t buffer[2][2];     /* [direction][0 input, 1 output]: buffer number, -1 none */
} alg_lint_module;

typedef struct alg_lint_summary {
    uint32_t module_count;       /* modules parsed; 0 when the parse failed */
    int32_t first_misfit;        /* first module that does not fit, or -1 */
    uint32_t buffer_count[2];    /* per direction, when every module fits */
    uint32_t buffer_size[2][40]; /* bytes of buffer n of a direction */
    uint32_t out_size[2];        /* bytes of one output block per direction */
} alg_lint_summary;

/* Called once per parsed module; the record is valid during the call. */
typedef void (*alg_lint_visitor)(void *context, const alg_lint_module *module);

/*
 * Lints chain cfg->name of the store file at path (a canonical path, as the
 * store search needs), with the stream fields and config_by_index of cfg;
 * cfg's library table is not used. The library's usual log lines say what
 * is wrong. Every parsed module is visited, in order. Returns 0 when the
 * chain parses and every module fits; -14 when the parse fails (nothing
 * visited), a module does not fit, or a buffer cannot be made; -12 when
 * memory runs out; -22 for a null path, cfg or summary. visitor may be
 * null. Takes the registry lock, as chain selection does.
 */
ALG_EXPORT int32_t alg_chain_lint(const char *path, const alg_chain_cfg *cfg,
                                  alg_lint_visitor visitor, void *context,
                                  alg_lint_summary *summary);

/*
 * The value names of the store file: the index-th name of property
 * ("sample_rate", "format", "period" or "interlace") and its value in
 * *value, or null past the last one or for another property.
 */
ALG_EXPORT const char *alg_store_value_name(const char *property, uint32_t index, int32_t *value);

#ifdef __cplusplus
}
#endif

#endif
