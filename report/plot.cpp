// The plots and the index of plots; see plot.h.
#include "plot.h"

#include "civil_time.h"
#include "command_line.h"
#include "export_day.h"
#include "sidereal.h"
#include "text_format.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace report {

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters but tab and line ends are no characters of XML, not even as
            // references: a device's or an editor's stray byte would make the whole SVG invalid.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "\xef\xbf\xbd"; // U+FFFD
            else
                out += c;
        }
    }
    return out;
}

namespace {

void append_number(std::string& out, double value, int decimals = 1)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    out += text;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0, double e = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e);
    return text;
}

double column_middle_x(int column)
{
    return plot_layout::left + column + 0.5;
}

struct panel_frame {
    int top;
    value_axis axis;
    // The row of a value; a value outside the axis on the edge it passes.
    double y(double value) const
    {
        const double share = std::clamp((value - axis.low) / (axis.high - axis.low), 0.0, 1.0);
        return axis.downward ? top + share * plot_layout::panel_height
                             : top + (1.0 - share) * plot_layout::panel_height;
    }
    int bottom() const { return top + plot_layout::panel_height; }
};

// The axis's ticks: the multiples of its step from low to high.
std::vector<double> ticks_of(const value_axis& axis)
{
    std::vector<double> ticks;
    const double first = std::ceil(axis.low / axis.step - 1e-9);
    for (double index = first; index * axis.step <= axis.high + axis.step * 1e-9; ++index)
        ticks.push_back(index * axis.step);
    return ticks;
}

// The time axis of a stretch: where its ticks fall and what they say.
struct time_tick {
    double x;
    std::string label;
};

// Whole UTC hours every `hours`, labelled with the hour, or with the date (MM-DD) at midnight
// when the stretch is not one whole day.
std::vector<time_tick> utc_ticks(const day_plot& plot, int hours)
{
    std::vector<time_tick> ticks;
    const std::int64_t step = hours * 3600;
    const std::int64_t span = plot.end() - plot.begin();
    // From the midnight before, so that the ticks fall on multiples of the step.
    std::int64_t time = day_start(day_of(plot.begin()));
    while (time < plot.begin())
        time += step;
    for (; time <= plot.end(); time += step) {
        const std::int64_t into_day = time - day_start(day_of(time));
        std::string label;
        if (plot.whole_day()) {
            label = format("%02.0f", static_cast<double>((time - plot.begin()) / 3600));
        } else if (into_day == 0) {
            label = day_name(day_of(time)).substr(5);
        } else {
            label = format("%02.0f", static_cast<double>(into_day / 3600));
        }
        ticks.push_back({plot_layout::left + static_cast<double>(time - plot.begin()) * plot_layout::columns / span,
            std::move(label)});
    }
    return ticks;
}

// Whole hours of local sidereal time every `hours`.
std::vector<time_tick> sidereal_ticks(const day_plot& plot, int hours, double longitude)
{
    std::vector<time_tick> ticks;
    const double span = static_cast<double>(plot.end() - plot.begin());
    const double rate = sidereal_hours_per_solar_day / 24.0 / 3600.0; // sidereal hours per second
    const double start = lst_hours(static_cast<double>(plot.begin()), longitude);
    double next = std::ceil(start / hours - 1e-9) * hours;
    for (;; next += hours) {
        const double seconds = (next - start) / rate;
        if (seconds > span)
            break;
        const int hour = static_cast<int>(std::lround(next)) % 24;
        ticks.push_back({plot_layout::left + seconds * plot_layout::columns / span, format("%02.0f", hour)});
    }
    return ticks;
}

// Hours between ticks, so that about 24 at most fit.
int tick_hours(const day_plot& plot)
{
    const std::int64_t hours = (plot.end() - plot.begin() + 3599) / 3600;
    for (const int step : {1, 2, 3, 4, 6, 12, 24})
        if (hours / step <= 24)
            return step;
    return 24;
}

void draw_runs(std::string& svg, const std::vector<bool>& marked, int top, int height, const char* colour)
{
    svg += "<g fill=\"" + std::string(colour) + "\">\n";
    for (std::size_t column = 0; column < marked.size();) {
        if (!marked[column]) {
            ++column;
            continue;
        }
        std::size_t end = column;
        while (end < marked.size() && marked[end])
            ++end;
        svg += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>\n",
            plot_layout::left + static_cast<double>(column), top, static_cast<double>(end - column), height);
        column = end;
    }
    svg += "</g>\n";
}

