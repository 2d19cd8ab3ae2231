/*
 * gain: volume in dB with mute, in place.
 *
 * Forward direction: 16-bit, 32-bit, 8_24 or float, input and output the
 * same stream. A change of gain or mute ramps linearly over the next period.
 * A reverse configuration, when the chain gives one, must also have equal
 * sides; that direction passes through unchanged, so that the module can
 * sit after modules that use the reverse stream.
 *
 * Parameters: "gain_db" (finite decimal, -120 to 40), "mute" (0 or 1).
 * Queries: "gain_db" answers "gain_db=<value>", "mute" answers "mute=<0|1>".
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "pack_common.h"

namespace {

constexpr double min_gain_db = -120.0;
constexpr double max_gain_db = 40.0;

struct gain_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    alg_cfg stream;     // forward stream, zero when not configured
    alg_cfg rstream;    // reverse stream, passed through
    uint32_t frames;
    uint32_t bytes;   // of one forward period
    uint32_t rbytes;  // of one reverse period
    double gain_db;
    bool mute;
    double target;   // linear gain the parameters ask for
    double current;  // linear gain reached at the end of the last period
};

gain_instance *instance_of(alg_handle *h)
{
    return reinterpret_cast<gain_instance *>(h);
}

bool is_gain_format(uint32_t format)
{
    return format == AUDIO_FORMAT_PCM_16_BIT || format == AUDIO_FORMAT_PCM_32_BIT ||
           format == AUDIO_FORMAT_PCM_8_24_BIT || format == AUDIO_FORMAT_PCM_FLOAT;
}

double linear_gain(double gain_db, bool mute)
{
    return mute ? 0.0 : std::pow(10.0, gain_db / 20);
}

int32_t set_config(gain_instance *g, const alg_module_cfg *cfg, bool reverse)
{
    if (cfg == nullptr || !pack::is_stream(cfg->input) ||
        !pack::same_stream(cfg->input, cfg->output)) {
        return -EINVAL;
    }
    if (reverse) {
        g->rstream = cfg->input;
        g->rbytes = pack::period_bytes(cfg->input);
        return 0;
    }
    if (!is_gain_format(cfg->input.format)) {
        return -EINVAL;
    }
    g->stream = cfg->input;
    g->frames = pack::period_frames(cfg->input);
    g->bytes = pack::period_bytes(cfg->input);
    return 0;
}

int32_t set_parameters(gain_instance *g, void *parms)
{
    double gain_db = g->gain_db;
    int32_t mute = g->mute;
    int32_t r_gain = pack::read_decimal(parms, "gain_db", &gain_db);
    int32_t r_mute = pack::read_int_in(parms, "mute", 0, 1, &mute);
    if (r_gain == -ENOENT && r_mute == -ENOENT) {
        return -ENOENT;
    }
    if ((r_gain != 0 && r_gain != -ENOENT) || (r_mute != 0 && r_mute != -ENOENT) ||
        gain_db < min_gain_db || gain_db > max_gain_db) {
        return -EINVAL;  // nothing applied
    }
    g->gain_db = gain_db;
    g->mute = mute != 0;
    g->target = linear_gain(g->gain_db, g->mute);
    return 0;
}

int32_t get_parameters(gain_instance *g, void *parms, uint32_t *reply_size, void *reply_data)
{
    pack::reply_writer reply;
    if (has_str_parameter(parms, "gain_db")) {
        reply.add("gain_db", "%.15g", g->gain_db);  // as set, for any decimal of up to 15 digits
    }
    if (has_str_parameter(parms, "mute")) {
        reply.add("mute", "%d", g->mute ? 1 : 0);
    }
    return reply.finish(reply_size, reply_data);
}

int32_t gain_command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                     uint32_t *reply_size, void *reply_data)
{
    gain_instance *g = instance_of(h);
    if (g == nullptr) {
        return -EINVAL;
    }
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: return set_config(g, pack::module_cfg_of(in_size, in_data), false);
    case ALG_CMD_SET_RCONFIG: return set_config(g, pack::module_cfg_of(in_size, in_data), true);
    case ALG_CMD_INIT:
        if (!has_alg_config(&g->stream) && !has_alg_config(&g->rstream)) {
            return -EINVAL;
        }
        g->current = g->target;
        return 0;
    case ALG_CMD_START:
    case ALG_CMD_STOP: return 0;
    case ALG_CMD_SET_PARAMETERS: return in_data == nullptr ? -EINVAL : set_parameters(g, in_data);
    case ALG_CMD_GET_PARAMETERS:
        return in_data == nullptr ? -EINVAL : get_parameters(g, in_data, reply_size, reply_data);
    default: return -EINVAL;
    }
}

int32_t gain_get_descriptor(alg_handle *, alg_descriptor *descriptor)
{
    if (descriptor == nullptr) {
        return -EINVAL;
    }
    descriptor->name = "gain";
    return 0;
}

int32_t gain_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    gain_instance *g = instance_of(h);
    if (g == nullptr || g->frames == 0) {
        return -ENOSYS;
    }
    const uint32_t channels = g->stream.channel_num;
    const uint32_t bytes = g->bytes;
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    const double from = g->current;
    const double to = g->target;
    if (from == 1.0 && to == 1.0) {
        if (input != output) {
            std::memmove(output->data, input->data, bytes);
        }
        return 0;
    }
    const auto *src = static_cast<const uint8_t *>(input->data);
    auto *dst = static_cast<uint8_t *>(output->data);
    const uint32_t frames = g->frames;
    pack::with_format(g->stream.format, [&](auto c) {
        using codec = decltype(c);
        size_t i = 0;
        for (uint32_t f = 0; f < frames; f++) {
            // Reaches the target on the last frame of the period.
            double k = from == to ? to : from + (to - from) * (f + 1) / frames;
            for (uint32_t ch = 0; ch < channels; ch++, i++) {
                codec::write(dst, i, codec::read(src, i) * k);
            }
        }
    });
    g->current = to;
    return 0;
}

// The reverse stream passes through.
int32_t gain_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    gain_instance *g = instance_of(h);
    if (g == nullptr || g->rbytes == 0) {
        return -ENOSYS;
    }
    if (!pack::holds(input, g->rbytes) || !pack::holds(output, g->rbytes)) {
        return -EINVAL;
    }
    if (input != output) {
        std::memmove(output->data, input->data, g->rbytes);
    }
    return 0;
}

int32_t gain_create(alg_handle **handle)
{
    if (handle == nullptr) {
        return -EINVAL;
    }
    auto *g = static_cast<gain_instance *>(std::calloc(1, sizeof(gain_instance)));
    if (g == nullptr) {
        return -ENOMEM;
    }
    g->handle.command = gain_command;
    g->handle.get_descriptor = gain_get_descriptor;
    g->handle.process = gain_process;
    g->handle.reverse_process = gain_reverse_process;
    g->target = 1.0;
    g->current = 1.0;
    *handle = &g->handle;
    return 0;
}

int32_t gain_destroy(alg_handle *h)
{
    std::free(instance_of(h));
    return 0;
}

const alg_module_itf gain_itf = {gain_create, gain_destroy};

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *gain_module_itf(void)
{
    return &gain_itf;
}
