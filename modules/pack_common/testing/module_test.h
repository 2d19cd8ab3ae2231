// Test helpers of the module pack: drive one instance through its handle,
// make parameter sets and sample buffers, and build chains from a store file
// in a temporary root through the library. The modules' interface functions
// are declared in module_host.h.
#ifndef ALG_PACK_MODULE_TEST_H
#define ALG_PACK_MODULE_TEST_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "module_host.h"
#include "store_tree.h"

namespace packtest {

constexpr double pi = 3.14159265358979323846;

inline alg_cfg make_cfg(uint32_t rate, uint32_t channels, uint32_t format, uint32_t period = 20000,
                        uint32_t period_size = 0)
{
    alg_cfg c{};
    c.sample_rate = rate;
    c.channel_num = channels;
    c.format = format;
    c.interlace = ALL_INTERLACED;  // the pack's tests hand interleaved frames
    c.period = period;
    c.period_size = period_size;
    return c;
}

inline uint32_t frames_of(const alg_cfg &c)
{
    return c.period_size ? c.period_size : compute_period_size(c.period, c.sample_rate);
}

// A parameter set for the lifetime of the object.
class parms {
public:
    explicit parms(const char *text) : set_(alg_parms_create(text)) {}
    ~parms()
    {
        if (set_ != nullptr) {
            alg_parms_destroy(set_);
        }
    }
    parms(const parms &) = delete;
    parms &operator=(const parms &) = delete;
    void *get() const { return set_; }

private:
    void *set_;
};

// Sample memory with the alg_buffer that describes it, sized by a configuration.
struct test_buffer {
    explicit test_buffer(const alg_cfg &c)
        : bytes(size_t{frames_of(c)} * c.channel_num * get_byte_width(c.format)), buffer{}
    {
        buffer.size = static_cast<uint32_t>(bytes.size());
        buffer.count = frames_of(c) * c.channel_num;
        buffer.byte_width = get_byte_width(c.format);
        buffer.data = bytes.data();
    }
    template <typename T> T *as() { return reinterpret_cast<T *>(bytes.data()); }
    template <typename T> size_t count() const { return bytes.size() / sizeof(T); }
    std::vector<uint8_t> bytes;
    alg_buffer buffer;
};

// One module instance driven as the chain engine drives it.
class module_driver {
public:
    explicit module_driver(const alg_module_itf *itf) : itf_(itf)
    {
        EXPECT_NE(itf_, nullptr);
        if (itf_ != nullptr && itf_->create(&handle_) < 0) {
            handle_ = nullptr;
        }
        EXPECT_NE(handle_, nullptr);
    }
    ~module_driver()
    {
        if (handle_ != nullptr) {
            if (started_) {
                EXPECT_EQ(command(ALG_CMD_STOP), 0);
            }
            itf_->destroy(handle_);
        }
    }
    module_driver(const module_driver &) = delete;
    module_driver &operator=(const module_driver &) = delete;

    alg_handle *handle() const { return handle_; }

    int32_t command(uint32_t cmd, uint32_t in_size = 0, void *in_data = nullptr,
                    uint32_t *reply_size = nullptr, void *reply_data = nullptr)
    {
        return handle_->command(handle_, cmd, in_size, in_data, reply_size, reply_data);
    }
    int32_t set_config(const alg_cfg &in, const alg_cfg &out, bool reverse = false)
    {
        alg_module_cfg c{in, out};
        return command(reverse ? ALG_CMD_SET_RCONFIG : ALG_CMD_SET_CONFIG, sizeof(c), &c);
    }
    // Init and start, with the record every module gets at init.
    int32_t start()
    {
        alg_chain_cfg chain{};
        std::strcpy(chain.name, "test_chain");
        int32_t r = command(ALG_CMD_INIT, sizeof(chain), &chain);
        if (r != 0) {
            return r;
        }
        r = command(ALG_CMD_START);
        started_ = r == 0;
        return r;
    }
    // The forward configuration, then start.
    int32_t start_with(const alg_cfg &in, const alg_cfg &out)
    {
        int32_t r = set_config(in, out);
        return r != 0 ? r : start();
    }
    // Both directions with equal sides of one stream, then start: the first
    // failing result, or 0.
    int32_t start_duplex(const alg_cfg &c)
    {
        int32_t r = set_config(c, c);
        if (r == 0) {
            r = set_config(c, c, true);
        }
        return r != 0 ? r : start();
    }
    int32_t set(const char *text)
    {
        parms p(text);
        return command(ALG_CMD_SET_PARAMETERS, 0, p.get());
    }
    // The answer to a query, or "" with the result in *result.
    std::string get(const char *keys, int32_t *result = nullptr, uint32_t capacity = 256)
    {
        parms p(keys);
        std::vector<char> reply(capacity + 1, '#');
        uint32_t size = capacity;
        int32_t r = command(ALG_CMD_GET_PARAMETERS, 0, p.get(), &size, reply.data());
        if (result != nullptr) {
            *result = r;
        }
        if (r < 0) {
            return "";
        }
        EXPECT_EQ(std::strlen(reply.data()), size);
        return std::string(reply.data(), size);
    }
    int32_t process(test_buffer &in, test_buffer &out)
    {
        return handle_->process(handle_, &in.buffer, &out.buffer);
    }
    int32_t reverse_process(test_buffer &in, test_buffer &out)
    {
        return handle_->reverse_process(handle_, &in.buffer, &out.buffer);
    }

private:
    const alg_module_itf *itf_;
    alg_handle *handle_ = nullptr;
    bool started_ = false;
};

// Names the instances of a parameterised test after their rows' name field.
struct by_name {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return info.param.name;
    }
};

