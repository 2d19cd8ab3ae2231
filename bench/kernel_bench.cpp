// The pack's kernels on the CPU path the modules choose (pack_cpu.h) beside
// a plain loop of the same work compiled in this file for AVX2 (on AArch64:
// for the baseline, NEON), at 48 kHz stereo periods of 2.5, 5, 10 and
// 20 ms. Each loop computes exactly what its module promises (non-finite
// floats read as 0 and counted, clipping, rounding to nearest with ties to
// even, saturation), and its output must match the module's bit for bit
// before anything is timed. Two figures per case and period, from
// alternating batches of the three sides (medians of the per-batch ratios):
// - kernel/loop: what the module runs per period (its kernels through the
//   table of its path, the float count included), called as the loop is:
//   goal <= 1.2;
// - module/loop: the same through the module's interface table, with its
//   checks: the pack's goal against its loop, <= 1.5 (pack_bench's, here at
//   every period and on more kernels).
// On an x86-64 CPU without AVX2 the run is skipped (exit 77). --slow=CASE
// (mix_s16_to_mono, ...) runs that case's kernels twice per period, to show that
// the smoke run catches a kernel made twice as slow.
//
// Built at -O3 without trapping math (nothing here reads the floating-point
// flags), so that the loops get the compiler's whole vectoriser; the
// kernels keep the pack's own flags.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algchain.h"
#include "bench_pack.h"
#include "bench_support.h"
#include "convert_kernels.h"
#include "gain_kernels.h"
#include "mix_kernels.h"
#include "pack_cpu.h"
#include "pack_stream_kernels.h"
#include "testing/module_host.h"

#if defined(__x86_64__)
#define LOOP_TARGET __attribute__((target("avx2")))
constexpr const char *loop_isa = "AVX2";
#else
#define LOOP_TARGET
constexpr const char *loop_isa = "NEON";
#endif

