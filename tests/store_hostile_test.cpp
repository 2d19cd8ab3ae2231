// Store files and settings that must fail cleanly: sizes beyond what a copy takes,
// numbers that are not numbers, and the store root a host gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "algchain.h"
#include "algchain_host.h"
#include "log_capture.h"
#include "probe.h"
#include "probe_chains.h"

namespace {

using algtest::log_capture;
using algtest::module_desc;
using algtest::side;

// Carries the route from a test to pick_c1, which is a plain function and cannot see the fixture.
// A test must set it before build().
bool g_by_index = false;

// Accepts whatever input it gets and describes one fixed 48 kHz 16-bit stream, so the store file
// alone decides whether a chain can be built.
bool pick_c1(const void *, alg_chain_cfg *cfg)
{
    algtest::select_probe_chain(cfg);
    cfg->config_by_index = g_by_index ? 1 : 0;
    cfg->sample_rate = 48000;
    cfg->channel_mask = 0x3;
    cfg->format = AUDIO_FORMAT_PCM_16_BIT;
    return true;
}

// The matcher ignores its input, so the value has no bearing on the result.
const int stream_input = 7;

class store_hostile : public testing::Test {
protected:
    void SetUp() override
    {
        // The flag is global and would otherwise carry over from a test that set it.
        g_by_index = false;
        ASSERT_TRUE(chains_.open());
    }
    void TearDown() override
    {
        // The chain has to go first, because its modules must be gone before live instances are
        // counted.
        alg_chain_deinit(chain_);
        EXPECT_EQ(probe_live_instances(), 0U);
        chains_.close();
    }
    void write(const std::vector<module_desc> &modules) { chains_.write(modules); }
    // Puts raw text inside the c1 chain, for faults a module_desc cannot express: its channel
    // count is a number, so it could not hold "2x".
    void write_text(const std::string &chain_body)
    {
        chains_.store().write("/odm", algtest::store_xml("  <c1>" + chain_body + "</c1>\n"));
    }
    // Overwrites chain_, so a test that builds in a loop must deinit the previous chain first.
    int32_t build() { return alg_chain_init(&stream_input, 0, &chain_); }
    // Counts the create calls among the recorded probe calls; zero means that construction failed
    // before a module was made.
    uint32_t creates() const
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < probe_call_count(); i++) {
            const probe_call *c = probe_call_at(i);
            n += c != nullptr && c->kind == PROBE_CALL_CREATE ? 1 : 0;
        }
        return n;
    }

    algtest::probe_chains chains_{pick_c1};
    alg_chain *chain_ = nullptr;
};

module_desc probe_with_channels(int in, int out)
{
    module_desc m = algtest::probe_module(0);
    m.in.channels = in;
    m.out.channels = out;
    return m;
}

// 48 kHz 16-bit 20 ms: 1920 bytes a channel, so 1118481 channels is the most
// that a copy takes (2147483647 bytes), and 2236962 the most that a 32-bit
// size holds. A chain beyond that fails before any module hears of it.
TEST_F(store_hostile, channel_counts_whose_buffer_exceeds_a_copy_fail_construction)
{
    // At 1920 bytes a channel, 4473925 channels need 8589936000 bytes, which cut to 32 bits would
    // look like 1408. 2236963 is the first count past 32 bits, and 1118482 the first past the copy
    // limit: 2147485440 bytes, 1793 too many.
    for (int channels : {4473925, 2147483647, 2236963, 1118482}) {
        SCOPED_TRACE(channels);
        write({probe_with_channels(channels, channels)});
        log_capture logs;
        EXPECT_EQ(build(), -14);
        EXPECT_EQ(chain_, nullptr);
        EXPECT_EQ(creates(), 0U);
        EXPECT_TRUE(
            logs.has(LOG_ERROR, "alg_xml_parse", "check_buffer_sizes", "config input of *"));
    }
}

TEST_F(store_hostile, index_route_numbers_must_be_plain_integers)
{
    g_by_index = true;
    // The input side is valid, so the channel count of the output is the value that must be
    // refused.
    const std::string in = "sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
                           "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
                           "interlace=\"NONE_INTERLACED\"";
    // In turn: too large for 32 bits, trailing letter, the same after a blank, hexadecimal, and no
    // digit at all.
    for (const char *channels : {"99999999999", "2x", " 2x", "0x2", " "}) {
        SCOPED_TRACE(channels);
        write_text("<module><handle lib=\"probe\" itf=\"probe_itf_0\"/><config><input " + in +
                   "/><output sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"" + channels +
                   "\" format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
                   "interlace=\"NONE_INTERLACED\"/></config></module>");
        log_capture logs;
        EXPECT_EQ(build(), -14);
        EXPECT_EQ(creates(), 0U);
        // The log quotes the value as written, leading blank included.
        EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "get_config_value_by_index",
                             std::string("property channel_num malformed: ") + channels));
    }
}

