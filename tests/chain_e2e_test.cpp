// Chains built from store files through the exported surface: selection,
// construction, processing, parameters and sizes, with probe modules.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "log_capture.h"
#include "probe.h"
#include "store_tree.h"

namespace {

using algtest::log_capture;
using algtest::module_desc;
using algtest::side;

// What the test matchers write and how they answer.
struct matcher_state {
    // The chain name the matchers ask for. write_chain stores its chain as c1, so the two must
    // agree for a chain to be found.
    std::string name = "c1";
    // The dlopen handle of the probe library, set in SetUp and handed to the chain through the
    // library table.
    void *probe = nullptr;
    bool by_set_lib_info = false;
    // Atomic because the concurrent test runs matcher_a from eight threads at once.
    std::atomic<int> calls_a{0};
    std::atomic<int> calls_b{0};
};
// Global because matchers are plain functions that receive no test object; SetUp puts it back to
// its defaults.
matcher_state g_state;

// Offers the probe library under the name "probe" in one of two ways: through
// alg_chain_set_lib_info or by writing the table entry directly.
void fill_libs(alg_chain_cfg *cfg)
{
    static alg_lib_info info;  // must outlive alg_chain_init
    if (g_state.by_set_lib_info) {
        // The object is static and keeps what the previous call wrote, so it is cleared first.
        std::memset(&info, 0, sizeof(info));
        std::strcpy(info.main_name, "probe");
        info.main_handle = g_state.probe;
        alg_chain_set_lib_info(cfg, &info);
        return;
    }
    cfg->libs[0].name = "probe";
    cfg->libs[0].handle = g_state.probe;
    // The number of filled entries. It returns in the log as "with 1 openned lib".
    cfg->lib_num = 1;
}

// The usual matcher: it names the chain, supplies the library and accepts. The counter shows
// whether selection consulted it.
bool matcher_a(const void *, alg_chain_cfg *cfg)
{
    g_state.calls_a++;
    std::strncpy(cfg->name, g_state.name.c_str(), sizeof(cfg->name) - 1);
    fill_libs(cfg);
    return true;
}

bool matcher_b(const void *, alg_chain_cfg *cfg)
{
    g_state.calls_b++;
    // No store file here holds a chain of this name, so choosing this matcher by mistake would
    // also make the construction fail.
    std::strcpy(cfg->name, "never");
    return true;
}

// Writes a name and refuses: the next matcher sees what it wrote.
bool matcher_writes_and_refuses(const void *, alg_chain_cfg *cfg)
{
    std::strncpy(cfg->name, g_state.name.c_str(), sizeof(cfg->name) - 1);
    fill_libs(cfg);
    return false;
}

// Writes nothing, so a chain can be found only if an earlier matcher's writes are still in the
// configuration.
bool matcher_accepts_as_is(const void *, alg_chain_cfg *)
{
    return true;
}

// Refuses without writing, so it can be registered beside other matchers without changing which
// chain is selected.
bool matcher_never(const void *, alg_chain_cfg *)
{
    return false;
}

// The matchers here ignore the contents; what counts is that the address is not null, since
// alg_chain_init refuses a null input.
const int stream_input = 42;  // the opaque stream description

// The number in the interface name ties the module to its probe, and recorded calls carry it as
// probe. Going forward, probe n adds n + 1 to the samples; in reverse it adds 100 * (n + 1).
module_desc probe_module(int n, side in = {}, side out = {})
{
    module_desc m;
    m.itf = "probe_itf_" + std::to_string(n);
    m.in = in;
    m.out = out;
    return m;
}

module_desc reverse_only(int n, side in = {}, side out = {})
{
    // Built with default forward sides, which has_config = false then takes out of use; the given
    // sides go to the reverse direction.
    module_desc m = probe_module(n);
    m.has_config = false;
    m.has_rconfig = true;
    m.rin = in;
    m.rout = out;
    return m;
}

// One side serves as input and output in both directions, so every such module can work in place
// on a single buffer.
module_desc both_directions(int n, side s = {})
{
    module_desc m = probe_module(n, s, s);
    m.has_rconfig = true;
    m.rin = s;
    m.rout = s;
    return m;
}

// One 20 ms period is 960 samples of 2 bytes, 1920 bytes, against 3840 for stereo.
const side mono{"AUDIO_SAMPLE_RATE_48K", 1};
// Uses the defaults of side. The sizes written out below, such as 3840 bytes, depend on those
// defaults.
const side stereo{};

class chain_e2e : public testing::Test {
protected:
    // The probe's records and g_state outlive a single test, so they are reset here before each
    // one.
    void SetUp() override
    {
        probe_reset();
        g_state.name = "c1";
        g_state.by_set_lib_info = false;
        g_state.calls_a = 0;
        g_state.calls_b = 0;
        g_state.probe = dlopen(PROBE_LIB_NAME, RTLD_NOW);
        ASSERT_NE(g_state.probe, nullptr) << dlerror();
    }

