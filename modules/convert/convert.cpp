/*
 * convert: sample-format conversion between any two of the six formats.
 *
 * Each direction that the chain configures converts its input format into
 * its output format; rate, channels and period stay the same. Values are
 * carried as fractions of full scale, rounded to nearest (ties to even) and
 * saturated at full scale (see pack_kernels.h for how each format is
 * stored); the results are those of the computation in double, for every
 * pair. The kernel of each direction is chosen at set-config. Equal formats
 * are copied (float samples with NaN and infinities made 0, see
 * pack_kernels.h; every float read counts them).
 *
 * Parameter: "dither", "none" (default: results bit-exact as above) or
 * "tpdf": when a direction reduces to 16 or 8 bits, triangular noise of
 * one step peak (the difference of two uniform values of one step) is
 * added before rounding, so that the error is white noise at a quarter of a
 * step squared, independent of the signal, instead of distortion. It applies
 * to both directions at once, from the next period.
 *
 * Queries: "dither", and "nonfinite_samples" / "rnonfinite_samples".
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "pack_common.h"
#include "pack_kernels.h"

namespace {

using convert_kernel = void (*)(const uint8_t *, uint8_t *, size_t);
// dither_kernel(src, dst, samples, generator state)
using dither_kernel = void (*)(const uint8_t *, uint8_t *, size_t, uint64_t *);

struct convert_direction {
    convert_kernel kernel;
    dither_kernel dithered;  // null where nothing is reduced to 16 or 8 bits
    uint64_t noise;          // the dither generator's state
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
    bool dither;
    pack::nonfinite_count nonfinite;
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

// xorshift64*: its top 32 bits pass the usual tests of uniformity, and a
// step costs a few integer operations.
inline uint64_t next_noise(uint64_t *state)
{
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    return x * 0x2545F4914F6CDD1Dull;
}

// The conversion with TPDF dither: the raw value in steps of Out plus the
// difference of two uniform values of [0, 1), then rounded and saturated.
template <typename In, typename Out>
void dither_kernel_of(const uint8_t *src, uint8_t *dst, size_t samples, uint64_t *state)
{
    using T = pack::work_t<In, Out>;
    constexpr T k = static_cast<T>(pack::scale_between<In, Out>());
    constexpr T unit = T(1.0 / 4294967296.0);
    uint64_t s = *state;
    pack::for_blocks(src, dst, samples, In::width, Out::width, [&s](const uint8_t *b, uint8_t *d) {
        T noise[pack::lanes];
        for (size_t j = 0; j < pack::lanes; j++) {
            const uint64_t r = next_noise(&s);
            noise[j] = (static_cast<T>(r >> 32) - static_cast<T>(r & 0xffffffffu)) * unit;
        }
        pack::map_block_apart<In, Out, T>(b, d,
                                          [&noise](T x, size_t j) { return x * k + noise[j]; });
    });
    *state = s;
}

// Dither serves reductions to 16 or 8 bits from a format of more resolution.
dither_kernel dither_kernel_for(uint32_t in_format, uint32_t out_format)
{
    dither_kernel kernel = nullptr;
    pack::with_format(in_format, [&](auto in) {
        pack::with_format(out_format, [&](auto out) {
            using In = decltype(in);
            using Out = decltype(out);
            if constexpr (!Out::is_float && Out::full <= 32768.0 &&
                          (In::is_float || In::full > Out::full)) {
                kernel = dither_kernel_of<In, Out>;
            }
        });
    });
    return kernel;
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
    d->dithered = dither_kernel_for(in.format, out.format);
    d->noise = 0x9E3779B97F4A7C15ull;  // any state but 0; the same on every run
    d->in_format = in.format;
    d->out_format = out.format;
    d->samples = pack::period_frames(in) * in.channel_num;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

constexpr pack::param_info convert_params[] = {
    {"dither", "enum", nullptr, nullptr, "none", nullptr, "none|tpdf", "set,get",
     "tpdf adds triangular noise of one step before rounding to 16 or 8 bits, none is "
     "bit-exact"},
};

constexpr pack::query_info convert_queries[] = {pack::nonfinite_query, pack::rnonfinite_query};

constexpr pack::module_info convert_info = {
    "convert",
    "1.1.0",
    "sample-format conversion between any two of the six formats",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: any format to any format, same rate, channels and period, "
    "rounded to nearest and saturated at full scale",
    convert_params,
    sizeof(convert_params) / sizeof(convert_params[0]),
    convert_queries,
    sizeof(convert_queries) / sizeof(convert_queries[0]),
};

int32_t set_parameters(convert_instance *c, void *parms)
{
    if (!has_str_parameter(parms, "dither")) {
        return pack::names_nonfinite(parms) ? -EINVAL : -ENOENT;
    }
    char text[16] = {};
    if (parse_str_parameter(parms, "dither", text, sizeof(text)) < 1) {
        return -EINVAL;
    }
    if (std::strcmp(text, "tpdf") == 0) {
        c->dither = true;
    } else if (std::strcmp(text, "none") == 0) {
        c->dither = false;
    } else {
        return -EINVAL;
    }
    return 0;
}

int32_t get_parameters(convert_instance *c, void *parms, uint32_t *reply_size, void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(convert_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "dither")) {
        reply.add("dither", "%s", c->dither ? "tpdf" : "none");
    }
    pack::answer_nonfinite(parms, c->nonfinite, reply);
    return reply.finish(reply_size, reply_data);
}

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
    case ALG_CMD_SET_PARAMETERS: return in_data == nullptr ? -EINVAL : set_parameters(c, in_data);
    case ALG_CMD_GET_PARAMETERS:
        return in_data == nullptr ? -EINVAL : get_parameters(c, in_data, reply_size, reply_data);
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

int32_t convert(convert_direction &d, bool dither, uint64_t *nonfinite, alg_buffer *input,
                alg_buffer *output)
{
    if (d.samples == 0) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    const auto *src = static_cast<const uint8_t *>(input->data);
    auto *dst = static_cast<uint8_t *>(output->data);
    if (d.in_format == AUDIO_FORMAT_PCM_FLOAT) {
        *nonfinite += pack::count_nonfinite(src, d.samples);
    }
    if (d.in_format == d.out_format) {
        if (d.in_format == AUDIO_FORMAT_PCM_FLOAT) {
            pack::clean_floats(src, dst, d.samples);
        } else if (input != output) {
            std::memmove(dst, src, d.out_bytes);
        }
        return 0;
    }
    if (dither && d.dithered != nullptr) {
        d.dithered(src, dst, d.samples, &d.noise);
    } else {
        d.kernel(src, dst, d.samples);
    }
    return 0;
}

int32_t convert_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    if (h == nullptr) {
        return -EINVAL;
    }
    convert_instance *c = instance_of(h);
    return convert(c->forward, c->dither, &c->nonfinite.forward, input, output);
}

int32_t convert_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    if (h == nullptr) {
        return -EINVAL;
    }
    convert_instance *c = instance_of(h);
    return convert(c->reverse, c->dither, &c->nonfinite.reverse, input, output);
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
