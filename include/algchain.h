/*
 * algchain: audio algorithm chains for the audio HAL.
 *
 * A chain is an ordered list of signal-processing modules, each supplied by
 * a plug-in library, through which one stream passes period by period in a
 * forward and, where configured, a reverse direction. This is the one public
 * header: every exported operation and every record that crosses the library
 * boundary. It is valid C11 and C++17.
 *
 * Results are signed 32-bit: 0 or a positive byte count on success, a
 * negative errno value on failure (-22 EINVAL, -12 ENOMEM, -14 EFAULT,
 * -5 EIO, -2 ENOENT, -38 ENOSYS). A failed bounded copy passes the
 * bounds-checking library's positive error code through unchanged.
 */
#ifndef ALGCHAIN_H
#define ALGCHAIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ALG_EXPORT __attribute__((visibility("default")))
#else
#define ALG_EXPORT
#endif

#ifdef __cplusplus
#define ALG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define ALG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------ */
/* Records and codes                                                         */
/* ------------------------------------------------------------------------ */

/* Sample format codes. */
enum {
    AUDIO_FORMAT_PCM_16_BIT = 1,
    AUDIO_FORMAT_PCM_8_BIT = 2,
    AUDIO_FORMAT_PCM_32_BIT = 3,
    AUDIO_FORMAT_PCM_8_24_BIT = 4,
    AUDIO_FORMAT_PCM_FLOAT = 5,
    AUDIO_FORMAT_PCM_24_BIT_PACKED = 6,
};

/* Interlace codes: carried and compared, never used to rearrange samples. */
enum {
    INTERLACE_UNDEFINE = 0, /* matches any interlace */
    NONE_INTERLACED = 1,
    ALL_INTERLACED = 2,
};

/*
 * Audio configuration of one side of one module in one direction.
 * All 32 bytes zero means "no configuration".
 */
typedef struct alg_cfg {
    uint32_t sample_rate; /* Hz */
    uint32_t channel_num;
    uint32_t format;    /* AUDIO_FORMAT_* */
    uint32_t interlace; /* INTERLACE_UNDEFINE, NONE_INTERLACED, ALL_INTERLACED */
    uint32_t reserved1;
    uint32_t period;      /* microseconds */
    uint32_t period_size; /* frames */
    uint32_t reserved2;
} alg_cfg;
ALG_STATIC_ASSERT(sizeof(alg_cfg) == 32, "alg_cfg is 32 bytes");
ALG_STATIC_ASSERT(offsetof(alg_cfg, sample_rate) == 0, "alg_cfg.sample_rate");
ALG_STATIC_ASSERT(offsetof(alg_cfg, channel_num) == 4, "alg_cfg.channel_num");
ALG_STATIC_ASSERT(offsetof(alg_cfg, format) == 8, "alg_cfg.format");
ALG_STATIC_ASSERT(offsetof(alg_cfg, interlace) == 12, "alg_cfg.interlace");
ALG_STATIC_ASSERT(offsetof(alg_cfg, reserved1) == 16, "alg_cfg.reserved1");
ALG_STATIC_ASSERT(offsetof(alg_cfg, period) == 20, "alg_cfg.period");
ALG_STATIC_ASSERT(offsetof(alg_cfg, period_size) == 24, "alg_cfg.period_size");
ALG_STATIC_ASSERT(offsetof(alg_cfg, reserved2) == 28, "alg_cfg.reserved2");

/* One module in one direction: what it consumes, then what it produces. */
typedef struct alg_module_cfg {
    alg_cfg input;
    alg_cfg output;
} alg_module_cfg;
ALG_STATIC_ASSERT(sizeof(alg_module_cfg) == 64, "alg_module_cfg is 64 bytes");
ALG_STATIC_ASSERT(offsetof(alg_module_cfg, input) == 0, "alg_module_cfg.input");
ALG_STATIC_ASSERT(offsetof(alg_module_cfg, output) == 32, "alg_module_cfg.output");

