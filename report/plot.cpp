// The daily plot and the index of plots; see plot.h.
#include "plot.h"

#include "platform/read_only_file.h"
#include "text_file.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>

namespace report {

namespace {

// Text inside XML or HTML.
std::string escaped(const std::string& text)
{
    std::string out;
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
        default:
            out += c;
        }
    }
    return out;
}

void append_number(std::string& out, double value, int decimals = 1)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    out += text;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

double column_middle_x(int column)
{
    return plot_layout::left + column + 0.5;
}

struct panel_frame {
    int top;
    value_axis axis;
    double y(double value) const
    {
        const double share = (value - axis.low) / (axis.high - axis.low);
        return axis.downward ? top + share * plot_layout::panel_height
                             : top + (1.0 - share) * plot_layout::panel_height;
    }
};

// The shaded gaps, the grid, the frame and the tick labels of one panel.
void draw_panel(
    std::string& svg, const panel_frame& frame, const std::vector<bool>& shaded, const std::string& axis_title)
{
    const int top = frame.top;
    const int bottom = top + plot_layout::panel_height;
    svg += "<g fill=\"" + std::string(gap_colour) + "\">\n";
    for (int column = 0; column < plot_layout::columns;) {
        if (!shaded[static_cast<std::size_t>(column)]) {
            ++column;
            continue;
        }
        int end = column;
        while (end < plot_layout::columns && shaded[static_cast<std::size_t>(end)])
            ++end;
        svg += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>\n", plot_layout::left + column, top,
            end - column, plot_layout::panel_height);
        column = end;
    }
    svg += "</g>\n<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (int hour = 1; hour < 24; ++hour) {
        const double x = plot_layout::left + hour * plot_layout::columns / 24.0;
        svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", x, top, x, bottom);
    }
    const value_axis& axis = frame.axis;
    const int ticks = static_cast<int>(std::lround((axis.high - axis.low) / axis.step));
    for (int tick = 1; tick < ticks; ++tick) {
        const double y = std::round(frame.y(axis.low + tick * axis.step)) + 0.5;
        svg += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n", plot_layout::left, y,
            plot_layout::left + plot_layout::columns, y);
    }
    svg += "</g>\n";
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#555555\" "
                  "stroke-width=\"1\"/>\n",
        plot_layout::left - 0.5, top - 0.5, plot_layout::columns + 1, plot_layout::panel_height + 1);

    // Hour ticks and labels below, value labels on the left.
    svg += "<g stroke=\"#555555\" stroke-width=\"1\">\n";
    for (int hour = 0; hour <= 24; ++hour) {
        const double x = plot_layout::left + hour * plot_layout::columns / 24.0;
        svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", x, bottom, x, bottom + 5);
    }
    svg += "</g>\n<g fill=\"#333333\" font-size=\"11\" text-anchor=\"middle\">\n";
    for (int hour = 0; hour <= 24; ++hour) {
        const double x = plot_layout::left + hour * plot_layout::columns / 24.0;
        svg += format("<text x=\"%.1f\" y=\"%.0f\">%02.0f</text>\n", x, bottom + 18, hour);
    }
    svg += "</g>\n<g fill=\"#333333\" font-size=\"11\" text-anchor=\"end\">\n";
    for (int tick = 0; tick <= ticks; ++tick) {
        const double value = axis.low + tick * axis.step;
        const double y = frame.y(value);
        char label[48];
        std::snprintf(label, sizeof label, "%.*f", axis.decimals, std::abs(value) < axis.step / 2 ? 0.0 : value);
        svg += format("<text x=\"%.0f\" y=\"%.1f\">", plot_layout::left - 6, y + 4) + label + "</text>\n";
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
    std::string path;
    for (int column = 0; column < plot_layout::columns; ++column) {
        path += column == 0 ? 'M' : 'L';
        append_number(path, column_middle_x(column));
        path += ' ';
        append_number(path, frame.y(values[static_cast<std::size_t>(column)]));
    }
    svg += "<path fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"1.5\" d=\"" + path + "\"/>\n";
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
        low = std::min(low, value);
        high = std::max(high, value);
    }
    if (low > high)
        return std::nullopt;
    return std::make_pair(low, high);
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

