// The plots: a stretch of records (a UTC day, or the last hours) gathered into one pixel column
// each (count, lowest and highest value), its gaps and the time without records, and the SVG drawn
// from them; and the index.html of a folder of plots, made from the manifest the command keeps
// there. Used by the `plot` command; the layout below is what the pixel tests measure against.
#pragma once

#include "text_file.h"

#include "day_statistics.h"
#include "station_file.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report {

// Where things are in the picture, in pixels (the SVG's user units are pixels).
namespace plot_layout {
inline constexpr int width = 1200;
inline constexpr int left = 80;      // the plot area's left edge: the stretch's start (00:00 UTC of a day)
inline constexpr int columns = 1100; // one pixel column each; the right edge is the stretch's end
inline constexpr int first_top = 60; // the first panel's top edge, below the title and the legend
inline constexpr int panel_height = 360;
inline constexpr int between_panels = 60;
inline constexpr int below_last = 76; // the UTC and sidereal time axes and their caption
constexpr int panel_top(int panel)
{
    return first_top + panel * (panel_height + between_panels);
}
constexpr int height(int panels)
{
    return panel_top(panels - 1) + panel_height + below_last;
}
// The column a second falls in, of a stretch `span` seconds long (by default a day).
constexpr int column_of(std::int64_t second, std::int64_t span = seconds_per_day)
{
    return static_cast<int>(second * columns / span);
}
} // namespace plot_layout

// The colours the tests look for.
inline constexpr const char* trace_colour = "#1f4e9c";
inline constexpr const char* gap_colour = "#f5d9bb";
inline constexpr const char* qdc_colour = "#d1495b";
inline constexpr const char* flag_colour = "#00b000";
inline constexpr const char* band_colour = "#a9c6ec";      // the absorption's lowest to highest in a column
inline constexpr const char* zero_line_colour = "#000000"; // 0 dB of absorption
inline constexpr const char* simulated_colour = "#ff0000"; // the words SIMULATED DATA, translucent
inline constexpr double simulated_opacity = 0.25;
inline constexpr const char* stale_colour = "#b00020"; // the note on a last hours' plot of old data
inline constexpr int qdc_line_width = 2;
// Flagged intervals: a strip this tall along the top of each panel.
inline constexpr int flag_strip_height = 6;

// Round ticks for a value axis: multiples of `step` from `low` to `high`.
struct value_axis {
    double low = 0;
    double high = 1;
    double step = 1;
    int decimals = 0;
    bool downward = false; // values grow downward (absorption)
};
// The smallest round-tick axis holding [lowest, highest], with at most about eight ticks.
value_axis nice_axis(double lowest, double highest, bool whole_numbers);
// An axis from exactly `low` to `high` (low < high), with round ticks between.
value_axis fixed_axis(double low, double high);

// A value range given on the command line as LOW:HIGH (LOW < HIGH); nothing for anything else.
std::optional<std::pair<double, double>> parse_range(std::string_view text);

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

// A stretch of records in columns, with the gaps of the reading around it.
class day_plot {
public:
    // A UTC day.
    explicit day_plot(std::int64_t day);
    // Any stretch [begin, end).
    day_plot(std::int64_t begin, std::int64_t end);

    // Every record of the reading, in file order. Those of the stretch go into their column with
    // the value to plot in the first panel and, if not NaN, the one for the second. Neighbours
    // more than gap_seconds apart make a gap: its span is shaded and the trace broken across it;
    // so is the time before the first record, when the reading holds none just before it.
    void add(std::int64_t time, float first, float second = std::numeric_limits<float>::quiet_NaN());
    // A value for the second panel alone, known only after the reading (the absorption).
    void add_second(std::int64_t time, float second);
    // Ends the reading: the time after the last record, to the stretch's end, is shaded too.
    void finish();

    std::int64_t begin() const { return begin_; }
    std::int64_t end() const { return end_; }
    bool whole_day() const { return end_ - begin_ == seconds_per_day && begin_ % seconds_per_day == 0; }
    std::int64_t day() const { return day_of(begin_); }
    // The column of a time in the stretch.
    int column_of(std::int64_t time) const { return plot_layout::column_of(time - begin_, end_ - begin_); }
    std::int64_t records() const { return records_; }
    const std::vector<plot_column>& first() const { return first_; }
    const std::vector<plot_column>& second() const { return second_; }
    const std::vector<bool>& shaded() const { return shaded_; }
    const std::vector<bool>& break_before() const { return break_before_; }

private:
    void mark_gap(std::int64_t from, std::int64_t to);

