// The calls of a batch: from a list file, from folders paired by name, or
// from the values of a sweep (the grid of several), and the share of one
// shard of them.
#ifndef ALGCHAIN_TOOL_BATCH_CALLS_H
#define ALGCHAIN_TOOL_BATCH_CALLS_H

#include <cstddef>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace algtool {

// One setting of a sweep: the key and the value as the parameter string
// gets it ("gain_db", "-20").
using sweep_setting = std::pair<std::string, std::string>;

struct batch_call {
    size_t index = 0;         // in the whole list, before sharding
    std::string label;        // what the summary calls it: IN, and the sweep's settings
    std::string in, out;      // the forward files
    std::string ref, revout;  // the reverse files; empty: no reverse
    std::vector<sweep_setting> sweep;
    std::string where;  // "LIST:LINE" for a call of a list, for messages
};

struct sweep_axis {
    std::string key;
    std::vector<std::string> values;
};

// Whether the options ask for more than one call (--batch, --in-dir,
// --sweep).
bool is_batch(const options &o);

// "IN OUT [REF REVOUT]" per line, blank or tab separated, '#' to the end of
// the line a comment. `name` is the list's, for messages. Throws
// usage_error naming the line.
std::vector<batch_call> read_call_list(std::istream &in, const std::string &name);

// The audio files of in_dir by name, each to the same name in out_dir, with
// the same name in ref_dir as the reference (NAME.reverse.EXT of out_dir
// its output). Throws tool_error.
std::vector<batch_call> pair_directories(const std::string &in_dir, const std::string &out_dir,
                                         const std::string &ref_dir);

// KEY=FROM:TO:STEP (TO included when a step reaches it) or KEY=V1,V2,...
// Throws usage_error.
sweep_axis parse_sweep(const std::string &text);

// Each call once per point of the grid of the axes, its outputs named with
// the settings: out.KEY=V.wav beside OUT, or under out_dir when given.
std::vector<batch_call> expand_sweeps(const std::vector<batch_call> &calls,
                                      const std::vector<sweep_axis> &axes,
                                      const std::string &out_dir);

// "K/N": shard K (from 0) of N. Throws usage_error.
std::pair<size_t, size_t> parse_shard(const std::string &text);

// Every n-th call from the k-th.
std::vector<batch_call> take_shard(const std::vector<batch_call> &calls, size_t k, size_t n);

// The calls the options ask for, numbered, sharded. Throws usage_error or
// tool_error.
std::vector<batch_call> batch_calls(const options &o);

}  // namespace algtool

#endif
