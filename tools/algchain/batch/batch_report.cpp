// The HTML report of a batch: one page, no scripts, its pictures inline SVG
// drawn by the run report's charts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "batch_summary.h"
#include "svg_chart.h"

namespace algtool {

namespace {

// The chain's name from the first record that has one, since a record may come without it; "" when
// none does.
std::string chain_of(const batch_summary &s)
{
    for (const call_record &c : s.calls) {
        if (!c.chain.empty()) {
            return c.chain;
        }
    }
    return "";
}

void html_head(std::ostringstream &o, const batch_summary &s)
{
    // The policy in the head blocks scripts and outside resources and lets through inline styles
    // and data: images. Anything added to the page has to fit it, or the browser will drop it.
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
         "'unsafe-inline'; img-src data:\">\n"
      << "<title>algchain batch: " << esc(chain_of(s)) << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:24px;color:#222;max-width:900px}\n"
      << "h1{font-size:20px}h2{font-size:16px;margin-top:28px}\n"
      << "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #ccc;padding:3px "
         "8px;text-align:right}th{background:#f3f3f3}td.l,th.l{text-align:left}\n"
      << ".t{font-size:13px;font-weight:bold}.a{font-size:11px;fill:#444}.g{stroke:#e5e5e5}\n"
      << ".w{color:#a00}figure{margin:8px 0}\n</style></head><body>\n";
    o << "<h1>Batch of chain " << esc(chain_of(s)) << ": " << s.calls.size() << " call(s), "
      << s.failed << " failed</h1>\n";
}

// Lists the failures first, then one row per measure with the call that came out worst. Names and
// error texts pass through esc, because they may hold characters that are markup in HTML.
void html_table(std::ostringstream &o, const batch_summary &s)
{
    if (s.failed > 0) {
        o << "<h2>Failed calls</h2>\n<ul>\n";
        for (const call_record &c : s.calls) {
            if (!c.error.empty()) {
                o << "<li class=\"w\">" << esc(c.call) << ": " << esc(c.error) << "</li>\n";
            }
        }
        o << "</ul>\n";
    }
    // Leaves before the heading, so that no table without rows appears.
    if (s.measures.empty()) {
        return;
    }
    o << "<h2>Measures</h2>\n<table><tr><th class=\"l\">measure</th><th>calls</th><th>mean</th>"
         "<th>min</th><th>max</th><th class=\"l\">worst call</th></tr>\n";
    for (const auto &m : s.measures) {
        o << "<tr><td class=\"l\">" << esc(m.name) << "</td><td>" << m.count << "</td><td>"
          << two_decimals(m.mean) << "</td><td>" << two_decimals(m.min) << "</td><td>"
          << two_decimals(m.max) << "</td><td class=\"l\">" << esc(m.worst_call) << "</td></tr>\n";
    }
    o << "</table>\n";
}

// A histogram of the calls' values as a step line.
std::string distribution(const measure_summary &m)
{
    // About the square root of the count: 10 values give 4 bins, 2000 give 45, cut to 30. The
    // lower limit of 1 keeps the division and the index `bins - 1` below valid when nothing was
    // counted.
    const size_t bins = std::clamp<size_t>(
        static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(m.count)))), 1, 30);
    // Equal values would give a width of 0 and a division by it. The range is then made 1 wide, so
    // values that are all -20 land in the first bin of -20 to -19.
    const double lo = m.min, hi = m.max > m.min ? m.max : m.min + 1;
    const double width = (hi - lo) / static_cast<double>(bins);
    std::vector<double> counts(bins, 0);
    for (double v : m.values) {
        // A NaN has no bin, and turning it into an index would be undefined.
        if (!std::isnan(v)) {
            // The largest value computes to one past the end and is pulled back: from 0 to 8 in 4
            // bins, 8 / 2 = 4 becomes bin 3.
            counts[std::min(bins - 1, static_cast<size_t>((v - lo) / width))]++;
        }
    }
    series line;
    line.label = "calls";
    line.x.push_back(lo);
    line.y.push_back(0);
    for (size_t i = 0; i < bins; i++) {
        // Two points per bin, at its left and right edge with the same height. Neighbours share an
        // edge, which draws the upright of the step; the extra points at lo and hi bring the
        // outline down to 0. Three bins make 8 points.
        for (double edge : {lo + width * static_cast<double>(i), lo + width * (i + 1.0)}) {
            line.x.push_back(edge);
            line.y.push_back(counts[i]);
        }
    }
    line.x.push_back(hi);
    line.y.push_back(0);
    const double top = *std::max_element(counts.begin(), counts.end());
    return chart(m.name, m.name, "calls", {line}, 0, top + 1);
}

// True when strtod uses up each text to its end, so "1e-05" passes and "5dB" does not. An empty
// list is true as well.
bool all_numbers(const std::vector<std::string> &values)
{
    return std::all_of(values.begin(), values.end(), [](const std::string &v) {
        char *end = nullptr;
        std::strtod(v.c_str(), &end);
        return !v.empty() && *end == '\0';
    });
}