    std::int64_t begin_;
    std::int64_t end_;
    std::int64_t previous_time_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t records_ = 0;
    std::vector<plot_column> first_;
    std::vector<plot_column> second_;
    std::vector<bool> shaded_;
    std::vector<bool> break_before_;
};

// What the picture says besides the data.
struct plot_labels {
    std::string station;    // the station's code and name, else the log's file name
    std::string frequency;  // "30.0 MHz", empty when unknown
    std::string unit;       // the recording unit's serial number, "mixed", empty when unknown
    bool simulated = false; // some of it was recorded by the simulated unit
    day_figures figures;    // for a day's title, and kept in the file
    std::string first_axis = "raw counts";
    std::string second_axis; // empty: one panel
    std::vector<double> qdc; // the quiet-day curve at each column's middle (empty: none)
    std::string qdc_legend;
    std::vector<bool> flagged; // for each column, whether an interval in it is flagged (empty: none)
    // The second panel's line: each minute's median (time of the minute's start, value).
    std::vector<std::pair<std::int64_t, double>> second_line;
    std::optional<std::pair<double, double>> first_range;  // fixed value axes; values outside
    std::optional<std::pair<double, double>> second_range; // are drawn along the edge they pass
    std::optional<double> longitude;                       // known: a local sidereal time axis
    // When the picture is made. A stretch drawn up to the newest record (the last hours) whose
    // newest record is older than stale_after says so on the picture.
    std::optional<std::int64_t> made;
};

// How old the newest record of the last hours' plot may be before the plot says it is stale: the
// logger records every 1.1 s, and the schedule redraws the plot every 5 minutes.
inline constexpr std::int64_t stale_after = 10 * 60;

std::string render_svg(const day_plot& plot, const plot_labels& labels);

// The file name of a day's plot: riometer-YYYY-MM-DD.svg; and of the last hours' plot.
std::string plot_file_name(std::int64_t day);
inline constexpr const char* latest_plot_name = "riometer-latest.svg";

// Text inside XML or HTML, with its markup characters escaped and control characters (which XML
// does not allow) shown as U+FFFD.
std::string escaped(std::string_view text);

// ---- The manifest: what the command knows of each day it plotted into a folder, one line each.
//
//   2025-03-14<TAB>78011<TAB>99.3<TAB>2<TAB>dBm<TAB>4.25<TAB>DQ123/456<LF>
//   ^ day       records  coverage % gaps  measure   largest absorption in dB (or -)   unit (or -)
//
// The measure is "raw" (raw counts) or "dBm"; the unit is any text without tabs or line ends.
// Lines starting with '#' are comments.
inline constexpr const char* manifest_name = "riometer-plots.manifest";

struct manifest_entry {
    std::int64_t day = 0;
    std::int64_t records = 0;
    double coverage = 0;
    std::int64_t gaps = 0;
    bool dbm = false;
    std::optional<double> largest_absorption;
    std::string unit; // empty when unknown
};

// The entries of a manifest's text, by day (a later line for a day wins); each line that does
// not read as an entry is left out and noted in `bad_lines` (counted, the first few kept). A unit's
// text that is not UTF-8 is made valid, as every text the report reads.
std::vector<manifest_entry> parse_manifest(std::string_view text, line_notes& bad_lines);
// The manifest's text: only lines parse_manifest reads back (an entry that would not is left out).
std::string manifest_text(const std::vector<manifest_entry>& entries);

// The folder, inside the folder of plots, where the index looks for each day's exported files.
inline constexpr const char* exports_folder_name = "exports";

// What the index page says besides the days.
struct index_page {
    std::string title;           // "Riometer plots: " and the station
    station_description station; // its coordinates, frequency and beam, each when known
    bool with_latest = false;    // the last hours' plot is in the folder
    // Each day's exported files that are there, as links relative to the page.
    std::map<std::int64_t, std::vector<std::string>> exports;
    std::int64_t made = 0; // when the index was made
};

// The exported files of the entries' days found in `folder`'s exports folder (CODE-YYYYMMDD.nc
// and .csv, regular files only), as links relative to the folder.
std::map<std::int64_t, std::vector<std::string>> exported_files(
    const std::filesystem::path& folder, const std::string& code, const std::vector<manifest_entry>& entries);

// The index.html of a folder of plots, from its manifest's entries: the station, the last hours'
// plot (reloaded by the page every few minutes), then one table of days per measure (raw counts,
// dBm), newest first, with the days between the first and the last that have no plot. Every link
// stays inside the folder.
std::string index_html(const std::vector<manifest_entry>& entries, const index_page& page);

} // namespace report
