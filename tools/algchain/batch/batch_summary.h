// What a batch came to, from its calls' JSON objects: a batch computes it
// from the objects its calls made, summarize from the lines of its --json
// files, so that the shards of a corpus merge into the table the whole
// batch prints.
#ifndef ALGCHAIN_TOOL_BATCH_SUMMARY_H
#define ALGCHAIN_TOOL_BATCH_SUMMARY_H

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace algtool {

// One call as its JSON line holds it: run's summary object with a "batch"
// member that names the call.
struct call_record {
    size_t index = 0;
    std::string call;
    std::string error;  // empty when it ran
    std::vector<std::pair<std::string, std::string>> sweep;
    std::string report;  // its own report, or empty
    std::string run;     // run's object as one line of JSON; empty for a failed call
    std::string chain;
    std::vector<double> values;  // each measure the summary knows, NaN where none
};

// Fills in the call's run object: its text, chain and measures.
void set_run(call_record &r, const nlohmann::ordered_json &run);

// A call's record from its line; throws tool_error on a line that is no
// call of a batch.
call_record record_of(const nlohmann::ordered_json &line);

// The JSON lines of a stream ("FILE" names it in messages); throws tool_error.
std::vector<call_record> read_records(std::istream &in, const std::string &name);

// One measure over the calls that report it.
struct measure_summary {
    std::string name;        // "forward output RMS (dBFS)"
    std::string short_name;  // "out rms", a column of the sweep table
    bool worse_low = false;  // the worst value is the lowest (ERLE)
    size_t count = 0;
    double mean = 0, min = 0, max = 0, worst = 0;
    std::string worst_call;
    std::vector<double> values;  // per call, NaN where a call has none
};

struct batch_summary {
    std::vector<call_record> calls;  // by index
    size_t failed = 0;
    std::vector<measure_summary> measures;  // those any call reports
    std::vector<std::string> sweep_keys;    // in the order of the grid
};

// Sorts the records by index; throws tool_error when two share one.
batch_summary summarize_calls(std::vector<call_record> calls);

// "-20.51": a figure of the tables.
std::string two_decimals(double v);

// The table printed at the end of a batch and by summarize.
std::string format_batch_summary(const batch_summary &s);

// The batch's HTML report: the table, a distribution plot per measure, a
// plot of each measure against the value of a sweep, links to the calls'
// reports. `base` is the report's folder, which the links are relative to.
std::string format_batch_html(const batch_summary &s, const std::string &base);

}  // namespace algtool

#endif
