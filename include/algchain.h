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

/*
 * Interlace codes: the layout of the samples of one period in a buffer with
 * more than one channel (a mono period reads the same in every layout). The
 * library carries and compares them and never rearranges samples; a module
 * that cannot process a layout refuses it at set-config.
 */
enum {
    INTERLACE_UNDEFINE = 0, /* unstated, matches any interlace; taken as ALL_INTERLACED */
    NONE_INTERLACED = 1,    /* channel planes: channel 0's frames, then channel 1's, ... */
    ALL_INTERLACED = 2,     /* interleaved frames: L0 R0 L1 R1 ... */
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

/* ------------------------------------------------------------------------ */
/* The module contract                                                       */
/* ------------------------------------------------------------------------ */
/*
 * What a module library must do, in one place. examples/module_skeleton/ is
 * a minimal module that follows it.
 *
 * EXPORT. A module library exports one interface function per module kind:
 *
 *     ALG_EXPORT const alg_module_itf *my_module_itf(void);
 *
 * with the name that the store file's handle itf attribute gives. A C++
 * module declares it extern "C" (and builds with -fvisibility=hidden, so
 * that only this function is exported). The library finds it with dlsym in
 * the handle that the HAL opened; it never opens or closes module libraries.
 * The function is called once per module element every time a chain is
 * built, with the registry lock held (see THREADS); it returns a pointer to
 * a table that stays valid while the library is loaded (a static const
 * table), or null, which fails the chain.
 *
 * LIFECYCLE. For each module of a chain being built, in chain order:
 *   1. itf->create(&handle): make one instance, store it in *handle (which
 *      is null on entry) and return 0 or more. Failure: return a negative
 *      errno value with nothing left allocated. A negative result or a null
 *      *handle fails the chain, and nothing else is called for the module,
 *      not even destroy.
 *   2. handle->get_descriptor(handle, &descriptor), when not null: fill the
 *      zeroed 40-byte descriptor (at least name, or leave it null). Not 0
 *      fails the instance.
 *   3. ALG_CMD_SET_CONFIG, when the store gives a forward configuration.
 *   4. ALG_CMD_SET_RCONFIG, when the store gives a reverse configuration.
 *   5. ALG_CMD_INIT with the chain configuration record.
 *   6. ALG_CMD_START. The instance then joins the chain.
 *   7. Any number of process, reverse_process, ALG_CMD_SET_PARAMETERS and
 *      ALG_CMD_GET_PARAMETERS calls, until the HAL releases the chain.
 *   8. ALG_CMD_STOP; its result is logged and otherwise ignored.
 *   9. itf->destroy(handle): release everything of the instance. Called
 *      exactly once for every instance that create made.
 * What ends an instance early: a non-zero result of get_descriptor,
 * set-config, set-rconfig, init or start (a positive value as much as a
 * negative one), or a missing process (reverse_process) slot when the
 * module has a forward (reverse) input configuration; the instance is then
 * destroyed at once, without ALG_CMD_STOP. When a later module of the chain
 * fails, the instances already built receive ALG_CMD_STOP and destroy, in
 * chain order. A failing process call or parameter command ends nothing:
 * the instance stays in the chain. There is no reconfiguration, restart or
 * second init; a new stream builds a new chain with new instances.
 *
 * NULL SLOTS. Any slot of alg_handle may be null: without command the
 * lifecycle commands are skipped (with a WARN line) and count as accepted,
 * and parameter calls pass the instance by; without get_descriptor the
 * descriptor stays zero (the module has no name). create and destroy must
 * not be null, or the chain fails before create.
 *
 * COMMANDS. command(handle, cmd, in_size, in_data, reply_size, reply_data).
 * in_data belongs to the library and is valid only during the call: copy
 * what you keep. Codes 1, 4, 5 and above 9 are never sent.
 *
 *   cmd                     in_size in_data                     reply_size, reply_data
 *   ALG_CMD_SET_CONFIG 8    64      const alg_module_cfg *      null, null
 *   ALG_CMD_SET_RCONFIG 9   64      const alg_module_cfg *      null, null
 *   ALG_CMD_INIT 0          504     const alg_chain_cfg *       null, null
 *   ALG_CMD_START 2         0       null                        null, null
 *   ALG_CMD_STOP 3          0       null                        null, null
 *   ALG_CMD_SET_PARAMETERS 6  0     parameter set (void *)      null, null
 *   ALG_CMD_GET_PARAMETERS 7  0     parameter set of the query  see below
 *
 *   Lifecycle commands (SET_CONFIG, SET_RCONFIG, INIT, START): 0 accepts,
 *   any other value refuses and ends the instance. Refuse a configuration
 *   you cannot serve here, not later in process. STOP: any value.
 *   Parameter commands: 0 or more accepts (set) or answers (get); a
 *   negative value refuses, and is not logged. A set is offered to every
 *   module of the chain and succeeds when one accepts, so refuse keys you
 *   do not know (-2) and values you cannot take (-22). A get asks the
 *   modules in chain order until one answers.
 *
 *   SET_CONFIG / SET_RCONFIG: the direction's input and output alg_cfg as
 *   the store file gave them: period is set and period_size is 0 (derive
 *   the frames with get_period_size). Either side may be all zero when the
 *   store gives none. Sent only when at least one side is present.
 *   INIT: the chain's alg_chain_cfg, the same record for every module: the
 *   chain name, the library table and the stream fields the HAL's matcher
 *   filled.
 *   SET_PARAMETERS / GET_PARAMETERS: in_data is the parameter set made
 *   from the caller's "k1=v1;k2=v2" string; read it with
 *   parse_int_parameter, parse_double_parameter, parse_str_parameter,
 *   has_str_parameter and the others below; it is released after the call.
 *   GET_PARAMETERS reply, the one rule of every module:
 *     on entry  *reply_size is the capacity of reply_data in bytes (never
 *               0; reply_size and reply_data are never null);
 *     answer    "k1=v1;k2=v2", one pair per key asked for that the module
 *               knows, NUL-terminated, written to reply_data;
 *     on return *reply_size is the length of the answer without its
 *               terminator, and the result is 0;
 *     no fit    when the answer and its terminator exceed *reply_size,
 *               return -28 (ENOSPC) and write nothing, neither reply_data
 *               nor *reply_size;
 *     refusal   a module that knows none of the keys returns -2 (ENOENT)
 *               and writes nothing: the same pointers go on to the next
 *               module.
 *
 * PROCESS. process(handle, input, output) for the forward direction,
 * reverse_process for the reverse one, once per period. A module may assume:
 *   - input and output are the chain's buffers for this instance and
 *     direction, the same two objects on every call, valid until destroy;
 *   - each holds one period of its configuration: size = channel_num x
 *     period_size x bytes per sample, count = channel_num x period_size,
 *     byte_width = bytes per sample, data non-null, the samples in the
 *     layout its interlace names (see the interlace codes);
 *   - input == output when the input and output configurations compare
 *     equal: process in place;
 *   - input holds the period to process: what the previous module wrote,
 *     or, for the first module of the direction, the caller's block (a
 *     shorter block leaves the rest of the buffer as it was).
 * A module must:
 *   - write the whole output buffer (output->size bytes): the chain hands
 *     on all of it, whatever the module returns;
 *   - leave size, count, byte_width and data of both buffers unchanged;
 *   - keep no state in the output buffer between calls: it is shared with
 *     the next module's input and with any later side of equal
 *     configuration;
 *   - return 0 or more; a negative value ends this period's pass (later
 *     modules do not run) and is returned to the caller;
 *   - allocate nothing, take no lock, make no system call and log nothing
 *     on the audio path, as the library itself does.
 *
 * THREADS AND RE-ENTRY. The library starts no thread; every module call
 * runs on the thread of the library call that caused it. Calls for one
 * chain are serialised by the HAL, so one instance never runs two calls at
 * once; instances of different chains, also of the same library, may run
 * at the same time on different threads: guard state shared between
 * instances. The interface function runs with the registry lock held (the
 * whole chain selection holds it): it must not call alg_chain_register,
 * alg_chain_unregister, alg_chain_init or alg_store_set_root; such a call
 * is refused (an ERROR line, alg_chain_init gives -14) rather than waiting
 * for ever. create and
 * the commands run with no library lock held, but a module must not call
 * operations of its own chain (processing, parameters, sizes, deinit) from
 * any of its callbacks. Chain matchers run under the same registry lock,
 * and pre-manage callbacks under the pre-manage lock: a pre-manage
 * callback must not call register_pre_manage_module,
 * unregister_pre_manage_module or alg_pre_* (refused the same way). The
 * arithmetic, buffer and
 * parameter-set functions take no lock and may be called from anywhere.
 */

/* Command codes sent to a module instance; see the module contract above. */
enum {
    ALG_CMD_INIT = 0,
    ALG_CMD_START = 2,
    ALG_CMD_STOP = 3,
    ALG_CMD_SET_PARAMETERS = 6,
    ALG_CMD_GET_PARAMETERS = 7,
    ALG_CMD_SET_CONFIG = 8,
    ALG_CMD_SET_RCONFIG = 9,
};

/*
 * Module introspection, a convention on ALG_CMD_GET_PARAMETERS (no new
 * command): a query whose parameter set holds the key ALG_DESCRIBE_KEY is
 * answered with the module's self-description, NUL-terminated text of lines
 * separated by '\n', under the reply rule of the module contract (length
 * without the terminator in *reply_size; -28 and nothing written when it
 * does not fit, so a caller offers a few kilobytes). Each line is
 * "kind=value" followed by ";field=value" pairs; no value holds ';', '=' or
 * a line feed. The formats are the store file's format names without their
 * AUDIO_FORMAT_ prefix. Kinds, in this order:
 *   module=NAME;version=X.Y.Z;description=TEXT          once, first
 *   formats=PCM_16_BIT,PCM_FLOAT,...                     store format names
 *   accepts=TEXT                                         configurations, free text
 *   param=KEY;type=int|float|bool|enum;min=..;max=..;default=..;unit=..;
 *         values=a|b|c (enum only);access=set|get|set,get;description=TEXT
 *   query=KEY;type=..;unit=..;description=TEXT           read-only answers
 * Fields a parameter does not have are left out. A module answers it at any
 * time after create, before any configuration too, so that a tool can ask
 * an instance outside a chain. A module that does not answer it refuses the
 * key like any unknown key.
 */
#define ALG_DESCRIBE_KEY "alg_describe"

/* Filled by get_descriptor; the library reads only name, which may be null. */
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
 * The library passes the instance itself as handle, never null; input and
 * output are never null; descriptor is the library's zeroed record.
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
 * (never null; *handle is null on entry) and returns 0 or more; on failure
 * it returns a negative errno value and leaves nothing allocated. destroy is
 * called exactly once per instance, with that instance; its result is not
 * used. Neither slot may be null.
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
 * table). Neither argument is null; cfg is all zero when the first matcher
 * is called, and a matcher that returns false leaves its writes for the
 * next one. Called with the registry lock held: a matcher must not call
 * alg_chain_register, alg_chain_unregister, alg_chain_init or
 * alg_store_set_root (each refuses such a call with an ERROR line).
 */