namespace {

using algbench::bench_buffer;
using algbench::instance;

constexpr double kernel_goal = 1.2;
constexpr double module_goal = 1.5;
constexpr uint32_t rate = 48000;
constexpr uint32_t channels = 2;

// The loops' count of non-finite samples goes here, so that it is kept.
volatile uint32_t loop_nonfinite;

// The gain of the cases, "gain_db=-6", as the gain computes it.
const double gain_k = std::pow(10.0, -6.0 / 20);

// ---- the plain loops ----

inline uint32_t bits_of(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

inline float float_of(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

// A float as read: 0 when its exponent bits are all set (NaN, infinities).
inline float read_clean(float x, uint32_t &count)
{
    const uint32_t b = bits_of(x);
    const uint32_t bad = (b & 0x7f800000u) == 0x7f800000u;
    count += bad;
    return float_of(b & (bad - 1u));
}

inline float clip(float x, float lo, float hi)
{
    x = x < lo ? lo : x;
    return x > hi ? hi : x;
}

// Nearest, ties to even, for |x| < 2^22.
inline float round_even(float x)
{
    return (x + 12582912.0f) - 12582912.0f;
}

// -6 dB in Q15, ties up, as the gain documents.
LOOP_TARGET void loop_gain_s16(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const int16_t *>(s);
    auto *dst = reinterpret_cast<int16_t *>(d);
    const auto g = static_cast<int32_t>(gain_k * 32768 + 0.5);
    for (size_t i = 0; i < n; i++) {
        dst[i] = static_cast<int16_t>((src[i] * g + 0x4000) >> 15);
    }
}

LOOP_TARGET void loop_gain_float(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const float *>(s);
    auto *dst = reinterpret_cast<float *>(d);
    const auto g = static_cast<float>(gain_k);
    uint32_t count = 0;
    for (size_t i = 0; i < n; i++) {
        dst[i] = clip(read_clean(src[i], count) * g, -1.0f, 1.0f);
    }
    loop_nonfinite = count;
}

// 32-bit samples through double, rounded to nearest, ties to even.
LOOP_TARGET void loop_gain_s32(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const int32_t *>(s);
    auto *dst = reinterpret_cast<int32_t *>(d);
    const double g = gain_k;
    for (size_t i = 0; i < n; i++) {
        double v = src[i] * g;
        v = v < -2147483648.0 ? -2147483648.0 : v;
        v = v > 2147483647.0 ? 2147483647.0 : v;
        dst[i] = static_cast<int32_t>((v + 6755399441055744.0) - 6755399441055744.0);
    }
}

// Stereo to mono: the average, ties to even.
LOOP_TARGET void loop_mix_s16_to_mono(const uint8_t *s, uint8_t *d, size_t frames)
{
    const auto *src = reinterpret_cast<const int16_t *>(s);
    auto *dst = reinterpret_cast<int16_t *>(d);
    for (size_t f = 0; f < frames; f++) {
        const int32_t sum = src[2 * f] + src[2 * f + 1];
        const int32_t q = sum >> 1;
        dst[f] = static_cast<int16_t>(q + (sum & q & 1));
    }
}

LOOP_TARGET void loop_mix_float_to_mono(const uint8_t *s, uint8_t *d, size_t frames)
{
    const auto *src = reinterpret_cast<const float *>(s);
    auto *dst = reinterpret_cast<float *>(d);
    uint32_t count = 0;
    for (size_t f = 0; f < frames; f++) {
        float sum = 0.0f + read_clean(src[2 * f], count);  // -0 sums to +0
        sum += read_clean(src[2 * f + 1], count);
        dst[f] = clip(sum / 2.0f, -1.0f, 1.0f);
    }
    loop_nonfinite = count;
}

// Mono to stereo: the sample on both channels.
LOOP_TARGET void loop_mix_s16_from_mono(const uint8_t *s, uint8_t *d, size_t frames)
{
    const auto *src = reinterpret_cast<const int16_t *>(s);
    auto *dst = reinterpret_cast<int16_t *>(d);
    for (size_t f = 0; f < frames; f++) {
        dst[2 * f] = src[f];
        dst[2 * f + 1] = src[f];
    }
}

// Stereo to four channels: the front pair copied to the back pair.
LOOP_TARGET void loop_mix_float_to_quad(const uint8_t *s, uint8_t *d, size_t frames)
{
    const auto *src = reinterpret_cast<const float *>(s);
    auto *dst = reinterpret_cast<float *>(d);
    uint32_t count = 0;
    for (size_t f = 0; f < frames; f++) {
        const float l = clip(read_clean(src[2 * f], count), -1.0f, 1.0f);
        const float r = clip(read_clean(src[2 * f + 1], count), -1.0f, 1.0f);
        dst[4 * f] = l;
        dst[4 * f + 1] = r;
        dst[4 * f + 2] = l;
        dst[4 * f + 3] = r;
    }
    loop_nonfinite = count;
}

LOOP_TARGET void loop_s16_to_float(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const int16_t *>(s);
    auto *dst = reinterpret_cast<float *>(d);
    for (size_t i = 0; i < n; i++) {
        dst[i] = src[i] * (1.0f / 32768);
    }
}

LOOP_TARGET void loop_float_to_s16(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const float *>(s);
    auto *dst = reinterpret_cast<int16_t *>(d);
    uint32_t count = 0;
    for (size_t i = 0; i < n; i++) {
        const float v = clip(read_clean(src[i], count) * 32768.0f, -32768.0f, 32767.0f);
        dst[i] = static_cast<int16_t>(static_cast<int32_t>(round_even(v)));
    }
    loop_nonfinite = count;
}

LOOP_TARGET void loop_s16_to_s32(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const int16_t *>(s);
    auto *dst = reinterpret_cast<int32_t *>(d);
    for (size_t i = 0; i < n; i++) {
        dst[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) << 16);
    }
}

// The top half, rounded to nearest with ties to even, saturated.
LOOP_TARGET void loop_s32_to_s16(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const int32_t *>(s);
    auto *dst = reinterpret_cast<int16_t *>(d);
    for (size_t i = 0; i < n; i++) {
        const int32_t x = src[i];
        int32_t q = x >> 16;
        q += ((x & 0xffff) + (q & 1) + 0x7fff) >> 16;  // up past half, or on half to even
        dst[i] = static_cast<int16_t>(q > 32767 ? 32767 : q);
    }
}

LOOP_TARGET void loop_s24_to_float(const uint8_t *s, uint8_t *d, size_t n)
{
    auto *dst = reinterpret_cast<float *>(d);
    for (size_t i = 0; i < n; i++) {
        const uint32_t v = s[3 * i] | uint32_t{s[3 * i + 1]} << 8 | uint32_t{s[3 * i + 2]} << 16;
        dst[i] = static_cast<float>(static_cast<int32_t>(v << 8) >> 8) * (1.0f / 8388608);
    }
}

LOOP_TARGET void loop_float_to_s24(const uint8_t *s, uint8_t *d, size_t n)
{
    const auto *src = reinterpret_cast<const float *>(s);
    uint32_t count = 0;
    for (size_t i = 0; i < n; i++) {
        // In double: 2^23 steps need more than a float's rounding room.
        double v = static_cast<double>(read_clean(src[i], count)) * 8388608.0;
        v = v < -8388608.0 ? -8388608.0 : v;
        v = v > 8388607.0 ? 8388607.0 : v;
        const auto u = static_cast<uint32_t>(
            static_cast<int32_t>((v + 6755399441055744.0) - 6755399441055744.0));
        d[3 * i] = static_cast<uint8_t>(u);
        d[3 * i + 1] = static_cast<uint8_t>(u >> 8);
        d[3 * i + 2] = static_cast<uint8_t>(u >> 16);
    }
    loop_nonfinite = count;
}

// ---- the kernels, as the modules call them ----

// The kernels of the path this process takes, which is the modules' (the
// same choice from the same CPU and environment), looked up once.
struct chosen_kernels {
    gain_steady_kernel gain_s16, gain_s32, gain_float;
    mix_format_kernels mix_s16, mix_float;
    const convert_kernels *convert;
    const pack::stream_kernels *floats;
} chosen;

gain_steady_kernel steady_of(const gain_kernels &t, uint32_t format)
{
    for (const gain_format_kernels &k : t.formats) {
        if (k.format == format) {
            return k.steady;
        }
    }
    return nullptr;
}

mix_format_kernels maps_of(const mix_kernels &t, uint32_t format)
{
    for (const mix_format_kernels &k : t.formats) {
        if (k.format == format) {
            return k;
        }
    }
    return {};
}

void choose_kernels()
{
    const pack::cpu_path p = pack::active_cpu_path();
    const gain_kernels &gain = PACK_TABLE_FOR(gain_kernel_table, p);
    const mix_kernels &mix = PACK_TABLE_FOR(mix_kernel_table, p);
    chosen = {steady_of(gain, AUDIO_FORMAT_PCM_16_BIT), steady_of(gain, AUDIO_FORMAT_PCM_32_BIT),
              steady_of(gain, AUDIO_FORMAT_PCM_FLOAT),  maps_of(mix, AUDIO_FORMAT_PCM_16_BIT),
              maps_of(mix, AUDIO_FORMAT_PCM_FLOAT),     &PACK_TABLE_FOR(convert_kernel_table, p),
              &PACK_TABLE_FOR(stream_kernel_table, p)};
}

// A float stream's period first has its non-finite samples counted.
void count_floats(const uint8_t *s, size_t samples)
{
    loop_nonfinite = chosen.floats->count_nonfinite(s, samples);
}

void kernel_gain_s16(const uint8_t *s, uint8_t *d, size_t n)
{
    chosen.gain_s16(s, d, n, gain_k);
}

void kernel_gain_s32(const uint8_t *s, uint8_t *d, size_t n)
{
    chosen.gain_s32(s, d, n, gain_k);
}

void kernel_gain_float(const uint8_t *s, uint8_t *d, size_t n)
{
    count_floats(s, n);
    chosen.gain_float(s, d, n, gain_k);
}

void kernel_mix_s16_to_mono(const uint8_t *s, uint8_t *d, size_t frames)
{
    chosen.mix_s16.to_mono_2(s, d, frames, 2, 1);
}

void kernel_mix_float_to_mono(const uint8_t *s, uint8_t *d, size_t frames)
{
    count_floats(s, frames * 2);
    chosen.mix_float.to_mono_2(s, d, frames, 2, 1);
}

void kernel_mix_s16_from_mono(const uint8_t *s, uint8_t *d, size_t frames)
{
    chosen.mix_s16.from_mono_2(s, d, frames, 1, 2);
}

void kernel_mix_float_to_quad(const uint8_t *s, uint8_t *d, size_t frames)
{
    count_floats(s, frames * 2);
    chosen.mix_float.stereo_to_quad(s, d, frames, 2, 4);
}

template <uint32_t In, uint32_t Out> void kernel_convert(const uint8_t *s, uint8_t *d, size_t n)
{
    if (In == AUDIO_FORMAT_PCM_FLOAT) {
        count_floats(s, n);
    }
    chosen.convert->convert[In - 1][Out - 1](s, d, n);
}

// ---- cases ----

alg_cfg cfg(uint32_t ch, uint32_t format, uint32_t period_us)
{
    alg_cfg c{};
    c.sample_rate = rate;
    c.channel_num = ch;
    c.format = format;
    c.interlace = ALL_INTERLACED;
    c.period = period_us;
    c.period_size = static_cast<uint32_t>(uint64_t{rate} * period_us / 1000000);
    return c;
}

struct kernel_case {
    const char *name;
    const alg_module_itf *(*itf)(void);
    uint32_t in_channels, in_format;
    uint32_t out_channels, out_format;
    const char *parameters;
    void (*loop)(const uint8_t *src, uint8_t *dst, size_t n);
    void (*kernel)(const uint8_t *src, uint8_t *dst, size_t n);  // the module's, as it runs them
    bool per_frame;  // n counts frames, else samples of the input
};

constexpr uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr uint32_t s32 = AUDIO_FORMAT_PCM_32_BIT;
constexpr uint32_t s24 = AUDIO_FORMAT_PCM_24_BIT_PACKED;
constexpr uint32_t flt = AUDIO_FORMAT_PCM_FLOAT;

const kernel_case cases[] = {
    {"gain_s16", gain_module_itf, 2, s16, 2, s16, "gain_db=-6", loop_gain_s16, kernel_gain_s16,
     false},
    {"gain_s32", gain_module_itf, 2, s32, 2, s32, "gain_db=-6", loop_gain_s32, kernel_gain_s32,
     false},
    {"gain_float", gain_module_itf, 2, flt, 2, flt, "gain_db=-6", loop_gain_float,
     kernel_gain_float, false},
    {"mix_s16_to_mono", mix_module_itf, 2, s16, 1, s16, nullptr, loop_mix_s16_to_mono,
     kernel_mix_s16_to_mono, true},
    {"mix_float_to_mono", mix_module_itf, 2, flt, 1, flt, nullptr, loop_mix_float_to_mono,
     kernel_mix_float_to_mono, true},
    {"mix_s16_from_mono", mix_module_itf, 1, s16, 2, s16, nullptr, loop_mix_s16_from_mono,
     kernel_mix_s16_from_mono, true},
    {"mix_float_to_quad", mix_module_itf, 2, flt, 4, flt, nullptr, loop_mix_float_to_quad,
     kernel_mix_float_to_quad, true},
    {"convert_s16_to_float", convert_module_itf, 2, s16, 2, flt, nullptr, loop_s16_to_float,
     kernel_convert<s16, flt>, false},
    {"convert_float_to_s16", convert_module_itf, 2, flt, 2, s16, nullptr, loop_float_to_s16,
     kernel_convert<flt, s16>, false},
    {"convert_s16_to_s32", convert_module_itf, 2, s16, 2, s32, nullptr, loop_s16_to_s32,
     kernel_convert<s16, s32>, false},
    {"convert_s32_to_s16", convert_module_itf, 2, s32, 2, s16, nullptr, loop_s32_to_s16,
     kernel_convert<s32, s16>, false},
    {"convert_s24_to_float", convert_module_itf, 2, s24, 2, flt, nullptr, loop_s24_to_float,
     kernel_convert<s24, flt>, false},
    {"convert_float_to_s24", convert_module_itf, 2, flt, 2, s24, nullptr, loop_float_to_s24,
     kernel_convert<flt, s24>, false},
};

constexpr uint32_t periods_us[] = {2500, 5000, 10000, 20000};

struct bench_point {
    const kernel_case *c;
    uint32_t period_us;
    std::string name;  // "<case>/<period>ms"
};

// Deterministic samples over the whole range, beyond full scale for floats,
// with a NaN or an infinity now and then.
void fill(bench_buffer &b, uint32_t format)
{
    uint32_t x = 12345;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -1.5f, 0.5f / 32768};
    for (size_t i = 0; i < b.buffer.count; i++) {
        x = x * 1664525u + 1013904223u;
        uint8_t *p = b.bytes.data() + i * b.buffer.byte_width;
        if (format == flt) {
            float v = (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * 1.05f;
            if (i % 101 == 7) {
                v = specials[(i / 101) % 4];
            }
            std::memcpy(p, &v, 4);
        } else {
            std::memcpy(p, &x, b.buffer.byte_width);
        }
    }
}

// About 20 ms of audio per timed batch, whatever the period, so that
// reading the clock costs little.
int batch_of(uint32_t period_us)
{
    return static_cast<int>(16 * 20000 / period_us);
}

// The module, its kernels and the loop in alternating batches of periods
// over the same buffers (their offsets decide cache and store-forwarding
// effects), so that every side meets the same load and clock speed.
void kernel_against_loop(benchmark::State &state, const bench_point *p)
{
    using clock = std::chrono::steady_clock;
    const kernel_case &c = *p->c;
    const alg_module_cfg fwd{cfg(c.in_channels, c.in_format, p->period_us),
                             cfg(c.out_channels, c.out_format, p->period_us)};
    instance m(c.itf(), fwd, nullptr, c.parameters);
    if (m.h == nullptr) {
        state.SkipWithError("the module refused its configuration");
        return;
    }
    bench_buffer in(fwd.input), out(fwd.output), want(fwd.output);
    fill(in, c.in_format);
    const size_t n = c.per_frame ? fwd.input.period_size : in.buffer.count;
    if (m.h->process(m.h, &in.buffer, &out.buffer) < 0) {
        state.SkipWithError("processing failed");
        return;
    }
    c.loop(in.bytes.data(), want.bytes.data(), n);
    if (std::memcmp(out.bytes.data(), want.bytes.data(), out.bytes.size()) != 0) {
        state.SkipWithError("the loop's output differs from the module's");
        return;
    }
    std::memset(want.bytes.data(), 0, want.bytes.size());
    c.kernel(in.bytes.data(), want.bytes.data(), n);
    if (std::memcmp(out.bytes.data(), want.bytes.data(), out.bytes.size()) != 0) {
        state.SkipWithError("the kernels' output differs from the module's");
        return;
    }
    const int calls = algbench::slowed(c.name) ? 2 : 1;
    const int batch = batch_of(p->period_us);
    std::vector<double> kernel_ratios, module_ratios, kernel_ns, module_ns, loop_ns;
    for (std::vector<double> *v :
         {&kernel_ratios, &module_ratios, &kernel_ns, &module_ns, &loop_ns}) {
        v->reserve(static_cast<size_t>(state.max_iterations));
    }
    bool failed = false;
    uint8_t *dst = out.bytes.data();  // every side writes the module's output
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < batch; i++) {
            for (int k = 0; k < calls; k++) {
                failed = failed || m.h->process(m.h, &in.buffer, &out.buffer) < 0;
                benchmark::ClobberMemory();
            }
        }
        const auto t1 = clock::now();
        for (int i = 0; i < batch; i++) {
            for (int k = 0; k < calls; k++) {
                c.kernel(in.bytes.data(), dst, n);
                benchmark::ClobberMemory();
            }
        }
        const auto t2 = clock::now();
        for (int i = 0; i < batch; i++) {
            c.loop(in.bytes.data(), dst, n);
            benchmark::ClobberMemory();
        }
        const auto t3 = clock::now();
        const double mod = std::chrono::duration<double, std::nano>(t1 - t0).count() / batch;
        const double ker = std::chrono::duration<double, std::nano>(t2 - t1).count() / batch;
        const double ref = std::chrono::duration<double, std::nano>(t3 - t2).count() / batch;
        module_ns.push_back(mod);
        kernel_ns.push_back(ker);
        loop_ns.push_back(ref);
        module_ratios.push_back(mod / ref);
        kernel_ratios.push_back(ker / ref);
    }
    if (failed) {
        state.SkipWithError("processing failed");
        return;
    }
    state.counters["module_ns"] = algbench::median_of(module_ns);
    state.counters["kernel_ns"] = algbench::median_of(kernel_ns);
    state.counters["loop_ns"] = algbench::median_of(loop_ns);
    state.counters["kernel_ratio"] = algbench::median_of(kernel_ratios);
    state.counters["module_ratio"] = algbench::median_of(module_ratios);
}