    // The order matters: matchers leave the registry, the chain is released, the instances are
    // counted, and the library is closed last because the instances' code lives in it.
    void TearDown() override
    {
        // The registry is shared by the whole process. A matcher left behind would take part in
        // later tests and upset the registration counts they expect.
        for (auto m : registered_) {
            alg_chain_unregister(m.first, m.second);
        }
        alg_chain_deinit(chain_);
        // Applies to every test of this fixture, so a failed construction that leaves an instance
        // behind is caught here without a check of its own.
        EXPECT_EQ(probe_live_instances(), 0U);
        dlclose(g_state.probe);
    }

    // Notes the pair so that TearDown can remove it. The order of these calls is the order in
    // which matchers are asked.
    void use(alg_chain_matcher m, alg_chain_type type = 0)
    {
        alg_chain_register(m, type);
        registered_.push_back({m, type});
    }

    // Writes a store file with the one chain c1. The default partition, /odm, is looked at before
    // /vendor.
    void write_chain(const std::vector<module_desc> &modules, const std::string &partition = "/odm")
    {
        store_.write(partition, algtest::store_xml(algtest::chain_xml("c1", modules)));
    }

    // The result goes to chain_, which TearDown releases, so tests need no cleanup of their own.
    int32_t build(alg_chain_type type = 0) { return alg_chain_init(&stream_input, type, &chain_); }

    // Copies the recorded calls of one kind, in the order they happened. The copies stay usable
    // after probe_clear_calls.
    std::vector<probe_call> calls(probe_call_kind kind) const
    {
        std::vector<probe_call> out;
        for (uint32_t i = 0; i < probe_call_count(); i++) {
            const probe_call *c = probe_call_at(i);
            if (c != nullptr && c->kind == kind) {
                out.push_back(*c);
            }
        }
        return out;
    }

    algtest::store_root store_;
    alg_chain *chain_ = nullptr;
    std::vector<std::pair<alg_chain_matcher, alg_chain_type>> registered_;
};

// Selection

TEST_F(chain_e2e, no_matcher_for_the_type_selects_nothing)
{
    use(matcher_a, 0);
    write_chain({probe_module(0)});
    log_capture logs;
    // A non-null start value, so that the null check below proves that the failed call wrote to
    // the pointer. TearDown also needs it replaced, as it releases chain_.
    chain_ = reinterpret_cast<alg_chain *>(0x1);
    EXPECT_EQ(build(1), -14);
    EXPECT_EQ(chain_, nullptr);
    EXPECT_TRUE(logs.has(LOG_INFO, "alg_store", "select_from_register_list",
                         "No xml matched input chain config"));
    // The count is per type: one matcher is registered for type 0, but type 1 has none.
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "select_from_register_list",
                         "number of alg chains registered 0"));
    EXPECT_EQ(g_state.calls_a, 0);
}

