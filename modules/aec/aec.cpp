/*
 * aec: acoustic echo cancellation on the speexdsp echo canceller, followed
 * by its preprocessor (noise suppression and residual echo suppression),
 * with the echo's bulk delay found and the reference aligned to it.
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
 * The delay: the reference is kept for up to 400 ms, and a cross-correlation
 * of the microphone with it (both decimated to a quarter of the rate and
 * high-passed, averaged over the last seconds of far-end talk) finds where
 * the echo begins. The canceller is handed the reference from a little
 * before that point, so that its filter spends its length on the room's
 * tail rather than on the way there; when the echo moves out of the
 * filter's first part for half a second (another route), the alignment
 * follows and the filter starts again. While the gate hears the near end,
 * the finder waits: double talk would mislead it.
 *
 * The residual echo gate predicts the echo left over from the far end's
 * recent power held through a decaying envelope; of three envelopes (60 dB
 * in 300 ms, 600 ms and 1.2 s) the one that has predicted the output best
 * leads, so that a room whose tail rings beyond the filter stays gated in
 * the far end's pauses too.
 *
 * A room whose tail rings on past the filter (a long hall, a reverberant
 * kitchen) leaves echo the filter cannot reach, and a longer filter
 * converges too slowly: a second canceller, 200 ms long, runs on the
 * first one's output with the aligned reference filter_ms later, and its
 * output goes on where the far end's tail is heard and it has been taking
 * echo away, not while the near end talks.
 *
 * A loudspeaker clock that drifts from the microphone's moves the echo
 * steadily (1 ms a second at 0.1 %): the filter's strongest tap shows the
 * speed, and the reference is read at a position that moves with it, so
 * that the echo stands still in the filter (aec_drift.h).
 *
 * Periods that are a multiple of 10 ms run through the canceller in 10 ms
 * frames, which adapt twice as often as 20 ms ones and halve the
 * preprocessor's delay.
 *
 * Parameters: "filter_ms", the echo tail the filter covers after the found
 * delay, 10 to 500 ms (default 200; a change restarts the adaptation);
 * "delay_ms", the echo's bulk delay, -1 to find it (default) or 0 to 400 ms
 * given; "denoise", 0 or 1 (default 1). Queries answer each of them, and
 * "delay_found_ms" the delay in use (-1 until one is found), "drift_ppm"
 * the drift followed (negative: the echo comes earlier and earlier, the
 * loudspeaker's clock fast),
 * "latency_frames" / "rlatency_frames" the delay of each direction: the
 * microphone leaves one canceller frame late (the preprocessor's overlap),
 * the reference at once. Parameters set before the first period apply to it.
 *
 * Memory: init and a change of filter_ms allocate (speexdsp builds a new
 * echo state for a new filter length); processing never does. The module's
 * own allocations come first and are checked, speexdsp's constructors are
 * checked for null, and a filter_ms change builds the new echo state before
 * it lets the old one go, so every failure the module can see ends in
 * -ENOMEM with nothing leaked and, for a change, the old filter kept. What
 * remains: speexdsp does not check its own allocations inside
 * speex_echo_state_init and speex_preprocess_state_init (about 30 for
 * each of the two echo states and as many for the preprocessor at 16 kHz
 * and 20 ms), so an allocation that fails inside them either writes
 * through a null pointer at once or leaves a null in speexdsp's state that
 * a later period writes through; either ends the process, and nothing
 * outside speexdsp can detect it.
 */
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aec_drift.h"
#include "algchain.h"
#include "pack_common.h"
#include "pack_module.h"

