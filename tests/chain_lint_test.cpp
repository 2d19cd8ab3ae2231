// Lint of a chain without its modules: the parse as selection runs it,
// construction's fit check and its buffer sharing, and the value names.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "log_capture.h"
#include "read_file.h"
#include "store_tree.h"

namespace {

// What one lint run gave back. libs and itfs are filled in the same callback as modules, so index
// i means the same module in all three vectors.
struct linted {
    int32_t result = 0;
    alg_lint_summary summary{};
    std::vector<alg_lint_module> modules;
    std::vector<std::string> libs, itfs;
};

// Runs alg_chain_lint on the store at path and gathers its result, summary and reported modules.
// One rate, mask and format fill both the forward and the reverse stream.
linted lint(const std::string &path, const char *chain, bool by_index = false, uint32_t rate = 0,
            uint32_t mask = 0, uint32_t format = 0)
{
    alg_chain_cfg cfg{};
    std::snprintf(cfg.name, sizeof(cfg.name), "%s", chain);
    cfg.config_by_index = by_index ? 1 : 0;
    cfg.sample_rate = cfg.rsample_rate = rate;
    cfg.channel_mask = cfg.rchannel_mask = mask;
    cfg.format = cfg.rformat = format;
    linted out;
    // The lambda captures nothing, so it converts to a plain function pointer, and out reaches it
    // through the context pointer instead.
    out.result = alg_chain_lint(
        path.c_str(), &cfg,
        [](void *context, const alg_lint_module *m) {
            auto *o = static_cast<linted *>(context);
            o->modules.push_back(*m);
            o->libs.emplace_back(m->lib);
            o->itfs.emplace_back(m->itf);
        },
        &out, &out.summary);
    return out;
}

std::string example_store()
{
    return algtest::read_file(ALGCHAIN_EXAMPLE_STORE);
}

class chain_lint : public testing::Test {
protected:
    algtest::store_root root_;
};

// The example's playback chain, whose module libraries are nowhere to be
// loaded: the same buffers check shows for the built chain.
TEST_F(chain_lint, direct_chain_gives_construction_buffers_without_any_module)
{
    const std::string path = root_.write("/odm", example_store());
    const linted l = lint(path, "playback");
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.summary.module_count, 3U);
    EXPECT_EQ(l.libs, (std::vector<std::string>{"convert", "gain", "mix"}));
    EXPECT_EQ(l.itfs[1], "gain_module_itf");
    EXPECT_EQ(l.summary.first_misfit, -1);
    ASSERT_EQ(l.summary.buffer_count[0], 3U);
    EXPECT_EQ(l.summary.buffer_size[0][0], 640U);
    EXPECT_EQ(l.summary.buffer_size[0][1], 1280U);
    EXPECT_EQ(l.summary.buffer_size[0][2], 2560U);
    EXPECT_EQ(l.summary.buffer_count[1], 0U);
    // The forward output size is that of the last forward buffer, index 2. The reverse direction
    // has no buffers and so no output.
    EXPECT_EQ(l.summary.out_size[0], 2560U);
    EXPECT_EQ(l.summary.out_size[1], 0U);
    // Input and output buffer index per module. The second module reads and writes buffer 1 in
    // place, so three modules need three buffers rather than four.
    const int32_t expected[3][2] = {{0, 1}, {1, 1}, {1, 2}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(l.modules[i].fits);
        EXPECT_EQ(l.modules[i].buffer[0][0], expected[i][0]) << i;
        EXPECT_EQ(l.modules[i].buffer[0][1], expected[i][1]) << i;
        EXPECT_EQ(l.modules[i].buffer[1][0], -1);
    }
}

TEST_F(chain_lint, by_index_resolves_the_stream_it_is_given)
{
    const std::string path = root_.write("/odm", example_store());
    // The first module puts out the requested 24000 Hz and the second 16000 Hz, so the rate asked
    // for is not simply stamped on every module.
    const linted l = lint(path, "voice_call", true, 24000, 0x1, AUDIO_FORMAT_PCM_16_BIT);
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.modules.size(), 3U);
    EXPECT_EQ(l.modules[0].config[0].output.sample_rate, 24000U);
    EXPECT_EQ(l.modules[1].config[0].output.sample_rate, 16000U);
    EXPECT_EQ(l.summary.out_size[0], 640U);
    EXPECT_EQ(l.summary.out_size[1], 640U);

    algtest::log_capture logs;
    // Nothing is found for 44100 Hz. The log shows an inner -22, but the caller gets -14, and no
    // module is reported, not even a partial list.
    const linted miss = lint(path, "voice_call", true, 44100, 0x1, AUDIO_FORMAT_PCM_16_BIT);
    EXPECT_EQ(miss.result, -14);
    EXPECT_EQ(miss.summary.module_count, 0U);
    EXPECT_TRUE(miss.modules.empty());
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_audio_config_for_input",
                         "parse index failed [-22 1 0]"));
}

