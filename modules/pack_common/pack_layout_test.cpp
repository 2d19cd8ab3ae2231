// The multi-channel sample layout in the pack: which modules take channel
// planes (NONE_INTERLACED) and which refuse them at set-config, convert's
// rearrangement between the two layouts, and gain's ramp over each plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

constexpr uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr uint32_t f32 = AUDIO_FORMAT_PCM_FLOAT;
constexpr uint32_t planes = NONE_INTERLACED;
// A layout value, not a count; the tests below hold the number of frames in n.
constexpr uint32_t frames = ALL_INTERLACED;
constexpr uint32_t unstated = INTERLACE_UNDEFINE;

// make_cfg takes no layout here, so it is set afterwards. Everything else, the period length
// included, stays at make_cfg's defaults.
alg_cfg side(uint32_t rate, uint32_t channels, uint32_t format, uint32_t interlace)
{
    alg_cfg c = make_cfg(rate, channels, format);
    c.interlace = interlace;
    return c;
}

struct accept_case {
    const char *name;
    // The getter itself is stored, and each test calls it to build its own driver.
    const alg_module_itf *(*itf)();
    alg_cfg in;
    alg_cfg out;
    int32_t result;
};

// With one channel, planes and frames are the same bytes, so a mono side may state either, even
// when the other side states something else. With more channels, gain needs the same layout on
// both sides, mix and resample refuse planes, and convert takes a different layout on each side.
const accept_case accept_cases[] = {
    {"gain_planes", gain_module_itf, side(48000, 2, s16, planes), side(48000, 2, s16, planes), 0},
    {"gain_frames", gain_module_itf, side(48000, 2, s16, frames), side(48000, 2, s16, frames), 0},
    {"gain_planes_to_frames", gain_module_itf, side(48000, 2, s16, planes),
     side(48000, 2, s16, frames), -EINVAL},
    {"gain_mono_either", gain_module_itf, side(48000, 1, s16, planes), side(48000, 1, s16, frames),
     0},
    {"convert_planes_to_frames", convert_module_itf, side(48000, 2, s16, planes),
     side(48000, 2, f32, frames), 0},
    {"convert_frames_to_planes", convert_module_itf, side(48000, 2, s16, unstated),
     side(48000, 2, s16, planes), 0},
    {"mix_frames_to_mono", mix_module_itf, side(48000, 2, s16, frames), side(48000, 1, s16, planes),
     0},
    {"mix_unstated_to_mono", mix_module_itf, side(48000, 2, s16, unstated),
     side(48000, 1, s16, unstated), 0},
    {"mix_planes_to_mono", mix_module_itf, side(48000, 2, s16, planes), side(48000, 1, s16, planes),
     -EINVAL},
    {"mix_mono_to_planes", mix_module_itf, side(48000, 1, s16, planes), side(48000, 2, s16, planes),
     -EINVAL},
    {"resample_frames", resample_module_itf, side(48000, 2, s16, frames),
     side(16000, 2, s16, frames), 0},
    {"resample_planes", resample_module_itf, side(48000, 2, s16, planes),
     side(16000, 2, s16, planes), -EINVAL},
    {"resample_mono_planes", resample_module_itf, side(48000, 1, s16, planes),
     side(16000, 1, s16, planes), 0},
    {"aec_mono_planes", aec_module_itf, side(16000, 1, s16, planes), side(16000, 1, s16, planes),
     0},
};

class layout_accept : public testing::TestWithParam<accept_case> {};

TEST_P(layout_accept, at_set_config)
{
    const accept_case &c = GetParam();
    for (bool reverse : {false, true}) {
        // A new driver for each direction, so that the second result cannot depend on what the
        // first set_config left behind. The sides are not swapped: the same in and out must get
        // the same answer both ways.
        module_driver m(c.itf());
        EXPECT_EQ(m.set_config(c.in, c.out, reverse), c.result)
            << (reverse ? "reverse" : "forward");
    }
}

INSTANTIATE_TEST_SUITE_P(pack, layout_accept, testing::ValuesIn(accept_cases), packtest::by_name());

// Sample (frame f, channel ch) of a test period: every one distinct.
int16_t sample_at(uint32_t f, uint32_t ch)
{
    // Distinct only while a period has at most 1000 frames: frame 1000 of channel 0 would be 2000,
    // the same as frame 0 of channel 1. With three channels the values stay far below the 16-bit
    // limit.
    return static_cast<int16_t>((ch + 1) * 1000 + f);
}

// The byte offset of (frame, channel) in a period of a layout.
size_t offset_of(uint32_t frame, uint32_t ch, uint32_t n_frames, uint32_t channels, bool planar,
                 uint32_t width)
{
    // For 480 frames of 3 channels at 2 bytes, frame 2 of channel 1 is at (1 * 480 + 2) * 2 = 964
    // in planes and at (2 * 3 + 1) * 2 = 14 in frames. The first factor is widened so that the
    // product is computed in size_t.
    return (planar ? size_t{ch} * n_frames + frame : size_t{frame} * channels + ch) * width;
}

struct rearrange_case {
    const char *name;
    uint32_t in_interlace;
    uint32_t out_interlace;
    uint32_t out_format;
};

