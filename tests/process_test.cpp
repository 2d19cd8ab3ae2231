#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "algchain.h"
#include "log_capture.h"
#include "process_fixture.h"

namespace {

using namespace proctest;
using algtest::log_capture;

using process_fn = int32_t (*)(alg_chain *, const void *, uint32_t, void *, uint32_t);
using module_op = int32_t (*)(alg_handle *, alg_buffer *, alg_buffer *);

// Everything the tests need to know about one direction.
struct direction_case {
    const char *name;
    process_fn run;
    bool reverse;
    const char *op;  // the module operation as the recorder names it
    const char *run_step;
    const char *skip_step;
    LogLevel no_module_level;
};

const direction_case directions[] = {
    {"forward", alg_chain_process, false, "process", "do_alg_process", "skip_node_without_config",
     LOG_INFO},
    {"reverse", alg_chain_reverse_process, true, "reverse_process", "do_alg_process_reverse",
     "skip_node_without_rconfig", LOG_ERROR},
};

void PrintTo(const direction_case &d, std::ostream *os)
{
    *os << d.name;
}

using line = std::tuple<LogLevel, std::string, std::string, std::string>;  // level, tag, step, text

std::vector<line> lines_of(const log_capture &logs)
{
    std::vector<line> out;
    for (const auto &l : logs.lines()) {
        out.emplace_back(l.level, l.tag, l.step, l.text);
    }
    return out;
}

constexpr const char *chain_tag = "alg_chain";
constexpr const char *buffer_tag = "alg_buffer";

class processing : public testing::TestWithParam<direction_case> {
protected:
    const direction_case &d = GetParam();
    recorder rec;
    test_module m1 = make_module(1, &rec);
    test_module m2 = make_module(2, &rec);
    test_module m3 = make_module(3, &rec);

    // A node configured with p in the direction under test and q in the other.
    module_desc on(test_module *m, const alg_module_cfg &p, const alg_module_cfg &q = pair_none)
    {
        return d.reverse ? module_desc{m, q, p} : module_desc{m, p, q};
    }
    alg_io_buffer &io(alg_module_node *n) { return d.reverse ? n->rconfig : n->config; }
    alg_buffer_node *buffers(alg_chain *c)
    {
        return d.reverse ? &c->rbuffer_list : &c->buffer_list;
    }
    uint32_t runs(const test_module &m) const
    {
        return d.reverse ? m.reverse_calls : m.process_calls;
    }
    uint32_t other_runs(const test_module &m) const
    {
        return d.reverse ? m.process_calls : m.reverse_calls;
    }
    module_op &process_fn_slot(test_module &m)
    {
        return d.reverse ? m.handle.reverse_process : m.handle.process;
    }
    void drop_op(test_module &m) { process_fn_slot(m) = nullptr; }
};

// X->X, X->Y, Y->Y: each module runs once, in list order, over the buffers
// that neighbours share; the caller's bytes land in the first input buffer.
TEST_P(processing, runs_every_module_once_in_list_order)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_x), pair(cfg_x, cfg_x)),
                         on(&m2, pair(cfg_x, cfg_y), pair(cfg_x, cfg_y)),
                         on(&m3, pair(cfg_y, cfg_y), pair(cfg_y, cfg_y))});
    const auto in = pattern(16, 10);
    std::vector<uint8_t> out(32, 0xEE);
    log_capture logs;

    ASSERT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 32), 8);

    EXPECT_EQ(rec.modules(d.op), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rec.calls.size(), 3u);
    const auto &c = rec.calls;
    EXPECT_EQ(c[0].seen, in);
    EXPECT_EQ(c[0].input, c[0].output);  // equal configurations work in place
    EXPECT_EQ(c[1].input, c[0].output);  // no copies between modules
    EXPECT_EQ(c[2].input, c[1].output);
    EXPECT_EQ(c[2].input, c[2].output);
    EXPECT_EQ(c[0].input, io(chain.node(0)).input.buffer);
    auto expected = expect_transform(expect_transform(expect_transform(in, 16, 1), 8, 2), 8, 3);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), expected);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), std::vector<uint8_t>(24, 0xEE));
    EXPECT_TRUE(logs.lines().empty());  // success is silent
    for (const test_module *m : {&m1, &m2, &m3}) {
        EXPECT_EQ(other_runs(*m), 0u);
    }
}