TEST_F(store_hostile, direct_route_tells_malformed_from_missing)
{
    // g_by_index is still false, so pick_c1 selects the other route and a different function
    // reports the value.
    write_text("<module><handle lib=\"probe\" itf=\"probe_itf_0\"/><config><input "
               "sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"two\" "
               "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
               "interlace=\"NONE_INTERLACED\"/></config></module>");
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_config_value_from_str",
                         "property channel_num malformed: two"));
    // An attribute that is present but unreadable must not also be reported as absent.
    EXPECT_FALSE(logs.has_text("property channel_num undefined"));
}

TEST_F(store_hostile, a_refused_store_file_says_why)
{
    // c1 is not closed, so the parser stops at the end tag of the root. The file is written
    // directly because write_text would close the chain. Two lines are expected: the parser's
    // reason, then the caller's failure to open the file.
    std::string path = chains_.store().write("/odm", "<audio_alg_store><c1></audio_alg_store>");
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_TRUE(logs.has(LOG_ERROR, "audio_xml_parser", "",
                         path + " is malformed: Opening and ending tag mismatch: *"));
    EXPECT_TRUE(
        logs.has(LOG_ERROR, "alg_xml_parse", "open_alg_xml", "open xml file " + path + " fail"));
}

TEST_F(store_hostile, trailing_slashes_of_the_root_are_dropped)
{
    write({probe_with_channels(2, 2)});
    for (const char *suffix : {"/", "///"}) {
        SCOPED_TRACE(suffix);
        alg_store_set_root((chains_.store().root() + suffix).c_str());
        log_capture logs;
        ASSERT_EQ(build(), 0);
        // The logged path has a single slash after the root, whichever suffix was given.
        EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "get_alg_xml_path",
                             "find xml path " + chains_.store().root() +
                                 "/odm/etc/audio/audiohal_alg_store.xml"));
        alg_chain_deinit(chain_);
        // Cleared so that TearDown does not deinit the same chain again.
        chain_ = nullptr;
    }
}

TEST_F(store_hostile, a_relative_root_is_refused_and_changes_nothing)
{
    write({probe_with_channels(2, 2)});
    // All three lack a leading slash; the trailing one in "store/" does not make it absolute.
    for (const char *root : {"tmp/store", "./store", "store/"}) {
        SCOPED_TRACE(root);
        log_capture logs;
        alg_store_set_root(root);
        EXPECT_TRUE(logs.has(LOG_ERROR, "alg_store", "alg_store_set_root",
                             std::string("store root ") + root + " is not an absolute path"));
        ASSERT_EQ(build(), 0);  // still the fixture's root
        alg_chain_deinit(chain_);
        chain_ = nullptr;
    }
}

// The buffer operations size in 64 bits too: a count that fits 32 bits but
// whose bytes do not is refused rather than wrapped to a small buffer.
TEST(buffer_sizes, a_size_beyond_32_bits_is_refused)
{
    // 20 ms at 48 kHz is 960 frames. 1118482 channels of 4 bytes need 4294970880 bytes, which
    // would wrap to 3584; 4473925 channels of 2 bytes would wrap to 1408. Either would pass for a
    // reasonable size.
    const struct {
        uint32_t channels, format;
    } cases[] = {{1118482, AUDIO_FORMAT_PCM_32_BIT}, {4473925, AUDIO_FORMAT_PCM_16_BIT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        alg_buffer_slot slot{};
        slot.cfg = algtest::cfg()
                       .rate(48000)
                       .channels(c.channels)
                       .format(c.format)
                       .interlace(NONE_INTERLACED)
                       .period_us(20000)
                       .frames_from_period();
        log_capture logs;
        EXPECT_EQ(create_alg_buffer(&slot), -22);
        EXPECT_EQ(slot.buffer, nullptr);
        // The size is reported as 0, not as the wrapped value.
        EXPECT_TRUE(logs.has(LOG_ERROR, "alg_buffer", "create_alg_buffer", "buffer_size error 0"));
    }
}

}  // namespace
