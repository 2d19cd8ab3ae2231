/*
 * resample: sample-rate conversion on the speexdsp resampler.
 *
 * Each direction that the chain configures converts between two of the
 * store file's sample rates; channels and format stay the same, and both
 * sides cover the same period. Every call outputs exactly one output
 * period: the input of each period is queued and the resampler takes from
 * the queue what that period needs (a few frames may wait for the next
 * call). The output is delayed by a constant latency, answered in output
 * frames to "latency_frames" (forward) and "rlatency_frames" (reverse).
 *
 * Samples pass through the resampler as floats, so 32-bit input keeps 24
 * bits of precision. When a period does not hold a whole number of frames
 * at both rates (11025 Hz at 20 ms is 220 frames, not 220.5), the ratio
 * follows the frame counts, so that the queue never runs dry or over.
 *
 * Parameter: "quality", 0 (fastest) to 10 (best), default 5; it applies to
 * both directions at once and changes the latency.
 */
#include <speex/speex_resampler.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "algchain.h"
#include "pack_common.h"
#include "pack_kernels.h"

namespace {

constexpr int32_t default_quality = 5;

// Samples of the stream into the resampler's floats and back.
using load_kernel = void (*)(const uint8_t *, uint8_t *, size_t);
using store_kernel = void (*)(const uint8_t *, uint8_t *, size_t);

struct resample_direction {
    load_kernel load;
    store_kernel store;
    alg_cfg in;
    alg_cfg out;
    uint32_t in_frames;
    uint32_t out_frames;
    uint32_t in_bytes;
    uint32_t out_bytes;
    SpeexResamplerState *state;  // made at init
    float *queue;                // input frames not yet consumed, interleaved
    uint32_t queued;             // frames in queue
    uint32_t queue_frames;       // capacity of queue in frames
    float *result;               // one output period, interleaved
};

struct resample_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    resample_direction forward;
    resample_direction reverse;
    int32_t quality;
};

resample_instance *instance_of(alg_handle *h)
{
    return reinterpret_cast<resample_instance *>(h);
}

void release(resample_direction *d)
{
    if (d->state != nullptr) {
        speex_resampler_destroy(d->state);
        d->state = nullptr;
    }
    std::free(d->queue);
    std::free(d->result);
    d->queue = nullptr;
    d->result = nullptr;
    d->queued = 0;
}

bool is_configured(const resample_direction &d)
{
    return d.in_frames != 0;
}

template <typename F> void load_of(const uint8_t *src, uint8_t *queue, size_t samples)
{
    pack::convert_samples<F, pack::fmt_raw_float>(src, queue, samples);
}

template <typename F> void store_of(const uint8_t *result, uint8_t *dst, size_t samples)
{
    pack::convert_samples<pack::fmt_raw_float, F>(result, dst, samples);
}

int32_t set_config(resample_direction *d, const alg_module_cfg *cfg)
{
    release(d);
    *d = resample_direction{};
    if (cfg == nullptr || !pack::is_stream(cfg->input) || !pack::is_stream(cfg->output)) {
        return -EINVAL;
    }
    const alg_cfg &in = cfg->input;
    const alg_cfg &out = cfg->output;
    if (!pack::is_store_rate(in.sample_rate) || !pack::is_store_rate(out.sample_rate) ||
        in.channel_num != out.channel_num || in.format != out.format) {
        return -EINVAL;
    }
    // Both sides must cover the same period, within 1 %.
    const uint64_t a = uint64_t{pack::period_frames(in)} * out.sample_rate;
    const uint64_t b = uint64_t{pack::period_frames(out)} * in.sample_rate;
    if ((a > b ? a - b : b - a) * 100 > a) {
        return -EINVAL;
    }
    pack::with_format(in.format, [d](auto f) {
        d->load = load_of<decltype(f)>;
        d->store = store_of<decltype(f)>;
    });
    d->in = in;
    d->out = out;
    d->in_frames = pack::period_frames(in);
    d->out_frames = pack::period_frames(out);
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

int32_t prepare(resample_direction *d, int32_t quality)
{
    if (!is_configured(*d)) {
        return 0;
    }
    release(d);
    const uint32_t channels = d->in.channel_num;
    int err = 0;
    d->state = speex_resampler_init_frac(channels, d->in_frames, d->out_frames, d->in.sample_rate,
                                         d->out.sample_rate, quality, &err);
    // The queue holds a new period and what the last call left (less than a period).
    d->queue_frames = 2 * d->in_frames;
    d->queue = static_cast<float *>(std::calloc(size_t{d->queue_frames} * channels, sizeof(float)));
    d->result = static_cast<float *>(std::calloc(size_t{d->out_frames} * channels, sizeof(float)));
    if (d->state == nullptr || d->queue == nullptr || d->result == nullptr) {
        release(d);
        return -ENOMEM;
    }
    return 0;
}

int32_t latency_of(const resample_direction &d)
{
    return d.state != nullptr ? speex_resampler_get_output_latency(d.state) : -1;
}

int32_t set_parameters(resample_instance *r, void *parms)
{
    int32_t quality = r->quality;
    int32_t result = pack::read_int_in(parms, "quality", 0, 10, &quality);
    if (result == -ENOENT) {
        // The latencies can be asked for, not set.
        bool read_only = has_str_parameter(parms, "latency_frames") ||
                         has_str_parameter(parms, "rlatency_frames");
        return read_only ? -EINVAL : -ENOENT;
    }
    if (result != 0) {
        return result;
    }
    // speexdsp rebuilds its filter for a new quality and reports a failed
    // allocation; then both directions go back to the old quality, so that
    // neither is left on a filter the other does not use.
    for (resample_direction *d : {&r->forward, &r->reverse}) {
        if (d->state != nullptr && speex_resampler_set_quality(d->state, quality) != 0) {
            for (resample_direction *back : {&r->forward, &r->reverse}) {
                if (back->state != nullptr) {
                    speex_resampler_set_quality(back->state, r->quality);
                }
            }
            return -ENOMEM;
        }
    }
    r->quality = quality;
    return 0;
}

constexpr pack::param_info resample_params[] = {
    {"quality", "int", "0", "10", "5", nullptr, nullptr, "set,get",
     "speexdsp quality from 0 (fastest) to 10 (best) for both directions, changes the latency"},
};

constexpr pack::query_info resample_queries[] = {
    {"latency_frames", "int", "frames", "forward delay in output frames"},
    {"rlatency_frames", "int", "frames", "reverse delay in output frames"},
};

constexpr pack::module_info resample_info = {
    "resample",
    "1.0.0",
    "sample-rate conversion on the speexdsp resampler",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: between any two store sample rates, same channels and format, "
    "both sides the same period within 1 %, one output period per call",
    resample_params,
    sizeof(resample_params) / sizeof(resample_params[0]),
    resample_queries,
    sizeof(resample_queries) / sizeof(resample_queries[0]),
};

int32_t get_parameters(resample_instance *r, void *parms, uint32_t *reply_size, void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(resample_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "quality")) {
        reply.add("quality", "%d", r->quality);
    }
    if (has_str_parameter(parms, "latency_frames") && r->forward.state != nullptr) {
        reply.add("latency_frames", "%d", latency_of(r->forward));
    }
    if (has_str_parameter(parms, "rlatency_frames") && r->reverse.state != nullptr) {
        reply.add("rlatency_frames", "%d", latency_of(r->reverse));
    }
    return reply.finish(reply_size, reply_data);
}