const rearrange_case rearrange_cases[] = {
    {"planes_to_frames", planes, frames, s16},
    {"frames_to_planes", frames, planes, s16},
    {"unstated_to_planes_as_float", unstated, planes, f32},
    {"planes_to_frames_as_float", planes, frames, f32},
    {"planes_to_planes", planes, planes, s16},
};

class convert_layout : public testing::TestWithParam<rearrange_case> {};

// Every sample lands at its own frame and channel in the output's layout.
TEST_P(convert_layout, each_sample_keeps_its_frame_and_channel)
{
    const rearrange_case &c = GetParam();
    constexpr uint32_t channels = 3;
    const alg_cfg in = side(48000, channels, s16, c.in_interlace);
    const alg_cfg out = side(48000, channels, c.out_format, c.out_interlace);
    module_driver m(convert_module_itf());
    ASSERT_EQ(m.start_with(in, out), 0);
    test_buffer a(in), b(out);
    const uint32_t n = packtest::frames_of(in);
    // Whatever is not planes is indexed as frames, so the unstated case also asserts that convert
    // reads an unstated layout as interleaved.
    const bool in_planes = c.in_interlace == planes, out_planes = c.out_interlace == planes;
    for (uint32_t f = 0; f < n; f++) {
        for (uint32_t ch = 0; ch < channels; ch++) {
            const int16_t v = sample_at(f, ch);
            std::memcpy(a.bytes.data() + offset_of(f, ch, n, channels, in_planes, 2), &v, 2);
        }
    }
    ASSERT_EQ(m.process(a, b), 0);
    const uint32_t width = get_byte_width(c.out_format);
    for (uint32_t f = 0; f < n; f++) {
        for (uint32_t ch = 0; ch < channels; ch++) {
            const uint8_t *at = b.bytes.data() + offset_of(f, ch, n, channels, out_planes, width);
            double got = 0;
            if (c.out_format == f32) {
                float x;
                std::memcpy(&x, at, sizeof(x));
                // Undoes the scaling to [-1, 1]. Dividing a 16-bit value by 2^15 is exact in
                // float, so the comparison below can ask for equality.
                got = x * 32768.0;
            } else {
                int16_t x;
                std::memcpy(&x, at, sizeof(x));
                got = x;
            }
            ASSERT_EQ(got, sample_at(f, ch)) << "frame " << f << ", channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(pack, convert_layout, testing::ValuesIn(rearrange_cases),
                         packtest::by_name());

// A gain change while audio flows ramps over the frames of each plane:
// planar output is, channel by channel, the interleaved output.
TEST(gain_layout, a_ramp_over_planes_equals_the_ramp_over_frames)
{
    constexpr uint32_t channels = 2;
    const alg_cfg inter = side(48000, channels, s16, frames);
    const alg_cfg planar = side(48000, channels, s16, planes);
    // Two instances, because each carries its own ramp from one period to the next.
    module_driver mi(gain_module_itf()), mp(gain_module_itf());
    ASSERT_EQ(mi.start_with(inter, inter), 0);
    ASSERT_EQ(mp.start_with(planar, planar), 0);
    // A 30 ms ramp: over the whole of the second period and half the third.
    ASSERT_EQ(mi.set("ramp_ms=30"), 0);
    ASSERT_EQ(mp.set("ramp_ms=30"), 0);
    test_buffer bi(inter), bp(planar);
    const uint32_t n = packtest::frames_of(inter);
    // Period 0 runs before the gain changes, the next two contain the ramp and the last one is
    // steady at the new gain. The ramp crosses a period boundary, so an instance that moved it on
    // once per plane, or restarted it for the second plane, would differ from the interleaved one.
    for (int period = 0; period < 4; period++) {
        for (uint32_t f = 0; f < n; f++) {
            for (uint32_t ch = 0; ch < channels; ch++) {
                // Refilled every period, since processing in place leaves the scaled samples
                // behind. The input is constant within a channel, so the output follows the gain
                // curve itself, and the different signs show up exchanged channels.
                const int16_t v = static_cast<int16_t>(ch == 0 ? 20000 : -12000);
                std::memcpy(bi.bytes.data() + offset_of(f, ch, n, channels, false, 2), &v, 2);
                std::memcpy(bp.bytes.data() + offset_of(f, ch, n, channels, true, 2), &v, 2);
            }
        }
        ASSERT_EQ(mi.process(bi, bi), 0);
        ASSERT_EQ(mp.process(bp, bp), 0);
        for (uint32_t f = 0; f < n; f++) {
            for (uint32_t ch = 0; ch < channels; ch++) {
                // Compared byte for byte with no step allowed: both layouts must reach the same
                // gain and the same rounding at each frame.
                ASSERT_EQ(std::memcmp(bi.bytes.data() + offset_of(f, ch, n, channels, false, 2),
                                      bp.bytes.data() + offset_of(f, ch, n, channels, true, 2), 2),
                          0)
                    << "period " << period << ", frame " << f << ", channel " << ch;
            }
        }
        // Set only after a period has been processed, so that the change ramps; a gain set before
        // any audio would apply at once and leave no ramp to compare.
        if (period == 0) {
            ASSERT_EQ(mi.set("gain_db=-20"), 0);
            ASSERT_EQ(mp.set("gain_db=-20"), 0);
        }
    }
}

}  // namespace