namespace {

constexpr int32_t default_filter_ms = 100;
constexpr int32_t min_filter_ms = 10;
constexpr int32_t max_filter_ms = 500;
constexpr int32_t max_delay_ms = 400;
// The tail filter covers 200 ms after the first filter's end, and its
// output goes on only while, on average over the far end's talk, it has
// left less than the first filter gave it (0.2 dB): a tail filter that
// finds nothing to reach, or falls behind a drifting echo, keeps out.
constexpr int32_t tail_ms = 200;
constexpr float tail_gain = 0.95f;

// The delay finder works at a quarter of the rate; the reference is handed
// to the canceller from guard_ms before the echo's onset (the room's first
// sound may come before its strongest), and the alignment moves when the
// onset leaves the first slack_ms of the filter.
constexpr uint32_t decimation = 4;
constexpr int32_t guard_ms = 16;
constexpr int32_t slack_ms = 48;

// What the delay finder holds: the decimated reference over the longest
// delay and one period (twice, so that every window is contiguous), and the
// correlation of the microphone with it at every lag.
struct delay_finder {
    uint32_t lags;     // decimated samples of max_delay_ms
    uint32_t history;  // lags + decimated samples of a period
    float *ref;        // 2 * history, the second half mirroring the first
    float *corr;       // lags
    uint32_t written;  // decimated reference samples, modulo history
    int16_t ref_last;  // the sample before the period, for the high-pass
    int16_t mic_last;
    float decay;      // per period of far-end talk
    uint32_t talk;    // periods of far-end talk seen
    float far_floor;  // power of a period below which the far end is silent
};

// The residual echo gate after the preprocessor: where the far end talks
// and the output is no louder than the echo left over usually is, it is
// taken down by gate_db; where the output stands out above that (the near
// end talks), it opens at once and stays open a little while. The echo
// left over is predicted from the far end's recent power held through a
// decaying envelope: the room's tail beyond the filter rings on after the
// far end stops. Rooms differ, so a few envelopes of different decay run
// side by side, each with the ratio of the output's power to it learnt on
// the frames the gate takes for echo alone, and the one that has predicted
// the output best of late leads (the room's decay, fitted).
constexpr uint32_t gate_envelopes = 3;
// The envelopes' fall, dB per 10 ms: 60 dB in 300 ms, 600 ms and 1.2 s.
constexpr float gate_falls_db[gate_envelopes] = {2.0f, 1.0f, 0.5f};

struct residual_gate {
    float far_env[gate_envelopes];  // far end's power, held over the room's tail
    float ratio[gate_envelopes];    // output against far_env where only the far end talks
    float miss[gate_envelopes];     // how far each prediction has been off, dB squared
    uint32_t lead;                  // the envelope that predicts best
    float gain;                     // at the end of the last frame
    float noise;                    // the output's power where nobody talks
    uint32_t open;                  // frames left to stay open
    uint32_t settle;                // frames left before the near end may open it: a filter
                                    // that starts again leaves echo as loud as a talker
};

struct aec_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    alg_cfg mic;        // forward stream
    alg_cfg ref;        // reverse stream
    uint32_t frames;    // of a period
    uint32_t step;      // of a canceller frame: 10 ms where the period allows
    int32_t filter_ms;
    int32_t delay_ms;  // -1: found
    int32_t denoise;
    int32_t suppress_db;         // residual echo, far end alone
    int32_t suppress_active_db;  // residual echo while the near end talks
    int32_t gate_db;             // the residual echo gate, 0: off
    SpeexEchoState *echo;        // made at init
    SpeexEchoState *tail;        // the room's tail, past echo's filter
    SpeexPreprocessState *pre;
    int16_t *history;  // the reference, ring of history_frames
    uint32_t history_frames;
    uint64_t ref_written;  // reference frames since init
    int16_t *aligned;      // the reference of one canceller frame, delayed
    int16_t *clean;        // the microphone with the echo removed
    int16_t *tail_ring;    // the aligned reference, ring of tail_ring_frames
    uint32_t tail_ring_frames;
    uint64_t tail_written;  // aligned reference frames since the last restart
    int16_t *tail_ref;      // the aligned reference of a frame, filter_ms later
    int16_t *tail_out;      // a frame with the tail removed too
    float tail_in;          // power into the tail filter where the far end's tail is heard
    float tail_left;        // and out of it
    uint32_t tail_quiet;    // frames since the tail filter's reference was heard
    delay_finder finder;
    aec::drift_follower drift;
    int32_t *impulse;       // the filter's impulse response, for the drift
    uint32_t impulse_size;  // of the largest filter
    uint32_t drift_wait;    // canceller frames of far-end talk before the next look
    uint64_t aligned_at;    // reference frames at the last alignment
    uint32_t moved;         // periods the onset has been out of the alignment
    residual_gate gate;
    int32_t found;   // onset in frames, -1 until found
    uint32_t delay;  // the reference's delay in use, frames
    bool far_end_fresh;
};

struct aec_module : pack::module_base<aec_instance> {
    static constexpr const char *name = "aec";
    PACK_MODULE_HOOKS;
    static void defaults(aec_instance *a);
    static void release(aec_instance *a);
};

