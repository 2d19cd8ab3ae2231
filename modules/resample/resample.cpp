/*
 * resample: sample-rate conversion on the speexdsp resampler or on libsoxr.
 *
 * Each direction that the chain configures converts between two of the
 * store file's sample rates, in interleaved frames (channel planes,
 * NONE_INTERLACED with more than one channel, are refused); channels and
 * format stay the same, and both
 * sides cover the same period, in whole frames at both rates: the frame
 * counts of the two sides must stand exactly in the ratio of the rates, or
 * the stream would come out at a slightly wrong pitch (11025 Hz at 20 ms is
 * 220.5 frames, which the library truncates to 220). Such a configuration
 * is refused at set-config with a log line naming the nearest periods that
 * fit. Every call outputs exactly one output period: the input of each
 * period is queued and the resampler takes from the queue what that period
 * needs.
 *
 * The output is delayed by a latency, answered in output frames to
 * "latency_frames" (forward) and "rlatency_frames" (reverse): the delay of
 * the engine when it was made, plus the frames of silence put in wherever
 * the engine could not yet fill a period. speexdsp keeps the timing of the
 * stream across a change of quality: lowering it leaves the delay as it was
 * (the history the longer filter held is played out, not dropped), raising
 * it inserts the frames the longer filter lacks. So the answer is the delay
 * measured at the output, after any change.
 *
 * Engines ("engine"): "speex" (default), speexdsp at "quality" 0 (fastest)
 * to 10 (best), default 5; "soxr", libsoxr at its very high quality (28
 * bits, linear phase, pass band to 91 % of the lower Nyquist frequency),
 * where "quality" has no effect. libsoxr's output is aligned to its input
 * and comes in blocks, so the module primes it with enough silence that
 * every period is whole; its latency is longer than speexdsp's (20 ms at
 * 44.1 to 48 kHz, about 80 ms at 16 kHz). A change of engine while audio
 * flows restarts the direction on the new engine (a short gap). Both
 * parameters apply to both directions at once.
 *
 * Samples pass through the resampler as floats, so 32-bit input keeps 24
 * bits of precision; float samples that are NaN or infinite enter as 0
 * (counted: "nonfinite_samples", "rnonfinite_samples").
 *
 * Memory: init and a change of quality or engine allocate; processing does
 * not (libsoxr's buffers reach their size while it is primed).
 */
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "algchain.h"
#include "hilog.h"
#include "pack_common.h"
#include "pack_kernels.h"
#include "pack_module.h"

namespace {

constexpr int32_t default_quality = 5;
constexpr int32_t max_quality = 10;

constexpr const char *log_tag = "alg_resample";
constexpr unsigned int log_domain = 0xD002560;

#define RESAMPLE_LOG_ERROR(fmt, ...)                                                               \
    HiLogPrintDictNew(LOG_CORE, LOG_ERROR, log_domain, log_tag, 0, 0,                              \
                      "[%{public}s:%{public}d]: " fmt, __func__, __LINE__, __VA_ARGS__)

enum class engine { speex, soxr };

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
    engine kind;                 // of the state made
    SpeexResamplerState *speex;  // made at init, one of the two
    soxr_t soxr;
    float *queue;           // input frames not yet consumed, interleaved
    uint32_t queued;        // frames in queue
    uint32_t queue_frames;  // capacity of queue in frames
    float *result;          // one output period, interleaved
    int64_t latency;        // output frames, as measured at the output
    bool started;           // a period has gone through the state
    uint64_t nonfinite;
};

struct resample_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    resample_direction forward;
    resample_direction reverse;
    int32_t quality;
    engine kind;
};

struct resample_module : pack::module_base<resample_instance> {
    static constexpr const char *name = "resample";
    PACK_MODULE_HOOKS;
    static void defaults(resample_instance *r);
    static void release(resample_instance *r);
};