int32_t resample_command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                         uint32_t *reply_size, void *reply_data)
{
    resample_instance *r = instance_of(h);
    if (r == nullptr) {
        return -EINVAL;
    }
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: return set_config(&r->forward, pack::module_cfg_of(in_size, in_data));
    case ALG_CMD_SET_RCONFIG: return set_config(&r->reverse, pack::module_cfg_of(in_size, in_data));
    case ALG_CMD_INIT: {
        if (!is_configured(r->forward) && !is_configured(r->reverse)) {
            return -EINVAL;
        }
        int32_t result = prepare(&r->forward, r->quality);
        if (result == 0) {
            result = prepare(&r->reverse, r->quality);
        }
        return result;
    }
    case ALG_CMD_START:
    case ALG_CMD_STOP: return 0;
    case ALG_CMD_SET_PARAMETERS: return in_data == nullptr ? -EINVAL : set_parameters(r, in_data);
    case ALG_CMD_GET_PARAMETERS:
        return in_data == nullptr ? -EINVAL : get_parameters(r, in_data, reply_size, reply_data);
    default: return -EINVAL;
    }
}

int32_t resample_get_descriptor(alg_handle *, alg_descriptor *descriptor)
{
    if (descriptor == nullptr) {
        return -EINVAL;
    }
    descriptor->name = "resample";
    return 0;
}

int32_t resample(resample_direction &d, alg_buffer *input, alg_buffer *output)
{
    if (d.state == nullptr) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    const uint32_t channels = d.in.channel_num;
    if (d.queued + d.in_frames > d.queue_frames) {
        d.queued = 0;  // cannot happen with an exact ratio; never overrun
    }
    float *tail = d.queue + size_t{d.queued} * channels;
    d.load(static_cast<const uint8_t *>(input->data), reinterpret_cast<uint8_t *>(tail),
           size_t{d.in_frames} * channels);
    d.queued += d.in_frames;

    spx_uint32_t consumed = d.queued;
    spx_uint32_t produced = d.out_frames;
    speex_resampler_process_interleaved_float(d.state, d.queue, &consumed, d.result, &produced);
    if (consumed > d.queued) {
        consumed = d.queued;
    }
    d.queued -= consumed;
    std::memmove(d.queue, d.queue + size_t{consumed} * channels,
                 size_t{d.queued} * channels * sizeof(float));
    const uint32_t out_samples = d.out_frames * channels;
    for (uint32_t i = produced * channels; i < out_samples; i++) {
        d.result[i] = 0.0f;  // never short either, but keep the period whole
    }

    d.store(reinterpret_cast<const uint8_t *>(d.result), static_cast<uint8_t *>(output->data),
            out_samples);
    return 0;
}

int32_t resample_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr ? -EINVAL : resample(instance_of(h)->forward, input, output);
}

int32_t resample_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    return h == nullptr ? -EINVAL : resample(instance_of(h)->reverse, input, output);
}

int32_t resample_create(alg_handle **handle)
{
    if (handle == nullptr) {
        return -EINVAL;
    }
    auto *r = static_cast<resample_instance *>(std::calloc(1, sizeof(resample_instance)));
    if (r == nullptr) {
        return -ENOMEM;
    }
    r->handle.command = resample_command;
    r->handle.get_descriptor = resample_get_descriptor;
    r->handle.process = resample_process;
    r->handle.reverse_process = resample_reverse_process;
    r->quality = default_quality;
    *handle = &r->handle;
    return 0;
}

int32_t resample_destroy(alg_handle *h)
{
    resample_instance *r = instance_of(h);
    if (r != nullptr) {
        release(&r->forward);
        release(&r->reverse);
        std::free(r);
    }
    return 0;
}

const alg_module_itf resample_itf = {resample_create, resample_destroy};

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *resample_module_itf(void)
{
    return &resample_itf;
}
