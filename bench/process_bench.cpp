// alg_chain_process on 20 ms periods of 48 kHz stereo 16-bit audio (3840
// bytes) through chains of 1, 4 and 20 modules that do nothing, built by
// construction itself, beside the unavoidable work of the same period: the
// copy in, one indirect call per module over the chain's own buffers, the
// copy out (plain memcpy). Two kinds of chain: every module in place on one
// buffer, and modules that change format (X to Y, Y to X, ...) over two.
//
// Each benchmark alternates short blocks of periods of every side it
// compares (in turns, each block after one warming period), so that all
// sides meet the same machine load and cache; its counters are
// the medians of the per-block ratios, and the goals are judged on their
// medians over repetitions
// (3 unless --benchmark_repetitions says otherwise, at least 3):
// - chain / unavoidable <= 1.05 at 1 and 4 modules, <= 1.10 at 20, both kinds;
// - cost per added module (20 against 1) <= 1.3 x that of the unavoidable
//   work, which is one indirect call;
// - the 4-module in-place chain with the caller's blocks at each offset 0..63
//   modulo 4096 from the chain buffers, against the unavoidable work with
//   blocks of the same alignment half a page away, <= 1.05: no 4K-aliasing
//   cliff. Judged as two figures: the median over the offsets (what a
//   caller's placement costs), and the worst median of 8 neighbouring
//   offsets against it (the cliff). The ratio at one offset moves by a few
//   per cent with where the blocks fall, another offset each run, so the
//   largest of 64 such figures sits at the goal with no cliff at all, while
//   a cliff spans neighbouring offsets. The worst single offset and the
//   unavoidable work with plain memcpy at the same offsets (its cost of
//   misalignment) are shown beside them.
// The ratios are printed with whether each goal holds; a broken goal makes
// the exit status 1 (in a smoke run, a ratio past its smoke limit).
// --slow=chain_copy copies each period in and out twice on the chain's side,
// to show that the smoke run catches a chain whose copies cost double.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "bench_support.h"
#include "chain/alg_chain_internal.h"

// The do-nothing modules of bench_module.c.
extern "C" const alg_module_itf *bench_null_itf(void);

namespace {

constexpr uint32_t period_bytes = 3840;

alg_cfg stream(uint32_t channels)
{
    alg_cfg c{};
    c.sample_rate = 48000;
    c.channel_num = channels;
    c.format = AUDIO_FORMAT_PCM_16_BIT;
    c.period = 20000;
    c.period_size = 960;
    return c;
}

enum class kind { in_place, convert };

// A chain of n modules made by construction, its modules and buffers as the
// host view shows them, and caller blocks placed at chosen offsets modulo
// 4096 from the first and the last buffer.
class bench_chain {
public:
    bench_chain(size_t n, kind k, const std::vector<uint32_t> &offsets)
        : arena_((2 * offsets.size() + 2) * 2 * 4096)
    {
        const alg_cfg x = stream(2);
        const alg_cfg y = stream(1);
        std::vector<alg_module_entry> entries(n);
        for (size_t i = 0; i < n; i++) {
            entries[i].itf = bench_null_itf();
            bool even = i % 2 == 0;
            entries[i].config = k == kind::in_place ? alg_module_cfg{x, x}
                                : even              ? alg_module_cfg{x, y}
                                                    : alg_module_cfg{y, x};
        }
        alg_chain_cfg cfg{};
        chain_ = static_cast<alg_chain *>(std::calloc(1, sizeof(alg_chain)));
        if (init_alg_modules(chain_, entries.data(), static_cast<uint32_t>(n), &cfg) != 0) {
            std::free(chain_);
            chain_ = nullptr;
            return;
        }
        alg_chain_visit(chain_, collect, this);
        const auto base =
            (reinterpret_cast<uintptr_t>(arena_.data()) + 4095) & ~static_cast<uintptr_t>(4095);
        const auto first = reinterpret_cast<uintptr_t>(inputs_.front()->data);
        const auto last = reinterpret_cast<uintptr_t>(outputs_.back()->data);
        out_size_ = outputs_.back()->size;
        // Two pages per block: a block may start anywhere in its first page.
        uintptr_t page = base;
        for (uint32_t offset : offsets) {
            placement p;
            p.in = reinterpret_cast<uint8_t *>(page + ((first + offset) & 4095));
            p.out = reinterpret_cast<uint8_t *>(page + 2 * 4096 + ((last + offset) & 4095));
            page += 4 * 4096;
            std::memset(p.in, 1, period_bytes);
            placements_.push_back(p);
        }
    }
    ~bench_chain() { alg_chain_deinit(chain_); }
    bench_chain(const bench_chain &) = delete;
    bench_chain &operator=(const bench_chain &) = delete;

