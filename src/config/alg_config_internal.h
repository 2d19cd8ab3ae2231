#ifndef ALG_CONFIG_INTERNAL_H
#define ALG_CONFIG_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "algchain.h"

// has_alg_config without the call: any of the 32 bytes non-zero, read as four
// words. Processing asks it twice per module per period.
inline bool alg_cfg_present(const alg_cfg &cfg)
{
    static_assert(sizeof(cfg) == 4 * sizeof(uint64_t), "an alg_cfg is four words");
    uint64_t words[4];
    std::memcpy(words, &cfg, sizeof(words));
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// Same stream: sample_rate, channel_num, format and period equal, interlace
// equal or unspecified on either side ("scfpi").
bool is_alg_config_equal(const alg_cfg *a, const alg_cfg *b);
// The same judgement without the WARN line of a mismatch.
bool alg_config_same_stream(const alg_cfg &a, const alg_cfg &b);

// Bytes of one period of cfg as its buffer will hold it, from period_size or,
// when that is 0, from the frames its period gives (as the copy derives
// them); 64 bits wide, so a size beyond 32 bits shows. No log.
uint64_t alg_cfg_buffer_bytes(const alg_cfg &cfg);

#endif
