// The module pack per 20 ms period at 48 kHz stereo: each module through its
// interface table, beside a hand-written loop of the same work on the same
// buffers in the same run, in alternating batches of periods. Gain, mix and
// convert must stay within 1.5 times their loop on 16-bit and float samples
// (the median ratio over the batches); resample and aec (speexdsp) are
// reported per period. The run exits non-zero when a goal breaks (in a
// smoke run, when a ratio passes its smoke limit). --slow=CASE (gain_s16,
// ...) runs that module twice per period, to show that the smoke run
// catches a kernel made twice as slow.
//
// This file is built at -O3, so that the hand-written loops get the
// compiler's whole vectoriser; the modules keep the project's own flags.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "algchain.h"
#include "bench_pack.h"
#include "bench_support.h"
#include "testing/module_host.h"

namespace {

using algbench::bench_buffer;
using algbench::instance;

constexpr double goal = 1.5;

alg_cfg cfg(uint32_t rate, uint32_t channels, uint32_t format)
{
    alg_cfg c{};
    c.sample_rate = rate;
    c.channel_num = channels;
    c.format = format;
    c.interlace = ALL_INTERLACED;
    c.period = 20000;
    c.period_size = rate / 50;
    return c;
}

void fill_s16(bench_buffer &b)
{
    for (size_t i = 0; i < b.buffer.count; i++) {
        b.as<int16_t>()[i] = static_cast<int16_t>((i * 7919) % 40000 - 20000);
    }
}

void fill_float(bench_buffer &b)
{
    for (size_t i = 0; i < b.buffer.count; i++) {
        b.as<float>()[i] = static_cast<float>((i * 7919) % 40000) / 20000.0f - 1.0f;
    }
}

void fill(bench_buffer &b, uint32_t format)
{
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        fill_float(b);
    } else {
        fill_s16(b);
    }
}

// ---- the hand-written loops ----

// -6 dB on 16-bit samples in Q15, saturated.
void reference_gain_s16(const int16_t *src, int16_t *dst, size_t n)
{
    const int32_t g = 16423;  // 10^(-6/20) in Q15
    for (size_t i = 0; i < n; i++) {
        int32_t v = (src[i] * g + 16384) >> 15;
        v = v > 32767 ? 32767 : v;
        v = v < -32768 ? -32768 : v;
        dst[i] = static_cast<int16_t>(v);
    }
}

// Float samples as the pack documents them: NaN reads as 0, written values
// are clipped to [-1, 1].
inline float clean(float x)
{
    return x == x ? x : 0.0f;
}

inline float clip(float x)
{
    x = x > 1.0f ? 1.0f : x;
    return x < -1.0f ? -1.0f : x;
}

void reference_gain_float(const float *src, float *dst, size_t n)
{
    const float g = 0.501187234f;
    for (size_t i = 0; i < n; i++) {
        dst[i] = clip(clean(src[i]) * g);
    }
}

void reference_mix_s16(const int16_t *src, int16_t *dst, size_t frames)
{
    for (size_t f = 0; f < frames; f++) {
        dst[f] = static_cast<int16_t>((src[2 * f] + src[2 * f + 1]) / 2);
    }
}

void reference_mix_float(const float *src, float *dst, size_t frames)
{
    for (size_t f = 0; f < frames; f++) {
        dst[f] = clip((clean(src[2 * f]) + clean(src[2 * f + 1])) * 0.5f);
    }
}

void reference_s16_to_float(const int16_t *src, float *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        dst[i] = src[i] * (1.0f / 32768);
    }
}

void reference_float_to_s16(const float *src, int16_t *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        float v = clean(src[i]) * 32768.0f;
        v = v > 32767.0f ? 32767.0f : v;
        v = v < -32768.0f ? -32768.0f : v;
        dst[i] = static_cast<int16_t>(v);
    }
}

// The float loops without NaN cleaning and clipping: less than the modules
// promise, shown beside the goal for scale only.
void bare_gain_float(const float *src, float *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        dst[i] = src[i] * 0.501187234f;
    }
}

void bare_mix_float(const float *src, float *dst, size_t frames)
{
    for (size_t f = 0; f < frames; f++) {
        dst[f] = (src[2 * f] + src[2 * f + 1]) * 0.5f;
    }
}

void bare_float_to_s16(const float *src, int16_t *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        dst[i] = static_cast<int16_t>(src[i] * 32767.0f);
    }
}

// ---- cases ----

