// The modules as a host that links them sees them, without a test
// framework (for the tests and the pack's benchmark): their interface
// functions, and an instance made and started as the chain engine does it.
#ifndef ALG_PACK_MODULE_HOST_H
#define ALG_PACK_MODULE_HOST_H

#include <cstdint>

#include "algchain.h"

extern "C" {
const alg_module_itf *gain_module_itf(void);
const alg_module_itf *convert_module_itf(void);
const alg_module_itf *mix_module_itf(void);
const alg_module_itf *resample_module_itf(void);
const alg_module_itf *aec_module_itf(void);
const alg_module_itf *voice_module_itf(void);
}

namespace packtest {

// A command without a reply.
inline int32_t send(alg_handle *h, uint32_t cmd, uint32_t size = 0, void *data = nullptr)
{
    return h->command(h, cmd, size, data, nullptr, nullptr);
}

// Create, set-config (and set-rconfig when rev is given), init and start, as
// the engine does; a failed step destroys the instance again. 0 with the
// instance in *out, or the first failing result. Allocates nothing itself,
// so that an allocation test sees only the module's.
inline int32_t construct(const alg_module_itf *itf, const alg_module_cfg &fwd,
                         const alg_module_cfg *rev, alg_handle **out)
{
    alg_handle *h = nullptr;
    int32_t r = itf->create(&h);
    if (r < 0 || h == nullptr) {
        return r < 0 ? r : -1;
    }
    alg_module_cfg pair = fwd;
    r = send(h, ALG_CMD_SET_CONFIG, sizeof(pair), &pair);
    if (r == 0 && rev != nullptr) {
        pair = *rev;
        r = send(h, ALG_CMD_SET_RCONFIG, sizeof(pair), &pair);
    }
    alg_chain_cfg chain{};
    if (r == 0) {
        r = send(h, ALG_CMD_INIT, sizeof(chain), &chain);
    }
    if (r == 0) {
        r = send(h, ALG_CMD_START);
    }
    if (r != 0) {
        itf->destroy(h);
        return r;
    }
    *out = h;
    return 0;
}

// Stop and destroy an instance that construct made.
inline void teardown(const alg_module_itf *itf, alg_handle *h)
{
    send(h, ALG_CMD_STOP);
    itf->destroy(h);
}

}  // namespace packtest

#endif
