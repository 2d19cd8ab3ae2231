#ifndef ALG_XML_INTERNAL_H
#define ALG_XML_INTERNAL_H

#include "algchain.h"
#include "store/alg_module_entry.h"

// Reads the chain named in cfg from the store file at path into a heap array
// of 1 to 20 entries (*modules, released with free by the caller). Gives the
// module count, 0 on failure (*modules untouched).
uint32_t parse_alg_chain_from_xml(const char *path, const alg_chain_cfg *cfg,
                                  alg_module_entry **modules);

// The names a module's handle element gives, as written.
struct alg_module_names {
    char lib[ALG_CHAIN_NAME_LEN];
    char itf[ALG_CHAIN_NAME_LEN];
};

// The same parse without looking up any interface (for lint): names[i]
// (room for 20) receives module i's lib and
// itf, and the entries' itf stays null.
uint32_t parse_alg_chain_names_from_xml(const char *path, const alg_chain_cfg *cfg,
                                        alg_module_entry **modules, alg_module_names *names);

#endif
