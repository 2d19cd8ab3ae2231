/*
 * Turns the outcome of building a chain into JSON, one function for a chain that was built and one
 * for a failure. Both objects carry name, ok and by_index, so a reader can test ok first and then
 * expect either modules and buffers or result, log and located lines.
 */
#include "check_json.h"

#include "pcm.h"

namespace algtool {

namespace {

using json = nlohmann::ordered_json;

// A side whose rate, channels and format are all 0 is absent and becomes null as a whole. A
// negative buffer id means no buffer and gives null for that key alone.
json side_json(const side_desc &s)
{
    if (s.cfg.sample_rate == 0 && s.cfg.channel_num == 0 && s.cfg.format == 0) {
        return nullptr;
    }
    return {{"sample_rate", s.cfg.sample_rate},
            {"channels", s.cfg.channel_num},
            {"format", format_short_name(s.cfg.format)},
            {"interlace", s.cfg.interlace},
            {"period_us", s.cfg.period},
            {"period_frames", s.cfg.period_size},
            {"buffer", s.buffer_id >= 0 ? json(s.buffer_id) : json(nullptr)}};
}

}  // namespace

json chain_desc_json(const chain_desc &desc)
{
    json j;
    j["name"] = desc.name;
    j["ok"] = true;
    j["by_index"] = desc.by_index;
    json modules = json::array();
    for (const auto &m : desc.modules) {
        json x;
        x["index"] = m.index;
        x["name"] = m.name.empty() ? json(nullptr) : json(m.name);
        // direction_name supplies the keys, here and for the totals below, so index d must mean
        // the same direction in both.
        for (int d = 0; d < 2; d++) {
            x[direction_name[d]] = {{"input", side_json(m.input[d])},
                                    {"output", side_json(m.output[d])}};
        }
        modules.push_back(x);
    }
    j["modules"] = modules;
    for (int d = 0; d < 2; d++) {
        j[direction_name[d]] = {{"buffers", desc.buffer_count[d]},
                                {"output_bytes", desc.out_size[d]}};
    }
    return j;
}

json failure_json(const std::string &name, bool by_index, int32_t code,
                  const std::vector<lib_log_line> &log, const std::vector<std::string> &located)
{
    json lines = json::array();
    // Only the lines that log_collector::problems picks from the log are written.
    for (const auto &l : log_collector::problems(log)) {
        lines.push_back(format_log_line(l));
    }
    return {{"name", name},   {"ok", false},  {"by_index", by_index},
            {"result", code}, {"log", lines}, {"located", located}};
}

}  // namespace algtool