// The shaded time without records, the grid, the frame and the tick labels of one panel.
void draw_panel(std::string& svg, const panel_frame& frame, const day_plot& plot, const std::vector<time_tick>& hours,
    const std::string& axis_title)
{
    const int top = frame.top;
    const int bottom = frame.bottom();
    draw_runs(svg, plot.shaded(), top, plot_layout::panel_height, gap_colour);
    svg += "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (const time_tick& tick : hours)
        if (tick.x > plot_layout::left + 0.5 && tick.x < plot_layout::left + plot_layout::columns - 0.5)
            svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", tick.x, top, tick.x, bottom);
    const value_axis& axis = frame.axis;
    const std::vector<double> ticks = ticks_of(axis);
    for (const double value : ticks) {
        const double y = std::round(frame.y(value)) + 0.5;
        if (y > top + 1 && y < bottom - 1)
            svg += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n", plot_layout::left, y,
                plot_layout::left + plot_layout::columns, y);
    }
    svg += "</g>\n";
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#555555\" "
                  "stroke-width=\"1\"/>\n",
        plot_layout::left - 0.5, top - 0.5, plot_layout::columns + 1, plot_layout::panel_height + 1);

    // Hour ticks and labels below, value labels on the left.
    svg += "<g stroke=\"#555555\" stroke-width=\"1\">\n";
    for (const time_tick& tick : hours)
        svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", tick.x, bottom, tick.x, bottom + 5);
    svg += "</g>\n<g fill=\"#333333\" font-size=\"11\" text-anchor=\"middle\">\n";
    for (const time_tick& tick : hours)
        svg += format("<text x=\"%.1f\" y=\"%.0f\">", tick.x, bottom + 18) + escaped(tick.label) + "</text>\n";
    svg += "</g>\n<g fill=\"#333333\" font-size=\"11\" text-anchor=\"end\">\n";
    for (const double value : ticks) {
        char label[48];
        std::snprintf(label, sizeof label, "%.*f", axis.decimals, std::abs(value) < axis.step / 2 ? 0.0 : value);
        svg += format("<text x=\"%.0f\" y=\"%.1f\">", plot_layout::left - 6, frame.y(value) + 4) + label + "</text>\n";
    }
    svg += "</g>\n";
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#333333\" text-anchor=\"middle\" "
                  "transform=\"rotate(-90 %.0f %.0f)\">",
               18, top + plot_layout::panel_height / 2.0, 18, top + plot_layout::panel_height / 2.0)
        + escaped(axis_title) + "</text>\n";
}

// The columns' lowest and highest values as one zigzag path, broken at empty columns and across
// gaps: a spike in a single record still reaches its column's top.
void draw_envelope(std::string& svg, const panel_frame& frame, const std::vector<plot_column>& columns,
    const std::vector<bool>& break_before, const char* colour)
{
    std::string path;
    path.reserve(64 * 1024);
    double last_y = 0;
    for (int column = 0; column < plot_layout::columns; ++column) {
        const plot_column& here = columns[static_cast<std::size_t>(column)];
        if (here.count == 0)
            continue;
        const bool starts_segment = column == 0 || columns[static_cast<std::size_t>(column - 1)].count == 0
            || break_before[static_cast<std::size_t>(column)];
        const bool ends_segment = column + 1 == plot_layout::columns
            || columns[static_cast<std::size_t>(column + 1)].count == 0
            || break_before[static_cast<std::size_t>(column + 1)];
        // On pixel rows' middles, so that a level line is one crisp row.
        double top = std::floor(frame.y(frame.axis.downward ? here.low : here.high)) + 0.5;
        double bottom = std::floor(frame.y(frame.axis.downward ? here.high : here.low)) + 0.5;
        top = std::min(top, frame.bottom() - 0.5);
        bottom = std::min(bottom, frame.bottom() - 0.5);
        if (starts_segment && ends_segment && bottom - top < 1.0) {
            // A lone column: at least a pixel tall, so it shows.
            const double middle = (top + bottom) / 2;
            top = middle - 0.5;
            bottom = middle + 0.5;
        }
        const double x = column_middle_x(column);
        // Enter the column at the end nearer to where the trace comes from.
        const bool top_first = !starts_segment && std::abs(last_y - top) < std::abs(last_y - bottom);
        const double first = top_first ? top : bottom;
        const double second = top_first ? bottom : top;
        path += starts_segment ? 'M' : 'L';
        append_number(path, x);
        path += ' ';
        append_number(path, first);
        last_y = first;
        if (second != first) {
            path += 'L';
            append_number(path, x);
            path += ' ';
            append_number(path, second);
            last_y = second;
        }
    }
    if (!path.empty())
        svg += "<path fill=\"none\" stroke=\"" + std::string(colour)
            + "\" stroke-width=\"1\" stroke-linejoin=\"round\" d=\"" + path + "\"/>\n";
}

