// The plots as a real renderer draws them: a day of known shape (a square wave between two
// levels, three hours without records, one record far above the rest) is plotted, rendered to PNG
// by rsvg-convert and read back pixel by pixel; so are the shading of the time without records at
// a day's ends, fixed value ranges, the last hours' plot, the quiet-day curve over the data, the
// absorption panel and the SIMULATED DATA words. Also: a busy day stays small, the index is made
// from the manifest alone, newest first, one table per unit of measure, and nothing others put in
// the output folder is followed, opened or copied unescaped.
#include "report_test_support.h"

#include "end_to_end/child_process.h"
#include "test_folder.h"
#include "plot.h"
#include "platform/fifo.h"
#include "png_pixels.h"
#include "synthetic_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using report::record;
using report_test::lines_of;
using report_test::log_of;
using report_test::rgb;
using report_test::rgb_image;
using report_test::run_report;
using report_test::start_of;
namespace layout = report::plot_layout;
using namespace std::chrono_literals;

const std::int64_t day = start_of("2025-03-14");
constexpr int low_level = 1000;
constexpr int high_level = 3000;
constexpr int spike_value = 9000;
constexpr std::int64_t gap_from = 12 * 3600;
constexpr std::int64_t gap_to = 15 * 3600;
constexpr std::int64_t spike_at = 18 * 3600 + 1831;

// A record every 2 s, low in even hours and high in odd ones; none from 12:00 to 15:00; one
// record of spike_value at 18:30:31 among the low ones.
std::vector<record> known_day()
{
    std::vector<record> records;
    for (std::int64_t second = 0; second < 86400; second += 2) {
        if (second >= gap_from && second < gap_to)
            continue;
        records.push_back({day + second, (second / 3600) % 2 == 0 ? low_level : high_level});
        if (second + 1 == spike_at)
            records.push_back({day + spike_at, spike_value});
    }
    return records;
}

// Renders an SVG to PNG with rsvg-convert (Debian: librsvg2-bin) and reads the pixels.
rgb_image rendered(const std::filesystem::path& svg, const std::filesystem::path& folder)
{
    const std::filesystem::path png = folder / (svg.stem().string() + ".png");
    end_to_end::launch_options options;
    options.program = RIOMETER_RSVG_CONVERT;
    options.working_directory = folder;
    options.on_terminal = false;
    options.arguments = {"--format", "png", "--output", png.string(), svg.string()};
    end_to_end::child_process renderer(options);
    const std::optional<int> status = renderer.wait_exit(30s);
    if (!status || end_to_end::exit_code(*status) != 0)
        throw std::runtime_error(
            "rsvg-convert (Debian package librsvg2-bin) could not render " + svg.string() + ": " + renderer.output());
    return report_test::read_png(png);
}

// The rows of a pixel column, inside a panel, that show a colour (by default the trace's).
std::vector<int> trace_rows(
    const rgb_image& image, int column, int panel = 0, const char* colour = report::trace_colour)
{
    const rgb trace = report_test::colour_of(colour);
    std::vector<int> rows;
    const int x = layout::left + column;
    for (int y = layout::panel_top(panel); y < layout::panel_top(panel) + layout::panel_height; ++y)
        if (image.at(x, y).distance(trace) < 150)
            rows.push_back(y);
    return rows;
}

double middle_row(const std::vector<int>& rows)
{
    return (rows.front() + rows.back()) / 2.0;
}

int column_at(std::int64_t second)
{
    return layout::column_of(second);
}

// The share of a column's pixels, inside a panel, close to a colour.
double colour_share(const rgb_image& image, int column, const rgb& colour, int panel = 0, int tolerance = 30)
{
    int close = 0;
    for (int y = layout::panel_top(panel); y < layout::panel_top(panel) + layout::panel_height; ++y)
        close += image.at(layout::left + column, y).distance(colour) < tolerance ? 1 : 0;
    return static_cast<double>(close) / layout::panel_height;
}

double shaded_share(const rgb_image& image, int column, int panel = 0)
{
    return colour_share(image, column, report_test::colour_of(report::gap_colour), panel);
}

// Whether a column lies on an hour line of a day's grid, which crosses the shading.
bool on_hour_line(int column)
{
    const double x = column * 24.0 / layout::columns;
    return std::abs(x - std::round(x)) * layout::columns / 24.0 < 1.0;
}

// A record every `step` seconds from `from` up to `to`, all of `value`.
void append_records(std::vector<record>& records, std::int64_t from, std::int64_t to, int value, int step = 2)
{
    for (std::int64_t time = from; time < to; time += step)
        records.push_back({time, value});
}

class plot_test : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(data);
        std::filesystem::create_directory(plots);
    }
    report_test::scratch_folders scratch;
    const std::filesystem::path data = scratch.work() / "RIOMETER-DATA";
    const std::filesystem::path log = data / "riometer_HLV.out";
    const std::filesystem::path plots = scratch.work() / "plots";
};