// The resampler of a direction with its buffers; what prepare makes.
struct engine_state {
    engine kind;
    SpeexResamplerState *speex;
    soxr_t soxr;
    float *queue;
    uint32_t queue_frames;
    float *result;
    int64_t latency;
};

void release(engine_state *e)
{
    if (e->speex != nullptr) {
        speex_resampler_destroy(e->speex);
    }
    if (e->soxr != nullptr) {
        soxr_delete(e->soxr);
    }
    std::free(e->queue);
    std::free(e->result);
    *e = engine_state{};
}

engine_state state_of(resample_direction *d)
{
    return {d->kind, d->speex, d->soxr, d->queue, d->queue_frames, d->result, d->latency};
}

void adopt(resample_direction *d, const engine_state &e)
{
    d->kind = e.kind;
    d->speex = e.speex;
    d->soxr = e.soxr;
    d->queue = e.queue;
    d->queue_frames = e.queue_frames;
    d->result = e.result;
    d->latency = e.latency;
    d->queued = 0;
    d->started = false;
}

void release(resample_direction *d)
{
    engine_state e = state_of(d);
    release(&e);
    adopt(d, e);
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

uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Whether a period of us microseconds gives the two rates frame counts in
// the exact ratio of the rates, as the library derives them.
bool fits(uint32_t us, uint32_t in_rate, uint32_t out_rate)
{
    const uint32_t a = compute_period_size(us, in_rate);
    const uint32_t b = compute_period_size(us, out_rate);
    return a != 0 && b != 0 && uint64_t{a} * out_rate == uint64_t{b} * in_rate;
}

// Logs why a period does not fit the two rates and the nearest periods
// that do: multiples of the shortest one that holds whole frames at both.
void log_unfit_period(const alg_cfg &in, const alg_cfg &out, uint32_t in_frames,
                      uint32_t out_frames)
{
    const uint64_t step = 1000000 / gcd(1000000, gcd(in.sample_rate, out.sample_rate));
    const uint64_t us = in.period != 0 ? in.period : uint64_t{in_frames} * 1000000 / in.sample_rate;
    uint64_t below = us / step * step;
    uint64_t above = below + step;
    while (below != 0 && !fits(static_cast<uint32_t>(below), in.sample_rate, out.sample_rate)) {
        below -= step;
    }
    while (above < 0xffffffffu &&
           !fits(static_cast<uint32_t>(above), in.sample_rate, out.sample_rate)) {
        above += step;
    }
    const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (below == 0) {
        RESAMPLE_LOG_ERROR("a period of %llu us is %u frames at %u Hz and %u at %u Hz, not in the "
                           "ratio of the rates (the pitch would shift); the nearest period that "
                           "fits: %llu us",
                           ull(us), in_frames, in.sample_rate, out_frames, out.sample_rate,
                           ull(above));
    } else {
        RESAMPLE_LOG_ERROR("a period of %llu us is %u frames at %u Hz and %u at %u Hz, not in the "
                           "ratio of the rates (the pitch would shift); the nearest periods that "
                           "fit: %llu us and %llu us",
                           ull(us), in_frames, in.sample_rate, out_frames, out.sample_rate,
                           ull(below), ull(above));
    }
}

int32_t configure(resample_direction *d, const alg_module_cfg *cfg)
{
    release(d);
    *d = resample_direction{};
    if (cfg == nullptr || !pack::is_stream(cfg->input) || !pack::is_stream(cfg->output)) {
        return -EINVAL;
    }
    const alg_cfg &in = cfg->input;
    const alg_cfg &out = cfg->output;
    if (!pack::is_store_rate(in.sample_rate) || !pack::is_store_rate(out.sample_rate) ||
        in.channel_num != out.channel_num || in.format != out.format || pack::holds_planes(in) ||
        pack::holds_planes(out)) {
        return -EINVAL;
    }
    const uint32_t in_frames = pack::period_frames(in);
    const uint32_t out_frames = pack::period_frames(out);
    // Both sides must cover the same period, within 1 %.
    const uint64_t a = uint64_t{in_frames} * out.sample_rate;
    const uint64_t b = uint64_t{out_frames} * in.sample_rate;
    if ((a > b ? a - b : b - a) * 100 > a) {
        return -EINVAL;
    }
    if (a != b) {
        log_unfit_period(in, out, in_frames, out_frames);
        return -EINVAL;
    }
    pack::with_format(in.format, [d](auto f) {
        d->load = load_of<decltype(f)>;
        d->store = store_of<decltype(f)>;
    });
    d->in = in;
    d->out = out;
    d->in_frames = in_frames;
    d->out_frames = out_frames;
    d->in_bytes = pack::period_bytes(in);
    d->out_bytes = pack::period_bytes(out);
    return 0;
}

// speexdsp at quality, with a queue that holds a new period, what the last
// call left and the history that a lowered quality hands back (at most
// half the longest filter).
int32_t make_speex(const resample_direction &d, int32_t quality, engine_state *e)
{
    const uint32_t channels = d.in.channel_num;
    int err = 0;
    e->kind = engine::speex;
    e->speex = speex_resampler_init_frac(channels, d.in_frames, d.out_frames, d.in.sample_rate,
                                         d.out.sample_rate, max_quality, &err);
    if (e->speex == nullptr) {
        return -ENOMEM;
    }
    const uint32_t longest_half = speex_resampler_get_input_latency(e->speex);
    // Back to a fresh state at the quality asked for: a state is made at 10
    // only to learn the longest filter.
    if (speex_resampler_set_quality(e->speex, quality) != 0) {
        return -ENOMEM;
    }
    speex_resampler_reset_mem(e->speex);
    e->latency = speex_resampler_get_output_latency(e->speex);
    e->queue_frames = 2 * d.in_frames + longest_half + 8;
    e->queue = static_cast<float *>(std::calloc(size_t{e->queue_frames} * channels, sizeof(float)));
    e->result = static_cast<float *>(std::calloc(size_t{d.out_frames} * channels, sizeof(float)));
    return e->queue == nullptr || e->result == nullptr ? -ENOMEM : 0;
}

soxr_t new_soxr(const resample_direction &d)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
    soxr_t s = soxr_create(d.in.sample_rate, d.out.sample_rate, d.in.channel_num, &error, &io,
                           &quality, &runtime);
    if (error != nullptr && s != nullptr) {
        soxr_delete(s);
        s = nullptr;
    }
    return s;
}

