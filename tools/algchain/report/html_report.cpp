// --report FILE.html: one page, no scripts and nothing fetched, its
// pictures drawn as inline SVG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "report.h"
#include "svg_chart.h"

namespace algtool {

namespace {

// Series without a colour of their own take these by position, wrapping round: the ninth line gets
// the first colour again.
const char *palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                         "#9467bd", "#8c564b", "#e377c2", "#17becf"};

}  // namespace

// Single quotes pass through unchanged, so an attribute that holds the result must be written in
// double quotes.
std::string esc(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        // Each input character is looked at once, so the ampersands written here are not escaped
        // again.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// NaN would be printed as text, so callers sort it out first: chart_line breaks its line there and
// call_cell writes "-".
std::string num(double v, int decimals = 1)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
    return buf;
}

// Where a chart's values land: its size, margins and ranges.
struct chart_frame {
    // Sizes are in SVG units. On a logarithmic axis the matching range holds exponents, not
    // values.
    double w = 860, h = 260, left = 60, right = 20, top = 30, bottom = 40;
    // The x range starts inside out, so that the first point sets both ends and a chart without
    // points can be recognised.
    double x_min = 1e300, x_max = -1e300, y_min = 0, y_max = 1;
    bool log_x = false, log_y = false;

    // Maps the x range onto the width between the margins: in a range of 0 to 10, x = 5 lands at
    // 60 + 0.5 * 780 = 450. Logarithmic values below 1 count as 1, and nothing is clamped to the
    // range.
    double px(double x) const
    {
        const double v = log_x ? std::log10(std::max(x, 1.0)) : x;
        return left + (v - x_min) / (x_max - x_min) * (w - left - right);
    }
    // SVG's y grows downwards, hence the distance from y_max: in a range of -100 to 0, y = -25
    // lands at 30 + 0.25 * 190 = 77.5. Values outside the range are clamped, so a line runs along
    // the edge instead of leaving the picture.
    double py(double y) const
    {
        const double v = log_y ? std::log10(std::max(y, 1e-300)) : y;
        const double c = std::min(std::max(v, y_min), y_max);
        return top + (y_max - c) / (y_max - y_min) * (h - top - bottom);
    }
};

// The x range comes from the points, the y range from the caller. y_min and y_max are passed as
// plain values even when log_y is set; they become exponents here.
chart_frame frame_for(const std::vector<series> &lines, double y_min, double y_max, bool log_x,
                      bool log_y)
{
    chart_frame f;
    f.log_x = log_x;
    f.log_y = log_y;
    for (const auto &l : lines) {
        for (double x : l.x) {
            const double v = log_x ? std::log10(std::max(x, 1.0)) : x;
            f.x_min = std::min(f.x_min, v);
            f.x_max = std::max(f.x_max, v);
        }
    }
    // With no points, or all of them at one x, the range has no width and px would divide by zero.
    if (!(f.x_max > f.x_min)) {
        f.x_min = 0;
        f.x_max = 1;
    }
    if (log_x) {
        // From and to a tick, so that the axis begins and ends labelled.
        const std::vector<double> t =
            axis_ticks(std::pow(10.0, f.x_min), std::pow(10.0, f.x_max), true);
        if (t.size() >= 2) {
            f.x_min = std::min(f.x_min, std::log10(t.front()));
            f.x_max = std::max(f.x_max, std::log10(t.back()));
        }
    }
    if (log_y) {
        // Whole decades, so that the grid lines fall on 1, 10, 100 ...
        y_min = std::floor(std::log10(std::max(y_min, 1e-3)));
        y_max = std::ceil(std::log10(std::max(y_max, 1e-3)));
    }
    f.y_min = y_min;
    // At least one unit high, so that py does not divide by zero.
    f.y_max = y_max > y_min ? y_max : y_min + 1;
    return f;
}

