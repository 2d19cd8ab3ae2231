/*
 * Keeps the registered pre-manage modules in one list and passes open, close, set and get calls on
 * to them. An entry point takes the mutex through enter_pre_manage, hands it to a scope guard and
 * walks the list with the lock held, callbacks included. A slow callback therefore holds up other
 * threads that call in. Parameter strings are parsed before the lock is taken.
 */
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "alg_lock.h"
#include "alg_log.h"
#include "parms/alg_parms_internal.h"
#include "pre_manage/alg_pre_manage_internal.h"

#define ALG_LOG_TAG "alg_pre_manage"

alg::mutex pre_manage_mutex;

namespace {

// Registration order; the head is a zeroed sentinel. Reached only through
// registered_modules, so that clang's analysis sees every access.
alg_pre_module_node pre_manage_list ALG_GUARDED_BY(pre_manage_mutex);

alg_pre_module_node *registered_modules() ALG_REQUIRES(pre_manage_mutex)
{
    return &pre_manage_list;
}

using pre_list = alg::list_of<alg_pre_module_node>;

// Compares without a null check, relying on registration to turn away a null name.
bool has_name(const alg_pre_module_node *node, const char *name)
{
    return std::strcmp(node->module->name, name) == 0;
}

alg_pre_module_node *find_module(const char *name) ALG_REQUIRES(pre_manage_mutex)
{
    return pre_list::find<has_name>(registered_modules(), name);
}

// Visits the records in registration order until visit returns false.
template <typename Visit> void for_each_module(Visit visit) ALG_REQUIRES(pre_manage_mutex)
{
    // The next link is read after visit returns, so the node must still be in the list then.
    // Refusing nested calls keeps a callback from unregistering its own module during the walk.
    for (alg_pre_module_node *n = pre_list::first(registered_modules()); n != nullptr;
         n = pre_list::next(n)) {
        if (!visit(n->module)) {
            return;
        }
    }
}

// Locks the list for an entry point unless this thread holds it already:
// a callback that calls back into the family would wait for itself for ever.
bool enter_pre_manage(const char *step) ALG_TRY_ACQUIRE(true, pre_manage_mutex)
{
    // On true the caller owns the lock and must adopt it in a guard, or it stays locked; on false
    // there is nothing to release.
    if (pre_manage_mutex.lock_unless_held()) {
        return true;
    }
    ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, step,
               "refused: this thread holds the pre-manage lock already (a call from a "
               "pre-manage callback)");
    return false;
}

using broadcast_slot = int32_t (*alg_pre_module::*)();

// The slot is a pointer to member, so open and close share one walk. Results of the callbacks are
// dropped, and a module that leaves the slot null is skipped.
void broadcast(const char *step, broadcast_slot slot)
{
    if (!enter_pre_manage(step)) {
        return;
    }
    alg::mutex_guard lock(pre_manage_mutex, alg::adopt_lock);
    for_each_module([slot](alg_pre_module *m) {
        if (m->*slot != nullptr) {
            (m->*slot)();
        }
        return true;
    });
}

}  // namespace

extern "C" {

ALG_EXPORT void register_pre_manage_module(alg_pre_module *module)
{
    if (module == nullptr || module->name == nullptr) {
        return;
    }
    if (!enter_pre_manage(__func__)) {
        return;
    }
    alg::mutex_guard lock(pre_manage_mutex, alg::adopt_lock);
    // Names are unique: a second registration under the same name is refused and the first stays
    // in place.
    if (find_module(module->name) != nullptr) {
        ALG_LOGE("module %s exist", module->name);
        return;
    }
    auto *node = static_cast<alg_pre_module_node *>(std::calloc(1, sizeof(alg_pre_module_node)));
    if (node == nullptr) {
        ALG_LOGE("failed to register set parameters function");
        return;
    }
    // Only the pointer is stored, so the module record and its name must outlive the registration.
    node->module = module;
    pre_list::add(node, registered_modules());
    ALG_LOGI("register success. pre manage module number %u",
             pre_list::count(registered_modules()));
}

ALG_EXPORT void unregister_pre_manage_module(const char *name)
{
    if (name == nullptr) {
        return;
    }
    if (!enter_pre_manage(__func__)) {
        return;
    }
    alg::mutex_guard lock(pre_manage_mutex, alg::adopt_lock);
    alg_pre_module_node *node = find_module(name);
    if (node == nullptr) {
        ALG_LOGE("module %s do not exist", name);
        return;
    }
    pre_list::remove(node);
    ALG_LOGI("unregister success. pre manage module number %u",
             pre_list::count(registered_modules()));
}

ALG_EXPORT void alg_pre_open(void)
{
    broadcast(__func__, &alg_pre_module::open);
}

ALG_EXPORT void alg_pre_close(void)
{
    broadcast(__func__, &alg_pre_module::close);
}

ALG_EXPORT int32_t alg_pre_set(const char *parameters)
{
    // Callers rely on a null string being accepted as "nothing to set".
    if (parameters == nullptr) {
        return 0;
    }
    alg::parms_holder parms(parameters);
    if (parms.get() == nullptr) {
        ALG_LOGE("can't create string");
        return -EINVAL;
    }
    if (!enter_pre_manage(__func__)) {
        return -EINVAL;
    }
    alg::mutex_guard lock(pre_manage_mutex, alg::adopt_lock);
    // This stands if the list is empty or no module accepts. With results -1, 0 and -1 from three
    // modules, the call gives 0.
    int32_t result = -ENOENT;
    for_each_module([&parms, &result](alg_pre_module *m) {
        // Every module is offered the set, also after one has accepted it.
        if (m->set != nullptr && m->set(parms.get()) >= 0) {
            result = 0;
        }
        return true;
    });
    return result;
}

// Asks the modules in turn and stops at the first non-null answer: if the first gives null and the
// second a pointer, a third is not asked. Null comes back for null keys, a failed parse, a nested
// call or no answer.
ALG_EXPORT void *alg_pre_get(const char *keys)
{
    if (keys == nullptr) {
        return nullptr;
    }
    alg::parms_holder parms(keys);
    if (parms.get() == nullptr) {
        ALG_LOGE("can't create string");
        return nullptr;
    }
    if (!enter_pre_manage(__func__)) {
        return nullptr;
    }
    alg::mutex_guard lock(pre_manage_mutex, alg::adopt_lock);
    void *answer = nullptr;
    for_each_module([&parms, &answer](alg_pre_module *m) {
        if (m->get != nullptr) {
            // The parameter set is destroyed when this function returns, so an answer must not
            // point into it.
            answer = m->get(parms.get());
        }
        return answer == nullptr;
    });
    return answer;
}

}  // extern "C"
