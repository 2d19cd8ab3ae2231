// The line charts of the HTML reports, drawn as inline SVG: the run's
// report and the batch's share them.
#ifndef ALGCHAIN_TOOL_SVG_CHART_H
#define ALGCHAIN_TOOL_SVG_CHART_H

#include <string>
#include <vector>

namespace algtool {

struct series {
    std::string label;
    std::vector<double> x, y;  // NaN in y breaks the line
    bool dashed = false;
    const char *colour = nullptr;  // null: the palette's, by position
    double width = 1.2;
};

// A moment marked on a chart over time: a --set-at that reached a period.
struct chart_mark {
    double x;
    std::string label, detail;  // detail: the tooltip
};

// Text for HTML: & < > " escaped.
std::string esc(const std::string &s);

// A line chart: x and y ranges, axis labels, a legend, and on a chart over
// time the marks, as dashed vertical lines.
std::string chart(const std::string &title, const std::string &x_label, const std::string &y_label,
                  const std::vector<series> &lines, double y_min, double y_max, bool log_x = false,
                  bool log_y = false, const std::vector<chart_mark> &marks = {});

}  // namespace algtool

#endif
