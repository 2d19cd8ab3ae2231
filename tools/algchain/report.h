// What the tool prints: the progress bar, the run summary, the check report
// and the graph.
#ifndef ALGCHAIN_TOOL_REPORT_H
#define ALGCHAIN_TOOL_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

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
struct run_direction {
    bool used = false;
    std::string in_path, out_path;
    uint64_t periods = 0;
    uint64_t in_frames = 0, out_frames = 0;
    alg_cfg in_cfg{}, out_cfg{};            // the chain's first input, last output
    std::string in_wav_type, out_wav_type;  // "PCM_16"
};

struct module_timing {
    uint32_t index = 0;
    std::string name;
    uint64_t calls[2] = {0, 0};
    uint64_t cpu_ns[2] = {0, 0};  // thread CPU time inside process / reverse_process
};

struct run_summary {
    std::string chain;
    bool by_index = false;
    run_direction dir[2];
    double audio_s = 0;      // the longer of the two inputs
    double wall_s = 0;       // inside alg_chain_process and _reverse_process
    double chain_cpu_s = 0;  // thread CPU time of the same calls
    std::vector<module_timing> modules;
};

std::string format_summary(const run_summary &s);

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