void draw_curve(std::string& svg, const panel_frame& frame, const std::vector<double>& values, const char* colour)
{
    // Broken where it is not known (NaN): a stretch of several days has a curve for each.
    std::string path;
    bool drawing = false;
    for (int column = 0; column < plot_layout::columns; ++column) {
        const double value = values[static_cast<std::size_t>(column)];
        if (std::isnan(value)) {
            drawing = false;
            continue;
        }
        path += drawing ? 'L' : 'M';
        drawing = true;
        append_number(path, column_middle_x(column));
        path += ' ';
        append_number(path, frame.y(value));
    }
    svg += "<path fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" + std::to_string(qdc_line_width)
        + "\" stroke-linejoin=\"round\" d=\"" + path + "\"/>\n";
}

// The minutes' medians as a line, broken where minutes are missing.
void draw_minute_line(std::string& svg, const panel_frame& frame, const day_plot& plot,
    const std::vector<std::pair<std::int64_t, double>>& points, const char* colour)
{
    std::string path;
    std::optional<std::int64_t> previous;
    for (const auto& [time, value] : points) {
        if (time < plot.begin() || time >= plot.end())
            continue;
        path += !previous || time - *previous > 60 ? 'M' : 'L';
        previous = time;
        append_number(path,
            plot_layout::left
                + static_cast<double>(time + 30 - plot.begin()) * plot_layout::columns / (plot.end() - plot.begin()));
        path += ' ';
        append_number(path, frame.y(value));
    }
    if (!path.empty())
        svg += "<path fill=\"none\" stroke=\"" + std::string(colour)
            + "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"" + path + "\"/>\n";
}

// The lowest and highest values the columns (and a curve) hold; nothing when the columns are empty.
std::optional<std::pair<double, double>> extent(
    const std::vector<plot_column>& columns, const std::vector<double>& curve)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const plot_column& column : columns) {
        if (column.count > 0) {
            low = std::min(low, static_cast<double>(column.low));
            high = std::max(high, static_cast<double>(column.high));
        }
    }
    for (const double value : curve) {
        if (!std::isnan(value)) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    if (low > high)
        return std::nullopt;
    return std::make_pair(low, high);
}

// HH:MM of a time stamp.
std::string time_of_day(std::int64_t time)
{
    const std::string name = civil::time_name(time).c_str();
    return name.substr(name.find(' ') + 1, 5);
}

// The title: the station, the stretch, the frequency, the unit, the records.
std::string title_of(const day_plot& plot, const plot_labels& labels)
{
    const std::string dot = " \u00B7 ";
    std::string title = labels.station + dot;
    if (plot.whole_day())
        title += day_name(plot.day());
    else
        title += day_name(day_of(plot.begin())) + " " + time_of_day(plot.begin()) + " to "
            + day_name(day_of(plot.end())) + " " + time_of_day(plot.end()) + " UTC";
    if (!labels.frequency.empty())
        title += dot + labels.frequency;
    if (!labels.unit.empty())
        title += dot + "unit " + labels.unit;
    if (plot.whole_day())
        title += dot + std::to_string(labels.figures.records) + " records" + dot + "coverage "
            + fixed(coverage_percent(labels.figures.records), 1) + " %";
    else
        title += dot + std::to_string(plot.records()) + " records";
    return title;
}

// A line of the legend: a short stroke of the colour and its text; returns the next free x.
double legend_item(std::string& svg, double x, const char* colour, double width, const std::string& text)
{
    const double y = 46;
    svg += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke-width=\"%.0f\" stroke=\"", x, y - 4,
               x + 22, y - 4, width)
        + colour + "\"/>\n";
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#333333\">", x + 28, y) + escaped(text)
        + "</text>\n";
    return x + 28 + 7.0 * static_cast<double>(text.size()) + 24;
}

// "N min", "N h" or "N days": how long ago, roughly.
std::string age_text(std::int64_t seconds)
{
    if (seconds < 2 * 3600)
        return std::to_string(seconds / 60) + " min";
    if (seconds < 2 * seconds_per_day)
        return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / seconds_per_day) + " days";
}

