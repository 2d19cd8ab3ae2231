/*
 * Modules for the algchain command's tests, one interface symbol each:
 *
 *   const_table_itf   a pass-through whose handle is a constant table in
 *                     read-only memory, shared by every instance: valid,
 *                     since the handle belongs to the module, and fatal to a
 *                     host that writes into it.
 *   crash_process_itf crashes in its first process call.
 *   crash_create_itf  crashes in create.
 *   sigint_create_itf, sigterm_create_itf, sighup_create_itf
 *                     are sent that signal in create, as a user or the
 *                     system would end the tool while it builds a chain.
 *
 *   step_itf          a pass-through with one parameter that is not
 *                     idempotent: each set of "step=N" adds N to the
 *                     instance's count, which "step" queries.
 *
 * All take 16-bit samples with equal sides and copy input to output.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "algchain.h"

static int32_t command(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                       uint32_t *reply_size, void *reply_data)
{
    (void)handle;
    (void)cmd;
    (void)in_size;
    (void)in_data;
    (void)reply_size;
    (void)reply_data;
    return cmd == ALG_CMD_GET_PARAMETERS || cmd == ALG_CMD_SET_PARAMETERS ? -2 : 0;
}

static int32_t describe(alg_handle *handle, alg_descriptor *descriptor)
{
    (void)handle;
    static const char name[] = "fixture";
    descriptor->name = name;
    return 0;
}

static int32_t copy(alg_handle *handle, alg_buffer *in, alg_buffer *out)
{
    (void)handle;
    if (in->data != out->data) {
        memcpy(out->data, in->data, in->size < out->size ? in->size : out->size);
    }
    return 0;
}

static int32_t crash(alg_handle *handle, alg_buffer *in, alg_buffer *out)
{
    (void)handle;
    (void)in;
    (void)out;
    raise(SIGSEGV);
    return 0;
}

static const alg_handle const_handle = {command, describe, copy, copy};
static const alg_handle crash_handle = {command, describe, crash, crash};

static int32_t const_create(alg_handle **handle)
{
    *handle = (alg_handle *)&const_handle;
    return 0;
}

static int32_t crash_process_create(alg_handle **handle)
{
    *handle = (alg_handle *)&crash_handle;
    return 0;
}

static int32_t crash_create(alg_handle **handle)
{
    (void)handle;
    raise(SIGSEGV);
    return -1;
}

static int32_t sigint_create(alg_handle **handle)
{
    (void)handle;
    raise(SIGINT);
    return -1;
}

static int32_t sigterm_create(alg_handle **handle)
{
    (void)handle;
    raise(SIGTERM);
    return -1;
}

static int32_t sighup_create(alg_handle **handle)
{
    (void)handle;
    raise(SIGHUP);
    return -1;
}

static int32_t destroy(alg_handle *handle)
{
    (void)handle;
    return 0;
}

typedef struct {
    alg_handle handle; /* first: the instance is found from its handle */
    int32_t steps;
} step_instance;

static int32_t step_command(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                            uint32_t *reply_size, void *reply_data)
{
    step_instance *inst = (step_instance *)handle;
    (void)in_size;
    int32_t n = 0;
    if (cmd == ALG_CMD_SET_PARAMETERS) {
        if (parse_int_parameter(in_data, "step", &n) < 0) {
            return -2;
        }
        inst->steps += n;
        return 0;
    }
    if (cmd == ALG_CMD_GET_PARAMETERS) {
        if (!has_str_parameter(in_data, "step") || reply_size == NULL || reply_data == NULL) {
            return -2;
        }
        const int len = snprintf((char *)reply_data, *reply_size, "step=%d", (int)inst->steps);
        if (len < 0 || (uint32_t)len >= *reply_size) {
            return -28;
        }
        *reply_size = (uint32_t)len;
        return 0;
    }
    return 0;
}

static int32_t step_create(alg_handle **handle)
{
    step_instance *inst = calloc(1, sizeof(*inst));
    if (inst == NULL) {
        return -12;
    }
    inst->handle.command = step_command;
    inst->handle.get_descriptor = describe;
    inst->handle.process = copy;
    inst->handle.reverse_process = copy;
    *handle = &inst->handle;
    return 0;
}

static int32_t step_destroy(alg_handle *handle)
{
    free(handle);
    return 0;
}

static const alg_module_itf const_itf = {const_create, destroy};
static const alg_module_itf crash_process = {crash_process_create, destroy};
static const alg_module_itf crash_in_create = {crash_create, destroy};
static const alg_module_itf step = {step_create, step_destroy};
static const alg_module_itf sigint_in_create = {sigint_create, destroy};
static const alg_module_itf sigterm_in_create = {sigterm_create, destroy};
static const alg_module_itf sighup_in_create = {sighup_create, destroy};

ALG_EXPORT const alg_module_itf *const_table_itf(void)
{
    return &const_itf;
}

ALG_EXPORT const alg_module_itf *crash_process_itf(void)
{
    return &crash_process;
}

ALG_EXPORT const alg_module_itf *crash_create_itf(void)
{
    return &crash_in_create;
}

ALG_EXPORT const alg_module_itf *sigint_create_itf(void)
{
    return &sigint_in_create;
}

ALG_EXPORT const alg_module_itf *sigterm_create_itf(void)
{
    return &sigterm_in_create;
}

ALG_EXPORT const alg_module_itf *sighup_create_itf(void)
{
    return &sighup_in_create;
}

ALG_EXPORT const alg_module_itf *step_itf(void)
{
    return &step;
}
