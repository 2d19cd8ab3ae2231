// Per-module timing of one period: probe chains built from a store file, a
// fake clock whose every read advances it, and the same period run untimed
// for comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "log_capture.h"
#include "probe.h"
#include "probe_chains.h"

namespace {

using algtest::log_capture;
using algtest::module_desc;
using algtest::probe_module;

// The k-th read (from 0) gives k * k, so the advance across a call between
// reads 2i and 2i + 1 is 4i + 1: each entry tells which pair of reads it
// came from, and a missing or extra read shifts every later entry.
struct fake_clock {
    uint64_t reads = 0;
    static uint64_t read(void *context)
    {
        auto *self = static_cast<fake_clock *>(context);
        uint64_t k = self->reads++;
        return k * k;
    }
};

using process_fn = int32_t (*)(alg_chain *, const void *, uint32_t, void *, uint32_t);

struct direction_case {
    const char *name;
    uint32_t direction;
    process_fn untimed;
};

const direction_case directions[] = {
    {"forward", ALG_CHAIN_FORWARD, alg_chain_process},
    {"reverse", ALG_CHAIN_REVERSE, alg_chain_reverse_process},
};

void PrintTo(const direction_case &d, std::ostream *os)
{
    *os << d.name;
}

class process_timed : public testing::TestWithParam<direction_case> {
protected:
    void SetUp() override { ASSERT_TRUE(chains_.open()); }
    void TearDown() override
    {
        alg_chain_deinit(chain_);
        EXPECT_EQ(probe_live_instances(), 0U);
        chains_.close();
    }

    void build(const std::vector<module_desc> &modules)
    {
        chains_.write(modules);
        int input = 0;
        ASSERT_EQ(alg_chain_init(&input, 0, &chain_), 0);
    }

    // Runs one timed period and, on a fresh record, the same period untimed;
    // both must agree on result, output and log lines.
    int32_t run_both(std::vector<uint64_t> &ticks)
    {
        const direction_case &d = GetParam();
        std::vector<int16_t> in(1920, 5), out_timed(1920, -1), out_plain(1920, -1);
        log_capture timed_logs;
        int32_t r = alg_chain_process_timed(chain_, d.direction, in.data(), 3840, out_timed.data(),
                                            3840, fake_clock::read, &clock_, ticks.data(),
                                            static_cast<uint32_t>(ticks.size()));
        auto timed_lines = timed_logs.texts();
        timed_logs.clear();
        int32_t plain = d.untimed(chain_, in.data(), 3840, out_plain.data(), 3840);
        EXPECT_EQ(r, plain);
        EXPECT_EQ(out_timed, out_plain);
        EXPECT_EQ(timed_lines, timed_logs.texts());
        return r;
    }

    algtest::probe_chains chains_;
    alg_chain *chain_ = nullptr;
    fake_clock clock_;
};

// Module 0 takes part in the forward direction only, so a reverse period
// starts at module 1 and leaves entry 0 at zero.
TEST_P(process_timed, each_module_gets_the_advance_across_its_own_call)
{
    build({probe_module(0, true, false), probe_module(1, true, true), probe_module(2, true, true)});
    std::vector<uint64_t> ticks(4, 0xDEAD);
    ASSERT_EQ(run_both(ticks), 3840);

    if (GetParam().direction == ALG_CHAIN_FORWARD) {
        EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 5, 9, 0xDEAD}));
        EXPECT_EQ(clock_.reads, 6U);
    } else {
        EXPECT_EQ(ticks, (std::vector<uint64_t>{0, 1, 5, 0xDEAD}));
        EXPECT_EQ(clock_.reads, 4U);
    }
}

// A failing module is timed; the modules after it did not run and read 0.
TEST_P(process_timed, modules_after_a_failure_read_zero)
{
    probe_behaviour_of(1)->process_result = -7;
    probe_behaviour_of(1)->reverse_process_result = -7;
    build({probe_module(0, true, true), probe_module(1, true, true), probe_module(2, true, true)});
    std::vector<uint64_t> ticks(3, 0xDEAD);
    EXPECT_EQ(run_both(ticks), -7);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 5, 0}));
}

// A direction without modules is a bypass: no clock read, every entry 0.
TEST_P(process_timed, a_bypass_reads_no_clock)
{
    const bool forward = GetParam().direction == ALG_CHAIN_FORWARD;
    build({probe_module(0, !forward, forward), probe_module(1, !forward, forward)});
    std::vector<uint64_t> ticks(2, 0xDEAD);
    ASSERT_EQ(run_both(ticks), 3840);
    // The same chain the other way round runs both modules; this way none.
    const direction_case &d = GetParam();
    std::vector<uint8_t> block(3840, 1);
    ticks.assign(2, 0xDEAD);
    ASSERT_EQ(alg_chain_process_timed(chain_, d.direction == ALG_CHAIN_FORWARD ? 1 : 0,
                                      block.data(), 3840, block.data(), 3840, fake_clock::read,
                                      &clock_, ticks.data(), 2),
              3840);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 5}));
    clock_.reads = 0;
    ticks.assign(2, 0xDEAD);
    ASSERT_EQ(alg_chain_process_timed(chain_, d.direction, block.data(), 3840, block.data(), 3840,
                                      fake_clock::read, &clock_, ticks.data(), 2),
              3840);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(clock_.reads, 0U);
}

TEST_P(process_timed, refuses_what_it_cannot_time_without_running_anything)
{
    build({probe_module(0, true, true), probe_module(1, true, true)});
    const direction_case &d = GetParam();
    std::vector<uint8_t> in(3840, 1), out(3840, 0);
    std::vector<uint64_t> ticks(2, 0xDEAD);
    probe_clear_calls();
    log_capture logs;
    EXPECT_EQ(alg_chain_process_timed(chain_, d.direction, in.data(), 3840, out.data(), 3840,
                                      nullptr, &clock_, ticks.data(), 2),
              -22);
    EXPECT_EQ(alg_chain_process_timed(chain_, d.direction, in.data(), 3840, out.data(), 3840,
                                      fake_clock::read, &clock_, nullptr, 2),
              -22);
    EXPECT_EQ(alg_chain_process_timed(chain_, 2, in.data(), 3840, out.data(), 3840,
                                      fake_clock::read, &clock_, ticks.data(), 2),
              -22);
    EXPECT_EQ(alg_chain_process_timed(chain_, d.direction, in.data(), 3840, out.data(), 3840,
                                      fake_clock::read, &clock_, ticks.data(), 1),
              -22);
    EXPECT_EQ(probe_call_count(), 0U);
    EXPECT_EQ(clock_.reads, 0U);
    EXPECT_EQ(ticks, (std::vector<uint64_t>(2, 0xDEAD)));
    EXPECT_TRUE(logs.lines().empty());
    // Without a chain, as untimed: a plain copy with nothing to time.
    EXPECT_EQ(alg_chain_process_timed(nullptr, d.direction, in.data(), 100, out.data(), 3840,
                                      fake_clock::read, &clock_, ticks.data(), 0),
              100);
    EXPECT_EQ(out[99], 1);
}

INSTANTIATE_TEST_SUITE_P(process_timed, process_timed, testing::ValuesIn(directions),
                         [](const testing::TestParamInfo<direction_case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
