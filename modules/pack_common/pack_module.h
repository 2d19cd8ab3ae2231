/*
 * The shell every pack module shares: its interface table, create and
 * destroy, the four slots of its handle and the command switch, around the
 * module's own work. A module writes one record of hooks, M:
 *
 *   struct gain_module : pack::module_base<gain_instance> {
 *       static constexpr const char *name = "gain";  // the descriptor's
 *       PACK_MODULE_HOOKS;
 *   };
 *   int32_t gain_module::init(gain_instance *g) { ... }
 *
 * PACK_MODULE_HOOKS declares set_config (a null configuration when the
 * payload is not one pair), init, set_parameters, get_parameters, process
 * and reverse_process, each taking the instance (never null) first, which
 * the module then defines; its interface function returns
 * module_interface<M>(). The
 * instance begins with its alg_handle, so that the library's pointer is the
 * instance's. module_base gives the rest, which a module may hide with its
 * own: make and dispose (a zero-filled instance from calloc, then free),
 * defaults (fields that start other than 0), release (what the instance
 * holds, before dispose) and guard (around each command, for a module that
 * must catch what its library throws).
 *
 * What the shell answers itself: a null handle or payload, or a command it
 * does not know, -22; ALG_CMD_START and ALG_CMD_STOP, 0.
 */
#ifndef ALG_PACK_MODULE_H
#define ALG_PACK_MODULE_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "algchain.h"
#include "pack_common.h"

// The hooks of a module's record, defined by the module after it.
#define PACK_MODULE_HOOKS                                                                          \
    static int32_t set_config(instance *m, const alg_module_cfg *cfg, bool reverse);               \
    static int32_t init(instance *m);                                                              \
    static int32_t set_parameters(instance *m, void *parms);                                       \
    static int32_t get_parameters(instance *m, void *parms, uint32_t *reply_size,                  \
                                  void *reply_data);                                               \
    static int32_t process(instance *m, alg_buffer *input, alg_buffer *output);                    \
    static int32_t reverse_process(instance *m, alg_buffer *input, alg_buffer *output)

namespace pack {

template <typename I> struct module_base {
    using instance = I;

    static instance *make() { return static_cast<instance *>(std::calloc(1, sizeof(instance))); }
    static void dispose(instance *m) { std::free(m); }
    static void defaults(instance *) {}
    static void release(instance *) {}
    template <typename F> static int32_t guard(instance *, uint32_t, F &&run) { return run(); }
};

template <typename M> class module_shell {
    using instance = typename M::instance;

    static instance *instance_of(alg_handle *h) { return reinterpret_cast<instance *>(h); }

    static int32_t dispatch(instance *m, uint32_t cmd, uint32_t in_size, void *in_data,
                            uint32_t *reply_size, void *reply_data)
    {
        switch (cmd) {
        case ALG_CMD_SET_CONFIG: return M::set_config(m, module_cfg_of(in_size, in_data), false);
        case ALG_CMD_SET_RCONFIG: return M::set_config(m, module_cfg_of(in_size, in_data), true);
        case ALG_CMD_INIT: return M::init(m);
        case ALG_CMD_START:
        case ALG_CMD_STOP: return 0;
        case ALG_CMD_SET_PARAMETERS:
            return in_data == nullptr ? -EINVAL : M::set_parameters(m, in_data);
        case ALG_CMD_GET_PARAMETERS:
            return in_data == nullptr ? -EINVAL
                                      : M::get_parameters(m, in_data, reply_size, reply_data);
        default: return -EINVAL;
        }
    }

    static int32_t command(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                           uint32_t *reply_size, void *reply_data)
    {
        instance *m = instance_of(h);
        if (m == nullptr) {
            return -EINVAL;
        }
        return M::guard(m, cmd,
                        [&] { return dispatch(m, cmd, in_size, in_data, reply_size, reply_data); });
    }

    static int32_t get_descriptor(alg_handle *, alg_descriptor *descriptor)
    {
        if (descriptor == nullptr) {
            return -EINVAL;
        }
        descriptor->name = M::name;
        return 0;
    }

    static int32_t process(alg_handle *h, alg_buffer *input, alg_buffer *output)
    {
        return h == nullptr ? -EINVAL : M::process(instance_of(h), input, output);
    }

    static int32_t reverse_process(alg_handle *h, alg_buffer *input, alg_buffer *output)
    {
        return h == nullptr ? -EINVAL : M::reverse_process(instance_of(h), input, output);
    }

    static int32_t create(alg_handle **handle)
    {
        if (handle == nullptr) {
            return -EINVAL;
        }
        instance *m = M::make();
        if (m == nullptr) {
            return -ENOMEM;
        }
        m->handle.command = command;
        m->handle.get_descriptor = get_descriptor;
        m->handle.process = process;
        m->handle.reverse_process = reverse_process;
        M::defaults(m);
        *handle = &m->handle;
        return 0;
    }

    static int32_t destroy(alg_handle *h)
    {
        instance *m = instance_of(h);
        if (m != nullptr) {
            M::release(m);
            M::dispose(m);
        }
        return 0;
    }

public:
    static constexpr alg_module_itf itf = {create, destroy};
};

// The interface table of module M, for its exported interface function.
template <typename M> const alg_module_itf *module_interface()
{
    return &module_shell<M>::itf;
}

}  // namespace pack

#endif