// Grid lines and labels at round values (axis_ticks); the axis names.
void chart_axes(std::ostringstream &o, const chart_frame &f, const std::string &x_label,
                const std::string &y_label)
{
    // axis_ticks, px and py take plain values while a logarithmic frame holds exponents, so the
    // range is turned back first: 3 becomes 1000.
    const auto value = [](bool log, double v) { return log ? std::pow(10.0, v) : v; };
    for (double yv : axis_ticks(value(f.log_y, f.y_min), value(f.log_y, f.y_max), f.log_y, 5)) {
        o << "<line x1=\"" << f.left << "\" x2=\"" << f.w - f.right << "\" y1=\"" << f.py(yv)
          << "\" y2=\"" << f.py(yv) << "\" class=\"g\"/><text x=\"" << f.left - 6 << "\" y=\""
          << f.py(yv) + 4 << "\" class=\"a y\" text-anchor=\"end\">" << tick_label(yv)
          << "</text>\n";
    }
    for (double xv : axis_ticks(value(f.log_x, f.x_min), value(f.log_x, f.x_max), f.log_x, 8)) {
        const double xp = f.px(xv);
        o << "<line y1=\"" << f.top << "\" y2=\"" << f.h - f.bottom << "\" x1=\"" << xp
          << "\" x2=\"" << xp << "\" class=\"g\"/><text x=\"" << xp << "\" y=\""
          << f.h - f.bottom + 14 << "\" class=\"a x\" text-anchor=\"middle\">" << tick_label(xv)
          << "</text>\n";
    }
    o << "<text x=\"" << (f.left + f.w - f.right) / 2 << "\" y=\"" << f.h - 6
      << "\" class=\"a\" text-anchor=\"middle\">" << esc(x_label) << "</text>\n";
    // The label is rotated about its own anchor point, so both places must use the same
    // coordinates.
    o << "<text x=\"14\" y=\"" << (f.top + f.h - f.bottom) / 2
      << "\" class=\"a\" transform=\"rotate(-90 14 " << (f.top + f.h - f.bottom) / 2
      << ")\" text-anchor=\"middle\">" << esc(y_label) << "</text>\n";
}

// One line, broken where y is NaN, and its legend entry.
void chart_line(std::ostringstream &o, const chart_frame &f, const series &l, size_t k)
{
    // A series with its own colour keeps it, but still uses up place k in the palette and the
    // legend.
    const char *colour =
        l.colour != nullptr ? l.colour : palette[k % (sizeof(palette) / sizeof(palette[0]))];
    std::string points;
    // Writes the points gathered so far as one polyline and starts afresh. Several NaNs in a row
    // find nothing gathered and write nothing.
    auto emit = [&]() {
        if (!points.empty()) {
            o << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << l.width
              << "\"" << (l.dashed ? " stroke-dasharray=\"6 4\"" : "") << " points=\"" << points
              << "\"/>\n";
            points.clear();
        }
    };
    // Stops at the shorter of x and y.
    for (size_t i = 0; i < l.x.size() && i < l.y.size(); i++) {
        if (std::isnan(l.y[i])) {
            emit();
            continue;
        }
        points += num(f.px(l.x[i]), 1) + "," + num(f.py(l.y[i]), 1) + " ";
    }
    // The last stretch has no NaN after it to write it out.
    emit();
    // Legend rows are 14 units apart below the top margin: the square of series 2 starts at y = 30
    // + 4 + 28 = 62.
    o << "<rect x=\"" << f.w - f.right - 200 << "\" y=\"" << f.top + 4 + 14 * k
      << "\" width=\"10\" height=\"10\" fill=\"" << colour << "\"/><text x=\""
      << f.w - f.right - 185 << "\" y=\"" << f.top + 13 + 14 * k << "\" class=\"a\">"
      << esc(l.label) << "</text>\n";
}

// One mark per period that sets reached, its tooltip naming each set.
std::vector<chart_mark> timeline_marks(const run_summary &s)
{
    std::vector<chart_mark> marks;
    // No real period is expected to have this number, so the first applied set opens a mark.
    uint64_t last = UINT64_MAX;
    for (const timeline_set_summary &t : s.timeline) {
        if (!t.applied) {
            continue;
        }
        // Only the previous period is compared, so sets of one period must stand together in the
        // timeline. Two sets before period 50 then share the mark "P50", and the second only
        // extends its tooltip.
        if (t.period != last) {
            marks.push_back(
                {t.start_s, "P" + std::to_string(t.period),
                 "before period " + std::to_string(t.period) + " (" + num(t.start_s, 3) + " s):"});
            last = t.period;
        }
        marks.back().detail += " " + t.via + " " + t.given;
    }
    return marks;
}

