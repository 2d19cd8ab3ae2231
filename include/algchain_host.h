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

/* Guard mode, for tools that look for modules writing out of bounds. */

/* Guard bytes on each side of every buffer of a guarded chain. */
#define ALG_CHAIN_GUARD_BYTES 64

/* Where a module wrote outside one of its buffers. */
typedef struct alg_chain_overrun {
    uint32_t direction; /* ALG_CHAIN_FORWARD or ALG_CHAIN_REVERSE */
    uint32_t position;  /* chain position of the module whose call wrote it */
    uint32_t side;      /* 0: that module's input buffer, 1: its output buffer */
    uint32_t size;      /* the buffer's size in bytes */
    int64_t offset;     /* the changed byte nearest the buffer, from its first
                           byte: negative before it, size or more after it */
} alg_chain_overrun;
ALG_STATIC_ASSERT(sizeof(alg_chain_overrun) == 24, "alg_chain_overrun is 24 bytes");
ALG_STATIC_ASSERT(offsetof(alg_chain_overrun, offset) == 16, "alg_chain_overrun.offset");

/*
 * Moves every buffer of both directions of a built chain into an area with
 * ALG_CHAIN_GUARD_BYTES bytes of a known pattern before its first byte and
 * after its last one (the buffer keeps its size, contents and alignment).
 * Call before the first period; the areas live until alg_chain_deinit.
 * Returns 0, -22 for a null chain, -17 when it is guarded already, -12 when
 * allocation fails (the chain is then unchanged). alg_chain_process and the
 * other entries run a guarded chain as before, without checks.
 */
ALG_EXPORT int32_t alg_chain_guard(alg_chain *chain);

/*
 * alg_chain_process_timed on a guarded chain that also checks, after each
 * module's process call, the guard bytes of that module's input and output
 * buffers. When one changed, the period ends there with -14: *overrun says
 * where, and the guard bytes are set again. Returns -22 as
 * alg_chain_process_timed does, and for a chain that is not guarded or a
 * null overrun.
 */
ALG_EXPORT int32_t alg_chain_process_guarded(alg_chain *chain, uint32_t direction, const void *in,
                                             uint32_t in_size, void *out, uint32_t out_size,
                                             alg_chain_clock clock, void *context, uint64_t *ticks,
                                             uint32_t count, alg_chain_overrun *overrun);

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
 * The store file as the library reads it, in records: its elements with
 * where they stand, and what is wrong with it (findings), each located at
 * the attribute or element itself. A finding is a second, structured
 * channel beside the library's log lines, which stay as they are.
 */

/* The two ways a chain's configurations are read (config_by_index 0 or not). */
enum {
    ALG_ROUTE_DIRECT = 1,
    ALG_ROUTE_INDEX = 2,
    ALG_ROUTE_BOTH = 3,
};

/* What is wrong. */
typedef enum alg_store_fault {
    ALG_FAULT_NONE = 0,
    ALG_FAULT_UNREADABLE,        /* the file cannot be read, or its path is not canonical */
    ALG_FAULT_MALFORMED,         /* not well-formed XML */
    ALG_FAULT_NO_CHAIN,          /* no chain of the name */
    ALG_FAULT_DUPLICATE_CHAIN,   /* a second chain of a name; the library uses the first */
    ALG_FAULT_RESERVED_NAME,     /* a chain named like an element inside chains */
    ALG_FAULT_TOO_LONG,          /* a name beyond its limit */
    ALG_FAULT_MODULE_COUNT,      /* modules outside 1 to 20 */
    ALG_FAULT_UNKNOWN_ELEMENT,   /* an element the store does not have there */
    ALG_FAULT_MISSING_ELEMENT,   /* a required element is missing */
    ALG_FAULT_EXTRA_ELEMENT,     /* more of an element than allowed; the first is read */
    ALG_FAULT_ORDER,             /* children out of their order */
    ALG_FAULT_UNKNOWN_ATTRIBUTE, /* an attribute the element does not have */
    ALG_FAULT_MISSING_ATTRIBUTE, /* a required attribute is missing */
    ALG_FAULT_EMPTY_VALUE,       /* an attribute that needs text is empty */
    ALG_FAULT_NOT_A_NAME,        /* not a name of the attribute's table */
    ALG_FAULT_NOT_A_COUNT,       /* not a decimal integer from 1 */
    ALG_FAULT_NOT_A_SYMBOL,      /* not a C identifier */
    ALG_FAULT_EMPTY_ITEM,        /* an empty item in a list (a doubled comma) */
    ALG_FAULT_LIST_IN_DIRECT,    /* a list where the direct route reads one value */
    ALG_FAULT_NOT_IN_LIST,       /* index route: the previous output is not in the input list */
    ALG_FAULT_LIST_TOO_SHORT,    /* index route: the output list has no item at the position */
    ALG_FAULT_MISFIT,            /* the input does not fit the previous module's output */
    ALG_FAULT_TOO_LARGE,         /* a period needs a buffer beyond what a copy takes */
    ALG_FAULT_REFUSED,           /* another refusal of the parse; log_line says which */
    ALG_FAULT_PERIOD_FRAMES,     /* a period that is no whole number of frames at a rate */
} alg_store_fault;

