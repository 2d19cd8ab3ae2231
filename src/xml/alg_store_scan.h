// A located reading of the store file for the host-side checks: every
// element with its attributes and where each stands (line and column), so
// that a finding names the attribute itself. Chain selection never uses it;
// it reads the file through the XML utility alone.
#ifndef ALG_STORE_SCAN_H
#define ALG_STORE_SCAN_H

#include <cstddef>
#include <cstdint>

#include "algchain_host.h"

// An attribute: name, value (entities replaced), line and column of the name.
using alg_scan_attr = alg_store_attribute;

struct alg_scan_node {
    const char *tag;   // null for a comment
    const char *text;  // the comment's text; null for an element
    uint32_t line, column;
    uint32_t depth;                             // 0 for the root element (and comments beside it)
    int32_t parent, first_child, next_sibling;  // node numbers, -1 for none
    uint32_t attr_first, attr_count;            // in alg_store_scan::attrs
    uint64_t begin, end;                        // byte range in the file
};

// The scanned file. Strings live in one pool that lives as long as the scan.
struct alg_store_scan {
    char *pool = nullptr;
    alg_scan_node *nodes = nullptr;
    uint32_t node_count = 0;
    alg_scan_attr *attrs = nullptr;
    uint32_t attr_count = 0;
    int32_t root = -1;  // the root element's node, -1 when there is none
    // Not well-formed: where and why (the nodes before it stay).
    bool malformed = false;
    uint32_t error_line = 0, error_column = 0;
    const char *error = nullptr;

    alg_store_scan() = default;
    alg_store_scan(const alg_store_scan &) = delete;
    alg_store_scan &operator=(const alg_store_scan &) = delete;
    ~alg_store_scan();

    const alg_scan_attr *attr(const alg_scan_node &node, const char *name) const;
    // The first element child with tag (any tag for null) after node `after`
    // (-1: from the first child); -1 when none.
    int32_t child(int32_t parent, const char *tag, int32_t after = -1) const;
};

// Reads the file at path (a regular file of at most 16 MiB). 0; -ENOENT it
// cannot be read; -EFBIG too large; -ENOMEM; -EBADMSG not well-formed (scan
// says where, and holds what came before).
int32_t alg_scan_store(const char *path, alg_store_scan *scan);

#endif