// Vertical dashed lines at the marks inside the x range, labelled at the top.
void chart_marks(std::ostringstream &o, const chart_frame &f, const std::vector<chart_mark> &marks)
{
    for (const chart_mark &m : marks) {
        // Compares m.x with the range as it stands, so marks belong on a linear x axis. The time
        // charts pass them; the spectra, with their logarithmic axis, do not.
        if (m.x < f.x_min || m.x > f.x_max) {
            continue;
        }
        const double xp = f.px(m.x);
        // Near the right edge the label goes to the left of its line.
        const bool left = xp > f.w - f.right - 40;
        // A title element inside the group is what browsers show as its tooltip, so no script is
        // needed.
        o << "<g class=\"mark\"><title>" << esc(m.detail) << "</title><line x1=\"" << num(xp)
          << "\" x2=\"" << num(xp) << "\" y1=\"" << f.top << "\" y2=\"" << f.h - f.bottom
          << "\" stroke=\"#7b3294\" stroke-dasharray=\"3 3\"/><text x=\""
          << num(left ? xp - 3 : xp + 3) << "\" y=\"" << f.top + 10
          << "\" class=\"a\" fill=\"#7b3294\"" << (left ? " text-anchor=\"end\"" : "") << ">"
          << esc(m.label) << "</text></g>\n";
    }
}

}  // namespace

// SVG paints in document order: background, grid, marks, then the series, so a later series covers
// an earlier one. Title and labels are escaped here and in the helpers; callers pass plain text.
std::string chart(const std::string &title, const std::string &x_label, const std::string &y_label,
                  const std::vector<series> &lines, double y_min, double y_max, bool log_x,
                  bool log_y, const std::vector<chart_mark> &marks)
{
    const chart_frame f = frame_for(lines, y_min, y_max, log_x, log_y);
    std::ostringstream o;
    o << "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << f.w << " " << f.h
      << "\" width=\"" << f.w << "\" height=\"" << f.h << "\" role=\"img\">\n";
    o << "<rect x=\"0\" y=\"0\" width=\"" << f.w << "\" height=\"" << f.h << "\" fill=\"#fff\"/>\n";
    o << "<text x=\"" << f.left << "\" y=\"18\" class=\"t\">" << esc(title) << "</text>\n";
    chart_axes(o, f, x_label, y_label);
    chart_marks(o, f, marks);
    for (size_t k = 0; k < lines.size(); k++) {
        chart_line(o, f, lines[k], k);
    }
    o << "</svg></figure>\n";
    return o.str();
}

namespace {

// A bounded series as chart points, one per stretch, at most `points`: each
// point the largest of the stretches it covers (levels and times peak; a
// mean would hide them). `value` turns a stretch into what is drawn.
template <typename F>
void reduce(const period_series &v, double period_s, size_t points, F value, series &out)
{
    const size_t n = v.values().size();
    // Rounded up so that the limit holds: 2000 stretches for 800 points give 3 per point and 667
    // points. The lower limit of 1 keeps the loop's step from being 0 on an empty series.
    const size_t per = std::max<size_t>(1, (n + points - 1) / points);
    for (size_t i = 0; i < n; i += per) {
        double m = -1e300;
        bool any = false;
        for (size_t k = i; k < std::min(n, i + per); k++) {
            const double y = value(k);
            if (!std::isnan(y)) {
                m = std::max(m, y);
                any = true;
            }
        }
        // A point stands at the start of its first stretch, and a stretch covers stride() periods:
        // i = 3 with a stride of 4 and 0.02 s periods gives 0.24 s.
        out.x.push_back(static_cast<double>(i * v.stride()) * period_s);
        // Only a group made up wholly of NaN gives NaN, which breaks the line in chart_line.
        out.y.push_back(any ? m : std::nan(""));
    }
}

// The level of each stretch: the mean of its periods' mean squares.
void add_levels(const signal_stats &lv, double period_s, series &out)
{
    // A stretch holds the sum over its periods, and the last one may cover fewer than the others,
    // so each is divided by its own length before the conversion to dB.
    const period_series &ms = lv.mean_square_series();
    reduce(
        ms, period_s, 800,
        [&](size_t k) { return to_db(ms.values()[k] / static_cast<double>(ms.length(k))); }, out);
}

}  // namespace