TEST_F(chain_e2e, the_earliest_accepting_matcher_wins)
{
    // The refusing matcher comes first, so selection has to move on from it; matcher_b, behind the
    // accepting one, must not be asked at all.
    use(matcher_never);
    use(matcher_a);
    use(matcher_b);
    write_chain({probe_module(0)});
    log_capture logs;
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(g_state.calls_a, 1);
    EXPECT_EQ(g_state.calls_b, 0);
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "", "number of alg chains registered 3"));
    EXPECT_TRUE(
        logs.has(LOG_DEBUG, "alg_store", "select_from_register_list", "select chain name c1"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "", "find alg chain from xml"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "parse_chain_from_xml",
                         "parsed 1 module(s) from " + store_.root() +
                             "/odm/etc/audio/audiohal_alg_store.xml with 1 openned lib"));
}

TEST_F(chain_e2e, a_refusing_matcher_leaves_its_writes_for_the_next)
{
    // This one supplies the name and the library, the next one only accepts. If selection cleared
    // the configuration between them, no chain would be found.
    use(matcher_writes_and_refuses);
    use(matcher_accepts_as_is);
    write_chain({probe_module(0)});
    EXPECT_EQ(build(), 0);
    EXPECT_NE(chain_, nullptr);
}

TEST_F(chain_e2e, library_table_from_set_lib_info)
{
    // Makes matcher_a hand over the library through the setter instead of the table, and the same
    // chain must still build.
    g_state.by_set_lib_info = true;
    use(matcher_a);
    write_chain({probe_module(0)});
    EXPECT_EQ(build(), 0);
}

TEST_F(chain_e2e, first_readable_partition_is_read)
{
    use(matcher_a);
    // The two files differ in their number of modules, so the single create call at the end shows
    // that /vendor was read and /system was not.
    write_chain({probe_module(0)}, "/vendor");
    write_chain({probe_module(0), probe_module(1)}, "/system");
    log_capture logs;
    ASSERT_EQ(build(), 0);
    EXPECT_TRUE(
        logs.has(LOG_DEBUG, "alg_store", "get_alg_xml_path",
                 "find xml path " + store_.root() + "/vendor/etc/audio/audiohal_alg_store.xml"));
    EXPECT_EQ(calls(PROBE_CALL_CREATE).size(), 1U);
}

TEST_F(chain_e2e, first_readable_partition_wins_even_without_the_chain)
{
    use(matcher_a);
    // The search stops at the first readable file. /odm holds another chain, and the c1 in /vendor
    // is not tried as a fallback.
    store_.write("/odm", algtest::store_xml(algtest::chain_xml("other", {probe_module(0)})));
    write_chain({probe_module(0)}, "/vendor");
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_EQ(chain_, nullptr);
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "find_alg_chain", "c1 not existed"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "", "parsed 0 module(s) from *"));
    EXPECT_EQ(calls(PROBE_CALL_CREATE).size(), 0U);
}

TEST_F(chain_e2e, no_store_file_anywhere)
{
    use(matcher_a);
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_TRUE(
        logs.has(LOG_ERROR, "alg_store", "get_alg_xml_path", "get path for alg xml failed"));
}

TEST_F(chain_e2e, a_chain_without_modules_selects_nothing)
{
    use(matcher_a);
    // The chain is present but empty. The file is still found and parsed, and the failure comes
    // from having no modules.
    write_chain({});
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_xml_parse", "parse_alg_chain", "invalid module number"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_store", "parse_chain_from_xml",
                         "parsed 0 module(s) from " + store_.root() +
                             "/odm/etc/audio/audiohal_alg_store.xml with 1 openned lib"));
}