// A last hours' plot whose newest record is old, made by a schedule that goes on drawing it: a
// boxed note at the top right of the first panel, where the newest data end, so that nobody
// takes the picture for the sky of now.
void draw_stale_note(std::string& svg, std::int64_t newest, std::int64_t made)
{
    const std::string text = "no records since " + day_name(day_of(newest)) + " " + time_of_day(newest) + " UTC, "
        + age_text(made - newest) + " ago";
    const double width = 9.6 * static_cast<double>(text.size()) + 20;
    const double right = plot_layout::left + plot_layout::columns - 8;
    const double top = plot_layout::panel_top(0) + flag_strip_height + 6;
    svg += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"28\" fill=\"#ffffff\" fill-opacity=\"0.9\" "
                  "stroke-width=\"2\" stroke=\"",
               right - width, top, width)
        + stale_colour + "\"/>\n";
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"15\" font-weight=\"bold\" text-anchor=\"end\" fill=\"",
               right - 10, top + 19)
        + stale_colour + "\">" + escaped(text) + "</text>\n";
}

value_axis first_axis_of(const day_plot& plot, const plot_labels& labels)
{
    if (labels.first_range)
        return fixed_axis(labels.first_range->first, labels.first_range->second);
    const std::optional<std::pair<double, double>> found = extent(plot.first(), labels.qdc);
    const bool whole = labels.first_axis == "raw counts";
    return found ? nice_axis(found->first, found->second, whole) : nice_axis(0, 1, whole);
}

value_axis second_axis_of(const day_plot& plot, const plot_labels& labels)
{
    value_axis axis;
    if (labels.second_range) {
        axis = fixed_axis(labels.second_range->first, labels.second_range->second);
    } else {
        const std::optional<std::pair<double, double>> found = extent(plot.second(), {});
        axis = found ? nice_axis(std::min(0.0, found->first), std::max(1.0, found->second), false)
                     : nice_axis(0, 1, false);
    }
    axis.downward = true;
    return axis;
}

} // namespace

value_axis nice_axis(double lowest, double highest, bool whole_numbers)
{
    constexpr int most_ticks = 8;
    if (!(highest > lowest)) {
        const double half = whole_numbers ? 1.0 : std::max(0.1, std::abs(lowest) * 0.01);
        lowest -= half;
        highest += half;
    }
    // A little room, so that the trace never runs along the frame.
    const double room = (highest - lowest) * 0.03;
    lowest -= room;
    highest += room;
    const double rough = (highest - lowest) / most_ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude * 10;
    for (const double multiple : {1.0, 2.0, 5.0, 10.0}) {
        if (magnitude * multiple >= rough) {
            step = magnitude * multiple;
            break;
        }
    }
    if (whole_numbers)
        step = std::max(step, 1.0);
    value_axis axis;
    axis.step = step;
    axis.low = std::floor(lowest / step + 1e-9) * step;
    axis.high = std::ceil(highest / step - 1e-9) * step;
    if (axis.high <= axis.low)
        axis.high = axis.low + step;
    axis.decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return axis;
}

value_axis fixed_axis(double low, double high)
{
    // The round steps of the axis around the range, on exactly the range.
    value_axis axis = nice_axis(low, high, false);
    axis.low = low;
    axis.high = high;
    return axis;
}

std::optional<std::pair<double, double>> parse_range(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    constexpr double most = 1e9;
    const std::optional<double> low = parse_decimal(text.substr(0, colon), -most, most);
    const std::optional<double> high = parse_decimal(text.substr(colon + 1), -most, most);
    if (!low || !high || !(*low < *high))
        return std::nullopt;
    return std::make_pair(*low, *high);
}

day_plot::day_plot(std::int64_t day) : day_plot(day_start(day), day_start(day + 1))
{
}

day_plot::day_plot(std::int64_t begin, std::int64_t end)
    : begin_(begin), end_(end), first_(plot_layout::columns), second_(plot_layout::columns),
      shaded_(plot_layout::columns, false), break_before_(plot_layout::columns + 1, false)
{
}

void day_plot::add(std::int64_t time, float first, float second)
{
    // Before the reading's first record the stretch's start stands in for the one before it.
    const std::int64_t previous = previous_time_ == std::numeric_limits<std::int64_t>::min() ? begin_ : previous_time_;
    if (time - previous > gap_seconds)
        mark_gap(previous, time);
    previous_time_ = time;
    if (time < begin_ || time >= end_)
        return;
    ++records_;
    const auto column = static_cast<std::size_t>(column_of(time));
    if (!std::isnan(first))
        first_[column].add(first);
    if (!std::isnan(second))
        second_[column].add(second);
}

