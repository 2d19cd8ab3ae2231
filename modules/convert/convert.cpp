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
 * Layout: interleaved frames or channel planes (NONE_INTERLACED) on either
 * side; where the two sides differ, the converted period is rearranged
 * from the input's layout into the output's, through a period of scratch
 * made at set-config.
 *
 * Parameter: "dither", "none" (default: results bit-exact as above) or
 * "tpdf": when a direction reduces to 16 or 8 bits, triangular noise of
 * one step peak (the difference of two uniform values of one step) is
 * added before rounding, so that the error is white noise at a quarter of a
 * step squared, independent of the signal, instead of distortion. It applies
 * to both directions at once, from the next period.
 *
 * Queries: "dither", "nonfinite_samples" / "rnonfinite_samples", and
 * "latency_frames" / "rlatency_frames", 0.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "convert_kernels.h"
#include "pack_common.h"
#include "pack_module.h"
#include "pack_stream_kernels.h"

namespace {

struct convert_direction {
    convert_kernel kernel;   // of the CPU path (pack_cpu.h)
    dither_kernel dithered;  // null where nothing is reduced to 16 or 8 bits
    const pack::stream_kernels *floats;
    uint64_t noise;  // the dither generator's state
    uint32_t in_format;
    uint32_t out_format;
    uint32_t samples;  // over all channels, per period
    uint32_t in_bytes;
    uint32_t out_bytes;
    uint32_t frames;
    uint32_t channels;
    uint8_t *scratch;  // one output period in the input's layout; null when the layouts agree
    bool to_planes;    // the rearrangement, where there is one
};

struct convert_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    convert_direction forward;
    convert_direction reverse;
    bool dither;
    pack::nonfinite_count nonfinite;
};

struct convert_module : pack::module_base<convert_instance> {
    static constexpr const char *name = "convert";
    PACK_MODULE_HOOKS;
    static void release(convert_instance *c);
};

// The kernels of a pair on the CPU path of this library, chosen once at
// set-config; a convert kernel for every pair of known formats.
bool choose_kernels(convert_direction *d, uint32_t in_format, uint32_t out_format)
{
    if (!pack::is_known_format(in_format) || !pack::is_known_format(out_format)) {
        return false;
    }
    const pack::cpu_path path = pack::active_cpu_path();
    const convert_kernels &table = PACK_TABLE_FOR(convert_kernel_table, path);
    d->kernel = table.convert[in_format - 1][out_format - 1];
    d->dithered = table.dithered[in_format - 1][out_format - 1];
    d->floats = &PACK_TABLE_FOR(stream_kernel_table, path);
    return true;
}

int32_t configure(convert_direction *d, const alg_module_cfg *cfg)
{
    std::free(d->scratch);
    *d = convert_direction{};
    if (cfg == nullptr || !pack::is_stream(cfg->input) || !pack::is_stream(cfg->output)) {
        return -EINVAL;
    }
    const alg_cfg &in = cfg->input;
    const alg_cfg &out = cfg->output;
    if (in.sample_rate != out.sample_rate || in.channel_num != out.channel_num ||
        pack::period_frames(in) != pack::period_frames(out)) {
        return -EINVAL;
    }
    if (!choose_kernels(d, in.format, out.format)) {
        return -EINVAL;
    }
    d->noise = 0x9E3779B97F4A7C15ull;  // any state but 0; the same on every run
    d->in_format = in.format;
    d->out_format = out.format;
    d->samples = pack::period_frames(in) * in.channel_num;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    d->frames = pack::period_frames(in);
    d->channels = in.channel_num;
    if (pack::holds_planes(in) != pack::holds_planes(out)) {
        d->to_planes = pack::holds_planes(out);
        d->scratch = static_cast<uint8_t *>(std::calloc(1, d->out_bytes));
        if (d->scratch == nullptr) {
            *d = convert_direction{};
            return -ENOMEM;
        }
    }
    return 0;
}

