/*
 * Host-side extensions of algchain for workstations, tests and tools. Not
 * part of the device ABI that module libraries see.
 */
#ifndef ALGCHAIN_HOST_H
#define ALGCHAIN_HOST_H

#include "algchain.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Puts root in front of the five partition paths of the store-file search:
 * "/tmp/x" makes the first candidate "/tmp/x/odm/etc/audio/audiohal_alg_store.xml".
 * Null or "" restores the device paths. The string is copied (at most 4096
 * bytes; a longer one is refused with an ERROR line and changes nothing).
 * Takes the registry lock, so it must not be called from a matcher.
 */
ALG_EXPORT void alg_store_set_root(const char *root);

#ifdef __cplusplus
}
#endif

#endif
