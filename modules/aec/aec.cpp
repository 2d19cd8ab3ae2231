/*
 * aec: acoustic echo cancellation on the speexdsp echo canceller, followed
 * by its preprocessor (noise suppression and residual echo suppression).
 *
 * The forward direction is the microphone, the reverse direction the
 * far-end reference that the device plays. Both are 16-bit mono at 8, 16 or
 * 48 kHz, with the same rate and period (at most 20 ms), and each has equal
 * input and output sides: the microphone is cleaned in place, the reference
 * passes through unchanged.
 *
 * Per period the HAL calls reverse processing first, with the reference
 * being played, then forward processing with the microphone block captured
 * over the same period. reverse_process keeps the reference; process
 * cancels its echo from the microphone. A forward call without a new
 * reference since the last one cancels against silence.
 *
 * Parameters: "filter_ms", the echo tail the filter covers, 10 to 500 ms
 * (default 100; a change restarts the adaptation); "denoise", 0 or 1
 * (default 1). Queries answer "filter_ms=<n>" and "denoise=<0|1>", and
 * "latency_frames" / "rlatency_frames" the delay of each direction: the
 * microphone leaves one period late, the reference at once.
 * Parameters set before the first period apply to it.
 *
 * Memory: init and a change of filter_ms allocate (speexdsp builds a new
 * echo state for a new filter length); processing never does. The module's
 * own allocations come first and are checked, speexdsp's constructors are
 * checked for null, and a filter_ms change builds the new echo state before
 * it lets the old one go, so every failure the module can see ends in
 * -ENOMEM with nothing leaked and, for a change, the old filter kept. What
 * remains: speexdsp does not check its own allocations inside
 * speex_echo_state_init and speex_preprocess_state_init (about 60 of them
 * for 16 kHz and 20 ms, about 30 for a new echo state), so an allocation
 * that fails inside them either writes through a null pointer at once or
 * leaves a null in speexdsp's state that a later period writes through;
 * either ends the process, and nothing outside speexdsp can detect it.
 */
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "pack_common.h"

namespace {

constexpr int32_t default_filter_ms = 100;
constexpr int32_t min_filter_ms = 10;
constexpr int32_t max_filter_ms = 500;

struct aec_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    alg_cfg mic;        // forward stream
    alg_cfg ref;        // reverse stream
    uint32_t frames;
    int32_t filter_ms;
    int32_t denoise;
    SpeexEchoState *echo;  // made at init
    SpeexPreprocessState *pre;
    int16_t *far_end;  // the reference of the current period
    int16_t *clean;    // the microphone with the echo removed
    bool far_end_fresh;
};

aec_instance *instance_of(alg_handle *h)
{
    return reinterpret_cast<aec_instance *>(h);
}

void release(aec_instance *a)
{
    if (a->pre != nullptr) {
        speex_preprocess_state_destroy(a->pre);
        a->pre = nullptr;
    }
    if (a->echo != nullptr) {
        speex_echo_state_destroy(a->echo);
        a->echo = nullptr;
    }
    std::free(a->far_end);
    std::free(a->clean);
    a->far_end = nullptr;
    a->clean = nullptr;
}

bool is_aec_stream(const alg_module_cfg &c)
{
    const alg_cfg &s = c.input;
    if (!pack::is_stream(s) || !pack::same_stream(s, c.output)) {
        return false;
    }
    if (s.channel_num != 1 || s.format != AUDIO_FORMAT_PCM_16_BIT) {
        return false;
    }
    if (s.sample_rate != 8000 && s.sample_rate != 16000 && s.sample_rate != 48000) {
        return false;
    }
    return pack::period_frames(s) <= s.sample_rate / 50;
}

int32_t set_config(aec_instance *a, const alg_module_cfg *cfg, bool reverse)
{
    release(a);  // a new configuration needs a new init
    alg_cfg &kept = reverse ? a->ref : a->mic;
    kept = alg_cfg{};
    if (cfg == nullptr || !is_aec_stream(*cfg)) {
        return -EINVAL;
    }
    kept = cfg->input;
    return 0;
}