constexpr pack::param_info convert_params[] = {
    {"dither", "enum", nullptr, nullptr, "none", nullptr, "none|tpdf", "set,get",
     "tpdf adds triangular noise of one step before rounding to 16 or 8 bits, none is "
     "bit-exact"},
};

// Each period leaves in the call it came in: the module delays nothing.
constexpr pack::query_info convert_queries[] = {
    {"latency_frames", "int", "frames", "forward delay in output frames: 0"},
    {"rlatency_frames", "int", "frames", "reverse delay in output frames: 0"},
    pack::nonfinite_query,
    pack::rnonfinite_query,
};

constexpr pack::module_info convert_info = {
    "convert",
    "1.1.0",
    "sample-format conversion between any two of the six formats",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: any format to any format, same rate, channels and period, "
    "rounded to nearest and saturated at full scale, interleaved or planar on each side",
    convert_params,
    sizeof(convert_params) / sizeof(convert_params[0]),
    convert_queries,
    sizeof(convert_queries) / sizeof(convert_queries[0]),
};

int32_t convert_module::set_parameters(convert_instance *c, void *parms)
{
    if (!has_str_parameter(parms, "dither")) {
        const bool read_only = pack::names_nonfinite(parms) ||
                               has_str_parameter(parms, "latency_frames") ||
                               has_str_parameter(parms, "rlatency_frames");
        return read_only ? -EINVAL : -ENOENT;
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

int32_t convert_module::get_parameters(convert_instance *c, void *parms, uint32_t *reply_size,
                                       void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(convert_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "dither")) {
        reply.add("dither", "%s", c->dither ? "tpdf" : "none");
    }
    // Nothing is held back, in either direction.
    if (has_str_parameter(parms, "latency_frames")) {
        reply.add("latency_frames", "%d", 0);
    }
    if (has_str_parameter(parms, "rlatency_frames")) {
        reply.add("rlatency_frames", "%d", 0);
    }
    pack::answer_nonfinite(parms, c->nonfinite, reply);
    return reply.finish(reply_size, reply_data);
}

int32_t convert_module::set_config(convert_instance *c, const alg_module_cfg *cfg, bool reverse)
{
    return configure(reverse ? &c->reverse : &c->forward, cfg);
}

int32_t convert_module::init(convert_instance *c)
{
    return c->forward.samples == 0 && c->reverse.samples == 0 ? -EINVAL : 0;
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
    auto *out = static_cast<uint8_t *>(output->data);
    uint8_t *dst = d.scratch != nullptr ? d.scratch : out;
    if (d.in_format == AUDIO_FORMAT_PCM_FLOAT) {
        *nonfinite += d.floats->count_nonfinite(src, d.samples);
    }
    if (d.in_format == d.out_format && d.in_format == AUDIO_FORMAT_PCM_FLOAT) {
        d.floats->clean_floats(src, dst, d.samples);
    } else if (d.in_format == d.out_format) {
        if (src != dst) {
            std::memmove(dst, src, d.out_bytes);
        }
    } else if (dither && d.dithered != nullptr) {
        d.dithered(src, dst, d.samples, &d.noise);
    } else {
        d.kernel(src, dst, d.samples);
    }
    if (d.scratch != nullptr) {
        pack::move_samples(d.scratch, out, d.frames, d.channels, get_byte_width(d.out_format),
                           d.to_planes);
    }
    return 0;
}

int32_t convert_module::process(convert_instance *c, alg_buffer *input, alg_buffer *output)
{
    return convert(c->forward, c->dither, &c->nonfinite.forward, input, output);
}

int32_t convert_module::reverse_process(convert_instance *c, alg_buffer *input, alg_buffer *output)
{
    return convert(c->reverse, c->dither, &c->nonfinite.reverse, input, output);
}

void convert_module::release(convert_instance *c)
{
    std::free(c->forward.scratch);
    std::free(c->reverse.scratch);
}

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *convert_module_itf(void)
{
    return pack::module_interface<convert_module>();
}
