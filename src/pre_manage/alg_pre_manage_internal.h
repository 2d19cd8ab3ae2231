// The pre-manage registry's own records; the exported operations are in
// algchain.h.
#ifndef ALG_PRE_MANAGE_INTERNAL_H
#define ALG_PRE_MANAGE_INTERNAL_H

#include <pthread.h>

#include "alg_list.h"
#include "algchain.h"

// One registration; the caller's record is referenced, never copied.
struct alg_pre_module_node {
    alg_list list;
    alg_pre_module *module;
};

// Registration order; the head is a zeroed sentinel.
extern alg_pre_module_node pre_manage_list;
// Held for the whole of every registry operation, callbacks included.
extern pthread_mutex_t pre_manage_mutex;

#endif
