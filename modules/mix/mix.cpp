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
 * Other pairs are refused at set-config time. Every format is served; the
 * kernel of each direction is chosen at set-config. Integer results are
 * those of the computation in double (rounded to nearest, ties to even); a
 * float average may differ from it by one unit in the last place. Float
 * samples that are NaN or infinite read as 0 (pack_kernels.h), so that they
 * never reach the other channels of a mix.
 * No parameters; queries "nonfinite_samples" / "rnonfinite_samples" count them.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "algchain.h"
#include "pack_common.h"
#include "pack_kernels.h"

namespace {

enum class mix_kind { none, to_mono, from_mono, stereo_to_quad, quad_to_stereo };

// kernel(src, dst, frames, in_channels, out_channels)
using mix_kernel = void (*)(const uint8_t *, uint8_t *, size_t, uint32_t, uint32_t);

struct mix_direction {
    mix_kind kind;
    mix_kernel kernel;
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

// Maps a block of lanes frames of ni channels at s to lanes frames of no
// channels at d. Input and output are different buffers (their channel
// counts differ), hence the restrict pointers. NI and NO, when not 0, fix
// the counts at compile time so that the map's loops have constant trip
// counts.
template <typename F, uint32_t NI, uint32_t NO, typename Map>
inline void mix_blocks(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no,
                       Map map)
{
    const uint32_t in_ch = NI ? NI : ni;
    const uint32_t out_ch = NO ? NO : no;
    pack::for_blocks(src, dst, frames, size_t{in_ch} * F::width, size_t{out_ch} * F::width,
                     [&](const uint8_t *s, uint8_t *d) { map(s, d, in_ch, out_ch); });
}

// A stored sample as it is written back: the same bits where the format
// allows (integers), else through the work type (float cleaning and
// clipping, 8_24 sign extension).
template <typename F> inline typename F::raw rewrite(typename F::raw r)
{
    if constexpr (F::verbatim) {
        return r;
    } else {
        using T = pack::work_t<F, F>;
        return F::template put<T>(F::template get<T>(r));
    }
}

// The average of a 16-bit pair in integers, ties to even: what the
// computation in double gives.
inline int16_t average(int16_t a, int16_t b)
{
    const int32_t s = int32_t{a} + b;
    const int32_t q = s >> 1;
    return static_cast<int16_t>(q + (s & q & 1));
}

// The average of the channels, summed in channel order. Float samples of
// more than two channels are summed in double: a single-precision sum that
// cancels loses the low bits of its result.
template <typename F, uint32_t NI>
void to_mono(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using T = typename std::conditional<std::is_same<F, pack::fmt_float>::value && NI != 2, double,
                                        pack::work_t<F, F>>::type;
    mix_blocks<F, NI, 1>(
        src, dst, frames, ni, no,
        [](const uint8_t *__restrict s, uint8_t *__restrict out, uint32_t n, uint32_t) {
            for (size_t f = 0; f < pack::lanes; f++) {
                if constexpr (std::is_same<F, pack::fmt_s16>::value && NI == 2) {
                    pack::write_raw<F>(
                        out, f,
                        average(pack::read_raw<F>(s, f * 2), pack::read_raw<F>(s, f * 2 + 1)));
                } else {
                    T sum = 0;  // 0 + x, as the sum in double begins: -0 reads as +0
                    for (uint32_t c = 0; c < n; c++) {
                        sum += F::template get<T>(pack::read_raw<F>(s, f * n + c));
                    }
                    pack::write_raw<F>(out, f, F::template put<T>(sum / static_cast<T>(n)));
                }
            }
        });
}

template <typename F, uint32_t NO>
void from_mono(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using raw = typename F::raw;
    mix_blocks<F, 1, NO>(
        src, dst, frames, ni, no,
        [](const uint8_t *__restrict s, uint8_t *__restrict out, uint32_t, uint32_t n) {
            for (size_t f = 0; f < pack::lanes; f++) {
                const raw v = rewrite<F>(pack::read_raw<F>(s, f));
                for (uint32_t c = 0; c < n; c++) {
                    pack::write_raw<F>(out, f * n + c, v);
                }
            }
        });
}

template <typename F>
void stereo_to_quad(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using raw = typename F::raw;
    mix_blocks<F, 2, 4>(
        src, dst, frames, ni, no,
        [](const uint8_t *__restrict s, uint8_t *__restrict out, uint32_t, uint32_t) {
            for (size_t f = 0; f < pack::lanes; f++) {
                const raw l = rewrite<F>(pack::read_raw<F>(s, f * 2));
                const raw r = rewrite<F>(pack::read_raw<F>(s, f * 2 + 1));
                pack::write_raw<F>(out, f * 4, l);
                pack::write_raw<F>(out, f * 4 + 1, r);
                pack::write_raw<F>(out, f * 4 + 2, l);
                pack::write_raw<F>(out, f * 4 + 3, r);
            }
        });
}

template <typename F>
void quad_to_stereo(const uint8_t *src, uint8_t *dst, size_t frames, uint32_t ni, uint32_t no)
{
    using T = pack::work_t<F, F>;
    mix_blocks<F, 4, 2>(
        src, dst, frames, ni, no,
        [](const uint8_t *__restrict s, uint8_t *__restrict out, uint32_t, uint32_t) {
            for (size_t f = 0; f < pack::lanes; f++) {
                if constexpr (std::is_same<F, pack::fmt_s16>::value) {
                    pack::write_raw<F>(
                        out, f * 2,
                        average(pack::read_raw<F>(s, f * 4), pack::read_raw<F>(s, f * 4 + 2)));
                    pack::write_raw<F>(
                        out, f * 2 + 1,
                        average(pack::read_raw<F>(s, f * 4 + 1), pack::read_raw<F>(s, f * 4 + 3)));
                } else {
                    const T fl = F::template get<T>(pack::read_raw<F>(s, f * 4));
                    const T fr = F::template get<T>(pack::read_raw<F>(s, f * 4 + 1));
                    const T bl = F::template get<T>(pack::read_raw<F>(s, f * 4 + 2));
                    const T br = F::template get<T>(pack::read_raw<F>(s, f * 4 + 3));
                    pack::write_raw<F>(out, f * 2, F::template put<T>((fl + bl) / T(2)));
                    pack::write_raw<F>(out, f * 2 + 1, F::template put<T>((fr + br) / T(2)));
                }
            }
        });
}

template <typename F> mix_kernel kernel_for(mix_kind kind, uint32_t ni, uint32_t no)
{
    switch (kind) {
    case mix_kind::to_mono:
        return ni == 2 ? to_mono<F, 2> : ni == 4 ? to_mono<F, 4> : to_mono<F, 0>;
    case mix_kind::from_mono:
        return no == 2 ? from_mono<F, 2> : no == 4 ? from_mono<F, 4> : from_mono<F, 0>;
    case mix_kind::stereo_to_quad: return stereo_to_quad<F>;
    case mix_kind::quad_to_stereo: return quad_to_stereo<F>;
    default: return nullptr;
    }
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
    mix_kernel kernel = nullptr;
    pack::with_format(in.format, [&](auto f) {
        kernel = kernel_for<decltype(f)>(kind, in.channel_num, out.channel_num);
    });
    if (kernel == nullptr) {
        return -EINVAL;
    }
    d->kind = kind;
    d->kernel = kernel;
    d->format = in.format;
    d->frames = pack::period_frames(in);
    d->in_channels = in.channel_num;
    d->out_channels = out.channel_num;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

constexpr pack::query_info mix_queries[] = {pack::nonfinite_query, pack::rnonfinite_query};

constexpr pack::module_info mix_info = {
    "mix",
    "1.1.0",
    "channel-count conversion",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: N to 1 (average), 1 to N (copy), 2 to 4 (front pair to the "
    "back), 4 to 2 (front and back averaged), same rate, format and period on both sides",
    nullptr,
    0,
    mix_queries,
    sizeof(mix_queries) / sizeof(mix_queries[0]),
};

int32_t get_parameters(mix_instance *m, void *parms, uint32_t *reply_size, void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(mix_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    pack::answer_nonfinite(parms, m->nonfinite, reply);
    return reply.finish(reply_size, reply_data);
}

int32_t mix_command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                    uint32_t *reply_size, void *reply_data)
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
    case ALG_CMD_SET_PARAMETERS:  // no parameters; the counts are read-only
        return in_data != nullptr && pack::names_nonfinite(in_data) ? -EINVAL : -ENOENT;
    case ALG_CMD_GET_PARAMETERS:
        return in_data == nullptr ? -EINVAL : get_parameters(m, in_data, reply_size, reply_data);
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

int32_t mix(const mix_direction &d, uint64_t *nonfinite, alg_buffer *input, alg_buffer *output)
{
    if (d.kind == mix_kind::none) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    if (d.format == AUDIO_FORMAT_PCM_FLOAT) {
        *nonfinite += pack::count_nonfinite(static_cast<const uint8_t *>(input->data),
                                            size_t{d.frames} * d.in_channels);
    }
    d.kernel(static_cast<const uint8_t *>(input->data), static_cast<uint8_t *>(output->data),
             d.frames, d.in_channels, d.out_channels);
    return 0;
}

int32_t mix_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr
               ? -EINVAL
               : mix(instance_of(h)->forward, &instance_of(h)->nonfinite.forward, input, output);
}

int32_t mix_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr
               ? -EINVAL
               : mix(instance_of(h)->reverse, &instance_of(h)->nonfinite.reverse, input, output);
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
