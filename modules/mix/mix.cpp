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
 * Other pairs are refused at set-config time, as are channel planes
 * (NONE_INTERLACED) on a side of more than one channel: the module
 * processes interleaved frames. Every format is served; the
 * kernel of each direction is chosen at set-config. Integer results are
 * those of the computation in double (rounded to nearest, ties to even); a
 * float average may differ from it by one unit in the last place. Float
 * samples that are NaN or infinite read as 0 (pack_kernels.h), so that they
 * never reach the other channels of a mix.
 * No parameters; queries "nonfinite_samples" / "rnonfinite_samples" count them,
 * and "latency_frames" / "rlatency_frames" answer 0.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "mix_kernels.h"
#include "pack_common.h"
#include "pack_module.h"
#include "pack_stream_kernels.h"

namespace {

enum class mix_kind { none, to_mono, from_mono, stereo_to_quad, quad_to_stereo };

struct mix_direction {
    mix_kind kind;
    mix_kernel kernel;  // of the CPU path (pack_cpu.h)
    const pack::stream_kernels *floats;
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
    pack::nonfinite_count nonfinite;
};

struct mix_module : pack::module_base<mix_instance> {
    static constexpr const char *name = "mix";
    PACK_MODULE_HOOKS;
};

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

// The kernel of a map and format on the CPU path of this library, chosen
// once at set-config; null for a format the mix does not know.
mix_kernel kernel_for(mix_kind kind, uint32_t format, uint32_t ni, uint32_t no)
{
    const mix_kernels &table = PACK_TABLE_FOR(mix_kernel_table, pack::active_cpu_path());
    for (const mix_format_kernels &k : table.formats) {
        if (k.format != format) {
            continue;
        }
        switch (kind) {
        case mix_kind::to_mono: return ni == 2 ? k.to_mono_2 : ni == 4 ? k.to_mono_4 : k.to_mono_n;
        case mix_kind::from_mono:
            return no == 2 ? k.from_mono_2 : no == 4 ? k.from_mono_4 : k.from_mono_n;
        case mix_kind::stereo_to_quad: return k.stereo_to_quad;
        case mix_kind::quad_to_stereo: return k.quad_to_stereo;
        default: return nullptr;
        }
    }
    return nullptr;
}

int32_t configure(mix_direction *d, const alg_module_cfg *cfg)
{
    if (cfg == nullptr || !pack::is_stream(cfg->input) || !pack::is_stream(cfg->output)) {
        return -EINVAL;
    }
    const alg_cfg &in = cfg->input;
    const alg_cfg &out = cfg->output;
    mix_kind kind = kind_of(in.channel_num, out.channel_num);
    if (kind == mix_kind::none || pack::holds_planes(in) || pack::holds_planes(out) ||
        in.sample_rate != out.sample_rate || in.format != out.format ||
        pack::period_frames(in) != pack::period_frames(out)) {
        return -EINVAL;
    }
    const mix_kernel kernel = kernel_for(kind, in.format, in.channel_num, out.channel_num);
    if (kernel == nullptr) {
        return -EINVAL;
    }
    d->kind = kind;
    d->kernel = kernel;
    d->floats = &PACK_TABLE_FOR(stream_kernel_table, pack::active_cpu_path());
    d->format = in.format;
    d->frames = pack::period_frames(in);
    d->in_channels = in.channel_num;
    d->out_channels = out.channel_num;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

// Each period leaves in the call it came in: the module delays nothing.
constexpr pack::query_info mix_queries[] = {
    {"latency_frames", "int", "frames", "forward delay in output frames: 0"},
    {"rlatency_frames", "int", "frames", "reverse delay in output frames: 0"},
    pack::nonfinite_query,
    pack::rnonfinite_query,
};

bool names_read_only(void *parms)
{
    return pack::names_nonfinite(parms) || has_str_parameter(parms, "latency_frames") ||
           has_str_parameter(parms, "rlatency_frames");
}

constexpr pack::module_info mix_info = {
    "mix",
    "1.1.0",
    "channel-count conversion",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: N to 1 (average), 1 to N (copy), 2 to 4 (front pair to the "
    "back), 4 to 2 (front and back averaged), same rate, format and period on both sides, "
    "interleaved frames",
    nullptr,
    0,
    mix_queries,
    sizeof(mix_queries) / sizeof(mix_queries[0]),
};

int32_t mix_module::get_parameters(mix_instance *m, void *parms, uint32_t *reply_size,
                                   void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(mix_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    // Nothing is held back, in either direction.
    if (has_str_parameter(parms, "latency_frames")) {
        reply.add("latency_frames", "%d", 0);
    }
    if (has_str_parameter(parms, "rlatency_frames")) {
        reply.add("rlatency_frames", "%d", 0);
    }
    pack::answer_nonfinite(parms, m->nonfinite, reply);
    return reply.finish(reply_size, reply_data);
}

int32_t mix_module::set_config(mix_instance *m, const alg_module_cfg *cfg, bool reverse)
{
    return configure(reverse ? &m->reverse : &m->forward, cfg);
}

int32_t mix_module::init(mix_instance *m)
{
    return m->forward.kind == mix_kind::none && m->reverse.kind == mix_kind::none ? -EINVAL : 0;
}

// No parameters; the queries are read-only.
int32_t mix_module::set_parameters(mix_instance *, void *parms)
{
    return names_read_only(parms) ? -EINVAL : -ENOENT;
}

// Inlined into both process calls: a call less per period, which counts
// where a period takes a few nanoseconds.
inline int32_t mix(const mix_direction &d, uint64_t *nonfinite, alg_buffer *input,
                   alg_buffer *output)
{
    if (d.kind == mix_kind::none) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    if (d.format == AUDIO_FORMAT_PCM_FLOAT) {
        *nonfinite += d.floats->count_nonfinite(static_cast<const uint8_t *>(input->data),
                                                size_t{d.frames} * d.in_channels);
    }
    d.kernel(static_cast<const uint8_t *>(input->data), static_cast<uint8_t *>(output->data),
             d.frames, d.in_channels, d.out_channels);
    return 0;
}

int32_t mix_module::process(mix_instance *m, alg_buffer *input, alg_buffer *output)
{
    return mix(m->forward, &m->nonfinite.forward, input, output);
}

int32_t mix_module::reverse_process(mix_instance *m, alg_buffer *input, alg_buffer *output)
{
    return mix(m->reverse, &m->nonfinite.reverse, input, output);
}

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *mix_module_itf(void)
{
    return pack::module_interface<mix_module>();
}