// Power of a signal in dB relative to full scale squared.
inline double power_db(const double *x, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; i++) {
        e += x[i] * x[i];
    }
    return 10 * std::log10(e / static_cast<double>(n) + 1e-30);
}

// ---- chains built from a store file through the library ----

// One input or output element of a store file.
inline std::string store_io(const char *side, const char *rate, uint32_t channels,
                            const char *format, const char *period = "PERIOD_NORMAL")
{
    return std::string("<") + side + " sample_rate=\"" + rate + "\" channel_num=\"" +
           std::to_string(channels) + "\" format=\"" + format + "\" period=\"" + period +
           "\" interlace=\"ALL_INTERLACED\"/>";
}

// One module element: handle, then the forward and (when given) reverse pairs.
inline std::string store_module(const char *lib, const char *itf, const std::string &config,
                                const std::string &rconfig = "")
{
    std::string m = std::string("<module description=\"") + lib + "\"><handle lib=\"" + lib +
                    "\" itf=\"" + itf + "\"/>";
    if (!config.empty()) {
        m += "<config>" + config + "</config>";
    }
    if (!rconfig.empty()) {
        m += "<rconfig>" + rconfig + "</rconfig>";
    }
    return m + "</module>";
}

struct store_lib {
    const char *name;  // as the store file's "lib" spells it
    const char *path;  // the built module library
};

// A store file in a temporary root (the test kit's store_root), the module
// libraries opened, and a matcher of chain type 0 that picks the chain for
// this fixture.
class store_chain {
public:
    store_chain(const std::string &chain_name, const std::string &modules,
                const std::vector<store_lib> &libs)
        : name_(chain_name)
    {
        EXPECT_FALSE(tree_.root().empty());
        if (tree_.root().empty()) {
            return;
        }
        tree_.write("/odm", algtest::store_xml("<" + name_ + ">" + modules + "</" + name_ + ">\n"));
        for (const store_lib &l : libs) {
            void *h = dlopen(l.path, RTLD_NOW | RTLD_LOCAL);
            EXPECT_NE(h, nullptr) << dlerror();
            libs_.push_back({l.name, h});
        }
        alg_chain_register(match, 0);
    }
    ~store_chain()
    {
        if (chain_ != nullptr) {
            alg_chain_deinit(chain_);
        }
        alg_chain_unregister(match, 0);
        for (const alg_lib_ref &l : libs_) {
            if (l.handle != nullptr) {
                dlclose(l.handle);
            }
        }
    }
    store_chain(const store_chain &) = delete;
    store_chain &operator=(const store_chain &) = delete;

    int32_t init() { return alg_chain_init(this, 0, &chain_); }
    alg_chain *chain() const { return chain_; }

private:
    static bool match(const void *input, alg_chain_cfg *cfg)
    {
        const auto *self = static_cast<const store_chain *>(input);
        std::snprintf(cfg->name, sizeof(cfg->name), "%s", self->name_.c_str());
        cfg->lib_num = static_cast<uint32_t>(self->libs_.size());
        for (size_t i = 0; i < self->libs_.size() && i < ALG_CHAIN_MAX_LIBS; i++) {
            cfg->libs[i] = self->libs_[i];
        }
        return true;
    }
    algtest::store_root tree_;  // first made, last removed
    std::string name_;
    std::vector<alg_lib_ref> libs_;
    alg_chain *chain_ = nullptr;
};

}  // namespace packtest

#endif
