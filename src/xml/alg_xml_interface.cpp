// Module interfaces come from libraries that the caller opened and listed in
// the chain configuration; nothing here opens or closes a module library.
#include <cerrno>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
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

struct code_search {
    uintptr_t address;
    bool found;
    bool executable;
};

int find_segment(struct dl_phdr_info *object, size_t, void *context)
{
    auto *search = static_cast<code_search *>(context);
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = object->dlpi_phdr[i];
        uintptr_t start = object->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && search->address - start < ph.p_memsz) {
            search->found = true;
            search->executable = (ph.p_flags & PF_X) != 0;
            return 1;
        }
    }
    return 0;
}

// Whether address lies in a loaded segment that may be executed.
bool in_code(const void *address)
{
    code_search search{reinterpret_cast<uintptr_t>(address), false, false};
    dl_iterate_phdr(find_segment, &search);
    return search.found && search.executable;
}

// A store file may name a symbol that the library exports as data (its
// interface table itself, a counter): calling it would jump into data. Gives
// null for a function, else what the symbol is instead.
const char *not_a_function(void *symbol)
{
#ifdef __GLIBC__
    Dl_info info{};
    ElfW(Sym) *entry = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void **>(&entry), RTLD_DL_SYMENT) != 0 &&
        entry != nullptr) {
        // The type sits in the same bits of st_info in both ELF classes.
        switch (ELF64_ST_TYPE(entry->st_info)) {
        case STT_FUNC:
        case STT_GNU_IFUNC: return nullptr;
        case STT_OBJECT:
        case STT_COMMON: return "a data object";
        case STT_TLS: return "a thread-local object";
        case STT_NOTYPE: return "a symbol without type";
        default: return "a symbol of another type";
        }
    }
#endif
    // No symbol at the address (what an IFUNC resolver returned may be
    // unexported), or no symbol types to ask: the segment tells code from data.
    return in_code(symbol) ? nullptr : "an address outside its code";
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
    if (const char *kind = not_a_function(symbol); kind != nullptr) {
        ALG_LOGE("get function %s failed", itf);
        ALG_LOGE("%s in lib %s is %s, not a function", itf, lib, kind);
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
    errno = 0;
    int lib_read = ops->get_prop_str(module, "lib", &lib, &aux);
    bool lib_no_memory = lib == nullptr && ran_out_of_memory(lib_read);
    errno = 0;
    int itf_read = ops->get_prop_str(module, "itf", &itf, &aux);
    bool itf_no_memory = itf == nullptr && ran_out_of_memory(itf_read);
    int32_t ret = 0;
    if (lib == nullptr || itf == nullptr) {
        if (lib_no_memory) {
            report_property_out_of_memory(lookup_step, "lib");
        }
        if (itf_no_memory) {
            report_property_out_of_memory(lookup_step, "itf");
        }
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
