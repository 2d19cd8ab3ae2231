/*
 * Turns the JSON object of a call into a call_record, and a set of records into one summary with
 * its text tables. set_run reads the figures out of a run's object; record_of takes the "batch"
 * member off a line and hands the remainder to set_run, and read_records does so for a whole
 * stream. summarize_calls sorts the records and folds their figures into one measure_summary per
 * row of measure_defs, which format_batch_summary lays out. A record's values are matched to those
 * rows by position alone, so records must be filled and summarized with the same table.
 */
#include "batch_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "options.h"

namespace algtool {

namespace {

using json = nlohmann::ordered_json;

// The measures a run reports, where its JSON object holds them.
struct measure_def {
    const char *name;
    const char *short_name;
    // JSON pointer from the root of run's object, without the "batch" member.
    const char *pointer;
    bool worse_low;
};

// The row number is the k of summarize_measure and the position in call_record::values; the row
// order is also the order of the lines and columns printed.
constexpr measure_def measure_defs[] = {
    {"forward input RMS (dBFS)", "in rms", "/directions/forward/input/level/rms_dbfs", false},
    {"forward input peak (dBFS)", "in peak", "/directions/forward/input/level/peak_dbfs", false},
    {"forward output RMS (dBFS)", "out rms", "/directions/forward/output/level/rms_dbfs", false},
    {"forward output peak (dBFS)", "out peak", "/directions/forward/output/level/peak_dbfs", false},
    {"forward clipped samples", "clipped", "/directions/forward/output/level/clipped_samples",
     false},
    {"forward CPU p99 (us)", "cpu p99", "/directions/forward/chain_time/p99_us", false},
    {"forward CPU worst (us)", "cpu worst", "/directions/forward/chain_time/worst_us", false},
    {"forward overruns", "overruns", "/directions/forward/deadline_overruns", false},
    {"reverse input RMS (dBFS)", "rev in rms", "/directions/reverse/input/level/rms_dbfs", false},
    {"reverse output RMS (dBFS)", "rev out rms", "/directions/reverse/output/level/rms_dbfs",
     false},
    {"reverse output peak (dBFS)", "rev out peak", "/directions/reverse/output/level/peak_dbfs",
     false},
    {"reverse clipped samples", "rev clipped", "/directions/reverse/output/level/clipped_samples",
     false},
    {"reverse CPU p99 (us)", "rev cpu p99", "/directions/reverse/chain_time/p99_us", false},
    {"reverse CPU worst (us)", "rev cpu worst", "/directions/reverse/chain_time/worst_us", false},
    {"reverse overruns", "rev overruns", "/directions/reverse/deadline_overruns", false},
    {"ERLE (dB)", "erle", "/erle/db", true},
    // With --near and --echo: the call against its known parts.
    {"true ERLE (dB)", "true erle", "/call/erle_db", true},
    {"near talker SDR in double talk (dB)", "dt sdr", "/call/double_talk/sdr_db", true},
};

double value_at(const json &run, const char *pointer)
{
    const json::json_pointer p(pointer);
    // The const at() throws on a path that is not there, so contains() is asked first. A null or a
    // string at the path counts as no figure too.
    if (!run.contains(p) || !run.at(p).is_number()) {
        return std::nan("");
    }
    return run.at(p).get<double>();
}

// Over the calls that report it, in index order: the same calls give the
// same figures however they were split.
measure_summary summarize_measure(size_t k, const std::vector<call_record> &calls)
{
    const measure_def &d = measure_defs[k];
    measure_summary m;
    m.name = d.name;
    m.short_name = d.short_name;
    m.worse_low = d.worse_low;
    double sum = 0;
    for (const call_record &c : calls) {
        const double v = c.error.empty() && k < c.values.size() ? c.values[k] : std::nan("");
        // Stored even when NaN, so that values[i] stays the figure of calls[i]; sweep_table
        // indexes it that way.
        m.values.push_back(v);
        if (std::isnan(v)) {
            continue;
        }
        // The comparison is strict, so the first of equal values keeps the place: ERLE of 12, 9
        // and 9 names the second call as the worst.
        const bool worse = m.count == 0 || (d.worse_low ? v < m.worst : v > m.worst);
        m.min = m.count == 0 ? v : std::min(m.min, v);
        m.max = m.count == 0 ? v : std::max(m.max, v);
        if (worse) {
            m.worst = v;
            m.worst_call = c.call;
        }
        sum += v;
        m.count++;
    }
    // The 0 for an empty measure is never printed, as summarize_calls drops measures with a count
    // of 0.
    m.mean = m.count > 0 ? sum / static_cast<double>(m.count) : 0;
    return m;
}

// Columns padded to their widest cell, the first left-aligned.
std::string table_text(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> width;
    for (const auto &r : rows) {
        width.resize(std::max(width.size(), r.size()), 0);
        for (size_t i = 0; i < r.size(); i++) {
            width[i] = std::max(width[i], r[i].size());
        }
    }
    std::string out;
    for (const auto &r : rows) {
        std::string line = " ";
        for (size_t i = 0; i < r.size(); i++) {
            const std::string pad(width[i] - r[i].size(), ' ');
            // The last column is left-aligned as well, since it holds words (the worst call, or
            // "failed"); the columns between are figures and line up on the right.
            line += " " + (i == 0 || i + 1 == r.size() ? r[i] + pad : pad + r[i]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

std::string sweep_table(const batch_summary &s)
{
    std::vector<std::vector<std::string>> rows(1);
    rows[0] = s.sweep_keys;
    for (const auto &m : s.measures) {
        rows[0].push_back(m.short_name);
    }
    // The column of the "failed" marks has no heading.
    rows[0].push_back("");
    for (size_t i = 0; i < s.calls.size(); i++) {
        const call_record &c = s.calls[i];
        std::vector<std::string> row;
        for (const auto &setting : c.sweep) {
            row.push_back(setting.second);
        }
        // A call without sweep settings gets empty cells here, so that its measures still start
        // under their own headings.
        row.resize(s.sweep_keys.size());
        for (const auto &m : s.measures) {
            row.push_back(std::isnan(m.values[i]) ? "-" : two_decimals(m.values[i]));
        }
        row.push_back(c.error.empty() ? "" : "failed");
        rows.push_back(std::move(row));
    }
    return table_text(rows);
}

}  // namespace

std::string two_decimals(double v)
{
    // snprintf cuts a longer figure at 47 characters instead of writing past the buffer.
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

void set_run(call_record &r, const json &run)
{
    // Indent -1 keeps the object on one line. With the replace handler, bytes that are not UTF-8
    // become U+FFFD, where the default handler would throw.
    r.run = run.dump(-1, ' ', false, json::error_handler_t::replace);
    r.chain =
        run.contains("chain") && run["chain"].is_string() ? run["chain"].get<std::string>() : "";
    // Without this, a second set_run on the same record would append after the old figures and
    // break the match with measure_defs.
    r.values.clear();
    for (const measure_def &d : measure_defs) {
        r.values.push_back(value_at(run, d.pointer));
    }
}

call_record record_of(const json &line)
{
    // A parsed 3 is stored as unsigned and passes, -1 or 3.0 does not. An object built in code
    // from a signed int is refused too, so the index has to be set from an unsigned type.
    if (!line.is_object() || !line.contains("batch") || !line["batch"].is_object() ||
        !line["batch"].contains("index") || !line["batch"]["index"].is_number_unsigned()) {
        throw tool_error("not the line of a batch's call (no \"batch\" with its \"index\")");
    }
    const json &b = line["batch"];
    call_record r;
    r.index = b["index"].get<size_t>();
    r.call = b.value("call", "");
    r.error = b.contains("error") && b["error"].is_string() ? b["error"].get<std::string>() : "";
    r.report =
        b.contains("report") && b["report"].is_string() ? b["report"].get<std::string>() : "";
    if (b.contains("sweep") && b["sweep"].is_object()) {
        for (const auto &[key, value] : b["sweep"].items()) {
            // A value that is not a string keeps its JSON spelling: 0.5 becomes "0.5".
            r.sweep.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
        }
    }
    // A failed call keeps an empty run and no values, which summarize_measure reads as NaN for
    // each measure.
    if (r.error.empty()) {
        json run = line;
        run.erase("batch");
        set_run(r, run);
    }
    return r;
}

std::vector<call_record> read_records(std::istream &in, const std::string &name)
{
    std::vector<call_record> out;
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank lines are counted before they are skipped, so the number in a message is the
        // line's place in the file.
        number++;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        try {
            out.push_back(record_of(json::parse(line)));
        } catch (const json::exception &e) {
            // Covers text that is not JSON and also a member of the wrong type, such as a "call"
            // that is a number, which value() in record_of throws on.
            throw tool_error(name + ":" + std::to_string(number) + ": " + e.what());
        } catch (const tool_error &e) {
            throw tool_error(name + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return out;
}

batch_summary summarize_calls(std::vector<call_record> calls)
{
    std::stable_sort(calls.begin(), calls.end(),
                     [](const call_record &a, const call_record &b) { return a.index < b.index; });
    // After the sort, equal indexes are neighbours, so one pass over adjacent pairs finds them.
    for (size_t i = 1; i < calls.size(); i++) {
        if (calls[i].index == calls[i - 1].index) {
            throw tool_error("call " + std::to_string(calls[i].index) +
                             " is there twice (the same shard given twice?)");
        }
    }
    batch_summary s;
    s.calls = std::move(calls);
    for (const call_record &c : s.calls) {
        s.failed += c.error.empty() ? 0 : 1;
        for (const auto &setting : c.sweep) {
            // A linear search instead of a set, because the keys must stay in the order they are
            // first met.
            if (std::find(s.sweep_keys.begin(), s.sweep_keys.end(), setting.first) ==
                s.sweep_keys.end()) {
                s.sweep_keys.push_back(setting.first);
            }
        }
    }
    for (size_t k = 0; k < std::size(measure_defs); k++) {
        measure_summary m = summarize_measure(k, s.calls);
        if (m.count > 0) {
            s.measures.push_back(std::move(m));
        }
    }
    return s;
}

std::string format_batch_summary(const batch_summary &s)
{
    std::string out = "batch: " + std::to_string(s.calls.size()) + " call(s), " +
                      std::to_string(s.failed) + " failed\n";
    if (s.failed > 0) {
        out += "failed calls:\n";
        for (const call_record &c : s.calls) {
            if (!c.error.empty()) {
                out += "  " + c.call + ": " + c.error + "\n";
            }
        }
    }
    if (!s.measures.empty()) {
        std::vector<std::vector<std::string>> rows = {
            {"measure", "calls", "mean", "min", "max", "worst call"}};
        for (const auto &m : s.measures) {
            rows.push_back({m.name, std::to_string(m.count), two_decimals(m.mean),
                            two_decimals(m.min), two_decimals(m.max), m.worst_call});
        }
        out += table_text(rows);
    }
    if (!s.sweep_keys.empty()) {
        out += "sweep:\n" + sweep_table(s);
    }
    return out;
}

}  // namespace algtool