// libsoxr's output for what it holds arrives in blocks: how far its delay
// rises when every period's output is taken as it comes, over a quarter of
// a second (at least ten periods) of silence, on a scratch instance.
int32_t soxr_block_delay(const resample_direction &d, float *in, float *out, uint32_t out_room,
                         double *delay)
{
    soxr_t s = new_soxr(d);
    if (s == nullptr) {
        return -ENOMEM;
    }
    uint32_t periods = d.in.sample_rate / 4 / d.in_frames;
    periods = periods < 10 ? 10 : periods;
    double most = 0;
    for (uint32_t p = 0; p < periods; p++) {
        size_t used = 0, made = 0;
        if (soxr_process(s, in, d.in_frames, &used, out, out_room, &made) != nullptr) {
            soxr_delete(s);
            return -ENOMEM;
        }
        const double now = soxr_delay(s);
        most = now > most ? now : most;
    }
    soxr_delete(s);
    *delay = most;
    return 0;
}

// libsoxr, primed with silence of latency output frames (a tenth above the
// highest block delay met, plus a period, in a whole number of input
// frames), then run a few periods so that its buffers reach their size.
int32_t make_soxr(const resample_direction &d, engine_state *e)
{
    const uint32_t channels = d.in.channel_num;
    e->kind = engine::soxr;
    // The queue is the silence fed in, the result the output taken.
    const uint32_t room = 4 * d.out_frames;
    e->queue_frames = d.in_frames;
    e->queue = static_cast<float *>(std::calloc(size_t{d.in_frames} * channels, sizeof(float)));
    e->result = static_cast<float *>(std::calloc(size_t{room} * channels, sizeof(float)));
    if (e->queue == nullptr || e->result == nullptr) {
        return -ENOMEM;
    }
    double block = 0;
    int32_t r = soxr_block_delay(d, e->queue, e->result, room, &block);
    if (r != 0) {
        return r;
    }
    // Latency in output frames that is a whole number of input frames; a
    // frame more for each chunk of silence, which gives one out (libsoxr
    // takes no input from a call that asks for no output).
    const uint64_t unit = d.out.sample_rate / gcd(d.in.sample_rate, d.out.sample_rate);
    const uint64_t wanted = static_cast<uint64_t>(std::ceil(block * 1.1)) + d.out_frames + 64;
    const uint64_t latency = (wanted + unit - 1) / unit * unit;
    uint64_t silence = latency * d.in.sample_rate / d.out.sample_rate;
    e->soxr = new_soxr(d);
    if (e->soxr == nullptr) {
        return -ENOMEM;
    }
    int64_t taken = 0;  // output frames taken while priming
    while (silence != 0) {
        const size_t n = silence < d.in_frames ? static_cast<size_t>(silence) : d.in_frames;
        size_t used = 0, made = 0;
        if (soxr_process(e->soxr, e->queue, n, &used, e->result, 1, &made) != nullptr ||
            used == 0) {
            return -ENOMEM;
        }
        silence -= used;
        taken += static_cast<int64_t>(made);
    }
    // Periods of silence in and out, as the audio will come, leave the
    // latency as it is unless a period comes out short.
    for (int p = 0; p < 16; p++) {
        size_t used = 0, made = 0;
        if (soxr_process(e->soxr, e->queue, d.in_frames, &used, e->result, d.out_frames, &made) !=
            nullptr) {
            return -ENOMEM;
        }
        e->latency += static_cast<int64_t>(d.out_frames - made);
    }
    e->latency += static_cast<int64_t>(latency) - taken;
    return 0;
}

