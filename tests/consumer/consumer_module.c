/*
 * A module library as a module author writes it against the installed
 * header: a forward-only gain on 16-bit samples, in place, with the
 * parameter "gain" (an integer factor) set and queried through key/value
 * strings.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "algchain.h"

#define CONSUMER_EXPORT __attribute__((visibility("default")))

typedef struct consumer_gain {
    alg_handle ops; /* first: the engine sees an alg_handle */
    int32_t gain;
    int started;
} consumer_gain;

/* Answers a query for "gain" with "gain=<value>" under the reply rule: the
 * answer and its terminator in reply_data and its length in *reply_size, or
 * -28 and nothing written when they do not fit. */
static int32_t answer_gain(const consumer_gain *self, void *parms, uint32_t *reply_size,
                           void *reply_data)
{
    if (!has_str_parameter(parms, "gain") || reply_size == NULL || reply_data == NULL) {
        return -2;
    }
    char answer[32];
    int n = snprintf(answer, sizeof(answer), "gain=%d", (int)self->gain);
    if (n < 0 || (size_t)n >= sizeof(answer)) {
        return -22;
    }
    if ((uint32_t)n >= *reply_size) {
        return -28;
    }
    memcpy(reply_data, answer, (size_t)n + 1);
    *reply_size = (uint32_t)n;
    return 0;
}

static int32_t gain_command(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                            uint32_t *reply_size, void *reply_data)
{
    consumer_gain *self = (consumer_gain *)handle;
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: {
        const alg_module_cfg *cfg = (const alg_module_cfg *)in_data;
        if (in_size != sizeof(*cfg) || cfg->input.format != AUDIO_FORMAT_PCM_16_BIT) {
            return -22;
        }
        return 0;
    }
    case ALG_CMD_INIT: return in_size == sizeof(alg_chain_cfg) ? 0 : -22;
    case ALG_CMD_START: self->started = 1; return 0;
    case ALG_CMD_STOP: self->started = 0; return 0;
    case ALG_CMD_SET_PARAMETERS: {
        int32_t gain = 0;
        if (parse_int_parameter(in_data, "gain", &gain) < 0) {
            return -2;
        }
        self->gain = gain;
        return 0;
    }
    case ALG_CMD_GET_PARAMETERS: return answer_gain(self, in_data, reply_size, reply_data);
    default: return -22;
    }
}

static int32_t gain_get_descriptor(alg_handle *handle, alg_descriptor *descriptor)
{
    (void)handle;
    descriptor->name = "consumer_gain";
    return 0;
}

static int32_t gain_process(alg_handle *handle, alg_buffer *input, alg_buffer *output)
{
    consumer_gain *self = (consumer_gain *)handle;
    if (!self->started || input->byte_width != 2 || output->size < input->count * 2u) {
        return -22;
    }
    const int16_t *in = (const int16_t *)input->data;
    int16_t *out = (int16_t *)output->data;
    for (uint32_t i = 0; i < input->count; i++) {
        int32_t v = in[i] * self->gain;
        out[i] = (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
    }
    output->count = input->count;
    return 0;
}

static int32_t gain_create(alg_handle **handle)
{
    consumer_gain *self = calloc(1, sizeof(*self));
    if (self == NULL) {
        return -12;
    }
    self->ops.command = gain_command;
    self->ops.get_descriptor = gain_get_descriptor;
    self->ops.process = gain_process;
    self->gain = 1;
    *handle = &self->ops;
    return 0;
}

static int32_t gain_destroy(alg_handle *handle)
{
    free(handle);
    return 0;
}

static const alg_module_itf gain_itf = {gain_create, gain_destroy};

CONSUMER_EXPORT const alg_module_itf *consumer_gain_itf(void)
{
    return &gain_itf;
}
