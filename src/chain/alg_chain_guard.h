// The guard mode's check after a module's call, for the guarded walk of
// alg_chain_process.cpp.
#ifndef ALG_CHAIN_GUARD_H
#define ALG_CHAIN_GUARD_H

#include "algchain_host.h"
#include "chain/alg_chain_internal.h"

// Whether the call of the module at chain position `position` changed a
// guard byte of its input or output buffer; then fills *overrun and sets
// the guard bytes again.
bool guard_bytes_changed(const alg_chain *chain, uint32_t direction, uint32_t position,
                         const alg_step &step, alg_chain_overrun *overrun);

#endif
