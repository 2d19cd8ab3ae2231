// What lint reads of a store file that construction would take from module
// libraries: the names a handle element gives, unresolved; and the value
// names of the store file, from the store's table.
#include <cerrno>
#include <cstring>

#include "alg_log.h"
#include "algchain_host.h"
#include "securec.h"
#include "xml/alg_store_rules.h"
#include "xml/alg_xml_internal.h"
#include "xml/alg_xml_steps.h"

#define ALG_LOG_TAG "alg_xml_parse"

namespace {

void copy_name(char (&dst)[ALG_CHAIN_NAME_LEN], const char *src)
{
    std::memset(dst, 0, sizeof(dst));
    size_t len = std::strlen(src);
    // A longer name cannot match any table entry; lint shows it cut.
    (void)memcpy_s(dst, sizeof(dst) - 1, src, len < sizeof(dst) - 1 ? len : sizeof(dst) - 1);
}

}  // namespace

int32_t read_module_names(const audio_utils_ops *ops, xml_cursor *module, alg_module_names *names)
{
    return read_module_handle(
        ops, module,
        [](const char *lib, const char *itf, void *context) -> int32_t {
            auto *n = static_cast<alg_module_names *>(context);
            copy_name(n->lib, lib);
            copy_name(n->itf, itf);
            return 0;
        },
        names);
}

extern "C" ALG_EXPORT const char *alg_store_value_name(const char *property, uint32_t index,
                                                       int32_t *value)
{
    if (property == nullptr) {
        return nullptr;
    }
    // The named properties of the store's table.
    for (const alg_attribute_rule &rule : alg_side_attributes) {
        if (rule.names == nullptr || std::strcmp(property, rule.name) != 0) {
            continue;
        }
        if (index >= rule.names->count) {
            return nullptr;
        }
        if (value != nullptr) {
            *value = static_cast<int32_t>(rule.names->entries[index].value);
        }
        return rule.names->entries[index].name;
    }
    return nullptr;
}
