/*
 * Tears down a chain built on probe modules and compares what happens with an exact, ordered
 * record. The tests that need modules reset the probe, let build_two assemble a two-module chain
 * and then run the teardown, so that the probe's calls and the library's debug lines can be
 * compared with fixed lists. The parameterised cases make the first module misbehave before the
 * chain is built. The last test runs the module and buffer passes by hand and then frees the chain
 * itself.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chain/alg_chain_internal.h"
#include "engine_support.h"

namespace {

using algtest::cfg_r;
using algtest::cfg_x;
using algtest::cfg_y;
using algtest::conversation;
using algtest::log_capture;
using algtest::log_lines;
using algtest::make_entry;

using lines = std::vector<std::string>;

// Two modules: forward X->Y, Y->Y (two buffers), reverse R->R twice (one
// buffer shared by four slots).
alg_chain *build_two()
{
    alg_module_entry e[2] = {make_entry(0, cfg_x, cfg_y, cfg_r, cfg_r),
                             make_entry(1, cfg_y, cfg_y, cfg_r, cfg_r)};
    alg_chain_cfg cfg{};
    alg_chain *chain = algtest::new_chain();
    // EXPECT rather than ASSERT: this helper returns a value, and the fatal gtest macros compile
    // only in functions that return void.
    EXPECT_EQ(init_alg_modules(chain, e, 2, &cfg), 0);
    // Forgets the calls made while the chain was built, so that conversation() and
    // probe_call_at(0) begin with the teardown.
    probe_clear_calls();
    return chain;
}

TEST(teardown, null_chain_does_nothing)
{
    log_capture logs;
    alg_chain_deinit(nullptr);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(teardown, empty_chain_logs_every_pass_with_zero)
{
    alg_chain *chain = algtest::new_chain();
    log_capture logs;
    alg_chain_deinit(chain);
    EXPECT_EQ(log_lines(logs, "alg_chain", LOG_DEBUG),
              (lines{"D remove_all_modules: removing all 0 module(s)",
                     "D remove_all_modules: 0 module(s) left after remove",
                     "D remove_all_module_buffers: removing all 0 buffer(s)",
                     "D remove_all_module_buffers: 0 buffer(s) left after remove",
                     "D remove_all_module_buffers: removing all 0 buffer(s)",
                     "D remove_all_module_buffers: 0 buffer(s) left after remove"}));
}

TEST(teardown, stops_and_destroys_in_chain_order_then_frees_buffers)
{
    probe_reset();
    alg_chain *chain = build_two();
    // Forward, X is one buffer and Y the other, shared by the output of module 0 and both sides of
    // module 1. The counts have to be read before the teardown empties the lists.
    ASSERT_EQ(buffer_list::count(&chain->buffer_list), 2U);
    ASSERT_EQ(buffer_list::count(&chain->rbuffer_list), 1U);
    log_capture logs;
    alg_chain_deinit(chain);
    EXPECT_EQ(conversation(), (lines{"p0 stop", "p0 destroy", "p1 stop", "p1 destroy"}));
    // Calls 0 and 1 are the stop and destroy of p0, calls 2 and 3 those of p1. Equal pointers show
    // that a module is destroyed on the same instance that was stopped.
    EXPECT_EQ(probe_call_at(0)->instance, probe_call_at(1)->instance);
    EXPECT_EQ(probe_call_at(2)->instance, probe_call_at(3)->instance);
    EXPECT_EQ(probe_live_instances(), 0U);
    // Modules first, then the forward list, then the reverse list.
    EXPECT_EQ(log_lines(logs, "alg_chain", LOG_DEBUG),
              (lines{"D remove_all_modules: removing all 2 module(s)",
                     "D destroy_module_node: destroying module probe_0",
                     "D destroy_module_node: destroying module probe_1",
                     "D remove_all_modules: 0 module(s) left after remove",
                     "D remove_all_module_buffers: removing all 2 buffer(s)",
                     "D remove_all_module_buffers: 0 buffer(s) left after remove",
                     "D remove_all_module_buffers: removing all 1 buffer(s)",
                     "D remove_all_module_buffers: 0 buffer(s) left after remove"}));
}

// One odd module among two; teardown still stops and destroys everything.
struct odd_case {
    const char *name;
    // Changes the behaviour of probe 0; the test runs it after the reset and before the build.
    void (*setup)(probe_behaviour &b);
    lines calls;
    lines messages;  // alg_chain lines at DEBUG and above that mention the odd module
};

// A stop that returns a non-zero value of either sign adds an error line but holds up no later
// call. Without a command interface the stop is missing from the calls, and the destroy still
// comes.
const odd_case odd_cases[] = {
    {"stop_negative",
     [](probe_behaviour &b) { b.command_result[ALG_CMD_STOP] = -5; },
     {"p0 stop", "p0 destroy", "p1 stop", "p1 destroy"},
     {"D destroy_module_node: destroying module probe_0",
      "E do_send_cmd_code: send cmd code 3 error with -5 returned"}},
    {"stop_positive",
     [](probe_behaviour &b) { b.command_result[ALG_CMD_STOP] = 2; },
     {"p0 stop", "p0 destroy", "p1 stop", "p1 destroy"},
     {"D destroy_module_node: destroying module probe_0",
      "E do_send_cmd_code: send cmd code 3 error with 2 returned"}},
    {"no_command",
     [](probe_behaviour &b) { b.null_slots = PROBE_NULL_COMMAND; },
     {"p0 destroy", "p1 stop", "p1 destroy"},
     {"D destroy_module_node: destroying module probe_0",
      "W do_send_cmd_code: command interface undefined"}},
    {"no_name",
     [](probe_behaviour &b) { b.name = nullptr; },
     {"p0 stop", "p0 destroy", "p1 stop", "p1 destroy"},
     {"D destroy_module_node: destroying module (null)"}},
};

// gtest finds this by argument-dependent lookup and prints the case's name in failures, instead of
// dumping the struct's bytes.
void PrintTo(const odd_case &c, std::ostream *os)
{
    *os << c.name;
}

class teardown_odd : public testing::TestWithParam<odd_case> {};

TEST_P(teardown_odd, still_destroys_every_instance)
{
    const odd_case &c = GetParam();
    probe_reset();
    c.setup(*probe_behaviour_of(0));
    alg_chain *chain = build_two();
    log_capture logs;
    alg_chain_deinit(chain);
    EXPECT_EQ(conversation(), c.calls);
    EXPECT_EQ(probe_live_instances(), 0U);
    lines all = log_lines(logs, "alg_chain", LOG_DEBUG);
    ASSERT_GE(all.size(), 2 + c.messages.size());
    EXPECT_EQ(lines(all.begin() + 1, all.begin() + 1 + c.messages.size()), c.messages);
    EXPECT_EQ(all[1 + c.messages.size()], "D destroy_module_node: destroying module probe_1");
}

INSTANTIATE_TEST_SUITE_P(teardown, teardown_odd, testing::ValuesIn(odd_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(teardown, remove_all_modules_leaves_an_empty_chain)
{
    probe_reset();
    alg_chain *chain = build_two();
    remove_all_modules(chain);
    EXPECT_TRUE(module_list::is_empty(&chain->module_list));
    EXPECT_EQ(probe_live_instances(), 0U);
    EXPECT_EQ(buffer_list::count(&chain->buffer_list), 2U);  // buffers are a separate pass
    remove_all_module_buffers(&chain->buffer_list);
    remove_all_module_buffers(&chain->rbuffer_list);
    EXPECT_TRUE(buffer_list::is_empty(&chain->buffer_list));
    EXPECT_TRUE(buffer_list::is_empty(&chain->rbuffer_list));
    // alg_chain_deinit is not called here, so the test releases the chain struct itself once both
    // lists are empty.
    free(chain);
}

}  // namespace