void day_plot::add_second(std::int64_t time, float second)
{
    if (time >= begin_ && time < end_ && !std::isnan(second))
        second_[static_cast<std::size_t>(column_of(time))].add(second);
}

void day_plot::finish()
{
    const std::int64_t last = previous_time_ == std::numeric_limits<std::int64_t>::min() ? begin_ : previous_time_;
    if (end_ - last > gap_seconds)
        mark_gap(last, end_);
}

void day_plot::mark_gap(std::int64_t from, std::int64_t to)
{
    if (to <= begin_ || from >= end_)
        return;
    const int first = from < begin_ ? 0 : column_of(from);
    const int last = to >= end_ ? plot_layout::columns - 1 : column_of(to);
    for (int column = first; column <= last; ++column)
        shaded_[static_cast<std::size_t>(column)] = true;
    if (from >= begin_ && to < end_ && last > first)
        break_before_[static_cast<std::size_t>(last)] = true;
}

std::string render_svg(const day_plot& plot, const plot_labels& labels)
{
    const bool two_panels = !labels.second_axis.empty();
    const int panels = two_panels ? 2 : 1;
    const int height = plot_layout::height(panels);
    std::string svg;
    svg.reserve(128 * 1024);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                  "font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n",
        plot_layout::width, height, plot_layout::width, height);
    if (plot.whole_day())
        svg += "<desc id=\"summary\">" + escaped(summary_line(labels.figures)) + "</desc>\n";
    svg += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", plot_layout::width, height);
    svg += format("<text x=\"%.0f\" y=\"24\" font-size=\"16\" fill=\"#222222\">", plot_layout::left)
        + escaped(title_of(plot, labels)) + "</text>\n";

    // The legend, when there is more than the data to tell apart: each item only when the picture
    // shows it.
    const bool any_flagged = std::find(labels.flagged.begin(), labels.flagged.end(), true) != labels.flagged.end();
    const bool any_shaded = std::find(plot.shaded().begin(), plot.shaded().end(), true) != plot.shaded().end();
    if (!labels.qdc.empty() || any_flagged || any_shaded) {
        double x = plot_layout::left;
        x = legend_item(svg, x, trace_colour, 1, "measured data");
        if (!labels.qdc.empty())
            x = legend_item(svg, x, qdc_colour, qdc_line_width, labels.qdc_legend);
        if (any_flagged)
            x = legend_item(svg, x, flag_colour, flag_strip_height, "flagged minutes");
        if (any_shaded)
            legend_item(svg, x, gap_colour, 10, "no records");
    }

    const std::vector<time_tick> hours = utc_ticks(plot, tick_hours(plot));
    const panel_frame first{plot_layout::panel_top(0), first_axis_of(plot, labels)};
    draw_panel(svg, first, plot, hours, labels.first_axis);
    draw_envelope(svg, first, plot.first(), plot.break_before(), trace_colour);
    if (!labels.qdc.empty()) {
        // On top of the data, which it should run along on quiet stretches.
        draw_curve(svg, first, labels.qdc, qdc_colour);
    }
    // Flagged intervals as runs of marks along the top of each panel.
    draw_runs(svg, labels.flagged, plot_layout::panel_top(0), flag_strip_height, flag_colour);

    if (two_panels) {
        const panel_frame second{plot_layout::panel_top(1), second_axis_of(plot, labels)};
        draw_panel(svg, second, plot, hours, labels.second_axis);
        // The band of each column's lowest to highest, the 0 dB line, the minutes' medians.
        draw_envelope(svg, second, plot.second(), plot.break_before(), band_colour);
        if (second.axis.low <= 0 && second.axis.high >= 0) {
            const double y = std::floor(second.y(0)) + 0.5;
            svg += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke-width=\"1\" stroke=\"",
                       plot_layout::left, y, plot_layout::left + plot_layout::columns, y)
                + zero_line_colour + "\"/>\n";
        }
        draw_minute_line(svg, second, plot, labels.second_line, trace_colour);
        draw_runs(svg, labels.flagged, plot_layout::panel_top(1), flag_strip_height, flag_colour);
    }

    const int bottom = plot_layout::panel_top(panels - 1) + plot_layout::panel_height;
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\" fill=\"#333333\" text-anchor=\"end\">UTC</text>\n",
        plot_layout::left - 14, bottom + 18);
    std::string caption = "UTC (hours)";
    if (labels.longitude) {
        // Local sidereal time under the UTC axis of the last panel.
        const std::vector<time_tick> sidereal = sidereal_ticks(plot, tick_hours(plot), *labels.longitude);
        svg += "<g stroke=\"#8a8a8a\" stroke-width=\"1\">\n";
        for (const time_tick& tick : sidereal)
            svg += format(
                "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", tick.x, bottom + 24, tick.x, bottom + 28);
        svg += "</g>\n<g fill=\"#555555\" font-size=\"11\" text-anchor=\"middle\">\n";
        for (const time_tick& tick : sidereal)
            svg += format("<text x=\"%.1f\" y=\"%.0f\">", tick.x, bottom + 40) + tick.label + "</text>\n";
        svg += "</g>\n";
        svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\" fill=\"#555555\" text-anchor=\"end\">LST</text>\n",
            plot_layout::left - 14, bottom + 40);
        caption += "; LST local sidereal time at longitude " + fixed(*labels.longitude, 2) + "\u00B0";
    }
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#333333\" text-anchor=\"middle\">",
               plot_layout::left + plot_layout::columns / 2.0, height - 14)
        + escaped(caption) + "</text>\n";

    if (labels.simulated) {
        // Large and translucent across the middle of each panel's data, so that no copy of the
        // picture, nor of one panel, can be taken for the sky's; never over the axes' labels.
        for (int panel = 0; panel < panels; ++panel)
            svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"104\" font-weight=\"bold\" "
                          "text-anchor=\"middle\" fill-opacity=\"%.2f\" fill=\"",
                       plot_layout::left + plot_layout::columns / 2.0,
                       plot_layout::panel_top(panel) + plot_layout::panel_height / 2.0 + 38, simulated_opacity)
                + simulated_colour + "\">SIMULATED DATA</text>\n";
    }
    if (labels.made && !plot.whole_day() && *labels.made - (plot.end() - 1) > stale_after)
        draw_stale_note(svg, plot.end() - 1, *labels.made);
    svg += "</svg>\n";
    return svg;
}