struct bench_case {
    const char *name;
    const alg_module_itf *(*itf)(void);
    alg_cfg in;
    alg_cfg out;
    const char *parameters;
    // The loop of the same work, or null: reported per period only.
    void (*reference)(bench_buffer &in, bench_buffer &out);
    bool two_way;  // the aec: reverse (reference) then forward each period
    // A loop of less work, printed for scale, or null.
    void (*bare)(bench_buffer &in, bench_buffer &out) = nullptr;
};

const alg_cfg s16 = cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
const alg_cfg fl = cfg(48000, 2, AUDIO_FORMAT_PCM_FLOAT);
const alg_cfg s16_mono = cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT);
const alg_cfg fl_mono = cfg(48000, 1, AUDIO_FORMAT_PCM_FLOAT);
const alg_cfg s16_16k = cfg(16000, 2, AUDIO_FORMAT_PCM_16_BIT);
const alg_cfg aec_16k = cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT);

const bench_case cases[] = {
    {"gain_s16", gain_module_itf, s16, s16, "gain_db=-6",
     [](bench_buffer &i, bench_buffer &o) {
         reference_gain_s16(i.as<int16_t>(), o.as<int16_t>(), i.buffer.count);
     },
     false},
    {"gain_float", gain_module_itf, fl, fl, "gain_db=-6",
     [](bench_buffer &i, bench_buffer &o) {
         reference_gain_float(i.as<float>(), o.as<float>(), i.buffer.count);
     },
     false,
     [](bench_buffer &i, bench_buffer &o) {
         bare_gain_float(i.as<float>(), o.as<float>(), i.buffer.count);
     }},
    {"mix_s16_stereo_to_mono", mix_module_itf, s16, s16_mono, nullptr,
     [](bench_buffer &i, bench_buffer &o) {
         reference_mix_s16(i.as<int16_t>(), o.as<int16_t>(), o.buffer.count);
     },
     false},
    {"mix_float_stereo_to_mono", mix_module_itf, fl, fl_mono, nullptr,
     [](bench_buffer &i, bench_buffer &o) {
         reference_mix_float(i.as<float>(), o.as<float>(), o.buffer.count);
     },
     false,
     [](bench_buffer &i, bench_buffer &o) {
         bare_mix_float(i.as<float>(), o.as<float>(), o.buffer.count);
     }},
    {"convert_s16_to_float", convert_module_itf, s16, fl, nullptr,
     [](bench_buffer &i, bench_buffer &o) {
         reference_s16_to_float(i.as<int16_t>(), o.as<float>(), i.buffer.count);
     },
     false},
    {"convert_float_to_s16", convert_module_itf, fl, s16, nullptr,
     [](bench_buffer &i, bench_buffer &o) {
         reference_float_to_s16(i.as<float>(), o.as<int16_t>(), i.buffer.count);
     },
     false,
     [](bench_buffer &i, bench_buffer &o) {
         bare_float_to_s16(i.as<float>(), o.as<int16_t>(), i.buffer.count);
     }},
    {"resample_s16_48k_to_16k", resample_module_itf, s16, s16_16k, nullptr, nullptr, false},
    {"aec_s16_16k_mono", aec_module_itf, aec_16k, aec_16k, nullptr, nullptr, true},
};

// The sample memory of one case, shared by the module and its loop so that
// both work on the same addresses (their offsets decide cache and
// store-forwarding effects).
struct case_buffers {
    explicit case_buffers(const bench_case &c) : in(c.in), out(c.out), ref(c.in)
    {
        fill(in, c.in.format);
        fill(ref, c.in.format);
    }
    bench_buffer in, out, ref;
};

case_buffers &buffers_of(const bench_case *c)
{
    static std::map<const bench_case *, case_buffers *> made;
    auto it = made.find(c);
    if (it == made.end()) {
        it = made.emplace(c, new case_buffers(*c)).first;  // lives as long as the run
    }
    return *it->second;
}

void module_period(benchmark::State &state, const bench_case *c)
{
    const alg_module_cfg fwd{c->in, c->out};
    instance m(c->itf(), fwd, c->two_way ? &fwd : nullptr, c->parameters);
    if (m.h == nullptr) {
        state.SkipWithError("the module refused its configuration");
        return;
    }
    case_buffers &b = buffers_of(c);
    for (auto _ : state) {
        if (c->two_way && m.h->reverse_process(m.h, &b.ref.buffer, &b.ref.buffer) < 0) {
            state.SkipWithError("reverse processing failed");
            break;
        }
        if (m.h->process(m.h, &b.in.buffer, &b.out.buffer) < 0) {
            state.SkipWithError("processing failed");
            break;
        }
        benchmark::DoNotOptimize(b.out.bytes.data());
        benchmark::ClobberMemory();
    }
}