SpeexEchoState *make_echo(const aec_instance *a)
{
    int rate = static_cast<int>(a->mic.sample_rate);
    int taps = a->filter_ms * rate / 1000;
    SpeexEchoState *echo = speex_echo_state_init(static_cast<int>(a->frames), taps);
    if (echo != nullptr) {
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    return echo;
}

int32_t init(aec_instance *a)
{
    if (!has_alg_config(&a->mic) || !has_alg_config(&a->ref) ||
        !pack::same_stream(a->mic, a->ref)) {
        return -EINVAL;
    }
    release(a);
    a->frames = pack::period_frames(a->mic);
    // Our own buffers first, checked, so that a shortage found here costs
    // nothing of speexdsp's; its constructors come last.
    a->far_end = static_cast<int16_t *>(std::calloc(a->frames, sizeof(int16_t)));
    a->clean = static_cast<int16_t *>(std::calloc(a->frames, sizeof(int16_t)));
    if (a->far_end == nullptr || a->clean == nullptr) {
        release(a);
        return -ENOMEM;
    }
    a->echo = make_echo(a);
    if (a->echo == nullptr) {
        release(a);
        return -ENOMEM;
    }
    a->pre = speex_preprocess_state_init(static_cast<int>(a->frames),
                                         static_cast<int>(a->mic.sample_rate));
    if (a->pre == nullptr) {
        release(a);
        return -ENOMEM;
    }
    speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_ECHO_STATE, a->echo);
    speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_DENOISE, &a->denoise);
    a->far_end_fresh = false;
    return 0;
}

int32_t set_parameters(aec_instance *a, void *parms)
{
    int32_t filter_ms = a->filter_ms;
    int32_t denoise = a->denoise;
    int32_t r_filter =
        pack::read_int_in(parms, "filter_ms", min_filter_ms, max_filter_ms, &filter_ms);
    int32_t r_denoise = pack::read_int_in(parms, "denoise", 0, 1, &denoise);
    if (r_filter == -ENOENT && r_denoise == -ENOENT) {
        // The latencies can be asked for, not set.
        const bool read_only = has_str_parameter(parms, "latency_frames") ||
                               has_str_parameter(parms, "rlatency_frames");
        return read_only ? -EINVAL : -ENOENT;
    }
    if ((r_filter != 0 && r_filter != -ENOENT) || (r_denoise != 0 && r_denoise != -ENOENT)) {
        return -EINVAL;  // nothing applied
    }
    if (a->echo != nullptr && filter_ms != a->filter_ms) {
        const int32_t old_ms = a->filter_ms;
        a->filter_ms = filter_ms;
        SpeexEchoState *echo = make_echo(a);
        if (echo == nullptr) {
            a->filter_ms = old_ms;
            return -ENOMEM;
        }
        speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
        speex_echo_state_destroy(a->echo);
        a->echo = echo;
    }
    a->filter_ms = filter_ms;
    a->denoise = denoise;
    if (a->pre != nullptr) {
        speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_DENOISE, &a->denoise);
    }
    return 0;
}

constexpr pack::param_info aec_params[] = {
    {"filter_ms", "int", "10", "500", "100", "ms", nullptr, "set,get",
     "echo tail the filter covers, a change restarts the adaptation"},
    {"denoise", "bool", "0", "1", "1", nullptr, nullptr, "set,get",
     "noise suppression after the echo canceller"},
};

constexpr pack::query_info aec_queries[] = {
    {"latency_frames", "int", "frames",
     "delay of the microphone: one period, the preprocessor's overlap"},
    {"rlatency_frames", "int", "frames", "delay of the reference: 0, it passes unchanged"},
};

// speexdsp's preprocessor analyses a window of two periods and adds each
// period's output to the overlap it keeps: the microphone leaves one period late.
uint32_t latency_frames(const aec_instance *a)
{
    return pack::period_frames(a->mic);
}

constexpr pack::module_info aec_info = {
    "aec",
    "1.0.0",
    "acoustic echo cancellation on the speexdsp echo canceller and preprocessor",
    "PCM_16_BIT",
    "mono at 8000, 16000 or 48000 Hz, period up to 20 ms, forward the microphone and reverse "
    "the far-end reference, both needed, equal sides and the same stream",
    aec_params,
    sizeof(aec_params) / sizeof(aec_params[0]),
    aec_queries,
    sizeof(aec_queries) / sizeof(aec_queries[0]),
};

