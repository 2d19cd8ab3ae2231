// One direction of a run: what tells forward and reverse apart (a constexpr
// record, as the library keeps one per direction) and the state of its
// files, buffers and times.
#ifndef ALGCHAIN_TOOL_RUN_DIRECTION_H
#define ALGCHAIN_TOOL_RUN_DIRECTION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algchain_host.h"
#include "call_report.h"
#include "options.h"
#include "pcm.h"
#include "sample_layout.h"
#include "signal_stats.h"
#include "timing.h"

namespace algtool {

struct direction_traits {
    uint32_t id;                     // ALG_CHAIN_FORWARD or ALG_CHAIN_REVERSE
    const char *name;                // "forward"
    const char *process_name;        // the exported call, for messages
    const char *input_word;          // "input", "reverse input"
    const char *takes_word;          // "forward", "in reverse"
    std::string options::*in_path;   // the file it reads
    std::string options::*out_path;  // the file it writes
    stream_arg options::*stream;     // the stream fields given on the line
};

inline const direction_traits forward_traits{
    ALG_CHAIN_FORWARD, "forward",        "alg_chain_process", "input",
    "forward",         &options::in_wav, &options::out_wav,   &options::stream,
};

inline const direction_traits reverse_traits{
    ALG_CHAIN_REVERSE, "reverse",         "alg_chain_reverse_process", "reverse input",
    "in reverse",      &options::ref_wav, &options::revout_wav,        &options::rstream,
};

inline const direction_traits *const run_directions[2] = {&forward_traits, &reverse_traits};

// Periods read and written per file call: large blocks, few system calls.
constexpr size_t block_bytes = 1u << 19;

struct run_direction {
    const direction_traits *traits = nullptr;
    std::unique_ptr<wav_reader> reader;  // null: the direction does not run
    std::unique_ptr<wav_writer> writer;
    alg_cfg in_cfg{}, out_cfg{};
    chain_edge in_edge, out_edge;  // the layouts of the first input and the last output
    uint32_t in_period_bytes = 0, out_period_bytes = 0;
    size_t block_periods = 1;
    // Input block: `in_ready` periods read, `in_next` the next to process.
    std::vector<uint8_t> in_block, out_block;
    size_t in_ready = 0, in_next = 0, out_fill = 0;
    size_t last_frames = 0;  // frames of the last period read (short at the end)
    bool at_end = false, done = false;
    uint64_t period_us = 0;
    uint64_t periods = 0;
    uint64_t in_frames = 0;
    uint64_t out_frames = 0;
    // Times per period: the whole call, and each module by chain position.
    period_times chain_ticks;
    uint64_t overruns = 0;  // periods whose whole call took longer than the period
    std::vector<period_times> module_ticks;
    signal_stats in_level, out_level;
    bool want_in_level = false;
    std::unique_ptr<output_keeper> kept;  // the output, when the run scores a call
    std::string out_path;
    std::string watched;  // the file the crash handler removes
};

}  // namespace algtool

#endif
