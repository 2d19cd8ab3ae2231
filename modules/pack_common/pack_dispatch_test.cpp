// The kernels' CPU paths (pack_cpu.h): which path is chosen, and every path
// this CPU offers against the scalar reference (testing/scalar_reference.h)
// within what the modules document, and against the baseline path bit for
// bit. The tables are called directly, linked from the kernel objects of
// each path, over lengths around the block sizes, apart and in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "convert_kernels.h"
#include "gain_kernels.h"
#include "mix_kernels.h"
#include "pack_cpu.h"
#include "pack_stream_kernels.h"
#include "testing/sample_check.h"
#include "testing/scalar_reference.h"

namespace {

using pack::cpu_path;

// ---- the choice ----

struct choice_case {
    // Becomes the test's name suffix, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char *name;
    const char *forced;  // ALGCHAIN_CPU, or null
    // Passed in rather than read from the CPU, so both answers are tested on whatever machine runs
    // the suite.
    bool runs_avx2;
    cpu_path want;
};

#if defined(__x86_64__) && defined(PACK_PATH_AVX2)
// Two ways to be turned down: "neon" is a known name but not in built_paths, while "avx2" with
// runs_avx2 false is built but not offered. Either way the search for a name ends without a match
// and the best offered path is taken.
constexpr choice_case choices[] = {
    {"best_with_avx2", nullptr, true, cpu_path::avx2},
    {"best_without_avx2", nullptr, false, cpu_path::sse2},
    {"forced_sse2", "sse2", true, cpu_path::sse2},
    {"forced_avx2", "avx2", true, cpu_path::avx2},
    {"avx2_the_cpu_lacks", "avx2", false, cpu_path::sse2},
    {"path_of_another_cpu", "neon", true, cpu_path::avx2},
    {"unknown_name", "avx512", true, cpu_path::avx2},
    {"empty_name", "", false, cpu_path::sse2},
    {"case_matters", "AVX2", true, cpu_path::avx2},
};
#elif defined(__x86_64__)
// Here built_paths holds sse2 alone, so neither the CPU's AVX2 nor its name in the variable can
// bring up another path.
constexpr choice_case choices[] = {
    {"baseline_only", nullptr, true, cpu_path::sse2},
    {"avx2_not_built", "avx2", true, cpu_path::sse2},
};
#elif defined(__aarch64__)
constexpr choice_case choices[] = {
    {"neon", nullptr, false, cpu_path::neon},
    {"forced_neon", "neon", false, cpu_path::neon},
    {"path_of_another_cpu", "avx2", true, cpu_path::neon},
};
#else
constexpr choice_case choices[] = {{"generic", "sse2", true, cpu_path::generic}};
#endif

class cpu_choice : public testing::TestWithParam<choice_case> {};

TEST_P(cpu_choice, takes_the_forced_path_only_where_it_runs)
{
    const choice_case &c = GetParam();
    // Compares names instead of enum values, so that a failure prints "sse2" against "avx2" and
    // not raw bytes.
    EXPECT_STREQ(pack::name_of(pack::choose_cpu_path(c.forced, c.runs_avx2)),
                 pack::name_of(c.want));
}

INSTANTIATE_TEST_SUITE_P(cases, cpu_choice, testing::ValuesIn(choices),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- every path against the reference ----

// The paths this CPU runs, the baseline first.
std::vector<cpu_path> offered_paths()
{
    std::vector<cpu_path> paths;
    for (cpu_path p : pack::built_paths) {
        // Filters out AVX2 where the CPU lacks it, since calling those kernels there would fault.
        // Order is kept from built_paths, so back() is the best path, and the baseline is offered
        // in each build, so the list is not empty.
        if (pack::offers(p, pack::cpu_runs_avx2())) {
            paths.push_back(p);
        }
    }
    return paths;
}

struct format_name {
    uint32_t format;
    const char *name;
};

constexpr format_name formats[] = {
    {AUDIO_FORMAT_PCM_16_BIT, "pcm16"}, {AUDIO_FORMAT_PCM_8_BIT, "pcm8"},
    {AUDIO_FORMAT_PCM_32_BIT, "pcm32"}, {AUDIO_FORMAT_PCM_8_24_BIT, "pcm8_24"},
    {AUDIO_FORMAT_PCM_FLOAT, "float"},  {AUDIO_FORMAT_PCM_24_BIT_PACKED, "pcm24"},
};

// Whole blocks, each smaller block of the rest, the last few one by one.
constexpr size_t lengths[] = {1, 7, 8, 31, 64, 65, 100, 127, 1957};

// Gives one byte more than n samples need. Buffers sized from the result inherit that byte, and
// same_bytes compares it too, so a write just past the end by one of two kernels shows up.
std::vector<uint8_t> samples_of(uint32_t format, size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n * get_byte_width(format) + 1);
    packtest::fill_samples(b.data(), n, format, seed);
    return b;
}

// A failure's context: the path, the kernel and the length.
std::string where(cpu_path p, const std::string &kernel, size_t n)
{
    return std::string(pack::name_of(p)) + " " + kernel + ", " + std::to_string(n) + " samples";
}

// The path this process's modules take: the one ALGCHAIN_CPU names where
// this build has it and the CPU runs it (the suite runs these tests once
// with each path named), else the best the CPU runs.
TEST(cpu_choice, the_process_takes_the_path_the_environment_names)
{
    // The choice is kept in a static for the life of the process, so one run can test one value of
    // the variable, and it has to be set before the first call.
    const cpu_path active = pack::active_cpu_path();
    const char *forced = std::getenv("ALGCHAIN_CPU");
    bool named = false;
    for (cpu_path p : offered_paths()) {
        // The null test comes first because building a std::string from a null pointer is
        // undefined.
        named = named || (forced != nullptr && std::string(forced) == pack::name_of(p));
    }
    if (named) {
        EXPECT_STREQ(pack::name_of(active), forced);
    } else {
        // Covers an unset variable, an unknown name and a path that the CPU cannot run: "avx2" on
        // a CPU without it leaves named false and expects sse2.
        EXPECT_EQ(active, offered_paths().back());
    }
}

#if defined(__x86_64__)
// cpuid and XCR0 read as the compiler's own detection reads them.
TEST(cpu_choice, avx2_detected_as_the_compiler_detects_it)
{
    // Fills in the CPU data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    // The builtin returns an int whose true value need not be 1, so it is reduced to a bool before
    // the comparison.
    EXPECT_EQ(pack::cpu_runs_avx2(), __builtin_cpu_supports("avx2") != 0);
}
#endif

// Equal bytes, or where they first differ (not the whole blocks).
testing::AssertionResult same_bytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Checked first, because the loop indexes b by the size of a.
    if (a.size() != b.size()) {
        return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] != b[i]) {
            // Widened to int because a uint8_t would be streamed as a character.
            return testing::AssertionFailure()
                   << "byte " << i << ": " << int{a[i]} << " against " << int{b[i]};
        }
    }
    return testing::AssertionSuccess();
}

