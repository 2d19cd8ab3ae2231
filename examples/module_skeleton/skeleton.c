/*
 * A minimal algchain module: scales 16-bit samples by a level in percent,
 * forward direction only, in place. Copy it to start a module; everything
 * it does is what include/algchain.h's module contract asks.
 *
 * Store file:  <handle lib="skeleton" itf="skeleton_module_itf"/>
 * Parameter:   "level", an integer percent from 0 to 200 (default 100).
 * Query:       "level" answers "level=<percent>"; ALG_DESCRIBE_KEY answers
 *              the module's self-description.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "algchain.h"

#define SKELETON_MIN_LEVEL 0
#define SKELETON_MAX_LEVEL 200
#define SKELETON_DEFAULT_LEVEL 100

/* One instance. The alg_handle comes first: the library's pointer to the
 * instance is a pointer to it. */
typedef struct skeleton {
    alg_handle ops;
    alg_cfg config; /* the forward input (= output) configuration */
    int32_t level;  /* percent */
} skeleton;

static const char skeleton_description[] =
    "module=skeleton;version=1.0.0;description=scales 16-bit samples by a level\n"
    "formats=PCM_16_BIT\n"
    "accepts=forward only, input equal to output, any rate, channel count and period\n"
    "param=level;type=int;min=0;max=200;default=100;unit=%;access=set,get;"
    "description=output level in percent of the input";

/* The reply rule of every module: the answer and its terminator, or -ENOSPC
 * with nothing written. *reply_size becomes the length. */
static int32_t reply(const char *answer, uint32_t *reply_size, void *reply_data)
{
    size_t len = strlen(answer);
    if (len + 1 > *reply_size) {
        return -ENOSPC;
    }
    memcpy(reply_data, answer, len + 1);
    *reply_size = (uint32_t)len;
    return 0;
}

/* Only what the module can serve: one configuration for both sides, 16-bit.
 * Refusing here fails the chain at construction, not in the audio path. */
static int32_t set_config(skeleton *self, uint32_t in_size, const void *in_data)
{
    if (in_size != sizeof(alg_module_cfg) || in_data == NULL) {
        return -EINVAL;
    }
    const alg_module_cfg *cfg = (const alg_module_cfg *)in_data;
    if (cfg->input.format != AUDIO_FORMAT_PCM_16_BIT || cfg->input.channel_num == 0 ||
        cfg->input.sample_rate != cfg->output.sample_rate ||
        cfg->input.channel_num != cfg->output.channel_num ||
        cfg->input.format != cfg->output.format || cfg->input.period != cfg->output.period) {
        return -EINVAL;
    }
    self->config = cfg->input; /* in_data is the library's: keep a copy */
    return 0;
}

static int32_t set_parameters(skeleton *self, void *parms)
{
    if (!has_str_parameter(parms, "level")) {
        return -ENOENT; /* not ours: another module of the chain may take it */
    }
    int32_t level = 0;
    if (parse_int_parameter(parms, "level", &level) < 0 || level < SKELETON_MIN_LEVEL ||
        level > SKELETON_MAX_LEVEL) {
        return -EINVAL;
    }
    self->level = level;
    return 0;
}

static int32_t get_parameters(const skeleton *self, void *parms, uint32_t *reply_size,
                              void *reply_data)
{
    if (has_str_parameter(parms, ALG_DESCRIBE_KEY)) {
        return reply(skeleton_description, reply_size, reply_data);
    }
    if (has_str_parameter(parms, "level")) {
        char answer[32];
        snprintf(answer, sizeof(answer), "level=%d", (int)self->level);
        return reply(answer, reply_size, reply_data);
    }
    return -ENOENT;
}

static int32_t skeleton_command(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                                uint32_t *reply_size, void *reply_data)
{
    skeleton *self = (skeleton *)handle;
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: return set_config(self, in_size, in_data);
    case ALG_CMD_SET_RCONFIG: return -EINVAL; /* forward only */
    case ALG_CMD_INIT: return in_size == sizeof(alg_chain_cfg) ? 0 : -EINVAL;
    case ALG_CMD_START:
    case ALG_CMD_STOP: return 0;
    case ALG_CMD_SET_PARAMETERS: return set_parameters(self, in_data);
    case ALG_CMD_GET_PARAMETERS: return get_parameters(self, in_data, reply_size, reply_data);
    default: return -EINVAL;
    }
}

static int32_t skeleton_get_descriptor(alg_handle *handle, alg_descriptor *descriptor)
{
    (void)handle;
    descriptor->name = "skeleton"; /* static: valid until destroy and beyond */
    return 0;
}

/* The audio path: no allocation, no lock, no system call, no log. input and
 * output are one buffer when their configurations compare equal, so the
 * loop reads each sample before it writes it. The whole output buffer is
 * written. */
static int32_t skeleton_process(alg_handle *handle, alg_buffer *input, alg_buffer *output)
{
    const skeleton *self = (const skeleton *)handle;
    const int16_t *in = (const int16_t *)input->data;
    int16_t *out = (int16_t *)output->data;
    uint32_t samples = output->size / sizeof(int16_t);
    for (uint32_t i = 0; i < samples; i++) {
        int32_t v = (int32_t)in[i] * self->level / 100;
        out[i] = (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
    }
    return 0;
}

static int32_t skeleton_create(alg_handle **handle)
{
    skeleton *self = calloc(1, sizeof(*self));
    if (self == NULL) {
        return -ENOMEM;
    }
    self->ops.command = skeleton_command;
    self->ops.get_descriptor = skeleton_get_descriptor;
    self->ops.process = skeleton_process;
    self->ops.reverse_process = NULL; /* a store rconfig then fails the chain */
    self->level = SKELETON_DEFAULT_LEVEL;
    *handle = &self->ops;
    return 0;
}

static int32_t skeleton_destroy(alg_handle *handle)
{
    free(handle);
    return 0;
}

static const alg_module_itf skeleton_itf = {skeleton_create, skeleton_destroy};

/* The one exported symbol, named by the store file's itf attribute. */
ALG_EXPORT const alg_module_itf *skeleton_module_itf(void)
{
    return &skeleton_itf;
}
