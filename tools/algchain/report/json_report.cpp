// The run summary as JSON (--json FILE); docs/algchain-json.md names every
// field.
#include <cmath>
#include <nlohmann/json.hpp>

#include "json_text.h"
#include "pcm.h"
#include "report.h"

namespace algtool {

namespace {

using json = nlohmann::ordered_json;

// dBFS, or null for silence (no finite level).
json db_value(double db)
{
    // The floor itself counts as silence. Both arms are built as json because the conditional
    // operator needs one common type, and nullptr and a double have none.
    return db <= level_floor_db ? json(nullptr) : json(db);
}

json cfg_json(const alg_cfg &c)
{
    return {{"sample_rate", c.sample_rate},
            {"channels", c.channel_num},
            {"format", format_short_name(c.format)},
            {"period_us", c.period},
            {"period_frames", c.period_size}};
}

// Gives null both for a missing level and for one that was never fed, so a reader can't mistake
// "not measured" for a very quiet signal.
json level_json(const signal_stats *lv)
{
    if (lv == nullptr || !lv->used()) {
        return nullptr;
    }
    return {{"peak_dbfs", db_value(peak_db(lv->peak()))},
            {"rms_dbfs", db_value(to_db(lv->mean_square()))},
            {"clipped_samples", lv->clipped()},
            {"samples", lv->samples()}};
}

json time_json(const period_times::stats &t)
{
    // The stats are in nanoseconds: a mean of 1500 becomes 1.5 us, while the total is divided by
    // 1e6, so 2,500,000 becomes 2.5 ms.
    return {{"mean_us", t.mean_ns / 1000.0},
            {"p99_us", t.p99_ns / 1000.0},
            {"worst_us", t.worst_ns / 1000.0},
            {"total_ms", t.total_ns / 1e6}};
}

json direction_json(const run_direction_summary &r)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    json x;
    x["input"] = {{"path", r.in_path},
                  {"frames", r.in_frames},
                  {"wav_type", r.in_wav_type},
                  {"config", cfg_json(r.in_cfg)},
                  {"level", level_json(r.in_level)}};
    x["output"] = {{"path", r.out_path},
                   {"frames", r.out_frames},
                   {"wav_type", r.out_wav_type},
                   {"config", cfg_json(r.out_cfg)},
                   {"level", level_json(r.out_level)}};
    x["periods"] = r.periods;
    x["deadline_us"] = r.deadline_ns / 1000.0;
    x["deadline_overruns"] = r.overruns;
    x["chain_time"] = time_json(r.chain);
    x["latency_ms"] = r.has_latency ? json(r.latency_ms) : json(nullptr);
    return x;
}

json module_json(const module_timing &m)
{
    // Both directions get an entry even when the module ran in neither; what has no value is null
    // there instead of the key being absent.
    json x;
    x["index"] = m.index;
    x["name"] = m.name.empty() ? json(nullptr) : json(m.name);
    for (int d = 0; d < 2; d++) {
        json y;
        y["periods"] = m.calls[d];
        y["time"] = m.calls[d] > 0 ? time_json(m.time[d]) : json(nullptr);
        // A negative count means no value, while 0 is a real answer and stays a number. latency_ms
        // has no marker of its own and follows the sign of latency_frames.
        y["latency_frames"] = m.latency_frames[d] >= 0 ? json(m.latency_frames[d]) : json(nullptr);
        y["latency_ms"] = m.latency_frames[d] >= 0 ? json(m.latency_ms[d]) : json(nullptr);
        y["nonfinite_samples"] = m.nonfinite[d] >= 0 ? json(m.nonfinite[d]) : json(nullptr);
        x[direction_name[d]] = y;
    }
    return x;
}

json timeline_json(const std::vector<timeline_set_summary> &sets)
{
    // Starting from array() makes an empty list print as [], where a default json would print as
    // null.
    json out = json::array();
    for (const timeline_set_summary &t : sets) {
        // time_s is null for an entry given by period, but period and period_start_s are written
        // either way. set_us is null when the set was not applied, so it can't be read as a time
        // of 0.
        out.push_back({{"set_at", t.given},
                       {"parameters", t.parameters},
                       {"time_s", t.by_period ? json(nullptr) : json(t.seconds)},
                       {"period", t.period},
                       {"period_start_s", t.start_s},
                       {"applied", t.applied},
                       {"set_us", t.applied ? json(t.set_us) : json(nullptr)}});
    }
    return out;
}

}  // namespace

std::string format_json(const run_summary &s, const chain_desc &desc)
{
    json j;
    // Drops the last character of version_text(), as origin_of() does for the HTML report; a
    // change to how that text ends affects both.
    j["tool"] = version_text().substr(0, version_text().size() - 1);
    j["chain"] = s.chain;
    j["by_index"] = s.by_index;
    j["audio_s"] = s.audio_s;
    j["processing_s"] = s.wall_s;
    j["cpu_s"] = s.cpu_s;
    // A run without audio reports 0 instead of dividing by zero. For 10 s of audio processed in
    // 0.05 s the factor is 0.005, so smaller is faster.
    j["real_time_factor"] = s.audio_s > 0 ? s.wall_s / s.audio_s : 0.0;
    j["profile"] = s.profile;
    j["clock"] = {{"source", s.clock_source}, {"overhead_ns", s.clock_overhead_ns}};
    json dirs = json::object();
    for (int d = 0; d < 2; d++) {
        dirs[direction_name[d]] = s.dir[d].used ? direction_json(s.dir[d]) : json(nullptr);
    }
    j["directions"] = dirs;
    json modules = json::array();
    for (const auto &m : s.modules) {
        modules.push_back(module_json(m));
    }
    j["modules"] = modules;
    json buffers = json::object();
    for (int d = 0; d < 2; d++) {
        buffers[direction_name[d]] = {{"count", desc.buffer_count[d]},
                                      {"output_bytes", desc.out_size[d]}};
    }
    j["buffers"] = buffers;
    // The double braces make an object of two key and value pairs; null stands for an ERLE that
    // was not measured.
    j["erle"] =
        s.erle.measured ? json({{"db", s.erle.db}, {"periods", s.erle.periods}}) : json(nullptr);
    j["call"] = s.call.measured ? call_json(s.call) : json(nullptr);
    j["timeline"] = timeline_json(s.timeline);
    j["warnings"] = s.warnings;
    j["store_findings"] = s.store_findings;
    return json_text(j);
}

}  // namespace algtool