/* One finding. Strings are valid during the callback; absent ones are null. */
typedef struct alg_store_finding {
    const char *file;      /* the path as given */
    uint32_t line;         /* from 1; 0 when the fault has no place in the file */
    uint32_t column;       /* in bytes, from 1; 0 with line 0 */
    const char *chain;     /* null for the file as a whole */
    int32_t module;        /* position in the chain, from 0, or -1 */
    const char *lib;       /* that module's handle lib as written */
    int32_t direction;     /* ALG_CHAIN_FORWARD, ALG_CHAIN_REVERSE, or -1 */
    const char *element;   /* "module", "handle", "config", "input", ... */
    const char *attribute; /* "format", ... */
    const char *value;     /* the text read: the value or the item at fault */
    alg_store_fault fault;
    const char *expected; /* what the attribute takes, in words ("a format name") */
    const char *valid;    /* the valid values or range ("1 to 20 modules") */
    const char *wanted;   /* what the neighbour gives, for NOT_IN_LIST and MISFIT; the
                             rate at which the period is not whole, for PERIOD_FRAMES */
    const char *log_line; /* the library's own line for it ("[step:line]: text") */
    uint32_t routes;      /* the routes it holds for: ALG_ROUTE_* bits */
    uint32_t refused;     /* 1: the library refuses the chain for it; 0: it reads past it */
} alg_store_finding;

typedef void (*alg_store_finding_visitor)(void *context, const alg_store_finding *finding);

/* One attribute of an element, with where its name stands. */
typedef struct alg_store_attribute {
    const char *name;
    const char *value; /* as XML reads it: entities replaced, blanks normalised */
    uint32_t line;
    uint32_t column;
} alg_store_attribute;

/* One element or comment of the store file, in document order. */
typedef struct alg_store_element {
    uint32_t depth;      /* 0 for the root element and the comments beside it */
    const char *tag;     /* null for a comment */
    const char *comment; /* a comment's text; null for an element */
    uint32_t line;       /* of its '<' */
    uint32_t column;
    uint32_t attribute_count;
    const alg_store_attribute *attributes;
    uint64_t begin; /* its bytes in the file: [begin, end) */
    uint64_t end;
} alg_store_element;

typedef void (*alg_store_element_visitor)(void *context, const alg_store_element *element);

/*
 * Reads the store file at path and visits every element and comment in
 * document order (visit may be null). A file that cannot be read or is not
 * well-formed gets one finding (ALG_FAULT_UNREADABLE, ALG_FAULT_MALFORMED,
 * located) through report, which may be null; the elements before the fault
 * are visited. Returns 0; -2 unreadable; -74 not well-formed; -12 out of
 * memory; -22 null path. Takes no lock; calls no module library.
 */
ALG_EXPORT int32_t alg_store_read(const char *path, alg_store_element_visitor visit,
                                  alg_store_finding_visitor report, void *context);

/*
 * Checks the store file at path against the store's rules for the routes
 * in routes (ALG_ROUTE_* bits): every chain, or the chain named chain (null
 * for all). Each finding goes to report, in document order; a fault that
 * holds for both routes is one finding. Returns the number of findings; -22
 * for a null path or report or no route; -12 out of memory. A file that
 * cannot be read or is not well-formed is one finding.
 */
ALG_EXPORT int32_t alg_store_check(const char *path, const char *chain, uint32_t routes,
                                   alg_store_finding_visitor report, void *context);

/*
 * alg_chain_lint with findings: lints chain cfg->name on the route of
 * cfg->config_by_index as alg_chain_lint does (same results, log lines and
 * visits), and hands report (not null) the rules' findings for that chain
 * and route and what the parse and construction refuse (NOT_IN_LIST,
 * LIST_TOO_SHORT, MISFIT, TOO_LARGE, REFUSED, ...), each located; a finding
 * the parse refuses carries the library's own log line. A chain that is not
 * in the file gives ALG_FAULT_NO_CHAIN.
 */
ALG_EXPORT int32_t alg_chain_lint_report(const char *path, const alg_chain_cfg *cfg,
                                         alg_lint_visitor visitor, alg_store_finding_visitor report,
                                         void *context, alg_lint_summary *summary);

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