typedef bool (*alg_chain_matcher)(const void *input, alg_chain_cfg *cfg);

/* A pre-manage module record; the registry keeps the pointer, never a copy.
 * Every callback may be null; name may not. */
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
 * caller keeps owning the matcher; only the pointer is stored. Takes the
 * registry lock: not from a matcher or a module's interface function (from
 * there it is refused with an ERROR line and changes nothing).
 */
ALG_EXPORT void alg_chain_register(alg_chain_matcher matcher, alg_chain_type type);

/* Removes matcher from the list of type; unknown matchers change nothing. A
 * null matcher or a type above 1 is refused with an ERROR line. Takes the
 * registry lock, like alg_chain_register. */
ALG_EXPORT void alg_chain_unregister(alg_chain_matcher matcher, alg_chain_type type);

/*
 * Fills cfg's library table from info: entry 0 is the main library, entries
 * 1..lib_count the lib_array elements; lib_num becomes lib_count + 1. The
 * names are not copied: info must stay valid until alg_chain_init returns.
 * A null cfg or info ("input parm invalid"), or a lib_count outside 0..10,
 * leaves cfg unchanged with an ERROR line. lib_array may be null only when
 * lib_count is 0. Takes no lock: meant to be called from a matcher.
 */
ALG_EXPORT void alg_chain_set_lib_info(alg_chain_cfg *cfg, const alg_lib_info *info);