day_plot::day_plot(std::int64_t day)
    : day_(day), begin_(day_start(day)), end_(day_start(day + 1)), first_(plot_layout::columns),
      second_(plot_layout::columns), shaded_(plot_layout::columns, false),
      break_before_(plot_layout::columns + 1, false)
{
}

void day_plot::add(std::int64_t time, float first, float second)
{
    if (time - previous_time_ > gap_seconds)
        mark_gap(previous_time_, time);
    previous_time_ = time;
    if (time < begin_ || time >= end_)
        return;
    const auto column = static_cast<std::size_t>(plot_layout::column_of(time - begin_));
    if (!std::isnan(first))
        first_[column].add(first);
    if (!std::isnan(second))
        second_[column].add(second);
}

void day_plot::add_second(std::int64_t time, float second)
{
    if (time >= begin_ && time < end_ && !std::isnan(second))
        second_[static_cast<std::size_t>(plot_layout::column_of(time - begin_))].add(second);
}

void day_plot::mark_gap(std::int64_t from, std::int64_t to)
{
    if (to <= begin_ || from >= end_)
        return;
    const int first = from < begin_ ? 0 : plot_layout::column_of(from - begin_);
    const int last = to >= end_ ? plot_layout::columns - 1 : plot_layout::column_of(to - begin_);
    for (int column = first; column <= last; ++column)
        shaded_[static_cast<std::size_t>(column)] = true;
    if (from >= begin_ && to < end_ && last > first)
        break_before_[static_cast<std::size_t>(last)] = true;
}

std::string render_svg(const day_plot& plot, const plot_labels& labels)
{
    const bool two_panels = !labels.second_axis.empty();
    const int height = plot_layout::height(two_panels ? 2 : 1);
    std::string svg;
    svg.reserve(128 * 1024);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                  "font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n",
        plot_layout::width, height, plot_layout::width, height);
    svg += "<desc id=\"summary\">" + escaped(summary_line(labels.figures)) + "</desc>\n";
    svg += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", plot_layout::width, height);

    char coverage[32];
    std::snprintf(coverage, sizeof coverage, "%.1f", coverage_percent(labels.figures.records));
    const std::string title = labels.station + " \u00B7 " + day_name(plot.day()) + " \u00B7 "
        + std::to_string(labels.figures.records) + " records \u00B7 coverage " + coverage + " %";
    svg += format("<text x=\"%.0f\" y=\"28\" font-size=\"16\" fill=\"#222222\">", plot_layout::left) + escaped(title)
        + "</text>\n";

    const std::optional<std::pair<double, double>> first_extent = extent(plot.first(), labels.qdc);
    const bool whole = labels.first_axis == "raw counts";
    panel_frame first{plot_layout::panel_top(0),
        first_extent ? nice_axis(first_extent->first, first_extent->second, whole) : nice_axis(0, 1, whole)};
    draw_panel(svg, first, plot.shaded(), labels.first_axis);
    draw_envelope(svg, first, plot.first(), plot.break_before(), trace_colour);
    if (!labels.qdc.empty()) {
        // On top of the data, which it should run along on quiet stretches.
        draw_curve(svg, first, labels.qdc, qdc_colour);
        svg += format("<text x=\"%.0f\" y=\"28\" font-size=\"13\" text-anchor=\"end\" fill=\"",
                   plot_layout::left + plot_layout::columns)
            + qdc_colour + "\">" + escaped(labels.qdc_legend) + "</text>\n";
    }
    // Flagged intervals as runs of marks along the top of the first panel.
    for (std::size_t column = 0; column < labels.flagged.size();) {
        if (!labels.flagged[column]) {
            ++column;
            continue;
        }
        std::size_t end = column;
        while (end < labels.flagged.size() && labels.flagged[end])
            ++end;
        svg += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"",
                   plot_layout::left + static_cast<double>(column), plot_layout::panel_top(0),
                   static_cast<double>(end - column), flag_strip_height)
            + flag_colour + "\"/>\n";
        column = end;
    }

    if (two_panels) {
        const std::optional<std::pair<double, double>> second_extent = extent(plot.second(), {});
        value_axis axis = second_extent
            ? nice_axis(std::min(0.0, second_extent->first), std::max(1.0, second_extent->second), false)
            : nice_axis(0, 1, false);
        axis.downward = true;
        const panel_frame second{plot_layout::panel_top(1), axis};
        draw_panel(svg, second, plot.shaded(), labels.second_axis);
        draw_envelope(svg, second, plot.second(), plot.break_before(), trace_colour);
    }
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#333333\" text-anchor=\"middle\">",
               plot_layout::left + plot_layout::columns / 2.0, height - 14)
        + "UTC (hours)</text>\n";
    svg += "</svg>\n";
    return svg;
}

