/*
 * The loudspeaker's clock against the microphone's. When the two differ
 * (by 0.1 %: the echo moves by 1 ms a second), the echo slides through the
 * canceller's filter faster than the filter follows. The filter's own
 * impulse response shows it: its strongest tap moves at the drift's speed.
 * The tap's positions over the last second or two of far-end talk give
 * its speed (the median of the slopes between every two of them, which the
 * tap's jumps between two of the room's peaks do not lead astray); the
 * speed is added to the rate at which the reference's read position moves
 * (through a windowed-sinc interpolator), until the tap stands still and
 * the echo with it.
 *
 * Memory: init allocates the interpolator's table; nothing else does. The
 * estimate sorts in place, in the follower's own arrays.
 */
#ifndef ALG_AEC_DRIFT_H
#define ALG_AEC_DRIFT_H

#include <cstddef>
#include <cstdint>

namespace aec {

// Half the interpolator's taps: it reads that many samples either side.
constexpr uint32_t interp_half = 8;
constexpr uint32_t drift_positions = 40;

struct drift_follower {
    float *table;  // the interpolator's taps per fractional phase, made at init
    // The strongest tap's last positions (frames) and when (seconds).
    double when[40], where[40];
    double slopes[40 * 39 / 2];
    uint32_t seen;   // positions since the last estimate
    double rate;     // how fast the read position moves, frames per frame
    double shift;    // how far it has moved, frames
    uint32_t hertz;  // the stream's rate
};

// Allocates the table; false without memory (nothing kept).
bool drift_init(drift_follower &d, uint32_t rate);
void drift_release(drift_follower &d);
// The read position back where it was and a new fit; a new call forgets
// the rate too, a new alignment keeps it (keep_rate).
void drift_restart(drift_follower &d, bool keep_rate);

// The strongest tap of the filter at `tap` (frames, fractional), seen at
// reference time t (frames) while the far end talks alone.
void drift_observe(drift_follower &d, double tap, uint64_t t);

// The shift after `frames` more frames.
inline void drift_advance(drift_follower &d, uint32_t frames)
{
    d.shift += d.rate * frames;
}

inline bool drift_active(const drift_follower &d)
{
    return d.rate != 0 || d.shift != 0;
}

// The ring's sample at fractional position p (frames since the start; the
// interp_half frames either side are in the ring).
int16_t drift_read(const drift_follower &d, const int16_t *ring, uint32_t ring_frames, double p);

// The strongest tap of an impulse response of n taps, refined between its
// neighbours; negative for none.
double strongest_tap(const int32_t *h, uint32_t n);

}  // namespace aec

#endif
