// The built riometer-report beside the built logger on the simulated unit: while the logger
// writes records, `summary`, `check` and `plot` read its snapshot from the default place, agree
// with the records on the logger's console, and leave nothing beside the log.
#include "end_to_end/child_process.h"
#include "end_to_end/logger_output.h"
#include "test_folder.h"

#include "civil_time.h"
#include "report_test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace end_to_end;

struct finished {
    int status = -1;
    std::string output;
};

finished run_report_program(const std::filesystem::path& folder, const std::vector<std::string>& arguments)
{
    launch_options options;
    options.program = RIOMETER_REPORT_PATH;
    options.working_directory = folder;
    options.arguments = arguments;
    options.on_terminal = false;
    child_process report(options);
    const std::optional<int> status = report.wait_exit(20s);
    return finished{status ? exit_code(*status) : -1, report.output()};
}

TEST(report_end_to_end, summary_check_and_plot_read_the_snapshot_while_the_logger_writes_it)
{
    report_test::scratch_folders scratch;
    const auto data = scratch.work() / "RIOMETER-DATA";
    std::filesystem::create_directory(data);
    launch_options options;
    options.program = RIOMETER_LOGGER_PATH;
    options.working_directory = scratch.work();
    options.scenario = "speed=20";
    child_process logger(options);
    const auto records_shown = [&logger] { return records_in(complete_lines(logger.output())).size(); };
    ASSERT_TRUE(logger.read_until([&](const std::string&) { return records_shown() >= 6; }))
        << "the logger showed no records:\n"
        << logger.output();

    // Summary of the snapshot (the default log): the days of the run, every record a record.
    const finished summary = run_report_program(scratch.work(), {"summary"});
    ASSERT_EQ(summary.status, 0) << summary.output;
    std::istringstream lines(summary.output);
    std::string line;
    std::getline(lines, line);
    // The logger's unit history beside the log names the simulated unit on every day.
    EXPECT_EQ(
        line, "day         records coverage_percent  gaps longest_gap_s    min   median    max unit         simulated");
    const std::int64_t today = report::day_of(std::time(nullptr));
    const std::regex day_line(
        R"((\d{4}-\d\d-\d\d) +(\d+) +[0-9.]+ +0 +0 +-?\d+ +-?[0-9.]+ +-?\d+ SIM-00000    SIMULATED)");
    std::size_t summarised = 0;
    while (std::getline(lines, line) && !line.starts_with("rejected")) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, day_line)) << line;
        EXPECT_TRUE(match[1] == report::day_name(today) || match[1] == report::day_name(today - 1)) << line;
        summarised += std::stoul(match[2]);
    }
    EXPECT_EQ(line, "rejected 0");
    EXPECT_GE(summarised, 5u) << "the snapshot lacks at most the newest record";
    // The logger went on meanwhile; every record the snapshot held had been shown before it got there.
    EXPECT_TRUE(logger.read_until([&](const std::string&) { return records_shown() >= summarised; }, 10s))
        << "the summary counted " << summarised << " records; the console shows:\n"
        << logger.output();

    // The health check: a fresh record, of the simulated unit.
    const finished check = run_report_program(scratch.work(), {"check"});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(std::regex_match(check.output,
        std::regex(R"(OK - newest record [0-5] s old, value -?\d+; SIMULATED DATA from unit SIM-00000 \| )"
                   R"(age=[0-5]s value=-?\d+\n)")))
        << check.output;

    // The day's plot, the manifest and the index, in a folder of their own.
    const finished plot = run_report_program(scratch.work(), {"plot", "--out", "plots"});
    EXPECT_EQ(plot.status, 0) << plot.output;
    const std::vector<std::string> plots = folder_entries(scratch.work() / "plots");
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(plots[0], "index.html");
    EXPECT_EQ(plots[2], "riometer-plots.manifest");
    EXPECT_TRUE(plots[1] == "riometer-" + report::day_name(today) + ".svg"
        || plots[1] == "riometer-" + report::day_name(today - 1) + ".svg")
        << plots[1];

    logger.send_key('q');
    const std::optional<int> ended = logger.wait_exit(20s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(exit_code(*ended), 0);
    EXPECT_EQ(
        folder_entries(data), (std::vector<std::string>{"riometer_HLV.out", "riometer_HLV.txt", "riometer_HLV.units"}))
        << "something was written beside the log";

    // Afterwards the whole log holds exactly the records the console showed.
    const finished whole = run_report_program(scratch.work(), {"summary", "RIOMETER-DATA/riometer_HLV.txt"});
    ASSERT_EQ(whole.status, 0) << whole.output;
    std::size_t in_log = 0;
    std::istringstream log_lines(whole.output);
    std::getline(log_lines, line);
    while (std::getline(log_lines, line) && !line.starts_with("rejected")) {
        std::smatch match;
        if (std::regex_match(line, match, day_line))
            in_log += std::stoul(match[2]);
    }
    EXPECT_EQ(in_log, records_shown());
}

} // namespace

namespace {

// The static riometer-report writes netCDF through riometer-report-netcdf beside it, and alone
// (copied elsewhere) writes CSV and says so for netCDF.
TEST(report_end_to_end, export_goes_to_the_netcdf_build_beside_the_program_and_is_csv_without_it)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log,
        report_test::log_of(
            {{report_test::start_of("2026-05-01") + 5, 100}, {report_test::start_of("2026-05-01") + 6, -32767}}));
    const finished beside = run_report_program(
        scratch.work(), {"export", "--day", "2026-05-01", "--out", (scratch.aux() / "nc").string(), log.string()});
    ASSERT_EQ(beside.status, 0) << beside.output;
    EXPECT_EQ(read_file(scratch.aux() / "nc" / "riometer-20260501.nc").substr(0, 4), "\x89HDF");

    const auto alone = scratch.aux() / "alone";
    std::filesystem::create_directory(alone);
    std::filesystem::copy_file(RIOMETER_REPORT_PATH, alone / "riometer-report");
    launch_options options;
    options.program = alone / "riometer-report";
    options.working_directory = scratch.work();
    options.on_terminal = false;
    for (const char* format : {"netcdf", "csv"}) {
        options.arguments = {"export", "--day", "2026-05-01", "--format", format, "--out",
            (scratch.aux() / "csv").string(), log.string()};
        child_process report(options);
        const std::optional<int> status = report.wait_exit(20s);
        ASSERT_TRUE(status);
        if (std::string(format) == "netcdf") {
            EXPECT_EQ(exit_code(*status), 2);
            EXPECT_NE(report.output().find("this build writes no netCDF"), std::string::npos) << report.output();
        } else {
            EXPECT_EQ(exit_code(*status), 0) << report.output();
        }
    }
    EXPECT_EQ(folder_entries(scratch.aux() / "csv"), std::vector<std::string>{"riometer-20260501.csv"});
}

} // namespace
