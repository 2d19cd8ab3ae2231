// Helpers shared by the chain engine tests: configurations and module
// entries backed by the probe library.
#ifndef ALGCHAIN_TEST_ENGINE_SUPPORT_H
#define ALGCHAIN_TEST_ENGINE_SUPPORT_H

#include <cstdlib>
#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "algchain.h"
#include "call_record.h"
#include "chain/alg_chain_internal.h"
#include "log_capture.h"
#include "probe.h"

namespace algtest {

// As the store file gives them: a period, no period size.
constexpr algtest::cfg_builder store_cfg(uint32_t rate, uint32_t channels)
{
    return cfg().rate(rate).channels(channels).format(AUDIO_FORMAT_PCM_16_BIT).period_us(20000);
}

inline constexpr alg_cfg cfg_x = store_cfg(48000, 2);  // 3840-byte buffers
inline constexpr alg_cfg cfg_y = store_cfg(16000, 1);  // 640-byte buffers
inline constexpr alg_cfg cfg_r = store_cfg(16000, 2);  // a reverse stream
inline const alg_cfg no_cfg{};

inline alg_module_entry make_entry(int probe, alg_cfg in, alg_cfg out, alg_cfg rin = no_cfg,
                                   alg_cfg rout = no_cfg)
{
    alg_module_entry e{};
    e.itf = probe_itf_func(probe)();
    e.config.input = in;
    e.config.output = out;
    e.rconfig.input = rin;
    e.rconfig.output = rout;
    return e;
}

// A chain block as alg_chain_init allocates it.
inline alg_chain *new_chain()
{
    return static_cast<alg_chain *>(calloc(1, sizeof(alg_chain)));
}

}  // namespace algtest

#endif
