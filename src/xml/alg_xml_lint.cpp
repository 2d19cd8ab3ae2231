// What lint reads of a store file that construction would take from module
// libraries: the names a handle element gives, unresolved; and the value
// names of the store file, from the parse's own tables.
#include <cerrno>
#include <cstring>

#include "alg_log.h"
#include "algchain_host.h"
#include "securec.h"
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
    const struct {
        const char *property;
        const alg_name_table *table;
    } tables[] = {
        {"sample_rate", &g_alg_sample_rate_names},
        {"format", &g_alg_format_names},
        {"period", &g_alg_period_names},
        {"interlace", &g_alg_interlace_names},
    };
    for (const auto &t : tables) {
        if (std::strcmp(property, t.property) == 0) {
            if (index >= t.table->count) {
                return nullptr;
            }
            if (value != nullptr) {
                *value = static_cast<int32_t>(t.table->entries[index].value);
            }
            return t.table->entries[index].name;
        }
    }
    return nullptr;
}