/* The samples of one period between two modules. */
typedef struct alg_buffer {
    uint32_t size;       /* bytes of data, fixed at creation */
    uint32_t count;      /* samples over all channels */
    uint32_t byte_width; /* bytes per sample */
    uint32_t reserved;   /* zero */
    void *data;
} alg_buffer;
ALG_STATIC_ASSERT(sizeof(alg_buffer) == 24, "alg_buffer is 24 bytes");
ALG_STATIC_ASSERT(offsetof(alg_buffer, size) == 0, "alg_buffer.size");
ALG_STATIC_ASSERT(offsetof(alg_buffer, count) == 4, "alg_buffer.count");
ALG_STATIC_ASSERT(offsetof(alg_buffer, byte_width) == 8, "alg_buffer.byte_width");
ALG_STATIC_ASSERT(offsetof(alg_buffer, data) == 16, "alg_buffer.data");

/* A buffer paired with the configuration that describes (and sizes) it. */
typedef struct alg_buffer_slot {
    alg_buffer *buffer;
    uint32_t reserved;
    alg_cfg cfg; /* period_size must be filled */
    uint32_t padding;
} alg_buffer_slot;
ALG_STATIC_ASSERT(sizeof(alg_buffer_slot) == 48, "alg_buffer_slot is 48 bytes");
ALG_STATIC_ASSERT(offsetof(alg_buffer_slot, buffer) == 0, "alg_buffer_slot.buffer");
ALG_STATIC_ASSERT(offsetof(alg_buffer_slot, reserved) == 8, "alg_buffer_slot.reserved");
ALG_STATIC_ASSERT(offsetof(alg_buffer_slot, cfg) == 12, "alg_buffer_slot.cfg");

/* Command codes sent to a module instance. Codes 1, 4, 5 are never sent. */
enum {
    ALG_CMD_INIT = 0,           /* in_data: alg_chain_cfg, 504 bytes */
    ALG_CMD_START = 2,          /* no data */
    ALG_CMD_STOP = 3,           /* no data */
    ALG_CMD_SET_PARAMETERS = 6, /* in_data: parameter set, in_size 0 */
    ALG_CMD_GET_PARAMETERS = 7, /* in_data: parameter set; reply_size/reply_data */
    ALG_CMD_SET_CONFIG = 8,     /* in_data: forward alg_module_cfg, 64 bytes */
    ALG_CMD_SET_RCONFIG = 9,    /* in_data: reverse alg_module_cfg, 64 bytes */
};

/*
 * Module introspection, a convention on ALG_CMD_GET_PARAMETERS (no new
 * command): a query whose parameter set holds the key ALG_DESCRIBE_KEY is
 * answered with the module's self-description, NUL-terminated text of lines
 * separated by '\n'. Each line is "kind=value" followed by ";field=value"
 * pairs; no value holds ';', '=' or a line feed. Kinds, in this order:
 *   module=NAME;version=X.Y.Z;description=TEXT          once, first
 *   formats=PCM_16_BIT,PCM_FLOAT,...                     store format names
 *   accepts=TEXT                                         configurations, free text
 *   param=KEY;type=int|float|bool|enum;min=..;max=..;default=..;unit=..;
 *         values=a|b|c (enum only);access=set|get|set,get;description=TEXT
 *   query=KEY;type=..;unit=..;description=TEXT           read-only answers
 * Fields a parameter does not have are left out. A module that does not
 * answer it refuses the key like any unknown key.
 */
#define ALG_DESCRIBE_KEY "alg_describe"

typedef struct alg_descriptor {
    uint8_t module_defined0[24];
    const char *name; /* owned by the module, valid until destroy */
    uint8_t module_defined1[8];
} alg_descriptor;
ALG_STATIC_ASSERT(sizeof(alg_descriptor) == 40, "alg_descriptor is 40 bytes");
ALG_STATIC_ASSERT(offsetof(alg_descriptor, name) == 24, "alg_descriptor.name");

/*
 * A module instance. It begins with these four operations; everything after
 * them belongs to the module. Any slot may be null (see the module contract).
 */
