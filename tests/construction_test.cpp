/*
 * Runs chain construction against recording probe modules and checks the wiring that results, the
 * calls the modules receive, the log lines and the undo after a failure. Most tests go through the
 * fixture: hand-made entries are passed to init_alg_modules on a fresh chain, then the chain's
 * module and buffer lists are read back and compared with expectations. Failures are provoked
 * through the probes' behaviour records, altered entries or the counting allocator hook. Probe
 * state and the allocator hook outlive a single test, so they are reset around each fixture test.
 * The chain_init tests at the end call alg_chain_init directly, up to a full build from a store
 * file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chain/alg_chain_internal.h"
#include "engine_support.h"
#include "failing_alloc.h"
#include "store_tree.h"

namespace {

using algtest::cfg_r;
using algtest::cfg_x;
using algtest::cfg_y;
using algtest::conversation;
using algtest::log_capture;
using algtest::log_lines;
using algtest::make_entry;
using algtest::no_cfg;

using lines = algtest::calls;
using algtest::join;

// Walks the intrusive list in list order and collects the payload pointers, so tests can index and
// count them. The buffers still belong to the chain, and the result must not be used after
// alg_chain_deinit. An empty list gives an empty vector.
std::vector<alg_buffer *> buffers_of(alg_buffer_node *head)
{
    std::vector<alg_buffer *> out;
    for (alg_buffer_node *n = buffer_list::first(head); n != nullptr; n = buffer_list::next(n)) {
        out.push_back(n->slot.buffer);
    }
    return out;
}

// Returns the nodes in list order, which the tests rely on to match index i with the i-th entry
// given to build. The nodes stay owned by the chain.
std::vector<alg_module_node *> modules_of(alg_chain *chain)
{
    std::vector<alg_module_node *> out;
    for (alg_module_node *n = module_list::first(&chain->module_list); n != nullptr;
         n = module_list::next(n)) {
        out.push_back(n);
    }
    return out;
}

// Builds a chain from hand-made entries as alg_chain_init would after selection.
class construction : public testing::Test {
protected:
    // The probe's call record and behaviour settings are shared by all tests in the process, so
    // leftovers from an earlier test would alter the conversation seen here.
    void SetUp() override { probe_reset(); }
    void TearDown() override
    {
        // The chain has to go first, since the live instance count below can only reach zero once
        // its modules are destroyed. Disarming the allocator here also covers tests that leave a
        // pending failure behind.
        alg_chain_deinit(chain_);
        algtest::failing_alloc::fail_alloc(0);
        EXPECT_EQ(probe_live_instances(), 0U);
    }
    // Stores the new chain in chain_ before building, so TearDown releases it even when the build
    // fails. Returns the raw result of init_alg_modules, 0 on success. The vector dies when this
    // returns, so a chain must not keep pointers into it. A second call in one test overwrites
    // chain_, so the first chain must be released beforehand.
    int32_t build(std::vector<alg_module_entry> entries)
    {
        chain_ = algtest::new_chain();
        return init_alg_modules(chain_, entries.data(), static_cast<uint32_t>(entries.size()),
                                &cfg_);
    }
    alg_chain *chain_ = nullptr;
    // Passed by address to init_alg_modules. A test that needs particular contents has to fill it
    // before calling build.
    alg_chain_cfg cfg_{};
};

// Three modules go X to Y, Y to X, X to Y. The first creates both buffers and the other two find
// theirs among them, so six sides end up on two buffers.
TEST_F(construction, alternating_configs_share_two_buffers)
{
    ASSERT_EQ(build({make_entry(0, cfg_x, cfg_y), make_entry(1, cfg_y, cfg_x),
                     make_entry(2, cfg_x, cfg_y)}),
              0);
    auto bufs = buffers_of(&chain_->buffer_list);
    ASSERT_EQ(bufs.size(), 2U);
    alg_buffer *x = bufs[0];  // created in module order, input first
    alg_buffer *y = bufs[1];
    EXPECT_EQ(x->size, 3840U);
    EXPECT_EQ(y->size, 640U);
    auto m = modules_of(chain_);
    ASSERT_EQ(m.size(), 3U);
    EXPECT_EQ(m[0]->config.input.buffer, x);
    EXPECT_EQ(m[0]->config.output.buffer, y);
    EXPECT_EQ(m[1]->config.input.buffer, y);
    EXPECT_EQ(m[1]->config.output.buffer, x);
    EXPECT_EQ(m[2]->config.input.buffer, x);
    EXPECT_EQ(m[2]->config.output.buffer, y);
    EXPECT_TRUE(buffer_list::is_empty(&chain_->rbuffer_list));
    // The stored configs must be complete as well as linked: the period size has to equal what
    // get_period_size works out from the same config, and the buffer must be exactly as large as
    // the output config asks for.
    for (alg_module_node *n : m) {
        EXPECT_EQ(n->rconfig.input.buffer, nullptr);
        EXPECT_EQ(n->config.input.cfg.period_size, get_period_size(&n->config.input.cfg));
        EXPECT_EQ(get_alg_buffer_size(&n->config.output.cfg), n->config.output.buffer->size);
    }
}

// All four sides use the same config, so sharing across directions would be possible by config
// alone. Forward and reverse audio must still never meet in one buffer, hence one buffer in each
// list and two different pointers.
TEST_F(construction, in_place_module_gets_one_buffer_twice_and_directions_never_share)
{
    ASSERT_EQ(build({make_entry(0, cfg_x, cfg_x, cfg_x, cfg_x)}), 0);
    auto fwd = buffers_of(&chain_->buffer_list);
    auto rev = buffers_of(&chain_->rbuffer_list);
    ASSERT_EQ(fwd.size(), 1U);
    ASSERT_EQ(rev.size(), 1U);
    EXPECT_NE(fwd[0], rev[0]);
    alg_module_node *m = module_list::first(&chain_->module_list);
    EXPECT_EQ(m->config.input.buffer, fwd[0]);
    EXPECT_EQ(m->config.output.buffer, fwd[0]);
    EXPECT_EQ(m->rconfig.input.buffer, rev[0]);
    EXPECT_EQ(m->rconfig.output.buffer, rev[0]);
}

// An unspecified interlace fits both others, so fitting is not transitive.
// Still each module reads what its predecessor wrote, works in place when
// its two sides are the same stream, and never when they are not.
TEST_F(construction, unspecified_interlace_keeps_in_place_exact)
{
    const alg_cfg any = algtest::store_cfg(48000, 2).interlace(INTERLACE_UNDEFINE);
    const alg_cfg planar = algtest::store_cfg(48000, 2).interlace(NONE_INTERLACED);
    const alg_cfg mixed = algtest::store_cfg(48000, 2).interlace(ALL_INTERLACED);
    // In the first case, module 0 turns mixed into any, and module 1 is planar on both sides. If
    // any simply joined the mixed buffer, planar would not fit it and module 1 would lose its
    // predecessor's output. In the second case the any buffer fits both planar and mixed, so a
    // lookup by fit alone would put module 1 in place although its sides differ.
    const struct {
        const char *name;
        alg_cfg in0, out0, in1, out1;
        bool in_place1;
    } cases[] = {
        {"equal_sides_after_an_unspecified_output", mixed, any, planar, planar, true},
        {"unequal_sides_after_an_unspecified_output", any, any, planar, mixed, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(build({make_entry(0, c.in0, c.out0), make_entry(1, c.in1, c.out1)}), 0);
        auto m = modules_of(chain_);
        ASSERT_EQ(m.size(), 2U);
        // The link between neighbours must hold in both cases; only the in-place answer on the
        // next line varies.
        EXPECT_EQ(m[1]->config.input.buffer, m[0]->config.output.buffer);
        EXPECT_EQ(m[1]->config.output.buffer == m[1]->config.input.buffer, c.in_place1);
        // The next round's build overwrites chain_, so this chain is released here. Clearing the
        // pointer keeps TearDown from releasing the same chain twice.
        alg_chain_deinit(chain_);
        chain_ = nullptr;
    }
}

TEST_F(construction, directions_without_a_full_pair_get_no_buffers)
{
    // Reverse only; then forward input only (a sink): neither has a forward pair.
    log_capture logs;
    // Both modules have a complete reverse pair on the same config, which yields one shared
    // reverse buffer. On the forward side module 0 has nothing and module 1 has only an input, so
    // each logs one skipped direction, two in total.
    ASSERT_EQ(build({make_entry(0, no_cfg, no_cfg, cfg_r, cfg_r),
                     make_entry(1, cfg_x, no_cfg, cfg_r, cfg_r)}),
              0);
    EXPECT_TRUE(buffer_list::is_empty(&chain_->buffer_list));
    EXPECT_EQ(buffers_of(&chain_->rbuffer_list).size(), 1U);
    auto m = modules_of(chain_);
    EXPECT_EQ(m[1]->config.input.buffer, nullptr);
    EXPECT_EQ(logs.count("no config for this buffer"), 2U);
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "add_io_buffer", "no config for this buffer"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "add_all_modules", "totally 2 alg(s) added"));
}

// check_audio_config: which neighbours fit.
struct neighbour_case {
    const char *name;
    alg_module_entry first;
    alg_module_entry second;
    const char *error;  // null: the chain builds
};

// The arguments after the index are forward input, forward output, reverse input and reverse
// output; leaving out the last two gives a module without reverse audio. A direction is compared
// only if the first module has an output there: with the reverse output missing, R against Y is
// not looked at and the chain builds. With neither output present there is nothing to compare, and
// that is an error of its own.
const neighbour_case neighbour_cases[] = {
    {"forward_fits", make_entry(0, cfg_x, cfg_y), make_entry(1, cfg_y, cfg_x), nullptr},
    {"forward_differs", make_entry(0, cfg_x, cfg_y), make_entry(1, cfg_x, cfg_y),
     "check config failed"},
    {"interlace_unset_fits",
     make_entry(0, cfg_x, algtest::store_cfg(16000, 1).interlace(ALL_INTERLACED)),
     make_entry(1, cfg_y, cfg_y), nullptr},
    {"reverse_differs", make_entry(0, cfg_x, cfg_x, cfg_r, cfg_r),
     make_entry(1, cfg_x, cfg_x, cfg_y, cfg_y), "check rconfig failed"},
    {"no_reverse_output_skips_reverse", make_entry(0, cfg_x, cfg_x, cfg_r, no_cfg),
     make_entry(1, cfg_x, cfg_x, cfg_y, cfg_y), nullptr},
    {"no_forward_output_compares_reverse_only", make_entry(0, cfg_x, no_cfg, cfg_r, cfg_r),
     make_entry(1, cfg_y, cfg_y, cfg_r, cfg_r), nullptr},
    {"no_forward_output_reverse_differs", make_entry(0, no_cfg, no_cfg, cfg_r, cfg_r),
     make_entry(1, no_cfg, no_cfg, cfg_y, cfg_y), "check rconfig failed"},
    {"no_output_at_all", make_entry(0, cfg_x, no_cfg, cfg_r, no_cfg), make_entry(1, cfg_x, cfg_x),
     "last node has no config"},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; otherwise
// a failing case would be shown as raw bytes.
void PrintTo(const neighbour_case &c, std::ostream *os)
{
    *os << c.name;
}

// Combines the fixture's build and cleanup with a table row as parameter, so each row runs as its
// own test with fresh probes.
class neighbours : public construction, public testing::WithParamInterface<neighbour_case> {};

TEST_P(neighbours, previous_output_must_fit_next_input)
{
    const neighbour_case &c = GetParam();
    log_capture logs;
    int32_t r = build({c.first, c.second});
    if (c.error == nullptr) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(module_list::count(&chain_->module_list), 2U);
        EXPECT_EQ(logs.count("module config failed"), 0U);
        // A chain that builds is left to TearDown, which also checks that its modules are gone.
        return;
    }
    // A mismatch gives -14 whichever direction caused it; only the inner log line tells forward
    // from reverse.
    EXPECT_EQ(r, -14);
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "check_audio_config", c.error));
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "add_module", "module config failed"));
    // The fit is checked before the second module is created, so the last recorded call must be
    // the removal of the first one.
    EXPECT_EQ(conversation().back(), "p0 destroy");
}

// The row name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there, and names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(construction, neighbours, testing::ValuesIn(neighbour_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The failure table: the second of two modules (forward X->X, reverse R->R)
// fails at one step; everything made before is undone.
const lines first_built = {"p0 create",      "p0 descriptor", "p0 set_config",
                           "p0 set_rconfig", "p0 init",       "p0 start"};
// The call lists are defined ahead of failure_cases because namespace-scope objects in one source
// file are initialised from top to bottom, and the table joins copies of these while it is being
// initialised.
const lines second_built = {"p1 create",      "p1 descriptor", "p1 set_config",
                            "p1 set_rconfig", "p1 init",       "p1 start"};
const lines first_removed = {"p0 stop", "p0 destroy"};
// Removal runs in list order, so the first module is stopped and destroyed before the second.
const lines both_removed = {"p0 stop", "p0 destroy", "p1 stop", "p1 destroy"};

// Adds the two lines that the callers of add_module log on the way out. For a cause ending in an
// invalid interface and r = -22, the result ends with "add module 1 failed" and "ret -22". The
// index counts from 0 and defaults to 1, since nearly all rows break the second module.
lines module_failure(lines cause, int32_t r, int index = 1)
{
    cause.push_back("E add_all_modules: add module " + std::to_string(index) + " failed");
    cause.push_back("E init_alg_modules: add alg instance error, ret " + std::to_string(r));
    return cause;
}

// Buffer errors surface through a different branch of init_alg_modules, which adds one outer line.
// The line from add_all_module_buffers belongs to the cause, because its wording names the
// direction.
lines buffer_failure(lines cause, int32_t r)
{
    cause.push_back("E init_alg_modules: add alg buffer error, ret " + std::to_string(r));
    return cause;
}

struct failure_case {
    const char *name;
    // Runs inside the test body, after SetUp has reset the probes and just before the build. Doing
    // the same work while the table is initialised would be lost in that reset.
    std::function<void(std::vector<alg_module_entry> &)> setup;
    int32_t result;
    // The full expected conversation, from the first module's creation to the last destroy,
    // compared for exact equality.
    lines calls;
    lines messages;  // alg_chain lines at INFO and above
};

// Returns a reference so the table's lambdas can assign fields directly. The setting lasts until
// the next probe_reset.
probe_behaviour &p(int n)
{
    return *probe_behaviour_of(n);
}

// Makes the second module answer one command with the given value. Rows use it with both signs,
// because any nonzero answer counts as failure.
void answer(int cmd, int32_t value)
{
    p(1).command_result[cmd] = value;
}

// For failures inside the creation of the module node. The module's own code appears only in the
// cause line: an init answer of -1 is still reported outward as -14.
lines node_failure(const std::string &cause)
{
    return module_failure({cause, "E add_module: create new module node instance failed"}, -14);
}

// The calls column shows how far the second module got. An invalid interface or a config mismatch
// stops before "p1 create"; a failed create leaves nothing to destroy; anything later adds "p1
// destroy" before the first module is removed. A failed start is recorded as a call but is
// followed by destroy without stop. A negative create result is passed through, so -5 stays -5,
// while 0 or 3 without a handle becomes -14. Buffers are made after all modules have started, so a
// buffer failure stops and destroys both.
const failure_case failure_cases[] = {
    {"interface_null", [](auto &e) { e[1].itf = nullptr; }, -22, join({first_built, first_removed}),
     module_failure({"E add_module: module interface invalid"}, -22)},
    {"create_slot_null",
     [](auto &e) {
         // The entry was made before this slot was cleared, so the interface is fetched again on
         // the next line. Swapping the two lines would hand out the interface before the change.
         p(1).null_slots = PROBE_NULL_CREATE;
         e[1].itf = probe_itf_1();
     },
     -22, join({first_built, first_removed}),
     module_failure({"E add_module: module interface invalid"}, -22)},
    {"destroy_slot_null",
     [](auto &e) {
         p(1).null_slots = PROBE_NULL_DESTROY;
         e[1].itf = probe_itf_1();
     },
     -22, join({first_built, first_removed}),
     module_failure({"E add_module: module interface invalid"}, -22)},
    {"config_mismatch", [](auto &e) { e[1].config.input = cfg_y; }, -14,
     join({first_built, first_removed}),
     module_failure(
         {"E check_audio_config: check config failed", "E add_module: module config failed"}, -14)},
    {"create_negative", [](auto &) { p(1).create_result = -5; }, -5,
     join({first_built, {"p1 create"}, first_removed}),
     module_failure({"E add_module: create alg error with -5 returned"}, -5)},
    {"create_zero_without_handle", [](auto &) { p(1).null_slots = PROBE_NULL_HANDLE; }, -14,
     join({first_built, {"p1 create"}, first_removed}),
     module_failure({"E add_module: create alg error with 0 returned"}, -14)},
    {"create_positive_without_handle",
     [](auto &) {
         p(1).null_slots = PROBE_NULL_HANDLE;
         // A positive result does not excuse a missing handle: the 3 shows up in the log, but the
         // caller gets -14.
         p(1).create_result = 3;
     },
     -14, join({first_built, {"p1 create"}, first_removed}),
     module_failure({"E add_module: create alg error with 3 returned"}, -14)},
    {"process_missing", [](auto &) { p(1).null_slots = PROBE_NULL_PROCESS; }, -22,
     join({first_built, {"p1 create", "p1 destroy"}, first_removed}),
     module_failure({"E check_alg_handle: process func is not defined",
                     "E add_module: check alg interface error"},
                    -22)},
    {"reverse_process_missing", [](auto &) { p(1).null_slots = PROBE_NULL_REVERSE_PROCESS; }, -22,
     join({first_built, {"p1 create", "p1 destroy"}, first_removed}),
     module_failure({"E check_alg_handle: reverse process func is not defined",
                     "E add_module: check alg interface error"},
                    -22)},
    {"node_allocation",
     [](auto &) { algtest::failing_alloc::fail_alloc(2, sizeof(alg_module_node)); }, -14,
     join({first_built, {"p1 create", "p1 destroy"}, first_removed}),
     node_failure("E create_module_node: allocation for new alg node failed")},
    {"descriptor_negative", [](auto &) { p(1).descriptor_result = -3; }, -14,
     join({first_built, {"p1 create", "p1 descriptor", "p1 destroy"}, first_removed}),
     node_failure("E get_alg_descriptor: get_descriptor error with -3 returned")},
    {"descriptor_positive", [](auto &) { p(1).descriptor_result = 3; }, -14,
     join({first_built, {"p1 create", "p1 descriptor", "p1 destroy"}, first_removed}),
     node_failure("E get_alg_descriptor: get_descriptor error with 3 returned")},
    {"set_config_negative", [](auto &) { answer(ALG_CMD_SET_CONFIG, -4); }, -14,
     join({first_built,
           {"p1 create", "p1 descriptor", "p1 set_config", "p1 destroy"},
           first_removed}),
     module_failure({"E do_set_config: set config error with -4 returned",
                     "E send_alg_cmd_set_config: set config failed",
                     "E add_module: create new module node instance failed"},
                    -14)},
    {"set_config_positive", [](auto &) { answer(ALG_CMD_SET_CONFIG, 4); }, -14,
     join({first_built,
           {"p1 create", "p1 descriptor", "p1 set_config", "p1 destroy"},
           first_removed}),
     module_failure({"E do_set_config: set config error with 4 returned",
                     "E send_alg_cmd_set_config: set config failed",
                     "E add_module: create new module node instance failed"},
                    -14)},
    {"set_rconfig_negative", [](auto &) { answer(ALG_CMD_SET_RCONFIG, -6); }, -14,
     join({first_built,
           {"p1 create", "p1 descriptor", "p1 set_config", "p1 set_rconfig", "p1 destroy"},
           first_removed}),
     module_failure({"E do_set_config: set config error with -6 returned",
                     "E send_alg_cmd_set_config: set rconfig failed",
                     "E add_module: create new module node instance failed"},
                    -14)},
    {"set_rconfig_positive", [](auto &) { answer(ALG_CMD_SET_RCONFIG, 6); }, -14,
     join({first_built,
           {"p1 create", "p1 descriptor", "p1 set_config", "p1 set_rconfig", "p1 destroy"},
           first_removed}),
     module_failure({"E do_set_config: set config error with 6 returned",
                     "E send_alg_cmd_set_config: set rconfig failed",
                     "E add_module: create new module node instance failed"},
                    -14)},
    {"init_negative", [](auto &) { answer(ALG_CMD_INIT, -1); }, -14,
     join({first_built,
           {"p1 create", "p1 descriptor", "p1 set_config", "p1 set_rconfig", "p1 init",
            "p1 destroy"},
           first_removed}),
     node_failure("E send_alg_cmd_init: set alg init error with -1 returned")},
    {"init_positive", [](auto &) { answer(ALG_CMD_INIT, 1); }, -14,
     join({first_built,
           {"p1 create", "p1 descriptor", "p1 set_config", "p1 set_rconfig", "p1 init",
            "p1 destroy"},
           first_removed}),
     node_failure("E send_alg_cmd_init: set alg init error with 1 returned")},
    {"start_negative", [](auto &) { answer(ALG_CMD_START, -9); }, -14,
     join({first_built, second_built, {"p1 destroy"}, first_removed}),
     node_failure("E do_send_cmd_code: send cmd code 2 error with -9 returned")},
    {"start_positive", [](auto &) { answer(ALG_CMD_START, 9); }, -14,
     join({first_built, second_built, {"p1 destroy"}, first_removed}),
     node_failure("E do_send_cmd_code: send cmd code 2 error with 9 returned")},
    {"first_create_negative",
     [](auto &) { p(0).create_result = -12; },
     -12,
     {"p0 create"},
     module_failure({"E add_module: create alg error with -12 returned"}, -12, 0)},
    {"forward_buffer_unsized",
     [](auto &e) { e[1].config.output = algtest::store_cfg(48000, 2).format(0); }, -12,
     join({first_built, second_built, both_removed}),
     buffer_failure({"I create_buffer_node: create new buffer failed",
                     "E add_buffer: create new buffer node failed",
                     "E add_io_buffer: output add buffer fail with -12 returned",
                     "E add_all_module_buffers: buffer list add failed with -12 returned"},
                    -12)},
    {"reverse_buffer_node_allocation",
     // Forward X->X twice makes one forward node; the second node is reverse.
     [](auto &) { algtest::failing_alloc::fail_alloc(2, sizeof(alg_buffer_node)); }, -12,
     join({first_built, second_built, both_removed}),
     buffer_failure({"E create_buffer_node: allocating memory for new buffer node failed",
                     "E add_buffer: create new buffer node failed",
                     "E add_io_buffer: input add buffer fail with -12 returned",
                     "E add_all_module_buffers: rbuffer list add failed with -12 returned"},
                    -12)},
};

void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class failure : public construction, public testing::WithParamInterface<failure_case> {};

// Compares the result, the calls and the messages exactly, then checks that the chain is empty
// again. The checks run before TearDown, so they prove that init_alg_modules cleans up by itself
// and does not leave it to alg_chain_deinit.
TEST_P(failure, undoes_everything_made_before)
{
    const failure_case &c = GetParam();
    std::vector<alg_module_entry> e = {make_entry(0, cfg_x, cfg_x, cfg_r, cfg_r),
                                       make_entry(1, cfg_x, cfg_x, cfg_r, cfg_r)};
    // Has to come after the entries exist, because some rows edit them, and before the build,
    // because others arm the allocator or the probes.
    c.setup(e);
    log_capture logs;
    EXPECT_EQ(init_alg_modules(chain_ = algtest::new_chain(), e.data(), 2, &cfg_), c.result);
    // Disarmed before the comparisons, whose own strings and vectors allocate memory and could
    // otherwise run into a failure that was never used up.
    algtest::failing_alloc::fail_alloc(0);
    EXPECT_EQ(conversation(), c.calls);
    EXPECT_EQ(log_lines(logs, "alg_chain"), c.messages);
    EXPECT_TRUE(module_list::is_empty(&chain_->module_list));
    EXPECT_TRUE(buffer_list::is_empty(&chain_->buffer_list));
    EXPECT_TRUE(buffer_list::is_empty(&chain_->rbuffer_list));
    EXPECT_EQ(probe_live_instances(), 0U);
}

INSTANTIATE_TEST_SUITE_P(construction, failure, testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The forward input X gets the first buffer node and the forward output Y asks for the second,
// which is refused. One buffer is therefore there to be removed, while the reverse list is still
// empty. Both lists must report that nothing is left, hence the count of two.
TEST_F(construction, removal_after_a_buffer_failure_frees_both_lists)
{
    algtest::failing_alloc::fail_alloc(2, sizeof(alg_buffer_node));
    log_capture logs;
    EXPECT_EQ(build({make_entry(0, cfg_x, cfg_y, cfg_r, cfg_r)}), -12);
    EXPECT_EQ(logs.count("0 buffer(s) left after remove"), 2U);
    EXPECT_TRUE(
        logs.has(LOG_DEBUG, "alg_chain", "remove_all_module_buffers", "removing all 1 buffer(s)"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "remove_all_modules", "removing all 1 module(s)"));
}

TEST_F(construction, dump_names_the_modules_in_order)
{
    // Names are taken from the descriptor fetched during the build, so the probes have to be set
    // up first. The third module has no descriptor function at all: it still builds, and the dump
    // prints "(null)" for it.
    p(1).name = "agc";
    p(2).null_slots = PROBE_NULL_GET_DESCRIPTOR;
    ASSERT_EQ(build({make_entry(0, cfg_x, cfg_x), make_entry(1, cfg_x, cfg_x),
                     make_entry(2, cfg_x, cfg_x)}),
              0);
    // Capturing starts after the build, so the debug lines of construction do not mix with those
    // of the dump.
    log_capture logs;
    alg_dump_info(chain_);
    EXPECT_EQ(
        log_lines(logs, "alg_chain", LOG_DEBUG),
        (lines{"D alg_dump_info: 0(th) alg name: probe_0", "D alg_dump_info: 1(th) alg name: agc",
               "D alg_dump_info: 2(th) alg name: (null)"}));
    // A zeroed chain has no modules, and the dump must then stay silent.
    alg_chain empty{};
    logs.clear();
    alg_dump_info(&empty);
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(construction, every_module_gets_the_same_chain_cfg)
{
    std::strcpy(cfg_.name, "record");
    ASSERT_EQ(build({make_entry(0, cfg_x, cfg_x), make_entry(1, cfg_x, cfg_x)}), 0);
    int inits = 0;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        const probe_call *c = probe_call_at(i);
        if (c->kind == PROBE_CALL_COMMAND && c->cmd == ALG_CMD_INIT) {
            // Comparing addresses shows that the caller's own struct reaches each module's init
            // command. The name check then uses the contents the probe recorded during the call.
            EXPECT_EQ(c->in_data, &cfg_);
            EXPECT_STREQ(c->chain_cfg.name, "record");
            inits++;
        }
    }
    EXPECT_EQ(inits, 2);
}

// alg_chain_init up to chain selection (the store file is the parse's business).
TEST(chain_init, refuses_null_arguments_without_writing)
{
    // A marker value that is never dereferenced. If it is unchanged afterwards, the function did
    // not write to the output pointer.
    alg_chain *out = reinterpret_cast<alg_chain *>(0x1);
    int input = 0;
    log_capture logs;
    EXPECT_EQ(alg_chain_init(nullptr, 0, &out), -22);
    EXPECT_EQ(alg_chain_init(&input, 0, nullptr), -22);
    EXPECT_EQ(out, reinterpret_cast<alg_chain *>(0x1));
    EXPECT_TRUE(logs.lines().empty());
}

TEST(chain_init, chain_block_allocation_failure_writes_nothing)
{
    alg_chain *out = reinterpret_cast<alg_chain *>(0x1);
    int input = 0;
    log_capture logs;
    algtest::failing_alloc::fail_alloc(1, sizeof(alg_chain));
    EXPECT_EQ(alg_chain_init(&input, 0, &out), -12);
    // These tests do not use the fixture, so no TearDown disarms the allocator for them.
    algtest::failing_alloc::fail_alloc(0);
    EXPECT_EQ(out, reinterpret_cast<alg_chain *>(0x1));
    EXPECT_EQ(log_lines(logs, "alg_chain"), lines{"E alg_chain_init: create alg handle failed"});
}

// Here the output pointer is overwritten with null, unlike in the two tests above, where the call
// fails early enough to leave it alone.
TEST(chain_init, no_selected_chain_gives_efault_and_null)
{
    alg_chain *out = reinterpret_cast<alg_chain *>(0x1);
    int input = 0;
    log_capture logs;
    EXPECT_EQ(alg_chain_init(&input, 1, &out), -14);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(logs.has(LOG_INFO, "alg_store", "select_from_register_list",
                         "No xml matched input chain config"));
    // Selection fails before construction begins, so the chain code itself must have logged
    // nothing, not even at debug level.
    EXPECT_TRUE(log_lines(logs, "alg_chain", LOG_DEBUG).empty());
    // Type 1 is a valid type without a match, while type 2 is turned down as invalid input. Both
    // return -14, so only the log tells them apart.
    EXPECT_EQ(alg_chain_init(&input, 2, &out), -14);
    EXPECT_TRUE(
        logs.has(LOG_ERROR, "alg_store", "select_alg_chain", "input invalid. chain type 2"));
}

// The whole road once, with the probe named by a store file.
void *g_probe_lib = nullptr;

// Accepts any input. The name it writes must equal the chain element in the store file, and the
// library handle comes from a global because the matcher's signature has no room for extra data.
bool probe_chain_matcher(const void *, alg_chain_cfg *cfg)
{
    std::strcpy(cfg->name, "probe_chain");
    cfg->libs[0] = {"probe", g_probe_lib};
    cfg->lib_num = 1;
    return true;
}

TEST(chain_init, builds_from_the_store_file)
{
    probe_reset();
    // RTLD_NOLOAD succeeds only if the library is already loaded, so the chain uses the same copy
    // whose counters this test reads. The call still adds a reference, which the dlclose at the
    // end gives back.
    g_probe_lib = dlopen(PROBE_LIB_NAME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(g_probe_lib, nullptr);
    algtest::store_root store;
    algtest::module_desc m0;
    m0.itf = "probe_itf_3";
    algtest::module_desc m1;
    m1.itf = "probe_itf_5";
    store.write("/vendor", algtest::store_xml(algtest::chain_xml("probe_chain", {m0, m1})));
    alg_chain_register(probe_chain_matcher, 0);

    alg_chain *chain = nullptr;
    int input = 0;
    log_capture logs;
    EXPECT_EQ(alg_chain_init(&input, 0, &chain), 0);
    // Unregistered before the assertion below, which would leave the test early and keep the
    // matcher active for later tests.
    alg_chain_unregister(probe_chain_matcher, 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(probe_itf_calls(3), 1U);
    EXPECT_EQ(probe_itf_calls(5), 1U);
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "alg_dump_info", "0(th) alg name: probe_3"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "alg_dump_info", "1(th) alg name: probe_5"));
    // Both modules use the same default config and work in place, so a single buffer serves the
    // whole chain.
    EXPECT_EQ(buffers_of(&chain->buffer_list).size(), 1U);
    EXPECT_EQ(conversation(),
              (lines{"p3 create", "p3 descriptor", "p3 set_config", "p3 init", "p3 start",
                     "p5 create", "p5 descriptor", "p5 set_config", "p5 init", "p5 start"}));
    // Calls count from 0: create, descriptor, set_config, then init at index 3, the command that
    // carries the chain config.
    EXPECT_STREQ(probe_call_at(3)->chain_cfg.name, "probe_chain");
    alg_chain_deinit(chain);
    EXPECT_EQ(probe_live_instances(), 0U);
    dlclose(g_probe_lib);
}

}  // namespace