// Modules before the first one configured on both sides take no part.
TEST_P(processing, starts_at_first_module_configured_on_both_sides)
{
    alg_module_cfg input_only = pair(cfg_x, cfg_none);
    chain_fixture chain({on(&m1, pair_none, pair(cfg_x, cfg_x)), on(&m2, input_only),
                         on(&m3, pair(cfg_x, cfg_y), pair(cfg_x, cfg_x))});
    const auto in = pattern(16, 0);
    std::vector<uint8_t> out(8);

    ASSERT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 8), 8);
    EXPECT_EQ(rec.modules(d.op), std::vector<int>{3});
    EXPECT_EQ(out, expect_transform(in, 8, 3));
}

// A short block overwrites the head of the start buffer; the tail keeps what
// the previous period left, and the output still has the full size.
TEST_P(processing, short_input_keeps_the_tail_of_the_start_buffer)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_y))});
    const auto first = pattern(16, 100);
    const auto second = pattern(5, 200);
    std::vector<uint8_t> out(8);

    ASSERT_EQ(d.run(chain.get(), first.data(), 16, out.data(), 8), 8);
    ASSERT_EQ(d.run(chain.get(), second.data(), 5, out.data(), 8), 8);

    std::vector<uint8_t> seen(second);
    seen.insert(seen.end(), first.begin() + 5, first.end());
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].seen, seen);
    EXPECT_EQ(out, expect_transform(seen, 8, 1));
}

// The blocks must fit: one byte too many in, or one byte too little room
// out, is -5. Too long an input runs no module; too small an output leaves
// out untouched after every module ran.
TEST_P(processing, blocks_that_do_not_fit_give_eio)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_x)), on(&m2, pair(cfg_x, cfg_y))});
    const auto in = pattern(17, 1);
    std::vector<uint8_t> out(8, 0xEE);
    {
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 17, out.data(), 8), -5);
        EXPECT_EQ(runs(m1) + runs(m2), 0u);
        EXPECT_EQ(
            lines_of(logs),
            (std::vector<line>{{LOG_ERROR, buffer_tag, "copy_data_to_alg_buffer",
                                "alg buffer size not enough, in size 17, dest buffer size 16"}}));
    }
    {
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 7), -5);
        EXPECT_EQ(runs(m1), 1u);
        EXPECT_EQ(runs(m2), 1u);
        EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
        EXPECT_EQ(lines_of(logs),
                  (std::vector<line>{
                      {LOG_ERROR, buffer_tag, "copy_data_from_alg_buffer",
                       "out buffer size not enough, in_size 7, buffer size 8"},
                      {LOG_ERROR, chain_tag, d.run_step, "copy data from alg buffer failed"}}));
    }
}

// Only a negative module result ends the pass; the chain stays usable.
TEST_P(processing, negative_module_result_ends_the_pass)
{
    chain_fixture chain(
        {on(&m1, pair(cfg_x, cfg_x)), on(&m2, pair(cfg_x, cfg_x)), on(&m3, pair(cfg_x, cfg_x))});
    const auto in = pattern(16, 7);
    std::vector<uint8_t> out(16, 0xEE);

    m1.process_result = 5;
    m2.process_result = -1;
    {
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), -1);
        EXPECT_EQ(rec.modules(d.op), (std::vector<int>{1, 2}));
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
        EXPECT_EQ(lines_of(logs), (std::vector<line>{{LOG_ERROR, chain_tag, d.run_step,
                                                      "module process error, -1 returned"}}));
    }
    m2.process_result = 0;
    rec.calls.clear();
    EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), 16);
    EXPECT_EQ(rec.modules(d.op), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(out, expect_transform(expect_transform(expect_transform(in, 16, 1), 16, 2), 16, 3));
}