/* ------------------------------------------------------------------------ */
/* Chain lifecycle                                                           */
/* ------------------------------------------------------------------------ */

/*
 * Builds the chain that the matchers of type select for input and stores it
 * in *chain_out. input is the caller's stream description, handed to the
 * matchers unread. Returns 0; -22 for a null input or chain_out (nothing
 * written, nothing logged); -12 when the chain block cannot be allocated
 * (nothing written); -14 when no chain was selected or any module failed
 * (*chain_out null; the log says why), also when called from a matcher or
 * a module's interface function, which run under the registry lock. The
 * caller owns the chain and releases it with alg_chain_deinit. Holds the
 * registry lock while it selects.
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
 * out_size). Returns the bytes written (the last output buffer's size,
 * alg_chain_get_out_size), or: -22 for a null in or out or a size of 0
 * (nothing logged); -5 when in_size exceeds the first module's input buffer
 * (no module runs) or out_size is below the last output buffer (out
 * untouched); a module's negative result (later modules do not run); -38
 * for a module without a configuration or operation for the direction; or
 * a failed copy's positive code. A null chain, or one without a module
 * configured for the direction, copies in to out and returns in_size;
 * there an out_size below in_size gives -22 with an ERROR line, and in ==
 * out copies nothing. A failure leaves the chain usable. Allocates
 * nothing, takes no lock and logs nothing on success.
 */
