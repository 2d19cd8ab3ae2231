// An alg_cfg by named fields, so that a test reads which number is which:
//   algtest::cfg().rate(48000).channels(2).format(AUDIO_FORMAT_PCM_16_BIT).period_us(20000)
// Every field not named stays 0, as in a zero-filled record.
#ifndef ALGCHAIN_TEST_ALG_CFG_BUILDER_H
#define ALGCHAIN_TEST_ALG_CFG_BUILDER_H

#include <cstdint>

#include "algchain.h"

namespace algtest {

class cfg_builder {
public:
    constexpr cfg_builder &rate(uint32_t v)
    {
        c_.sample_rate = v;
        return *this;
    }
    constexpr cfg_builder &channels(uint32_t v)
    {
        c_.channel_num = v;
        return *this;
    }
    constexpr cfg_builder &format(uint32_t v)
    {
        c_.format = v;
        return *this;
    }
    constexpr cfg_builder &interlace(uint32_t v)
    {
        c_.interlace = v;
        return *this;
    }
    // The period in microseconds, as the store file gives it.
    constexpr cfg_builder &period_us(uint32_t v)
    {
        c_.period = v;
        return *this;
    }
    // The period size in frames.
    constexpr cfg_builder &frames(uint32_t v)
    {
        c_.period_size = v;
        return *this;
    }
    // The period size the library derives from the period and the rate.
    cfg_builder &frames_from_period()
    {
        c_.period_size = compute_period_size(c_.period, c_.sample_rate);
        return *this;
    }
    // The period in whole microseconds that the frames last at the rate.
    constexpr cfg_builder &period_from_frames()
    {
        c_.period =
            c_.sample_rate == 0
                ? 0
                : static_cast<uint32_t>(uint64_t{c_.period_size} * 1000000 / c_.sample_rate);
        return *this;
    }

    constexpr alg_cfg get() const { return c_; }
    constexpr operator alg_cfg() const { return c_; }  // NOLINT(google-explicit-constructor)

private:
    alg_cfg c_{};
};

constexpr cfg_builder cfg()
{
    return cfg_builder{};
}

}  // namespace algtest

#endif
