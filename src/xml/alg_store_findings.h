// Findings of the host-side checks while they are gathered: each record
// keeps the texts its alg_store_finding points to.
#ifndef ALG_STORE_FINDINGS_H
#define ALG_STORE_FINDINGS_H

#include <cstdint>

#include "algchain_host.h"
#include "xml/alg_store_rules.h"
#include "xml/alg_store_scan.h"

struct alg_held_finding {
    alg_store_finding record;
    char value[256];
    char valid[512];
    char wanted[128];
    char log_line[384];
};

// The findings of one check, in a heap array that grows.
struct alg_finding_list {
    alg_held_finding *items = nullptr;
    uint32_t count = 0;
    uint32_t room = 0;
    bool out_of_memory = false;

    alg_finding_list() = default;
    alg_finding_list(const alg_finding_list &) = delete;
    alg_finding_list &operator=(const alg_finding_list &) = delete;
    ~alg_finding_list();

    // A new record (zero but for module and direction -1), or null.
    alg_held_finding *add();
    // Hands every record to report, in the order of their place in the file.
    int32_t deliver(alg_store_finding_visitor report, void *context);
};

// Where a finding stands in the scanned file: the chain, module and
// direction it belongs to; one finding is made at a time from it.
struct alg_finding_place {
    const char *file;
    const alg_store_scan *scan;
    int32_t chain = -1;  // node of the chain element
    int32_t module_node = -1;
    int32_t module = -1;  // position in the chain
    int32_t direction = -1;
    const char *lib = nullptr;
};

// Adds a finding located at node (and at attribute, when not null).
alg_held_finding *alg_add_finding(alg_finding_list *list, const alg_finding_place &place,
                                  int32_t node, const alg_scan_attr *attribute,
                                  alg_store_fault fault, uint32_t routes, bool refused);

// The rules' findings for the chain at node chain (every chain for -1) on
// the routes given.
void alg_check_chains(const alg_store_scan &scan, const char *file, const char *only,
                      uint32_t routes, alg_finding_list *list);

// The finding of a file that cannot be scanned.
void alg_add_scan_failure(alg_finding_list *list, const char *file, const alg_store_scan &scan,
                          int32_t result);

// The handle's lib of a module element, or null.
const char *alg_handle_lib(const alg_store_scan &scan, int32_t module);
// The module element at a position of a chain (-1 when there is none).
int32_t alg_module_at(const alg_store_scan &scan, int32_t chain, int32_t index);

// The chain element of that name (the first), or -1.
int32_t alg_find_chain_node(const alg_store_scan &scan, const char *name);

#endif