std::string plot_file_name(std::int64_t day)
{
    return "riometer-" + day_name(day) + ".svg";
}

namespace {

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::optional<manifest_entry> entry_of(std::string_view line)
{
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() != 7)
        return std::nullopt;
    manifest_entry entry;
    const std::optional<std::int64_t> day = parse_day(fields[0]);
    const std::optional<std::int64_t> records = parse_integer(fields[1], 0, 100000000);
    const std::optional<double> coverage = parse_decimal(fields[2], 0, 100000);
    const std::optional<std::int64_t> gaps = parse_integer(fields[3], 0, 100000000);
    if (!day || !records || !coverage || !gaps || (fields[4] != "raw" && fields[4] != "dBm") || fields[6].empty())
        return std::nullopt;
    entry.day = *day;
    entry.records = *records;
    entry.coverage = *coverage;
    entry.gaps = *gaps;
    entry.dbm = fields[4] == "dBm";
    if (fields[5] != "-") {
        entry.largest_absorption = parse_decimal(fields[5], -1000, 1000);
        if (!entry.largest_absorption)
            return std::nullopt;
    }
    if (fields[6] != "-") {
        bool replaced = false;
        entry.unit = valid_utf8(fields[6], replaced);
    }
    return entry;
}

// A unit's text as the manifest can hold it: on one line, without tabs.
std::string manifest_field(const std::string& text)
{
    std::string field;
    for (const char c : text)
        field += c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
    return field.empty() ? "-" : field;
}

} // namespace

std::vector<manifest_entry> parse_manifest(std::string_view text, line_notes& bad_lines)
{
    std::map<std::int64_t, manifest_entry> by_day;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        const std::optional<manifest_entry> entry = entry_of(line);
        if (!entry) {
            bad_lines.add(number, "not a plot's entry");
            continue;
        }
        by_day[entry->day] = *entry;
    }
    std::vector<manifest_entry> entries;
    for (auto& [day, entry] : by_day)
        entries.push_back(std::move(entry));
    return entries;
}

std::string manifest_text(const std::vector<manifest_entry>& entries)
{
    std::string text
        = "# riometer-report plots: day records coverage_percent gaps measure largest_absorption_db unit\n";
    for (const manifest_entry& entry : entries) {
        const std::string line = day_name(entry.day) + '\t' + std::to_string(entry.records) + '\t'
            + fixed(entry.coverage, 1) + '\t' + std::to_string(entry.gaps) + '\t' + (entry.dbm ? "dBm" : "raw") + '\t'
            + (entry.largest_absorption ? fixed(*entry.largest_absorption, 2) : std::string("-")) + '\t'
            + manifest_field(entry.unit);
        // Only a line the next run reads back.
        if (entry_of(line))
            text += line + '\n';
    }
    return text;
}