std::string plot_file_name(std::int64_t day)
{
    return "riometer-" + day_name(day) + ".svg";
}

namespace {

// The summary line render_svg keeps near the top of a plot of `day`; empty unless it is exactly
// such a line (the day, then figures of digits, dots, signs and dashes), so that a file of that
// name this program did not write puts no text of its own into the index.
std::string plot_summary_line(const std::filesystem::path& path, const std::string& day)
{
    read_only_file file;
    std::string reason;
    if (!file.open(path, reason))
        return {};
    std::string head(2048, '\0');
    head.resize(file.read_at(0, head.data(), head.size()));
    const std::string open_tag = "<desc id=\"summary\">";
    const std::size_t open = head.find(open_tag);
    if (open == std::string::npos)
        return {};
    const std::size_t close = head.find("</desc>", open);
    if (close == std::string::npos)
        return {};
    const std::string line = head.substr(open + open_tag.size(), close - open - open_tag.size());
    static const std::regex figures(R"(\d{4}-\d{2}-\d{2}[ 0-9.\-]*)");
    if (!line.starts_with(day + " ") || !std::regex_match(line, figures))
        return {};
    return line;
}

} // namespace

bool write_index(const std::filesystem::path& folder, const std::string& title, std::string& error)
{
    static const std::regex plot_name(R"(riometer-(\d{4}-\d{2}-\d{2})\.svg)");
    std::vector<std::pair<std::string, std::string>> plots; // day, summary line
    std::error_code listing_error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, listing_error)) {
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, plot_name))
            continue;
        // Only plain files: a link, a FIFO or a device of that name is passed over unopened.
        std::error_code status_error;
        if (entry.symlink_status(status_error).type() != std::filesystem::file_type::regular || status_error)
            continue;
        plots.emplace_back(match[1].str(), plot_summary_line(entry.path(), match[1].str()));
    }
    if (listing_error) {
        error = "cannot list " + folder.string() + ": " + listing_error.message();
        return false;
    }
    std::sort(plots.begin(), plots.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escaped(title)
        + "</title>\n"
        + "<style>body{font-family:sans-serif;margin:1em 2em}pre{margin:.2em 0}img{max-width:100%;height:auto}"
          "section{margin-bottom:2em}</style>\n</head>\n<body>\n<h1>"
        + escaped(title) + "</h1>\n<pre>" + escaped(summary_header()) + "</pre>\n";
    for (const auto& [day, summary] : plots) {
        html += "<section id=\"" + day + "\">\n<h2>" + day + "</h2>\n<pre>" + escaped(summary)
            + "</pre>\n<img src=\"riometer-" + day + ".svg\" alt=\"riometer plot of " + day + "\">\n</section>\n";
    }
    html += "</body>\n</html>\n";
    return write_file_into_place(folder / "index.html", html, error);
}

} // namespace report