    bool ok() const { return chain_ != nullptr; }

    void run_chain(size_t at) const
    {
        const placement &p = placements_[at];
        if (slow_copy_) {
            std::memcpy(inputs_.front()->data, p.in, in_size_);
        }
        int32_t r = alg_chain_process(chain_, p.in, period_bytes, p.out, out_size_);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (slow_copy_) {
            std::memcpy(p.out, outputs_.back()->data, out_size_);
            benchmark::ClobberMemory();
        }
    }

    // The same handles, buffers and caller blocks, without the chain: the
    // copies, and each module's call with the test of its result.
    void run_unavoidable(size_t at) const
    {
        const placement &p = placements_[at];
        alg_handle *const *h = handles_.data();
        alg_buffer *const *ins = inputs_.data();
        alg_buffer *const *outs = outputs_.data();
        const size_t n = handles_.size();
        std::memcpy(ins[0]->data, p.in, in_size_);
        for (size_t i = 0; i < n; i++) {
            if (h[i]->process(h[i], ins[i], outs[i]) < 0) {
                break;
            }
        }
        std::memcpy(p.out, outs[n - 1]->data, out_size_);
        benchmark::ClobberMemory();  // the handles' slots are reloaded every period
    }

    bool works(size_t at) const
    {
        const placement &p = placements_[at];
        return alg_chain_process(chain_, p.in, period_bytes, p.out, out_size_) ==
               static_cast<int32_t>(out_size_);
    }

private:
    struct placement {
        uint8_t *in;
        uint8_t *out;
    };

    static void collect(void *context, const alg_chain_module_info *m)
    {
        auto *self = static_cast<bench_chain *>(context);
        self->handles_.push_back(m->handle);
        self->inputs_.push_back(const_cast<alg_buffer *>(m->input[ALG_CHAIN_FORWARD].buffer));
        self->outputs_.push_back(const_cast<alg_buffer *>(m->output[ALG_CHAIN_FORWARD].buffer));
    }