typedef struct alg_handle alg_handle;
struct alg_handle {
    int32_t (*command)(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                       uint32_t *reply_size, void *reply_data);
    int32_t (*get_descriptor)(alg_handle *handle, alg_descriptor *descriptor);
    int32_t (*process)(alg_handle *handle, alg_buffer *input, alg_buffer *output);
    int32_t (*reverse_process)(alg_handle *handle, alg_buffer *input, alg_buffer *output);
};
ALG_STATIC_ASSERT(sizeof(alg_handle) == 32, "alg_handle has four slots");
ALG_STATIC_ASSERT(offsetof(alg_handle, command) == 0, "alg_handle.command");
ALG_STATIC_ASSERT(offsetof(alg_handle, get_descriptor) == 8, "alg_handle.get_descriptor");
ALG_STATIC_ASSERT(offsetof(alg_handle, process) == 16, "alg_handle.process");
ALG_STATIC_ASSERT(offsetof(alg_handle, reverse_process) == 24, "alg_handle.reverse_process");

/*
 * A module library's interface table, returned by its exported interface
 * function (no arguments). create stores a new instance through its argument
 * and returns 0 or more; on failure it returns a negative errno value and
 * leaves nothing allocated. destroy is called exactly once per instance.
 */
typedef struct alg_module_itf {
    int32_t (*create)(alg_handle **handle);
    int32_t (*destroy)(alg_handle *handle);
} alg_module_itf;
ALG_STATIC_ASSERT(sizeof(alg_module_itf) == 16, "alg_module_itf is two slots");
ALG_STATIC_ASSERT(offsetof(alg_module_itf, create) == 0, "alg_module_itf.create");
ALG_STATIC_ASSERT(offsetof(alg_module_itf, destroy) == 8, "alg_module_itf.destroy");

typedef const alg_module_itf *(*alg_module_itf_func)(void);

/* Chain type: 0 or 1, each with its own list of matchers. */
typedef uint32_t alg_chain_type;

#define ALG_CHAIN_NAME_LEN 256
#define ALG_CHAIN_MAX_LIBS 11

/* One entry of the library table: a library name and the caller's handle. */
typedef struct alg_lib_ref {
    const char *name;
    void *handle;
} alg_lib_ref;
ALG_STATIC_ASSERT(sizeof(alg_lib_ref) == 16, "alg_lib_ref is 16 bytes");

/*
 * The chain configuration record. Matchers fill it; every module of the
 * chain receives it whole with ALG_CMD_INIT and copies what it keeps.
 */
typedef struct alg_chain_cfg {
    char name[ALG_CHAIN_NAME_LEN]; /* chain element of the store file */
    uint32_t lib_num;              /* valid entries of libs */
    uint32_t padding;
    alg_lib_ref libs[ALG_CHAIN_MAX_LIBS];
    uint8_t reserved0[28];
    uint32_t sample_rate; /* forward stream */
    uint32_t channel_mask;
    uint32_t format;
    uint32_t rsample_rate; /* reverse stream */
    uint32_t rchannel_mask;
    uint32_t rformat;
    uint8_t config_by_index; /* 0: direct, non-zero: by index */
    uint8_t reserved1[11];
} alg_chain_cfg;
ALG_STATIC_ASSERT(sizeof(alg_chain_cfg) == 504, "alg_chain_cfg is 504 bytes");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, name) == 0, "alg_chain_cfg.name");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, lib_num) == 256, "alg_chain_cfg.lib_num");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, libs) == 264, "alg_chain_cfg.libs");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, reserved0) == 440, "alg_chain_cfg.reserved0");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, sample_rate) == 468, "alg_chain_cfg.sample_rate");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, channel_mask) == 472, "alg_chain_cfg.channel_mask");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, format) == 476, "alg_chain_cfg.format");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, rsample_rate) == 480, "alg_chain_cfg.rsample_rate");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, rchannel_mask) == 484, "alg_chain_cfg.rchannel_mask");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, rformat) == 488, "alg_chain_cfg.rformat");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, config_by_index) == 492, "alg_chain_cfg.config_by_index");
ALG_STATIC_ASSERT(offsetof(alg_chain_cfg, reserved1) == 493, "alg_chain_cfg.reserved1");

