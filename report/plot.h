// The daily plot: a UTC day's records gathered into one pixel column each (count, lowest and
// highest value), its gaps, and the SVG drawn from them; and the index.html of a folder of plots.
// Used by the `plot` command; the layout below is what the pixel tests measure against.
#pragma once

#include "day_statistics.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace report {

// Where things are in the picture, in pixels (the SVG's user units are pixels).
namespace plot_layout {
inline constexpr int width = 1200;
inline constexpr int left = 80;      // the plot area's left edge: 00:00 UTC
inline constexpr int columns = 1100; // one pixel column each; the right edge is 24:00 UTC
inline constexpr int first_top = 50; // the first panel's top edge
inline constexpr int panel_height = 360;
inline constexpr int between_panels = 60;
inline constexpr int below_last = 56;
constexpr int panel_top(int panel)
{
    return first_top + panel * (panel_height + between_panels);
}
constexpr int height(int panels)
{
    return panel_top(panels - 1) + panel_height + below_last;
}
// The column a second of the day falls in.
constexpr int column_of(std::int64_t second_of_day)
{
    return static_cast<int>(second_of_day * columns / seconds_per_day);
}
} // namespace plot_layout

// The colours the tests look for.
inline constexpr const char* trace_colour = "#1f4e9c";
inline constexpr const char* gap_colour = "#f5d9bb";
inline constexpr const char* qdc_colour = "#d1495b";
inline constexpr const char* flag_colour = "#00b000";
// Flagged intervals: a strip this tall along the top of the first panel.
inline constexpr int flag_strip_height = 6;

// Round ticks for a value axis: from `low` to `high` in steps of `step`.
struct value_axis {
    double low = 0;
    double high = 1;
    double step = 1;
    int decimals = 0;
    bool downward = false; // values grow downward (absorption)
};
// The smallest round-tick axis holding [lowest, highest], with at most about eight ticks.
value_axis nice_axis(double lowest, double highest, bool whole_numbers);

struct plot_column {
    std::int64_t count = 0;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    void add(float value)
    {
        ++count;
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

// One day's records in columns, with the gaps of the reading around it.
class day_plot {
public:
    explicit day_plot(std::int64_t day);

    // Every record of the reading, in file order. Those of the day go into their column with the
    // value to plot in the first panel and, if not NaN, the one for the second. Neighbours more
    // than gap_seconds apart make a gap: its span is shaded and the trace broken across it.
    void add(std::int64_t time, float first, float second = std::numeric_limits<float>::quiet_NaN());
    // A value for the second panel alone, known only after the reading (the absorption).
    void add_second(std::int64_t time, float second);

    std::int64_t day() const { return day_; }
    const std::vector<plot_column>& first() const { return first_; }
    const std::vector<plot_column>& second() const { return second_; }
    const std::vector<bool>& shaded() const { return shaded_; }
    const std::vector<bool>& break_before() const { return break_before_; }

private:
    void mark_gap(std::int64_t from, std::int64_t to);

    std::int64_t day_;
    std::int64_t begin_;
    std::int64_t end_;
    std::int64_t previous_time_ = std::numeric_limits<std::int64_t>::max() / 2;
    std::vector<plot_column> first_;
    std::vector<plot_column> second_;
    std::vector<bool> shaded_;
    std::vector<bool> break_before_;
};

// What the picture says besides the data.
struct plot_labels {
    std::string station; // the log's file name
    day_figures figures; // for the title, and kept in the file for the index
    std::string first_axis = "raw counts";
    std::string second_axis; // empty: one panel
    std::vector<double> qdc; // the quiet-day curve at each column's middle (empty: none)
    std::string qdc_legend;
    std::vector<bool> flagged; // for each column, whether an interval in it is flagged (empty: none)
};

std::string render_svg(const day_plot& plot, const plot_labels& labels);

// The file name of a day's plot: riometer-YYYY-MM-DD.svg.
std::string plot_file_name(std::int64_t day);

// Rewrites `folder`/index.html: every riometer-YYYY-MM-DD.svg in the folder, newest first, each
// with the summary line kept inside it. False with the reason when it cannot be written.
bool write_index(const std::filesystem::path& folder, const std::string& title, std::string& error);

} // namespace report
