// Module interfaces come from libraries that the caller opened and listed in
// the chain configuration; nothing here opens or closes a module library.
#include <cerrno>
#include <dlfcn.h>
#include <link.h>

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

namespace {

// dlsym also searches the library's dependencies, so a store file could name
// abort or fork in libc. A symbol counts only when the object that defines
// it is the library itself; otherwise *owner names the object that does.
bool defined_by_library(void *handle, void *symbol, const char **owner)
{
    *owner = "an unknown object";
    struct link_map *own = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) {
        return false;
    }
    Dl_info info{};
#ifdef __GLIBC__
    struct link_map *defining = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void **>(&defining), RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    bool same = defining == own;
#else
    if (dladdr(symbol, &info) == 0) {
        return false;
    }
    bool same = info.dli_fname != nullptr && own->l_name != nullptr &&
                std::strcmp(info.dli_fname, own->l_name) == 0;
#endif
    if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
        *owner = info.dli_fname;
    } else if (!same) {
        *owner = "the main program";
    }
    return same;
}

}  // namespace

const alg_module_itf *get_module_interface(void *handle, const char *itf, const char *lib)
{
    if (handle == nullptr) {
        ALG_LOGE("did not find %s in lib %s", itf, lib);
        return nullptr;
    }
    void *symbol = dlsym(handle, itf);
    if (symbol == nullptr) {
        ALG_LOGE("get function %s failed", itf);
        return nullptr;
    }
    const char *owner = nullptr;
    if (!defined_by_library(handle, symbol, &owner)) {
        ALG_LOGE("get function %s failed", itf);
        ALG_LOGE("%s is defined by %s, not by lib %s", itf, owner, lib);
        return nullptr;
    }
    auto func = reinterpret_cast<alg_module_itf_func>(symbol);
    const alg_module_itf *result = func();
    if (result == nullptr) {
        ALG_LOGE("get module interface failed");
        return nullptr;
    }
    return result;
}

// Construction and lint read the handle element alike and log under the
// lookup's name, whichever of them reads it.
int32_t read_module_handle(const audio_utils_ops *ops, xml_cursor *module, module_handle_use use,
                           void *context)
{
    if (ops->find_child(module, "-Thandle") < 0) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, lookup_step, "find handle node failed");
        return -EINVAL;
    }
    // Presence is judged by the text alone, whatever the read returned.
    char *lib = nullptr;
    char *itf = nullptr;
    int aux = 0;
    (void)ops->get_prop_str(module, "lib", &lib, &aux);
    (void)ops->get_prop_str(module, "itf", &itf, &aux);
    int32_t ret = 0;
    if (lib == nullptr || itf == nullptr) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, lookup_step, "get lib path or interface name failed");
        ret = -EINVAL;
    } else {
        ret = use(lib, itf, context);
    }
    free(lib);
    free(itf);
    return ret;
}

namespace {

struct lookup_context {
    const alg_chain_cfg *cfg;
    alg_module_entry *entry;
};

int32_t look_up(const char *lib, const char *itf, void *context)
{
    auto *c = static_cast<lookup_context *>(context);
    void *handle = find_lib_handle(c->cfg, lib);
    const alg_module_itf *found = get_module_interface(handle, itf, lib);
    if (found == nullptr) {
        ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, lookup_step, "failed to get module handle");
        return -EINVAL;
    }
    c->entry->itf = found;
    return 0;
}

}  // namespace

int32_t parse_module_interface(const audio_utils_ops *ops, xml_cursor *module,
                               const alg_chain_cfg *cfg, alg_module_entry *entry)
{
    lookup_context context{cfg, entry};
    return read_module_handle(ops, module, look_up, &context);
}
