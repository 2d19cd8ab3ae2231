/* The probe module library; see probe.h. */
#include "probe.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* Made zeroed by create_instance and freed by probe_destroy. The operations cast alg_handle *
   straight back to this type, which holds only while handle stays the first member. */
typedef struct probe_instance {
    alg_handle handle; /* first, so the engine's pointer is ours */
    /* Index into g_behaviour, set once at creation and used by the operations without a range
       check. */
    int probe;
    uint32_t serial;
} probe_instance;

/* Guards all the mutable statics below. Functions ending in _locked expect it held and must not
   take it again, since a default mutex is not recursive. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static probe_behaviour g_behaviour[PROBE_COUNT];
/* Entries are valid only below g_call_count; resetting or clearing moves the count and leaves old
   contents in place. */
static probe_call g_calls[PROBE_MAX_CALLS];
static uint32_t g_call_count;
static uint32_t g_live;
static uint32_t g_serial;
static uint32_t g_itf_calls[PROBE_COUNT];
static int g_ready;

static const char *const g_default_names[PROBE_COUNT] = {
    "probe_0", "probe_1", "probe_2", "probe_3", "probe_4", "probe_5", "probe_6", "probe_7",
};

static void reset_locked(void)
{
    memset(g_behaviour, 0, sizeof(g_behaviour));
    for (int n = 0; n < PROBE_COUNT; n++) {
        g_behaviour[n].name = g_default_names[n];
        /* Module 0 gets 1 and 100, module 7 gets 8 and 800, so a sample tells which module and
           direction touched it. */
        g_behaviour[n].add = (int16_t)(n + 1);
        g_behaviour[n].radd = (int16_t)(100 * (n + 1));
    }
    g_call_count = 0;
    g_live = 0;
    g_serial = 0;
    memset(g_itf_calls, 0, sizeof(g_itf_calls));
    g_ready = 1;
}

/* Fills in the defaults on first use. The instance operations skip this because an instance can
   only come from create_instance, which has already run it. */
static void ensure_ready_locked(void)
{
    if (!g_ready) {
        reset_locked();
    }
}

/* Appends a call; the caller holds g_lock. Returns the kept entry or null. */
static probe_call *record_locked(probe_call_kind kind, int probe, const probe_instance *inst,
                                 int32_t result)
{
    /* The counter moves even when the record is full: the 1025th call gets i = 1024, stores
       nothing and leaves the count at 1025. */
    uint32_t i = g_call_count++;
    if (i >= PROBE_MAX_CALLS) {
        return NULL;
    }
    probe_call *c = &g_calls[i];
    /* Slots are reused after a clear or reset, so fields left by a call of another kind must go. */
    memset(c, 0, sizeof(*c));
    c->kind = kind;
    c->probe = probe;
    /* The serial is copied so that the entry still identifies its instance after destroy; the
       handle address is then good for comparing only, as the memory is freed. */
    c->instance = inst != NULL ? inst->serial : 0;
    c->handle = inst != NULL ? &inst->handle : NULL;
    c->result = result;
    return c;
}

/* ---- instance operations ---- */