TEST_F(chain_e2e, bad_arguments)
{
    use(matcher_a);
    write_chain({probe_module(0)});
    log_capture logs;
    EXPECT_EQ(build(2), -14);
    EXPECT_TRUE(
        logs.has(LOG_ERROR, "alg_store", "select_alg_chain", "input invalid. chain type 2"));
    // A null input is refused with -22 before the output pointer is written, whereas a failed
    // selection sets it to null. The local variable keeps this made-up address away from TearDown.
    alg_chain *untouched = reinterpret_cast<alg_chain *>(0x1);
    EXPECT_EQ(alg_chain_init(nullptr, 0, &untouched), -22);
    EXPECT_EQ(untouched, reinterpret_cast<alg_chain *>(0x1));
    EXPECT_EQ(alg_chain_init(&stream_input, 0, nullptr), -22);
}

// Construction

struct side_view {
    std::vector<alg_chain_module_info> modules;
};

// Visitor for alg_chain_visit, with the side_view passed as context. It stores copies of the
// records, not the pointers it is given.
void collect(void *context, const alg_chain_module_info *m)
{
    static_cast<side_view *>(context)->modules.push_back(*m);
}

TEST_F(chain_e2e, alternating_configurations_share_two_buffers)
{
    use(matcher_a);
    // Each output matches the next input, so the chain alternates between a stereo and a mono
    // buffer: stereo to mono, mono to stereo, stereo to mono. Two buffers serve all six ends.
    write_chain({probe_module(0, stereo, mono), probe_module(1, mono, stereo),
                 probe_module(2, stereo, mono)});
    log_capture logs;
    ASSERT_EQ(build(), 0);
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "add_all_modules", "totally 3 alg(s) added"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "alg_dump_info", "2(th) alg name: probe_2"));
    EXPECT_EQ(alg_chain_buffer_count(chain_, ALG_CHAIN_FORWARD), 2U);
    EXPECT_EQ(alg_chain_buffer_count(chain_, ALG_CHAIN_REVERSE), 0U);

    side_view view;
    ASSERT_EQ(alg_chain_visit(chain_, collect, &view), 3);
    const auto &m = view.modules;
    // The first two checks follow the data from module to module; the next two show that the
    // buffers are used again further down the chain.
    EXPECT_EQ(m[0].output[0].buffer, m[1].input[0].buffer);
    EXPECT_EQ(m[1].output[0].buffer, m[2].input[0].buffer);
    EXPECT_EQ(m[0].input[0].buffer, m[1].output[0].buffer);
    EXPECT_EQ(m[0].output[0].buffer, m[2].output[0].buffer);
    EXPECT_NE(m[0].input[0].buffer, m[0].output[0].buffer);
    EXPECT_EQ(m[0].input[0].cfg.period_size, 960U);
    EXPECT_EQ(alg_chain_get_out_size(chain_), 1920U);
    EXPECT_EQ(alg_chain_get_reverse_out_size(chain_), 0U);

    // 1920 stereo samples in; every module adds its offset over the smaller
    // of its two buffers, so each mono output sample carries 1 + 2 + 3.
    std::vector<int16_t> in(1920, 10), out(960, 0);
    EXPECT_EQ(alg_chain_process(chain_, in.data(), 3840, out.data(), 1920), 1920);
    // The input value 10 plus 1 + 2 + 3 gives 16. The last sample is checked too, to cover the
    // whole period.
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[959], 16);
}