// Each measure against the first key of the sweep, a line per setting of
// the others.
void html_sweep(std::ostringstream &o, const batch_summary &s)
{
    std::vector<std::string> firsts;
    for (const call_record &c : s.calls) {
        if (!c.sweep.empty()) {
            firsts.push_back(c.sweep.front().second);
        }
    }
    // One value that is no number switches the whole axis to positions, so that the charts do not
    // mix the two scales.
    const bool numeric = all_numbers(firsts);
    o << "<h2>Against " << esc(s.sweep_keys.front()) << "</h2>\n";
    if (!numeric) {
        o << "<p>x: the values of " << esc(s.sweep_keys.front()) << " in order</p>\n";
    }
    for (const auto &m : s.measures) {
        std::vector<series> lines;
        std::vector<std::string> first_values;
        // Start values beyond expected data, so that the first real number replaces both.
        double y_min = 1e300, y_max = -1e300;
        for (size_t i = 0; i < s.calls.size(); i++) {
            const call_record &c = s.calls[i];
            if (c.sweep.empty()) {
                continue;
            }
            std::string rest;
            for (size_t k = 1; k < c.sweep.size(); k++) {
                rest += (rest.empty() ? "" : " ") + c.sweep[k].first + "=" + c.sweep[k].second;
            }
            auto line = std::find_if(lines.begin(), lines.end(),
                                     [&](const series &l) { return l.label == rest; });
            if (line == lines.end()) {
                lines.push_back(series{});
                lines.back().label = rest.empty() ? m.short_name : rest;
                line = lines.end() - 1;
            }
            const std::string &v = c.sweep.front().second;
            auto at = std::find(first_values.begin(), first_values.end(), v);
            if (at == first_values.end()) {
                first_values.push_back(v);
                at = first_values.end() - 1;
            }
            // Without numbers, x is the value's place in order of first appearance: "slow", "fast"
            // and "slow" again give 0, 1 and 0.
            line->x.push_back(numeric ? std::strtod(v.c_str(), nullptr)
                                      : static_cast<double>(at - first_values.begin()));
            // m.values runs parallel to s.calls, so i has to count the calls skipped above too. A
            // NaN enters the line but leaves the limits of the y axis alone.
            line->y.push_back(m.values[i]);
            if (!std::isnan(m.values[i])) {
                y_min = std::min(y_min, m.values[i]);
                y_max = std::max(y_max, m.values[i]);
            }
        }
        // 5% of air on each side: values from -30 to -10 are drawn on -31 to -9. When they are all
        // equal the margin is 1, which keeps the axis from having no height.
        const double pad = y_max > y_min ? (y_max - y_min) * 0.05 : 1;
        o << chart(m.name + " against " + s.sweep_keys.front(), s.sweep_keys.front(), m.name, lines,
                   y_min - pad, y_max + pad);
    }
}

// One row per call, linked to its own report where it has one. `base` is the folder of the page,
// from which the links are made relative.
void html_calls(std::ostringstream &o, const batch_summary &s, const std::string &base)
{
    o << "<h2>Calls</h2>\n<table><tr><th>#</th><th class=\"l\">call</th><th class=\"l\">"
         "result</th></tr>\n";
    for (const call_record &c : s.calls) {
        o << "<tr><td>" << c.index << "</td><td class=\"l\">";
        if (!c.report.empty()) {
            // lexically_relative works on the text alone and gives an empty path when just one
            // side is absolute, hence both are made absolute first. For a page in /w,
            // /w/r/0003-a.html becomes "r/0003-a.html", so the folder can be moved as a whole.
            const std::filesystem::path target = std::filesystem::absolute(c.report);
            const std::filesystem::path from = std::filesystem::absolute(base.empty() ? "." : base);
            o << "<a href=\"" << esc(target.lexically_relative(from).string()) << "\">"
              << esc(c.call) << "</a>";
        } else {
            o << esc(c.call);
        }
        o << "</td><td class=\"l" << (c.error.empty() ? "" : " w") << "\">"
          << (c.error.empty() ? "ran" : esc(c.error)) << "</td></tr>\n";
    }
    o << "</table>\n";
}

}  // namespace

// Builds the page as one string and writes no file. html_sweep reads the first sweep key without a
// test of its own, so it may be called only when there is one.
std::string format_batch_html(const batch_summary &s, const std::string &base)
{
    std::ostringstream o;
    html_head(o, s);
    html_table(o, s);
    if (!s.sweep_keys.empty()) {
        html_sweep(o, s);
    }
    if (!s.measures.empty()) {
        o << "<h2>Distributions</h2>\n";
        for (const auto &m : s.measures) {
            o << distribution(m);
        }
    }
    html_calls(o, s, base);
    o << "</body></html>\n";
    return o.str();
}

}  // namespace algtool