const char *name_of(uint32_t format)
{
    for (const format_name &f : formats) {
        if (f.format == format) {
            return f.name;
        }
    }
    return "?";
}

// Walks each path over each ordered pair of formats and each length. For the baseline itself the
// first comparison is trivially true, and the scalar reference is what tests it.
TEST(every_path, converts_as_the_reference_and_as_the_baseline)
{
    const convert_kernels &base = PACK_TABLE_FOR(convert_kernel_table, pack::baseline_path);
    for (cpu_path p : offered_paths()) {
        const convert_kernels &t = PACK_TABLE_FOR(convert_kernel_table, p);
        for (const format_name &in : formats) {
            for (const format_name &out : formats) {
                const std::string kernel = std::string(in.name) + "_to_" + out.name;
                // The tables are indexed by the audio format's value less one: 16-bit is 1 and
                // float is 5, so 16-bit to float is convert[0][4].
                const uint32_t i = in.format - 1, o = out.format - 1;
                for (size_t n : lengths) {
                    const std::vector<uint8_t> src = samples_of(in.format, n, 3);
                    // Filled with a pattern and one byte too long, then copied to want and
                    // baseline before a kernel runs. All three start alike, so a sample left
                    // unwritten or a byte written past the end shows as a difference.
                    std::vector<uint8_t> got(n * get_byte_width(out.format) + 1, 0xA5);
                    std::vector<uint8_t> want = got, baseline = got;
                    t.convert[i][o](src.data(), got.data(), n);
                    base.convert[i][o](src.data(), baseline.data(), n);
                    EXPECT_TRUE(same_bytes(got, baseline)) << where(p, kernel, n);
                    if (i != o) {  // equal formats are copied, not converted
                        scalar_ref::convert(in.format, out.format, src.data(), want.data(), n);
                        EXPECT_TRUE(same_bytes(got, want)) << where(p, kernel, n);
                    }
                    // A null entry means that the pair has no dithered kernel. Paths must agree on
                    // which pairs those are, and the test stops otherwise, since the baseline's
                    // entry is called below without a check of its own.
                    ASSERT_EQ(t.dithered[i][o] == nullptr, base.dithered[i][o] == nullptr);
                    if (t.dithered[i][o] == nullptr) {
                        continue;
                    }
                    // Dither moves a result by one step at most, the same
                    // noise on every path.
                    uint64_t state = 0x9E3779B97F4A7C15ull, base_state = state;
                    // Each path advances its own copy of the generator state, both begun from the
                    // same value, so equal output means equal noise.
                    t.dithered[i][o](src.data(), got.data(), n, &state);
                    base.dithered[i][o](src.data(), baseline.data(), n, &base_state);
                    EXPECT_TRUE(same_bytes(got, baseline)) << where(p, "dithered " + kernel, n);
                    // Equal output is not enough: the state left behind seeds the next call, and a
                    // path that drew a different count of numbers would drift apart from there.
                    EXPECT_EQ(state, base_state) << where(p, "dithered " + kernel, n);
                    // The reference adds no dither, which is why the comparison below allows a
                    // step. It is computed again because want still holds only the fill pattern
                    // when the formats are equal.
                    scalar_ref::convert(in.format, out.format, src.data(), want.data(), n);
                    EXPECT_LE(packtest::steps_apart(out.format, got.data(), want.data(), n), 1u)
                        << where(p, "dithered " + kernel, n);
                }
            }
        }
    }
}

