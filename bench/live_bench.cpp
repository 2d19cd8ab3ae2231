// What algchain live adds to a chain's own work per period: the graph's
// floats converted to the chain's first input and back from its last
// output, the ring buffers, the per-module timing, for the example voice
// call (forward and reverse each period) at a quantum of one period. The
// reference is the same chain's processing calls alone on buffers already
// in its formats, measured in turns with the live path in the same process.
// Goal: live path / chain <= 1.10.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "held_chain.h"
#include "host.h"
#include "live_path.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A far end of noise bursts and a microphone that hears its echo and a
// little noise of its own, both 48 kHz stereo; deterministic.
struct call_signal {
    std::vector<float> far, mic;  // interleaved, `frames` frames
    size_t frames = 0;
    explicit call_signal(size_t n) : far(2 * n), mic(2 * n), frames(n)
    {
        uint32_t seed = 12345;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0);
        };
        for (size_t i = 0; i < n; i++) {
            const bool talking = (i / 24000) % 3 != 2;  // 0.5 s bursts, a pause
            const float f = talking ? 0.2f * noise() : 0.0f;
            far[2 * i] = far[2 * i + 1] = f;
        }
        for (size_t i = 0; i < n; i++) {
            const float echo = i >= 480 ? 0.3f * far[2 * (i - 480)] : 0.0f;
            mic[2 * i] = mic[2 * i + 1] = echo + 0.002f * noise();
        }
    }
};

// The example voice call, built as live builds it.
std::unique_ptr<algtool::held_chain> build_voice()
{
    return algtool::build_held_chain(BENCH_EXAMPLE_STORE, "voice_call", true, BENCH_LIB_DIR);
}

// Both paths over the same call, in turns of `turn` periods, each on its
// own instance of the chain.
void live_against_chain(benchmark::State &state)
{
    std::unique_ptr<algtool::held_chain> direct = build_voice(), live = build_voice();
    if (!direct || !live) {
        state.SkipWithError("the example voice call did not build");
        return;
    }
    const alg_cfg &in = direct->side(ALG_CHAIN_FORWARD, true);
    const alg_cfg &out = direct->side(ALG_CHAIN_FORWARD, false);
    const alg_cfg &rin = direct->side(ALG_CHAIN_REVERSE, true);
    const alg_cfg &rout = direct->side(ALG_CHAIN_REVERSE, false);
    const size_t period = in.period_size;
    const call_signal call(algbench::smoke() ? 48000 : 480000);
    const size_t periods = call.frames / period;
    // The chain's own inputs, converted once, outside the timing.
    std::vector<int32_t> scratch(2 * call.frames);
    std::vector<uint8_t> mic_chain(get_alg_buffer_size(&in) * periods);
    std::vector<uint8_t> far_chain(get_alg_buffer_size(&rin) * periods);
    algtool::floats_to_chain(in.format, call.mic.data(), mic_chain.data(),
                             periods * period * in.channel_num, scratch.data());
    algtool::floats_to_chain(rin.format, call.far.data(), far_chain.data(),
                             periods * period * rin.channel_num, scratch.data());
    std::vector<uint8_t> out_buf(std::max(direct->desc.out_size[0], direct->desc.out_size[1]));
    algtool::live_path path;
    path.configure(live->built.chain.get(), in, out, &rin, &rout,
                   static_cast<uint32_t>(live->desc.modules.size()), algtool::live_max_quantum);
    path.set_output_active(true);
    std::vector<float> pulled(size_t{out.period_size} * out.channel_num);
    const bool slow = algbench::slowed("live_path");
    double chain_s = 0, live_s = 0;
    uint64_t timed = 0;
    const size_t turn = 25;
    alg_chain *c = direct->built.chain.get();
    for (auto _ : state) {
        for (size_t p0 = 0; p0 + turn <= periods; p0 += turn) {
            const auto t0 = clock_type::now();
            for (size_t p = p0; p < p0 + turn; p++) {
                alg_chain_reverse_process(c, far_chain.data() + p * get_alg_buffer_size(&rin),
                                          get_alg_buffer_size(&rin), out_buf.data(),
                                          direct->desc.out_size[1]);
                alg_chain_process(c, mic_chain.data() + p * get_alg_buffer_size(&in),
                                  get_alg_buffer_size(&in), out_buf.data(),
                                  direct->desc.out_size[0]);
            }
            const auto t1 = clock_type::now();
            for (size_t p = p0; p < p0 + turn; p++) {
                for (int twice = 0; twice < (slow ? 2 : 1); twice++) {
                    path.push_input(ALG_CHAIN_REVERSE, call.far.data() + 2 * p * period, period,
                                    p * period);
                    path.push_input(ALG_CHAIN_FORWARD, call.mic.data() + 2 * p * period, period,
                                    p * period);
                    path.pull_output(pulled.data(), out.period_size, p * period);
                }
            }
            const auto t2 = clock_type::now();
            chain_s += std::chrono::duration<double>(t1 - t0).count();
            live_s += std::chrono::duration<double>(t2 - t1).count();
            timed += turn;
        }
        state.SetIterationTime(chain_s + live_s);
    }
    state.counters["chain_us_per_period"] = chain_s / static_cast<double>(timed) * 1e6;
    state.counters["live_us_per_period"] = live_s / static_cast<double>(timed) * 1e6;
    state.counters["underruns"] =
        static_cast<double>(path.dir(ALG_CHAIN_FORWARD).counters.underruns.load());
}

class live_reporter : public algbench::checked_reporter {
public:
    live_reporter() : checked_reporter("the live path costs more than its goal over the chain") {}

protected:
    void report_goals() override
    {
        const double chain = counter_of("voice_call", "chain_us_per_period");
        const double live = counter_of("voice_call", "live_us_per_period");
        std::printf("CPU per 20 ms period of the example voice call, both directions:\n");
        std::printf("  the chain alone      %8.2f us\n", chain);
        std::printf("  through the live path %7.2f us\n", live);
        if (counter_of("voice_call", "underruns") > 0) {
            std::printf("the live path ran dry at a quantum of one period\n");
            note_goal(false);
        }
        judge("live path/chain", chain > 0 ? live / chain : 0.0, 1.10);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    algbench::take_run_mode(&argc, argv);
    const int repetitions = algbench::smoke() ? 1 : 5;
    auto *b = benchmark::RegisterBenchmark("voice_call", live_against_chain);
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
    if (repetitions > 1) {
        b->ReportAggregatesOnly(true);
    }
    live_reporter reporter;
    return algbench::run_benchmarks(argc, argv, reporter);
}
