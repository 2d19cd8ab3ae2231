#ifndef ALG_CONFIG_INTERNAL_H
#define ALG_CONFIG_INTERNAL_H

#include "algchain.h"

// Same stream: sample_rate, channel_num, format and period equal, interlace
// equal or unspecified on either side ("scfpi").
bool is_alg_config_equal(const alg_cfg *a, const alg_cfg *b);

#endif