    std::vector<uint8_t> arena_;
    alg_chain *chain_ = nullptr;
    std::vector<alg_handle *> handles_;
    std::vector<alg_buffer *> inputs_;
    std::vector<alg_buffer *> outputs_;
    std::vector<placement> placements_;
    uint32_t in_size_ = period_bytes;  // a variable, so that memcpy stays the library's call
    uint32_t out_size_ = 0;
    bool slow_copy_ = algbench::slowed("chain_copy");
};

// Nanoseconds of `periods` calls of f, after one untimed call that brings
// its memory back into the cache.
template <typename F> double time_block(int periods, F f)
{
    f();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < periods; i++) {
        f();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

constexpr int block = 64;  // periods per block
const int lengths[] = {1, 4, 20};
const std::pair<kind, const char *> kinds[] = {{kind::in_place, "in_place"},
                                               {kind::convert, "convert"}};

// Chains of every length of one kind, each beside its unavoidable work. Each
// iteration times one block of every side; a ratio is taken within an
// iteration, whose blocks ran within microseconds of each other, and the
// median over the iterations is what a repetition reports.
void lengths_bench(benchmark::State &state, kind k)
{
    std::vector<std::unique_ptr<bench_chain>> chains;
    for (int n : lengths) {
        chains.push_back(std::make_unique<bench_chain>(n, k, std::vector<uint32_t>{0}));
        if (!chains.back()->ok() || !chains.back()->works(0)) {
            state.SkipWithError("construction or processing failed");
            return;
        }
    }
    std::vector<double> chain_ns[3];
    std::vector<double> base_ns[3];
    std::vector<double> ratios[3];
    std::vector<double> per_module;
    bool chain_first = true;
    for (auto _ : state) {
        double c[3];
        double b[3];
        for (size_t i = 0; i < chains.size(); i++) {
            const bench_chain &ch = *chains[i];
            if (chain_first) {
                c[i] = time_block(block, [&] { ch.run_chain(0); });
                b[i] = time_block(block, [&] { ch.run_unavoidable(0); });
            } else {
                b[i] = time_block(block, [&] { ch.run_unavoidable(0); });
                c[i] = time_block(block, [&] { ch.run_chain(0); });
            }
        }
        chain_first = !chain_first;
        for (size_t i = 0; i < chains.size(); i++) {
            chain_ns[i].push_back(c[i] / block);
            base_ns[i].push_back(b[i] / block);
            ratios[i].push_back(c[i] / b[i]);
        }
        per_module.push_back((c[2] - c[0]) / (b[2] - b[0]));
    }
    for (size_t i = 0; i < chains.size(); i++) {
        std::string n = std::to_string(lengths[i]);
        state.counters["chain_ns_" + n] = algbench::median_of(chain_ns[i]);
        state.counters["unavoidable_ns_" + n] = algbench::median_of(base_ns[i]);
        state.counters["ratio_" + n] = algbench::median_of(ratios[i]);
    }
    state.counters["per_module"] = algbench::median_of(per_module);
}

// Offset of the clean reference's blocks: half a page further.
constexpr uint32_t clean_shift = 2048;
constexpr uint32_t offsets = 64;
constexpr uint32_t window = 8;  // neighbouring offsets judged together

// Periods timed per block of the placement benchmark: a block at each of
// the 64 offsets in turn makes one iteration, so that blocks stay short.
constexpr int placement_block = 16;

// The worst median of `window` neighbouring figures, and where it starts.
std::pair<double, uint32_t> worst_window_of(const std::vector<double> &v)
{
    std::pair<double, uint32_t> worst{0, 0};
    for (uint32_t first = 0; first + window <= v.size(); first++) {
        const double m = algbench::median_of({v.begin() + first, v.begin() + first + window});
        if (m >= worst.first) {
            worst = {m, first};
        }
    }
    return worst;
}

// The 4-module in-place chain with the caller's blocks at each offset, beside
// the unavoidable work at the same offset (plain memcpy) and half a page away.
// Each iteration visits every offset, in an order that turns, so that a
// change of machine load meets all offsets alike instead of looking like a
// cliff over the ones timed while it lasted.
void placement_bench(benchmark::State &state)
{
    std::vector<uint32_t> at;
    for (uint32_t offset = 0; offset < offsets; offset++) {
        at.push_back(offset);                // chain, and plain memcpy: 2 * offset
        at.push_back(offset + clean_shift);  // the clean reference: 2 * offset + 1
    }
    bench_chain c(4, kind::in_place, at);
    if (!c.ok() || !c.works(0)) {
        state.SkipWithError("construction or processing failed");
        return;
    }
    std::vector<std::vector<double>> ratios(offsets), plain(offsets), clean(offsets);
    uint32_t start = 0;
    bool chain_first = true;
    for (auto _ : state) {
        for (uint32_t k = 0; k < offsets; k++) {
            const uint32_t o = (start + k) % offsets;
            const auto chain = [&] { c.run_chain(2 * o); };
            const auto reference = [&] { c.run_unavoidable(2 * o + 1); };
            double t_chain = 0;
            double t_reference = 0;
            if (chain_first) {
                t_chain = time_block(placement_block, chain);
                t_reference = time_block(placement_block, reference);
            } else {
                t_reference = time_block(placement_block, reference);
                t_chain = time_block(placement_block, chain);
            }
            ratios[o].push_back(t_chain / t_reference);
            clean[o].push_back(t_reference / placement_block);
            plain[o].push_back(time_block(placement_block / 4, [&] { c.run_unavoidable(2 * o); }) /
                               (placement_block / 4));
        }
        start = (start + 7) % offsets;
        chain_first = !chain_first;
    }
    std::vector<double> ratio_at(offsets), plain_over_clean(offsets);
    for (uint32_t o = 0; o < offsets; o++) {
        ratio_at[o] = algbench::median_of(ratios[o]);
        plain_over_clean[o] = algbench::median_of(plain[o]) / algbench::median_of(clean[o]);
    }
    const double typical = algbench::median_of(ratio_at);
    const auto worst = std::max_element(ratio_at.begin(), ratio_at.end());
    const auto [window_median, window_at] = worst_window_of(ratio_at);
    state.counters["ratio"] = typical;
    state.counters["cliff"] = window_median / typical;
    state.counters["window_at"] = window_at;
    state.counters["worst"] = *worst;
    state.counters["worst_at"] = static_cast<double>(worst - ratio_at.begin());
    state.counters["plain"] = algbench::median_of(plain_over_clean);
}

// Prints the console report, then every ratio with its goal.
class ratio_reporter : public algbench::checked_reporter {
private:
    void report_goals() override
    {
        if (!any_median()) {
            std::printf("goals not judged: run with --benchmark_repetitions=3 or more\n");
            return;
        }
        for (const auto &[k, kind_name] : kinds) {
            const std::string bench = std::string("lengths/") + kind_name;
            for (int n : lengths) {
                std::string at = std::to_string(n);
                std::printf("%s, %2d module(s): chain %.1f ns, unavoidable %.1f ns\n", kind_name, n,
                            value(bench, "chain_ns_" + at), value(bench, "unavoidable_ns_" + at));
                judge("chain/unavoidable, " + std::string(kind_name) + ", " + at + " module(s)",
                      value(bench, "ratio_" + at), n == 20 ? 1.10 : 1.05);
            }
            judge("cost per added module / one indirect call, " + std::string(kind_name),
                  value(bench, "per_module"), 1.3);
        }
        const std::string p = "placement";
        std::printf("caller blocks at offsets 0..63 mod 4096: worst chain/unavoidable %.3f (at "
                    "offset %.0f), worst 8 neighbours from offset %.0f; the unavoidable work with "
                    "plain memcpy at the same offsets / half a page away: %.3f\n",
                    value(p, "worst"), value(p, "worst_at"), value(p, "window_at"),
                    value(p, "plain"));
        judge("chain/unavoidable over the offsets 0..63 (median), 4 modules", value(p, "ratio"),
              1.05);
        judge("cliff: worst 8 neighbouring offsets / all offsets, 4 modules", value(p, "cliff"),
              1.05);
    }

    // A counter's median over the repetitions; 0 without one.
    double value(const std::string &bench, const std::string &counter) const
    {
        const algbench::figures *f = figures_of(bench);
        return f != nullptr && f->median ? counter_of(bench, counter) : 0;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // Construction of the format-changing chains compares unequal
    // configurations, which the logger would print.
    setenv("HILOG_LEVEL", "E", 0);
    // Before the chains are made: --slow decides how they run.
    algbench::take_run_mode(&argc, argv);
    // Times are fixed here, so a smoke run measures as much as any other run;
    // more repetitions narrow the medians.
    for (const auto &[k, kind_name] : kinds) {
        benchmark::RegisterBenchmark((std::string("lengths/") + kind_name).c_str(),
                                     [k = k](benchmark::State &s) { lengths_bench(s, k); })
            ->MinTime(0.05);
    }
    benchmark::RegisterBenchmark("placement", placement_bench)->MinTime(0.5);
    // Three repetitions unless asked otherwise; the arguments given win.
    std::vector<char *> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=3";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + (argc > 0 ? 1 : 0), {repetitions, aggregates});
    ratio_reporter reporter;
    return algbench::run_benchmarks(static_cast<int>(args.size()), args.data(), reporter);
}