namespace {

// Opens the html and body elements that format_html closes at the end. The classes t, a and g
// defined here style the text and grid lines of the charts.
void html_head(std::ostringstream &o, const run_summary &s)
{
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
         "'unsafe-inline'; img-src data:\">\n"
      << "<title>algchain " << esc(s.command) << ": " << esc(s.chain) << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:24px;color:#222;max-width:900px}\n"
      << "h1{font-size:20px}h2{font-size:16px;margin-top:28px}\n"
      << "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #ccc;padding:3px "
         "8px;text-align:right}th{background:#f3f3f3}td.l,th.l{text-align:left}\n"
      << ".t{font-size:13px;font-weight:bold}.a{font-size:11px;fill:#444}.g{stroke:#e5e5e5}\n"
      << ".w{color:#a00}figure{margin:8px 0}pre{background:#f7f7f7;padding:8px;font-size:12px;"
         "overflow-x:auto}\n</style></head><body>\n";
    o << "<h1>Chain " << esc(s.chain) << (s.by_index ? " (by index)" : "") << "</h1>\n";
    for (const auto &w : s.warnings) {
        o << "<p class=\"w\">warning: " << esc(w) << "</p>\n";
    }
    // A summary text already made is shown as it is; otherwise it is formatted here.
    o << "<pre>" << esc(s.text.empty() ? format_summary(s) : s.text) << "</pre>\n";
}

// An argument as a shell takes it back: quoted when it holds more than
// the characters a shell leaves alone.
std::string shell_word(const std::string &arg)
{
    // An empty argument must be quoted too, or it would vanish from the command line.
    const bool plain =
        !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=/.,:@%") == std::string::npos;
    if (plain) {
        return arg;
    }
    // Nothing is special inside single quotes except the quote itself, which closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Without a command line the whole section is left out, parameters included.
void html_origin(std::ostringstream &o, const report_origin &r, const run_summary &s)
{
    if (r.command_line.empty()) {
        return;
    }
    std::string line;
    for (const std::string &a : r.command_line) {
        // Words are quoted for the shell first and the joined line is escaped for HTML afterwards;
        // the other way round the shell quoting would act on entities.
        line += (line.empty() ? "" : " ") + shell_word(a);
    }
    o << "<h2>Run</h2>\n<table class=\"origin\">\n"
      << "<tr><th class=\"l\">command</th><td class=\"l\"><code>" << esc(line)
      << "</code></td></tr>\n"
      << "<tr><th class=\"l\">store</th><td class=\"l\">" << esc(r.store) << "</td></tr>\n"
      << "<tr><th class=\"l\">chain</th><td class=\"l\">" << esc(r.chain) << "</td></tr>\n";
    for (const std::string &p : r.parameters) {
        o << "<tr><th class=\"l\">parameters</th><td class=\"l\"><code>" << esc(p)
          << "</code>, set when the chain was built, before its first period</td></tr>\n";
    }
    // Sets that never took effect are listed as well, with the reason, so that the page accounts
    // for the whole timeline.
    for (const timeline_set_summary &t : s.timeline) {
        o << "<tr><th class=\"l\">parameters</th><td class=\"l\"><code>" << esc(t.parameters)
          << "</code>, "
          << (t.applied ? "set between two periods, before period " + std::to_string(t.period) +
                              " (" + num(t.start_s, 3) + " s)"
                        : "not set: period " + std::to_string(t.period) +
                              " is beyond the end of the input")
          << "</td></tr>\n";
    }
    // Said only when neither kind of parameter was given; a timeline beyond the end of the input
    // still counts as given.
    if (r.parameters.empty() && s.timeline.empty()) {
        o << "<tr><th class=\"l\">parameters</th><td class=\"l\">none set (the modules' "
             "defaults)</td></tr>\n";
    }
    o << "<tr><th class=\"l\">tool</th><td class=\"l\">" << esc(r.version) << "</td></tr>\n"
      << "<tr><th class=\"l\">date</th><td class=\"l\">" << esc(r.date) << "</td></tr>\n"
      << "</table>\n";
}

void html_levels(std::ostringstream &o, const run_summary &s)
{
    o << "<h2>Levels</h2>\n";
    for (int d = 0; d < 2; d++) {
        const run_direction_summary &r = s.dir[d];
        // A direction that did not run, has no statistics or took in no signal gets no picture.
        if (!r.used || r.in_level == nullptr || r.out_level == nullptr || !r.in_level->used()) {
            continue;
        }
        // Seconds per period, the unit of the time axis: 20000 us gives 0.02.
        const double step = get_period_us(&r.in_cfg) / 1e6;
        std::vector<series> lines(2);
        lines[0].label = "input RMS";
        add_levels(*r.in_level, step, lines[0]);
        lines[1].label = "output RMS";
        add_levels(*r.out_level, step, lines[1]);
        // Levels below -100 dBFS are drawn on the bottom edge, as py clamps them.
        o << chart(std::string("Level over time, ") + direction_name[d], "time (s)", "dBFS", lines,
                   -100, 0, false, false, timeline_marks(s));
    }
}

void html_spectra(std::ostringstream &o, const run_summary &s)
{
    o << "<h2>Spectra</h2>\n";
    for (int d = 0; d < 2; d++) {
        const run_direction_summary &r = s.dir[d];
        if (!r.used || r.in_level == nullptr || r.out_level == nullptr) {
            continue;
        }
        std::vector<series> lines;
        for (const auto &[label, lv] :
             {std::pair<const char *, const signal_stats *>{"input", r.in_level},
              {"output", r.out_level}}) {
            // An empty spectrum drops only its own line; the chart is left out when neither side
            // has one.
            const std::vector<double> db = lv->spectrum_db();
            if (db.empty()) {
                continue;
            }
            series l;
            l.label = label;
            // Bin 0 is 0 Hz, which has no place on a logarithmic axis.
            for (size_t k = 1; k < db.size(); k++) {
                l.x.push_back(static_cast<double>(k) * lv->spectrum_bin_hz());
                l.y.push_back(db[k]);
            }
            lines.push_back(l);
        }
        if (!lines.empty()) {
            o << chart(std::string("Average spectrum, ") + direction_name[d], "frequency (Hz)",
                       "dBFS", lines, -140, 0, true);
        }
    }
}

// The lines of one direction's time chart and the range they span.
struct time_lines {
    std::vector<series> lines;
    // Both must start at a real value, as html_times does with the deadline; add only widens the
    // range.
    double top, low;

    // `overhead` is the cost of the measurement in ticks and is taken off each value before ticks
    // become microseconds: 2500 ticks less 100 at 10 ns each are 24 us.
    void add(const run_summary &s, double step, const std::string &label, const period_times &pt,
             double overhead)
    {
        const period_series &ticks = pt.series();
        const auto us = [&](size_t k) {
            // A period shorter than the overhead would come out negative and counts as 0.
            return std::max(0.0, ticks.values()[k] - overhead) * s.tick_ns / 1000.0;
        };
        for (size_t k = 0; k < ticks.values().size(); k++) {
            top = std::max(top, us(k));
            // Zero has no logarithm, so it must not become the low end of the axis.
            if (us(k) > 0) {
                low = std::min(low, us(k));
            }
        }
        series l;
        l.label = label;
        reduce(ticks, step, 800, us, l);
        lines.push_back(l);
    }
};

void html_times(std::ostringstream &o, const run_summary &s, int d)
{
    const run_direction_summary &r = s.dir[d];
    if (!r.used || r.chain_ticks == nullptr) {
        return;
    }
    const double step = get_period_us(&r.in_cfg) / 1e6;
    // The time of the whole chain contains the readings taken around its modules as well as its
    // own. With 3 modules and an overhead of 40 ticks, 160 are taken off in all.
    const double readings = s.overhead_ticks * static_cast<double>(s.modules.size());
    // Starting from the deadline keeps its line inside the picture however fast the modules are.
    time_lines t{{}, r.deadline_ns / 1000.0, r.deadline_ns / 1000.0};
    for (const auto &m : s.modules) {
        if (m.ticks[d] != nullptr) {
            t.add(s, step, std::to_string(m.index) + " " + (m.name.empty() ? "(no name)" : m.name),
                  *m.ticks[d], s.overhead_ticks);
        }
    }
    series deadline;
    deadline.label = "deadline (the period)";
    deadline.dashed = true;
    // Two points are enough for a level line over the run: 500 periods of 0.02 s end at 10 s.
    deadline.x = {0, step * static_cast<double>(r.periods)};
    deadline.y = {r.deadline_ns / 1000.0, r.deadline_ns / 1000.0};
    t.lines.push_back(deadline);
    // Last and heavier: the slowest module's line would hide it otherwise.
    t.add(s, step, "whole chain", *r.chain_ticks, s.overhead_ticks + readings);
    // These apply to the series that the call above has just appended, so the order matters.
    t.lines.back().colour = "#111";
    t.lines.back().width = 2.4;
    // Logarithmic: microsecond modules and a millisecond deadline in one picture.
    o << chart(std::string("Time per period, ") + direction_name[d], "time (s)", "us (log)",
               t.lines, t.low, t.top, false, true, timeline_marks(s));
}

void html_erle(std::ostringstream &o, const run_summary &s)
{
    o << "<h2>Echo return loss enhancement</h2>\n";
    series l;
    l.label = "ERLE, far-end-only periods";
    // ERLE is gathered per forward period, so the forward input's period sets the time scale.
    const double step = get_period_us(&s.dir[ALG_CHAIN_FORWARD].in_cfg) / 1e6;
    for (size_t i = 0; i < s.erle.per_stretch.size(); i++) {
        l.x.push_back(static_cast<double>(i * s.erle.stride) * step);
        // NaN where the far end never talked alone leaves a gap in the line.
        l.y.push_back(s.erle.per_stretch[i]);
    }
    o << chart("ERLE over time (overall " + num(s.erle.db) + " dB)", "time (s)", "dB", {l}, -10, 60,
               false, false, timeline_marks(s));
}

// A figure of the call, "-" where the call cannot give it.
std::string call_cell(double v, int decimals = 1)
{
    return std::isnan(v) ? "-" : num(v, decimals);
}

void html_talkers(std::ostringstream &o, const call_score &c)
{
    o << "<table><tr><th class=\"l\">near talker</th><th>gain dB</th><th>correlation</th>"
         "<th>SDR dB</th>";
    // The heading cells follow call_band_hz and the cells below follow band_db, so both must keep
    // the same order and length.
    for (double hz : call_band_hz) {
        o << "<th>" << tick_label(hz) << " Hz dB</th>";
    }
    o << "</tr>\n";
    for (const auto &[name, t] :
         {std::pair<const char *, const talker_score &>{"in double talk", c.dt},
          {"alone", c.alone}}) {
        o << "<tr><td class=\"l\">" << name << "</td><td>" << call_cell(t.gain_db) << "</td><td>"
          << call_cell(t.corr, 2) << "</td><td>" << call_cell(t.sdr_db) << "</td>";
        for (double b : t.band_db) {
            o << "<td>" << call_cell(b) << "</td>";
        }
        o << "</tr>\n";
    }
    o << "</table>\n";
}

// --near and --echo: the call against its parts.
void html_call(std::ostringstream &o, const run_summary &s)
{
    const call_result &r = s.call;
    const call_score &c = r.score;
    o << "<h2>The call against its parts</h2>\n<p>Near talker " << esc(r.near_path) << ", echo "
      << esc(r.echo_path) << "; the output follows the talker by " << call_cell(c.delay_ms)
      << " ms.</p>\n<table><tr><th class=\"l\">true ERLE from 1 s</th><td>" << call_cell(c.erle_db)
      << " dB</td></tr>\n<tr><th class=\"l\">from 3 s</th><td>" << call_cell(c.steady_db)
      << " dB</td></tr>\n<tr><th class=\"l\">20 dB reached after</th><td>" << call_cell(c.conv_s)
      << " s</td></tr>\n<tr><th class=\"l\">noise floor against the "
      << "room</th><td>" << call_cell(c.noise_db) << " dB</td></tr>\n</table>\n";
    html_talkers(o, c);
    series l;
    l.label = "true ERLE, 0.5 s windows of far end alone";
    for (const erle_window &w : c.windows) {
        // Windows carry their start in seconds, so no period length comes into it.
        l.x.push_back(w.start_s);
        l.y.push_back(w.erle_db);
    }
    o << chart("True ERLE over time", "time (s)", "dB", {l}, -10, 60, false, false,
               timeline_marks(s));
}

void html_modules(std::ostringstream &o, const run_summary &s, const chain_desc &desc)
{
    o << "<h2>Modules</h2>\n<table><tr><th>#</th><th class=\"l\">module</th>";
    for (int d = 0; d < 2; d++) {
        o << "<th>" << direction_name[d] << " mean us</th><th>p99 us</th><th>worst us</th>";
    }
    o << "<th>latency ms</th></tr>\n";
    for (const auto &m : s.modules) {
        o << "<tr><td>" << m.index << "</td><td class=\"l\">" << esc(m.name) << "</td>";
        for (int d = 0; d < 2; d++) {
            // A direction in which the module was never called still fills its three cells, or the
            // latency would slip into the wrong column.
            if (m.calls[d] == 0) {
                o << "<td>-</td><td>-</td><td>-</td>";
                continue;
            }
            o << "<td>" << num(m.time[d].mean_ns / 1000, 2) << "</td><td>"
              << num(m.time[d].p99_ns / 1000, 2) << "</td><td>" << num(m.time[d].worst_ns / 1000, 2)
              << "</td>";
        }
        std::string lat;
        for (int d = 0; d < 2; d++) {
            // A negative frame count means there is no latency for that direction, while 0 is a
            // real value and is shown. With both directions the cell reads like "5.000 / 2.500",
            // forward first.
            if (m.latency_frames[d] >= 0) {
                lat += (lat.empty() ? "" : " / ") + num(m.latency_ms[d], 3);
            }
        }
        o << "<td>" << (lat.empty() ? "-" : lat) << "</td></tr>\n";
    }
    o << "</table>\n<p>" << desc.modules.size() << " module(s); forward "
      << desc.buffer_count[ALG_CHAIN_FORWARD] << " buffer(s), reverse "
      << desc.buffer_count[ALG_CHAIN_REVERSE] << " buffer(s).</p>\n";
}

}  // namespace

// Gives no ticks for an empty or reversed range, for infinite or NaN ends, or for a target below
// 2. The target is a guide, not a limit.
std::vector<double> axis_ticks(double lo, double hi, bool log, int target)
{
    std::vector<double> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || target < 2) {
        return out;
    }
    if (log) {
        if (!(lo > 0)) {
            return out;
        }
        const int first = static_cast<int>(std::floor(std::log10(lo)));
        const int last = static_cast<int>(std::ceil(std::log10(hi)));
        // More than about target ticks at 1, 2 and 5: the decades alone.
        const bool decades = 3 * (last - first) > 2 * target;
        for (int e = first; e <= last; e++) {
            for (double m : {1.0, 2.0, 5.0}) {
                const double v = m * std::pow(10.0, e);
                // The small tolerance keeps a tick that lies on an end of the range when rounding
                // in pow puts it just outside.
                if ((m == 1.0 || !decades) && v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) {
                    out.push_back(v);
                }
            }
        }
        return out;
    }
    // The step is the first of 1, 2, 5 or 10 times a power of ten that is not below the rough one.
    // From -100 to 0 with a target of 5 it is 20, which gives six ticks.
    const double rough = (hi - lo) / target;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    }
    // Multiplying a whole k by the step keeps rounding errors from adding up as they would with
    // repeated addition.
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k++) {
        const double v = k * step;
        // A tick next to zero becomes exactly 0, so that its label is not "-0" or a tiny power of
        // ten.
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

// Only whole thousands are shortened: 2000 gives "2k", while 1500 stays "1500".
std::string tick_label(double v)
{
    char buf[32];
    if (std::fabs(v) >= 1000 && std::fmod(v, 1000) == 0) {
        std::snprintf(buf, sizeof(buf), "%gk", v / 1000);
    } else {
        std::snprintf(buf, sizeof(buf), "%g", v);
    }
    return buf;
}

// Each section appends to the same stream, so the order of calls is the order on the page. Times
// need a profiled run, and the ERLE and call sections appear only when they were measured; levels,
// spectra and modules have their headings in any case.
std::string format_html(const run_summary &s, const chain_desc &desc, const report_origin &origin)
{
    std::ostringstream o;
    html_head(o, s);
    html_origin(o, origin, s);
    html_levels(o, s);
    html_spectra(o, s);
    if (s.profile) {
        o << "<h2>Time per period</h2>\n";
        for (int d = 0; d < 2; d++) {
            html_times(o, s, d);
        }
    }
    if (s.erle.measured) {
        html_erle(o, s);
    }
    if (s.call.measured) {
        html_call(o, s);
    }
    html_modules(o, s, desc);
    o << "</body></html>\n";
    return o.str();
}

}  // namespace algtool
