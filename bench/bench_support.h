// What the benchmarks share: a console reporter that remembers whether any
// benchmark reported an error or a goal broke, so that such a run exits
// non-zero (the smoke tests rely on it), and keeps the figures each
// benchmark came to for the goals printed after the report.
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
    std::map<std::string, double> counters;
    bool median = false;  // from the median over repetitions
    int runs = 0;         // runs in the mean, and their time
    double time_sum = 0;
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
        } else if (!f.median) {
            f.runs++;
            f.time_sum += r.GetAdjustedRealTime();
            f.time = f.time_sum / f.runs;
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

// Runs the registered benchmarks through reporter; 1 when one failed or a
// goal broke.
inline int run_benchmarks(int argc, char **argv, checked_reporter &reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int result = 0;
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