// Makes the direction's resampler for the engine and quality; on failure
// the direction keeps what it had.
int32_t prepare(resample_direction *d, engine kind, int32_t quality)
{
    if (!is_configured(*d)) {
        return 0;
    }
    engine_state e{};
    const int32_t r = kind == engine::soxr ? make_soxr(*d, &e) : make_speex(*d, quality, &e);
    if (r != 0) {
        release(&e);
        return r;
    }
    release(d);
    adopt(d, e);
    return 0;
}

bool is_made(const resample_direction &d)
{
    return d.speex != nullptr || d.soxr != nullptr;
}

// speexdsp rebuilds its filter for a new quality and reports a failed
// allocation; then both directions go back to the old quality, so that
// neither is left on a filter the other does not use.
int32_t change_quality(resample_instance *r, int32_t quality)
{
    for (resample_direction *d : {&r->forward, &r->reverse}) {
        if (d->speex != nullptr && speex_resampler_set_quality(d->speex, quality) != 0) {
            for (resample_direction *back : {&r->forward, &r->reverse}) {
                if (back->speex != nullptr) {
                    speex_resampler_set_quality(back->speex, r->quality);
                }
            }
            return -ENOMEM;
        }
        if (d->speex != nullptr && !d->started) {
            // Before any audio speexdsp starts afresh on the new filter.
            d->latency = speex_resampler_get_output_latency(d->speex);
        }
    }
    r->quality = quality;
    return 0;
}

// A new engine: both directions made anew, or neither changed.
int32_t change_engine(resample_instance *r, engine kind)
{
    resample_direction *dirs[] = {&r->forward, &r->reverse};
    engine_state made[2] = {};
    for (int i = 0; i < 2; i++) {
        if (!is_made(*dirs[i])) {
            continue;
        }
        const int32_t result = kind == engine::soxr ? make_soxr(*dirs[i], &made[i])
                                                    : make_speex(*dirs[i], r->quality, &made[i]);
        if (result != 0) {
            release(&made[0]);
            release(&made[1]);
            return result;
        }
    }
    for (int i = 0; i < 2; i++) {
        if (is_made(*dirs[i])) {
            release(dirs[i]);
            adopt(dirs[i], made[i]);
        }
    }
    r->kind = kind;
    return 0;
}

