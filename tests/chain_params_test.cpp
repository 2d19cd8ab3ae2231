/*
 * Checks how a chain passes parameter strings to its modules and how it reports its output sizes.
 * The test modules share one recorder, which notes who was asked and with what command, while a
 * chain_fixture links them in the order given. A set walks the whole chain and a get stops at the
 * first answer; the size queries go by the configurations and call no module. Where log lines are
 * counted, capture starts after the chain is built, so its construction adds none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "log_capture.h"
#include "process_fixture.h"

namespace {

using namespace proctest;
using algtest::log_capture;

constexpr const char *chain_tag = "alg_chain";

// The recorder must stay declared before the modules: members are initialised in declaration order
// and each module is made with its address.
class chain_params : public testing::Test {
protected:
    recorder rec;
    test_module m1 = make_module(1, &rec);
    test_module m2 = make_module(2, &rec);
    test_module m3 = make_module(3, &rec);
    test_module silent = make_module(9, &rec);  // no command operation

    void SetUp() override { silent.handle.command = nullptr; }

    // Gives a node with a forward configuration that is the same on both sides and no reverse one.
    // A null m makes an entry with no test module behind it, which the walks must step over.
    module_desc node(test_module *m) { return module_desc{m, pair(cfg_x, cfg_x), pair_none}; }
};

// A set is offered to every module that can take a command, in order, also
// after one accepted; it succeeds when any accepted.
TEST_F(chain_params, set_offers_the_set_to_every_module)
{
    // The answers belong to m1, m2 and m3. A late refusal does not undo an earlier acceptance, as
    // -1, 0, -5 gives 0, and a positive answer such as 3 comes back as 0, not as itself.
    struct row {
        const char *name;
        int32_t answers[3];
        int32_t expected;
    };
    const row rows[] = {
        {"first_refuses_second_accepts", {-1, 0, -5}, 0},
        {"positive_counts_as_accepted", {3, -1, -1}, 0},
        {"all_accept", {0, 0, 0}, 0},
        {"all_refuse", {-1, -22, -2}, -2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        chain_fixture chain({node(&m1), node(nullptr), node(&silent), node(&m2), node(&m3)});
        // The recorder outlives the row, so without this the second row would see 1, 2, 3, 1, 2,
        // 3.
        rec.calls.clear();
        m1.command_result = r.answers[0];
        m2.command_result = r.answers[1];
        m3.command_result = r.answers[2];
        log_capture logs;

        EXPECT_EQ(alg_chain_set_parameters(chain.get(), "gain=7;mode=x"), r.expected);

        // Module 9 has no command operation and the null node has no module, so neither turns up
        // here, and neither ends the walk.
        EXPECT_EQ(rec.modules("command"), (std::vector<int>{1, 2, 3}));
        for (const test_module *m : {&m1, &m2, &m3}) {
            EXPECT_EQ(m->last_gain, 7);  // a readable set, in_size 0
        }
        EXPECT_EQ(m1.last_parms, m3.last_parms);  // one set for the whole walk
        for (const call &c : rec.calls) {
            EXPECT_EQ(c.cmd, static_cast<uint32_t>(ALG_CMD_SET_PARAMETERS));
        }
        EXPECT_TRUE(logs.lines().empty());  // refusals are not logged
    }
}

TEST_F(chain_params, set_without_any_module_taking_commands_is_enoent)
{
    for (bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "no modules" : "no command operations");
        chain_fixture chain =
            empty ? chain_fixture({}) : chain_fixture({node(&silent), node(nullptr)});
        EXPECT_EQ(alg_chain_set_parameters(chain.get(), "gain=1"), -2);
    }
    // Checked after both chains are gone, so building and tearing them down recorded nothing
    // either.
    EXPECT_TRUE(rec.calls.empty());
}

// A get asks in order and stops at the first answer, whose reply the caller
// receives through its own pointers.
TEST_F(chain_params, get_stops_at_the_first_answer)
{
    struct row {
        const char *name;
        int32_t answers[3];
        int32_t expected;
        std::vector<int> asked;
        const char *reply;
    };
    const row rows[] = {
        {"first_answers", {0, 0, 0}, 0, {1}, "id=1"},
        {"first_refuses_second_answers", {-1, 4, 0}, 0, {1, 2}, "id=2"},
        {"only_last_answers", {-1, -1, 0}, 0, {1, 2, 3}, "id=3"},
        {"none_answers", {-1, -1, -1}, -2, {1, 2, 3}, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        chain_fixture chain({node(nullptr), node(&silent), node(&m1), node(&m2), node(&m3)});
        rec.calls.clear();
        m1.command_result = r.answers[0];
        m2.command_result = r.answers[1];
        m3.command_result = r.answers[2];
        char reply[32] = {};
        uint32_t reply_size = sizeof(reply);

        EXPECT_EQ(alg_chain_get_parameters(chain.get(), "gain=5", reply, &reply_size), r.expected);

        EXPECT_EQ(rec.modules("command"), r.asked);
        for (const call &c : rec.calls) {
            EXPECT_EQ(c.cmd, static_cast<uint32_t>(ALG_CMD_GET_PARAMETERS));
        }
        EXPECT_STREQ(reply, r.reply);
        // The size goes in as the capacity, 32, and comes back as the text length without the null
        // byte, 4 for id=2. When no module answers it stays 32.
        EXPECT_EQ(reply_size, r.expected == 0 ? std::strlen(r.reply) : sizeof(reply));
        EXPECT_EQ(m1.last_gain, 5);
    }
}

TEST_F(chain_params, bad_arguments_are_einval_without_asking_modules)
{
    chain_fixture chain({node(&m1)});
    char reply[8] = {};
    uint32_t size = sizeof(reply);
    uint32_t zero = 0;
    log_capture logs;

    EXPECT_EQ(alg_chain_set_parameters(nullptr, "gain=1"), -22);
    EXPECT_EQ(alg_chain_set_parameters(chain.get(), nullptr), -22);
    EXPECT_EQ(alg_chain_get_parameters(nullptr, "gain", reply, &size), -22);
    EXPECT_EQ(alg_chain_get_parameters(chain.get(), nullptr, reply, &size), -22);
    EXPECT_EQ(alg_chain_get_parameters(chain.get(), "gain", nullptr, &size), -22);
    EXPECT_EQ(alg_chain_get_parameters(chain.get(), "gain", reply, nullptr), -22);
    EXPECT_EQ(alg_chain_get_parameters(chain.get(), "gain", reply, &zero), -22);
    // Plain argument errors are silent. The two refused strings below log one line each, so the
    // capture must still be empty at this point.
    EXPECT_TRUE(logs.lines().empty());

    // A string the parameter library refuses (empty key).
    EXPECT_EQ(alg_chain_set_parameters(chain.get(), "=5"), -22);
    // One bad pair spoils the whole string, even after the valid a=1.
    EXPECT_EQ(alg_chain_get_parameters(chain.get(), "a=1;=2", reply, &size), -22);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(logs.has(LOG_ERROR, chain_tag, "alg_chain_set_parameters", "can't create string"));
    EXPECT_TRUE(logs.has(LOG_ERROR, chain_tag, "alg_chain_get_parameters", "can't create string"));
    EXPECT_EQ(m1.command_calls, 0u);
}

// Sizes come from the last module's output configuration of each direction.
struct size_case {
    const char *name;
    std::vector<std::pair<alg_module_cfg, alg_module_cfg>> modules;  // config, rconfig
    uint32_t forward;
    uint32_t reverse;
    std::vector<std::string> info;  // INFO lines, forward query first
};

// 960 frames of 2 channels at 2 bytes each make 3840 bytes. The period follows as 960 / 48000 s,
// or 20000 us.
const alg_cfg cfg_3840 = algtest::cfg()
                             .rate(48000)
                             .channels(2)
                             .format(AUDIO_FORMAT_PCM_16_BIT)
                             .frames(960)
                             .period_from_frames();

// An earlier module's output is no fallback: in last_module_without_output the first module has
// outputs both ways, yet both sizes are 0. In last_module_decides the forward 8 comes from cfg_y,
// the last output. Each direction without an output adds one INFO line.
const size_case size_cases[] = {
    {"no_modules", {}, 0, 0, {"this chain has no config", "this chain has no reverse config"}},
    {"one_module_48k_stereo_16bit",
     {{pair(cfg_3840, cfg_3840), pair_none}},
     3840,
     0,
     {"this chain has no reverse config"}},
    {"reverse_only",
     {{pair_none, pair(cfg_3840, cfg_3840)}},
     0,
     3840,
     {"this chain has no config"}},
    {"last_module_decides",
     {{pair(cfg_x, cfg_x), pair(cfg_x, cfg_x)}, {pair(cfg_x, cfg_y), pair(cfg_x, cfg_3840)}},
     8,
     3840,
     {}},
    {"last_module_without_output",
     {{pair(cfg_x, cfg_x), pair(cfg_y, cfg_y)}, {pair(cfg_x, cfg_none), pair_none}},
     0,
     0,
     {"this chain has no config", "this chain has no reverse config"}},
};

// gtest finds this by argument-dependent lookup and prints the row name in place of raw bytes, so
// it must stay in the namespace of size_case.
void PrintTo(const size_case &c, std::ostream *os)
{
    *os << c.name;
}

class out_size : public testing::TestWithParam<size_case> {};

TEST_P(out_size, is_the_last_output_buffer)
{
    const size_case &c = GetParam();
    recorder rec;
    std::vector<test_module> modules;
    // descs holds pointers into modules, so the vector must not reallocate while it grows.
    modules.reserve(c.modules.size());
    std::vector<module_desc> descs;
    for (const auto &m : c.modules) {
        modules.push_back(make_module(static_cast<int>(modules.size()), &rec));
        descs.push_back(module_desc{&modules.back(), m.first, m.second});
    }
    chain_fixture chain(descs);
    log_capture logs;

    EXPECT_EQ(alg_chain_get_out_size(chain.get()), c.forward);
    EXPECT_EQ(alg_chain_get_reverse_out_size(chain.get()), c.reverse);

    std::vector<std::string> info;
    for (const auto &l : logs.lines()) {
        EXPECT_EQ(l.level, LOG_INFO);
        EXPECT_EQ(l.tag, chain_tag);
        EXPECT_EQ(l.step, l.text == "this chain has no config" ? "alg_chain_get_out_size"
                                                               : "alg_chain_get_reverse_out_size");
        info.push_back(l.text);
    }
    EXPECT_EQ(info, c.info);
    EXPECT_TRUE(rec.calls.empty());
}

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(chain_params, out_size, testing::ValuesIn(size_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A null chain is silent, unlike a chain without modules, which logs that it has no config.
TEST(chain_sizes, null_chain_is_zero_without_a_line)
{
    log_capture logs;
    EXPECT_EQ(alg_chain_get_out_size(nullptr), 0u);
    EXPECT_EQ(alg_chain_get_reverse_out_size(nullptr), 0u);
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
