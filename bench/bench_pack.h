// What the benchmarks of the module pack share: sample memory described by
// an alg_buffer, and one started instance of a module with its parameters.
#ifndef ALGCHAIN_BENCH_PACK_H
#define ALGCHAIN_BENCH_PACK_H

#include <cstdint>
#include <vector>

#include "algchain.h"
#include "testing/module_host.h"

namespace algbench {

// Sample memory described by an alg_buffer.
struct bench_buffer {
    explicit bench_buffer(const alg_cfg &c) : bytes(get_alg_buffer_size(&c)), buffer{}
    {
        buffer.size = static_cast<uint32_t>(bytes.size());
        buffer.count = c.period_size * c.channel_num;
        buffer.byte_width = get_byte_width(c.format);
        buffer.data = bytes.data();
    }
    template <typename T> T *as() { return reinterpret_cast<T *>(bytes.data()); }
    std::vector<uint8_t> bytes;
    alg_buffer buffer;
};

// One started instance of a module (h is null when it refused its
// configuration or its parameters).
struct instance {
    instance(const alg_module_itf *itf, const alg_module_cfg &fwd, const alg_module_cfg *rev,
             const char *parameters)
        : itf_(itf)
    {
        if (packtest::construct(itf_, fwd, rev, &h) != 0 || parameters == nullptr) {
            return;
        }
        void *p = alg_parms_create(parameters);
        const bool ok = p != nullptr && packtest::send(h, ALG_CMD_SET_PARAMETERS, 0, p) == 0;
        if (p != nullptr) {
            alg_parms_destroy(p);
        }
        if (!ok) {
            itf_->destroy(h);
            h = nullptr;
        }
    }
    ~instance()
    {
        if (h != nullptr) {
            packtest::teardown(itf_, h);
        }
    }
    instance(const instance &) = delete;
    instance &operator=(const instance &) = delete;

    const alg_module_itf *itf_;
    alg_handle *h = nullptr;
};

}  // namespace algbench

#endif
