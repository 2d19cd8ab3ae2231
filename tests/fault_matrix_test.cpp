// A module that fails one lifecycle step, at every position of a 3-module
// chain and with a positive and a negative answer: construction fails with
// -14 and no chain; the modules before it are stopped and destroyed in
// order, the failing one is destroyed without a stop, none after it is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "algchain.h"
#include "call_record.h"
#include "log_capture.h"
#include "probe.h"
#include "probe_chains.h"

namespace {

using algtest::log_capture;

// Not every step is a failing call: null_handle, missing_process and missing_reverse_process stand
// for a create that hands back an unusable handle.
enum class step {
    create,
    null_handle,
    missing_process,
    missing_reverse_process,
    get_descriptor,
    set_config,
    set_rconfig,
    init,
    start,
};

struct step_info {
    step s;
    const char *name;
    // Each answer becomes a test case of its own. The missing function steps have no return code
    // to vary, so a single 0 gives them one case.
    std::vector<int32_t> answers;
    // The step's own lines, as (step name, text); %d is the answer.
    std::vector<std::pair<const char *, const char *>> lines;
};

// The table has static storage because the fault cases keep pointers to its rows. Its rows hold 16
// answers in total, so three positions give 48 cases.
const step_info steps[] = {
    {step::create, "create", {-1, -12}, {{"add_module", "create alg error with %d returned"}}},
    {step::null_handle,
     "null_handle",
     {0, 1},
     {{"add_module", "create alg error with %d returned"}}},
    {step::missing_process,
     "missing_process",
     {0},
     {{"check_alg_handle", "process func is not defined"},
      {"add_module", "check alg interface error"}}},
    {step::missing_reverse_process,
     "missing_reverse_process",
     {0},
     {{"check_alg_handle", "reverse process func is not defined"},
      {"add_module", "check alg interface error"}}},
    {step::get_descriptor,
     "get_descriptor",
     {1, -1},
     {{"get_alg_descriptor", "get_descriptor error with %d returned"},
      {"add_module", "create new module node instance failed"}}},
    {step::set_config,
     "SET_CONFIG",
     {1, -1},
     {{"do_set_config", "set config error with %d returned"},
      {"send_alg_cmd_set_config", "set config failed"},
      {"add_module", "create new module node instance failed"}}},
    {step::set_rconfig,
     "SET_RCONFIG",
     {1, -1},
     {{"do_set_config", "set config error with %d returned"},
      {"send_alg_cmd_set_config", "set rconfig failed"},
      {"add_module", "create new module node instance failed"}}},
    {step::init,
     "INIT",
     {1, -1},
     {{"send_alg_cmd_init", "set alg init error with %d returned"},
      {"add_module", "create new module node instance failed"}}},
    {step::start,
     "START",
     {1, -1},
     {{"do_send_cmd_code", "send cmd code 2 error with %d returned"},
      {"add_module", "create new module node instance failed"}}},
};

struct fault_case {
    // Zero-based place in the chain, and also the number of the probe that fails, since SetUp puts
    // probes 0, 1 and 2 in that order.
    int position;
    const step_info *info;
    int32_t answer;
};

std::string case_name(const fault_case &c)
{
    // Test names may hold only letters, digits and underscores, so the sign is spelled out: -12
    // becomes minus12, 1 becomes plus1 and 0 stays 0.
    std::string answer = c.answer < 0 ? "minus" + std::to_string(-c.answer)
                                      : (c.answer > 0 ? "plus" : "") + std::to_string(c.answer);
    return "pos" + std::to_string(c.position) + "_" + c.info->name + "_" + answer;
}

// GoogleTest finds this by argument lookup and prints the readable case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const fault_case &c, std::ostream *os)
{
    *os << case_name(c);
}

std::vector<fault_case> fault_cases()
{
    std::vector<fault_case> out;
    for (int position = 0; position < 3; position++) {
        for (const step_info &s : steps) {
            for (int32_t answer : s.answers) {
                out.push_back({position, &s, answer});
            }
        }
    }
    return out;
}

using algtest::calls;
using algtest::calls_of;

// What a healthy module hears while it is built.
calls built(int probe)
{
    // expected_calls cuts this list by count, so a call added or moved here means changing the
    // values of reached there as well.
    return calls_of(probe, {"create", "descriptor", "set_config", "set_rconfig", "init", "start"});
}

// Builds the whole conversation in order: full construction of the earlier modules, the failing
// module up to its failing call, its destroy, then the teardown of the earlier ones. For INIT
// failing at position 1 that is 6 calls on probe 0, 5 on probe 1, one destroy on probe 1, and stop
// and destroy on probe 0, 14 in all.
calls expected_calls(const fault_case &c)
{
    calls out;
    for (int i = 0; i < c.position; i++) {
        out = algtest::join({out, built(i)});
    }
    const int p = c.position;
    const calls own = built(p);
    // How far the failing module got: its calls up to the failing one.
    size_t reached = 0;
    switch (c.info->s) {
    case step::create:
    case step::null_handle:
    case step::missing_process:
    // A bad handle is noticed straight after create, before the descriptor is asked for, so create
    // is the only call the module hears.
    case step::missing_reverse_process: reached = 1; break;
    case step::get_descriptor: reached = 2; break;
    case step::set_config: reached = 3; break;
    case step::set_rconfig: reached = 4; break;
    case step::init: reached = 5; break;
    // The failing START itself is counted, so all six calls appear, yet the module still gets no
    // stop.
    case step::start: reached = 6; break;
    }
    out.insert(out.end(), own.begin(), own.begin() + static_cast<long>(reached));
    // After a failed create or a null handle there is no instance to hand to destroy, so none is
    // expected.
    if (c.info->s != step::create && c.info->s != step::null_handle) {
        out = algtest::join({out, calls_of(p, {"destroy"})});  // at once, no stop
    }
    // Teardown runs from the front of the chain, not in reverse order of construction.
    for (int i = 0; i < p; i++) {
        out = algtest::join({out, calls_of(i, {"stop", "destroy"})});
    }
    return out;
}

// Must run before alg_chain_init, because the probes consult these settings while the chain is
// being built.
void arrange(const fault_case &c)
{
    probe_behaviour *b = probe_behaviour_of(c.position);
    switch (c.info->s) {
    case step::create: b->create_result = c.answer; break;
    case step::null_handle:
        b->null_slots |= PROBE_NULL_HANDLE;
        // The answer is set beside the null handle, so the case with 0 shows that a create
        // reporting success without a handle is still refused.
        b->create_result = c.answer;
        break;
    case step::missing_process: b->null_slots |= PROBE_NULL_PROCESS; break;
    case step::missing_reverse_process: b->null_slots |= PROBE_NULL_REVERSE_PROCESS; break;
    case step::get_descriptor: b->descriptor_result = c.answer; break;
    case step::set_config: b->command_result[ALG_CMD_SET_CONFIG] = c.answer; break;
    case step::set_rconfig: b->command_result[ALG_CMD_SET_RCONFIG] = c.answer; break;
    case step::init: b->command_result[ALG_CMD_INIT] = c.answer; break;
    case step::start: b->command_result[ALG_CMD_START] = c.answer; break;
    }
}

class fault_matrix : public testing::TestWithParam<fault_case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(chains_.open());
        std::vector<algtest::module_desc> modules;
        for (int n = 0; n < 3; n++) {
            // Both directions are configured so that each module is sent SET_CONFIG and
            // SET_RCONFIG and needs both process functions; otherwise some faults would not be
            // reached.
            modules.push_back(algtest::probe_module(n, true, true));
        }
        chains_.write(modules);
    }
    void TearDown() override { chains_.close(); }

    algtest::probe_chains chains_;
};