// Periods per timed batch: long enough that reading the clock costs little.
constexpr int batch = 16;

// The module and its loop (and the loop of less work, where there is one)
// in alternating batches of periods, so that both sides of the ratio meet
// the same load and clock speed; the ratio is the median over the batches.
void module_against_loop(benchmark::State &state, const bench_case *c)
{
    using clock = std::chrono::steady_clock;
    const alg_module_cfg fwd{c->in, c->out};
    instance m(c->itf(), fwd, nullptr, c->parameters);
    if (m.h == nullptr) {
        state.SkipWithError("the module refused its configuration");
        return;
    }
    case_buffers &b = buffers_of(c);
    std::vector<double> module_ns, loop_ns, bare_ns, ratios;
    const size_t expected = static_cast<size_t>(state.max_iterations);
    for (std::vector<double> *v : {&module_ns, &loop_ns, &bare_ns, &ratios}) {
        v->reserve(expected);
    }
    bool failed = false;
    const int module_calls = algbench::slowed(c->name) ? 2 : 1;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < batch; i++) {
            for (int k = 0; k < module_calls; k++) {
                failed = failed || m.h->process(m.h, &b.in.buffer, &b.out.buffer) < 0;
                benchmark::ClobberMemory();
            }
        }
        const auto t1 = clock::now();
        for (int i = 0; i < batch; i++) {
            c->reference(b.in, b.out);
            benchmark::ClobberMemory();
        }
        const auto t2 = clock::now();
        if (c->bare != nullptr) {
            for (int i = 0; i < batch; i++) {
                c->bare(b.in, b.out);
                benchmark::ClobberMemory();
            }
        }
        const auto t3 = clock::now();
        const double mod = std::chrono::duration<double, std::nano>(t1 - t0).count() / batch;
        const double ref = std::chrono::duration<double, std::nano>(t2 - t1).count() / batch;
        const double bare = std::chrono::duration<double, std::nano>(t3 - t2).count() / batch;
        module_ns.push_back(mod);
        loop_ns.push_back(ref);
        bare_ns.push_back(bare);
        ratios.push_back(mod / ref);
    }
    if (failed) {
        state.SkipWithError("processing failed");
        return;
    }
    state.counters["module_ns"] = algbench::median_of(module_ns);
    state.counters["loop_ns"] = algbench::median_of(loop_ns);
    if (c->bare != nullptr) {
        state.counters["bare_ns"] = algbench::median_of(bare_ns);
    }
    state.counters["ratio"] = algbench::median_of(ratios);
}

// Prints the console report, then module/loop per case with its goal (the
// figures of a single run, or the median over repetitions).
class ratio_reporter : public algbench::checked_reporter {
public:
    ratio_reporter() : checked_reporter("a speed goal of the module pack is broken") {}

private:
    void report_goals() override
    {
        for (const bench_case &c : cases) {
            if (c.reference == nullptr) {
                const algbench::figures *f = figures_of(std::string("module/") + c.name);
                std::printf("%-26s %10.0f ns per period\n", c.name, f != nullptr ? f->time : 0.0);
                continue;
            }
            const std::string pair = std::string("pair/") + c.name;
            const double ratio = counter_of(pair, "ratio");
            if (ratio <= 0) {
                continue;
            }
            const double module_ns = counter_of(pair, "module_ns");
            std::printf("%-26s %6.0f ns, loop %6.0f ns", c.name, module_ns,
                        counter_of(pair, "loop_ns"));
            const double bare_ns = counter_of(pair, "bare_ns");
            if (bare_ns > 0) {
                std::printf("; against a loop without NaN cleaning and clipping: %.2f",
                            module_ns / bare_ns);
            }
            std::printf("\n");
            judge(std::string(c.name) + " module/loop", ratio, goal);
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    for (const bench_case &c : cases) {
        if (c.reference != nullptr) {
            benchmark::RegisterBenchmark((std::string("pair/") + c.name).c_str(),
                                         module_against_loop, &c);
        } else {
            benchmark::RegisterBenchmark((std::string("module/") + c.name).c_str(), module_period,
                                         &c);
        }
    }
    ratio_reporter reporter;
    return algbench::run_benchmarks(argc, argv, reporter);
}