int32_t read_engine(void *parms, engine *kind)
{
    if (!has_str_parameter(parms, "engine")) {
        return -ENOENT;
    }
    char text[16] = {};
    if (parse_str_parameter(parms, "engine", text, sizeof(text)) < 1) {
        return -EINVAL;
    }
    if (std::strcmp(text, "speex") == 0) {
        *kind = engine::speex;
    } else if (std::strcmp(text, "soxr") == 0) {
        *kind = engine::soxr;
    } else {
        return -EINVAL;
    }
    return 0;
}

int32_t resample_module::set_parameters(resample_instance *r, void *parms)
{
    int32_t quality = r->quality;
    engine kind = r->kind;
    const int32_t r_quality = pack::read_int_in(parms, "quality", 0, max_quality, &quality);
    const int32_t r_engine = read_engine(parms, &kind);
    if (r_quality == -ENOENT && r_engine == -ENOENT) {
        // The latencies and counts can be asked for, not set.
        bool read_only = has_str_parameter(parms, "latency_frames") ||
                         has_str_parameter(parms, "rlatency_frames") ||
                         pack::names_nonfinite(parms);
        return read_only ? -EINVAL : -ENOENT;
    }
    for (int32_t result : {r_quality, r_engine}) {
        if (result != 0 && result != -ENOENT) {
            return result;
        }
    }
    const int32_t old_quality = r->quality;
    if (quality != r->quality) {
        const int32_t result = change_quality(r, quality);
        if (result != 0) {
            return result;
        }
    }
    if (kind != r->kind) {
        const int32_t result = change_engine(r, kind);
        if (result != 0) {
            change_quality(r, old_quality);
            return result;
        }
    }
    return 0;
}

constexpr pack::param_info resample_params[] = {
    {"quality", "int", "0", "10", "5", nullptr, nullptr, "set,get",
     "speexdsp quality from 0 (fastest) to 10 (best) for both directions, changes the latency"},
    {"engine", "enum", nullptr, nullptr, "speex", nullptr, "speex|soxr", "set,get",
     "speex (speexdsp at quality) or soxr (libsoxr, very high quality, longer latency), a "
     "change while audio flows restarts the resampler"},
};

constexpr pack::query_info resample_queries[] = {
    {"latency_frames", "int", "frames", "forward delay in output frames"},
    {"rlatency_frames", "int", "frames", "reverse delay in output frames"},
    pack::nonfinite_query,
    pack::rnonfinite_query,
};

constexpr pack::module_info resample_info = {
    "resample",
    "1.1.0",
    "sample-rate conversion on the speexdsp resampler or on libsoxr",
    "PCM_16_BIT,PCM_8_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT,PCM_24_BIT_PACKED",
    "each direction on its own: between any two store sample rates, same channels and format, "
    "both sides the same period in whole frames at both rates, interleaved frames, one output "
    "period per call",
    resample_params,
    sizeof(resample_params) / sizeof(resample_params[0]),
    resample_queries,
    sizeof(resample_queries) / sizeof(resample_queries[0]),
};

int32_t resample_module::get_parameters(resample_instance *r, void *parms, uint32_t *reply_size,
                                        void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(resample_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "quality")) {
        reply.add("quality", "%d", r->quality);
    }
    if (has_str_parameter(parms, "engine")) {
        reply.add("engine", "%s", r->kind == engine::soxr ? "soxr" : "speex");
    }
    if (has_str_parameter(parms, "latency_frames") && is_made(r->forward)) {
        reply.add("latency_frames", "%lld", static_cast<long long>(r->forward.latency));
    }
    if (has_str_parameter(parms, "rlatency_frames") && is_made(r->reverse)) {
        reply.add("rlatency_frames", "%lld", static_cast<long long>(r->reverse.latency));
    }
    pack::answer_nonfinite(parms, {r->forward.nonfinite, r->reverse.nonfinite}, reply);
    return reply.finish(reply_size, reply_data);
}

