// What the benchmarks share: a console reporter that remembers whether any
// benchmark reported an error or a goal broke, so that such a run exits
// non-zero (the smoke tests rely on it), keeps the figures each benchmark
// came to for the goals printed after the report, and judges each goal.
//
// Two kinds of run. A full run (by hand, or on a quiet machine) judges every
// goal as written. A smoke run (--smoke, as CI runs it, briefly and on busy
// cores) checks that every path runs and holds each figure to a wide noise
// margin past its goal (smoke_limit), so that a broken path or a large
// regression fails it and noise does not; the goal's own verdict is printed
// as "not judged in smoke". --slow=WHAT asks a benchmark to make one of its
// measured paths twice as slow, to show that the smoke margin catches that.
#ifndef ALGCHAIN_BENCH_SUPPORT_H
#define ALGCHAIN_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace algbench {

// What the command line asked of the run as a whole (see run_benchmarks).
struct run_mode {
    bool smoke = false;
    std::string slow;       // the path --slow names, or empty
    bool slow_met = false;  // whether a benchmark asked for that path
};

inline run_mode &mode()
{
    static run_mode m;
    return m;
}

inline bool smoke()
{
    return mode().smoke;
}

// Whether --slow named this path.
inline bool slowed(const std::string &path)
{
    const bool yes = mode().slow == path;
    mode().slow_met = mode().slow_met || yes;
    return yes;
}

// How a goal is written: a ratio against a reference measured in the same
// run (1 means as fast as the reference), or an absolute figure.
enum class goal_kind { ratio, absolute };

// How far past its goal a smoke run lets a figure go: for a ratio, twice the
// goal's distance from 1 and at least 0.1 past the goal (1.05 becomes 1.15,
// 1.3 becomes 1.6, 1.5 becomes 2.0); for an absolute figure, twice the goal.
// Twenty smoke runs on two busy cores stay inside it, while a path made twice
// as slow near its goal does not.
constexpr double smoke_margin = 2.0;
constexpr double smoke_least_margin = 0.1;

inline double smoke_limit(double goal, goal_kind kind)
{
    if (kind == goal_kind::absolute) {
        return goal * smoke_margin;
    }
    return std::max(1 + smoke_margin * (goal - 1), goal + smoke_least_margin);
}

// The middle value (the upper one of an even count); 0 for none.
inline double median_of(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// What the runs of one benchmark came to: the median aggregate when there
// were repetitions, else the mean time of its runs and the counters of the
// last one.
struct figures {
    double time = 0;  // real time per iteration, in the benchmark's unit
    double cpu = 0;   // the CPU time of the same, which a busy machine moves less
    std::map<std::string, double> counters;
    bool median = false;  // from the median over repetitions
    int runs = 0;         // runs in the mean, and their time
    double time_sum = 0;
    double cpu_sum = 0;
};

class checked_reporter : public benchmark::ConsoleReporter {
public:
    // broken_message: written to stderr at the end when a goal broke, or null.
    explicit checked_reporter(const char *broken_message = nullptr)
        : broken_message_(broken_message)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            failed_ = failed_ || r.error_occurred;
            if (!r.error_occurred) {
                record(r);
            }
        }
    }

    // The console report's end, then the goals.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        report_goals();
    }

    bool failed() const { return failed_; }
    bool broken() const { return broken_; }
    const char *broken_message() const { return broken_message_; }

protected:
    // Prints each goal with whether it holds, noting each.
    virtual void report_goals() {}

    // The figures of a benchmark by its name; null when no run of it
    // succeeded.
    const figures *figures_of(const std::string &name) const
    {
        auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }
    // One counter of a benchmark's figures; 0 when there is none.
    double counter_of(const std::string &name, const std::string &counter) const
    {
        const figures *f = figures_of(name);
        if (f == nullptr) {
            return 0;
        }
        auto it = f->counters.find(counter);
        return it == f->counters.end() ? 0 : it->second;
    }
    bool any_median() const
    {
        for (const auto &f : figures_) {
            if (f.second.median) {
                return true;
            }
        }
        return false;
    }
    // Whether a goal held; one that broke makes the run fail.
    void note_goal(bool holds) { broken_ = broken_ || !holds; }

    // Prints "what: value (goal <= G) holds|BROKEN", or in a smoke run the
    // figure against its smoke limit with the goal itself not judged, and
    // notes the verdict that counts in this run. A value of 0 or less was
    // not measured, which fails either run. Returns whether it passed.
    bool judge(const std::string &what, double value, double goal,
               goal_kind kind = goal_kind::ratio, const char *unit = "")
    {
        if (value <= 0) {
            std::printf("%s: not measured\n", what.c_str());
            note_goal(false);
            return false;
        }
        bool holds = value <= goal;
        if (!smoke()) {
            std::printf("%s: %.3f%s (goal <= %.2f%s) %s\n", what.c_str(), value, unit, goal, unit,
                        holds ? "holds" : "BROKEN");
        } else {
            const double limit = smoke_limit(goal, kind);
            holds = value <= limit;
            std::printf("%s: %.3f%s (goal <= %.2f%s: not judged in smoke; smoke limit <= %.2f%s) "
                        "%s\n",
                        what.c_str(), value, unit, goal, unit, limit, unit,
                        holds ? "within the smoke limit" : "BEYOND THE SMOKE LIMIT");
        }
        note_goal(holds);
        return holds;
    }

private:
    void record(const Run &r)
    {
        const bool median = r.run_type == Run::RT_Aggregate;
        if (median && r.aggregate_name != "median") {
            return;
        }
        figures &f = figures_[r.run_name.function_name];
        if (median) {
            f.median = true;
            f.time = r.GetAdjustedRealTime();
            f.cpu = r.GetAdjustedCPUTime();
        } else if (!f.median) {
            f.runs++;
            f.time_sum += r.GetAdjustedRealTime();
            f.cpu_sum += r.GetAdjustedCPUTime();
            f.time = f.time_sum / f.runs;
            f.cpu = f.cpu_sum / f.runs;
        } else {
            return;
        }
        f.counters.clear();
        for (const auto &counter : r.counters) {
            f.counters[counter.first] = counter.second.value;
        }
    }

    const char *broken_message_;
    bool failed_ = false;
    bool broken_ = false;
    std::map<std::string, figures> figures_;
};

// Takes the arguments of ours (--smoke, --slow=WHAT) out of argv, so that
// the library sees only its own; call before registering benchmarks whose
// set depends on them, else run_benchmarks does it.
inline void take_run_mode(int *argc, char **argv)
{
    int kept = 0;
    for (int i = 0; i < *argc; i++) {
        const std::string a = argv[i];
        if (i > 0 && a == "--smoke") {
            mode().smoke = true;
        } else if (i > 0 && a.rfind("--slow=", 0) == 0) {
            mode().slow = a.substr(7);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
}

// Runs the registered benchmarks through reporter; 1 when one failed or a
// goal broke (in a smoke run: a figure went past its smoke limit).
inline int run_benchmarks(int argc, char **argv, checked_reporter &reporter)
{
    take_run_mode(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int result = 0;
    if (!mode().slow.empty() && !mode().slow_met) {
        std::fprintf(stderr, "--slow=%s: no benchmark that ran has that path\n",
                     mode().slow.c_str());
        result = 1;
    }
    if (reporter.failed()) {
        std::fprintf(stderr, "a benchmark failed\n");
        result = 1;
    }
    if (reporter.broken()) {
        if (reporter.broken_message() != nullptr) {
            std::fprintf(stderr, "%s\n", reporter.broken_message());
        }
        result = 1;
    }
    return result;
}

}  // namespace algbench

#endif
