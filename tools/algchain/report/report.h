// What the tool prints and writes: the progress bar, the run summary (as
// text, JSON and an HTML page), the check report and the graph.
#ifndef ALGCHAIN_TOOL_REPORT_H
#define ALGCHAIN_TOOL_REPORT_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "call_report.h"
#include "host.h"
#include "signal_stats.h"
#include "timing.h"

namespace algtool {

// "[#########...........]  45%  2.3 / 5.0 s" in `width` bar cells.
std::string format_progress(uint64_t done, uint64_t total, double done_s, double total_s,
                            int width = 30);

// Redraws the bar on stderr at most every 100 ms, only on a terminal.
class progress_bar {
public:
    progress_bar(bool enabled, uint64_t total, double total_s);
    ~progress_bar();
    void update(uint64_t done, double done_s);
    void finish();  // erases the bar

private:
    bool enabled_;
    bool drawn_ = false;
    uint64_t total_;
    double total_s_;
    double last_ = -1;
};

// One direction of a run.
struct run_direction_summary {
    bool used = false;
    std::string in_path, out_path;
    uint64_t periods = 0;
    uint64_t in_frames = 0, out_frames = 0;
    alg_cfg in_cfg{}, out_cfg{};             // the chain's first input, last output
    std::string in_wav_type, out_wav_type;   // "PCM_16"
    const signal_stats *in_level = nullptr;  // levels of the input and the output
    const signal_stats *out_level = nullptr;
    period_times::stats chain;                  // the whole call per period
    const period_times *chain_ticks = nullptr;  // per period, for the pictures
    double deadline_ns = 0;                     // the period
    uint64_t overruns = 0;                      // periods whose whole call took longer
    bool has_latency = false;
    double latency_ms = 0;  // the sum of the modules' latencies
};

struct module_timing {
    uint32_t index = 0;
    std::string name;
    uint64_t calls[2] = {0, 0};
    period_times::stats time[2];  // per period: mean, p99, worst
    const period_times *ticks[2] = {nullptr, nullptr};
    int64_t latency_frames[2] = {-1, -1};  // -1: the module answers no latency query
    double latency_ms[2] = {0, 0};
    int64_t nonfinite[2] = {-1, -1};  // NaN and infinities read as 0; -1: no such count
};

struct erle_result {
    bool measured = false;
    double db = 0;
    uint64_t periods = 0;  // far-end-only periods it was measured over
    // Over time: per stretch of `stride` forward periods, NaN where the far
    // end never talked alone.
    std::vector<double> per_stretch;
    size_t stride = 1;
};

// A --set-at string and where it landed.
struct timeline_set_summary {
    std::string given;        // "2.5:gain_db=-20", as on the command line
    std::string parameters;   // "gain_db=-20"
    bool by_period = false;   // asked as P<n>
    double seconds = 0;       // asked in seconds
    uint64_t period = 0;      // the forward period it goes before, from 0
    double start_s = 0;       // that period's start
    bool beyond_end = false;  // past the forward input's last frame
    bool applied = false;
    double set_us = 0;             // the set's own time, between two periods
    std::string via = "--set-at";  // what asked for it: run's option, live's "set"
};

struct run_summary {
    std::string command = "run";  // what ran the chain: run, live
    std::string text;             // the summary as the command printed it; empty: run's
    std::string chain;
    bool by_index = false;
    bool profile = true;
    run_direction_summary dir[2];
    double audio_s = 0;  // the longer of the two inputs
    double wall_s = 0;   // inside the chain's processing calls
    double cpu_s = 0;    // CPU time of the whole loop, files included
    std::vector<module_timing> modules;
    std::string clock_source;
    double clock_overhead_ns = 0;  // of one timed interval, taken off each time
    double tick_ns = 1, overhead_ticks = 0;
    erle_result erle;
    call_result call;                            // --near and --echo
    std::vector<timeline_set_summary> timeline;  // --set-at, in time order
    std::vector<std::string> warnings;
    // What the library finds wrong with the store for this chain (it built
    // anyway): the records, as lint and check --json give them.
    nlohmann::ordered_json store_findings = nlohmann::ordered_json::array();
};

std::string format_summary(const run_summary &s);

// Writes text to path; throws tool_error.
void write_file(const std::string &path, const std::string &text);

// --json FILE and --report FILE.html, as the options ask.
void write_outputs(const options &o, const run_summary &s, const chain_desc &desc);
std::string format_json(const run_summary &s, const chain_desc &desc);

// What produced a report: the command line, the store and chain, the
// parameters set, the tool's version and the date.
struct report_origin {
    std::vector<std::string> command_line;  // argv as given
    std::string store, chain;
    std::vector<std::string> parameters;  // --set, in the order set
    std::string version;                  // "algchain 1.0.0"
    std::string date;                     // UTC, "2024-05-01T12:00:00Z"
};

// The origin of a run under these options, dated now.
report_origin origin_of(const options &o);

std::string format_html(const run_summary &s, const chain_desc &desc,
                        const report_origin &origin = {});

// The tick values of a chart axis from lo to hi: steps of 1, 2 or 5 times
// a power of ten, about `target` of them; on a logarithmic axis the 1, 2
// and 5 of each decade (only the decades when there are many).
std::vector<double> axis_ticks(double lo, double hi, bool log, int target = 6);

// A tick's label: "500", "2k", "0.05".
std::string tick_label(double v);

// "48000 Hz, 2 ch, PCM_16_BIT, NONE_INTERLACED, 20000 us (960 frames)", or
// "none" for an absent configuration.
std::string format_cfg(const alg_cfg &cfg);

// The check report of one chain that was built.
std::string format_chain(const chain_desc &desc);

// The check report of one chain that failed to build: the result and the
// library's WARN and ERROR lines.
std::string format_failure(const std::string &name, bool by_index, int32_t code,
                           const std::vector<lib_log_line> &log, const std::string &hint);

// Graphviz source of a built chain.
std::string format_dot(const chain_desc &desc);

}  // namespace algtool

#endif
