/*
 * Drives single calls of the chain's module layer against a scripted probe module and compares
 * three things: the return value, the calls the probe recorded, and the log lines. A test resets
 * the probe, sets which slots are null and what the probe answers, creates an instance, makes the
 * call and reads conversation() and probe_call_at(). The probe's state is shared by the whole
 * process, so a reset has to come before the setup of each test. The last tests run a whole chain
 * and check the probe's own arithmetic.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chain/alg_chain_internal.h"
#include "chain/alg_module.h"
#include "engine_support.h"

namespace {

using algtest::cfg_r;
using algtest::cfg_x;
using algtest::cfg_y;
using algtest::conversation;
using algtest::log_capture;
using algtest::log_lines;
using algtest::make_entry;
using algtest::no_cfg;

using lines = std::vector<std::string>;

// One probe instance, created and destroyed around each test.
class module_contract : public testing::Test {
protected:
    void SetUp() override { probe_reset(); }
    void TearDown() override
    {
        // A test that fails before create leaves handle_ null, and there is then nothing to
        // destroy.
        if (handle_ != nullptr) {
            probe_itf_0()->destroy(handle_);
        }
        // Counted after the destroy above, so an instance that a test created and lost shows up as
        // a nonzero count.
        EXPECT_EQ(probe_live_instances(), 0U);
    }
    probe_behaviour &probe() { return *probe_behaviour_of(0); }
    // Creates the instance that TearDown destroys. Call it once per test: a second call would
    // overwrite handle_, and the first instance would stay alive. Tests that null out slots do so
    // before this call, while answers such as command_result are also changed after it.
    alg_handle *instance()
    {
        EXPECT_EQ(probe_itf_0()->create(&handle_), 0);
        // Drops the recorded create, so that call 0 is the first call made by the function under
        // test.
        probe_clear_calls();
        return handle_;
    }
    alg_handle *handle_ = nullptr;
};

// One entry checked against a module that lacks the slots in null_slots, a mask of PROBE_NULL_
// bits. The error text leaves out the function prefix, which the test adds.
struct check_case {
    const char *name;
    uint32_t null_slots;
    alg_module_entry entry;
    const char *error;  // null: accepted
};

// A missing function matters only when the input of its direction is configured; an output alone
// is accepted. The last row lacks both functions and has both inputs, yet expects one error: the
// forward direction is checked first and ends the check.
const check_case check_cases[] = {
    {"all_slots", 0, make_entry(0, cfg_x, cfg_x, cfg_r, cfg_r), nullptr},
    {"no_process_forward_input", PROBE_NULL_PROCESS, make_entry(0, cfg_x, no_cfg),
     "process func is not defined"},
    {"no_process_forward_output_only", PROBE_NULL_PROCESS, make_entry(0, no_cfg, cfg_x), nullptr},
    {"no_process_reverse_only", PROBE_NULL_PROCESS, make_entry(0, no_cfg, no_cfg, cfg_r, cfg_r),
     nullptr},
    {"no_reverse_process_reverse_input", PROBE_NULL_REVERSE_PROCESS,
     make_entry(0, cfg_x, cfg_x, cfg_r, no_cfg), "reverse process func is not defined"},
    {"no_reverse_process_forward_only", PROBE_NULL_REVERSE_PROCESS, make_entry(0, cfg_x, cfg_x),
     nullptr},
    {"neither_both_inputs", PROBE_NULL_PROCESS | PROBE_NULL_REVERSE_PROCESS,
     make_entry(0, cfg_x, cfg_x, cfg_r, cfg_r), "process func is not defined"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const check_case &c, std::ostream *os)
{
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class check_handle : public module_contract, public testing::WithParamInterface<check_case> {};

TEST_P(check_handle, looks_at_the_input_side_of_each_direction)
{
    const check_case &c = GetParam();
    // Has to come before instance(), so that the handle is created with these slots empty.
    probe().null_slots = c.null_slots;
    alg_handle *h = instance();
    log_capture logs;
    EXPECT_EQ(check_alg_handle(h, &c.entry), c.error == nullptr);
    lines expected;
    if (c.error != nullptr) {
        expected.push_back(std::string("E check_alg_handle: ") + c.error);
    }
    // The whole list is compared from debug level up, so an accepted entry has to leave no line at
    // all under this tag.
    EXPECT_EQ(log_lines(logs, "alg_chain", LOG_DEBUG), expected);
    // The check reads the handle's function pointers and makes no call into the module.
    EXPECT_TRUE(conversation().empty());
}

INSTANTIATE_TEST_SUITE_P(module_contract, check_handle, testing::ValuesIn(check_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(module_contract, descriptor_is_filled_by_the_module)
{
    alg_handle *h = instance();
    alg_descriptor d{};
    log_capture logs;
    EXPECT_EQ(get_alg_descriptor(h, &d), 0);
    EXPECT_STREQ(d.name, "probe_0");
    EXPECT_TRUE(logs.lines().empty());
    // The module was given the caller's own struct to fill, not a temporary that is copied back.
    EXPECT_EQ(probe_call_at(0)->descriptor, &d);
}

// A missing get_descriptor is no error: the result is 0 with a warning. As d starts zeroed, the
// null name shows that nothing filled it in.
TEST_F(module_contract, descriptor_without_slot_stays_zero)
{
    probe().null_slots = PROBE_NULL_GET_DESCRIPTOR;
    alg_handle *h = instance();
    alg_descriptor d{};
    log_capture logs;
    EXPECT_EQ(get_alg_descriptor(h, &d), 0);
    EXPECT_EQ(d.name, nullptr);
    EXPECT_EQ(log_lines(logs, "alg_chain", LOG_DEBUG),
              lines{"W get_alg_descriptor: get_descriptor interface undefined"});
}

TEST_F(module_contract, descriptor_error_is_passed_on_whatever_its_sign)
{
    alg_handle *h = instance();
    // Any nonzero answer counts as an error here, so a positive 3 is logged and returned just like
    // -3. The capture inside the loop gives each pass its own lines.
    for (int32_t answer : {-3, 3}) {
        probe().descriptor_result = answer;
        alg_descriptor d{};
        log_capture logs;
        EXPECT_EQ(get_alg_descriptor(h, &d), answer);
        EXPECT_EQ(log_lines(logs, "alg_chain"),
                  lines{"E get_alg_descriptor: get_descriptor error with " +
                        std::to_string(answer) + " returned"});
    }
}

// Two versions of the config are at work: do_set_config fills derived fields such as period_size
// into the io copy, while the module receives the entry's pair with those fields still zero.
TEST_F(module_contract, set_config_copies_completed_and_sends_the_store_pair)
{
    alg_handle *h = instance();
    alg_module_entry e = make_entry(0, cfg_x, cfg_y);
    alg_io_buffer io{};
    log_capture logs;
    EXPECT_EQ(do_set_config(h, &io, &e.config, ALG_CMD_SET_CONFIG), 0);
    EXPECT_EQ(io.input.cfg.period_size, 960U);  // our copy is completed
    EXPECT_EQ(io.output.cfg.period_size, 320U);
    // Only the configs are filled at this step; no sample buffer is attached yet.
    EXPECT_EQ(io.input.buffer, nullptr);
    // An assertion that stops the test, because the lines below dereference the recorded call.
    ASSERT_EQ(conversation(), lines{"p0 set_config"});
    const probe_call *c = probe_call_at(0);
    // A literal in place of sizeof, so that a change to the layout of the pair passed to modules
    // fails here.
    EXPECT_EQ(c->in_size, 64U);
    EXPECT_EQ(c->in_data, &e.config);  // the module sees the store's own pair
    EXPECT_EQ(c->payload, PROBE_PAYLOAD_MODULE_CFG);
    // Taken from the probe's record of the payload: the 960 of our copy did not leak back into the
    // entry.
    EXPECT_EQ(c->module_cfg.input.period_size, 0U);
    EXPECT_EQ(c->reply_size, nullptr);
    EXPECT_EQ(c->reply_data, nullptr);
    EXPECT_TRUE(log_lines(logs, "alg_chain", LOG_DEBUG).empty());
}

TEST_F(module_contract, set_config_with_one_side_copies_both)
{
    alg_handle *h = instance();
    alg_module_entry e = make_entry(0, no_cfg, no_cfg, no_cfg, cfg_r);
    alg_io_buffer io;
    // Filled with junk, so that a zero on the input side can only come from do_set_config writing
    // it.
    std::memset(&io, 0xEE, sizeof(io));
    log_capture logs;
    EXPECT_EQ(do_set_config(h, &io, &e.rconfig, ALG_CMD_SET_RCONFIG), 0);
    EXPECT_FALSE(has_alg_config(&io.input.cfg));  // the absent side is copied as zero
    EXPECT_EQ(io.output.cfg.period_size, 320U);
    EXPECT_EQ(conversation(), lines{"p0 set_rconfig"});
    // Copying the absent side cannot derive its lengths.
    EXPECT_EQ(log_lines(logs, "alg_config", LOG_ERROR).size(), 2U);
}

// With both sides absent the function returns 0 before it copies or sends anything, and a debug
// line is the only trace. With one side present, as in the test above, both sides are copied.
TEST_F(module_contract, set_config_without_any_config_sends_nothing)
{
    alg_handle *h = instance();
    alg_module_entry e = make_entry(0, no_cfg, no_cfg);
    alg_io_buffer io{};
    log_capture logs;
    EXPECT_EQ(do_set_config(h, &io, &e.config, ALG_CMD_SET_CONFIG), 0);
    EXPECT_TRUE(conversation().empty());
    EXPECT_EQ(log_lines(logs, "alg_chain", LOG_DEBUG),
              lines{"D do_set_config: this config is not defined"});
    // Compares every byte, so a partial copy into io would show as well.
    const alg_io_buffer zero{};
    EXPECT_EQ(std::memcmp(&io, &zero, sizeof(io)), 0);
}

// A module without a command function still gets its io configs completed, and the result stays 0;
// only the sending is replaced by a warning.
TEST_F(module_contract, set_config_without_command_copies_and_warns)
{
    probe().null_slots = PROBE_NULL_COMMAND;
    alg_handle *h = instance();
    alg_module_entry e = make_entry(0, cfg_x, cfg_x);
    alg_io_buffer io{};
    log_capture logs;
    EXPECT_EQ(do_set_config(h, &io, &e.config, ALG_CMD_SET_CONFIG), 0);
    EXPECT_EQ(io.output.cfg.period_size, 960U);
    EXPECT_EQ(log_lines(logs, "alg_chain"), lines{"W do_set_config: command interface undefined"});
}

// The probe's answers to the forward and reverse config commands, with the result, the calls and
// the error lines they must lead to, both in order.
struct set_config_case {
    const char *name;
    int32_t forward_answer;
    int32_t reverse_answer;
    int32_t result;
    lines calls;
    lines errors;
};

// Any nonzero answer is a refusal and becomes the result unchanged. A forward answer of -5 gives
// result -5 and only one call, as the reverse config is then not sent. A refusal logs twice:
// do_set_config gives the number, and its caller says which direction failed.
const set_config_case set_config_cases[] = {
    {"both_accepted", 0, 0, 0, {"p0 set_config", "p0 set_rconfig"}, {}},
    {"forward_negative",
     -5,
     0,
     -5,
     {"p0 set_config"},
     {"E do_set_config: set config error with -5 returned",
      "E send_alg_cmd_set_config: set config failed"}},
    {"forward_positive",
     5,
     0,
     5,
     {"p0 set_config"},
     {"E do_set_config: set config error with 5 returned",
      "E send_alg_cmd_set_config: set config failed"}},
    {"reverse_negative",
     0,
     -7,
     -7,
     {"p0 set_config", "p0 set_rconfig"},
     {"E do_set_config: set config error with -7 returned",
      "E send_alg_cmd_set_config: set rconfig failed"}},
    {"reverse_positive",
     0,
     1,
     1,
     {"p0 set_config", "p0 set_rconfig"},
     {"E do_set_config: set config error with 1 returned",
      "E send_alg_cmd_set_config: set rconfig failed"}},
};

void PrintTo(const set_config_case &c, std::ostream *os)
{
    *os << c.name;
}

class set_config : public module_contract, public testing::WithParamInterface<set_config_case> {};

TEST_P(set_config, forward_then_reverse_and_stops_at_a_refusal)
{
    const set_config_case &c = GetParam();
    probe().command_result[ALG_CMD_SET_CONFIG] = c.forward_answer;
    probe().command_result[ALG_CMD_SET_RCONFIG] = c.reverse_answer;
    alg_handle *h = instance();
    alg_module_entry e = make_entry(0, cfg_x, cfg_y, cfg_r, cfg_r);
    alg_io_buffer config{};
    alg_io_buffer rconfig{};
    log_capture logs;
    EXPECT_EQ(send_alg_cmd_set_config(h, &config, &rconfig, &e), c.result);
    EXPECT_EQ(conversation(), c.calls);
    EXPECT_EQ(log_lines(logs, "alg_chain"), c.errors);
    // Only rows that reached the reverse config have a call 1 to look at.
    if (c.calls.size() == 2) {
        EXPECT_EQ(probe_call_at(1)->in_data, &e.rconfig);
        EXPECT_EQ(rconfig.input.cfg.period_size, 320U);
    }
}

// The row name becomes the last part of the test name, so it must be unique in its table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(module_contract, set_config, testing::ValuesIn(set_config_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(module_contract, init_sends_the_whole_chain_cfg)
{
    alg_handle *h = instance();
    alg_chain_cfg cfg{};
    std::strcpy(cfg.name, "voice_chain");
    cfg.sample_rate = 48000;
    cfg.config_by_index = 1;
    // A mark in the reserved bytes, to show that they reach the module along with the named
    // fields.
    cfg.reserved1[10] = 0x77;
    log_capture logs;
    EXPECT_EQ(send_alg_cmd_init(h, &cfg), 0);
    ASSERT_EQ(conversation(), lines{"p0 init"});
    const probe_call *c = probe_call_at(0);
    EXPECT_EQ(c->in_size, 504U);
    EXPECT_EQ(c->in_data, &cfg);
    EXPECT_EQ(c->payload, PROBE_PAYLOAD_CHAIN_CFG);
    EXPECT_EQ(std::memcmp(&c->chain_cfg, &cfg, sizeof(cfg)), 0);
    // Checked before the failing call below, which shares this capture and must then be the source
    // of the single error line.
    EXPECT_TRUE(logs.lines().empty());

    // A positive answer is an error for init too, and is returned as it is.
    probe().command_result[ALG_CMD_INIT] = 4;
    EXPECT_EQ(send_alg_cmd_init(h, &cfg), 4);
    EXPECT_EQ(log_lines(logs, "alg_chain"),
              lines{"E send_alg_cmd_init: set alg init error with 4 returned"});
}

TEST_F(module_contract, code_commands_carry_no_data)
{
    alg_handle *h = instance();
    probe().command_result[ALG_CMD_STOP] = -1;
    log_capture logs;
    EXPECT_EQ(do_send_cmd_code(h, ALG_CMD_START), 0);
    EXPECT_EQ(do_send_cmd_code(h, ALG_CMD_STOP), -1);
    // A null handle is treated like a module without a command function: a warning and 0. The
    // probe sees nothing of it, which is why two calls are expected below, not three.
    EXPECT_EQ(do_send_cmd_code(nullptr, ALG_CMD_STOP), 0);
    EXPECT_EQ(conversation(), (lines{"p0 start", "p0 stop"}));
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(probe_call_at(i)->in_size, 0U);
        EXPECT_EQ(probe_call_at(i)->payload, PROBE_PAYLOAD_NONE);
    }
    EXPECT_EQ(log_lines(logs, "alg_chain"),
              (lines{"E do_send_cmd_code: send cmd code 3 error with -1 returned",
                     "W do_send_cmd_code: command interface undefined"}));
}

// Init and start both succeed without a command function, each leaving its own warning, so such a
// module can still be part of a chain.
TEST_F(module_contract, init_without_command_warns_and_accepts)
{
    probe().null_slots = PROBE_NULL_COMMAND;
    alg_handle *h = instance();
    alg_chain_cfg cfg{};
    log_capture logs;
    EXPECT_EQ(send_alg_cmd_init(h, &cfg), 0);
    EXPECT_EQ(do_send_cmd_code(h, ALG_CMD_START), 0);
    EXPECT_EQ(log_lines(logs, "alg_chain"),
              (lines{"W send_alg_cmd_init: command interface undefined",
                     "W do_send_cmd_code: command interface undefined"}));
}

// The whole life of one instance in a chain, from create to destroy.
TEST(module_lifecycle, runs_in_contract_order)
{
    // These tests have no fixture, so they reset the probe themselves; calls left from an earlier
    // test would otherwise shift the indexes below.
    probe_reset();
    alg_module_entry e = make_entry(0, cfg_x, cfg_x, cfg_r, cfg_r);
    alg_chain_cfg cfg{};
    std::strcpy(cfg.name, "one");
    alg_chain *chain = algtest::new_chain();
    ASSERT_EQ(init_alg_modules(chain, &e, 1, &cfg), 0);
    alg_module_node *node = module_list::first(&chain->module_list);
    ASSERT_NE(node, nullptr);
    // Called directly on the handle with the buffers held by the node, to place one process call
    // between start and stop.
    node->handle->process(node->handle, node->config.input.buffer, node->config.output.buffer);
    alg_chain_deinit(chain);
    EXPECT_EQ(conversation(),
              (lines{"p0 create", "p0 descriptor", "p0 set_config", "p0 set_rconfig", "p0 init",
                     "p0 start", "p0 process", "p0 stop", "p0 destroy"}));
    // Each later call must carry the same instance as the create, through to the destroy.
    for (uint32_t i = 1; i < probe_call_count(); i++) {
        EXPECT_EQ(probe_call_at(i)->instance, probe_call_at(0)->instance);
    }
    // Call 4 is the init, after create, descriptor, set_config and set_rconfig (0 to 3). It
    // carries the caller's own cfg, not a copy.
    EXPECT_EQ(probe_call_at(4)->in_data, &cfg);
    EXPECT_EQ(probe_live_instances(), 0U);
}

TEST(module_lifecycle, without_command_every_lifecycle_command_is_skipped)
{
    probe_reset();
    probe_behaviour_of(0)->null_slots = PROBE_NULL_COMMAND;
    alg_module_entry e = make_entry(0, cfg_x, cfg_x, cfg_r, cfg_r);
    alg_chain_cfg cfg{};
    alg_chain *chain = algtest::new_chain();
    log_capture logs;
    ASSERT_EQ(init_alg_modules(chain, &e, 1, &cfg), 0);
    alg_chain_deinit(chain);
    EXPECT_EQ(conversation(), (lines{"p0 create", "p0 descriptor", "p0 destroy"}));
    // Five warnings for five skipped commands: forward config, reverse config, init, start, and
    // the stop sent by alg_chain_deinit. Create, descriptor and destroy have slots of their own
    // and still run.
    EXPECT_EQ(log_lines(logs, "alg_chain"),
              (lines{"W do_set_config: command interface undefined",
                     "W do_set_config: command interface undefined",
                     "W send_alg_cmd_init: command interface undefined",
                     "W do_send_cmd_code: command interface undefined",
                     "W do_send_cmd_code: command interface undefined"}));
}

// The probe's own transform, which later tests read module order from.
TEST(probe_module, adds_its_offset_also_in_place)
{
    probe_reset();
    probe_behaviour_of(2)->add = 5;
    alg_handle *h = nullptr;
    ASSERT_EQ(probe_itf_2()->create(&h), 0);
    int16_t in_data[4] = {1, -2, 32767, 0};
    int16_t out_data[4] = {};
    alg_buffer in{sizeof(in_data), 4, 2, 0, in_data};
    alg_buffer out{sizeof(out_data), 4, 2, 0, out_data};
    EXPECT_EQ(h->process(h, &in, &out), 0);
    EXPECT_EQ(out_data[0], 6);
    EXPECT_EQ(out_data[1], 3);
    // 32767 + 5 is 32772, which as a 16-bit value is 32772 - 65536 = -32764. The probe does not
    // saturate.
    EXPECT_EQ(out_data[2], -32764);  // wraps
    // Input and output are the same buffer here. The reverse direction adds 300 to the 6 left by
    // the forward pass, not the forward offset of 5.
    EXPECT_EQ(h->reverse_process(h, &out, &out), 0);
    EXPECT_EQ(out_data[0], 306);
    const probe_call *c = probe_call_at(probe_call_count() - 1);
    EXPECT_EQ(c->input, &out);
    EXPECT_EQ(c->output, &out);
    // The buffer now holds 306, so the 6 shows that the probe recorded its input before it wrote
    // the output.
    EXPECT_EQ(c->first_sample, 6);
    probe_itf_2()->destroy(h);
    EXPECT_EQ(probe_live_instances(), 0U);
}

}  // namespace