struct gain_format {
    uint32_t format;
    uint64_t steady_steps;  // what gain.cpp documents against the exact product
};

constexpr gain_format gain_formats[] = {
    {AUDIO_FORMAT_PCM_16_BIT, 1},
    {AUDIO_FORMAT_PCM_32_BIT, 0},
    {AUDIO_FORMAT_PCM_8_24_BIT, 0},
    {AUDIO_FORMAT_PCM_FLOAT, 1},
};

// Finds a format's kernels by searching, so the order of the table's rows does not matter.
const gain_format_kernels &gain_of(const gain_kernels &t, uint32_t format)
{
    for (const gain_format_kernels &k : t.formats) {
        if (k.format == format) {
            return k;
        }
    }
    // A reference has to be returned even when nothing matches. Callers must therefore check the
    // format of what they get, as the test below does with its ASSERT_EQ.
    return t.formats[0];
}

TEST(every_path, gains_as_the_reference_and_as_the_baseline)
{
    const gain_kernels &base = PACK_TABLE_FOR(gain_kernel_table, pack::baseline_path);
    // -6 dB (Q15 for 16-bit), +12 dB (saturating), mute, -0.5 dB.
    const double gains[] = {std::pow(10.0, -6.0 / 20), std::pow(10.0, 12.0 / 20), 0.0,
                            std::pow(10.0, -0.5 / 20)};
    for (cpu_path p : offered_paths()) {
        const gain_kernels &t = PACK_TABLE_FOR(gain_kernel_table, p);
        for (const gain_format &g : gain_formats) {
            const gain_format_kernels &k = gain_of(t, g.format), &b = gain_of(base, g.format);
            ASSERT_EQ(k.format, g.format);
            for (size_t n : lengths) {
                // The +12 dB gain is about 3.98, so a 16-bit sample of 10000 would become 39811,
                // beyond 32767, and has to saturate.
                for (double gain : gains) {
                    const std::string kernel =
                        std::string("steady ") + name_of(g.format) + " at " + std::to_string(gain);
                    const std::vector<uint8_t> src = samples_of(g.format, n, 5);
                    std::vector<uint8_t> got(src.size()), baseline(src.size()), want(src.size());
                    k.steady(src.data(), got.data(), n, gain);
                    b.steady(src.data(), baseline.data(), n, gain);
                    EXPECT_TRUE(same_bytes(got, baseline)) << where(p, kernel, n);
                    // Works on a copy, since src is still needed for the reference. The result is
                    // held to this path's own separate-buffer output, so a block that reads
                    // samples it has already overwritten would be caught.
                    std::vector<uint8_t> in_place = src;
                    k.steady(in_place.data(), in_place.data(), n, gain);
                    EXPECT_TRUE(same_bytes(in_place, got)) << where(p, kernel + " in place", n);
                    // The reference takes one gain per frame. The buffer is passed as n frames of
                    // one channel, so a steady gain is the same value n times.
                    const std::vector<double> each(n, gain);
                    scalar_ref::gain(g.format, src.data(), want.data(), static_cast<uint32_t>(n), 1,
                                     each.data());
                    EXPECT_LE(packtest::steps_apart(g.format, got.data(), want.data(), n),
                              g.steady_steps)
                        << where(p, kernel, n);
                }
                // A stretch of a ramp from -20 dB to 0 dB over 2000 frames,
                // from its 10th frame, in stereo.
                const uint32_t frames = static_cast<uint32_t>(n);
                // Half a turn of the cosine spans the 2000 frames, pi/2000 per frame. The longest
                // length, 1957, ends at step 1966, so the stretch stays inside the ramp.
                const double step = 3.14159265358979323846 / 2000, a = step * 10;
                // Holds the starting gain, the rise, then cosine and sine of the first angle and
                // of one frame's step. Those two pairs are what it takes to advance the angle by
                // rotation, without a cosine call per frame.
                const gain_ramp_span span = {
                    0.1, 0.9, std::cos(a), std::sin(a), std::cos(step), std::sin(step)};
                const std::vector<uint8_t> src = samples_of(g.format, n * 2, 9);
                std::vector<uint8_t> got(src.size()), baseline(src.size()), want(src.size());
                k.ramp(src.data(), got.data(), frames, 2, span);
                b.ramp(src.data(), baseline.data(), frames, 2, span);
                const std::string kernel = std::string("ramp ") + name_of(g.format);
                EXPECT_TRUE(same_bytes(got, baseline)) << where(p, kernel, n);
                std::vector<double> each(n);
                for (size_t f = 0; f < n; f++) {
                    // The same curve computed directly: 0.1 at angle 0, 0.55 at a quarter turn (f
                    // = 990) and 1.0 at half a turn. A rotation that gathers rounding error is
                    // thus measured against fresh cosines.
                    each[f] = 0.1 + 0.9 * 0.5 * (1 - std::cos(a + step * static_cast<double>(f)));
                }
                scalar_ref::gain(g.format, src.data(), want.data(), frames, 2, each.data());
                // One step is allowed for each format here, including the two that must be exact
                // at a steady gain. The count is n * 2 because each frame holds two samples.
                EXPECT_LE(packtest::steps_apart(g.format, got.data(), want.data(), n * 2), 1u)
                    << where(p, kernel, n);
            }
        }
    }
}

