/*
 * Turns a run's results and a chain's description into text for people: the run summary, the chain
 * listing, the failure message, a Graphviz graph and a progress line on stderr. The format
 * functions build and return strings and leave printing to their caller, while write_outputs()
 * sends the JSON and HTML reports to files through write_file(). format_summary() hands one stream
 * to a row of helpers, so their call order is the order of the sections. Forward and reverse share
 * the same code, with a direction number indexing the paired arrays. The progress bar keeps state
 * between calls, to limit redraws and to wipe its line at the end.
 */
#include "report.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pcm.h"

namespace algtool {

namespace {

// snprintf stops at the buffer's size, so a huge value is cut to 63 characters instead of
// overrunning it. fixed(12.34, 1) gives "12.3".
std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
    return buf;
}

// Text that fills or exceeds the width comes back unchanged, with no blank after it: pad() lines
// columns up but doesn't promise a gap the way lpad() does.
std::string pad(const std::string &s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A right-aligned column keeps at least one blank before it, so a value wider
// than its column never runs into the one before.
std::string lpad(const std::string &s, size_t width)
{
    // A value exactly as wide as its column gets the blank too: lpad("12345678", 8) is nine
    // characters long and moves the rest of its row by one.
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

std::string interlace_name(uint32_t v)
{
    for (const auto &e : interlace_names) {
        if (e.value == v) {
            return e.name;
        }
    }
    // A value the table lacks is shown by number, 7 as "interlace 7", so an odd configuration can
    // still be printed and recognised.
    return "interlace " + std::to_string(v);
}

// The monotonic clock doesn't jump when the system time is set, so differences between two calls
// are usable. The value is no time of day.
double now_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string module_label(const module_desc &m)
{
    return m.name.empty() ? "(no name)" : m.name;
}

// Buffer ids start from 0 in each direction, so the letter is what tells forward buffer 0, "f0",
// from reverse buffer 0, "r0".
std::string buffer_label(int direction, int id)
{
    return (direction == ALG_CHAIN_FORWARD ? "f" : "r") + std::to_string(id);
}

// Escapes a string for a double-quoted dot identifier or label.
std::string dot_quote(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        // Only the backslash is added here; the character itself follows at the end of the loop
        // body, so a quote comes out as \".
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        // A real newline becomes the two characters \n, which Graphviz reads as a line break.
        // Callers must therefore pass real newlines: a ready-made \n would have its backslash
        // doubled and show up as text.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string short_cfg(const alg_cfg &c)
{
    return std::to_string(c.sample_rate) + " Hz " + std::to_string(c.channel_num) + " ch " +
           format_short_name(c.format) + "\n" + std::to_string(c.period_size) + " frames, " +
           std::to_string(get_alg_buffer_size(&c)) + " bytes";
}

}  // namespace

// done must not exceed total and width must not be negative: otherwise a negative length, cast to
// size_t, asks for a gigantic string. With done 1, total 4 and width 20 the bar has 5 '#' and 15
// '.'. A total of 0 counts as complete.
std::string format_progress(uint64_t done, uint64_t total, double done_s, double total_s, int width)
{
    const double frac = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    // The small addend makes up for binary rounding before the cast cuts the fraction off. 29 of
    // 100 gives 0.29 * 100 = 28.999..., which would otherwise show as 28% in the tail below.
    const int cells = static_cast<int>(frac * width + 1e-9);
    std::string bar = "[" + std::string(static_cast<size_t>(cells), '#') +
                      std::string(static_cast<size_t>(width - cells), '.') + "]";
    char tail[64];
    std::snprintf(tail, sizeof(tail), " %3d%%  %.1f / %.1f s", static_cast<int>(frac * 100 + 1e-9),
                  done_s, total_s);
    return bar + tail;
}

// Draws only when stderr is a terminal, so output sent to a file or a pipe stays free of carriage
// returns and escape codes.
progress_bar::progress_bar(bool enabled, uint64_t total, double total_s)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1), total_(total), total_s_(total_s)
{
}

// Wipes the line also when an exception unwinds past the bar, so an error message doesn't land
// behind a half-drawn one.
progress_bar::~progress_bar()
{
    finish();
}

void progress_bar::update(uint64_t done, double done_s)
{
    if (!enabled_) {
        return;
    }
    const double t = now_s();
    // Redraws at most every 0.1 s, with two exceptions: the first call draws at once, and so does
    // one that reaches total_, so the full bar isn't lost to the limit. Skipped calls leave last_
    // alone; otherwise frequent updates would keep pushing the next redraw away.
    if (drawn_ && done < total_ && t - last_ < 0.1) {
        return;
    }
    last_ = t;
    drawn_ = true;
    // The carriage return puts each drawing over the one before, and with no newline sent the
    // flush makes sure it appears now.
    std::fprintf(stderr, "\r%s", format_progress(done, total_, done_s, total_s_).c_str());
    std::fflush(stderr);
}

void progress_bar::finish()
{
    // Clearing drawn_ makes a second call do nothing, so an explicit finish() followed by the
    // destructor erases the line once and leaves later output alone.
    if (enabled_ && drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

std::string format_cfg(const alg_cfg &c)
{
    // format_chain() relies on this word for a module that has a configuration on one side only.
    if (!has_alg_config(&c)) {
        return "none";
    }
    return std::to_string(c.sample_rate) + " Hz, " + std::to_string(c.channel_num) + " ch, " +
           format_short_name(c.format) + ", " + interlace_name(c.interlace) + ", " +
           std::to_string(c.period) + " us (" + std::to_string(c.period_size) + " frames)";
}

namespace {

std::string db_text(double db)
{
    // Uses the same floor and comparison as db_value() in the JSON, so silence is "-inf" here
    // exactly where it is null there.
    return db <= level_floor_db ? "-inf" : fixed(db, 1);
}

// clips selects whether the clipped count is printed: summary_directions() asks for it on the
// output line and leaves it off the input line.
std::string level_line(const char *label, const signal_stats &lv, bool clips)
{
    std::string out = std::string("           ") + label + "  peak " +
                      lpad(db_text(peak_db(lv.peak())), 6) + " dBFS  RMS " +
                      lpad(db_text(to_db(lv.mean_square())), 6) + " dBFS";
    if (clips) {
        out += "  " + std::to_string(lv.clipped()) + " clipped";
    }
    return out + "\n";
}

// Nanoseconds stay visible for light modules: three decimals below 10 us.
std::string us_text(double ns)
{
    const double us = ns / 1000.0;
    // 1234 ns prints as "1.234", 56789 ns as "56.79" and 12345678 ns as "12346". Dropping decimals
    // as values grow keeps ordinary times inside the 8-character columns of the table.
    return fixed(us, us < 10 ? 3 : us < 10000 ? 2 : 0);
}

}  // namespace

namespace {

// Each direction that ran: its files, periods, formats and levels.
void summary_directions(std::ostringstream &o, const run_summary &s)
{
    // Unused directions are skipped here, and a level line is left out when its pointer is null or
    // it holds no samples.
    for (int d = 0; d < 2; d++) {
        const run_direction_summary &r = s.dir[d];
        if (!r.used) {
            continue;
        }
        o << "  " << pad(direction_name[d], 8) << r.in_path << " -> " << r.out_path << "\n";
        o << "           " << r.periods << " periods of "
          << fixed(get_period_us(&r.in_cfg) / 1000.0, 3) << " ms: " << r.in_frames << " frames "
          << r.in_cfg.sample_rate << " Hz " << r.in_cfg.channel_num << " ch " << r.in_wav_type
          << " -> " << r.out_frames << " frames " << r.out_cfg.sample_rate << " Hz "
          << r.out_cfg.channel_num << " ch " << r.out_wav_type << "\n";
        if (r.in_level != nullptr && r.in_level->used()) {
            o << level_line("in ", *r.in_level, false);
        }
        if (r.out_level != nullptr && r.out_level->used()) {
            o << level_line("out", *r.out_level, true);
        }
    }
}

// mean, p99, worst in us, or dashes.
std::string time_cells(bool ran, double mean_ns, double p99_ns, double worst_ns)
{
    if (!ran) {
        // Three dashes of the same width keep the reverse columns in place when there are no
        // forward times.
        return lpad("-", 8) + lpad("-", 8) + lpad("-", 8);
    }
    return lpad(us_text(mean_ns), 8) + lpad(us_text(p99_ns), 8) + lpad(us_text(worst_ns), 8);
}

// The table of times per period: each module, then the whole chain.
void summary_times(std::ostringstream &o, const run_summary &s)
{
    o << "  time per period (us; " << s.clock_source << ", " << fixed(s.clock_overhead_ns, 0)
      << " ns per timing taken off)\n";
    // The widths here depend on the rows below: 4 + 19 equals the 7 characters of "    #  " plus
    // the 16 of the module name, and 24 is three cells of 8. Change one and the others must
    // follow.
    o << "    " << pad("", 19) << pad("forward", 24) << "reverse\n";
    o << "    #  " << pad("module", 16);
    for (int d = 0; d < 2; d++) {
        o << lpad("mean", 8) << lpad("p99", 8) << lpad("worst", 8);
    }
    o << "\n";
    for (const auto &m : s.modules) {
        // The layout counts on a one-digit index and a name of up to 16 characters; anything
        // longer moves the rest of that row to the right.
        o << "    " << m.index << "  " << pad(m.name.empty() ? "(no name)" : m.name, 16);
        for (int d = 0; d < 2; d++) {
            o << time_cells(m.calls[d] != 0, m.time[d].mean_ns, m.time[d].p99_ns,
                            m.time[d].worst_ns);
        }
        o << "\n";
    }
    o << "       " << pad("whole chain", 16);
    for (int d = 0; d < 2; d++) {
        const auto &c = s.dir[d].chain;
        // The chain's cells depend on whether the direction was used, while a module's depend on
        // its own call count, so a module can show dashes in a direction where the chain has
        // times.
        o << time_cells(s.dir[d].used, c.mean_ns, c.p99_ns, c.worst_ns);
    }
    o << "\n";
}

// Deadline overruns and latencies.
void summary_deadlines_and_latency(std::ostringstream &o, const run_summary &s)
{
    // Each list is collected before its heading is written, so a heading never stands without
    // entries. The empty() tests put ", " between entries but not before the first.
    std::string deadlines;
    for (int d = 0; d < 2; d++) {
        const run_direction_summary &r = s.dir[d];
        if (r.used) {
            deadlines += std::string(deadlines.empty() ? "" : ", ") + direction_name[d] + " " +
                         std::to_string(r.overruns) + " of " + std::to_string(r.periods);
        }
    }
    if (!deadlines.empty()) {
        o << "  deadline overruns (whole chain longer than the period): " << deadlines << "\n";
    }
    std::string nonfinite;
    for (const auto &m : s.modules) {
        for (int d = 0; d < 2; d++) {
            // Counts of 0 stay out of the summary, as do negative ones, which stand for no value;
            // the JSON does report a 0.
            if (m.nonfinite[d] > 0 && s.dir[d].used) {
                nonfinite += std::string(nonfinite.empty() ? "" : ", ") + std::to_string(m.index) +
                             " " + (m.name.empty() ? "(no name)" : m.name) + " " +
                             std::to_string(m.nonfinite[d]) + " " + direction_name[d];
            }
        }
    }
    if (!nonfinite.empty()) {
        o << "  non-finite float samples (NaN, infinity) read as 0: " << nonfinite << "\n";
    }
    std::string latencies;
    for (const auto &m : s.modules) {
        for (int d = 0; d < 2; d++) {
            // Unlike the count above, 0 is listed here: a module that reports no delay differs
            // from one that reports nothing, which is negative.
            if (m.latency_frames[d] >= 0 && s.dir[d].used) {
                latencies += std::string(latencies.empty() ? "" : ", ") + std::to_string(m.index) +
                             " " + (m.name.empty() ? "(no name)" : m.name) + " " +
                             fixed(m.latency_ms[d], 3) + " ms " + direction_name[d];
            }
        }
    }
    // Without any module latency the whole line is dropped, chain total included. Because this
    // leaves the function, a new section placed below would be missing from such runs.
    if (latencies.empty()) {
        return;
    }
    std::string total;
    for (int d = 0; d < 2; d++) {
        if (s.dir[d].used && s.dir[d].has_latency) {
            total += std::string(total.empty() ? "" : ", ") + fixed(s.dir[d].latency_ms, 3) +
                     " ms " + direction_name[d];
        }
    }
    o << "  latency: " << latencies << "; chain " << total << "\n";
}

// --set-at: each string and the period it reached, in time order.
void summary_timeline(std::ostringstream &o, const run_summary &s)
{
    for (const timeline_set_summary &t : s.timeline) {
        o << "  --set-at " << t.given << ": ";
        // period has a meaning in both branches: the period the parameters were set before, or the
        // one the input was too short to reach.
        if (t.applied) {
            o << "before period " << t.period << " (" << fixed(t.start_s, 3) << " s), set in "
              << fixed(t.set_us, 0) << " us between periods\n";
        } else {
            o << "not applied, period " << t.period << " is beyond the end of the input\n";
        }
    }
}

}  // namespace

std::string format_summary(const run_summary &s)
{
    std::ostringstream o;
    o << "chain " << s.chain << (s.by_index ? " (by index)" : "") << "\n";
    summary_directions(o, s);
    // rtf is processing time over audio time, and 0 when there is no audio. The test further down
    // then also keeps 1 / rtf from dividing by zero. 10 s processed in 0.05 s prints "0.00500
    // (200x real time)".
    const double rtf = s.audio_s > 0 ? s.wall_s / s.audio_s : 0;
    o << "  audio " << fixed(s.audio_s, 3) << " s, processed in " << fixed(s.wall_s * 1000, 3)
      << " ms (CPU " << fixed(s.cpu_s * 1000, 3) << " ms with the files): real-time factor "
      << fixed(rtf, 5);
    if (rtf > 0) {
        o << " (" << fixed(1 / rtf, 0) << "x real time)";
    }
    o << "\n";
    // The table of times appears only for a profiled run; the overruns and latencies after it are
    // printed either way.
    if (s.profile) {
        summary_times(o, s);
    }
    summary_deadlines_and_latency(o, s);
    summary_timeline(o, s);
    // Three outcomes: a measured value, a note that no stretch was found if the reverse direction
    // ran, and nothing at all for a forward-only run.
    if (s.erle.measured) {
        o << "  ERLE " << fixed(s.erle.db, 1) << " dB over " << s.erle.periods
          << " far-end-only period(s)\n";
    } else if (s.dir[ALG_CHAIN_REVERSE].used) {
        o << "  ERLE: no far-end-only stretch found\n";
    }
    if (s.call.measured) {
        o << format_call(s.call);
    }
    for (const auto &w : s.warnings) {
        o << "  warning: " << w << "\n";
    }
    return o.str();
}

// Replaces what the file held and throws tool_error on failure. Binary mode writes the text byte
// for byte.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // errno is read straight after the failed open, before another call can change it.
    if (!out) {
        throw tool_error("cannot write " + path + ": " + std::strerror(errno));
    }
    out << text;
    // The stream buffers, so a full disk may show up only when close() flushes. Closing explicitly
    // lets the test below see that failure; the destructor would swallow it.
    out.close();
    if (!out) {
        throw tool_error("cannot write " + path);
    }
}

report_origin origin_of(const options &o)
{
    report_origin r;
    r.command_line = o.command_line;
    r.store = o.store;
    r.chain = o.chain;
    r.parameters = o.parameters;
    r.version = version_text().substr(0, version_text().size() - 1);
    // The date stays empty if the conversion fails. With a four-digit year the format yields 20
    // characters, well within the buffer; strftime leaves the contents undefined if they don't
    // fit, so a longer format needs care.
    char date[32] = "";
    const time_t now = time(nullptr);
    struct tm utc {};
    if (gmtime_r(&now, &utc) != nullptr) {
        strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    r.date = date;
    return r;
}

// An empty file name means that output wasn't asked for. The JSON goes first, and since
// write_file() throws, a failure there also leaves the HTML report unwritten.
void write_outputs(const options &o, const run_summary &s, const chain_desc &desc)
{
    if (!o.json_file.empty()) {
        write_file(o.json_file, format_json(s, desc));
    }
    if (!o.report.empty()) {
        write_file(o.report, format_html(s, desc, origin_of(o)));
    }
}

std::string format_chain(const chain_desc &desc)
{
    std::ostringstream o;
    o << "chain " << desc.name << ": ok, " << desc.modules.size() << " module(s)"
      << (desc.by_index ? ", by index" : "") << "\n";
    for (const auto &m : desc.modules) {
        o << "  " << m.index << " " << module_label(m) << "\n";
        for (int d = 0; d < 2; d++) {
            const side_desc *sides[2] = {&m.input[d], &m.output[d]};
            // One "none" line stands for the direction only if both sides lack a configuration. If
            // just one does, both rows are printed and format_cfg() says "none" for the empty
            // side.
            if (!has_alg_config(&sides[0]->cfg) && !has_alg_config(&sides[1]->cfg)) {
                o << "      " << pad(direction_name[d], 9) << "none\n";
                continue;
            }
            const char *side_name[2] = {"in", "out"};
            for (int k = 0; k < 2; k++) {
                // The direction's name appears on the "in" row only, with blanks of the same width
                // below it. A negative buffer_id means the side has no buffer and prints as "-".
                o << "      " << pad(k == 0 ? direction_name[d] : "", 9) << pad(side_name[k], 5)
                  << pad(sides[k]->buffer_id >= 0 ? buffer_label(d, sides[k]->buffer_id) : "-", 4)
                  << format_cfg(sides[k]->cfg) << "\n";
            }
        }
    }
    for (int d = 0; d < 2; d++) {
        o << "  " << direction_name[d] << ": ";
        if (desc.buffer_count[d] == 0) {
            o << "no module takes this direction: blocks pass unchanged\n";
            continue;
        }
        o << desc.buffer_count[d] << " buffer(s), output " << desc.out_size[d]
          << " bytes per period\n";
        // Ids run from 0 to buffers_seen - 1, a different field from the buffer_count printed
        // above.
        for (int id = 0; id < desc.buffers_seen[d]; id++) {
            std::string users;
            int count = 0;
            uint32_t size = 0;
            // Every side of every module is searched for this id, input before output. A buffer
            // written by module 0 and read by module 1 lists "0.out = 1.in"; two users are enough
            // for "(shared)" here, while the graph asks for more than two. The size shown is that
            // of the last side found.
            for (const auto &m : desc.modules) {
                if (m.input[d].buffer_id == id) {
                    users += (users.empty() ? "" : " = ") + std::to_string(m.index) + ".in";
                    size = get_alg_buffer_size(&m.input[d].cfg);
                    count++;
                }
                if (m.output[d].buffer_id == id) {
                    users += (users.empty() ? "" : " = ") + std::to_string(m.index) + ".out";
                    size = get_alg_buffer_size(&m.output[d].cfg);
                    count++;
                }
            }
            o << "    " << pad(buffer_label(d, id), 4) << pad(std::to_string(size) + " bytes", 12)
              << users << (count > 1 ? "  (shared)" : "") << "\n";
        }
    }
    return o.str();
}

// Puts the hint, if there is one, ahead of the log lines that log_collector::problems() picks out,
// so the likely explanation is read before the details.
std::string format_failure(const std::string &name, bool by_index, int32_t code,
                           const std::vector<lib_log_line> &log, const std::string &hint)
{
    std::ostringstream o;
    o << "chain " << name << ": FAILED" << (by_index ? " (by index)" : "")
      << ", alg_chain_init returned " << code << "\n";
    if (!hint.empty()) {
        o << "  " << hint << "\n";
    }
    for (const auto &line : log_collector::problems(log)) {
        o << "  " << format_log_line(line) << "\n";
    }
    return o.str();
}

namespace {

// The graph's title: the chain, each direction's period, the store's words.
std::string dot_title(const chain_desc &desc)
{
    std::string title = "chain " + desc.name + (desc.by_index ? " (by index)" : "");
    for (int d = 0; d < 2; d++) {
        // first[d] is a position in desc.modules and is negative when no module takes the
        // direction. The test must come before the cast, which would turn -1 into a huge index.
        if (desc.first[d] >= 0) {
            const alg_cfg &c = desc.modules[static_cast<size_t>(desc.first[d])].input[d].cfg;
            title += std::string("\n") + direction_name[d] + " period " +
                     fixed(get_period_us(&c) / 1000.0, 3) + " ms (" +
                     std::to_string(c.period_size) + " frames in)";
        }
    }
    // Without a newline find() returns npos, and substr() then keeps the whole description.
    if (!desc.description.empty()) {
        // The store's own words, first line only: a label is no place for prose.
        title += "\n" + desc.description.substr(0, desc.description.find('\n'));
    }
    return title;
}

// The edges of one direction: each buffer's label, marked when more than
// the two sides an edge joins share it.
struct dot_edges {
    int d;
    std::vector<int> users;  // sides per buffer

    // Counts the sides using each buffer of one direction, inputs and outputs alike. Every
    // buffer_id must be below buffers_seen for that direction, as it indexes users directly.
    dot_edges(const chain_desc &desc, int direction)
        : d(direction), users(static_cast<size_t>(desc.buffers_seen[direction]), 0)
    {
        for (const auto &m : desc.modules) {
            for (const side_desc *s : {&m.input[d], &m.output[d]}) {
                if (s->buffer_id >= 0) {
                    users[static_cast<size_t>(s->buffer_id)]++;
                }
            }
        }
    }
    bool shared(const side_desc &s) const
    {
        // A plain link already has two sides, one module's output and the next one's input. If
        // module 1 works in place between 0 and 2, the buffer has four (0.out, 1.in, 1.out, 2.in),
        // so its edges are highlighted and say "shared by 4 sides".
        return s.buffer_id >= 0 && users[static_cast<size_t>(s.buffer_id)] > 2;
    }
    std::string attributes(const side_desc &s) const
    {
        std::string l = buffer_label(d, s.buffer_id) + "  " + short_cfg(s.cfg);
        if (shared(s)) {
            l +=
                "\nshared by " + std::to_string(users[static_cast<size_t>(s.buffer_id)]) + " sides";
        }
        return "[label=" + dot_quote(l) +
               (shared(s) ? ", penwidth=2, color=\"#1f5fbf\", fontcolor=\"#1f5fbf\"" : "") + "]";
    }
};

// The modules of one direction that run, left to right, in and out.
void dot_direction_modules(std::ostringstream &o, const chain_desc &desc, int d,
                           const std::string &p)
{
    const dot_edges edges(desc, d);
    // prev and prev_side trail one module behind: each pass draws the edge from the previous node
    // into the current one, and the last edge, to the "out" node, is left for after the loop.
    std::string prev = p + "_in";
    const side_desc *prev_side = nullptr;
    for (const auto &m : desc.modules) {
        // A module ahead of the direction's first one, or lacking a buffer on either side, gets no
        // node; the next edge simply spans it.
        if (static_cast<int>(m.index) < desc.first[d] || m.input[d].buffer_id < 0 ||
            m.output[d].buffer_id < 0) {
            continue;
        }
        const bool in_place = m.input[d].buffer_id == m.output[d].buffer_id;
        // The prefix keeps names apart, since a module that handles both directions is drawn once
        // in each cluster and Graphviz would merge equal names into one node.
        const std::string node = p + "_m" + std::to_string(m.index);
        o << "    " << node
          << " [shape=box, style=\"rounded,filled\", fillcolor=\"#fff4d6\", label="
          << dot_quote(std::to_string(m.index) + " " + module_label(m) +
                       (in_place ? "\n(in place)" : ""))
          << "];\n";
        // An edge is labelled with the output side of the module it leaves; only the first edge
        // has none and uses the input of the module it enters.
        const side_desc &in = prev_side != nullptr ? *prev_side : m.input[d];
        o << "    " << prev << " -> " << node << " " << edges.attributes(in) << ";\n";
        prev = node;
        prev_side = &m.output[d];
    }
    // prev_side is null until a module has passed the test in the loop, so this function must only
    // be called for a direction where at least one does.
    o << "    " << prev << " -> " << p << "_out " << edges.attributes(*prev_side) << ";\n";
}

}  // namespace

std::string format_dot(const chain_desc &desc)
{
    std::ostringstream o;
    o << "digraph " << dot_quote(desc.name) << " {\n";
    o << "  rankdir=LR; newrank=true; nodesep=0.5; ranksep=0.4;\n";
    o << "  label=" << dot_quote(dot_title(desc))
      << "; labelloc=t; fontname=\"Helvetica\"; fontsize=12;\n";
    o << "  node [fontname=\"Helvetica\", fontsize=10];\n";
    o << "  edge [fontname=\"Helvetica\", fontsize=9];\n";
    // Graphviz stacks the clusters of a left-to-right graph upwards: the
    // reverse one first puts forward above it.
    for (int d : {ALG_CHAIN_REVERSE, ALG_CHAIN_FORWARD}) {
        const std::string p = d == ALG_CHAIN_FORWARD ? "f" : "r";
        // Graphviz draws a box around a subgraph only if its name begins with "cluster", so the
        // prefix has to stay.
        o << "  subgraph cluster_" << direction_name[d] << " {\n";
        o << "    label=" << dot_quote(direction_name[d]) << "; labeljust=l; color=\"#999999\";\n";
        o << "    " << p << "_in [shape=cds, style=filled, fillcolor=\"#e8e8e8\", label=\"in\"];\n";
        o << "    " << p
          << "_out [shape=cds, style=filled, fillcolor=\"#e8e8e8\", label=\"out\"];\n";
        // A direction without modules still gets its box, with a dashed edge straight from "in" to
        // "out"; dot_direction_modules() can't draw this case, as it needs a module to end on.
        if (desc.first[d] < 0 || desc.last[d] < 0) {
            o << "    " << p << "_in -> " << p
              << "_out [label=\"no module: blocks pass unchanged\", style=dashed];\n";
        } else {
            dot_direction_modules(o, desc, d, p);
        }
        o << "  }\n";
    }
    o << "}\n";
    return o.str();
}

}  // namespace algtool
