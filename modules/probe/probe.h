/*
 * The probe: a module library for tests, written against algchain.h only.
 *
 * It holds PROBE_COUNT independent modules. Module n is reached through the
 * exported interface function probe_itf_<n> (n = 0..7), as a store file
 * names it. Before building a chain a test sets each module's behaviour
 * (null slots, the answer of every step, its descriptor name, its sample
 * offset); afterwards it reads the record of every call the modules got, in
 * order.
 *
 * Processing adds the module's offset (add forward, radd reverse) to every
 * 16-bit sample from the input buffer to the output buffer (also in place),
 * over the smaller of the two buffers.
 *
 * The probe never calls into libalgchain. It is thread-safe; the record is
 * shared by all modules.
 */
#ifndef ALGCHAIN_PROBE_H
#define ALGCHAIN_PROBE_H

#include <stdint.h>

#include "algchain.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROBE_LIB_NAME "libalgchain_probe.so"
#define PROBE_COUNT 8
#define PROBE_CMD_SLOTS 10   /* answers for command codes 0..9 */
#define PROBE_MAX_CALLS 1024 /* calls kept; later ones are counted only */

/* Slots a module leaves null (bits of probe_behaviour.null_slots). */
enum {
    PROBE_NULL_ITF = 1u << 0,             /* probe_itf_<n> returns null */
    PROBE_NULL_CREATE = 1u << 1,          /* alg_module_itf.create */
    PROBE_NULL_DESTROY = 1u << 2,         /* alg_module_itf.destroy */
    PROBE_NULL_COMMAND = 1u << 3,         /* alg_handle.command */
    PROBE_NULL_GET_DESCRIPTOR = 1u << 4,  /* alg_handle.get_descriptor */
    PROBE_NULL_PROCESS = 1u << 5,         /* alg_handle.process */
    PROBE_NULL_REVERSE_PROCESS = 1u << 6, /* alg_handle.reverse_process */
    PROBE_NULL_HANDLE = 1u << 7,          /* create answers create_result, makes no instance */
};

typedef struct probe_behaviour {
    uint32_t null_slots;
    int32_t create_result; /* negative: no instance is made */
    int32_t descriptor_result;
    int32_t command_result[PROBE_CMD_SLOTS]; /* indexed by command code */
    int32_t process_result;
    int32_t reverse_process_result;
    const char *name; /* descriptor name, kept as a pointer; null leaves it null */
    int16_t add;      /* forward offset per sample */
    int16_t radd;     /* reverse offset per sample */
    /* ALG_CMD_GET_PARAMETERS: when set and the answer is not negative, this
     * string and its terminator are copied into reply_data and *reply_size
     * becomes its length without the terminator; when they do not fit
     * *reply_size, the probe answers -ENOSPC and writes nothing. */
    const char *reply;
} probe_behaviour;

typedef enum probe_call_kind {
    PROBE_CALL_CREATE = 1,
    PROBE_CALL_GET_DESCRIPTOR,
    PROBE_CALL_COMMAND,
    PROBE_CALL_PROCESS,
    PROBE_CALL_REVERSE_PROCESS,
    PROBE_CALL_DESTROY,
} probe_call_kind;

/* What in_data of a command pointed at, judged by in_size. */
typedef enum probe_payload {
    PROBE_PAYLOAD_NONE = 0,   /* in_data null */
    PROBE_PAYLOAD_CHAIN_CFG,  /* in_size 504: copied into chain_cfg */
    PROBE_PAYLOAD_MODULE_CFG, /* in_size 64: copied into module_cfg */
    PROBE_PAYLOAD_OTHER,      /* any other size (a parameter set: in_size 0) */
} probe_payload;

typedef struct probe_call {
    probe_call_kind kind;
    int probe;                /* module 0..7 */
    uint32_t instance;        /* serial of the instance from 1; 0 when create made none */
    const alg_handle *handle; /* the instance's address */
    int32_t result;           /* what the probe answered */
    /* PROBE_CALL_COMMAND */
    uint32_t cmd;
    uint32_t in_size;
    const void *in_data;
    probe_payload payload;
    alg_module_cfg module_cfg;
    alg_chain_cfg chain_cfg;
    const uint32_t *reply_size;
    const void *reply_data;
    /* PROBE_CALL_GET_DESCRIPTOR */
    const alg_descriptor *descriptor;
    /* PROBE_CALL_PROCESS, PROBE_CALL_REVERSE_PROCESS */
    const alg_buffer *input;
    const alg_buffer *output;
    int16_t first_sample; /* the input's first sample before processing (0 if none) */
} probe_call;

/* Every module back to its defaults (all slots present, every answer 0, name
 * "probe_<n>", add n + 1, radd 100 * (n + 1)), the record and the counters
 * cleared. Does not touch instances still alive. */
ALG_EXPORT void probe_reset(void);
/* Module n's behaviour, to change before building a chain; null for a bad n. */
ALG_EXPORT probe_behaviour *probe_behaviour_of(int n);
/* Clears the record only. */
ALG_EXPORT void probe_clear_calls(void);

/* Calls received since the last reset (may exceed PROBE_MAX_CALLS). */
ALG_EXPORT uint32_t probe_call_count(void);
/* Call i in arrival order, or null beyond what is kept. */
ALG_EXPORT const probe_call *probe_call_at(uint32_t i);
/* Instances created and not yet destroyed, over all modules. */
ALG_EXPORT uint32_t probe_live_instances(void);
/* How often probe_itf_<n> was called since the last reset. */
ALG_EXPORT uint32_t probe_itf_calls(int n);

/* The interface functions. */
ALG_EXPORT const alg_module_itf *probe_itf_0(void);
ALG_EXPORT const alg_module_itf *probe_itf_1(void);
ALG_EXPORT const alg_module_itf *probe_itf_2(void);
ALG_EXPORT const alg_module_itf *probe_itf_3(void);
ALG_EXPORT const alg_module_itf *probe_itf_4(void);
ALG_EXPORT const alg_module_itf *probe_itf_5(void);
ALG_EXPORT const alg_module_itf *probe_itf_6(void);
ALG_EXPORT const alg_module_itf *probe_itf_7(void);
/* probe_itf_<n> by number; null for a bad n. */
ALG_EXPORT alg_module_itf_func probe_itf_func(int n);

#ifdef __cplusplus
}
#endif

#endif
