// Placeholder: the store-file parse replaces this file.
#include "xml/alg_xml_internal.h"

uint32_t parse_alg_chain_from_xml(const char *, const alg_chain_cfg *, alg_module_entry **)
{
    return 0;
}