// An unspecified interlace matches either neighbour, so "equal" is not
// transitive here: the second module must still read what the first wrote.
TEST_F(chain_e2e, a_module_reads_the_buffer_its_predecessor_writes)
{
    const side none{"AUDIO_SAMPLE_RATE_48K", 2, "AUDIO_FORMAT_PCM_16_BIT", "PERIOD_NORMAL",
                    "NONE_INTERLACED"};
    const side all{"AUDIO_SAMPLE_RATE_48K", 2, "AUDIO_FORMAT_PCM_16_BIT", "PERIOD_NORMAL",
                   "ALL_INTERLACED"};
    const side any{"AUDIO_SAMPLE_RATE_48K", 2, "AUDIO_FORMAT_PCM_16_BIT", "PERIOD_NORMAL",
                   "INTERLACE_UNDEFINE"};
    use(matcher_a);
    // The second module's input would match both buffers of the first. Choosing by configuration
    // alone could pick the first module's input and so lose its work.
    write_chain({probe_module(0, none, all), probe_module(1, any, any)});
    ASSERT_EQ(build(), 0);
    side_view view;
    ASSERT_EQ(alg_chain_visit(chain_, collect, &view), 2);
    EXPECT_EQ(view.modules[1].input[0].buffer, view.modules[0].output[0].buffer);
    EXPECT_NE(view.modules[1].input[0].buffer, view.modules[0].input[0].buffer);
    std::vector<int16_t> in(1920, 0), out(1920, 0);
    ASSERT_EQ(alg_chain_process(chain_, in.data(), 3840, out.data(), 3840), 3840);
    // A skipped first module would show in the sum, because its 1 would be absent.
    EXPECT_EQ(out[0], 1 + 2);
}

TEST_F(chain_e2e, in_place_module_gets_one_buffer_twice_and_directions_never_share)
{
    use(matcher_a);
    write_chain({both_directions(0)});
    ASSERT_EQ(build(), 0);
    // Equal input and output sides need a single buffer, but the directions keep separate ones
    // although their configurations are the same.
    EXPECT_EQ(alg_chain_buffer_count(chain_, ALG_CHAIN_FORWARD), 1U);
    EXPECT_EQ(alg_chain_buffer_count(chain_, ALG_CHAIN_REVERSE), 1U);
    std::vector<int16_t> in(1920, 1), out(1920, 0);
    ASSERT_EQ(alg_chain_process(chain_, in.data(), 3840, out.data(), 3840), 3840);
    ASSERT_EQ(alg_chain_reverse_process(chain_, in.data(), 3840, out.data(), 3840), 3840);
    auto fwd = calls(PROBE_CALL_PROCESS);
    auto rev = calls(PROBE_CALL_REVERSE_PROCESS);
    ASSERT_EQ(fwd.size(), 1U);
    ASSERT_EQ(rev.size(), 1U);
    EXPECT_EQ(fwd[0].input, fwd[0].output);
    EXPECT_EQ(rev[0].input, rev[0].output);
    EXPECT_NE(fwd[0].input, rev[0].input);
}

TEST_F(chain_e2e, modules_run_in_list_order_in_both_directions)
{
    use(matcher_a);
    write_chain({both_directions(0), both_directions(1), both_directions(2)});
    ASSERT_EQ(build(), 0);
    std::vector<int16_t> in(1920, 0), out(1920, 0);
    ASSERT_EQ(alg_chain_process(chain_, in.data(), 3840, out.data(), 3840), 3840);
    // The input is silent, so the output is the sum of the offsets.
    EXPECT_EQ(out[0], 1 + 2 + 3);
    ASSERT_EQ(alg_chain_reverse_process(chain_, in.data(), 3840, out.data(), 3840), 3840);
    EXPECT_EQ(out[1919], 100 + 200 + 300);
    for (auto kind : {PROBE_CALL_PROCESS, PROBE_CALL_REVERSE_PROCESS}) {
        auto c = calls(kind);
        ASSERT_EQ(c.size(), 3U);
        for (int i = 0; i < 3; i++) {
            // The sums above come out the same in any order; the recorded probe numbers are what
            // prove the list order.
            EXPECT_EQ(c[i].probe, i);
        }
    }
}

