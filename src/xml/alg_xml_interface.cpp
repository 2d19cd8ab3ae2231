// Module interfaces come from libraries that the caller opened and listed in
// the chain configuration; nothing here opens or closes a module library.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "alg_log.h"
#include "xml/alg_xml_steps.h"

#define ALG_LOG_TAG "alg_xml_parse"

void *find_lib_handle(const alg_chain_cfg *cfg, const char *lib)
{
    // lib_num beyond the table is a caller's fault; never read past it.
    uint32_t count = cfg->lib_num < ALG_CHAIN_MAX_LIBS ? cfg->lib_num : ALG_CHAIN_MAX_LIBS;
    for (uint32_t i = 0; i < count; i++) {
        const alg_lib_ref &ref = cfg->libs[i];
        if (ref.name != nullptr && strcmp(ref.name, lib) == 0) {
            return ref.handle;
        }
    }
    ALG_LOGE("did not find handle for %s", lib);
    return nullptr;
}

const alg_module_itf *get_module_interface(void *handle, const char *itf, const char *lib)
{
    if (handle == nullptr) {
        ALG_LOGE("did not find %s in lib %s", itf, lib);
        return nullptr;
    }
    auto func = reinterpret_cast<alg_module_itf_func>(dlsym(handle, itf));
    if (func == nullptr) {
        ALG_LOGE("get function %s failed", itf);
        return nullptr;
    }
    const alg_module_itf *result = func();
    if (result == nullptr) {
        ALG_LOGE("get module interface failed");
        return nullptr;
    }
    return result;
}

int32_t parse_module_interface(const audio_utils_ops *ops, xml_cursor *module,
                               const alg_chain_cfg *cfg, alg_module_entry *entry)
{
    if (ops->find_child(module, "-Thandle") < 0) {
        ALG_LOGE("find handle node failed");
        return -22;
    }
    // Presence is judged by the text alone, whatever the read returned.
    char *lib = nullptr;
    char *itf = nullptr;
    int aux = 0;
    (void)ops->get_prop_str(module, "lib", &lib, &aux);
    (void)ops->get_prop_str(module, "itf", &itf, &aux);
    int32_t ret = 0;
    if (lib == nullptr || itf == nullptr) {
        ALG_LOGE("get lib path or interface name failed");
        ret = -22;
    } else {
        void *handle = find_lib_handle(cfg, lib);
        const alg_module_itf *found = get_module_interface(handle, itf, lib);
        if (found == nullptr) {
            ALG_LOGE("failed to get module handle");
            ret = -22;
        } else {
            entry->itf = found;
        }
    }
    free(lib);
    free(itf);
    return ret;
}