static int32_t probe_command(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                             uint32_t *reply_size, void *reply_data)
{
    probe_instance *inst = (probe_instance *)handle;
    pthread_mutex_lock(&g_lock);
    const probe_behaviour *b = &g_behaviour[inst->probe];
    /* Codes from PROBE_CMD_SLOTS up have no slot and answer 0. */
    int32_t result = cmd < PROBE_CMD_SLOTS ? b->command_result[cmd] : 0;
    /* The reply rule of every module: the answer and its terminator, or
     * -ENOSPC with nothing written; *reply_size becomes the length. */
    if (cmd == ALG_CMD_GET_PARAMETERS && result >= 0 && b->reply != NULL && reply_data != NULL &&
        reply_size != NULL) {
        size_t len = strlen(b->reply);
        /* The terminator counts towards the space: "a=1" needs 4 bytes, so a size of 4 fits and
           becomes 3, while a size of 3 gives -ENOSPC. */
        if (len + 1 > *reply_size) {
            result = -ENOSPC;
        } else {
            memcpy(reply_data, b->reply, len + 1);
            *reply_size = (uint32_t)len;
        }
    }
    /* Recorded after the reply step, so that the entry shows -ENOSPC when the reply did not fit. */
    probe_call *c = record_locked(PROBE_CALL_COMMAND, inst->probe, inst, result);
    if (c != NULL) {
        c->cmd = cmd;
        c->in_size = in_size;
        c->in_data = in_data;
        c->reply_size = reply_size;
        c->reply_data = reply_data;
        /* Null is tested before the size, so a null in_data with a matching in_size is never
           copied from. */
        if (in_data == NULL) {
            c->payload = PROBE_PAYLOAD_NONE;
        } else if (in_size == sizeof(alg_chain_cfg)) {
            c->payload = PROBE_PAYLOAD_CHAIN_CFG;
            /* Copied by value, so the test can read the configuration even after the caller's own
               is gone. The size alone decides, not the command code. */
            memcpy(&c->chain_cfg, in_data, sizeof(alg_chain_cfg));
        } else if (in_size == sizeof(alg_module_cfg)) {
            c->payload = PROBE_PAYLOAD_MODULE_CFG;
            memcpy(&c->module_cfg, in_data, sizeof(alg_module_cfg));
        } else {
            c->payload = PROBE_PAYLOAD_OTHER;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

static int32_t probe_get_descriptor(alg_handle *handle, alg_descriptor *descriptor)
{
    probe_instance *inst = (probe_instance *)handle;
    pthread_mutex_lock(&g_lock);
    const probe_behaviour *b = &g_behaviour[inst->probe];
    int32_t result = b->descriptor_result;
    /* Only an answer of exactly 0 fills the name; a positive one leaves the descriptor untouched,
       unlike commands and processing, which accept any non-negative answer. */
    if (result == 0 && descriptor != NULL) {
        descriptor->name = b->name;
    }
    probe_call *c = record_locked(PROBE_CALL_GET_DESCRIPTOR, inst->probe, inst, result);
    if (c != NULL) {
        c->descriptor = descriptor;
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

static void add_offset(const alg_buffer *input, alg_buffer *output, int16_t offset)
{
    if (input == NULL || output == NULL || input->data == NULL || output->data == NULL) {
        return;
    }
    /* Sizes are in bytes: with 10 and 7 the loop handles 7 / 2 = 3 samples and ignores the odd
       byte. */
    uint32_t bytes = input->size < output->size ? input->size : output->size;
    const int16_t *src = (const int16_t *)input->data;
    int16_t *dst = (int16_t *)output->data;
    for (uint32_t i = 0; i < bytes / sizeof(int16_t); i++) {
        /* The sum wraps instead of saturating: 32767 + 1 becomes -32768. Each sample is read
           before its own index is written, which makes in-place buffers work. */
        dst[i] = (int16_t)(uint16_t)((uint16_t)src[i] + (uint16_t)offset);
    }
}

static int32_t run_process(probe_call_kind kind, alg_handle *handle, alg_buffer *input,
                           alg_buffer *output)
{
    probe_instance *inst = (probe_instance *)handle;
    pthread_mutex_lock(&g_lock);
    const probe_behaviour *b = &g_behaviour[inst->probe];
    int reverse = kind == PROBE_CALL_REVERSE_PROCESS;
    int32_t result = reverse ? b->reverse_process_result : b->process_result;
    int16_t offset = b->add;
    if (reverse) {
        offset = b->radd;
    }
    /* Must be read before add_offset, which overwrites the input when both buffers are the same. */
    int16_t first = 0;
    if (input != NULL && input->data != NULL && input->size >= sizeof(int16_t)) {
        first = *(const int16_t *)input->data;
    }
    /* A negative answer leaves the output as it was, but the call is still recorded. */
    if (result >= 0) {
        add_offset(input, output, offset);
    }
    probe_call *c = record_locked(kind, inst->probe, inst, result);
    if (c != NULL) {
        c->input = input;
        c->output = output;
        c->first_sample = first;
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

static int32_t probe_process(alg_handle *handle, alg_buffer *input, alg_buffer *output)
{
    return run_process(PROBE_CALL_PROCESS, handle, input, output);
}

static int32_t probe_reverse_process(alg_handle *handle, alg_buffer *input, alg_buffer *output)
{
    return run_process(PROBE_CALL_REVERSE_PROCESS, handle, input, output);
}

/* ---- interface tables ---- */

static int32_t create_instance(int n, alg_handle **handle)
{
    pthread_mutex_lock(&g_lock);
    ensure_ready_locked();
    const probe_behaviour *b = &g_behaviour[n];
    int32_t result = b->create_result;
    probe_instance *inst = NULL;
    /* With PROBE_NULL_HANDLE the configured answer is returned, even a success, while *handle is
       not written. */
    if (result >= 0 && !(b->null_slots & PROBE_NULL_HANDLE)) {
        /* Zeroed memory is what leaves an operation null when its assignment below is skipped. */
        inst = calloc(1, sizeof(*inst));
        if (inst == NULL) {
            result = -12;
        } else {
            inst->probe = n;
            inst->serial = ++g_serial;
            /* The null slots are fixed here for the life of the instance; later changes to
               null_slots affect new instances only, whereas answers and offsets are looked up at
               each call. */
            if (!(b->null_slots & PROBE_NULL_COMMAND)) {
                inst->handle.command = probe_command;
            }
            if (!(b->null_slots & PROBE_NULL_GET_DESCRIPTOR)) {
                inst->handle.get_descriptor = probe_get_descriptor;
            }
            if (!(b->null_slots & PROBE_NULL_PROCESS)) {
                inst->handle.process = probe_process;
            }
            if (!(b->null_slots & PROBE_NULL_REVERSE_PROCESS)) {
                inst->handle.reverse_process = probe_reverse_process;
            }
            g_live++;
            if (handle != NULL) {
                *handle = &inst->handle;
            }
        }
    }
    /* Failed creates are recorded too, with instance 0 and a null handle. */
    record_locked(PROBE_CALL_CREATE, n, inst, result);
    pthread_mutex_unlock(&g_lock);
    return result;
}

static int32_t probe_destroy(alg_handle *handle)
{
    probe_instance *inst = (probe_instance *)handle;
    pthread_mutex_lock(&g_lock);
    if (inst != NULL) {
        /* Must come before the free below, as the entry takes its module and serial from the
           instance. */
        record_locked(PROBE_CALL_DESTROY, inst->probe, inst, 0);
        g_live--;
    } else {
        /* A null handle has no module, so the entry carries -1 and the live count stays. */
        record_locked(PROBE_CALL_DESTROY, -1, NULL, 0);
    }
    pthread_mutex_unlock(&g_lock);
    free(inst);
    return 0;
}

/* A create function receives no module number, so each module needs its own with n built in.
   Destroy needs no such copy, because the instance knows its module. */
#define PROBE_CREATE(n)                                                                            \
    static int32_t probe_create_##n(alg_handle **handle)                                           \
    {                                                                                              \
        return create_instance(n, handle);                                                         \
    }
PROBE_CREATE(0)
PROBE_CREATE(1)
PROBE_CREATE(2)
PROBE_CREATE(3)
PROBE_CREATE(4)
PROBE_CREATE(5)
PROBE_CREATE(6)
PROBE_CREATE(7)

/* Per module, the four variants of its table: [null create][null destroy]. */
#define PROBE_TABLES(n)                                                                            \
    {                                                                                              \
        {probe_create_##n, probe_destroy}, {probe_create_##n, NULL}, {NULL, probe_destroy},        \
            {NULL, NULL},                                                                          \
    }
static const alg_module_itf g_itfs[PROBE_COUNT][4] = {
    PROBE_TABLES(0), PROBE_TABLES(1), PROBE_TABLES(2), PROBE_TABLES(3),
    PROBE_TABLES(4), PROBE_TABLES(5), PROBE_TABLES(6), PROBE_TABLES(7),
};

static const alg_module_itf *get_itf(int n)
{
    pthread_mutex_lock(&g_lock);
    ensure_ready_locked();
    /* Counted even when the answer below is null. */
    g_itf_calls[n]++;
    uint32_t slots = g_behaviour[n].null_slots;
    pthread_mutex_unlock(&g_lock);
    if (slots & PROBE_NULL_ITF) {
        return NULL;
    }
    /* Picks the column of g_itfs: create counts 2 and destroy 1, so a null destroy alone gives 1,
       {create, NULL}, and both null give 3. The order must match PROBE_TABLES. */
    int variant = ((slots & PROBE_NULL_CREATE) ? 2 : 0) + ((slots & PROBE_NULL_DESTROY) ? 1 : 0);
    return &g_itfs[n][variant];
}

#define PROBE_ITF(n)                                                                               \
    ALG_EXPORT const alg_module_itf *probe_itf_##n(void)                                           \
    {                                                                                              \
        return get_itf(n);                                                                         \
    }
PROBE_ITF(0)
PROBE_ITF(1)
PROBE_ITF(2)
PROBE_ITF(3)
PROBE_ITF(4)
PROBE_ITF(5)
PROBE_ITF(6)
PROBE_ITF(7)

ALG_EXPORT alg_module_itf_func probe_itf_func(int n)
{
    static const alg_module_itf_func funcs[PROBE_COUNT] = {
        probe_itf_0, probe_itf_1, probe_itf_2, probe_itf_3,
        probe_itf_4, probe_itf_5, probe_itf_6, probe_itf_7,
    };
    return n >= 0 && n < PROBE_COUNT ? funcs[n] : NULL;
}

/* ---- control ---- */

ALG_EXPORT void probe_reset(void)
{
    pthread_mutex_lock(&g_lock);
    /* Saved because reset_locked zeroes it; with an instance still alive, its destroy would then
       wrap the unsigned counter below 0. */
    uint32_t live = g_live;
    reset_locked();
    g_live = live; /* instances of an earlier test still count until destroyed */
    pthread_mutex_unlock(&g_lock);
}

ALG_EXPORT probe_behaviour *probe_behaviour_of(int n)
{
    if (n < 0 || n >= PROBE_COUNT) {
        return NULL;
    }
    pthread_mutex_lock(&g_lock);
    /* The defaults must be in place before the test writes its settings, or the first interface
       call would overwrite them. */
    ensure_ready_locked();
    pthread_mutex_unlock(&g_lock);
    /* Points into the live table, so changes made through it are not covered by g_lock and belong
       before the modules are in use. */
    return &g_behaviour[n];
}

ALG_EXPORT void probe_clear_calls(void)
{
    pthread_mutex_lock(&g_lock);
    /* Serials, live instances and interface counts carry on; only the record starts again at index
       0. */
    g_call_count = 0;
    pthread_mutex_unlock(&g_lock);
}

ALG_EXPORT uint32_t probe_call_count(void)
{
    pthread_mutex_lock(&g_lock);
    uint32_t n = g_call_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

ALG_EXPORT const probe_call *probe_call_at(uint32_t i)
{
    pthread_mutex_lock(&g_lock);
    /* Both bounds are needed because the count can pass the array: after 1500 calls, i = 1200 is
       below the count but was not kept. The returned entry is overwritten once its slot is reused
       after a clear or reset. */
    const probe_call *c = i < g_call_count && i < PROBE_MAX_CALLS ? &g_calls[i] : NULL;
    pthread_mutex_unlock(&g_lock);
    return c;
}

ALG_EXPORT uint32_t probe_live_instances(void)
{
    pthread_mutex_lock(&g_lock);
    uint32_t n = g_live;
    pthread_mutex_unlock(&g_lock);
    return n;
}

ALG_EXPORT uint32_t probe_itf_calls(int n)
{
    if (n < 0 || n >= PROBE_COUNT) {
        return 0;
    }
    pthread_mutex_lock(&g_lock);
    uint32_t calls = g_itf_calls[n];
    pthread_mutex_unlock(&g_lock);
    return calls;
}
