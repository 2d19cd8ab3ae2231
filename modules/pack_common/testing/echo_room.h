// Signals of the echo cancellers' tests: a far end of white noise, the echo
// a room makes of it at the microphone, and a near-end talker with the
// measure of what a canceller leaves of it.
#ifndef ALG_PACK_ECHO_ROOM_H
#define ALG_PACK_ECHO_ROOM_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "module_test.h"

namespace packtest {

// Deterministic white noise in [-1, 1).
class noise {
public:
    explicit noise(uint32_t seed) : state_(seed) {}
    double next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return (static_cast<double>(state_ >> 8) / 8388608.0) - 1.0;
    }

private:
    uint32_t state_;
};

// One reflection: its delay after the room's own and its gain.
struct echo_tap {
    double ms;
    double gain;
};

// A room: the far end delayed by delay_ms, then reflected at each tap, summed
// at the microphone with the noise given there.
class echo_path {
public:
    echo_path(uint32_t rate, double delay_ms, std::vector<echo_tap> taps)
        : rate_(rate), delay_(size_t(delay_ms * rate / 1000)), taps_(std::move(taps))
    {
        double longest = 0;
        for (const echo_tap &t : taps_) {
            longest = std::max(longest, t.ms);
        }
        history_.assign(delay_ + size_t(longest * rate_ / 1000) + 1, 0.0);
    }
    double next(double far_end, double mic_noise = 0)
    {
        history_[pos_] = far_end;
        const size_t n = history_.size();
        double y = mic_noise;
        for (const echo_tap &t : taps_) {
            y += t.gain * history_[(pos_ + n - delay_ - size_t(t.ms * rate_ / 1000)) % n];
        }
        pos_ = (pos_ + 1) % n;
        return y;
    }

private:
    uint32_t rate_;
    size_t delay_;
    std::vector<echo_tap> taps_;
    std::vector<double> history_;
    size_t pos_ = 0;
};

// Sample t of a near-end talker at 16 kHz: a warbling tone, not stationary,
// so that no noise suppressor takes it for the room.
inline double warble(size_t t)
{
    const double f = 400 + 200 * std::sin(2 * pi * 3 * double(t) / 16000);
    return 0.3 * std::sin(2 * pi * f * double(t) / 16000);
}

// The near-end talker alone through an instance that is started here with
// 16 kHz mono 16-bit in both directions and then given parameters (when not
// empty), the reference silent, period by period (20 ms): how much lower the
// output's power is than the input's over the periods from settled on, in
// dB; NaN when a step fails.
inline double near_end_loss_db(module_driver &m, const char *parameters, int periods, int settled)
{
    const alg_cfg cfg = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);
    const int32_t started = m.start_duplex(cfg);
    EXPECT_EQ(started, 0);
    const int32_t set = started == 0 && *parameters ? m.set(parameters) : 0;
    EXPECT_EQ(set, 0) << parameters;
    if (started != 0 || set != 0) {
        return NAN;
    }
    test_buffer ref(cfg), mic(cfg);
    const size_t n = frames_of(cfg);
    double in_e = 0, out_e = 0;
    size_t t = 0;
    for (int p = 0; p < periods; p++) {
        double e = 0;
        for (size_t i = 0; i < n; i++, t++) {
            ref.as<int16_t>()[i] = 0;
            mic.as<int16_t>()[i] = static_cast<int16_t>(std::lround(warble(t) * 32767));
            e += double(mic.as<int16_t>()[i]) * mic.as<int16_t>()[i];
        }
        const int32_t r = m.reverse_process(ref, ref);
        const int32_t f = r == 0 ? m.process(mic, mic) : 0;
        EXPECT_EQ(r, 0) << "period " << p;
        EXPECT_EQ(f, 0) << "period " << p;
        if (r != 0 || f != 0) {
            return NAN;
        }
        if (p >= settled) {
            in_e += e;
            for (size_t i = 0; i < n; i++) {
                out_e += double(mic.as<int16_t>()[i]) * mic.as<int16_t>()[i];
            }
        }
    }
    return 10 * std::log10(in_e / out_e);
}

}  // namespace packtest

#endif