std::map<std::int64_t, std::vector<std::string>> exported_files(
    const std::filesystem::path& folder, const std::string& code, const std::vector<manifest_entry>& entries)
{
    std::map<std::int64_t, std::vector<std::string>> found;
    for (const manifest_entry& entry : entries)
        for (const bool csv : {false, true})
            for (const export_part part : {export_part::records, export_part::intervals}) {
                const std::string link
                    = std::string(exports_folder_name) + "/" + export_file_name(code, entry.day, csv, part);
                std::error_code error;
                if (std::filesystem::symlink_status(folder / link, error).type() == std::filesystem::file_type::regular)
                    found[entry.day].push_back(link);
            }
    return found;
}

namespace {

// How often the page fetches the last hours' plot again: as often as the schedule redraws it.
constexpr int latest_reload_seconds = 300;

// The cells a phone's width (360 CSS pixels) has no room for carry class "wide" or "thumb": the
// records, gaps, plot, exported files and thumbnail; the day links its plot.
std::string table_row(const manifest_entry& entry, const std::vector<std::string>& exports)
{
    const std::string day = day_name(entry.day);
    const std::string file = plot_file_name(entry.day);
    // Each file by its format (and "10 s" for the day's 10-second intervals), its name in the link's title.
    std::string files;
    for (const std::string& link : exports)
        files += (files.empty() ? "" : " ") + ("<a href=\"" + escaped(link) + "\" title=\"")
            + escaped(link.substr(link.find('/') + 1)) + "\">" + (link.ends_with(".csv") ? "CSV" : "netCDF")
            + (link.find("-10s.") != std::string::npos ? " 10 s" : "") + "</a>";
    return "<tr><td><a href=\"" + file + "\">" + day + "</a></td><td>" + fixed(entry.coverage, 1)
        + " %</td><td class=\"wide\">" + std::to_string(entry.records) + "</td><td class=\"wide\">"
        + std::to_string(entry.gaps) + "</td><td>"
        + (entry.largest_absorption ? fixed(*entry.largest_absorption, 2) + " dB" : std::string("&ndash;"))
        + "</td><td>" + (entry.unit.empty() ? std::string("&ndash;") : escaped(entry.unit))
        + "</td><td class=\"wide\"><a href=\"" + file + "\">" + file + "</a></td><td class=\"wide\">"
        + (files.empty() ? std::string("&ndash;") : files) + "</td><td class=\"thumb\"><a href=\"" + file
        + "\"><img src=\"" + file + "\" width=\"240\" loading=\"lazy\" alt=\"plot of " + day + "\"></a></td></tr>\n";
}

std::string not_plotted_row(std::int64_t day)
{
    return "<tr class=\"missing\"><td>" + day_name(day) + "</td><td colspan=\"8\">not plotted</td></tr>\n";
}

// YYYY-MM-DD HH:MM UTC of a time stamp.
std::string minute_name(std::int64_t time)
{
    return day_name(day_of(time)) + " " + time_of_day(time) + " UTC";
}

// Degrees with the side of the equator or the meridian: "69.58° N", "19.23° E".
std::string degrees(double value, const char* positive, const char* negative)
{
    return fixed(std::abs(value), 2) + "\u00B0 " + (value < 0 ? negative : positive);
}

// The station's place, frequency and beam, each when known.
std::string station_line(const station_description& station)
{
    std::vector<std::string> parts;
    if (station.latitude && station.longitude)
        parts.push_back(degrees(*station.latitude, "N", "S") + ", " + degrees(*station.longitude, "E", "W"));
    else if (station.longitude)
        parts.push_back("longitude " + degrees(*station.longitude, "E", "W"));
    else if (station.latitude)
        parts.push_back("latitude " + degrees(*station.latitude, "N", "S"));
    if (station.frequency_mhz)
        parts.push_back(fixed(*station.frequency_mhz, 1) + " MHz");
    if (!station.beam.empty())
        parts.push_back("beam " + station.beam);
    std::string line;
    for (const std::string& part : parts)
        line += (line.empty() ? "" : " \u00B7 ") + escaped(part);
    return line;
}

} // namespace

