/*
 * mix: channel-count conversion.
 *
 * Each direction that the chain configures maps its input channels to its
 * output channels, with rate, format and period the same on both sides:
 * - any count to mono: the average of the channels;
 * - mono to any count: the sample copied to every channel;
 * - stereo to 4 channels (front left, front right, back left, back right):
 *   the front pair copied to the back pair;
 * - 4 channels to stereo: each side the average of its front and back.
 * Other pairs are refused at set-config time. Every format is served.
 * No parameters.
 */
#include <cerrno>
#include <cstdlib>

#include "algchain.h"
#include "pack_common.h"

namespace {

enum class mix_kind { none, to_mono, from_mono, stereo_to_quad, quad_to_stereo };

struct mix_direction {
    mix_kind kind;
    uint32_t format;
    uint32_t frames;
    uint32_t in_channels;
    uint32_t out_channels;
    uint32_t in_bytes;
    uint32_t out_bytes;
};

struct mix_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    mix_direction forward;
    mix_direction reverse;
};

mix_instance *instance_of(alg_handle *h)
{
    return reinterpret_cast<mix_instance *>(h);
}

mix_kind kind_of(uint32_t in, uint32_t out)
{
    if (out == 1) {
        return mix_kind::to_mono;
    }
    if (in == 1) {
        return mix_kind::from_mono;
    }
    if (in == 2 && out == 4) {
        return mix_kind::stereo_to_quad;
    }
    if (in == 4 && out == 2) {
        return mix_kind::quad_to_stereo;
    }
    return mix_kind::none;
}

int32_t set_config(mix_direction *d, const alg_module_cfg *cfg)
{
    if (cfg == nullptr || !pack::is_stream(cfg->input) || !pack::is_stream(cfg->output)) {
        return -EINVAL;
    }
    const alg_cfg &in = cfg->input;
    const alg_cfg &out = cfg->output;
    mix_kind kind = kind_of(in.channel_num, out.channel_num);
    if (kind == mix_kind::none || in.sample_rate != out.sample_rate || in.format != out.format ||
        pack::period_frames(in) != pack::period_frames(out)) {
        return -EINVAL;
    }
    d->kind = kind;
    d->format = in.format;
    d->frames = pack::period_frames(in);
    d->in_channels = in.channel_num;
    d->out_channels = out.channel_num;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

int32_t mix_command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data, uint32_t *,
                    void *)
{
    mix_instance *m = instance_of(h);
    if (m == nullptr) {
        return -EINVAL;
    }
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: return set_config(&m->forward, pack::module_cfg_of(in_size, in_data));
    case ALG_CMD_SET_RCONFIG: return set_config(&m->reverse, pack::module_cfg_of(in_size, in_data));
    case ALG_CMD_INIT:
        return m->forward.kind == mix_kind::none && m->reverse.kind == mix_kind::none ? -EINVAL : 0;
    case ALG_CMD_START:
    case ALG_CMD_STOP: return 0;
    case ALG_CMD_SET_PARAMETERS:
    case ALG_CMD_GET_PARAMETERS: return -ENOENT;  // no parameters
    default: return -EINVAL;
    }
}

int32_t mix_get_descriptor(alg_handle *, alg_descriptor *descriptor)
{
    if (descriptor == nullptr) {
        return -EINVAL;
    }
    descriptor->name = "mix";
    return 0;
}

int32_t mix(const mix_direction &d, alg_buffer *input, alg_buffer *output)
{
    if (d.kind == mix_kind::none) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    const auto *src = static_cast<const uint8_t *>(input->data);
    auto *dst = static_cast<uint8_t *>(output->data);
    pack::with_format(d.format, [&](auto c) {
        using codec = decltype(c);
        const uint32_t ni = d.in_channels;
        const uint32_t no = d.out_channels;
        for (size_t f = 0; f < d.frames; f++) {
            const size_t i = f * ni;
            const size_t o = f * no;
            switch (d.kind) {
            case mix_kind::to_mono: {
                double sum = 0;
                for (uint32_t ch = 0; ch < ni; ch++) {
                    sum += codec::read(src, i + ch);
                }
                codec::write(dst, o, sum / ni);
                break;
            }
            case mix_kind::from_mono: {
                const double x = codec::read(src, i);
                for (uint32_t ch = 0; ch < no; ch++) {
                    codec::write(dst, o + ch, x);
                }
                break;
            }
            case mix_kind::stereo_to_quad: {
                const double l = codec::read(src, i);
                const double r = codec::read(src, i + 1);
                codec::write(dst, o, l);
                codec::write(dst, o + 1, r);
                codec::write(dst, o + 2, l);
                codec::write(dst, o + 3, r);
                break;
            }
            default:  // quad_to_stereo
                codec::write(dst, o, (codec::read(src, i) + codec::read(src, i + 2)) / 2);
                codec::write(dst, o + 1, (codec::read(src, i + 1) + codec::read(src, i + 3)) / 2);
                break;
            }
        }
    });
    return 0;
}

int32_t mix_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr ? -EINVAL : mix(instance_of(h)->forward, input, output);
}

int32_t mix_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr ? -EINVAL : mix(instance_of(h)->reverse, input, output);
}

int32_t mix_create(alg_handle **handle)
{
    if (handle == nullptr) {
        return -EINVAL;
    }
    auto *m = static_cast<mix_instance *>(std::calloc(1, sizeof(mix_instance)));
    if (m == nullptr) {
        return -ENOMEM;
    }
    m->handle.command = mix_command;
    m->handle.get_descriptor = mix_get_descriptor;
    m->handle.process = mix_process;
    m->handle.reverse_process = mix_reverse_process;
    *handle = &m->handle;
    return 0;
}

int32_t mix_destroy(alg_handle *h)
{
    std::free(instance_of(h));
    return 0;
}

const alg_module_itf mix_itf = {mix_create, mix_destroy};

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *mix_module_itf(void)
{
    return &mix_itf;
}