/* One further library of an alg_lib_info. */
typedef struct alg_lib_entry {
    char name[256];
    void *handle;
} alg_lib_entry;
ALG_STATIC_ASSERT(sizeof(alg_lib_entry) == 264, "alg_lib_entry is 264 bytes");
ALG_STATIC_ASSERT(offsetof(alg_lib_entry, handle) == 256, "alg_lib_entry.handle");

/* The caller's library record; only the fields after caller_defined are read. */
typedef struct alg_lib_info {
    uint8_t caller_defined[536];
    char main_name[256];
    void *main_handle;
    int32_t lib_count; /* 0 to 10 */
    uint32_t padding;
    alg_lib_entry *lib_array;
} alg_lib_info;
ALG_STATIC_ASSERT(offsetof(alg_lib_info, main_name) == 536, "alg_lib_info.main_name");
ALG_STATIC_ASSERT(offsetof(alg_lib_info, main_handle) == 792, "alg_lib_info.main_handle");
ALG_STATIC_ASSERT(offsetof(alg_lib_info, lib_count) == 800, "alg_lib_info.lib_count");
ALG_STATIC_ASSERT(offsetof(alg_lib_info, lib_array) == 808, "alg_lib_info.lib_array");

/*
 * A chain matcher: given the caller's stream description, returns true when
 * its chain applies, having written at least cfg->name (and the library
 * table). cfg is all zero when the first matcher is called. Called with the
 * registry lock held: a matcher must not register or unregister matchers.
 */
typedef bool (*alg_chain_matcher)(const void *input, alg_chain_cfg *cfg);

/* A pre-manage module record; the registry keeps the pointer, never a copy. */
typedef struct alg_pre_module {
    int32_t (*open)(void);
    int32_t (*close)(void);
    int32_t (*set)(void *parms); /* 0 or more: accepted */
    void *(*get)(void *parms);   /* null: no answer */
    void *reserved;
    const char *name; /* identity in the registry, not null */
} alg_pre_module;
ALG_STATIC_ASSERT(sizeof(alg_pre_module) == 48, "alg_pre_module is 48 bytes");
ALG_STATIC_ASSERT(offsetof(alg_pre_module, open) == 0, "alg_pre_module.open");
ALG_STATIC_ASSERT(offsetof(alg_pre_module, close) == 8, "alg_pre_module.close");
ALG_STATIC_ASSERT(offsetof(alg_pre_module, set) == 16, "alg_pre_module.set");
ALG_STATIC_ASSERT(offsetof(alg_pre_module, get) == 24, "alg_pre_module.get");
ALG_STATIC_ASSERT(offsetof(alg_pre_module, reserved) == 32, "alg_pre_module.reserved");
ALG_STATIC_ASSERT(offsetof(alg_pre_module, name) == 40, "alg_pre_module.name");

/*
 * The XML utility library's contract: libaudio_xml_parser.so exports
 * "open_audio_utils_lib", which fills an audio_utils_ops table. The chain
 * store reads its file through it; nothing else in this library does.
 */
typedef struct xml_cursor {
    uint64_t opaque[6];
} xml_cursor;
ALG_STATIC_ASSERT(sizeof(xml_cursor) == 48, "xml_cursor is 48 bytes");

