// The module skeleton of examples/, built as its own library and run in a
// chain from its own store file: the calls a HAL makes, end to end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "log_capture.h"
#include "read_file.h"
#include "store_tree.h"

namespace {

// The matcher is registered as a plain function without state of its own, so the loaded library
// reaches it through this global. SetUp must fill it before a chain is built.
alg_lib_ref g_lib;

// Accepts any stream. The chain name must equal the one in the store, and the entry in libs ties
// the lib name used there, "skeleton", to the opened library.
bool skeleton_matcher(const void *, alg_chain_cfg *cfg)
{
    std::snprintf(cfg->name, sizeof(cfg->name), "%s", "skeleton_chain");
    cfg->libs[0] = g_lib;
    cfg->lib_num = 1;
    return true;
}

class module_skeleton : public testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps
        // the library's symbols out of the global scope.
        lib_ = dlopen(ALGCHAIN_SKELETON_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        g_lib = {"skeleton", lib_};
        alg_chain_register(skeleton_matcher, 0);
    }
    // Order matters: the chain is taken down while the library is still mapped, since its modules
    // run code from there. GoogleTest also calls this when SetUp failed, hence the check of lib_.
    void TearDown() override
    {
        alg_chain_deinit(chain_);
        alg_chain_unregister(skeleton_matcher, 0);
        if (lib_ != nullptr) {
            dlclose(lib_);
        }
    }
    // Writes the store under the test's own root and builds the chain from it. The address of a
    // local serves as the stream, which the matcher ignores.
    int32_t build(const std::string &store)
    {
        root_.write("/odm", store);
        int stream = 0;
        return alg_chain_init(&stream, 0, &chain_);
    }
    std::string get(const char *keys, int32_t *result)
    {
        char reply[1024] = {};
        uint32_t size = sizeof(reply);
        *result = alg_chain_get_parameters(chain_, keys, reply, &size);
        // The size goes in as the capacity and comes back as the length without the terminator; on
        // a failure it must still be the full 1024.
        EXPECT_EQ(size, *result == 0 ? std::strlen(reply) : sizeof(reply));
        return reply;
    }

    algtest::store_root root_;
    void *lib_ = nullptr;
    alg_chain *chain_ = nullptr;
};

TEST_F(module_skeleton, runs_in_a_chain_from_its_store_file)
{
    ASSERT_EQ(build(algtest::read_file(ALGCHAIN_SKELETON_STORE)), 0);
    // 2 channels * 960 frames * 2 bytes = 3840 bytes, or 1920 samples.
    const uint32_t period = 2 * 960 * sizeof(int16_t);  // 48 kHz stereo, 20 ms
    ASSERT_EQ(alg_chain_get_out_size(chain_), period);

    std::vector<int16_t> in(period / sizeof(int16_t)), out(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        // A ramp from -30000 to 29489, which stays within 16 bits and is large enough at both ends
        // to saturate when doubled.
        in[i] = static_cast<int16_t>(i * 31 - 30000);
    }
    // Level 100: unchanged; 50: halved; 200: doubled and saturated.
    struct row {
        const char *set;
        int32_t percent;
    };
    // The first row sets nothing and so tests the default level.
    for (const row &r : {row{nullptr, 100}, row{"level=50", 50}, row{"level=200", 200}}) {
        SCOPED_TRACE(r.percent);
        if (r.set != nullptr) {
            ASSERT_EQ(alg_chain_set_parameters(chain_, r.set), 0);
        }
        ASSERT_EQ(alg_chain_process(chain_, in.data(), period, out.data(), period),
                  static_cast<int32_t>(period));
        for (size_t i = 0; i < in.size(); i += 97) {
            // Division truncates toward zero: sample 97 is -26993, and at 50 percent gives -13496.
            // At 200 percent it is -53986, which the next line clamps to -32768. The product is
            // computed in 32 bits and cannot overflow.
            int32_t want = in[i] * r.percent / 100;
            want = want > INT16_MAX ? INT16_MAX : want < INT16_MIN ? INT16_MIN : want;
            ASSERT_EQ(out[i], want) << "sample " << i;
        }
    }
    int32_t result = 0;
    EXPECT_EQ(get("level", &result), "level=200");
    EXPECT_EQ(result, 0);

    // Out of range or not ours: no module accepts it, the level stays.
    EXPECT_EQ(alg_chain_set_parameters(chain_, "level=201"), -2);
    EXPECT_EQ(alg_chain_set_parameters(chain_, "gain_db=-6"), -2);
    EXPECT_EQ(get("level", &result), "level=200");
    // Nothing is written on a refusal, so the zeroed reply reads back as an empty string.
    EXPECT_EQ(get("gain_db", &result), "");
    EXPECT_EQ(result, -2);

    // Forward only: reverse blocks pass unchanged.
    EXPECT_EQ(alg_chain_get_reverse_out_size(chain_), 0U);
    EXPECT_EQ(alg_chain_reverse_process(chain_, in.data(), period, out.data(), period),
              static_cast<int32_t>(period));
    EXPECT_EQ(out, in);
}

TEST_F(module_skeleton, describes_itself_by_the_convention)
{
    ASSERT_EQ(build(algtest::read_file(ALGCHAIN_SKELETON_STORE)), 0);
    int32_t result = 0;
    const std::string text = get(ALG_DESCRIBE_KEY, &result);
    ASSERT_EQ(result, 0);
    // rfind with position 0 can match only at the start, so this anchors the header to the
    // beginning of the text.
    EXPECT_EQ(text.rfind("module=skeleton;version=1.0.0;description=", 0), 0U) << text;
    EXPECT_NE(text.find("\nformats=PCM_16_BIT\n"), std::string::npos) << text;
    // The leading newline demands that the entry starts a line. Its maximum and default agree with
    // the refused 201 and the unchanged first pass of the chain test.
    EXPECT_NE(text.find("\nparam=level;type=int;min=0;max=200;default=100;"), std::string::npos)
        << text;
}

TEST_F(module_skeleton, refuses_what_it_cannot_serve_at_construction)
{
    using algtest::module_desc;
    module_desc m;
    m.lib = "skeleton";
    m.itf = "skeleton_module_itf";
    m.out.format = "AUDIO_FORMAT_PCM_FLOAT";  // a converter it is not
    module_desc with_reverse;
    with_reverse.lib = "skeleton";
    with_reverse.itf = "skeleton_module_itf";
    with_reverse.has_rconfig = true;
    // One chain asks for a format change, which the module refuses with -22 when configured. The
    // other has a reverse config, which check_alg_handle rejects because there is no reverse
    // function. Both end in -14 from alg_chain_init, and chain_ stays null, so the second build
    // overwrites nothing.
    for (const module_desc &desc : {m, with_reverse}) {
        algtest::log_capture logs;
        EXPECT_EQ(build(algtest::store_xml(algtest::chain_xml("skeleton_chain", {desc}))), -14);
        EXPECT_EQ(chain_, nullptr);
        const bool reverse = desc.has_rconfig;
        EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", reverse ? "check_alg_handle" : "do_set_config",
                             reverse ? "reverse process func is not defined"
                                     : "set config error with -22 returned"));
    }
}

}  // namespace
