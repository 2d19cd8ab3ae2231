/*
 * convert: sample-format conversion between any two of the six formats.
 *
 * Each direction that the chain configures converts its input format into
 * its output format; rate, channels and period stay the same. Values are
 * carried as fractions of full scale, rounded to nearest (ties to even) and
 * saturated at full scale (see pack_kernels.h for how each format is
 * stored); the results are those of the computation in double, for every
 * pair. The kernel of each direction is chosen at set-config. Equal formats
 * are copied. No parameters.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "pack_common.h"
#include "pack_kernels.h"

namespace {

using convert_kernel = void (*)(const uint8_t *, uint8_t *, size_t);

struct convert_direction {
    convert_kernel kernel;
    uint32_t in_format;
    uint32_t out_format;
    uint32_t samples;  // over all channels, per period
    uint32_t in_bytes;
    uint32_t out_bytes;
};

struct convert_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    convert_direction forward;
    convert_direction reverse;
};

convert_instance *instance_of(alg_handle *h)
{
    return reinterpret_cast<convert_instance *>(h);
}

template <typename In, typename Out>
void convert_kernel_of(const uint8_t *src, uint8_t *dst, size_t samples)
{
    pack::convert_samples<In, Out>(src, dst, samples);
}

convert_kernel kernel_for(uint32_t in_format, uint32_t out_format)
{
    convert_kernel kernel = nullptr;
    pack::with_format(in_format, [&](auto in) {
        pack::with_format(
            out_format, [&](auto out) { kernel = convert_kernel_of<decltype(in), decltype(out)>; });
    });
    return kernel;
}

int32_t set_config(convert_direction *d, const alg_module_cfg *cfg)
{
    if (cfg == nullptr || !pack::is_stream(cfg->input) || !pack::is_stream(cfg->output)) {
        return -EINVAL;
    }
    const alg_cfg &in = cfg->input;
    const alg_cfg &out = cfg->output;
    if (in.sample_rate != out.sample_rate || in.channel_num != out.channel_num ||
        pack::period_frames(in) != pack::period_frames(out)) {
        return -EINVAL;
    }
    d->kernel = kernel_for(in.format, out.format);
    d->in_format = in.format;
    d->out_format = out.format;
    d->samples = pack::period_frames(in) * in.channel_num;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

constexpr pack::module_info convert_info = {
    "convert",
    "1.0.0",
    "sample-format conversion between any two of the six formats",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: any format to any format, same rate, channels and period, "
    "rounded to nearest and saturated at full scale",
    nullptr,
    0,
    nullptr,
    0,
};

int32_t convert_command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                        uint32_t *reply_size, void *reply_data)
{
    convert_instance *c = instance_of(h);
    if (c == nullptr) {
        return -EINVAL;
    }
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: return set_config(&c->forward, pack::module_cfg_of(in_size, in_data));
    case ALG_CMD_SET_RCONFIG: return set_config(&c->reverse, pack::module_cfg_of(in_size, in_data));
    case ALG_CMD_INIT: return c->forward.samples == 0 && c->reverse.samples == 0 ? -EINVAL : 0;
    case ALG_CMD_START:
    case ALG_CMD_STOP: return 0;
    case ALG_CMD_SET_PARAMETERS: return -ENOENT;  // no parameters
    case ALG_CMD_GET_PARAMETERS:
        return pack::wants_description(in_data)
                   ? pack::describe(convert_info, reply_size, reply_data)
                   : -ENOENT;
    default: return -EINVAL;
    }
}

int32_t convert_get_descriptor(alg_handle *, alg_descriptor *descriptor)
{
    if (descriptor == nullptr) {
        return -EINVAL;
    }
    descriptor->name = "convert";
    return 0;
}

int32_t convert(const convert_direction &d, alg_buffer *input, alg_buffer *output)
{
    if (d.samples == 0) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    if (d.in_format == d.out_format) {
        if (input != output) {
            std::memmove(output->data, input->data, d.out_bytes);
        }
        return 0;
    }
    d.kernel(static_cast<const uint8_t *>(input->data), static_cast<uint8_t *>(output->data),
             d.samples);
    return 0;
}

int32_t convert_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr ? -EINVAL : convert(instance_of(h)->forward, input, output);
}

int32_t convert_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr ? -EINVAL : convert(instance_of(h)->reverse, input, output);
}

int32_t convert_create(alg_handle **handle)
{
    if (handle == nullptr) {
        return -EINVAL;
    }
    auto *c = static_cast<convert_instance *>(std::calloc(1, sizeof(convert_instance)));
    if (c == nullptr) {
        return -ENOMEM;
    }
    c->handle.command = convert_command;
    c->handle.get_descriptor = convert_get_descriptor;
    c->handle.process = convert_process;
    c->handle.reverse_process = convert_reverse_process;
    *handle = &c->handle;
    return 0;
}

int32_t convert_destroy(alg_handle *h)
{
    std::free(instance_of(h));
    return 0;
}

const alg_module_itf convert_itf = {convert_create, convert_destroy};

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *convert_module_itf(void)
{
    return &convert_itf;
}
