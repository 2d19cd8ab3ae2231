// A console reporter that remembers whether any benchmark reported an error,
// so that a run whose benchmarks broke exits non-zero (the smoke tests rely
// on it).
#ifndef ALGCHAIN_BENCH_SUPPORT_H
#define ALGCHAIN_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace algbench {

class checked_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            failed_ = failed_ || r.error_occurred;
        }
    }

    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

// Runs the registered benchmarks through reporter; 1 when one failed.
inline int run_benchmarks(int argc, char **argv, checked_reporter &reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed()) {
        std::fprintf(stderr, "a benchmark failed\n");
        return 1;
    }
    return 0;
}

}  // namespace algbench

#endif