struct channel_map {
    uint32_t in, out;
};

// Three channels to or from mono exercise the general kernels, which take the channel count as an
// argument; the other pairs each have a kernel of their own.
constexpr channel_map maps[] = {{2, 1}, {4, 1}, {3, 1}, {1, 2}, {1, 4}, {1, 3}, {2, 4}, {4, 2}};

// Maps a channel pair to its table entry: 4 to 1 gives to_mono_4, 3 to 1 gives to_mono_n.
mix_kernel mix_of(const mix_kernels &t, uint32_t format, channel_map m)
{
    for (const mix_format_kernels &k : t.formats) {
        if (k.format != format) {
            continue;
        }
        if (m.out == 1) {
            return m.in == 2 ? k.to_mono_2 : m.in == 4 ? k.to_mono_4 : k.to_mono_n;
        }
        if (m.in == 1) {
            return m.out == 2 ? k.from_mono_2 : m.out == 4 ? k.from_mono_4 : k.from_mono_n;
        }
        // Reached when neither side is mono, and it looks at the input count alone. That is right
        // for 2 to 4 and 4 to 2; a new pair in maps, such as 4 to 3, would silently get
        // quad_to_stereo.
        return m.in == 2 ? k.stereo_to_quad : k.quad_to_stereo;
    }
    return nullptr;
}