std::string index_html(const std::vector<manifest_entry>& entries, const index_page& page)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
        + escaped(page.title) + "</title>\n"
        + "<style>body{font-family:sans-serif;margin:1em 2em;color:#222}h1{font-size:1.5em}"
          "table{border-collapse:collapse;margin-bottom:1em}"
          "td,th{padding:.2em .6em;border-bottom:1px solid #ddd;text-align:left}td:first-child,td a{white-space:nowrap}"
          "tr.missing{color:#777}img{max-width:100%;height:auto}#latest img{width:100%;max-width:1200px}"
          ".days{overflow-x:auto}@media (max-width:40em){body{margin:.5em}h1{font-size:1.2em}table{font-size:.9em}"
          "td,th{padding:.2em .3em}.wide,.thumb{display:none}}</style>\n</head>\n<body>\n<h1>"
        + escaped(page.title) + "</h1>\n";
    const std::string station = station_line(page.station);
    if (!station.empty())
        html += "<p class=\"station\">" + station + "</p>\n";
    html += "<p class=\"made\">Made " + minute_name(page.made) + ".</p>\n";
    if (page.with_latest)
        html += std::string("<section id=\"latest\">\n<h2>Latest hours</h2>\n<a href=\"") + latest_plot_name
            + "\"><img id=\"latest-plot\" src=\"" + latest_plot_name
            + "\" width=\"1200\" alt=\"plot of the latest hours\"></a>\n"
              "<script>\n// The schedule redraws the plot every few minutes: fetch it again, past any cache.\n"
              "setInterval(function () {\n  document.getElementById('latest-plot').src = '"
            + latest_plot_name + "?' + Date.now();\n}, " + std::to_string(latest_reload_seconds * 1000)
            + ");\n</script>\n</section>\n";

    // Days with a plot in neither measure, between the first day plotted and the last.
    std::vector<std::int64_t> missing;
    if (!entries.empty())
        for (std::int64_t day = entries.front().day, next = 0; day <= entries.back().day; ++day) {
            while (
                next < static_cast<std::int64_t>(entries.size()) && entries[static_cast<std::size_t>(next)].day < day)
                ++next;
            if (entries[static_cast<std::size_t>(next)].day != day)
                missing.push_back(day);
        }
    std::vector<bool> listed(missing.size(), false);
    const std::vector<std::string> no_exports;
    // Days drawn in dBm and in raw counts never share a table: their values do not compare.
    for (const bool dbm : {true, false}) {
        std::vector<manifest_entry> days;
        for (const manifest_entry& entry : entries)
            if (entry.dbm == dbm)
                days.push_back(entry);
        if (days.empty())
            continue;
        const std::int64_t first = days.front().day;
        const std::int64_t last = days.back().day;
        html += std::string("<section class=\"") + (dbm ? "dbm" : "raw") + "\">\n<h2>"
            + (dbm ? "Days in power (dBm)" : "Days in raw counts") + "</h2>\n<div class=\"days\">\n<table>\n"
            + "<thead><tr><th>Day</th><th>Coverage</th><th class=\"wide\">Records</th><th class=\"wide\">Gaps</th>"
            + "<th>Largest absorption</th><th>Unit</th><th class=\"wide\">Plot</th><th class=\"wide\">Exported</th>"
            + "<th class=\"thumb\"></th></tr></thead>\n<tbody>\n";
        std::size_t next_missing = missing.size();
        auto entry = days.rbegin();
        for (std::int64_t day = last; day >= first; --day) {
            if (entry != days.rend() && entry->day == day) {
                const auto exports = page.exports.find(day);
                html += table_row(*entry, exports == page.exports.end() ? no_exports : exports->second);
                ++entry;
                continue;
            }
            while (next_missing > 0 && missing[next_missing - 1] > day)
                --next_missing;
            if (next_missing > 0 && missing[next_missing - 1] == day) {
                html += not_plotted_row(day);
                listed[next_missing - 1] = true;
            }
        }
        html += "</tbody>\n</table>\n</div>\n</section>\n";
    }
    std::string elsewhere;
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (!listed[i])
            elsewhere = day_name(missing[i]) + (elsewhere.empty() ? "" : ", ") + elsewhere;
    if (!elsewhere.empty())
        html += "<p class=\"missing\">Not plotted, between the tables: " + elsewhere + ".</p>\n";
    if (!missing.empty())
        html += "<p class=\"note\">A day not plotted has no records, or was never plotted into this folder "
                "(riometer-report summary tells which).</p>\n";
    html += "</body>\n</html>\n";
    return html;
}

} // namespace report