int32_t get_parameters(aec_instance *a, void *parms, uint32_t *reply_size, void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(aec_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "filter_ms")) {
        reply.add("filter_ms", "%d", a->filter_ms);
    }
    if (has_str_parameter(parms, "denoise")) {
        reply.add("denoise", "%d", a->denoise);
    }
    // A latency is known once its direction is configured.
    if (has_str_parameter(parms, "latency_frames") && has_alg_config(&a->mic)) {
        reply.add("latency_frames", "%u", latency_frames(a));
    }
    if (has_str_parameter(parms, "rlatency_frames") && has_alg_config(&a->ref)) {
        reply.add("rlatency_frames", "%d", 0);
    }
    return reply.finish(reply_size, reply_data);
}

int32_t aec_command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                    uint32_t *reply_size, void *reply_data)
{
    aec_instance *a = instance_of(h);
    if (a == nullptr) {
        return -EINVAL;
    }
    switch (cmd) {
    case ALG_CMD_SET_CONFIG: return set_config(a, pack::module_cfg_of(in_size, in_data), false);
    case ALG_CMD_SET_RCONFIG: return set_config(a, pack::module_cfg_of(in_size, in_data), true);
    case ALG_CMD_INIT: return init(a);
    case ALG_CMD_START:
    case ALG_CMD_STOP: return 0;
    case ALG_CMD_SET_PARAMETERS: return in_data == nullptr ? -EINVAL : set_parameters(a, in_data);
    case ALG_CMD_GET_PARAMETERS:
        return in_data == nullptr ? -EINVAL : get_parameters(a, in_data, reply_size, reply_data);
    default: return -EINVAL;
    }
}

int32_t aec_get_descriptor(alg_handle *, alg_descriptor *descriptor)
{
    if (descriptor == nullptr) {
        return -EINVAL;
    }
    descriptor->name = "aec";
    return 0;
}

// The microphone: cancel the echo of the kept reference, then the preprocessor.
int32_t aec_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    aec_instance *a = instance_of(h);
    if (a == nullptr || a->echo == nullptr) {
        return -ENOSYS;
    }
    const size_t bytes = size_t{a->frames} * sizeof(int16_t);
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    if (!a->far_end_fresh) {
        std::memset(a->far_end, 0, bytes);
    }
    speex_echo_cancellation(a->echo, static_cast<const spx_int16_t *>(input->data), a->far_end,
                            a->clean);
    speex_preprocess_run(a->pre, a->clean);
    std::memcpy(output->data, a->clean, bytes);
    a->far_end_fresh = false;
    return 0;
}

// The far-end reference: kept for the next microphone block, passed on unchanged.
int32_t aec_reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
{
    aec_instance *a = instance_of(h);
    if (a == nullptr || a->echo == nullptr) {
        return -ENOSYS;
    }
    const size_t bytes = size_t{a->frames} * sizeof(int16_t);
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    std::memcpy(a->far_end, input->data, bytes);
    if (input != output) {
        std::memmove(output->data, input->data, bytes);
    }
    a->far_end_fresh = true;
    return 0;
}

int32_t aec_create(alg_handle **handle)
{
    if (handle == nullptr) {
        return -EINVAL;
    }
    auto *a = static_cast<aec_instance *>(std::calloc(1, sizeof(aec_instance)));
    if (a == nullptr) {
        return -ENOMEM;
    }
    a->handle.command = aec_command;
    a->handle.get_descriptor = aec_get_descriptor;
    a->handle.process = aec_process;
    a->handle.reverse_process = aec_reverse_process;
    a->filter_ms = default_filter_ms;
    a->denoise = 1;
    *handle = &a->handle;
    return 0;
}

int32_t aec_destroy(alg_handle *h)
{
    aec_instance *a = instance_of(h);
    if (a != nullptr) {
        release(a);
        std::free(a);
    }
    return 0;
}

const alg_module_itf aec_itf = {aec_create, aec_destroy};

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *aec_module_itf(void)
{
    return &aec_itf;
}