TEST_F(chain_e2e, reverse_only_chain_bypasses_forward)
{
    use(matcher_a);
    write_chain({reverse_only(0), reverse_only(1)});
    log_capture logs;
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(alg_chain_get_out_size(chain_), 0U);
    EXPECT_TRUE(
        logs.has(LOG_INFO, "alg_chain", "alg_chain_get_out_size", "this chain has no config"));
    EXPECT_EQ(alg_chain_get_reverse_out_size(chain_), 3840U);
    // 100 samples are 200 bytes, far from a full period of 3840. With no forward configuration the
    // input is passed through as it is, whatever its length.
    std::vector<int16_t> in(100, 7), out(100, 0);
    EXPECT_EQ(alg_chain_process(chain_, in.data(), 200, out.data(), 200), 200);
    EXPECT_EQ(out[99], 7);
    EXPECT_TRUE(calls(PROBE_CALL_PROCESS).empty());
    std::vector<int16_t> rin(1920, 0), rout(1920, 0);
    EXPECT_EQ(alg_chain_reverse_process(chain_, rin.data(), 3840, rout.data(), 3840), 3840);
    EXPECT_EQ(rout[0], 300);
}

TEST_F(chain_e2e, mismatched_neighbours_fail_and_undo_the_first)
{
    use(matcher_a);
    // Module 0 writes stereo and module 1 expects mono, so the check fails when module 1 is added,
    // with module 0 already running.
    write_chain({probe_module(0, stereo, stereo), probe_module(1, mono, mono)});
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_EQ(chain_, nullptr);
    auto chain_lines = logs.texts("alg_chain");
    // Must stop the test when there are fewer lines, since the next statement steps back eight
    // from the end.
    ASSERT_GE(chain_lines.size(), 8U);
    std::vector<std::string> tail(chain_lines.end() - 8, chain_lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "check config failed", "module config failed", "add module 1 failed",
                        "removing all 1 module(s)", "destroying module probe_0",
                        "0 module(s) left after remove", "add alg instance error, ret -14",
                        "init alg chain error"}));
    // probe 0: created, configured, started, then stopped and destroyed.
    std::vector<std::pair<int, uint32_t>> seq;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        const probe_call *c = probe_call_at(i);
        if (c->kind == PROBE_CALL_COMMAND) {
            seq.push_back({c->probe, c->cmd});
        } else if (c->kind == PROBE_CALL_DESTROY) {
            // Destroying has no command number, so 100 marks it in the list and its place after
            // the stop command can be checked.
            seq.push_back({c->probe, 100});
        }
    }
    EXPECT_EQ(seq, (std::vector<std::pair<int, uint32_t>>{{0, ALG_CMD_SET_CONFIG},
                                                          {0, ALG_CMD_INIT},
                                                          {0, ALG_CMD_START},
                                                          {0, ALG_CMD_STOP},
                                                          {0, 100}}));
    // Module 1 is refused by the configuration check before an instance of it is created.
    EXPECT_TRUE(calls(PROBE_CALL_CREATE).size() == 1);
}

TEST_F(chain_e2e, a_create_without_handle_fails_the_construction)
{
    // The create call of probe 1 reports success with 0 but supplies no handle, so the chain has
    // to check the handle as well as the result.
    probe_behaviour_of(1)->null_slots = PROBE_NULL_HANDLE;
    use(matcher_a);
    write_chain({probe_module(0), probe_module(1), probe_module(2)});
    log_capture logs;
    EXPECT_EQ(build(), -14);
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "add_module", "create alg error with 0 returned"));
    // Construction stops at module 1, so module 2 is not created. TearDown's instance count
    // confirms that module 0 was undone.
    EXPECT_EQ(calls(PROBE_CALL_CREATE).size(), 2U);
}

// Parameters