std::vector<bench_point> &points()
{
    static std::vector<bench_point> all;
    return all;
}

class kernel_reporter : public algbench::checked_reporter {
public:
    kernel_reporter() : checked_reporter("a pack kernel is too slow against its plain loop") {}

private:
    void report_goals() override
    {
        std::printf("module kernels (CPU path %s) against plain %s loops of the same work\n",
                    pack::name_of(pack::active_cpu_path()), loop_isa);
        for (const bench_point &p : points()) {
            if (figures_of(p.name) == nullptr) {
                continue;  // filtered out, or failed (reported above)
            }
            std::printf("%-28s kernels %6.0f ns, module %6.0f ns, loop %6.0f ns\n", p.name.c_str(),
                        counter_of(p.name, "kernel_ns"), counter_of(p.name, "module_ns"),
                        counter_of(p.name, "loop_ns"));
            judge(p.name + " kernel/loop", counter_of(p.name, "kernel_ratio"), kernel_goal);
            judge(p.name + " module/loop", counter_of(p.name, "module_ratio"), module_goal);
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) {
        std::printf("kernel_bench: this CPU has no AVX2, the goal is for AVX2 machines: "
                    "skipped\n");
        return 77;
    }
#endif
    choose_kernels();
    for (const kernel_case &c : cases) {
        for (uint32_t period : periods_us) {
            char name[64];
            std::snprintf(name, sizeof(name), "%s/%gms", c.name, period / 1000.0);
            points().push_back({&c, period, name});
        }
    }
    for (const bench_point &p : points()) {
        benchmark::RegisterBenchmark(p.name.c_str(), kernel_against_loop, &p);
    }
    kernel_reporter reporter;
    return algbench::run_benchmarks(argc, argv, reporter);
}