typedef struct audio_utils_ops audio_utils_ops;
struct audio_utils_ops {
    void *handle;                                                                     /* 0 */
    int (*deinit)(audio_utils_ops *ops);                                              /* 1 */
    void *slots2_4[3];                                                                /* 2-4 */
    int (*open_xml)(const char *path, xml_cursor *cursor);                            /* 5 */
    int (*close_xml)(xml_cursor *cursor);                                             /* 6 */
    int (*copy_cursor)(xml_cursor *dst, const xml_cursor *src);                       /* 7 */
    int (*find_node)(xml_cursor *cursor, const char *query);                          /* 8 */
    void *slots9_10[2];                                                               /* 9-10 */
    int (*find_child)(xml_cursor *cursor, const char *query);                         /* 11 */
    void *slot12;                                                                     /* 12 */
    int (*next_node)(xml_cursor *cursor, const char *query);                          /* 13 */
    void *slot14;                                                                     /* 14 */
    int (*count_nodes)(xml_cursor *cursor, const char *query);                        /* 15 */
    void *slots16_17[2];                                                              /* 16-17 */
    int (*get_prop_str)(xml_cursor *cursor, const char *name, char **text, int *aux); /* 18 */
    void *slots19_37[19];                                                             /* 19-37 */
    int (*get_prop_int)(xml_cursor *cursor, const char *name, int *value);            /* 38 */
    void *slots39_43[5];                                                              /* 39-43 */
};
#define ALG_UTILS_SLOT(field) (offsetof(audio_utils_ops, field) / sizeof(void *))
ALG_STATIC_ASSERT(sizeof(audio_utils_ops) == 44 * sizeof(void *), "audio_utils_ops has 44 slots");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(handle) == 0, "audio_utils_ops.handle");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(deinit) == 1, "audio_utils_ops.deinit");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(open_xml) == 5, "audio_utils_ops.open_xml");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(close_xml) == 6, "audio_utils_ops.close_xml");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(copy_cursor) == 7, "audio_utils_ops.copy_cursor");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(find_node) == 8, "audio_utils_ops.find_node");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(find_child) == 11, "audio_utils_ops.find_child");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(next_node) == 13, "audio_utils_ops.next_node");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(count_nodes) == 15, "audio_utils_ops.count_nodes");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(get_prop_str) == 18, "audio_utils_ops.get_prop_str");
ALG_STATIC_ASSERT(ALG_UTILS_SLOT(get_prop_int) == 38, "audio_utils_ops.get_prop_int");

typedef int (*open_audio_utils_lib_func)(audio_utils_ops *ops);

/* The chain instance; opaque to callers. */
typedef struct alg_chain alg_chain;

/* ------------------------------------------------------------------------ */
/* Chain registry                                                            */
/* ------------------------------------------------------------------------ */

/*
 * Appends matcher to the list of type (0 or 1). A null matcher, a type above
 * 1 or a matcher already in that list is refused with an ERROR line. The
 * caller keeps owning the matcher; only the pointer is stored.
 */
ALG_EXPORT void alg_chain_register(alg_chain_matcher matcher, alg_chain_type type);

/* Removes matcher from the list of type; unknown matchers change nothing. */
ALG_EXPORT void alg_chain_unregister(alg_chain_matcher matcher, alg_chain_type type);

/*
 * Fills cfg's library table from info: entry 0 is the main library, entries
 * 1..lib_count the lib_array elements; lib_num becomes lib_count + 1. The
 * names are not copied: info must stay valid until alg_chain_init returns.
 * A lib_count outside 0..10 or a null argument leaves cfg unchanged.
 */
ALG_EXPORT void alg_chain_set_lib_info(alg_chain_cfg *cfg, const alg_lib_info *info);

/* ------------------------------------------------------------------------ */
/* Chain lifecycle                                                           */
/* ------------------------------------------------------------------------ */

/*
 * Builds the chain that the matchers of type select for input and stores it
 * in *chain_out. Returns 0; -22 for a null input or chain_out (nothing
 * written); -12 when the chain block cannot be allocated (nothing written);
 * -14 when no chain was selected or any module failed (*chain_out null).
 * The caller owns the chain and releases it with alg_chain_deinit.
 */
ALG_EXPORT int32_t alg_chain_init(const void *input, alg_chain_type type, alg_chain **chain_out);

/* Stops and destroys every module in chain order, then frees buffers and
 * the chain. A null chain does nothing. */
ALG_EXPORT void alg_chain_deinit(alg_chain *chain);

/* ------------------------------------------------------------------------ */
/* Processing                                                                */
/* ------------------------------------------------------------------------ */

/*
 * Runs one period of in_size bytes through the chain's modules in the
 * forward direction and writes the last module's output to out (capacity
 * out_size). Returns the bytes written (the last output buffer's size), or
 * -22 for null or empty arguments, -5 when in does not fit the first buffer
 * or out cannot hold the last, a module's negative result, or a failed
 * copy's positive code. A null chain or one without forward modules copies
 * in to out (in_size bytes). Allocates nothing and takes no lock.
 */
