// The layout of the samples at a chain's edges. Files, pipes and the audio
// graph carry interleaved frames; a chain side whose configuration names
// NONE_INTERLACED with more than one channel takes or gives channel planes
// instead: the period's frames of channel 0, then those of channel 1, and
// so on (docs/store-format.md). The library hands samples on as they are,
// so the tool rearranges them where it feeds the first input and collects
// the last output.
#ifndef ALGCHAIN_TOOL_SAMPLE_LAYOUT_H
#define ALGCHAIN_TOOL_SAMPLE_LAYOUT_H

#include <cstdint>
#include <vector>

#include "algchain.h"

namespace algtool {

// Whether a chain side's period is channel planes.
bool takes_planes(const alg_cfg &cfg);

// One edge of a chain direction: its period handed over as interleaved
// frames, or through a period of channel planes. configure allocates;
// feed, target and collect allocate nothing (the live path calls them on
// the audio thread).
class chain_edge {
public:
    // The side at this edge: the first input or the last output.
    void configure(const alg_cfg &cfg);
    // The period to hand the chain for one period of interleaved frames.
    const uint8_t *feed(const uint8_t *frames);
    // Where the chain writes its output period, for interleaved frames.
    uint8_t *target(uint8_t *frames);
    // After the chain wrote target(frames): frames in interleaved order.
    void collect(uint8_t *frames) const;

private:
    std::vector<uint8_t> planes_;  // empty: the side takes interleaved frames
    uint32_t frames_ = 0;
    uint32_t channels_ = 0;
    uint32_t width_ = 0;
};

}  // namespace algtool

#endif
