// The daily plot as a real renderer draws it: a day of known shape (a square wave between two
// levels, three hours without records, one record far above the rest) is plotted, rendered to PNG
// by rsvg-convert and read back pixel by pixel. Also: a busy day stays small, the index lists the
// plots newest first with their summary lines, and the log's own folder is never written to.
#include "report_test_support.h"

#include "end_to_end/child_process.h"
#include "test_folder.h"
#include "plot.h"
#include "png_pixels.h"
#include "synthetic_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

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

    // Three hours without records: no trace, shaded; elsewhere no shading.
    const rgb shade = report_test::colour_of(report::gap_colour);
    const auto shaded_share = [&](int column) {
        int shaded = 0;
        for (int y = layout::panel_top(0); y < layout::panel_top(0) + layout::panel_height; ++y)
            shaded += image.at(layout::left + column, y).distance(shade) < 30 ? 1 : 0;
        return static_cast<double>(shaded) / layout::panel_height;
    };
    // (The hour lines of the grid cross the shading at 13:00 and 14:00.)
    const auto on_hour_line = [](int column) {
        const double x = column * 24.0 / layout::columns;
        return std::abs(x - std::round(x)) * layout::columns / 24.0 < 1.0;
    };
    for (int column = column_at(gap_from) + 2; column < column_at(gap_to) - 1; ++column) {
        EXPECT_TRUE(trace_rows(image, column).empty()) << "trace drawn inside the gap, column " << column;
        if (!on_hour_line(column)) {
            EXPECT_GT(shaded_share(column), 0.9) << "gap not shaded, column " << column;
        }
    }
    for (const std::int64_t second : {1800, 6 * 3600 + 1800, 20 * 3600}) {
        EXPECT_EQ(shaded_share(column_at(second)), 0.0) << "shaded at second " << second;
    }
    EXPECT_FALSE(trace_rows(image, column_at(gap_from) - 2).empty()) << "no trace just before the gap";
    EXPECT_FALSE(trace_rows(image, column_at(gap_to) + 1).empty()) << "no trace just after the gap";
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

TEST_F(plot_test, the_index_shows_every_plot_in_the_folder_newest_first_with_its_summary_line)
{
    std::vector<record> records;
    for (const char* name : {"2025-03-10", "2025-03-12", "2025-03-13", "2025-03-14"})
        for (std::int64_t second = 0; second < 3600; second += 3)
            records.push_back({start_of(name) + second, static_cast<int>(second % 97)});
    write_file(log, log_of(records));

    ASSERT_EQ(run_report({"plot", "--day", "2025-03-10", "--out", plots.string(), log.string()}).status, 0);
    // The newest day and the two before it; 2025-03-11 has no record and gets no plot.
    const auto last = run_report({"plot", "--last", "4", "--out", plots.string(), log.string()});
    ASSERT_EQ(last.status, 0) << last.err;

    EXPECT_EQ(folder_entries(plots),
        (std::vector<std::string>{"index.html", "riometer-2025-03-10.svg", "riometer-2025-03-12.svg",
            "riometer-2025-03-13.svg", "riometer-2025-03-14.svg"}));
    const std::string index = read_file(plots / "index.html");
    const std::vector<std::string> summary = lines_of(run_report({"summary", log.string()}).out);
    std::size_t position = 0;
    for (const char* name : {"2025-03-14", "2025-03-13", "2025-03-12", "2025-03-10"}) {
        const auto line = std::find_if(
            summary.begin(), summary.end(), [&](const std::string& each) { return each.starts_with(name); });
        ASSERT_NE(line, summary.end());
        const std::string entry = "<pre>" + *line + "</pre>\n<img src=\"riometer-" + name + ".svg\"";
        const std::size_t found = index.find(entry, position);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order in:\n" << index;
        position = found;
    }
}