TEST_F(chain_lint, a_module_that_does_not_fit_is_named_with_construction_lines)
{
    using algtest::module_desc;
    module_desc a, b, c;
    a.itf = "a_itf";
    b.itf = "b_itf";
    c.itf = "c_itf";
    a.out.rate = "AUDIO_SAMPLE_RATE_16K";  // b still takes 48 kHz
    b.in.rate = "AUDIO_SAMPLE_RATE_48K";
    const std::string path =
        root_.write("/odm", algtest::store_xml(algtest::chain_xml("c1", {a, b, c})));
    algtest::log_capture logs;
    // The report goes on past the misfit: all three modules are listed, but c is marked as not
    // fitting too, although only the joint between a and b was changed, and no buffers are laid
    // out.
    const linted l = lint(path, "c1");
    EXPECT_EQ(l.result, -14);
    EXPECT_EQ(l.summary.module_count, 3U);
    EXPECT_EQ(l.summary.first_misfit, 1);
    ASSERT_EQ(l.modules.size(), 3U);
    EXPECT_TRUE(l.modules[0].fits);
    EXPECT_FALSE(l.modules[1].fits);
    EXPECT_FALSE(l.modules[2].fits);
    EXPECT_EQ(l.summary.buffer_count[0], 0U);
    EXPECT_TRUE(
        logs.has(LOG_WARN, "alg_config", "is_alg_config_equal",
                 "check scfpi not equal [16000, 2, 0x1, 20000, 1][48000, 2, 0x1, 20000, 1]"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "check_audio_config", "check config failed"));
}

TEST_F(chain_lint, parse_failures_and_bad_arguments)
{
    using algtest::module_desc;
    module_desc m;
    m.itf = "m_itf";
    // The trailing space matters: names are matched exactly, so this one is not found. It also
    // accounts for the two spaces in the expected line below.
    m.in.format = "AUDIO_FORMAT_PCM_16_BIT ";
    const std::string path = root_.write("/odm", algtest::store_xml(algtest::chain_xml("c1", {m})));
    algtest::log_capture logs;
    const linted l = lint(path, "c1");
    EXPECT_EQ(l.result, -14);
    EXPECT_TRUE(l.modules.empty());
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_config_from_map",
                         "get value from AUDIO_FORMAT_PCM_16_BIT  failed"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_all_modules", "parse 0(th) failed"));

    alg_chain_cfg cfg{};
    alg_lint_summary summary{};
    // Path, configuration and summary are null in turn. Each gives -22, distinct from the -14 of a
    // store that fails to parse.
    EXPECT_EQ(alg_chain_lint(nullptr, &cfg, nullptr, nullptr, &summary), -22);
    EXPECT_EQ(alg_chain_lint(path.c_str(), nullptr, nullptr, nullptr, &summary), -22);
    EXPECT_EQ(alg_chain_lint(path.c_str(), &cfg, nullptr, nullptr, nullptr), -22);
}

TEST(store_value_names, are_the_parse_tables)
{
    std::vector<std::string> formats;
    int32_t value = 0;
    // The loop ends at the first null name, which marks the end of the table. Formats are numbered
    // from 1 in table order, which is why value is i + 1.
    for (uint32_t i = 0; const char *name = alg_store_value_name("format", i, &value); i++) {
        formats.emplace_back(name);
        EXPECT_EQ(value, static_cast<int32_t>(i + 1));
    }
    EXPECT_EQ(formats.size(), 6U);
    EXPECT_EQ(formats[0], "AUDIO_FORMAT_PCM_16_BIT");
    EXPECT_STREQ(alg_store_value_name("period", 1, &value), "PERIOD_NORMAL");
    EXPECT_EQ(value, 20000);
    // Null is the answer for an index past the end, for an attribute without a name table and for
    // a null attribute.
    EXPECT_EQ(alg_store_value_name("sample_rate", 14, &value), nullptr);
    EXPECT_EQ(alg_store_value_name("channel_num", 0, &value), nullptr);
    EXPECT_EQ(alg_store_value_name(nullptr, 0, &value), nullptr);
}

}  // namespace