TEST_P(fault_matrix, construction_undoes_what_it_built)
{
    const fault_case &c = GetParam();
    arrange(c);
    log_capture logs;
    int input = 0;
    // Starts as a non-null junk value, so the null check below passes only if alg_chain_init
    // writes the pointer on failure.
    alg_chain *chain = reinterpret_cast<alg_chain *>(0x1);
    EXPECT_EQ(alg_chain_init(&input, 0, &chain), -14);
    EXPECT_EQ(chain, nullptr);

    std::vector<uint32_t> created;
    std::vector<uint32_t> destroyed;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        const probe_call *pc = probe_call_at(i);
        // A create that made no instance is recorded with instance 0 and has no destroy to pair
        // with, so it is left out.
        if (pc->kind == PROBE_CALL_CREATE && pc->instance != 0) {
            created.push_back(pc->instance);
        } else if (pc->kind == PROBE_CALL_DESTROY) {
            destroyed.push_back(pc->instance);
        }
    }
    EXPECT_EQ(algtest::conversation(), expected_calls(c));
    // Each instance made is destroyed once: the failing one at once, then
    // the earlier ones in chain order.
    std::vector<uint32_t> order = created;
    bool failing_made = c.info->s != step::create && c.info->s != step::null_handle;
    if (failing_made && !order.empty()) {
        // Moves the last instance made to the front, since the failing module is destroyed before
        // the others. Instances 1, 2, 3 with the third failing give the order 3, 1, 2. When the
        // failing create made nothing, the creation order stands as it is.
        std::rotate(order.begin(), order.end() - 1, order.end());
    }
    EXPECT_EQ(destroyed, order);
    EXPECT_EQ(probe_live_instances(), 0U);

    for (const auto &l : c.info->lines) {
        char text[128];
        // Some texts have no %d; the surplus argument is then evaluated and ignored, so one call
        // serves both kinds.
        std::snprintf(text, sizeof(text), l.second, c.answer);
        EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", l.first, text)) << l.first << ": " << text;
    }
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "add_all_modules",
                         "add module " + std::to_string(c.position) + " failed"));
    // The count equals the position because the failing module is already gone and is not among
    // those removed here.
    EXPECT_TRUE(logs.has(LOG_DEBUG, "alg_chain", "remove_all_modules",
                         "removing all " + std::to_string(c.position) + " module(s)"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "alg_chain", "alg_chain_init", "init alg chain error"));
    EXPECT_FALSE(logs.has(LOG_DEBUG, "alg_chain", "add_all_modules", "totally *"));
}

// Position, step name and answer together make each name unique, which GoogleTest requires within
// a suite.
INSTANTIATE_TEST_SUITE_P(fault_matrix, fault_matrix, testing::ValuesIn(fault_cases()),
                         [](const testing::TestParamInfo<fault_case> &i) {
                             return case_name(i.param);
                         });

}  // namespace
