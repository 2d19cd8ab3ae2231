// The resample module on libsoxr (engine=soxr) against `sox ... rate -v` on
// the same file: CPU time per second of audio, 44.1 kHz stereo 16-bit to
// 48 kHz. The goal: the module takes no more CPU than sox (ratio <= 1).
// speexdsp at quality 10 is shown beside them for reference.
//
// The file is a second-long pattern of tones and noise repeated, written
// once; sox's CPU is its own (user and system time of the child), the
// module's the thread's time over the periods. A full run uses 60 s of
// audio; --smoke 4 s, and judges the ratio against the smoke margin.
// Exits 77 when sox is not installed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "algchain.h"
#include "bench_support.h"
#include "testing/module_host.h"

// Measures sample rate conversion by CPU time, in a child process and in this one. main fills one
// shared input, as samples in memory and as a WAV file, before the benchmarks run; the sox
// benchmark reads the file and the two module benchmarks read the samples. Each reports its own
// CPU time as the iteration time and as cpu_per_audio_s, a counter that the reporter looks up by
// benchmark name to form the judged ratio. The files are removed after the run, since sox needs
// them in each repetition.
extern char **environ;

namespace {

constexpr uint32_t in_rate = 44100;
constexpr uint32_t out_rate = 48000;
constexpr uint32_t channels = 2;

struct input {
    std::vector<int16_t> samples;  // interleaved
    std::string wav;               // the same samples as a file
    // Taken from the whole frame count rather than the requested length, so the per-second figures
    // divide by the audio that really exists.
    double seconds = 0;
};

// Benchmark functions receive only their state and registered arguments, so the input is shared
// through this static. make_input must fill it before any benchmark runs; after that it is only
// read.
input &the_input()
{
    static input in;
    return in;
}

// Shifting out the bytes writes little-endian order, as WAV headers require, whatever the host's
// own order: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(FILE *f, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void put16(FILE *f, uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

bool make_input(double seconds)
{
    input &in = the_input();
    const size_t frames = static_cast<size_t>(seconds * in_rate);
    in.seconds = double(frames) / in_rate;
    in.samples.resize(frames * channels);
    uint32_t noise = 1;
    for (size_t f = 0; f < frames; f++) {
        // Time restarts every second. Both tones have whole-number frequencies, so they complete
        // full cycles and join without a jump at the seam.
        const double t = double(f % in_rate) / in_rate;
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits give a fraction in [0, 1), so n stays within -0.025 to 0.025. With the
        // 0.3 tones the peak is at most 0.325, about 10650 of 32767, so the conversion to int16_t
        // can't overflow.
        const double n = (double(noise >> 8) / 16777216.0 - 0.5) * 0.05;
        const double l = 0.3 * std::sin(2 * 3.14159265358979 * 997 * t) + n;
        const double r = 0.3 * std::sin(2 * 3.14159265358979 * 15013 * t) - n;
        in.samples[2 * f] = static_cast<int16_t>(std::lround(l * 32767));
        in.samples[2 * f + 1] = static_cast<int16_t>(std::lround(r * 32767));
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/resample_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return false;
    }
    in.wav = std::string(dir) + "/in.wav";
    FILE *f = std::fopen(in.wav.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const uint32_t bytes = static_cast<uint32_t>(in.samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36. For 60 s
    // the data is 60 * 44100 * 4 = 10584000 bytes, and the field holds 10584036.
    put32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, channels);
    put32(f, in_rate);
    put32(f, in_rate * channels * 2);
    put16(f, channels * 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, bytes);
    std::fwrite(in.samples.data(), 2, in.samples.size(), f);
    // Buffered data may reach the disk only at the close, so a failure there counts as a failed
    // write.
    return std::fclose(f) == 0;
}

// Paths are cut from the end of wav: dropping 6 characters ("in.wav") leaves the directory with
// its slash, dropping 7 the directory alone. rmdir takes only an empty directory, so both files go
// first. An empty wav means no file was named, and nothing is done.
void remove_input()
{
    const std::string &wav = the_input().wav;
    if (!wav.empty()) {
        std::remove(wav.c_str());
        std::remove((wav.substr(0, wav.size() - 6) + "out.wav").c_str());
        rmdir(wav.substr(0, wav.size() - 7).c_str());
    }
}

double thread_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// sox's CPU (user and system) for the conversion; < 0 when it failed.
double run_sox()
{
    const std::string &wav = the_input().wav;
    const std::string out = wav.substr(0, wav.size() - 6) + "out.wav";
    std::vector<std::string> args = {"sox", "-D", "-V1", wav, "-r", "48000", out, "rate", "-v"};
    // These pointers refer into the strings of args, which must stay alive and unchanged until the
    // spawn; the list ends with a null pointer.
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage use{};
    // wait4 returns the usage of this one child, so earlier sox runs don't add to the figure. A
    // signal or a non-zero exit status counts as failure.
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(use.ru_utime.tv_sec) + double(use.ru_utime.tv_usec) * 1e-6 +
           double(use.ru_stime.tv_sec) + double(use.ru_stime.tv_usec) * 1e-6;
}

void sox_rate_v(benchmark::State &state)
{
    for (auto _ : state) {
        const double cpu = run_sox();
        if (cpu < 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(cpu);
        state.counters["cpu_per_audio_s"] = cpu / the_input().seconds;
    }
}

// The module's CPU over the whole input, period by period, one instance
// made per iteration (not timed).
void module(benchmark::State &state, const char *set)
{
    const alg_cfg in = {in_rate, channels, AUDIO_FORMAT_PCM_16_BIT, ALL_INTERLACED, 0, 20000, 0, 0};
    const alg_cfg out = {out_rate, channels, AUDIO_FORMAT_PCM_16_BIT, ALL_INTERLACED, 0, 20000,
                         0,        0};
    const uint32_t in_frames = get_period_size(&in), out_frames = get_period_size(&out);
    std::vector<int16_t> dst(size_t{out_frames} * channels);
    // Both module benchmarks and all repetitions share these samples, so process must leave its
    // input unwritten; the cast below only fits the buffer's non-const pointer.
    const std::vector<int16_t> &src = the_input().samples;
    for (auto _ : state) {
        alg_handle *h = nullptr;
        if (packtest::construct(resample_module_itf(), alg_module_cfg{in, out}, nullptr, &h) != 0) {
            state.SkipWithError("the module refused the stream");
            return;
        }
        void *parms = alg_parms_create(set);
        const int32_t r = h->command(h, ALG_CMD_SET_PARAMETERS, 0, parms, nullptr, nullptr);
        // Released before the result is examined, so that the refusal path frees it too.
        alg_parms_destroy(parms);
        if (r != 0) {
            packtest::teardown(resample_module_itf(), h);
            state.SkipWithError("the module refused its parameters");
            return;
        }
        alg_buffer a = {in_frames * channels * 2, in_frames * channels, 2, 0, nullptr};
        alg_buffer b = {out_frames * channels * 2, out_frames * channels, 2, 0, dst.data()};
        const double start = thread_seconds();
        // Only whole periods are processed; a shorter tail would be skipped. At 882 frames per 20
        // ms, 60 s is exactly 3000 periods. Each output period overwrites the last in dst.
        for (size_t at = 0; at + size_t{in_frames} * channels <= src.size();
             at += size_t{in_frames} * channels) {
            a.data = const_cast<int16_t *>(src.data() + at);
            benchmark::DoNotOptimize(h->process(h, &a, &b));
        }
        const double cpu = thread_seconds() - start;
        packtest::teardown(resample_module_itf(), h);
        state.SetIterationTime(cpu);
        state.counters["cpu_per_audio_s"] = cpu / the_input().seconds;
    }
}

class resample_reporter : public algbench::checked_reporter {
public:
    resample_reporter() : checked_reporter("the soxr engine took more CPU than sox rate -v") {}

protected:
    void report_goals() override
    {
        // These names must match the ones registered in main and the counter set by the
        // benchmarks.
        const double sox = counter_of("sox_rate_v", "cpu_per_audio_s");
        const double soxr = counter_of("module_soxr", "cpu_per_audio_s");
        const double speex = counter_of("module_speex_q10", "cpu_per_audio_s");
        std::printf("CPU per second of audio, 44.1 to 48 kHz stereo 16-bit:\n");
        std::printf("  sox rate -v          %8.3f ms\n", sox * 1e3);
        std::printf("  module, engine=soxr  %8.3f ms\n", soxr * 1e3);
        std::printf("  module, speex q10    %8.3f ms (%.2f times sox)\n", speex * 1e3,
                    sox > 0 ? speex / sox : 0.0);
        // A goal of 1: the smoke margin of an absolute figure (twice) applies.
        judge("soxr module/sox -v", sox > 0 ? soxr / sox : 0.0, 1.0, algbench::goal_kind::absolute);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    algbench::take_run_mode(&argc, argv);
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
        std::printf("sox is not installed: nothing to compare with\n");
        return 77;
    }
    if (!make_input(algbench::smoke() ? 4.0 : 60.0)) {
        std::fprintf(stderr, "cannot write the input file\n");
        return 1;
    }
    // Aggregates exist only with more than one repetition, so the single smoke repetition must
    // report its plain run.
    const int repetitions = algbench::smoke() ? 1 : 5;
    for (auto *b : {benchmark::RegisterBenchmark("sox_rate_v", sox_rate_v),
                    benchmark::RegisterBenchmark("module_soxr", module, "engine=soxr"),
                    benchmark::RegisterBenchmark("module_speex_q10", module, "quality=10")}) {
        // Manual time makes the library use the CPU seconds passed to SetIterationTime. The fixed
        // single iteration stops it from repeating the whole conversion to reach a minimum time.
        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
        if (repetitions > 1) {
            b->ReportAggregatesOnly(true);
        }
    }
    resample_reporter reporter;
    const int result = algbench::run_benchmarks(argc, argv, reporter);
    remove_input();
    return result;
}