// A node without a handle ends the pass; the output is the last module
// that ran. At the start node nothing ran, so nothing is written.
TEST_P(processing, node_without_handle_ends_the_pass)
{
    const auto in = pattern(16, 3);
    {
        chain_fixture chain({on(&m1, pair(cfg_x, cfg_x)), on(nullptr, pair(cfg_x, cfg_x)),
                             on(&m3, pair(cfg_x, cfg_x))});
        std::vector<uint8_t> out(16);
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), 16);
        EXPECT_EQ(rec.modules(d.op), std::vector<int>{1});
        EXPECT_EQ(out, expect_transform(in, 16, 1));
        EXPECT_EQ(lines_of(logs), (std::vector<line>{{LOG_ERROR, chain_tag, d.run_step,
                                                      "cur module 1 has no alg interface"}}));
    }
    {
        chain_fixture chain({on(nullptr, pair(cfg_x, cfg_x)), on(&m2, pair(cfg_x, cfg_x))});
        std::vector<uint8_t> out(16, 0xEE);
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), -38);
        EXPECT_EQ(runs(m2), 0u);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
        EXPECT_EQ(lines_of(logs), (std::vector<line>{{LOG_ERROR, chain_tag, d.run_step,
                                                      "cur module 0 has no alg interface"}}));
    }
}

// A running module without the operation, or without a configuration on
// one side, is -38 and ends the pass.
TEST_P(processing, module_without_operation_or_configuration_gives_enosys)
{
    const auto in = pattern(16, 3);
    std::vector<uint8_t> out(16);
    {
        chain_fixture chain({on(&m1, pair(cfg_x, cfg_x)), on(&m2, pair(cfg_x, cfg_x))});
        drop_op(m1);
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), -38);
        EXPECT_EQ(runs(m2), 0u);
        EXPECT_EQ(lines_of(logs),
                  (std::vector<line>{
                      {LOG_ERROR, chain_tag, "module_process", "process is not defined"},
                      {LOG_ERROR, chain_tag, d.run_step, "module process error, -38 returned"}}));
    }
    {
        chain_fixture chain({on(&m2, pair(cfg_x, cfg_x)), on(&m3, pair(cfg_x, cfg_none))});
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), -38);
        EXPECT_EQ(runs(m2), 1u);
        EXPECT_EQ(runs(m3), 0u);
        EXPECT_EQ(lines_of(logs),
                  (std::vector<line>{
                      {LOG_ERROR, chain_tag, "module_process", "config is not defined"},
                      {LOG_ERROR, chain_tag, d.run_step, "module process error, -38 returned"}}));
    }
}

int32_t refuse_fn(alg_handle *, alg_buffer *, alg_buffer *)
{
    return -9;
}

// The operation is read from the instance on every period, so a module may
// change its slot after construction.
TEST_P(processing, reads_the_operation_from_the_instance_every_period)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_x)), on(&m2, pair(cfg_x, cfg_x))});
    const auto in = pattern(16, 3);
    std::vector<uint8_t> out(16);
    ASSERT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), 16);

    process_fn_slot(m2) = refuse_fn;
    {
        log_capture logs;
        EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), -9);
        EXPECT_EQ(lines_of(logs), (std::vector<line>{{LOG_ERROR, chain_tag, d.run_step,
                                                      "module process error, -9 returned"}}));
    }
    process_fn_slot(m2) = d.reverse ? module_reverse_fn : module_process_fn;
    rec.calls.clear();
    EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), 16);
    EXPECT_EQ(rec.modules(d.op), (std::vector<int>{1, 2}));
}

// Caller blocks that overlap a chain buffer are refused by the bounded copy
// with its code and line, as the checked copies do.
TEST_P(processing, blocks_overlapping_a_chain_buffer_take_the_checked_copy)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_x))});
    auto *data = static_cast<uint8_t *>(io(chain.node(0)).input.buffer->data);
    std::vector<uint8_t> out(16);
    {
        log_capture logs;
        d.run(chain.get(), data + 4, 8, out.data(), 16);
        auto l = logs.lines();
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l[0].tag, buffer_tag);
        EXPECT_EQ(l[0].step, "copy_data_to_alg_buffer");
        EXPECT_EQ(l[0].text.rfind("copy data failed with ", 0), 0u) << l[0].text;
    }
    {
        const auto in = pattern(16, 3);
        log_capture logs;
        int32_t r = d.run(chain.get(), in.data(), 16, data + 4, 16);
        EXPECT_GT(r, 0);
        EXPECT_EQ(lines_of(logs),
                  (std::vector<line>{{LOG_ERROR, buffer_tag, "copy_data_from_alg_buffer",
                                      "memcpy_s failed with " + std::to_string(r) + " returned"}}));
    }
}

