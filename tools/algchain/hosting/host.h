// What the commands share: the library's log lines, the module libraries,
// the store file and its temporary root, building a chain and describing it.
#ifndef ALGCHAIN_TOOL_HOST_H
#define ALGCHAIN_TOOL_HOST_H

#include "chain_build.h"
#include "chain_setup.h"
#include "lib_log.h"
#include "module_libs.h"
#include "store_file.h"
#include "store_root.h"

#endif