TEST_F(plot_test, what_others_put_in_the_output_folder_is_never_followed_opened_or_copied_unescaped)
{
    std::vector<record> records;
    for (std::int64_t second = 0; second < 3600; second += 3)
        records.push_back({day + second, 100});
    write_file(log, log_of(records));
    // Links planted where a writer that names its temporary files after the target would open them.
    write_file(scratch.aux() / "outside.txt", "not the report's\n");
    std::filesystem::create_symlink(scratch.aux() / "outside.txt", plots / "index.html.partial");
    std::filesystem::create_symlink(scratch.aux() / "outside.txt", plots / "riometer-2025-03-14.svg.partial");
    // A FIFO by a plot's name: opening it for reading would wait for a writer for ever.
    ASSERT_EQ(mkfifo((plots / "riometer-2020-01-01.svg").c_str(), 0600), 0);
    // A plot this program did not write, with a script in its summary.
    write_file(plots / "riometer-2020-01-02.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><desc id=\"summary\">2020-01-02 <script>alert(1)</script>"
        "</desc></svg>\n");
    // A link by a plot's name to a plot elsewhere: not in the folder, so not listed.
    write_file(scratch.aux() / "elsewhere.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><desc id=\"summary\">2020-01-03 1 0.0 0 0 1 1 1</desc></svg>\n");
    std::filesystem::create_symlink(scratch.aux() / "elsewhere.svg", plots / "riometer-2020-01-03.svg");

    const auto run = run_report({"plot", "--day", "2025-03-14", "--out", plots.string(), log.string()});

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(scratch.aux() / "outside.txt"), "not the report's\n");
    EXPECT_TRUE(std::filesystem::is_symlink(plots / "index.html.partial"));
    EXPECT_TRUE(std::filesystem::is_symlink(plots / "riometer-2025-03-14.svg.partial"));
    EXPECT_EQ(std::filesystem::symlink_status(plots / "index.html").type(), std::filesystem::file_type::regular);
    EXPECT_EQ(
        std::filesystem::symlink_status(plots / "riometer-2025-03-14.svg").type(), std::filesystem::file_type::regular);
    const std::string index = read_file(plots / "index.html");
    EXPECT_NE(index.find("<img src=\"riometer-2025-03-14.svg\""), std::string::npos) << index;
    EXPECT_EQ(index.find("<script"), std::string::npos) << index;
    EXPECT_EQ(index.find("alert"), std::string::npos) << index;
    EXPECT_EQ(index.find("2020-01-01"), std::string::npos) << index;
    EXPECT_EQ(index.find("2020-01-03"), std::string::npos) << index;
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
    EXPECT_EQ(
        folder_entries(plots / "new" / "deeper"), (std::vector<std::string>{"index.html", "riometer-2025-03-14.svg"}));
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

TEST_F(plot_test, the_curve_runs_along_a_quiet_sky_and_an_event_hangs_down_in_the_absorption_panel)
{
    report_test::synthetic_sky sky;
    sky.first_day = *report::parse_day("2025-03-01");
    sky.days = 15;
    sky.longitude = 19.23;
    sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(6.283185307179586 * lst / 24.0); };
    sky.noise_db = 0.02;
    const std::int64_t last_day = report::day_start(*report::parse_day("2025-03-15"));
    sky.events = {{last_day + 12 * 3600, 6.0, 7200}};
    sky.bursts = {{last_day + 6 * 3600, last_day + 6 * 3600 + 600, 6.0}}; // ten minutes of interference
    write_file(log, log_of(report_test::synthetic_records(sky)));
    const auto table = scratch.aux() / "calibration.txt";
    write_file(table, report_test::calibration_fixture());

    const auto run = run_report({"plot", "--day", "2025-03-15", "--longitude", "19.23", "--calibration", table.string(),
        "--out", plots.string(), log.string()});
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

    // The interference is marked along the top of the first panel; the quiet sky and the event
    // are not.
    const std::vector<int> marked = trace_rows(image, column_at(6 * 3600 + 300), 0, report::flag_colour);
    ASSERT_FALSE(marked.empty()) << "no mark over the interference at 06:05";
    EXPECT_LT(marked.back(), layout::panel_top(0) + report::flag_strip_height);
    EXPECT_TRUE(trace_rows(image, quiet, 0, report::flag_colour).empty()) << "a mark at 03:00";
    EXPECT_TRUE(trace_rows(image, event, 0, report::flag_colour).empty()) << "a mark at the event";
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

} // namespace
