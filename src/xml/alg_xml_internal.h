#ifndef ALG_XML_INTERNAL_H
#define ALG_XML_INTERNAL_H

#include "algchain.h"
#include "store/alg_module_entry.h"

// Reads the chain named in cfg from the store file at path into a heap array
// of 1 to 20 entries (*modules, released with free by the caller). Gives the
// module count, 0 on failure (*modules untouched).
uint32_t parse_alg_chain_from_xml(const char *path, const alg_chain_cfg *cfg,
                                  alg_module_entry **modules);

#endif
