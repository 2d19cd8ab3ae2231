// The reply rule of the parameter query, which every module keeps: the
// answer and its terminator in reply_data, *reply_size its length without
// the terminator; -28 and nothing written when it does not fit; a refusal
// writes nothing. The probe and the pack's modules are held to the same
// table, straight through their interface functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "probe.h"

namespace {

struct subject {
    const char *name;
    const char *lib;  // null: the probe, linked in
    const char *itf;
    const char *query;
};

const subject subjects[] = {
    {"probe", nullptr, "probe_itf_0", "gain"},
    {"gain", ALGCHAIN_GAIN_LIB, "gain_module_itf", "gain_db"},
    {"resample", ALGCHAIN_RESAMPLE_LIB, "resample_module_itf", "latency_frames"},
};

// One instance, configured and started as in a chain.
class instance {
public:
    explicit instance(const subject &s)
    {
        if (s.lib == nullptr) {
            probe_reset();
            probe_behaviour_of(0)->reply = "gain=3";
            itf_ = probe_itf_0();
        } else {
            lib_ = dlopen(s.lib, RTLD_NOW | RTLD_LOCAL);
            if (lib_ == nullptr) {
                return;
            }
            auto fn = reinterpret_cast<alg_module_itf_func>(dlsym(lib_, s.itf));
            itf_ = fn != nullptr ? fn() : nullptr;
        }
        if (itf_ != nullptr && itf_->create(&handle_) < 0) {
            handle_ = nullptr;
        }
        if (handle_ != nullptr && handle_->command != nullptr) {
            alg_module_cfg cfg{};
            cfg.input = {16000, 1, AUDIO_FORMAT_PCM_16_BIT, NONE_INTERLACED, 0, 20000, 0, 0};
            cfg.output = cfg.input;
            cfg.output.sample_rate = 48000;
            if (std::strcmp(s.name, "gain") == 0) {
                cfg.output = cfg.input;
            }
            alg_chain_cfg chain{};
            handle_->command(handle_, ALG_CMD_SET_CONFIG, sizeof(cfg), &cfg, nullptr, nullptr);
            handle_->command(handle_, ALG_CMD_INIT, sizeof(chain), &chain, nullptr, nullptr);
            handle_->command(handle_, ALG_CMD_START, 0, nullptr, nullptr, nullptr);
        }
    }
    ~instance()
    {
        if (handle_ != nullptr) {
            itf_->destroy(handle_);
        }
        if (lib_ != nullptr) {
            dlclose(lib_);
        }
    }
    instance(const instance &) = delete;
    instance &operator=(const instance &) = delete;

    alg_handle *get() const { return handle_; }

    // GET_PARAMETERS with a reply area of capacity bytes, filled with '#'.
    int32_t query(const char *keys, uint32_t capacity, std::string *area, uint32_t *size) const
    {
        area->assign(capacity, '#');
        *size = capacity;
        void *parms = alg_parms_create(keys);
        int32_t r = handle_->command(handle_, ALG_CMD_GET_PARAMETERS, 0, parms, size, area->data());
        alg_parms_destroy(parms);
        return r;
    }

private:
    void *lib_ = nullptr;
    const alg_module_itf *itf_ = nullptr;
    alg_handle *handle_ = nullptr;
};

class reply_rule : public testing::TestWithParam<subject> {};

TEST_P(reply_rule, answer_fit_and_refusal)
{
    instance inst(GetParam());
    ASSERT_NE(inst.get(), nullptr) << dlerror();
    std::string area;
    uint32_t size = 0;

    // Roomy: the answer, its terminator, and its length.
    ASSERT_EQ(inst.query(GetParam().query, 256, &area, &size), 0);
    const std::string answer(area.c_str());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(size, answer.size());
    EXPECT_EQ(answer.find(std::string(GetParam().query) + "="), 0U) << answer;

    // Exactly the answer and its terminator.
    const uint32_t exact = static_cast<uint32_t>(answer.size() + 1);
    EXPECT_EQ(inst.query(GetParam().query, exact, &area, &size), 0);
    EXPECT_EQ(std::string(area.c_str()), answer);
    EXPECT_EQ(size, answer.size());

    // One byte short: -28 (ENOSPC), and neither the area nor the size is touched.
    EXPECT_EQ(inst.query(GetParam().query, exact - 1, &area, &size), -28);
    EXPECT_EQ(area, std::string(exact - 1, '#'));
    EXPECT_EQ(size, exact - 1);
}

// The probe answers whatever it is asked; the pack's modules refuse.
class refusal : public testing::TestWithParam<subject> {};

TEST_P(refusal, a_key_the_module_does_not_know_is_refused_without_writing)
{
    instance inst(GetParam());
    ASSERT_NE(inst.get(), nullptr) << dlerror();
    std::string area;
    uint32_t size = 0;
    EXPECT_LT(inst.query("no_such_key", 64, &area, &size), 0);
    EXPECT_EQ(area, std::string(64, '#'));
    EXPECT_EQ(size, 64U);
}

std::string subject_name(const testing::TestParamInfo<subject> &i)
{
    return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(modules, reply_rule, testing::ValuesIn(subjects), subject_name);
INSTANTIATE_TEST_SUITE_P(modules, refusal, testing::ValuesIn(subjects + 1, std::end(subjects)),
                         subject_name);

}  // namespace