TEST_F(plot_test, a_day_of_known_shape_renders_with_its_levels_gap_and_spike)
{
    write_file(log, log_of(known_day()));
    const auto run = run_report({"plot", "--day", "2025-03-14", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const rgb_image image = rendered(plots / "riometer-2025-03-14.svg", scratch.aux());
    ASSERT_EQ(image.width, layout::width);
    ASSERT_EQ(image.height, layout::height(1));

    // Each level is one thin line; the high one higher up.
    const std::vector<int> low = trace_rows(image, column_at(1800));
    const std::vector<int> high = trace_rows(image, column_at(5400));
    ASSERT_FALSE(low.empty()) << "no trace at 00:30";
    ASSERT_FALSE(high.empty()) << "no trace at 01:30";
    EXPECT_LE(low.back() - low.front(), 1) << "the low level at 00:30 is not a thin line";
    EXPECT_LE(high.back() - high.front(), 1) << "the high level at 01:30 is not a thin line";
    EXPECT_LT(middle_row(high), middle_row(low) - 40) << "the high level is not drawn well above the low one";

    // Where the level changes, the trace joins the two.
    const std::vector<int> step = trace_rows(image, column_at(3600));
    ASSERT_FALSE(step.empty());
    EXPECT_LE(step.front(), high.front() + 1);
    EXPECT_GE(step.back(), low.back() - 1);

    // The lone record stands out in its column, at its height on the same scale.
    const std::vector<int> spike = trace_rows(image, column_at(spike_at));
    ASSERT_FALSE(spike.empty());
    const double scale = (middle_row(low) - middle_row(high)) / (high_level - low_level);
    const double expected_top = middle_row(low) - (spike_value - low_level) * scale;
    EXPECT_NEAR(spike.front(), expected_top, 2.0) << "the spike's top";
    EXPECT_GE(spike.back(), low.front() - 1) << "the spike's column reaches down to its other records";
    for (const int neighbour : {column_at(spike_at) - 3, column_at(spike_at) + 3}) {
        const std::vector<int> rows = trace_rows(image, neighbour);
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(rows.front(), low.front() - 1) << "column " << neighbour << " beside the spike";
    }

    // Three hours without records: no trace, shaded; elsewhere no shading. (The hour lines of the
    // grid cross the shading at 13:00 and 14:00.)
    for (int column = column_at(gap_from) + 2; column < column_at(gap_to) - 1; ++column) {
        EXPECT_TRUE(trace_rows(image, column).empty()) << "trace drawn inside the gap, column " << column;
        if (!on_hour_line(column)) {
            EXPECT_GT(shaded_share(image, column), 0.9) << "gap not shaded, column " << column;
        }
    }
    for (const std::int64_t second : {1800, 6 * 3600 + 1800, 20 * 3600}) {
        EXPECT_EQ(shaded_share(image, column_at(second)), 0.0) << "shaded at second " << second;
    }
    EXPECT_FALSE(trace_rows(image, column_at(gap_from) - 2).empty()) << "no trace just before the gap";
    EXPECT_FALSE(trace_rows(image, column_at(gap_to) + 1).empty()) << "no trace just after the gap";
}

TEST_F(plot_test, time_without_records_is_shaded_at_both_ends_of_the_day)
{
    const struct {
        const char* legend;
        bool day_before; // the day before recorded until 23:00
        std::vector<std::string> options;
    } cases[] = {
        {"records only 06:00 to 18:00", false, {}},
        {"the day before read too, for the quiet-day curve", true, {"--longitude", "19.23"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.legend);
        std::vector<record> records;
        if (each.day_before)
            append_records(records, day - 86400, day - 3600, low_level);
        append_records(records, day + 6 * 3600, day + 18 * 3600, low_level);
        write_file(log, log_of(records));
        std::vector<std::string> arguments = {"plot", "--day", "2025-03-14", "--out", plots.string()};
        arguments.insert(arguments.end(), each.options.begin(), each.options.end());
        arguments.push_back(log.string());
        const auto run = run_report(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const rgb_image image = rendered(plots / "riometer-2025-03-14.svg", scratch.aux());
        for (const std::int64_t second : {0, 1800, 5 * 3600 + 1800, 18 * 3600 + 600, 23 * 3600 + 1800, 86399}) {
            const int column = std::min(column_at(second) + 1, layout::columns - 1);
            if (on_hour_line(column))
                continue;
            EXPECT_GT(shaded_share(image, column), 0.9) << "not shaded at second " << second;
            EXPECT_TRUE(trace_rows(image, column).empty()) << "a trace at second " << second;
        }
        for (const std::int64_t second : {6 * 3600 + 1800, 12 * 3600 + 1800, 17 * 3600 + 1800}) {
            EXPECT_EQ(shaded_share(image, column_at(second)), 0.0) << "shaded at second " << second;
            EXPECT_FALSE(trace_rows(image, column_at(second)).empty()) << "no trace at second " << second;
        }
    }
}

TEST_F(plot_test, fixed_ranges_put_two_days_on_the_same_axis_and_clip_at_its_edges)
{
    // Two days at different levels; the first with one record far above the range.
    std::vector<record> records;
    append_records(records, day - 86400, day, high_level);
    append_records(records, day, day + 86400, low_level);
    records.push_back({day + spike_at, spike_value});
    std::sort(records.begin(), records.end(), [](const record& a, const record& b) { return a.time < b.time; });
    write_file(log, log_of(records));
    const auto run = run_report({"plot", "--last", "2", "--range", "0:5000", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const auto row_of
        = [](double value) { return std::floor(layout::panel_top(0) + (1.0 - value / 5000.0) * layout::panel_height); };
    const struct {
        const char* file;
        int level;
    } days[] = {{"riometer-2025-03-13.svg", high_level}, {"riometer-2025-03-14.svg", low_level}};
    for (const auto& each : days) {
        SCOPED_TRACE(each.file);
        const rgb_image image = rendered(plots / each.file, scratch.aux());
        const std::vector<int> rows = trace_rows(image, column_at(3 * 3600));
        ASSERT_FALSE(rows.empty());
        EXPECT_NEAR(middle_row(rows), row_of(each.level), 1.5) << "the level is not where the range puts it";
    }
    // The record above the range runs along the top edge, not out of the panel.
    const rgb_image image = rendered(plots / "riometer-2025-03-14.svg", scratch.aux());
    const std::vector<int> spike = trace_rows(image, column_at(spike_at));
    ASSERT_FALSE(spike.empty());
    EXPECT_LE(spike.front(), layout::panel_top(0) + 1) << "the clipped record does not reach the edge";
    const std::string svg = read_file(plots / "riometer-2025-03-14.svg");
    for (const char* label : {">0</text>", ">5000</text>"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;

    const auto wrong = run_report({"plot", "--range", "10:5", log.string()});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err,
        "riometer-report plot: --range wants LOW:HIGH, two numbers with LOW below HIGH, not '10:5' (see "
        "riometer-report plot --help)\n");
}

TEST_F(plot_test, the_last_hours_are_drawn_up_to_the_newest_record_across_midnight)
{
    std::vector<record> records;
    append_records(records, day + 8 * 3600, day + 10 * 3600, low_level);
    append_records(records, day + 22 * 3600, day + 86400 + 3 * 3600, low_level);
    write_file(log, log_of(records));
    const auto run = run_report({"plot", "--last-hours", "6", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (plots / "riometer-latest.svg").string() + "\n" + (plots / "index.html").string() + "\n");
    EXPECT_EQ(folder_entries(plots), (std::vector<std::string>{"index.html", "riometer-latest.svg"}));

    // Six hours to the newest record (02:59:58), so from 20:59:59: the first hour without records.
    const std::int64_t begin = day + 86400 + 3 * 3600 - 1 - 6 * 3600;
    const auto column = [begin](std::int64_t time) { return layout::column_of(time - begin, 6 * 3600); };
    const rgb_image image = rendered(plots / "riometer-latest.svg", scratch.aux());
    ASSERT_EQ(image.height, layout::height(1));
    EXPECT_GT(shaded_share(image, column(day + 21 * 3600 + 1800)), 0.9) << "21:30 is not shaded";
    EXPECT_TRUE(trace_rows(image, column(day + 21 * 3600 + 1800)).empty());
    for (const std::int64_t time : {day + 22 * 3600 + 600, day + 86400 + 1800, day + 86400 + 2 * 3600 + 3000}) {
        EXPECT_FALSE(trace_rows(image, column(time)).empty()) << "no trace at " << time - day;
        EXPECT_EQ(shaded_share(image, column(time)), 0.0) << "shaded at " << time - day;
    }
    const std::string svg = read_file(plots / "riometer-latest.svg");
    EXPECT_NE(svg.find("2025-03-14 20:59 to 2025-03-15 02:59 UTC"), std::string::npos) << svg.substr(0, 1200);
    EXPECT_NE(svg.find(">03-15</text>"), std::string::npos) << "no date at midnight";
    EXPECT_NE(svg.find(">23</text>"), std::string::npos);
    // Shown by an image the page's script can fetch again: it has an id.
    EXPECT_NE(
        read_file(plots / "index.html").find("<img id=\"latest-plot\" src=\"riometer-latest.svg\""), std::string::npos);
}

TEST_F(plot_test, the_title_names_the_station_and_unit_and_the_simulated_unit_s_data_say_so)
{
    write_file(data / "station.txt", "code = HLV\nname = Halley <bay> & co\nfrequency_mhz = 30\n");
    const rgb words = [] {
        // The words' colour over white, at their opacity.
        const rgb red = report_test::colour_of(report::simulated_colour);
        const auto over_white = [](int channel) {
            return static_cast<int>(std::lround(255 + (channel - 255) * report::simulated_opacity));
        };
        return rgb{over_white(red.red), over_white(red.green), over_white(red.blue)};
    }();
    const struct {
        const char* legend;
        const char* unit_line;
        const char* title;
        bool simulated;
    } cases[] = {
        {"the simulated unit",
            " SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit\r\n",
            "HLV Halley &lt;bay&gt; &amp; co \u00B7 2025-03-14 \u00B7 30.0 MHz \u00B7 unit SIM-00000", true},
        {"a real unit", " DAQ-9\tAB123/45\t01Jan25\tUSB 2.0\t1\t2.1\tUnit\r\n",
            "HLV Halley &lt;bay&gt; &amp; co \u00B7 2025-03-14 \u00B7 30.0 MHz \u00B7 unit AB123/45", false},
    };
    write_file(log, log_of(known_day()));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.legend);
        write_file(data / "riometer_HLV.units", std::to_string(day - 3600) + each.unit_line);
        const auto run = run_report({"plot", "--out", plots.string(), log.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string svg = read_file(plots / "riometer-2025-03-14.svg");
        EXPECT_NE(svg.find(each.title), std::string::npos) << svg.substr(0, 1200);
        EXPECT_EQ(svg.find("SIMULATED DATA") != std::string::npos, each.simulated);
        const rgb_image image = rendered(plots / "riometer-2025-03-14.svg", scratch.aux());
        // The words cover much of the middle of the data area.
        int tinted = 0;
        for (int column = layout::columns / 4; column < layout::columns * 3 / 4; ++column)
            tinted += colour_share(image, column, words, 0, 24) > 0.05 ? 1 : 0;
        if (each.simulated)
            EXPECT_GT(tinted, layout::columns / 8) << "the words SIMULATED DATA do not show";
        else
            EXPECT_EQ(tinted, 0) << "real data tinted as simulated";
    }
}

// A station file and a unit history in another encoding (Latin-1) still give a valid SVG and page:
// each wrong byte shows as U+FFFD, said once on standard error, and the SVG renders.
TEST_F(plot_test, text_that_is_not_utf8_shows_as_replacement_characters_and_the_svg_renders)
{
    write_file(data / "station.txt", "code = SOD\nname = Sodankyl\xe4\n");
    write_file(
        data / "riometer_HLV.units", std::to_string(day - 3600) + " DAQ\tcaf\xe9\t01Jan25\tUSB\t1\t2.1\tUnit\r\n");
    write_file(log, log_of(known_day()));
    const auto run = run_report({"plot", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
        "riometer-report plot: " + (data / "station.txt").string()
            + ": line 2: name holds text that is not UTF-8, shown with U+FFFD in its place\n"
            + "riometer-report plot: " + (data / "riometer_HLV.units").string()
            + ": line 1: text that is not UTF-8, shown with U+FFFD in its place\n");
    for (const char* name : {"riometer-2025-03-14.svg", "index.html"}) {
        SCOPED_TRACE(name);
        const std::string text = read_file(plots / name);
        EXPECT_NE(text.find("Sodankyl\xef\xbf\xbd"), std::string::npos);
        EXPECT_NE(text.find("caf\xef\xbf\xbd"), std::string::npos);
        EXPECT_EQ(text.find_first_of("\xe4\xe9"), std::string::npos);
    }
    EXPECT_NO_THROW(rendered(plots / "riometer-2025-03-14.svg", scratch.aux()));
}

TEST_F(plot_test, a_day_of_two_units_takes_each_unit_s_table_and_says_mixed)
{
    // One level all day; the second unit, simulated, from 12:00, with a table 10 dB higher.
    write_file(data / "station.txt", "code = HLV\ncalibration.AB1 = first.cal\ncalibration.SIM-00000 = second.cal\n");
    write_file(data / "first.cal", "0 -120\n32767 -85\n");
    write_file(data / "second.cal", "0 -110\n32767 -75\n");
    write_file(data / "riometer_HLV.units",
        std::to_string(day - 3600) + " DAQ-9\tAB1\t01Jan25\tUSB 2.0\t1\t2.1\tUnit\r\n" + std::to_string(day + 12 * 3600)
            + " SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit\r\n");
    std::vector<record> records;
    append_records(records, day, day + 86400, 16384);
    write_file(log, log_of(records));

    const auto run = run_report({"plot", "--range", "-110:-80", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = read_file(plots / "riometer-2025-03-14.svg");
    EXPECT_NE(svg.find("HLV \u00B7 2025-03-14 \u00B7 unit mixed \u00B7 "), std::string::npos) << svg.substr(0, 1200);
    EXPECT_NE(svg.find(">power (dBm)</text>"), std::string::npos);
    EXPECT_NE(svg.find("SIMULATED DATA"), std::string::npos);
    const std::string manifest = read_file(plots / "riometer-plots.manifest");
    EXPECT_NE(manifest.find("\tdBm\t-\tmixed (SIMULATED)\n"), std::string::npos) << manifest;
    EXPECT_NE(read_file(plots / "index.html").find("<td>mixed (SIMULATED)</td>"), std::string::npos)
        << "the index marks the simulated unit's day";

    // 16384 is -102.5 dBm through the first table and -92.5 through the second.
    const rgb_image image = rendered(plots / "riometer-2025-03-14.svg", scratch.aux());
    const auto row_of = [](double dbm) {
        return std::floor(layout::panel_top(0) + (1.0 - (dbm + 110.0) / 30.0) * layout::panel_height);
    };
    const struct {
        std::int64_t second;
        double dbm;
    } levels[] = {{6 * 3600, -102.5}, {18 * 3600, -92.5}};
    for (const auto& level : levels) {
        const std::vector<int> rows = trace_rows(image, column_at(level.second));
        ASSERT_FALSE(rows.empty()) << "no trace at second " << level.second;
        EXPECT_NEAR(middle_row(rows), row_of(level.dbm), 1.5) << "at second " << level.second;
    }
}

TEST(plot_manifest, reads_back_what_it_writes_and_leaves_out_every_line_of_another_form)
{
    report::manifest_entry full;
    full.day = *report::parse_day("2025-03-14");
    full.records = 78011;
    full.coverage = 99.3;
    full.gaps = 2;
    full.dbm = true;
    full.largest_absorption = 4.25;
    full.unit = "DQ123/456";
    report::manifest_entry bare;
    bare.day = *report::parse_day("2025-03-12");
    bare.records = 5;
    report::line_notes bad_lines;
    const std::vector<report::manifest_entry> back
        = report::parse_manifest(report::manifest_text({bare, full}), bad_lines);
    EXPECT_EQ(bad_lines.count(), 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].day, bare.day);
    EXPECT_FALSE(back[0].dbm);
    EXPECT_FALSE(back[0].largest_absorption.has_value());
    EXPECT_EQ(back[0].unit, "");
    EXPECT_EQ(back[1].records, 78011);
    EXPECT_EQ(back[1].gaps, 2);
    EXPECT_TRUE(back[1].dbm);
    EXPECT_NEAR(back[1].coverage, 99.3, 1e-9);
    EXPECT_NEAR(*back[1].largest_absorption, 4.25, 1e-9);
    EXPECT_EQ(back[1].unit, "DQ123/456");

    const struct {
        const char* legend;
        const char* line;
    } wrong[] = {
        {"six fields", "2025-03-14\t1\t0.0\t1\traw\t-"},
        {"eight fields", "2025-03-14\t1\t0.0\t1\traw\t-\tAB1\textra"},
        {"not a date", "2025-02-30\t1\t0.0\t1\traw\t-\tAB1"},
        {"records not a number", "2025-03-14\tmany\t0.0\t1\traw\t-\tAB1"},
        {"negative gaps", "2025-03-14\t1\t0.0\t-1\traw\t-\tAB1"},
        {"another measure", "2025-03-14\t1\t0.0\t1\tdB\t-\tAB1"},
        {"absorption not a number", "2025-03-14\t1\t0.0\t1\tdBm\tlots\tAB1"},
        {"no unit", "2025-03-14\t1\t0.0\t1\traw\t-\t"},
        {"spaces for tabs", "2025-03-14 1 0.0 1 raw - AB1"},
    };
    for (const auto& each : wrong) {
        SCOPED_TRACE(each.legend);
        report::line_notes bad;
        EXPECT_TRUE(report::parse_manifest(std::string("# fields\n") + each.line + "\n", bad).empty());
        EXPECT_EQ(bad.kept(), std::vector<std::string>{"line 2: not a plot's entry"});
    }

    // A manifest edited by hand: a million wrong lines are counted, a few named; a unit's text
    // that is not UTF-8 comes back valid, for the index page.
    std::string edited = "2025-03-14\t1\t0.0\t1\traw\t-\tSodankyl\xe4\n";
    for (int i = 0; i < 1000000; ++i)
        edited += "x\n";
    report::line_notes many;
    const std::vector<report::manifest_entry> kept = report::parse_manifest(edited, many);
    EXPECT_EQ(many.count(), 1000000);
    EXPECT_EQ(many.kept().size(), report::line_notes::kept_at_most);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].unit, "Sodankyl\xef\xbf\xbd");
    // A control character, valid UTF-8 but no character of XML, never reaches the index page.
    EXPECT_EQ(report::escaped("DQ\x01<1>\t"), "DQ\xef\xbf\xbd&lt;1&gt;\t");
}

TEST_F(plot_test, a_busy_day_stays_small_and_renders)
{
    // A record every second, each value far from the one before: the worst case for the trace.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<record> records;
    for (std::int64_t second = 0; second < 86400; ++second)
        records.push_back({day + second, value(random)});
    write_file(log, log_of(records));
    const auto run = run_report({"plot", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto svg = plots / "riometer-2025-03-14.svg";
    EXPECT_LT(std::filesystem::file_size(svg), 200u * 1024u);
    const rgb_image image = rendered(svg, scratch.aux());
    EXPECT_FALSE(trace_rows(image, column_at(43200)).empty());
}

TEST_F(plot_test, the_index_lists_the_days_of_the_manifest_newest_first_one_table_per_unit_of_measure)
{
    std::vector<record> records;
    for (const char* name : {"2025-03-10", "2025-03-12", "2025-03-13", "2025-03-14"})
        for (std::int64_t second = 0; second < 3600; second += 3)
            records.push_back({start_of(name) + second, static_cast<int>(second % 97)});
    write_file(log, log_of(records));
    const auto table = scratch.aux() / "calibration.txt";
    write_file(table, report_test::calibration_fixture());

    // 2025-03-10 in dBm, the others in raw counts; 2025-03-11 has no record and gets no plot.
    ASSERT_EQ(run_report({"plot", "--day", "2025-03-10", "--calibration", table.string(), "--out", plots.string(),
                             log.string()})
                  .status,
        0);
    const auto last = run_report({"plot", "--last", "4", "--out", plots.string(), log.string()});
    ASSERT_EQ(last.status, 0) << last.err;
    // One line for each file written.
    std::vector<std::string> written;
    for (const char* name : {"riometer-2025-03-12.svg", "riometer-2025-03-13.svg", "riometer-2025-03-14.svg",
             "riometer-plots.manifest", "index.html"})
        written.push_back((plots / name).string());
    EXPECT_EQ(lines_of(last.out), written);

    // What others add: a manifest line with markup in its unit, a line that is not an entry, and
    // a plot of a missing day that this program did not write.
    write_file(plots / "riometer-plots.manifest",
        read_file(plots / "riometer-plots.manifest") + "2025-03-09\t100\t0.1\t1\traw\t-\t<script>alert(1)</script>\n"
            + "2025-03-08 not an entry\n");
    write_file(plots / "riometer-2025-03-11.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><desc id=\"summary\">2025-03-11 99999 FOREIGN</desc></svg>\n");
    const auto again = run_report(
        {"plot", "--day", "2025-03-14", "--out", plots.string(), log.string()}, start_of("2025-03-15") + 3723);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err,
        "riometer-report plot: " + (plots / "riometer-plots.manifest").string()
            + ": line 7: not a plot's entry: left out\n");

    const std::string index = read_file(plots / "index.html");
    EXPECT_NE(index.find("Made 2025-03-15 01:02 UTC."), std::string::npos) << index;
    const std::size_t dbm = index.find("<h2>Days in power (dBm)</h2>");
    const std::size_t raw = index.find("<h2>Days in raw counts</h2>");
    ASSERT_NE(dbm, std::string::npos) << index;
    ASSERT_NE(raw, std::string::npos) << index;
    const std::string dbm_table = index.substr(dbm, index.find("</table>", dbm) - dbm);
    const std::string raw_table = index.substr(raw, index.find("</table>", raw) - raw);
    EXPECT_NE(dbm_table.find(">2025-03-10</a></td>"), std::string::npos) << dbm_table;
    for (const char* other : {"2025-03-09", "2025-03-12", "2025-03-13", "2025-03-14"})
        EXPECT_EQ(dbm_table.find(other), std::string::npos) << other << " among the days in dBm";
    EXPECT_EQ(raw_table.find("2025-03-10"), std::string::npos) << "a day in dBm among the days in raw counts";
    // Newest first, each day linking its plot (the plot's own column is left out at a phone's
    // width), the day without a plot in its place, said as what the index knows of it: that it
    // was not plotted, not that its data are missing; the foreign plot not read.
    std::size_t position = 0;
    for (const std::string row : {"<tr><td><a href=\"riometer-2025-03-14.svg\">2025-03-14</a></td>",
             "<tr><td><a href=\"riometer-2025-03-13.svg\">2025-03-13</a></td>",
             "<tr><td><a href=\"riometer-2025-03-12.svg\">2025-03-12</a></td>",
             "<tr class=\"missing\"><td>2025-03-11</td><td colspan=\"8\">not plotted</td>",
             "<tr><td><a href=\"riometer-2025-03-09.svg\">2025-03-09</a></td>"}) {
        const std::size_t found = raw_table.find(row, position);
        ASSERT_NE(found, std::string::npos) << row << " missing or out of order in:\n" << raw_table;
        position = found;
    }
    EXPECT_NE(raw_table.find("<img src=\"riometer-2025-03-13.svg\""), std::string::npos);
    EXPECT_NE(raw_table.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << raw_table;
    EXPECT_EQ(index.find("<script"), std::string::npos) << index;
    EXPECT_EQ(index.find("FOREIGN"), std::string::npos) << index;
    EXPECT_EQ(index.find("99999"), std::string::npos) << index;
    EXPECT_EQ(index.find("2025-03-08"), std::string::npos) << index;
    EXPECT_EQ(index.find("riometer-latest.svg"), std::string::npos) << "no last hours' plot here";
}

TEST_F(plot_test, what_others_put_in_the_output_folder_is_never_followed_or_opened)
{
    std::vector<record> records;
    for (std::int64_t second = 0; second < 3600; second += 3)
        records.push_back({day + second, 100});
    write_file(log, log_of(records));
    write_file(scratch.aux() / "outside.txt", "not the report's\n");
    // Links planted at the final names, and where a writer that names its temporary files after
    // the target would open them.
    for (const char* name : {"index.html", "riometer-2025-03-14.svg", "riometer-plots.manifest", "index.html.partial",
             "riometer-2025-03-14.svg.partial", "riometer-plots.manifest.partial"})
        std::filesystem::create_symlink(scratch.aux() / "outside.txt", plots / name);
    // FIFOs by the names of a plot and of the last hours' plot: opening one for reading would
    // wait for a writer for ever.
    const std::vector<std::filesystem::path> fifos = {plots / "riometer-2020-01-01.svg", plots / "riometer-latest.svg"};
    for (const std::filesystem::path& fifo : fifos)
        ASSERT_TRUE(report_test::make_fifo(fifo)) << fifo;

    auto running = std::async(std::launch::async, [&] {
        return run_report({"plot", "--day", "2025-03-14", "--out", plots.string(), log.string()});
    });
    if (running.wait_for(60s) != std::future_status::ready) {
        // Open the FIFOs' other ends, so that the command and the test can end.
        for (const std::filesystem::path& fifo : fifos)
            report_test::release_fifo_reader(fifo);
        ADD_FAILURE() << "plot waits on a FIFO in the output folder";
    }
    const auto run = running.get();

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
        "riometer-report plot: " + (plots / "riometer-plots.manifest").string()
            + " is not a regular file: left unread, and replaced\n");
    EXPECT_EQ(read_file(scratch.aux() / "outside.txt"), "not the report's\n");
    for (const char* name : {"index.html", "riometer-2025-03-14.svg", "riometer-plots.manifest"})
        EXPECT_EQ(std::filesystem::symlink_status(plots / name).type(), std::filesystem::file_type::regular) << name;
    for (const char* name :
        {"index.html.partial", "riometer-2025-03-14.svg.partial", "riometer-plots.manifest.partial"})
        EXPECT_TRUE(std::filesystem::is_symlink(plots / name)) << name;
    for (const std::filesystem::path& fifo : fifos)
        EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo) << fifo;
    const std::string index = read_file(plots / "index.html");
    EXPECT_NE(index.find("<img src=\"riometer-2025-03-14.svg\""), std::string::npos) << index;
    EXPECT_EQ(index.find("2020-01-01"), std::string::npos) << index;
    EXPECT_EQ(index.find("riometer-latest.svg"), std::string::npos) << "a FIFO shown as the last hours' plot";
}

TEST_F(plot_test, never_writes_into_the_logs_folder)
{
    write_file(log, log_of(known_day()));
    const std::vector<std::string> before = folder_entries(data);
    const auto into_log_folder = run_report({"plot", "--out", data.string(), log.string()});
    EXPECT_EQ(into_log_folder.status, 1);
    EXPECT_EQ(into_log_folder.err,
        "riometer-report plot: will not write plots into the log's own folder " + data.string()
            + "; choose another with --out\n");
    EXPECT_EQ(folder_entries(data), before);

    // A folder that does not exist yet is made.
    const auto fresh = run_report({"plot", "--out", (plots / "new" / "deeper").string(), log.string()});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(folder_entries(plots / "new" / "deeper"),
        (std::vector<std::string>{"index.html", "riometer-2025-03-14.svg", "riometer-plots.manifest"}));
}

TEST_F(plot_test, a_day_without_records_is_refused)
{
    write_file(log, log_of(known_day()));
    const auto run = run_report({"plot", "--day", "2025-03-13", "--out", plots.string(), log.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "riometer-report plot: no record dated 2025-03-13 in " + log.string() + "\n");
    EXPECT_EQ(folder_entries(plots), std::vector<std::string>{});
}

// ---- With a longitude and a calibration: the quiet-day curve over the power, and the absorption
// in a second panel, growing downward.

// A fortnight and a day of the synthetic sky at longitude 19.23, ending 2025-03-15: quiet unless
// the test adds to it.
report_test::synthetic_sky fortnight_sky()
{
    report_test::synthetic_sky sky;
    sky.first_day = *report::parse_day("2025-03-01");
    sky.days = 15;
    sky.longitude = 19.23;
    sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(6.283185307179586 * lst / 24.0); };
    sky.noise_db = 0.02;
    return sky;
}

TEST_F(plot_test, the_curve_runs_along_a_quiet_sky_and_an_event_hangs_down_in_the_absorption_panel)
{
    report_test::synthetic_sky sky = fortnight_sky();
    const std::int64_t last_day = report::day_start(*report::parse_day("2025-03-15"));
    sky.events = {{last_day + 12 * 3600, 6.0, 7200}};
    sky.bursts = {{last_day + 6 * 3600, last_day + 6 * 3600 + 600, 6.0}}; // ten minutes of interference
    const std::vector<record> records = report_test::synthetic_records(sky);
    write_file(log, log_of(records));
    const auto table = scratch.aux() / "calibration.txt";
    write_file(table, report_test::calibration_fixture());

    const auto run = run_report({"plot", "--day", "2025-03-15", "--longitude", "19.23", "--calibration", table.string(),
        "--absorption-range", "-1:7", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const rgb_image image = rendered(plots / "riometer-2025-03-15.svg", scratch.aux());
    ASSERT_EQ(image.height, layout::height(2));

    // The curve is drawn over the data where the sky is quiet, and stays up during the event.
    const int quiet = column_at(3 * 3600);
    const int event = column_at(12 * 3600);
    const std::vector<int> curve_quiet = trace_rows(image, quiet, 0, report::qdc_colour);
    const std::vector<int> data_quiet = trace_rows(image, quiet + 1, 0);
    ASSERT_FALSE(curve_quiet.empty()) << "no curve at 03:00";
    ASSERT_FALSE(data_quiet.empty());
    EXPECT_LE(std::abs(middle_row(curve_quiet) - middle_row(data_quiet)), 3.0) << "the curve leaves the quiet sky";
    // Drawn over the data, two pixels wide, and said in the legend with the days it came from.
    EXPECT_GE(curve_quiet.back() - curve_quiet.front(), report::qdc_line_width - 1);
    for (const int row : trace_rows(image, quiet, 0))
        EXPECT_TRUE(row <= curve_quiet.front() || row >= curve_quiet.back())
            << "the data drawn over the curve, row " << row;
    const std::string svg = read_file(plots / "riometer-2025-03-15.svg");
    EXPECT_NE(svg.find(">quiet-day curve (14 days, 2025-03-01 to 2025-03-14)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">measured data</text>"), std::string::npos);
    EXPECT_NE(svg.find(">flagged minutes</text>"), std::string::npos) << "the interference's marks not in the legend";
    const std::vector<int> curve_event = trace_rows(image, event, 0, report::qdc_colour);
    const std::vector<int> data_event = trace_rows(image, event + 1, 0);
    ASSERT_FALSE(curve_event.empty());
    ASSERT_FALSE(data_event.empty());
    EXPECT_GT(data_event.back() - middle_row(curve_event), 100) << "the event does not drop below the curve";

    // Absorption: near the top when quiet, far down at the event's peak.
    const std::vector<int> absorption_quiet = trace_rows(image, quiet, 1);
    const std::vector<int> absorption_event = trace_rows(image, event, 1);
    ASSERT_FALSE(absorption_quiet.empty());
    ASSERT_FALSE(absorption_event.empty());
    EXPECT_LT(absorption_quiet.back(), layout::panel_top(1) + layout::panel_height / 4);
    EXPECT_GT(absorption_event.back(), layout::panel_top(1) + layout::panel_height * 3 / 4);
    // On the range asked for, -1 to 7 dB: the 0 dB line an eighth down, where the data leave it
    // (in the interference, whose minutes are flagged, and at the event's peak).
    const int zero_row = layout::panel_top(1) + layout::panel_height / 8;
    const rgb zero = report_test::colour_of(report::zero_line_colour);
    for (const std::int64_t second : {6 * 3600 + 300, 12 * 3600}) {
        EXPECT_LT(image.at(layout::left + column_at(second), zero_row).distance(zero), 60)
            << "no 0 dB line at " << second;
        EXPECT_GT(image.at(layout::left + column_at(second), zero_row + 3).distance(zero), 200);
    }

    // The interference is marked along the top of the first panel; the quiet sky and the event
    // are not.
    const std::vector<int> marked = trace_rows(image, column_at(6 * 3600 + 300), 0, report::flag_colour);
    ASSERT_FALSE(marked.empty()) << "no mark over the interference at 06:05";
    EXPECT_LT(marked.back(), layout::panel_top(0) + report::flag_strip_height);
    EXPECT_TRUE(trace_rows(image, quiet, 0, report::flag_colour).empty()) << "a mark at 03:00";
    EXPECT_TRUE(trace_rows(image, event, 0, report::flag_colour).empty()) << "a mark at the event";

    // The last 36 hours look the same: each day's curve over the data, the absorption below.
    const auto latest = run_report({"plot", "--last-hours", "36", "--longitude", "19.23", "--calibration",
        table.string(), "--out", plots.string(), log.string()});
    ASSERT_EQ(latest.status, 0) << latest.err;
    const std::int64_t end = std::max_element(records.begin(), records.end(),
                                 [](const record& a, const record& b) { return a.time < b.time; })
                                 ->time
        + 1;
    const auto latest_column
        = [end](std::int64_t time) { return layout::column_of(time - (end - 36 * 3600), 36 * 3600); };
    const rgb_image hours = rendered(plots / "riometer-latest.svg", scratch.aux());
    ASSERT_EQ(hours.height, layout::height(2));
    for (const std::int64_t time : {last_day - 6 * 3600, last_day + 3 * 3600})
        EXPECT_FALSE(trace_rows(hours, latest_column(time), 0, report::qdc_colour).empty()) << "no curve at " << time;
    const std::vector<int> latest_event = trace_rows(hours, latest_column(last_day + 12 * 3600), 1);
    ASSERT_FALSE(latest_event.empty());
    EXPECT_GT(latest_event.back(), layout::panel_top(1) + layout::panel_height / 2) << "no event in the absorption";
}

TEST_F(plot_test, a_day_without_enough_days_before_it_is_plotted_without_a_curve)
{
    std::vector<record> records;
    for (std::int64_t second = 0; second < 3 * 86400; second += 2)
        records.push_back({start_of("2025-03-12") + second, 15000});
    write_file(log, log_of(records));
    const auto run = run_report({"plot", "--longitude", "19.23", "--out", plots.string(), log.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
        "riometer-report plot: 2025-03-14 has no quiet-day curve: only 2 of the 14 days before 2025-03-14 have data, "
        "at "
        "least 7 are needed (a day has data with half a bin's records in some 10-minute bin of sidereal time)\n");
    EXPECT_EQ(read_file(plots / "riometer-2025-03-14.svg").find(report::qdc_colour), std::string::npos);
}

// ---- What the picture says of itself: its legend, stale data, simulated data; and the index's
// page.

// The quiet fortnight's records, with the calibration its powers were made for in the folder `aux`.
std::vector<record> quiet_fortnight(const std::filesystem::path& aux)
{
    write_file(aux / "calibration.txt", report_test::calibration_fixture());
    return report_test::synthetic_records(fortnight_sky());
}

TEST_F(plot_test, the_legend_names_only_what_the_picture_shows)
{
    std::vector<record> quiet = quiet_fortnight(scratch.aux());
    std::vector<record> with_gap;
    for (const record& each : quiet)
        if (each.time < day + gap_from || each.time >= day + gap_to)
            with_gap.push_back(each);
    const std::string table = (scratch.aux() / "calibration.txt").string();
    const struct {
        const char* legend;
        const std::vector<record>* records;
        std::vector<std::string> options;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    } cases[] = {
        {"the data alone, whole: no legend", &quiet, {}, {}, {"measured data", "no records", "flagged minutes"}},
        {"a gap: its shading named", &with_gap, {}, {"measured data", "no records"}, {"flagged minutes"}},
        {"a quiet day's curve, nothing flagged", &quiet, {"--longitude", "19.23", "--calibration", table},
            {"measured data", "quiet-day curve ("}, {"flagged minutes", "no records"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.legend);
        write_file(log, log_of(*each.records));
        std::vector<std::string> arguments = {"plot", "--day", "2025-03-14", "--out", plots.string()};
        arguments.insert(arguments.end(), each.options.begin(), each.options.end());
        arguments.push_back(log.string());
        const auto run = run_report(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string svg = read_file(plots / "riometer-2025-03-14.svg");
        for (const std::string& text : each.shown)
            EXPECT_NE(svg.find(">" + text), std::string::npos) << "the legend does not name " << text;
        for (const std::string& text : each.not_shown)
            EXPECT_EQ(svg.find(">" + text), std::string::npos) << "the legend names " << text;
        // The gap's entry is a swatch of the shading's colour in the legend's row.
        const rgb_image image = rendered(plots / "riometer-2025-03-14.svg", scratch.aux());
        const rgb shade = report_test::colour_of(report::gap_colour);
        int swatch = 0;
        for (int x = layout::left; x < layout::width; ++x)
            swatch += image.at(x, 42).distance(shade) < 30 ? 1 : 0;
        const bool named = std::find(each.shown.begin(), each.shown.end(), "no records") != each.shown.end();
        if (named)
            EXPECT_GE(swatch, 20) << "no swatch of the shading in the legend";
        else
            EXPECT_EQ(swatch, 0) << "a swatch of the shading in the legend of a plot without gaps";
    }
}

TEST_F(plot_test, a_last_hours_plot_of_records_that_ended_long_ago_says_since_when)
{
    std::vector<record> records;
    append_records(records, day + 20 * 3600, day + 86400 + 3 * 3600, low_level);
    write_file(log, log_of(records));
    const std::int64_t newest = records.back().time; // 2025-03-15 02:59:58
    const struct {
        const char* legend;
        std::int64_t now;
        const char* note; // empty: none
    } cases[] = {
        {"drawn a minute after the newest record", newest + 60, ""},
        {"ten minutes after: still fresh", newest + report::stale_after, ""},
        {"eleven hours after", newest + 11 * 3600 + 120, "no records since 2025-03-15 02:59 UTC, 11 h ago"},
        {"95 minutes after", newest + 95 * 60, "no records since 2025-03-15 02:59 UTC, 95 min ago"},
        {"three days after", newest + 3 * 86400 + 5, "no records since 2025-03-15 02:59 UTC, 3 days ago"},
    };
    const rgb stale = report_test::colour_of(report::stale_colour);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.legend);
        const auto run = run_report({"plot", "--last-hours", "6", "--out", plots.string(), log.string()}, each.now);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string svg = read_file(plots / "riometer-latest.svg");
        // The note in red at the top right of the data, where the newest records end.
        const rgb_image image = rendered(plots / "riometer-latest.svg", scratch.aux());
        int red = 0;
        for (int y = layout::panel_top(0); y < layout::panel_top(0) + 40; ++y)
            for (int x = layout::left + layout::columns / 2; x < layout::left + layout::columns; ++x)
                red += image.at(x, y).distance(stale) < 60 ? 1 : 0;
        if (std::string(each.note).empty()) {
            EXPECT_EQ(svg.find("no records since"), std::string::npos);
            EXPECT_EQ(red, 0);
        } else {
            EXPECT_NE(svg.find(std::string(">") + each.note + "</text>"), std::string::npos) << svg.substr(0, 3000);
            EXPECT_GT(red, 200) << "the note does not show";
        }
    }
    // A day's plot is of its day, however long ago: never such a note.
    const auto day_plot
        = run_report({"plot", "--day", "2025-03-14", "--out", plots.string(), log.string()}, newest + 30 * 86400);
    ASSERT_EQ(day_plot.status, 0) << day_plot.err;
    EXPECT_EQ(read_file(plots / "riometer-2025-03-14.svg").find("no records since"), std::string::npos);
}

TEST_F(plot_test, the_simulated_unit_s_words_cross_each_panel_and_leave_the_hour_labels_clear)
{
    write_file(log, log_of(quiet_fortnight(scratch.aux())));
    write_file(data / "riometer_HLV.units",
        std::to_string(start_of("2025-03-01") - 1)
            + " SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit\r\n");
    const auto run = run_report({"plot", "--day", "2025-03-15", "--longitude", "19.23", "--calibration",
        (scratch.aux() / "calibration.txt").string(), "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const rgb_image image = rendered(plots / "riometer-2025-03-15.svg", scratch.aux());
    ASSERT_EQ(image.height, layout::height(2));
    const auto tinted = [&](int from_row, int to_row) {
        int count = 0;
        for (int y = from_row; y < to_row; ++y)
            for (int x = layout::left; x < layout::left + layout::columns; ++x) {
                const rgb pixel = image.at(x, y);
                // Red over white or over the data: far more red than green and blue.
                count += pixel.red - pixel.green > 60 && pixel.red - pixel.blue > 60 ? 1 : 0;
            }
        return count;
    };
    for (const int panel : {0, 1})
        EXPECT_GT(tinted(layout::panel_top(panel), layout::panel_top(panel) + layout::panel_height), 20000)
            << "the words do not cross panel " << panel;
    // Between the panels lie the upper panel's hour labels.
    EXPECT_EQ(tinted(layout::panel_top(0) + layout::panel_height + 1, layout::panel_top(1) - 1), 0)
        << "the words cover the hour labels between the panels";
}

TEST_F(plot_test, the_index_shows_the_station_and_links_the_exported_files_that_are_there)
{
    write_file(data / "station.txt",
        "code = KIL\nname = Kilpisjarvi\nlatitude = 69.05\nlongitude = -20.79\nfrequency_mhz = 38.2\n");
    std::vector<record> records;
    for (const char* name : {"2025-03-12", "2025-03-13", "2025-03-14"})
        append_records(records, start_of(name), start_of(name) + 3600, 100, 3);
    write_file(log, log_of(records));
    // The export folder inside the plot folder: a netCDF file of one day, a CSV file of another,
    // and by the third day's name a link to a file elsewhere, which is not linked.
    std::filesystem::create_directories(plots / "exports");
    write_file(plots / "exports" / "KIL-20250314.nc", "CDF");
    write_file(plots / "exports" / "KIL-20250312.csv", "time,value\n");
    write_file(scratch.aux() / "elsewhere.nc", "CDF");
    std::filesystem::create_symlink(scratch.aux() / "elsewhere.nc", plots / "exports" / "KIL-20250313.nc");
    const auto run = run_report({"plot", "--last", "3", "--out", plots.string(), log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto latest = run_report({"plot", "--last-hours", "2", "--out", plots.string(), log.string()});
    ASSERT_EQ(latest.status, 0) << latest.err;

    const std::string index = read_file(plots / "index.html");
    for (const char* text :
        {"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
            "<h1>Riometer plots: KIL Kilpisjarvi</h1>",
            "<p class=\"station\">69.05\u00B0 N, 20.79\u00B0 W \u00B7 38.2 MHz</p>",
            "<a href=\"exports/KIL-20250314.nc\" title=\"KIL-20250314.nc\">netCDF</a>",
            "<a href=\"exports/KIL-20250312.csv\" title=\"KIL-20250312.csv\">CSV</a>",
            // The last hours' plot is fetched again every 5 minutes, past any cache.
            "<img id=\"latest-plot\" src=\"riometer-latest.svg\"", "'riometer-latest.svg?' + Date.now();\n}, 300000);"})
        EXPECT_NE(index.find(text), std::string::npos) << text << " not in:\n" << index;
    EXPECT_EQ(index.find("KIL-20250313"), std::string::npos) << "a link at an export's name is linked";
}

} // namespace