void aec_module::release(aec_instance *a)
{
    if (a->pre != nullptr) {
        speex_preprocess_state_destroy(a->pre);
        a->pre = nullptr;
    }
    if (a->echo != nullptr) {
        speex_echo_state_destroy(a->echo);
        a->echo = nullptr;
    }
    if (a->tail != nullptr) {
        speex_echo_state_destroy(a->tail);
        a->tail = nullptr;
    }
    std::free(a->tail_ring);
    std::free(a->tail_ref);
    std::free(a->tail_out);
    a->tail_ring = a->tail_ref = a->tail_out = nullptr;
    std::free(a->history);
    std::free(a->aligned);
    std::free(a->clean);
    std::free(a->finder.ref);
    std::free(a->finder.corr);
    std::free(a->impulse);
    a->impulse = nullptr;
    aec::drift_release(a->drift);
    a->history = a->aligned = a->clean = nullptr;
    a->finder.ref = a->finder.corr = nullptr;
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

int32_t aec_module::set_config(aec_instance *a, const alg_module_cfg *cfg, bool reverse)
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

uint32_t ms_frames(const aec_instance *a, int32_t ms)
{
    return static_cast<uint32_t>(ms) * a->mic.sample_rate / 1000;
}

SpeexEchoState *make_echo(const aec_instance *a)
{
    int rate = static_cast<int>(a->mic.sample_rate);
    // The filter covers the guard before the onset too.
    int taps = static_cast<int>(ms_frames(a, a->filter_ms + guard_ms));
    SpeexEchoState *echo = speex_echo_state_init(static_cast<int>(a->step), taps);
    if (echo != nullptr) {
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    return echo;
}

SpeexEchoState *make_tail(const aec_instance *a)
{
    int rate = static_cast<int>(a->mic.sample_rate);
    SpeexEchoState *tail =
        speex_echo_state_init(static_cast<int>(a->step), static_cast<int>(ms_frames(a, tail_ms)));
    if (tail != nullptr) {
        speex_echo_ctl(tail, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    return tail;
}

void restart_tail(aec_instance *a)
{
    std::memset(a->tail_ring, 0, size_t{a->tail_ring_frames} * sizeof(int16_t));
    a->tail_written = 0;
    a->tail_in = a->tail_left = 0;
    a->tail_quiet = ms_frames(a, tail_ms) + 1;
    speex_echo_state_reset(a->tail);
}

// The delay the reference is given for an echo onset (frames): the guard
// before it, none for an onset within the guard.
uint32_t delay_for(const aec_instance *a, uint32_t onset)
{
    const uint32_t guard = ms_frames(a, guard_ms);
    return onset > guard ? onset - guard : 0;
}

void restart(aec_instance *a)
{
    a->found = -1;
    a->delay = a->delay_ms >= 0 ? delay_for(a, ms_frames(a, a->delay_ms)) : 0;
    a->finder.written = 0;
    a->finder.talk = 0;
    a->finder.ref_last = a->finder.mic_last = 0;
    std::memset(a->finder.ref, 0, 2 * size_t{a->finder.history} * sizeof(float));
    std::memset(a->finder.corr, 0, size_t{a->finder.lags} * sizeof(float));
    std::memset(a->history, 0, size_t{a->history_frames} * sizeof(int16_t));
    a->ref_written = 0;
    aec::drift_restart(a->drift, false);
    a->drift_wait = a->mic.sample_rate / 2 / a->step;  // the filter's first half second
    a->aligned_at = 0;
    a->moved = 0;
    a->gate = residual_gate{};
    for (uint32_t k = 0; k < gate_envelopes; k++) {
        a->gate.ratio[k] = 1.0f;
    }
    a->gate.gain = 1.0f;
    a->gate.noise = 1e6f;
    a->gate.settle = a->mic.sample_rate;
    restart_tail(a);
}

void apply_preprocess(aec_instance *a)
{
    // speexdsp takes the suppressions as negative dB.
    int suppress = -a->suppress_db;
    int active = -a->suppress_active_db;
    speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_DENOISE, &a->denoise);
    speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
    speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
}

template <typename T> T *alloc_array(size_t n)
{
    return static_cast<T *>(std::calloc(n, sizeof(T)));
}

int32_t aec_module::init(aec_instance *a)
{
    if (!has_alg_config(&a->mic) || !has_alg_config(&a->ref) ||
        !pack::same_stream(a->mic, a->ref)) {
        return -EINVAL;
    }
    release(a);
    a->frames = pack::period_frames(a->mic);
    const uint32_t ten_ms = a->mic.sample_rate / 100;
    a->step = a->frames % ten_ms == 0 ? ten_ms : a->frames;
    a->history_frames = ms_frames(a, max_delay_ms) + a->frames + a->step;
    delay_finder &f = a->finder;
    f.lags = ms_frames(a, max_delay_ms) / decimation;
    f.history = f.lags + a->frames / decimation + 1;
    // Averaged over about 2 s of far-end talk.
    f.decay =
        std::exp(-static_cast<float>(a->frames) / (2.0f * static_cast<float>(a->mic.sample_rate)));
    f.far_floor = 1e4f;  // -50 dBFS in 16-bit units squared per frame
    // Our own buffers first, checked, so that a shortage found here costs
    // nothing of speexdsp's; its constructors come last.
    a->history = alloc_array<int16_t>(a->history_frames);
    a->aligned = alloc_array<int16_t>(a->step);
    a->clean = alloc_array<int16_t>(a->frames);
    f.ref = alloc_array<float>(2 * size_t{f.history});
    f.corr = alloc_array<float>(f.lags);
    // speexdsp's filter is whole canceller frames long.
    a->impulse_size = (ms_frames(a, max_filter_ms + guard_ms) / a->step + 1) * a->step;
    a->impulse = alloc_array<int32_t>(a->impulse_size);
    a->tail_ring_frames = ms_frames(a, max_filter_ms) + a->step;
    a->tail_ring = alloc_array<int16_t>(a->tail_ring_frames);
    a->tail_ref = alloc_array<int16_t>(a->step);
    a->tail_out = alloc_array<int16_t>(a->step);
    if (a->history == nullptr || a->aligned == nullptr || a->clean == nullptr || f.ref == nullptr ||
        f.corr == nullptr || a->impulse == nullptr || a->tail_ring == nullptr ||
        a->tail_ref == nullptr || a->tail_out == nullptr ||
        !aec::drift_init(a->drift, a->mic.sample_rate)) {
        release(a);
        return -ENOMEM;
    }
    a->echo = make_echo(a);
    a->tail = make_tail(a);
    if (a->echo == nullptr || a->tail == nullptr) {
        release(a);
        return -ENOMEM;
    }
    a->pre = speex_preprocess_state_init(static_cast<int>(a->step),
                                         static_cast<int>(a->mic.sample_rate));
    if (a->pre == nullptr) {
        release(a);
        return -ENOMEM;
    }
    speex_preprocess_ctl(a->pre, SPEEX_PREPROCESS_SET_ECHO_STATE, a->echo);
    apply_preprocess(a);
    restart(a);
    a->far_end_fresh = false;
    return 0;
}

// ---- the delay finder ----

// The reference of a period into the finder's history: every decimation-th
// sample of its first difference (a high-pass that sharpens the peak).
void finder_add_reference(delay_finder &f, const int16_t *x, uint32_t n)
{
    for (uint32_t i = 0; i + decimation <= n; i += decimation) {
        const int16_t prev = i == 0 ? f.ref_last : x[i - 1];
        const float v = static_cast<float>(x[i + decimation - 1] - prev);
        const uint32_t at = f.written % f.history;
        f.ref[at] = v;
        f.ref[at + f.history] = v;
        f.written++;
    }
    f.ref_last = n >= 1 ? x[n - 1] : f.ref_last;
}

// The microphone of the same period against the history: corr[l] gathers
// mic(t) * ref(t - l). Only while the far end talks, so that the average
// holds through its pauses.
void finder_add_microphone(delay_finder &f, const int16_t *m, uint32_t n, bool far_talks)
{
    const uint32_t count = n / decimation;
    if (!far_talks || f.written < count) {
        f.mic_last = n >= 1 ? m[n - 1] : f.mic_last;
        return;
    }
    for (uint32_t l = 0; l < f.lags; l++) {
        f.corr[l] *= f.decay;
    }
    // Decimated sample j of this period is reference sample written - count + j.
    for (uint32_t j = 0; j < count; j++) {
        const uint32_t i = j * decimation;
        const int16_t prev = i == 0 ? f.mic_last : m[i - 1];
        const float v = static_cast<float>(m[i + decimation - 1] - prev);
        // ref(t - l) for l = 0 .. lags-1 runs backwards from t.
        const uint32_t t = (f.written - count + j) % f.history + f.history;
        const float *r = f.ref + t;
        float *c = f.corr;
        for (uint32_t l = 0; l < f.lags; l++) {
            c[l] += v * r[-static_cast<int32_t>(l)];
        }
    }
    f.mic_last = m[n - 1];
    f.talk++;
}

// The lag of the correlation's peak, in decimated samples, when it stands
// clear of the rest (12 dB above the mean power over all lags) after half a
// second of far-end talk; -1 otherwise.
int32_t finder_peak(const delay_finder &f, uint32_t periods_per_half_second)
{
    if (f.talk < periods_per_half_second) {
        return -1;
    }
    uint32_t best = 0;
    float best_value = 0;
    double power = 0;
    for (uint32_t l = 0; l < f.lags; l++) {
        const float v = std::fabs(f.corr[l]);
        power += double(v) * v;
        if (v > best_value) {
            best_value = v;
            best = l;
        }
    }
    const double mean = power / f.lags;
    return double(best_value) * best_value > 16.0 * mean ? static_cast<int32_t>(best) : -1;
}

// A new alignment for the onset: the canceller's filter starts again.
void realign(aec_instance *a, uint32_t onset)
{
    a->delay = delay_for(a, onset);
    aec::drift_restart(a->drift, true);
    a->drift_wait = a->mic.sample_rate / 2 / a->step;
    a->aligned_at = a->ref_written;
    a->moved = 0;
    speex_echo_state_reset(a->echo);
    restart_tail(a);
    for (float &r : a->gate.ratio) {
        r = 1.0f;  // what it learnt was of the old filter
    }
    a->gate.settle = a->mic.sample_rate;
}

// Every 100 ms of far-end talk, once the filter has had a second, where
// its strongest tap lies: how the drift is seen.
void look_for_drift(aec_instance *a, bool far_talks)
{
    if (!far_talks || a->delay_ms >= 0) {
        return;
    }
    if (a->drift_wait > 0) {
        a->drift_wait--;
        return;
    }
    a->drift_wait = a->mic.sample_rate / 20 / a->step;
    int32_t size = 0;
    speex_echo_ctl(a->echo, SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
    if (size <= 0 || static_cast<uint32_t>(size) > a->impulse_size) {
        return;
    }
    speex_echo_ctl(a->echo, SPEEX_ECHO_GET_IMPULSE_RESPONSE, a->impulse);
    const double tap = aec::strongest_tap(a->impulse, static_cast<uint32_t>(size));
    if (tap >= 0) {
        aec::drift_observe(a->drift, tap, a->ref_written);
    }
}

// Moves the alignment when the found onset has left the filter's first
// slack: the canceller's filter no longer fits and starts again.
void follow_delay(aec_instance *a)
{
    if (a->delay_ms >= 0) {
        return;
    }
    const uint32_t per_half = std::max(1u, a->mic.sample_rate / 2 / a->frames);
    const int32_t peak = finder_peak(a->finder, per_half);
    if (peak < 0) {
        return;
    }
    const uint32_t onset = static_cast<uint32_t>(peak) * decimation;
    a->found = static_cast<int32_t>(onset);
    const uint32_t guard = ms_frames(a, guard_ms);
    const uint32_t slack = ms_frames(a, slack_ms);
    // Where the reference is read from now, the drift followed.
    const double at = double(a->delay) + a->drift.shift;
    const bool inside =
        onset >= at + std::min(double(guard), std::max(at, 0.0)) / 2 && onset <= at + slack;
    // A filter that has settled is not thrown away for an onset that moves
    // for a moment (double talk misleads the finder): it must stay moved for
    // half a second.
    const bool settled = a->ref_written - a->aligned_at > 2 * uint64_t{a->mic.sample_rate};
    a->moved = inside ? 0 : a->moved + 1;
    if (!inside && (!settled || a->moved >= per_half)) {
        realign(a, onset);
    }
}

// The reference written for a period: into the history ring and the finder.
void keep_reference(aec_instance *a, const int16_t *x)
{
    for (uint32_t i = 0; i < a->frames; i++) {
        a->history[static_cast<size_t>((a->ref_written + i) % a->history_frames)] =
            x != nullptr ? x[i] : int16_t{0};
    }
    a->ref_written += a->frames;
    if (x != nullptr) {
        finder_add_reference(a->finder, x, a->frames);
    } else {
        for (uint32_t i = 0; i + decimation <= a->frames; i += decimation) {
            const uint32_t at = a->finder.written % a->finder.history;
            a->finder.ref[at] = a->finder.ref[at + a->finder.history] = 0;
            a->finder.written++;
        }
        a->finder.ref_last = 0;
    }
}

// The reference for the canceller frame that starts at microphone frame
// offset of the current period, delayed by a->delay and, while a drift is
// followed, by its shift through the interpolator.
const int16_t *aligned_reference(aec_instance *a, uint32_t offset)
{
    const uint64_t period_start = a->ref_written - a->frames;
    aec::drift_follower &d = a->drift;
    if (aec::drift_active(d)) {
        // The interpolator reads interp_half frames either side: within
        // what the ring holds and what is written, or a new alignment.
        const double first = double(period_start + offset) - a->delay - d.shift;
        const double oldest = double(a->ref_written) - a->history_frames + aec::interp_half;
        const double newest = double(a->ref_written) - 1 - aec::interp_half;
        const double last = first + (a->step - 1) * (1 - d.rate);
        if (first >= oldest && last >= oldest && first <= newest && last <= newest) {
            for (uint32_t i = 0; i < a->step; i++) {
                a->aligned[i] =
                    aec::drift_read(d, a->history, a->history_frames, first + i * (1 - d.rate));
            }
            aec::drift_advance(d, a->step);
            return a->aligned;
        }
        // Out of the ring: aligned again where the onset leaves room, else
        // the drift is no longer followed.
        const uint32_t onset = a->found >= 0 ? static_cast<uint32_t>(a->found) : 0;
        if (delay_for(a, onset) > 2 * aec::interp_half) {
            realign(a, onset);
        } else {
            d.rate = 0;
            d.shift = 0;
        }
    }
    for (uint32_t i = 0; i < a->step; i++) {
        const uint64_t t = period_start + offset + i;
        a->aligned[i] = t >= a->delay
                            ? a->history[static_cast<size_t>((t - a->delay) % a->history_frames)]
                            : int16_t{0};
    }
    return a->aligned;
}

int32_t aec_module::set_parameters(aec_instance *a, void *parms)
{
    int32_t filter_ms = a->filter_ms;
    int32_t delay_ms = a->delay_ms;
    int32_t denoise = a->denoise;
    int32_t r_filter =
        pack::read_int_in(parms, "filter_ms", min_filter_ms, max_filter_ms, &filter_ms);
    int32_t r_delay = pack::read_int_in(parms, "delay_ms", -1, max_delay_ms, &delay_ms);
    int32_t r_denoise = pack::read_int_in(parms, "denoise", 0, 1, &denoise);
    int32_t suppress = a->suppress_db;
    int32_t active = a->suppress_active_db;
    int32_t r_suppress = pack::read_int_in(parms, "echo_suppress_db", 0, 90, &suppress);
    int32_t r_active = pack::read_int_in(parms, "echo_suppress_active_db", 0, 90, &active);
    int32_t gate = a->gate_db;
    int32_t r_gate = pack::read_int_in(parms, "gate_db", 0, 40, &gate);
    if (r_filter == -ENOENT && r_delay == -ENOENT && r_denoise == -ENOENT &&
        r_suppress == -ENOENT && r_active == -ENOENT && r_gate == -ENOENT) {
        // The latencies and the delay found can be asked for, not set.
        const bool read_only = has_str_parameter(parms, "latency_frames") ||
                               has_str_parameter(parms, "rlatency_frames") ||
                               has_str_parameter(parms, "delay_found_ms") ||
                               has_str_parameter(parms, "drift_ppm");
        return read_only ? -EINVAL : -ENOENT;
    }
    for (int32_t r : {r_filter, r_delay, r_denoise, r_suppress, r_active, r_gate}) {
        if (r != 0 && r != -ENOENT) {
            return -EINVAL;  // nothing applied
        }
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
        restart_tail(a);
    }
    a->filter_ms = filter_ms;
    a->denoise = denoise;
    a->suppress_db = suppress;
    a->suppress_active_db = active;
    a->gate_db = gate;
    if (delay_ms != a->delay_ms) {
        a->delay_ms = delay_ms;
        if (a->echo != nullptr) {
            restart(a);
            speex_echo_state_reset(a->echo);
        }
    }
    if (a->pre != nullptr) {
        apply_preprocess(a);
    }
    return 0;
}

constexpr pack::param_info aec_params[] = {
    {"filter_ms", "int", "10", "500", "100", "ms", nullptr, "set,get",
     "echo tail the filter covers after the delay, a change restarts the adaptation"},
    {"delay_ms", "int", "-1", "400", "-1", "ms", nullptr, "set,get",
     "the echo's bulk delay, -1 to find it from the signals"},
    {"denoise", "bool", "0", "1", "1", nullptr, nullptr, "set,get",
     "noise suppression after the echo canceller"},
    {"echo_suppress_db", "int", "0", "90", "70", "dB", nullptr, "set,get",
     "largest suppression of residual echo while only the far end talks"},
    {"echo_suppress_active_db", "int", "0", "90", "0", "dB", nullptr, "set,get",
     "largest suppression of residual echo while the near end talks too"},
    {"gate_db", "int", "0", "40", "20", "dB", nullptr, "set,get",
     "residual echo gate where only the far end talks, open while the near end talks, 0 off"},
};

constexpr pack::query_info aec_queries[] = {
    {"delay_found_ms", "int", "ms", "the echo's bulk delay in use, -1 until one is found"},
    {"drift_ppm", "int", "ppm",
     "the clock drift followed, negative when the echo comes earlier and earlier"},
    {"latency_frames", "int", "frames",
     "delay of the microphone: one canceller frame, the preprocessor's overlap"},
    {"rlatency_frames", "int", "frames", "delay of the reference: 0, it passes unchanged"},
};

// speexdsp's preprocessor analyses a window of two canceller frames and
// adds each frame's output to the overlap it keeps: the microphone leaves
// one canceller frame late.
uint32_t latency_frames(const aec_instance *a)
{
    const uint32_t frames = pack::period_frames(a->mic);
    const uint32_t ten_ms = a->mic.sample_rate / 100;
    return frames % ten_ms == 0 ? ten_ms : frames;
}

constexpr pack::module_info aec_info = {
    "aec",
    "1.1.0",
    "acoustic echo cancellation on the speexdsp echo canceller and preprocessor, the echo's "
    "delay found",
    "PCM_16_BIT",
    "mono at 8000, 16000 or 48000 Hz, period up to 20 ms, forward the microphone and reverse "
    "the far-end reference, both needed, equal sides and the same stream",
    aec_params,
    sizeof(aec_params) / sizeof(aec_params[0]),
    aec_queries,
    sizeof(aec_queries) / sizeof(aec_queries[0]),
};

int32_t aec_module::get_parameters(aec_instance *a, void *parms, uint32_t *reply_size,
                                   void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(aec_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "filter_ms")) {
        reply.add("filter_ms", "%d", a->filter_ms);
    }
    if (has_str_parameter(parms, "delay_ms")) {
        reply.add("delay_ms", "%d", a->delay_ms);
    }
    if (has_str_parameter(parms, "denoise")) {
        reply.add("denoise", "%d", a->denoise);
    }
    if (has_str_parameter(parms, "echo_suppress_db")) {
        reply.add("echo_suppress_db", "%d", a->suppress_db);
    }
    if (has_str_parameter(parms, "echo_suppress_active_db")) {
        reply.add("echo_suppress_active_db", "%d", a->suppress_active_db);
    }
    if (has_str_parameter(parms, "gate_db")) {
        reply.add("gate_db", "%d", a->gate_db);
    }
    if (has_str_parameter(parms, "delay_found_ms")) {
        const bool known = a->echo != nullptr && (a->delay_ms >= 0 || a->found >= 0);
        const int32_t ms = a->delay_ms >= 0 ? a->delay_ms
                           : known
                               ? static_cast<int32_t>(int64_t{a->found} * 1000 / a->mic.sample_rate)
                               : -1;
        reply.add("delay_found_ms", "%d", ms);
    }
    if (has_str_parameter(parms, "drift_ppm")) {
        reply.add("drift_ppm", "%d", static_cast<int32_t>(std::lround(a->drift.rate * 1e6)));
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

float power_of(const int16_t *x, uint32_t n)
{
    float e = 0;
    for (uint32_t i = 0; i < n; i++) {
        e += float(x[i]) * float(x[i]);
    }
    return e / static_cast<float>(n);
}

// Far end silent below -50 dBFS (16-bit units squared).
constexpr float far_silent = 1e4f;
// The echo left over after the gate, against the far end's power.
constexpr float left_over = 3.2e-4f;  // -35 dB
// The output stands out by 12 dB above the echo left over: the near end. A
// room's tail beyond the filter leaves echo that swings well above its
// mean, and a gate that opened for each swing would let the tail through.
constexpr float near_margin = 16.0f;

// Each envelope through the frame's far-end power, and the output's noise
// floor (down fast, up by 2 dB a second).
void follow_envelopes(aec_instance *a, float far_power, float out_power, uint32_t n)
{
    residual_gate &g = a->gate;
    const float tens = static_cast<float>(n) * 100.0f / static_cast<float>(a->mic.sample_rate);
    for (uint32_t k = 0; k < gate_envelopes; k++) {
        const float fall = std::pow(10.0f, -0.1f * gate_falls_db[k] * tens);
        g.far_env[k] = std::max(far_power, g.far_env[k] * fall);
    }
    g.noise = out_power < g.noise
                  ? g.noise + 0.2f * (out_power - g.noise)
                  : g.noise * std::pow(10.0f, 0.2f * static_cast<float>(n) /
                                                  static_cast<float>(a->mic.sample_rate));
}

// A frame of echo alone: every envelope's ratio learnt (a mean of powers,
// which the louder frames lead: the quiet frames between words do not talk
// it down) and its prediction scored; the best of late leads.
void learn_envelopes(residual_gate &g, float out_power)
{
    const float heard = 10.0f * std::log10(out_power + 1.0f);
    for (uint32_t k = 0; k < gate_envelopes; k++) {
        if (g.far_env[k] > far_silent) {
            const float r = std::max(out_power - g.noise, 0.0f) / g.far_env[k];
            g.ratio[k] += 0.05f * (r - g.ratio[k]);
        }
        const float predicted = g.ratio[k] * g.far_env[k] + g.noise;
        const float off = heard - 10.0f * std::log10(predicted + 1.0f);
        g.miss[k] += 0.02f * (off * off - g.miss[k]);
        if (g.miss[k] < g.miss[g.lead]) {
            g.lead = k;
        }
    }
}

void run_gate(aec_instance *a, const int16_t *far, int16_t *out, uint32_t n)
{
    residual_gate &g = a->gate;
    const float out_power = power_of(out, n);
    follow_envelopes(a, power_of(far, n), out_power, n);
    // The slowest envelope is the highest: while it hears the far end's
    // tail, the frame is the gate's to judge.
    const bool far_heard = g.far_env[gate_envelopes - 1] > far_silent;
    const float far_recent = g.far_env[g.lead];
    const float ratio = g.ratio[g.lead];
    float target = 1.0f;
    if (far_heard && far_recent > far_silent) {
        if (g.settle == 0 && out_power > near_margin * (ratio * far_recent + g.noise)) {
            g.open = a->mic.sample_rate / 10 / n;  // 100 ms
        } else {
            // At least gate_db down, and deeper while the canceller leaves
            // much (a new call, a new alignment): the echo left over to 35 dB
            // under the far end, at most 40 dB down.
            const float floor = std::pow(10.0f, -static_cast<float>(a->gate_db) / 20.0f);
            target = std::max(0.01f, std::min(floor, std::sqrt(left_over / ratio)));
        }
    }
    if (far_heard && g.open == 0) {
        learn_envelopes(g, out_power);
    }
    if (g.open > 0) {
        target = 1.0f;
        g.open--;
    }
    // The first second of far-end talk after a start.
    if (g.settle > 0 && far_recent > far_silent) {
        g.settle = g.settle > n ? g.settle - n : 0;
    }
    // Opens at once, closes by 10 dB per 10 ms; the gain moves smoothly over the frame.
    const float next = target >= g.gain ? target : std::max(target, g.gain * 0.3f);
    for (uint32_t i = 0; i < n; i++) {
        const float w =
            g.gain + (next - g.gain) * static_cast<float>(i + 1) / static_cast<float>(n);
        out[i] = static_cast<int16_t>(std::lround(static_cast<float>(out[i]) * w));
    }
    g.gain = next;
}

// What the first filter leaves of the room's tail: a second filter on the
// aligned reference filter_ms later, run on the first one's output. While
// the gate hears the near end the first filter's output goes on as it is:
// a second pass of speexdsp's input filters would take the near talker's
// lowest octave down a further 1.5 dB.
void cancel_tail(aec_instance *a, const int16_t *far, int16_t *clean)
{
    const uint32_t lag = ms_frames(a, a->filter_ms);
    for (uint32_t i = 0; i < a->step; i++) {
        const uint64_t t = a->tail_written + i;
        a->tail_ring[static_cast<size_t>(t % a->tail_ring_frames)] = far[i];
        a->tail_ref[i] = t >= lag
                             ? a->tail_ring[static_cast<size_t>((t - lag) % a->tail_ring_frames)]
                             : int16_t{0};
    }
    a->tail_written += a->step;
    speex_echo_cancellation(a->tail, clean, a->tail_ref, a->tail_out);
    const float in = power_of(clean, a->step);
    const float out = power_of(a->tail_out, a->step);
    const bool heard = power_of(a->tail_ref, a->step) > far_silent;
    // The filter's estimate rings on over its length after its reference
    // falls silent.
    a->tail_quiet = heard ? 0 : std::min(a->tail_quiet + a->step, ms_frames(a, tail_ms) + 1);
    if (heard && a->gate.open == 0) {
        a->tail_in += 0.02f * (in - a->tail_in);
        a->tail_left += 0.02f * (out - a->tail_left);
    }
    if (a->gate.open == 0 && a->tail_quiet <= ms_frames(a, tail_ms) && out <= in &&
        a->tail_left < tail_gain * a->tail_in) {
        std::memcpy(clean, a->tail_out, size_t{a->step} * sizeof(int16_t));
    }
}

// The microphone: the delay followed, then per canceller frame the echo of
// the aligned reference cancelled and the preprocessor run.
int32_t aec_module::process(aec_instance *a, alg_buffer *input, alg_buffer *output)
{
    if (a->echo == nullptr) {
        return -ENOSYS;
    }
    const size_t bytes = size_t{a->frames} * sizeof(int16_t);
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    if (!a->far_end_fresh) {
        keep_reference(a, nullptr);
    }
    const auto *mic = static_cast<const int16_t *>(input->data);
    // The far end's power over the period, read through the ring.
    float far_power = 0;
    for (uint32_t i = 0; i < a->frames; i++) {
        const int16_t v = a->history[(a->ref_written - a->frames + i) % a->history_frames];
        far_power += float(v) * float(v);
    }
    far_power /= static_cast<float>(a->frames);
    // Where the gate hears the near end, the microphone is not the echo
    // alone: the finder and the drift wait.
    const bool far_talks = far_power > a->finder.far_floor && a->gate.open == 0;
    finder_add_microphone(a->finder, mic, a->frames, far_talks);
    follow_delay(a);
    for (uint32_t offset = 0; offset < a->frames; offset += a->step) {
        const int16_t *far = aligned_reference(a, offset);
        speex_echo_cancellation(a->echo, mic + offset, far, a->clean + offset);
        cancel_tail(a, far, a->clean + offset);
        look_for_drift(a, far_talks);
        // A canceller whose output is louder than its input has diverged
        // (a new alignment, a burst): the microphone goes on instead.
        if (power_of(a->clean + offset, a->step) > power_of(mic + offset, a->step)) {
            std::memcpy(a->clean + offset, mic + offset, size_t{a->step} * sizeof(int16_t));
        }
        speex_preprocess_run(a->pre, a->clean + offset);
        if (a->gate_db > 0) {
            run_gate(a, far, a->clean + offset, a->step);
        }
    }
    std::memcpy(output->data, a->clean, bytes);
    a->far_end_fresh = false;
    return 0;
}

// The far-end reference: kept for the next microphone block, passed on unchanged.
int32_t aec_module::reverse_process(aec_instance *a, alg_buffer *input, alg_buffer *output)
{
    if (a->echo == nullptr) {
        return -ENOSYS;
    }
    const size_t bytes = size_t{a->frames} * sizeof(int16_t);
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    keep_reference(a, static_cast<const int16_t *>(input->data));
    if (input != output) {
        std::memmove(output->data, input->data, bytes);
    }
    a->far_end_fresh = true;
    return 0;
}

void aec_module::defaults(aec_instance *a)
{
    a->filter_ms = default_filter_ms;
    a->delay_ms = -1;
    a->denoise = 1;
    a->suppress_db = 70;
    a->suppress_active_db = 0;
    a->gate_db = 20;
    a->found = -1;
}

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *aec_module_itf(void)
{
    return pack::module_interface<aec_module>();
}
