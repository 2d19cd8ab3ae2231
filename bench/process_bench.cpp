// alg_chain_process on 20 ms periods of 48 kHz stereo 16-bit audio (3840
// bytes) through chains of 1, 4 and 20 modules that do nothing, beside a
// baseline that does only what a period cannot do without: the copy in, one
// indirect call per module on the same buffers, the copy out. At the end the
// ratio chain/baseline is printed for each length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "algchain.h"
#include "bench_support.h"
#include "chain/alg_chain_internal.h"
#include "securec.h"

namespace {

constexpr uint32_t period_bytes = 3840;

alg_cfg stereo_48k()
{
    alg_cfg c{};
    c.sample_rate = 48000;
    c.channel_num = 2;
    c.format = AUDIO_FORMAT_PCM_16_BIT;
    c.period = 20000;
    c.period_size = 960;
    return c;
}

int32_t null_process(alg_handle *, alg_buffer *, alg_buffer *)
{
    return 0;
}

// A chain of n modules on one stream format: one forward buffer that every
// slot shares, as construction would make it.
class bench_chain {
public:
    explicit bench_chain(size_t n) : handles_(n)
    {
        chain_ = static_cast<alg_chain *>(std::calloc(1, sizeof(alg_chain)));
        auto *buffer = static_cast<alg_buffer_node *>(std::calloc(1, sizeof(alg_buffer_node)));
        buffer->slot.cfg = stereo_48k();
        create_alg_buffer(&buffer->slot);
        buffer_list::add(buffer, &chain_->buffer_list);
        for (alg_handle &h : handles_) {
            h.process = null_process;
            auto *node = static_cast<alg_module_node *>(std::calloc(1, sizeof(alg_module_node)));
            node->handle = &h;
            node->config.input = buffer->slot;
            node->config.output = buffer->slot;
            module_list::add(node, &chain_->module_list);
        }
        make_process_plans(chain_);
    }
    ~bench_chain()
    {
        for (alg_module_node *n = module_list::first(&chain_->module_list); n != nullptr;) {
            alg_module_node *next = module_list::unlink(n);
            std::free(n);
            n = next;
        }
        alg_buffer_node *b = buffer_list::first(&chain_->buffer_list);
        buffer_list::unlink(b);
        destroy_alg_buffer(&b->slot.buffer);
        std::free(b);
        std::free(chain_);
    }
    bench_chain(const bench_chain &) = delete;
    bench_chain &operator=(const bench_chain &) = delete;

    alg_chain *get() const { return chain_; }
    alg_buffer *buffer() const { return buffer_list::first(&chain_->buffer_list)->slot.buffer; }
    alg_handle *handles() { return handles_.data(); }
    size_t size() const { return handles_.size(); }

private:
    std::vector<alg_handle> handles_;
    alg_chain *chain_;
};

void chain(benchmark::State &state)
{
    bench_chain c(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> in(period_bytes, 1);
    std::vector<uint8_t> out(period_bytes);
    for (auto _ : state) {
        int32_t r = alg_chain_process(c.get(), in.data(), period_bytes, out.data(), period_bytes);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    if (alg_chain_process(c.get(), in.data(), period_bytes, out.data(), period_bytes) !=
        static_cast<int32_t>(period_bytes)) {
        state.SkipWithError("alg_chain_process failed");
    }
}

// The copies are the bounded copies every block copy of the library must
// use; copy_routine picks them or, for comparison, plain memcpy.
using copy_routine = void (*)(void *dst, const void *src, size_t n);

void bounded_copy(void *dst, const void *src, size_t n)
{
    int r = memcpy_s(dst, n, src, n);
    benchmark::DoNotOptimize(r);
}

void plain_copy(void *dst, const void *src, size_t n)
{
    std::memcpy(dst, src, n);
}

// The same chain's buffer, handles and blocks, without the chain.
template <copy_routine Copy> void baseline(benchmark::State &state)
{
    bench_chain c(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> in(period_bytes, 1);
    std::vector<uint8_t> out(period_bytes);
    alg_buffer *buffer = c.buffer();
    alg_handle *h = c.handles();
    const size_t n = c.size();
    for (auto _ : state) {
        Copy(buffer->data, in.data(), period_bytes);
        for (size_t i = 0; i < n; i++) {
            int32_t r = h[i].process(&h[i], buffer, buffer);
            benchmark::DoNotOptimize(r);
        }
        Copy(out.data(), buffer->data, period_bytes);
        benchmark::ClobberMemory();  // the handles' slots are reloaded every period
    }
}

// Interleaved so that both sides of each ratio run close together.
const int lengths[] = {1, 4, 20};

// Prints the console report, then chain/baseline per length with its goal.
class ratio_reporter : public algbench::checked_reporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        checked_reporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const std::string &name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration) {
                sums_[name][r.run_name.args] += r.GetAdjustedRealTime();
                counts_[name][r.run_name.args] += 1;
            } else if (r.aggregate_name == "median") {
                medians_[name][r.run_name.args] = r.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (int n : lengths) {
            double chain = typical("chain", n);
            double base = typical("baseline", n);
            double plain = typical("baseline_memcpy", n);
            if (chain <= 0 || base <= 0) {
                continue;
            }
            double goal = n == 20 ? 1.25 : 1.10;
            std::printf("ratio chain/baseline, %2d module(s): %.3f (goal <= %.2f)%s", n,
                        chain / base, goal, chain / base <= goal ? "" : "  ABOVE GOAL");
            if (plain > 0) {
                std::printf("; against plain memcpy copies: %.3f", chain / plain);
            }
            std::printf("\n");
        }
    }

private:
    // The median over repetitions when there are some, else the mean.
    double typical(const std::string &name, int n)
    {
        std::string arg = std::to_string(n);
        if (medians_[name].count(arg) != 0) {
            return medians_[name][arg];
        }
        int count = counts_[name][arg];
        return count == 0 ? 0 : sums_[name][arg] / count;
    }

    std::map<std::string, std::map<std::string, double>> sums_;
    std::map<std::string, std::map<std::string, int>> counts_;
    std::map<std::string, std::map<std::string, double>> medians_;
};

}  // namespace

int main(int argc, char **argv)
{
    for (int n : lengths) {
        benchmark::RegisterBenchmark("baseline", baseline<bounded_copy>)->Arg(n);
        benchmark::RegisterBenchmark("baseline_memcpy", baseline<plain_copy>)->Arg(n);
        benchmark::RegisterBenchmark("chain", chain)->Arg(n);
    }
    ratio_reporter reporter;
    return algbench::run_benchmarks(argc, argv, reporter);
}