// Wherever the caller's blocks sit relative to the chain buffers (in
// particular a few bytes above them modulo 4096, where the copies change
// their order), the bytes arrive whole.
TEST_P(processing, every_placement_of_the_caller_blocks_copies_exactly)
{
    const alg_cfg odd = algtest::cfg()
                            .rate(44100)
                            .channels(1)
                            .format(AUDIO_FORMAT_PCM_24_BIT_PACKED)
                            .frames(441)
                            .period_from_frames();  // 1323 bytes
    chain_fixture chain({on(&m1, pair(cfg_stereo_48k, odd))});
    const uintptr_t first = reinterpret_cast<uintptr_t>(io(chain.node(0)).input.buffer->data);
    const uintptr_t last = reinterpret_cast<uintptr_t>(io(chain.node(0)).output.buffer->data);
    std::vector<uint8_t> arena(5 * 4096 + 8192);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(arena.data()) + 4095) & ~uintptr_t{4095};
    for (int k = -72; k <= 72; k++) {
        SCOPED_TRACE(k);
        auto *in = reinterpret_cast<uint8_t *>(base + 4096 + ((first + k) & 4095));
        auto *out = reinterpret_cast<uint8_t *>(base + 3 * 4096 + ((last + k) & 4095));
        const auto block = pattern(3840, static_cast<uint8_t>(k));
        std::copy(block.begin(), block.end(), in);
        std::fill(out, out + 1324, 0xEE);
        ASSERT_EQ(d.run(chain.get(), in, 3840, out, 1323), 1323);
        ASSERT_EQ(std::vector<uint8_t>(out, out + 1323), expect_transform(block, 1323, 1));
        ASSERT_EQ(out[1323], 0xEE);
    }
}

// A plan holds as many modules as a chain may have, and refuses more.
TEST(process_plan, holds_as_many_modules_as_a_chain_may_have)
{
    std::vector<test_module> modules;
    for (int i = 0; i < 21; i++) {
        modules.push_back(make_module(i, nullptr));
    }
    std::vector<module_desc> descs;
    for (test_module &m : modules) {
        descs.push_back({&m, pair(cfg_x, cfg_x), pair_none});
    }
    chain_fixture longest({descs.begin(), descs.begin() + ALG_CHAIN_MAX_MODULES});
    EXPECT_EQ(make_process_plans(longest.get()), 0);
    const auto in = pattern(16, 0);
    std::vector<uint8_t> out(16);
    EXPECT_EQ(alg_chain_process(longest.get(), in.data(), 16, out.data(), 16), 16);
    EXPECT_EQ(modules[19].process_calls, 1U);

    chain_fixture too_long(descs);
    EXPECT_EQ(make_process_plans(too_long.get()), -22);
}

// Buffers in the direction's list but no module configured on both sides.
TEST_P(processing, no_valid_module_gives_einval)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_none)), on(&m2, pair(cfg_none, cfg_x))});
    chain.add_loose_buffer(buffers(chain.get()), cfg_x);
    const auto in = pattern(16, 3);
    std::vector<uint8_t> out(16);
    log_capture logs;

    EXPECT_EQ(d.run(chain.get(), in.data(), 16, out.data(), 16), -22);
    EXPECT_EQ(runs(m1) + runs(m2), 0u);
    EXPECT_EQ(lines_of(logs),
              (std::vector<line>{
                  {LOG_ERROR, chain_tag, d.skip_step, "failed to find valid alg"},
                  {d.no_module_level, chain_tag, d.run_step, "no valid module in alg chain"}}));
}

