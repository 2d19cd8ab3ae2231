// live's audio path without the graph: the example voice call fed as the
// graph would feed it, a quantum at a time, with the reference's stream run
// before or after the signal's in each cycle. The chain must take the same
// periods, and give the same output, whichever the order.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "held_chain.h"
#include "host.h"
#include "live_path.h"

namespace {

// The example voice call, built as live builds it.
std::unique_ptr<algtool::held_chain> build_voice()
{
    return algtool::build_held_chain(ALGCHAIN_EXAMPLE_STORE, "voice_call", true, ALGCHAIN_LIB_DIR);
}

// A far end of noise bursts and a microphone that hears its echo 10 ms
// later, 48 kHz stereo floats.
struct call_signal {
    std::vector<float> far, mic;
    explicit call_signal(size_t frames) : far(2 * frames), mic(2 * frames)
    {
        uint32_t seed = 99;
        for (size_t i = 0; i < frames; i++) {
            seed = seed * 1664525u + 1013904223u;
            const bool talking = (i / 12000) % 2 == 0;
            far[2 * i] = far[2 * i + 1] =
                talking ? 0.2f * static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0)
                        : 0.0f;
        }
        for (size_t i = 480; i < frames; i++) {
            mic[2 * i] = mic[2 * i + 1] = 0.3f * far[2 * (i - 480)];
        }
    }
};

enum class order { reference_first, signal_first, signal_then_output_then_reference };

// The chain's forward output, period by period, as the report's tap holds it.
std::vector<uint8_t> forward_output(order how)
{
    std::unique_ptr<algtool::held_chain> v = build_voice();
    if (!v) {
        return {};
    }
    const alg_cfg &in = v->side(ALG_CHAIN_FORWARD, true);
    const alg_cfg &out = v->side(ALG_CHAIN_FORWARD, false);
    const alg_cfg &rin = v->side(ALG_CHAIN_REVERSE, true);
    const alg_cfg &rout = v->side(ALG_CHAIN_REVERSE, false);
    algtool::live_path path;
    path.configure(v->built.chain.get(), in, out, &rin, &rout,
                   static_cast<uint32_t>(v->desc.modules.size()), algtool::live_max_quantum, true);
    path.set_output_active(true);
    constexpr size_t quantum = 512, cycles = 150;
    const call_signal call(quantum * cycles);
    std::vector<float> pulled(quantum * out.channel_num * out.sample_rate / in.sample_rate);
    std::vector<uint8_t> outputs;
    const uint32_t out_bytes = get_alg_buffer_size(&out);
    for (size_t k = 0; k < cycles; k++) {
        const float *far = call.far.data() + 2 * k * quantum,
                    *mic = call.mic.data() + 2 * k * quantum;
        const uint64_t t = k * quantum;
        const size_t out_frames = pulled.size() / out.channel_num;
        if (how == order::reference_first) {
            path.push_input(ALG_CHAIN_REVERSE, far, quantum, t);
        }
        path.push_input(ALG_CHAIN_FORWARD, mic, quantum, t);
        if (how == order::signal_then_output_then_reference) {
            path.pull_output(pulled.data(), out_frames, t);
        }
        if (how != order::reference_first) {
            path.push_input(ALG_CHAIN_REVERSE, far, quantum, t);
        }
        if (how != order::signal_then_output_then_reference) {
            path.pull_output(pulled.data(), out_frames, t);
        }
        path.dir(ALG_CHAIN_FORWARD).tap.drain([&](const uint8_t *, const uint8_t *o) {
            outputs.insert(outputs.end(), o, o + out_bytes);
        });
    }
    EXPECT_EQ(path.dir(ALG_CHAIN_FORWARD).counters.underruns.load(), 0u);
    EXPECT_EQ(path.dir(ALG_CHAIN_FORWARD).counters.overruns.load(), 0u);
    EXPECT_EQ(path.dir(ALG_CHAIN_REVERSE).counters.overruns.load(), 0u);
    return outputs;
}

TEST(live_path, the_reference_meets_its_stretch_of_the_signal_in_any_order)
{
    const std::vector<uint8_t> first = forward_output(order::reference_first);
    if (first.empty()) {
        GTEST_SKIP() << "the example voice call did not build";
    }
    for (order how : {order::signal_first, order::signal_then_output_then_reference}) {
        const std::vector<uint8_t> got = forward_output(how);
        size_t at = 0;
        while (at < got.size() && at < first.size() && got[at] == first[at]) {
            at++;
        }
        EXPECT_TRUE(got == first) << "order " << static_cast<int>(how) << ": " << got.size()
                                  << " bytes against " << first.size() << ", the first "
                                  << "difference at byte " << at;
    }
}

}  // namespace
