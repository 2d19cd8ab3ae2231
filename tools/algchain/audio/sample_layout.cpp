/*
 * Converts one period between interleaved frames and channel planes by strided copying, with an
 * empty planes_ meaning that the caller's buffer passes straight through. configure sizes planes_
 * and must run first; feed fills it, while target exposes it for collect to read back.
 */
#include "sample_layout.h"

#include <cstring>

namespace algtool {

namespace {

// n samples of W bytes, from every src_step-th byte to every dst_step-th.
template <uint32_t W>
void copy_strided(const uint8_t *src, size_t src_step, uint8_t *dst, size_t dst_step, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        std::memcpy(dst + i * dst_step, src + i * src_step, W);
    }
}

void copy_strided(uint32_t width, const uint8_t *src, size_t src_step, uint8_t *dst,
                  size_t dst_step, size_t n)
{
    // A constant W gives memcpy a fixed size inside the loop; widths other than 1 to 3 copy four
    // bytes.
    switch (width) {
    case 1: copy_strided<1>(src, src_step, dst, dst_step, n); break;
    case 2: copy_strided<2>(src, src_step, dst, dst_step, n); break;
    case 3: copy_strided<3>(src, src_step, dst, dst_step, n); break;
    default: copy_strided<4>(src, src_step, dst, dst_step, n); break;
    }
}

}  // namespace

bool takes_planes(const alg_cfg &cfg)
{
    return cfg.interlace == NONE_INTERLACED && cfg.channel_num > 1;
}

void chain_edge::configure(const alg_cfg &cfg)
{
    // Without this, a switch from planes to interleaved would keep the old buffer and go on
    // rearranging.
    planes_.clear();
    frames_ = cfg.period_size;
    channels_ = cfg.channel_num;
    width_ = get_byte_width(cfg.format);
    if (takes_planes(cfg)) {
        planes_.assign(size_t{frames_} * channels_ * width_, 0);
    }
}

const uint8_t *chain_edge::feed(const uint8_t *frames)
{
    if (planes_.empty()) {
        return frames;
    }
    const size_t frame_bytes = size_t{channels_} * width_;
    for (uint32_t c = 0; c < channels_; c++) {
        // For stereo 16-bit and 4 frames, channel 1 is read from byte 2 in steps of 4 and lands at
        // byte 8 in steps of 2.
        copy_strided(width_, frames + size_t{c} * width_, frame_bytes,
                     planes_.data() + size_t{c} * frames_ * width_, width_, frames_);
    }
    return planes_.data();
}

uint8_t *chain_edge::target(uint8_t *frames)
{
    return planes_.empty() ? frames : planes_.data();
}

void chain_edge::collect(uint8_t *frames) const
{
    // The chain has already written into the caller's frames, because target returned that
    // pointer.
    if (planes_.empty()) {
        return;
    }
    const size_t frame_bytes = size_t{channels_} * width_;
    for (uint32_t c = 0; c < channels_; c++) {
        copy_strided(width_, planes_.data() + size_t{c} * frames_ * width_, width_,
                     frames + size_t{c} * width_, frame_bytes, frames_);
    }
}

}  // namespace algtool
