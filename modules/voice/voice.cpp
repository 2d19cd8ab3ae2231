/*
 * voice: the voice processing of a call on WebRTC's audio processing module
 * (webrtc-audio-processing 0.3): acoustic echo cancellation, noise
 * suppression, automatic gain control and a high-pass filter.
 *
 * The forward direction is the microphone, the reverse direction the
 * far-end reference that the device plays. Each direction has equal input
 * and output sides (16-bit or float, mono or stereo, at 8, 16, 32 or
 * 48 kHz); the two directions may differ in rate, channels and format but
 * not in period, which is a multiple of 10 ms. Stereo comes in interleaved
 * frames; channel planes (NONE_INTERLACED) are refused. The microphone is
 * processed in place, the reference passes through unchanged.
 *
 * Per period the HAL calls reverse processing first, with the reference
 * being played, then forward processing with the microphone block captured
 * over the same period. reverse_process keeps the reference; process walks
 * the period in 10 ms frames and, for each, hands WebRTC the reference frame
 * and then the microphone frame, the order WebRTC expects in real time. A
 * forward call without a new reference since the last one cancels against
 * silence.
 *
 * Parameters and queries are listed in describe_text below and in the
 * module's README.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "algchain.h"
#include "hilog.h"
#include "pack_common.h"
#include "pack_module.h"

// The library's option identifiers are template statics that must resolve
// to the library's own copies, so its declarations keep default visibility.
#pragma GCC visibility push(default)
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC visibility pop

namespace {

constexpr uint32_t frame_ms = 10;
constexpr uint32_t max_channels = 2;

constexpr const char *log_tag = "alg_voice";
constexpr unsigned int log_domain = 0xD002560;

#define VOICE_LOG_ERROR(fmt, ...)                                                                  \
    HiLogPrintDictNew(LOG_CORE, LOG_ERROR, log_domain, log_tag, 0, 0,                              \
                      "[%{public}s:%{public}d]: " fmt, __func__, __LINE__, __VA_ARGS__)

// Names of an enumerated parameter, in the order of its values.
struct enum_names {
    const char *const *names;
    int32_t count;
};

constexpr const char *aec_level_names[] = {"low", "moderate", "high"};
constexpr const char *ns_level_names[] = {"low", "moderate", "high", "very_high"};
constexpr const char *agc_mode_names[] = {"adaptive_digital", "fixed_digital"};

constexpr enum_names aec_levels = {aec_level_names, 3};
constexpr enum_names ns_levels = {ns_level_names, 4};
constexpr enum_names agc_modes = {agc_mode_names, 2};

// Every switch and setting; the defaults suit a phone call on a
// loudspeaker device whose echo delay is not known in advance.
struct voice_settings {
    int32_t aec = 1;
    int32_t aec_level = 2;  // high
    int32_t delay_ms = 0;
    int32_t delay_agnostic = 1;
    int32_t extended_filter = 1;
    int32_t ns = 1;
    int32_t ns_level = 2;  // high
    // Off: the HAL sets the microphone's gain for a call, and an adaptive
    // gain raises the residual echo and the noise with the talker.
    int32_t agc = 0;
    int32_t agc_mode = 0;  // adaptive_digital
    int32_t agc_target_dbfs = 3;
    int32_t agc_gain_db = 9;
    int32_t agc_limiter = 1;
    int32_t hpf = 1;
};

enum class kind { flag, range, choice };

// One parameter: its key, where it lives in the settings, and its range.
struct parameter {
    const char *key;
    int32_t voice_settings::*field;
    kind type;
    int32_t lo;
    int32_t hi;
    const enum_names *names;
};

constexpr parameter parameters[] = {
    {"aec", &voice_settings::aec, kind::flag, 0, 1, nullptr},
    {"aec_level", &voice_settings::aec_level, kind::choice, 0, 2, &aec_levels},
    {"delay_ms", &voice_settings::delay_ms, kind::range, 0, 500, nullptr},
    {"delay_agnostic", &voice_settings::delay_agnostic, kind::flag, 0, 1, nullptr},
    {"extended_filter", &voice_settings::extended_filter, kind::flag, 0, 1, nullptr},
    {"ns", &voice_settings::ns, kind::flag, 0, 1, nullptr},
    {"ns_level", &voice_settings::ns_level, kind::choice, 0, 3, &ns_levels},
    {"agc", &voice_settings::agc, kind::flag, 0, 1, nullptr},
    {"agc_mode", &voice_settings::agc_mode, kind::choice, 0, 1, &agc_modes},
    {"agc_target_dbfs", &voice_settings::agc_target_dbfs, kind::range, 0, 31, nullptr},
    {"agc_gain_db", &voice_settings::agc_gain_db, kind::range, 0, 90, nullptr},
    {"agc_limiter", &voice_settings::agc_limiter, kind::flag, 0, 1, nullptr},
    {"hpf", &voice_settings::hpf, kind::flag, 0, 1, nullptr},
};

// The answer to ALG_DESCRIBE_KEY. The defaults here are the ones of
// voice_settings; the module's test holds the two together.
constexpr char describe_text[] =
    "module=voice;version=1.0.0;description=call voice processing on WebRTC: echo cancellation, "
    "noise suppression, gain control, high-pass filter\n"
    "formats=PCM_16_BIT,PCM_FLOAT\n"
    "accepts=forward: microphone, reverse: far-end reference, both needed, each with input "
    "equal to output, at 8000, 16000, 32000 or 48000 Hz, 1 or 2 channels in interleaved frames, "
    "both directions with the same period, a multiple of 10 ms\n"
    "param=aec;type=bool;default=1;access=set,get;description=echo cancellation against the "
    "reverse direction\n"
    "param=aec_level;type=enum;default=high;values=low|moderate|high;access=set,get;"
    "description=echo suppression: higher removes more echo and more double talk\n"
    "param=delay_ms;type=int;min=0;max=500;default=0;unit=ms;access=set,get;description=echo "
    "delay from reference to microphone beyond the period\n"
    "param=delay_agnostic;type=bool;default=1;access=set,get;description=estimate the echo "
    "delay instead of trusting delay_ms\n"
    "param=extended_filter;type=bool;default=1;access=set,get;description=128 ms echo filter "
    "in place of 48 ms\n"
    "param=ns;type=bool;default=1;access=set,get;description=noise suppression\n"
    "param=ns_level;type=enum;default=high;values=low|moderate|high|very_high;"
    "access=set,get;description=noise suppression strength\n"
    "param=agc;type=bool;default=0;access=set,get;description=automatic gain control\n"
    "param=agc_mode;type=enum;default=adaptive_digital;values=adaptive_digital|fixed_digital;"
    "access=set,get;description=adaptive gain or the fixed compression stage only\n"
    "param=agc_target_dbfs;type=int;min=0;max=31;default=3;unit=dB;access=set,get;"
    "description=target peak level below full scale\n"
    "param=agc_gain_db;type=int;min=0;max=90;default=9;unit=dB;access=set,get;"
    "description=largest gain of the compression stage\n"
    "param=agc_limiter;type=bool;default=1;access=set,get;description=limit the output at the "
    "target level\n"
    "param=hpf;type=bool;default=1;access=set,get;description=high-pass filter against DC and "
    "rumble\n"
    "query=latency_frames;type=int;unit=frames;description=delay that the echo canceller, the "
    "noise suppressor and the band split add to the microphone\n"
    "query=rlatency_frames;type=int;unit=frames;description=delay of the reference: 0, it passes "
    "unchanged";

// One direction: its configuration, and the period's samples as floats in
// 10 ms frames, each frame channel after channel.
struct direction {
    alg_cfg cfg;
    uint32_t chunk_frames;  // frames of 10 ms
    uint32_t chunks;        // 10 ms frames in a period
    float *samples;         // chunks * channels * chunk_frames
};

struct voice_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    voice_settings settings;
    direction mic;
    direction ref;
    webrtc::AudioProcessing *apm;  // made at init
    bool ref_fresh;
};

// The instance holds C++ objects and the library throws: new and delete,
// and no exception leaves the module.
struct voice_module : pack::module_base<voice_instance> {
    static constexpr const char *name = "voice";
    PACK_MODULE_HOOKS;
    static voice_instance *make() { return new (std::nothrow) voice_instance{}; }
    static void dispose(voice_instance *v) { delete v; }
    static void release(voice_instance *v);
    template <typename F> static int32_t guard(voice_instance *v, uint32_t cmd, F &&run);
};

bool is_webrtc_rate(uint32_t rate)
{
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

void release_state(voice_instance *v)
{
    delete v->apm;
    v->apm = nullptr;
    delete[] v->mic.samples;
    delete[] v->ref.samples;
    v->mic.samples = nullptr;
    v->ref.samples = nullptr;
}

int32_t voice_module::set_config(voice_instance *v, const alg_module_cfg *cfg, bool reverse)
{
    release_state(v);  // a new configuration needs a new init
    const char *side = reverse ? "reverse" : "forward";
    direction &d = reverse ? v->ref : v->mic;
    d = direction{};
    if (cfg == nullptr) {
        VOICE_LOG_ERROR("%s configuration missing", side);
        return -EINVAL;
    }
    const alg_cfg &s = cfg->input;
    if (!pack::is_stream(s) || !pack::same_stream(s, cfg->output)) {
        VOICE_LOG_ERROR("%s input and output must be one valid stream", side);
        return -EINVAL;
    }
    if (pack::holds_planes(s) || pack::holds_planes(cfg->output)) {
        VOICE_LOG_ERROR("%s channel planes (NONE_INTERLACED): only interleaved frames", side);
        return -EINVAL;
    }
    if (s.format != AUDIO_FORMAT_PCM_16_BIT && s.format != AUDIO_FORMAT_PCM_FLOAT) {
        VOICE_LOG_ERROR("%s format %u: only 16-bit and float", side, s.format);
        return -EINVAL;
    }
    if (!is_webrtc_rate(s.sample_rate) || s.channel_num > max_channels) {
        VOICE_LOG_ERROR("%s %u Hz, %u channels: only 8, 16, 32, 48 kHz, mono or stereo", side,
                        s.sample_rate, s.channel_num);
        return -EINVAL;
    }
    const uint32_t frames = pack::period_frames(s);
    const uint32_t chunk = s.sample_rate * frame_ms / 1000;
    if (frames % chunk != 0) {
        VOICE_LOG_ERROR("%s period of %u frames at %u Hz is not a multiple of 10 ms (%u frames)",
                        side, frames, s.sample_rate, chunk);
        return -EINVAL;
    }
    d.cfg = s;
    d.chunk_frames = chunk;
    d.chunks = frames / chunk;
    return 0;
}

webrtc::StreamConfig stream_of(const direction &d)
{
    return webrtc::StreamConfig(static_cast<int>(d.cfg.sample_rate),
                                static_cast<int>(d.cfg.channel_num));
}

// Config::Set takes a bare pointer and leaks it when its own allocation
// throws; the option stays ours until Set has returned.
template <typename T> void set_option(webrtc::Config *config, bool enabled)
{
    std::unique_ptr<T> option(new T(enabled));
    config->Set<T>(option.get());
    static_cast<void>(option.release());  // the record owns it now
}

// The options that only the library's configuration record carries, on a
// fresh record.
void set_options(webrtc::Config *config, const voice_settings &s)
{
    set_option<webrtc::ExtendedFilter>(config, s.extended_filter != 0);
    set_option<webrtc::DelayAgnostic>(config, s.delay_agnostic != 0);
    // Its analog gain manager needs a microphone volume the chain does not have.
    set_option<webrtc::ExperimentalAgc>(config, false);
}

// A component's error: the library reports a failed allocation as a
// failed creation.
int32_t errno_of(int webrtc_error)
{
    return webrtc_error == webrtc::AudioProcessing::kCreationFailedError ? -ENOMEM : -EINVAL;
}

// Applies every switch and setting; the first error of a component.
int apply(webrtc::AudioProcessing *apm, const voice_settings &s)
{
    webrtc::EchoCancellation *ec = apm->echo_cancellation();
    webrtc::NoiseSuppression *ns = apm->noise_suppression();
    webrtc::GainControl *gc = apm->gain_control();
    const int steps[] = {
        ec->enable_drift_compensation(false),
        ec->set_suppression_level(
            static_cast<webrtc::EchoCancellation::SuppressionLevel>(s.aec_level)),
        ec->Enable(s.aec != 0),
        ns->set_level(static_cast<webrtc::NoiseSuppression::Level>(s.ns_level)),
        ns->Enable(s.ns != 0),
        gc->set_mode(s.agc_mode == 0 ? webrtc::GainControl::kAdaptiveDigital
                                     : webrtc::GainControl::kFixedDigital),
        gc->set_target_level_dbfs(s.agc_target_dbfs),
        gc->set_compression_gain_db(s.agc_gain_db),
        gc->enable_limiter(s.agc_limiter != 0),
        gc->Enable(s.agc != 0),
        apm->high_pass_filter()->Enable(s.hpf != 0),
    };
    for (int r : steps) {
        if (r != webrtc::AudioProcessing::kNoError) {
            return r;
        }
    }
    return webrtc::AudioProcessing::kNoError;
}

int32_t voice_module::init(voice_instance *v)
{
    if (!has_alg_config(&v->mic.cfg) || !has_alg_config(&v->ref.cfg)) {
        VOICE_LOG_ERROR("%s", "needs both directions: microphone forward, reference reverse");
        return -EINVAL;
    }
    if (v->mic.chunks != v->ref.chunks) {
        VOICE_LOG_ERROR("periods differ: %u ms forward, %u ms reverse", v->mic.chunks * frame_ms,
                        v->ref.chunks * frame_ms);
        return -EINVAL;
    }
    release_state(v);
    for (direction *d : {&v->mic, &v->ref}) {
        const size_t n = size_t{d->chunks} * d->cfg.channel_num * d->chunk_frames;
        d->samples = new (std::nothrow) float[n]();
        if (d->samples == nullptr) {
            release_state(v);
            return -ENOMEM;
        }
    }
    webrtc::Config config;
    set_options(&config, v->settings);
    v->apm = webrtc::AudioProcessing::Create(config);
    if (v->apm == nullptr) {
        release_state(v);
        return -ENOMEM;
    }
    webrtc::ProcessingConfig streams;
    streams.input_stream() = stream_of(v->mic);
    streams.output_stream() = stream_of(v->mic);
    streams.reverse_input_stream() = stream_of(v->ref);
    streams.reverse_output_stream() = stream_of(v->ref);
    int r = v->apm->Initialize(streams);
    if (r == webrtc::AudioProcessing::kNoError) {
        r = apply(v->apm, v->settings);
    }
    if (r != webrtc::AudioProcessing::kNoError) {
        VOICE_LOG_ERROR("audio processing refused its setup with %d", r);
        release_state(v);
        return errno_of(r);
    }
    v->ref_fresh = false;
    return 0;
}

// Reads a flag, a number or a name into *value; results as pack::read_int_in.
int32_t read_parameter(void *parms, const parameter &p, int32_t *value)
{
    if (p.type != kind::choice) {
        return pack::read_int_in(parms, p.key, p.lo, p.hi, value);
    }
    if (!has_str_parameter(parms, p.key)) {
        return -ENOENT;
    }
    char text[32] = {};
    if (parse_str_parameter(parms, p.key, text, sizeof(text)) < 1) {
        return -EINVAL;
    }
    for (int32_t i = 0; i < p.names->count; i++) {
        if (std::strcmp(text, p.names->names[i]) == 0) {
            *value = i;
            return 0;
        }
    }
    return -EINVAL;
}

int32_t voice_module::set_parameters(voice_instance *v, void *parms)
{
    voice_settings next = v->settings;
    bool any = false;
    for (const parameter &p : parameters) {
        const int32_t r = read_parameter(parms, p, &(next.*p.field));
        if (r == 0) {
            any = true;
        } else if (r != -ENOENT) {
            return -EINVAL;  // nothing applied
        }
    }
    if (!any) {
        // The latencies can be asked for, not set.
        const bool read_only = has_str_parameter(parms, "latency_frames") ||
                               has_str_parameter(parms, "rlatency_frames");
        return read_only ? -EINVAL : -ENOENT;
    }
    if (v->apm != nullptr) {
        if (next.extended_filter != v->settings.extended_filter ||
            next.delay_agnostic != v->settings.delay_agnostic) {
            webrtc::Config config;
            set_options(&config, next);
            v->apm->SetExtraOptions(config);
        }
        const int r = apply(v->apm, next);
        if (r != webrtc::AudioProcessing::kNoError) {
            webrtc::Config config;
            set_options(&config, v->settings);
            v->apm->SetExtraOptions(config);
            apply(v->apm, v->settings);
            return errno_of(r);
        }
    }
    v->settings = next;
    return 0;
}

// The delay WebRTC's processing adds to the microphone, in frames at its
// rate, as measured on this library (the module's test measures it again):
// the band split above 16 kHz, the echo canceller's 112 frames of its
// processing band and the noise suppressor's 6 ms overlap. Each 10 ms frame
// leaves in the period it came in, so the module adds nothing of its own.
uint32_t latency_frames(uint32_t rate, const voice_settings &s)
{
    const uint32_t bands = rate > 16000 ? rate / 16000 : 1;
    uint32_t frames = rate == 32000 ? 4 : (rate == 48000 ? 46 : 0);
    if (s.aec != 0) {
        frames += 112 * bands;
    }
    if (s.ns != 0) {
        frames += rate * 6 / 1000;
    }
    return frames;
}

int32_t describe(uint32_t *reply_size, void *reply_data)
{
    if (reply_size == nullptr || reply_data == nullptr) {
        return -EINVAL;
    }
    if (sizeof(describe_text) > *reply_size) {
        return -ENOSPC;
    }
    std::memcpy(reply_data, describe_text, sizeof(describe_text));
    *reply_size = sizeof(describe_text) - 1;
    return 0;
}

int32_t voice_module::get_parameters(voice_instance *v, void *parms, uint32_t *reply_size,
                                     void *reply_data)
{
    if (has_str_parameter(parms, ALG_DESCRIBE_KEY)) {
        return describe(reply_size, reply_data);
    }
    pack::reply_writer reply;
    for (const parameter &p : parameters) {
        if (has_str_parameter(parms, p.key)) {
            const int32_t value = v->settings.*p.field;
            if (p.type == kind::choice) {
                reply.add(p.key, "%s", p.names->names[value]);
            } else {
                reply.add(p.key, "%d", value);
            }
        }
    }
    // A latency is known once its direction is configured.
    if (has_str_parameter(parms, "latency_frames") && has_alg_config(&v->mic.cfg)) {
        reply.add("latency_frames", "%u", latency_frames(v->mic.cfg.sample_rate, v->settings));
    }
    if (has_str_parameter(parms, "rlatency_frames") && has_alg_config(&v->ref.cfg)) {
        reply.add("rlatency_frames", "%d", 0);
    }
    return reply.finish(reply_size, reply_data);
}

// A failed configuration or init leaves nothing made.
template <typename F> int32_t voice_module::guard(voice_instance *v, uint32_t cmd, F &&run)
{
    const bool makes =
        cmd == ALG_CMD_SET_CONFIG || cmd == ALG_CMD_SET_RCONFIG || cmd == ALG_CMD_INIT;
    try {
        return run();
    } catch (const std::bad_alloc &) {
        if (makes) {
            release_state(v);
        }
        return -ENOMEM;
    } catch (...) {
        if (makes) {
            release_state(v);
        }
        return -EINVAL;
    }
}

// Interleaved samples of the period into 10 ms frames of channel planes,
// within full scale: an infinity would leave WebRTC's state NaN for good.
template <typename C> void to_planes(const direction &d, const uint8_t *in)
{
    const uint32_t channels = d.cfg.channel_num;
    size_t i = 0;
    for (uint32_t c = 0; c < d.chunks; c++) {
        float *chunk = d.samples + size_t{c} * channels * d.chunk_frames;
        for (uint32_t f = 0; f < d.chunk_frames; f++) {
            for (uint32_t ch = 0; ch < channels; ch++) {
                chunk[size_t{ch} * d.chunk_frames + f] =
                    static_cast<float>(pack::clamp(C::read(in, i++), -1.0, 1.0));
            }
        }
    }
}

template <typename C> void from_planes(const direction &d, uint8_t *out)
{
    const uint32_t channels = d.cfg.channel_num;
    size_t i = 0;
    for (uint32_t c = 0; c < d.chunks; c++) {
        const float *chunk = d.samples + size_t{c} * channels * d.chunk_frames;
        for (uint32_t f = 0; f < d.chunk_frames; f++) {
            for (uint32_t ch = 0; ch < channels; ch++) {
                C::write(out, i++, chunk[size_t{ch} * d.chunk_frames + f]);
            }
        }
    }
}

void read_period(const direction &d, const void *in)
{
    const auto *p = static_cast<const uint8_t *>(in);
    if (d.cfg.format == AUDIO_FORMAT_PCM_FLOAT) {
        to_planes<pack::codec<AUDIO_FORMAT_PCM_FLOAT>>(d, p);
    } else {
        to_planes<pack::codec<AUDIO_FORMAT_PCM_16_BIT>>(d, p);
    }
}

void write_period(const direction &d, void *out)
{
    auto *p = static_cast<uint8_t *>(out);
    if (d.cfg.format == AUDIO_FORMAT_PCM_FLOAT) {
        from_planes<pack::codec<AUDIO_FORMAT_PCM_FLOAT>>(d, p);
    } else {
        from_planes<pack::codec<AUDIO_FORMAT_PCM_16_BIT>>(d, p);
    }
}

// The channel planes of one 10 ms frame.
struct planes {
    float *channel[max_channels];
};

planes planes_of(const direction &d, uint32_t chunk)
{
    planes p{};
    float *base = d.samples + size_t{chunk} * d.cfg.channel_num * d.chunk_frames;
    for (uint32_t ch = 0; ch < d.cfg.channel_num; ch++) {
        p.channel[ch] = base + size_t{ch} * d.chunk_frames;
    }
    return p;
}

int32_t process_unguarded(voice_instance *v, alg_buffer *input, alg_buffer *output)
{
    const uint32_t bytes = pack::period_bytes(v->mic.cfg);
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    if (!v->ref_fresh) {
        const size_t n = size_t{v->ref.chunks} * v->ref.cfg.channel_num * v->ref.chunk_frames;
        std::memset(v->ref.samples, 0, n * sizeof(float));
    }
    read_period(v->mic, input->data);
    const webrtc::StreamConfig mic = stream_of(v->mic);
    const webrtc::StreamConfig ref = stream_of(v->ref);
    int32_t result = 0;
    for (uint32_t c = 0; c < v->mic.chunks; c++) {
        planes far = planes_of(v->ref, c);
        planes near = planes_of(v->mic, c);
        int r = v->apm->ProcessReverseStream(far.channel, ref, ref, far.channel);
        if (v->settings.aec != 0) {
            v->apm->set_stream_delay_ms(v->settings.delay_ms);
        }
        int rs = v->apm->ProcessStream(near.channel, mic, mic, near.channel);
        // A stream parameter out of range is a warning; the frame was processed.
        if ((r != 0 && r != webrtc::AudioProcessing::kBadStreamParameterWarning) ||
            (rs != 0 && rs != webrtc::AudioProcessing::kBadStreamParameterWarning)) {
            result = -EIO;
        }
    }
    write_period(v->mic, output->data);
    v->ref_fresh = false;
    return result;
}

int32_t voice_module::process(voice_instance *v, alg_buffer *input, alg_buffer *output)
{
    if (v->apm == nullptr) {
        return -ENOSYS;
    }
    try {
        return process_unguarded(v, input, output);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (...) {
        return -EINVAL;
    }
}

// The far-end reference: kept for the next microphone block, passed on unchanged.
int32_t voice_module::reverse_process(voice_instance *v, alg_buffer *input, alg_buffer *output)
{
    if (v->apm == nullptr) {
        return -ENOSYS;
    }
    const uint32_t bytes = pack::period_bytes(v->ref.cfg);
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    read_period(v->ref, input->data);
    if (input->data != output->data) {
        std::memmove(output->data, input->data, bytes);
    }
    v->ref_fresh = true;
    return 0;
}

void voice_module::release(voice_instance *v)
{
    try {
        release_state(v);
    } catch (...) {  // a destructor of the library; nothing left to do
    }
}

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *voice_module_itf(void)
{
    return pack::module_interface<voice_module>();
}
