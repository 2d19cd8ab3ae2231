// The store's record of one module of a chain, as chain selection hands it
// to construction: filled by the store file's parse, read by the chain
// engine. A leaf: it depends on the public header only.
#ifndef ALG_MODULE_ENTRY_H
#define ALG_MODULE_ENTRY_H

#include <cstdint>
#include <cstdlib>

#include "algchain.h"

// One module of a chain as the store file describes it.
struct alg_module_entry {
    const alg_module_itf *itf;
    alg_module_cfg config;   // forward
    alg_module_cfg rconfig;  // reverse
};

namespace alg {

// Owns a heap array of module entries (calloc, released with free) on every
// return until release() hands it on.
struct module_array {
    alg_module_entry *entries = nullptr;
    uint32_t count = 0;

    module_array() = default;
    module_array(const module_array &) = delete;
    module_array &operator=(const module_array &) = delete;
    ~module_array() { std::free(entries); }
    alg_module_entry *release()
    {
        alg_module_entry *out = entries;
        entries = nullptr;
        count = 0;
        return out;
    }
};

}  // namespace alg

#endif