int32_t resample_module::set_config(resample_instance *r, const alg_module_cfg *cfg, bool reverse)
{
    return configure(reverse ? &r->reverse : &r->forward, cfg);
}

int32_t resample_module::init(resample_instance *r)
{
    if (!is_configured(r->forward) && !is_configured(r->reverse)) {
        return -EINVAL;
    }
    int32_t result = prepare(&r->forward, r->kind, r->quality);
    if (result == 0) {
        result = prepare(&r->reverse, r->kind, r->quality);
    }
    return result;
}

// One period through speexdsp: queued input in, what it consumed taken off.
uint32_t run_speex(resample_direction &d)
{
    const uint32_t channels = d.in.channel_num;
    spx_uint32_t consumed = d.queued;
    spx_uint32_t produced = d.out_frames;
    speex_resampler_process_interleaved_float(d.speex, d.queue, &consumed, d.result, &produced);
    if (consumed > d.queued) {
        consumed = d.queued;
    }
    d.queued -= consumed;
    std::memmove(d.queue, d.queue + size_t{consumed} * channels,
                 size_t{d.queued} * channels * sizeof(float));
    return produced;
}

// One period through libsoxr, which takes the whole input and holds what
// it cannot give yet.
uint32_t run_soxr(resample_direction &d)
{
    size_t used = 0, made = 0;
    soxr_process(d.soxr, d.queue, d.queued, &used, d.result, d.out_frames, &made);
    d.queued = 0;
    return static_cast<uint32_t>(made);
}

int32_t resample(resample_direction &d, alg_buffer *input, alg_buffer *output)
{
    if (!is_made(d)) {
        return -ENOSYS;
    }
    if (!pack::holds(input, d.in_bytes) || !pack::holds(output, d.out_bytes)) {
        return -EINVAL;
    }
    const uint32_t channels = d.in.channel_num;
    if (d.queued + d.in_frames > d.queue_frames) {
        d.queued = 0;  // cannot happen: the queue holds the most speexdsp leaves
    }
    const auto *src = static_cast<const uint8_t *>(input->data);
    if (d.in.format == AUDIO_FORMAT_PCM_FLOAT) {
        d.nonfinite += pack::count_nonfinite(src, size_t{d.in_frames} * channels);
    }
    float *tail = d.queue + size_t{d.queued} * channels;
    d.load(src, reinterpret_cast<uint8_t *>(tail), size_t{d.in_frames} * channels);
    d.queued += d.in_frames;
    d.started = true;

    const uint32_t produced = d.speex != nullptr ? run_speex(d) : run_soxr(d);
    // A short period is finished with silence, which delays what follows.
    const uint32_t out_samples = d.out_frames * channels;
    for (uint32_t i = produced * channels; i < out_samples; i++) {
        d.result[i] = 0.0f;
    }
    d.latency += d.out_frames - produced;
    d.store(reinterpret_cast<const uint8_t *>(d.result), static_cast<uint8_t *>(output->data),
            out_samples);
    return 0;
}

int32_t resample_module::process(resample_instance *r, alg_buffer *input, alg_buffer *output)
{
    return resample(r->forward, input, output);
}

int32_t resample_module::reverse_process(resample_instance *r, alg_buffer *input,
                                         alg_buffer *output)
{
    return resample(r->reverse, input, output);
}

void resample_module::defaults(resample_instance *r)
{
    r->quality = default_quality;
    r->kind = engine::speex;
}

void resample_module::release(resample_instance *r)
{
    ::release(&r->forward);
    ::release(&r->reverse);
}

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *resample_module_itf(void)
{
    return pack::module_interface<resample_module>();
}
