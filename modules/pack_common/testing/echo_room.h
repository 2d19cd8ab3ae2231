// Signals of the echo cancellers' tests: a far end of white noise, the echo
// a room makes of it at the microphone, and a near-end talker.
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

}  // namespace packtest

#endif