ALG_EXPORT int32_t alg_chain_process(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                                     uint32_t out_size);

/* The same for the reverse direction (reverse_process of each module, in
 * the same module order). */
ALG_EXPORT int32_t alg_chain_reverse_process(alg_chain *chain, const void *in, uint32_t in_size,
                                             void *out, uint32_t out_size);

/* ------------------------------------------------------------------------ */
/* Parameters and sizes                                                      */
/* ------------------------------------------------------------------------ */

/*
 * Offers the key/value string "k1=v1;k2=v2" to every module. Returns 0 when
 * at least one accepted, -2 when none did, -22 for a null argument or an
 * unparsable string.
 */
ALG_EXPORT int32_t alg_chain_set_parameters(alg_chain *chain, const char *parameters);

/*
 * Asks the modules in order with the query string keys until one answers
 * into reply_data (capacity *reply_size, not 0). Returns 0 when one
 * answered, -2 when none did, -22 for bad arguments.
 */
ALG_EXPORT int32_t alg_chain_get_parameters(alg_chain *chain, const char *keys, void *reply_data,
                                            uint32_t *reply_size);

/* Bytes of one forward (reverse) output block; 0 for a null chain or one
 * whose last module has no output configuration for that direction. */
ALG_EXPORT uint32_t alg_chain_get_out_size(const alg_chain *chain);
ALG_EXPORT uint32_t alg_chain_get_reverse_out_size(const alg_chain *chain);

/* ------------------------------------------------------------------------ */
/* Audio configuration                                                       */
/* ------------------------------------------------------------------------ */
/* Every function gives 0 on failure (with an ERROR line); a null record
 * gives 0 without a log. */

/* Channels of a mask: 0x1, 0x10 -> 1; 0x3, 0xC -> 2; 0x3C -> 4. */
ALG_EXPORT uint32_t get_channel_count(uint32_t channel_mask);
/* Bytes per sample of a format code (1..6). */
ALG_EXPORT uint32_t get_byte_width(uint32_t format);
/* 2, 4, 4, 4, 3 for formats 1, 3, 4, 5, 6; 8-bit is refused. */
ALG_EXPORT uint32_t get_period_count(uint32_t format);
/* period_size * 1000000 / sample_rate, 64-bit, truncated. */
ALG_EXPORT uint64_t compute_period_us(uint32_t period_size, uint32_t sample_rate);
/* period / 1000000.0f * sample_rate in single precision, truncated. */
ALG_EXPORT uint32_t compute_period_size(uint32_t period, uint32_t sample_rate);
/* Bytes of one frame over all channels. */
ALG_EXPORT uint32_t get_all_channel_frame_width(const alg_cfg *cfg);
/* period_size * channel_num. */
ALG_EXPORT uint32_t get_all_channel_frame_count(const alg_cfg *cfg);
/* Period in microseconds from period_size and sample_rate. */
ALG_EXPORT uint64_t get_period_us(const alg_cfg *cfg);
/* Frames from period and sample_rate. */
ALG_EXPORT uint32_t get_period_size(const alg_cfg *cfg);
/* Bytes per period from period (period_size is not consulted). */
ALG_EXPORT uint32_t get_alg_audio_size(const alg_cfg *cfg);
/* Bytes per period from period_size: the size of buffers and output blocks. */
ALG_EXPORT uint32_t get_alg_buffer_size(const alg_cfg *cfg);

/* Copies src to dst, deriving period_size from period (or period from
 * period_size) when the copy lacks it. */
ALG_EXPORT void copy_alg_cfg(alg_cfg *dst, const alg_cfg *src);
/* copy_alg_cfg of input, then of output; null arguments do nothing. */
ALG_EXPORT void copy_alg_module_cfg(alg_module_cfg *dst, const alg_module_cfg *src);
/* True when any byte of cfg is non-zero; false for null. */
ALG_EXPORT bool has_alg_config(const alg_cfg *cfg);