ALG_EXPORT int32_t alg_chain_process(alg_chain *chain, const void *in, uint32_t in_size, void *out,
                                     uint32_t out_size);

/* The same for the reverse direction (reverse_process of each module, in
 * the same module order), with the same results and null rules. */
ALG_EXPORT int32_t alg_chain_reverse_process(alg_chain *chain, const void *in, uint32_t in_size,
                                             void *out, uint32_t out_size);

/* ------------------------------------------------------------------------ */
/* Parameters and sizes                                                      */
/* ------------------------------------------------------------------------ */

/*
 * Offers the key/value string "k1=v1;k2=v2" to every module. Returns 0 when
 * at least one accepted, -2 when none did, -22 for a null chain or
 * parameters (nothing logged) or an unparsable string (ERROR line).
 */
ALG_EXPORT int32_t alg_chain_set_parameters(alg_chain *chain, const char *parameters);

/*
 * Asks the modules in order with the query string keys until one answers
 * into reply_data (capacity *reply_size, not 0). The pointers reach the
 * module unchanged: after an answer, reply_data holds "k=v;..." and
 * *reply_size its length without the terminator (the module contract's
 * reply rule). Returns 0 when one answered, -2 when none did, -22 for a
 * null chain, keys, reply_data or reply_size or a *reply_size of 0
 * (nothing logged, no module asked) or an unparsable keys (ERROR line).
 */
ALG_EXPORT int32_t alg_chain_get_parameters(alg_chain *chain, const char *keys, void *reply_data,
                                            uint32_t *reply_size);

/* Bytes of one forward (reverse) output block; 0 for a null chain (nothing
 * logged) or one whose last module has no output configuration for that
 * direction (INFO line). */
ALG_EXPORT uint32_t alg_chain_get_out_size(const alg_chain *chain);
ALG_EXPORT uint32_t alg_chain_get_reverse_out_size(const alg_chain *chain);

/* ------------------------------------------------------------------------ */
/* Audio configuration                                                       */
/* ------------------------------------------------------------------------ */
/* The arithmetic functions give 0 on failure, with an ERROR line; those that
 * take a record give 0 without a log when it is null. The copy functions
 * and has_alg_config say what they do with null. */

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
 * period_size) when the copy lacks it; a length that cannot be derived (a
 * zero rate) stays 0, with an ERROR line. A null dst or src changes
 * nothing and logs ERROR "input invalid". */
ALG_EXPORT void copy_alg_cfg(alg_cfg *dst, const alg_cfg *src);
/* copy_alg_cfg of input, then of output; a null dst or src does nothing and
 * logs nothing. */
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

/* Frees *buffer and its data and sets *buffer to null; a null buffer or
 * *buffer does nothing. */
ALG_EXPORT void destroy_alg_buffer(alg_buffer **buffer);