TEST_F(chain_e2e, parameters_reach_every_module_and_the_first_answer_wins)
{
    // Probe 0 fails the query, so the chain must go on to probe 1, which has an answer.
    probe_behaviour_of(0)->command_result[ALG_CMD_GET_PARAMETERS] = -1;
    probe_behaviour_of(1)->reply = "gain=3";
    use(matcher_a);
    write_chain({both_directions(0), both_directions(1), both_directions(2)});
    ASSERT_EQ(build(), 0);
    // Drops the commands recorded during construction, leaving just the parameter commands to
    // compare.
    probe_clear_calls();
    EXPECT_EQ(alg_chain_set_parameters(chain_, "gain=3;mute=0"), 0);
    char reply[32] = {};
    // Passes in the capacity of the reply buffer.
    uint32_t reply_size = sizeof(reply);
    EXPECT_EQ(alg_chain_get_parameters(chain_, "gain", reply, &reply_size), 0);
    EXPECT_STREQ(reply, "gain=3");
    std::vector<std::pair<int, uint32_t>> seq;
    for (const auto &c : calls(PROBE_CALL_COMMAND)) {
        seq.push_back({c.probe, c.cmd});
    }
    // Setting reaches all three probes. The query ends at probe 1, the first to answer, so probe 2
    // does not see it.
    EXPECT_EQ(seq, (std::vector<std::pair<int, uint32_t>>{{0, 6}, {1, 6}, {2, 6}, {0, 7}, {1, 7}}));
    log_capture logs;
    EXPECT_EQ(alg_chain_set_parameters(chain_, "=bad"), -22);
    EXPECT_TRUE(
        logs.has(LOG_ERROR, "alg_chain", "alg_chain_set_parameters", "can't create string"));
}

// Threads build, run and release chains while both registries change.
TEST_F(chain_e2e, concurrent_chains_and_registry_changes)
{
    use(matcher_a);
    write_chain({both_directions(0), both_directions(1)});
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Each round removes what it added, so no matcher of this thread is left after the join. Since
    // matcher_never refuses, these changes must not affect which chain the workers get.
    std::thread churn([&] {
        while (!stop) {
            alg_chain_register(matcher_never, 1);
            alg_chain_register(matcher_never, 0);
            alg_chain_unregister(matcher_never, 0);
            alg_chain_unregister(matcher_never, 1);
        }
    });
    // The pre-manage registry changes and broadcasts at the same time.
    std::atomic<int> pre_sets{0};
    std::thread pre_manage([&] {
        static const char *const names[] = {"pre_a", "pre_b"};
        // The records live in this thread's frame, and each round unregisters both by name, so
        // none is still registered when the thread ends.
        alg_pre_module records[2] = {};
        for (int i = 0; i < 2; i++) {
            records[i].set = [](void *) -> int32_t { return 0; };
            records[i].name = names[i];
        }
        while (!stop) {
            register_pre_manage_module(&records[0]);
            register_pre_manage_module(&records[1]);
            alg_pre_open();
            // Adds 1 for a broadcast that returned 0. The check at the end makes sure that this
            // thread really did some work.
            pre_sets += alg_pre_set("k=1") == 0;
            alg_pre_close();
            unregister_pre_manage_module("pre_a");
            unregister_pre_manage_module("pre_b");
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++) {
        workers.emplace_back([&] {
            // Each worker has its own chain and sample buffers, so what the threads share is the
            // library's state and the probe's records.
            std::vector<int16_t> in(1920, 0), out(1920, 0);
            for (int i = 0; i < 20; i++) {
                alg_chain *chain = nullptr;
                // Failures are counted and judged after the joins, as an ASSERT in here would only
                // leave the lambda. A failed build leaves nothing to process, so the round is
                // skipped.
                if (alg_chain_init(&stream_input, 0, &chain) != 0) {
                    failures++;
                    continue;
                }
                for (int p = 0; p < 10; p++) {
                    // With silent input, two modules give 1 + 2 = 3. Another value would mean that
                    // chains disturb each other's buffers or run the wrong modules.
                    if (alg_chain_process(chain, in.data(), 3840, out.data(), 3840) != 3840 ||
                        out[0] != 3 ||
                        alg_chain_reverse_process(chain, in.data(), 3840, out.data(), 3840) !=
                            3840) {
                        failures++;
                    }
                }
                alg_chain_deinit(chain);
            }
        });
    }
    for (auto &w : workers) {
        w.join();
    }
    // Set after the workers are joined, so that both registries keep changing for as long as
    // chains are being built and released.
    stop = true;
    churn.join();
    pre_manage.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(pre_sets, 0);
}

}  // namespace