TEST(every_path, mixes_as_the_reference_and_as_the_baseline)
{
    const mix_kernels &base = PACK_TABLE_FOR(mix_kernel_table, pack::baseline_path);
    for (cpu_path p : offered_paths()) {
        const mix_kernels &t = PACK_TABLE_FOR(mix_kernel_table, p);
        for (const format_name &f : formats) {
            // A float average may differ from the one in double by one unit
            // in the last place, as mix.cpp documents.
            const uint64_t allowed = f.format == AUDIO_FORMAT_PCM_FLOAT ? 1 : 0;
            for (const channel_map &m : maps) {
                const mix_kernel k = mix_of(t, f.format, m), b = mix_of(base, f.format, m);
                // Stops here when the table has no row for the format or an empty entry, before
                // the call through the pointer.
                ASSERT_NE(k, nullptr);
                const std::string kernel = std::string(f.name) + " " + std::to_string(m.in) +
                                           " to " + std::to_string(m.out);
                for (size_t frames : lengths) {
                    // Lengths count frames in this test, so the buffers scale by channels: 100
                    // frames of 16-bit stereo to mono are 200 samples in and 100 * 1 * 2 + 1 = 201
                    // bytes out.
                    const std::vector<uint8_t> src = samples_of(f.format, frames * m.in, 11);
                    const size_t out_bytes = frames * m.out * get_byte_width(f.format) + 1;
                    std::vector<uint8_t> got(out_bytes), baseline(out_bytes), want(out_bytes);
                    k(src.data(), got.data(), frames, m.in, m.out);
                    b(src.data(), baseline.data(), frames, m.in, m.out);
                    EXPECT_TRUE(same_bytes(got, baseline)) << where(p, kernel, frames);
                    scalar_ref::mix(f.format, src.data(), want.data(),
                                    static_cast<uint32_t>(frames), m.in, m.out);
                    EXPECT_LE(
                        packtest::steps_apart(f.format, got.data(), want.data(), frames * m.out),
                        allowed)
                        << where(p, kernel, frames);
                }
            }
        }
    }
}

// Checks each path's counter and cleaner against std::isfinite and the scalar reference. No
// separate baseline run is needed, because both results must match exactly.
TEST(every_path, counts_and_cleans_non_finite_floats)
{
    for (cpu_path p : offered_paths()) {
        const pack::stream_kernels &t = PACK_TABLE_FOR(stream_kernel_table, p);
        for (size_t n : lengths) {
            const std::vector<uint8_t> src = samples_of(AUDIO_FORMAT_PCM_FLOAT, n, 13);
            uint32_t want_count = 0;
            std::vector<uint8_t> want(src.size());
            for (size_t i = 0; i < n; i++) {
                float v;
                // Copied out by memcpy because the samples live in a byte vector, which may not be
                // read through a float pointer.
                std::memcpy(&v, src.data() + i * 4, 4);
                want_count += std::isfinite(v) ? 0 : 1;
            }
            // With float on both sides the reference serves as the cleaner, and so gives the
            // expected bytes for clean_floats.
            scalar_ref::convert(AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_PCM_FLOAT, src.data(),
                                want.data(), n);
            EXPECT_EQ(t.count_nonfinite(src.data(), n), want_count) << where(p, "count", n);
            std::vector<uint8_t> got(src.size());
            t.clean_floats(src.data(), got.data(), n);
            // Compares bits rather than float values, so a zero of the wrong sign or a NaN left in
            // place counts as a failure. The length n * 4 leaves out the spare byte of samples_of.
            EXPECT_TRUE(std::memcmp(got.data(), want.data(), n * 4) == 0) << where(p, "clean", n);
            std::vector<uint8_t> in_place = src;
            t.clean_floats(in_place.data(), in_place.data(), n);
            EXPECT_TRUE(std::memcmp(in_place.data(), want.data(), n * 4) == 0)
                << where(p, "clean in place", n);
        }
    }
}

}  // namespace
