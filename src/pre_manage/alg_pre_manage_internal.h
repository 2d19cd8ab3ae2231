// The pre-manage registry's own records; the exported operations are in
// algchain.h.
#ifndef ALG_PRE_MANAGE_INTERNAL_H
#define ALG_PRE_MANAGE_INTERNAL_H

#include "alg_list.h"
#include "alg_lock.h"
#include "algchain.h"

// One registration; the caller's record is referenced, never copied.
struct alg_pre_module_node {
    alg_list list;
    alg_pre_module *module;
};

// Held for the whole of every registry operation, callbacks included; it
// guards the registrations.
extern alg::mutex pre_manage_mutex;

#endif
