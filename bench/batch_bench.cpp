// algchain run --batch on N cores against the same calls one after another,
// in turns in one process: the example voice call (both directions) over
// recorded-length calls. The figure is N x T(N) / T(1), 1 when the batch
// scales perfectly; the goal, a batch at least 0.8 x N times as fast as
// the calls one by one, is a figure of at most 1.25.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_run.h"
#include "bench_support.h"
#include "pcm.h"

namespace {

// A full run: 100 calls of 10 s on up to 8 cores; a smoke run: 8 calls of
// 4 s on 2; --jobs=N sets the cores.
struct batch_shape {
    size_t calls;
    double seconds;
    unsigned jobs;
};

unsigned cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                        : 1;
}

unsigned g_jobs = 0;  // --jobs=N, else as the run's kind says

batch_shape shape()
{
    if (algbench::smoke()) {
        return {8, 4, g_jobs > 0 ? g_jobs : 2};
    }
    return {100, 10, g_jobs > 0 ? g_jobs : std::min(8u, cores())};
}

// Takes --jobs=N out of argv.
void take_jobs(int *argc, char **argv)
{
    int kept = 0;
    for (int i = 0; i < *argc; i++) {
        const std::string a = argv[i];
        if (i > 0 && a.rfind("--jobs=", 0) == 0) {
            g_jobs = static_cast<unsigned>(std::max(1, std::atoi(a.c_str() + 7)));
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
}

// The microphone (24 kHz stereo, the near end over the echo) and the far
// end (16 kHz mono) of one call.
void write_call(const std::string &dir, double seconds)
{
    const auto frames = static_cast<size_t>(seconds * 24000);
    std::vector<int16_t> mic(frames * 2), far(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < far.size(); i++) {
        far[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 300 * i / 16000.0) *
                                      std::sin(2 * M_PI * 0.7 * i / 16000.0));
    }
    for (size_t i = 0; i < frames; i++) {
        const double echo = 0.3 * far[i * 2 / 3];
        const double near = 4000 * std::sin(2 * M_PI * 220 * i / 24000.0) *
                            (std::fmod(i / 24000.0, 3.0) < 1 ? 1 : 0);
        mic[2 * i] = mic[2 * i + 1] = static_cast<int16_t>(echo + near);
    }
    algtool::wav_writer m(dir + "/mic.wav", 24000, 2, AUDIO_FORMAT_PCM_16_BIT);
    m.write(mic.data(), frames);
    m.close();
    algtool::wav_writer f(dir + "/far.wav", 16000, 1, AUDIO_FORMAT_PCM_16_BIT);
    f.write(far.data(), far.size());
    f.close();
}

// The batch's options, as the command line gives them.
algtool::options batch_options(const std::string &list, unsigned jobs)
{
    const std::vector<std::string> args = {"algchain",
                                           "run",
                                           "--store",
                                           BENCH_EXAMPLE_STORE,
                                           "--chain",
                                           "voice_call",
                                           "--by-index",
                                           "--module-path",
                                           BENCH_LIB_DIR,
                                           "--batch",
                                           list,
                                           "-j",
                                           std::to_string(jobs),
                                           "--no-progress"};
    std::vector<const char *> argv;
    for (const auto &a : args) {
        argv.push_back(a.c_str());
    }
    return algtool::parse_options(static_cast<int>(argv.size()), argv.data());
}

double run_seconds(const algtool::options &o)
{
    const auto calls = algtool::batch_calls(o);
    std::vector<std::string> findings;
    const auto t0 = std::chrono::steady_clock::now();
    const auto records = algtool::run_calls(o, calls, false, findings);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const auto &r : records) {
        if (!r.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", r.call.c_str(), r.error.c_str());
            return -1;
        }
    }
    return s;
}

void batch_against_one_by_one(benchmark::State &state)
{
    const batch_shape b = shape();
    std::string dir = (std::filesystem::temp_directory_path() / "algchain_batch_bench_XXXXXX");
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    write_call(dir, b.seconds);
    {
        std::ofstream list(dir + "/calls.txt");
        for (size_t i = 0; i < b.calls; i++) {
            list << dir << "/mic.wav " << dir << "/out" << i << ".wav " << dir << "/far.wav " << dir
                 << "/rev" << i << ".wav\n";
        }
    }
    // The quickest of the turns on each side: load on the machine only ever
    // adds time, and more to the side that wants more cores.
    double one = 0, many = 0;
    for (auto _ : state) {
        // In turns, so that the machine's load meets both alike.
        const double t1 = run_seconds(batch_options(dir + "/calls.txt", 1));
        const double tn = run_seconds(batch_options(dir + "/calls.txt", b.jobs));
        if (t1 <= 0 || tn <= 0) {
            state.SkipWithError("a call failed");
            break;
        }
        one = one > 0 ? std::min(one, t1) : t1;
        many = many > 0 ? std::min(many, tn) : tn;
        state.SetIterationTime(t1 + tn);
    }
    std::filesystem::remove_all(dir);
    state.counters["one_by_one_s"] = one;
    state.counters["batch_s"] = many;
    state.counters["jobs"] = b.jobs;
}

class batch_reporter : public algbench::checked_reporter {
public:
    batch_reporter() : checked_reporter("a batch scales less than its goal over the cores") {}

protected:
    void report_goals() override
    {
        const double one = counter_of("batch", "one_by_one_s");
        const double many = counter_of("batch", "batch_s");
        const double jobs = counter_of("batch", "jobs");
        const batch_shape b = shape();
        std::printf("%zu calls of %.0f s (the example voice call, both directions):\n", b.calls,
                    b.seconds);
        std::printf("  one after another  %8.3f s\n", one);
        std::printf("  -j %-2.0f              %8.3f s  (%.2f x as fast)\n", jobs, many,
                    many > 0 ? one / many : 0.0);
        judge("N x T(N) / T(1)", one > 0 ? jobs * many / one : 0.0, 1.25);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    algbench::take_run_mode(&argc, argv);
    take_jobs(&argc, argv);
    if (cores() < 2) {
        std::printf("one core: nothing to run in parallel\n");
        return 77;
    }
    const int repetitions = algbench::smoke() ? 1 : 3;
    auto *b = benchmark::RegisterBenchmark("batch", batch_against_one_by_one);
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(algbench::smoke() ? 4 : 2);
    b->Repetitions(repetitions);
    if (repetitions > 1) {
        b->ReportAggregatesOnly(true);
    }
    batch_reporter reporter;
    return algbench::run_benchmarks(argc, argv, reporter);
}