/* Copies src's samples into dst (equal byte_width, src count not above dst
 * count) and sets dst->count to src->count. Returns 0, -22 for a null dst
 * or src or a mismatch (ERROR line), or the copy's positive error code. */
ALG_EXPORT int32_t copy_alg_buffer(alg_buffer *dst, const alg_buffer *src);

/* ------------------------------------------------------------------------ */
/* Parameter strings                                                         */
/* ------------------------------------------------------------------------ */
/* A parameter set is made from "k1=v1;k2=v2" and read with these functions.
 * Modules receive sets with ALG_CMD_SET_PARAMETERS / ALG_CMD_GET_PARAMETERS.
 * parms and key must not be null (the platform's parameter library decides
 * what a null does; the workstation stand-in refuses it). They keep no
 * state and log nothing. */

/* A new set, or null when string is null or cannot be parsed. Release with
 * alg_parms_destroy; the caller owns it. */
ALG_EXPORT void *alg_parms_create(const char *string);
ALG_EXPORT int32_t alg_parms_destroy(void *parms);
/* Reads an integer; 0 or more on success (*value written), negative when the
 * key is absent or not an integer (*value untouched). A null value only
 * tests the key. */
ALG_EXPORT int32_t parse_int_parameter(void *parms, const char *key, int32_t *value);
/* Reads an integer as a bool (non-zero is true); results and null value as
 * above. */
ALG_EXPORT int32_t parse_bool_parameter(void *parms, const char *key, bool *value);
/* Reads a decimal number: [+-] digits [. digits] [e [+-] digits], with a
 * digit before or after the point and nothing else (no blanks, no
 * hexadecimal, no inf or nan), with '.' as the point whatever LC_NUMERIC
 * the process or thread has set, rounded to the nearest double. 0 on
 * success (*value written); -2 when the key is absent; -22 for any other
 * value (one beyond the range of double, about 1.8e308, and one of 128
 * characters or more included) and for a null parms or key; *value is then
 * untouched. A magnitude below the smallest double reads as 0 or the
 * nearest subnormal. A null value only tests the key. */
ALG_EXPORT int32_t parse_double_parameter(void *parms, const char *key, double *value);
/* True when key's value equals expected (values of 16 bytes or more never
 * match); false for a null expected. */
ALG_EXPORT bool check_str_parameter(void *parms, const char *key, const char *expected);
/* Copies key's value and terminator into buffer (size bytes, not null);
 * positive on success, below 1 on failure. */
ALG_EXPORT int32_t parse_str_parameter(void *parms, const char *key, char *buffer, uint32_t size);
/* True when the set contains key. */
ALG_EXPORT bool has_str_parameter(void *parms, const char *key);

/* ------------------------------------------------------------------------ */
/* Pre-manage modules                                                        */
/* ------------------------------------------------------------------------ */

/* Registers the caller's record under its name; a null record or name is
 * ignored without a log, a name already registered refused with an ERROR
 * line. The record must outlive its registration. Its callbacks run with
 * the pre-manage lock held and must not call the functions of this family:
 * such a call is refused with an ERROR line (alg_pre_set gives -22,
 * alg_pre_get null) instead of waiting for ever. */
ALG_EXPORT void register_pre_manage_module(alg_pre_module *module);
/* Removes the record registered under name; a null name does nothing, an
 * unknown one logs an ERROR line. */
ALG_EXPORT void unregister_pre_manage_module(const char *name);
/* Calls every module's open (close), where not null, in registration order. */
ALG_EXPORT void alg_pre_open(void);
ALG_EXPORT void alg_pre_close(void);
/* Hands the parameter set of parameters to every set callback: 0 when one
 * accepted, -2 when none did, -22 when the string cannot be parsed, and 0
 * for a null string (no callback called). */
ALG_EXPORT int32_t alg_pre_set(const char *parameters);
/* The first non-null answer of the get callbacks, in registration order, or
 * null (also for a null or unparsable keys). Who releases the answer is
 * agreed between modules and caller. */
ALG_EXPORT void *alg_pre_get(const char *keys);

/* ------------------------------------------------------------------------ */
/* Dump hooks                                                                */
/* ------------------------------------------------------------------------ */
/* Placeholders: they read no argument (any may be null) and have no effect. */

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
