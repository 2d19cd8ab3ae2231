// The figures of a voice call processed by an echo-cancelling chain, from
// the call's known parts: the clean near talker, the echo and the room noise
// as each reached the microphone. Every figure compares the chain's output
// with the part it is about, not with the microphone. algchain run shows
// them (--near, --echo); bench/voice_compare judges the voice chains by them.
//
// Over 20 ms blocks chosen from the parts' own levels:
//   erle       the echo's energy against the output's where only the far
//              end talks, from 1 s on; conv, the time from the far end's
//              first word until a 0.5 s window first reaches 20 dB; steady,
//              the same ERLE from 3 s on;
//   noise      the output against the room noise where nobody talks;
//   near talker in double talk (dt) and alone: gain, the energy of the
//              output's part that is coherent with the clean talker (from
//              the cross spectrum) against the talker's; corr, the
//              correlation of output and talker; SDR, the talker against
//              what else the output holds (scale-invariant); octave bands
//              125 Hz to 4 kHz, each the gain of that band from the cross
//              spectrum, so that residual echo and noise do not count;
//   delay      the lag at which the output follows the talker best; the
//              figures above are taken after it.
// A figure the call cannot give (no double talk, no noise given) is NaN.
#ifndef ALGCHAIN_TOOL_CALL_SCORE_H
#define ALGCHAIN_TOOL_CALL_SCORE_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace algtool {

constexpr double call_band_hz[] = {125, 250, 500, 1000, 2000, 4000};
constexpr size_t call_bands = sizeof(call_band_hz) / sizeof(call_band_hz[0]);

// What is left of the near talker over some blocks.
struct talker_score {
    size_t blocks = 0;
    double gain_db = NAN;  // coherent part, 100 Hz to 7 kHz
    double corr = NAN;
    double sdr_db = NAN;
    double band_db[call_bands] = {NAN, NAN, NAN, NAN, NAN, NAN};
    // The band furthest from 0 dB, with its sign.
    double worst_band_db() const;
};

// The ERLE of one 0.5 s window where the far end talks alone.
struct erle_window {
    double start_s;
    double erle_db;
    size_t blocks;
};

struct call_score {
    double erle_db = NAN;    // far end alone, from 1 s
    double conv_s = NAN;     // to 20 dB in a 0.5 s window, from the far end's first word
    double steady_db = NAN;  // far end alone, from 3 s
    double noise_db = NAN;   // output against room noise, nobody talking
    talker_score dt, alone;
    double delay_ms = NAN;  // of the output behind the near talker
    std::vector<erle_window> windows;
};

// The parts of a call and the chain's output, mono at `rate`, as fractions
// of full scale; `noise` may be empty (no noise figure). Signals of unequal
// length are taken over the shortest.
struct call_parts {
    std::vector<double> out, near, echo, noise;
    double rate = 16000;
};

call_score score_call(const call_parts &parts);

}  // namespace algtool

#endif