// Arguments are checked before anything else, bypass or not, silently.
TEST_P(processing, null_or_empty_blocks_give_einval)
{
    chain_fixture chain({on(&m1, pair(cfg_x, cfg_x))});
    uint8_t in[16] = {};
    uint8_t out[16] = {};
    log_capture logs;
    for (alg_chain *c : {chain.get(), static_cast<alg_chain *>(nullptr)}) {
        EXPECT_EQ(d.run(c, nullptr, 16, out, 16), -22);
        EXPECT_EQ(d.run(c, in, 0, out, 16), -22);
        EXPECT_EQ(d.run(c, in, 16, nullptr, 16), -22);
        EXPECT_EQ(d.run(c, in, 16, out, 0), -22);
    }
    EXPECT_EQ(runs(m1), 0u);
    EXPECT_TRUE(logs.lines().empty());
}

// The bypass: a null chain, or a chain whose modules all belong to the other
// direction, copies exactly in_size bytes.
struct bypass_case {
    const char *name;
    bool null_chain;
    size_t in_offset;  // in and out are areas of one 64-byte block
    uint32_t in_size;
    size_t out_offset;
    uint32_t out_size;
    int32_t expected;   // 1: the copy's positive error code, with its line
    const char *error;  // the bypass_process line of a refusal
};

const bypass_case bypass_cases[] = {
    {"null_chain", true, 0, 10, 32, 20, 10, nullptr},
    {"other_direction_only", false, 0, 10, 32, 20, 10, nullptr},
    {"exact_fit", false, 0, 20, 32, 20, 20, nullptr},
    {"same_area", false, 0, 16, 0, 16, 16, nullptr},
    {"same_area_too_small", true, 0, 17, 0, 16, -22,
     "out buffer size 16 is not enough for bypass with in_size 17"},
    {"out_too_small", false, 0, 21, 32, 20, -22,
     "out buffer size 20 is not enough for bypass with in_size 21"},
    {"overlapping_areas", false, 0, 16, 8, 16, 1, nullptr},
    {"capacity_int_max", true, 0, 16, 32, 0x7fffffffu, 16, nullptr},
    {"capacity_above_int_max", true, 0, 16, 32, 0x80000000u, 1, nullptr},
};

void PrintTo(const bypass_case &b, std::ostream *os)
{
    *os << b.name;
}

class bypass : public testing::TestWithParam<std::tuple<direction_case, bypass_case>> {};

TEST_P(bypass, copies_in_size_bytes)
{
    const direction_case &d = std::get<0>(GetParam());
    const bypass_case &b = std::get<1>(GetParam());
    recorder rec;
    test_module m = make_module(1, &rec);
    module_desc other = d.reverse ? module_desc{&m, pair(cfg_x, cfg_x), pair_none}
                                  : module_desc{&m, pair_none, pair(cfg_x, cfg_x)};
    chain_fixture chain({other});
    alg_chain *c = b.null_chain ? nullptr : chain.get();

    std::vector<uint8_t> block = pattern(64, 1);
    const std::vector<uint8_t> before = block;
    uint8_t *in = block.data() + b.in_offset;
    uint8_t *out = block.data() + b.out_offset;
    log_capture logs;

    int32_t r = d.run(c, in, b.in_size, out, b.out_size);

    EXPECT_EQ(m.process_calls + m.reverse_calls, 0u);
    if (b.expected == 1) {
        EXPECT_GT(r, 0);
        EXPECT_TRUE(logs.has(LOG_ERROR, chain_tag, "bypass_process",
                             "memcpy_s failed with " + std::to_string(r) + " returned"));
        EXPECT_EQ(logs.lines().size(), 1u);
        return;
    }
    EXPECT_EQ(r, b.expected);
    std::vector<uint8_t> expected = before;
    if (r > 0) {
        std::copy(before.begin() + b.in_offset, before.begin() + b.in_offset + b.in_size,
                  expected.begin() + b.out_offset);
    }
    EXPECT_EQ(block, expected);  // nothing beyond in_size is written
    if (b.error != nullptr) {
        EXPECT_EQ(lines_of(logs),
                  (std::vector<line>{{LOG_ERROR, chain_tag, "bypass_process", b.error}}));
    } else {
        EXPECT_TRUE(logs.lines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(process, processing, testing::ValuesIn(directions),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(process, bypass,
                         testing::Combine(testing::ValuesIn(directions),
                                          testing::ValuesIn(bypass_cases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