/* ------------------------------------------------------------------------ */
/* Buffers                                                                   */
/* ------------------------------------------------------------------------ */

/*
 * Allocates a zero-filled buffer sized by slot->cfg (period_size *
 * channel_num * bytes per sample) into slot->buffer, releasing any buffer
 * the slot held. Returns 0, -22 for a null slot or a size of 0, -12 when
 * allocation fails (slot->buffer is then null). The slot owns the buffer.
 */
ALG_EXPORT int32_t create_alg_buffer(alg_buffer_slot *slot);

/* Frees *buffer and its data and sets *buffer to null; null *buffer does
 * nothing. buffer itself must not be null. */
ALG_EXPORT void destroy_alg_buffer(alg_buffer **buffer);

/* Copies src's samples into dst (equal byte_width, src count not above dst
 * count) and sets dst->count to src->count. Returns 0, -22, or the copy's
 * positive error code. */
ALG_EXPORT int32_t copy_alg_buffer(alg_buffer *dst, const alg_buffer *src);

/* ------------------------------------------------------------------------ */
/* Parameter strings                                                         */
/* ------------------------------------------------------------------------ */
/* A parameter set is made from "k1=v1;k2=v2" and read with these functions.
 * Modules receive sets with ALG_CMD_SET_PARAMETERS / ALG_CMD_GET_PARAMETERS. */

/* A new set, or null when string cannot be parsed. Release with
 * alg_parms_destroy. */
ALG_EXPORT void *alg_parms_create(const char *string);
ALG_EXPORT int32_t alg_parms_destroy(void *parms);
/* Reads an integer; 0 or more on success (*value written), negative when the
 * key is absent or not an integer (*value untouched). */
ALG_EXPORT int32_t parse_int_parameter(void *parms, const char *key, int32_t *value);
/* Reads an integer as a bool (non-zero is true); results as above. */
ALG_EXPORT int32_t parse_bool_parameter(void *parms, const char *key, bool *value);
/* True when key's value equals expected (values of 16 bytes or more never
 * match). */
ALG_EXPORT bool check_str_parameter(void *parms, const char *key, const char *expected);
/* Copies key's value and terminator into buffer (size bytes); positive on
 * success, below 1 on failure. */
ALG_EXPORT int32_t parse_str_parameter(void *parms, const char *key, char *buffer, uint32_t size);
/* True when the set contains key. */
ALG_EXPORT bool has_str_parameter(void *parms, const char *key);

/* ------------------------------------------------------------------------ */
/* Pre-manage modules                                                        */
/* ------------------------------------------------------------------------ */

/* Registers the caller's record under its name; a null record or name, or a
 * name already registered, is refused. The record must outlive its
 * registration. */
ALG_EXPORT void register_pre_manage_module(alg_pre_module *module);
/* Removes the record registered under name. */
ALG_EXPORT void unregister_pre_manage_module(const char *name);
/* Calls every module's open (close) in registration order. */
ALG_EXPORT void alg_pre_open(void);
ALG_EXPORT void alg_pre_close(void);
/* Hands the parameter set of parameters to every set callback: 0 when one
 * accepted, -2 when none did, -22 when the string cannot be parsed, and 0
 * for a null string. */
ALG_EXPORT int32_t alg_pre_set(const char *parameters);
/* The first non-null answer of the get callbacks, in registration order, or
 * null. Who releases the answer is agreed between modules and caller. */
ALG_EXPORT void *alg_pre_get(const char *keys);

/* ------------------------------------------------------------------------ */
/* Dump hooks                                                                */
/* ------------------------------------------------------------------------ */
/* Placeholders: they read no argument and have no effect. */

ALG_EXPORT void module_dump_init(void);
ALG_EXPORT void module_dump_close(void);
ALG_EXPORT void module_dump_input(const void *data, uint32_t size);
ALG_EXPORT void module_dump_output(const void *data, uint32_t size);
ALG_EXPORT void set_alg_dump_switch(bool on);
ALG_EXPORT void dump_alg_cfg(const alg_cfg *cfg);

#ifdef __cplusplus
}
#endif

#endif /* ALGCHAIN_H */
