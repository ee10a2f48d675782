// The built riometer-report beside the built logger on the simulated unit: while the logger
// writes records, `summary`, `check` and `plot` read its snapshot from the default place, agree
// with the records on the logger's console, and leave nothing beside the log.
#include "end_to_end/child_process.h"
#include "case_name.h"
#include "end_to_end/logger_output.h"
#include "test_folder.h"

#include "civil_time.h"
#include "report_test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

// riometer-report loads the shared netCDF library, with the forty shared libraries behind it, only
// when it writes a netCDF file: the other commands start without them, as the dynamic loader tells
// (LD_DEBUG=files). Where the library is linked in, no command loads the shared one. A copy of
// the program alone in a folder of its own writes the day by default as netCDF, and CSV when asked.
TEST(report_end_to_end, only_a_netcdf_export_loads_the_netcdf_library)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log,
        report_test::log_of(
            {{report_test::start_of("2026-05-01") + 5, 100}, {report_test::start_of("2026-05-01") + 6, -32767}}));
    const auto alone = scratch.aux() / "alone";
    std::filesystem::create_directory(alone);
    std::filesystem::copy_file(RIOMETER_REPORT_PATH, alone / "riometer-report");
    const std::string out = (scratch.aux() / "out").string();
    const struct {
        const char* legend;
        std::vector<std::string> arguments;
        bool loads_netcdf;
    } runs[] = {
        {"check", {"check", log.string()}, false},
        {"summary", {"summary", log.string()}, false},
        {"csv export", {"export", "--day", "2026-05-01", "--format", "csv", "--out", out, log.string()}, false},
        {"export by default", {"export", "--day", "2026-05-01", "--out", out, log.string()}, true},
    };
    launch_options options;
    options.program = alone / "riometer-report";
    options.working_directory = scratch.work();
    options.on_terminal = false;
    options.environment = {"LD_DEBUG=files"};
    for (const auto& run : runs) {
        options.arguments = run.arguments;
        child_process report(options);
        const std::optional<int> status = report.wait_exit(20s);
        ASSERT_TRUE(status) << run.legend;
        const std::string output = report.output();
        // `check` says how old the newest record is: any of its statuses but UNKNOWN (3).
        EXPECT_TRUE(run.arguments[0] == "check" ? exit_code(*status) < 3 : exit_code(*status) == 0)
            << run.legend << ": " << output;
        EXPECT_EQ(output.find("file=libnetcdf.so") != std::string::npos, run.loads_netcdf && !RIOMETER_NETCDF_LINKED_IN)
            << run.legend << ": " << output.substr(0, 4000);
    }
    EXPECT_EQ(folder_entries(scratch.aux() / "out"),
        (std::vector<std::string>{"riometer-20260501.csv", "riometer-20260501.nc"}));
    EXPECT_EQ(read_file(scratch.aux() / "out" / "riometer-20260501.nc").substr(0, 4), "\x89HDF");
}

} // namespace

namespace {

// The bytes a process's read calls have returned so far (rchar of /proc/PID/io); nothing once it
// has ended.
std::optional<std::int64_t> bytes_read_by(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return std::nullopt;
}

// Whether a process is stopped (state T of /proc/PID/stat), after SIGSTOP has reached it.
bool is_stopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'T';
}

// A log of about `megabytes` MiB of records one second apart, as the logger writes them.
void write_big_log(const std::filesystem::path& path, std::int64_t megabytes)
{
    std::ofstream out(path, std::ios::binary);
    std::string block;
    std::int64_t time = report_test::start_of("2026-01-01");
    const std::int64_t lines = megabytes * 1024 * 1024 / 18;
    for (std::int64_t line = 0; line < lines; ++line, ++time) {
        char text[32];
        char* end = std::to_chars(text, text + sizeof text, time).ptr;
        end = std::to_chars(end + 1, text + sizeof text, 15000 + line % 1000).ptr;
        text[10] = ' ';
        *end++ = '\r';
        *end++ = '\n';
        block.append(text, end);
        if (block.size() > (1 << 20)) {
            out << block;
            block.clear();
        }
    }
    out << block;
}

// A command reads the log as it stood when opened: a log cut short while the command reads it
// is an error in one line on standard error, status 1, and nothing on standard output that the
// log did not hold. The program is stopped (SIGSTOP) once it has read a megabyte and while
// much of the log is still unread, the log is cut to nothing, and the program let go on; a
// program that read the whole log before it could be stopped is run again on a log four times
// as large.
struct shrink_case {
    const char* legend;
    std::vector<std::string> arguments; // before the log
};

class report_shrinking_log : public testing::TestWithParam<shrink_case> { };

TEST_P(report_shrinking_log, a_log_cut_short_while_read_is_one_line_of_error_and_status_1)
{
    const shrink_case& each = GetParam();
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const auto out = scratch.aux() / "out.txt";
    const auto err = scratch.aux() / "err.txt";
    constexpr std::int64_t started = 1 << 20;
    for (std::int64_t megabytes = 32;; megabytes *= 4) {
        ASSERT_LE(megabytes, 512) << "the program read the whole log every time before it could be stopped";
        write_big_log(log, megabytes);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(log));
        launch_options options;
        options.program = "/bin/sh";
        options.working_directory = scratch.work();
        // exec: the program keeps the shell's process, so that its pid is the child's.
        options.arguments
            = {"-c", "exec \"$0\" \"$@\" >\"" + out.string() + "\" 2>\"" + err.string() + "\"", RIOMETER_REPORT_PATH};
        options.arguments.insert(options.arguments.end(), each.arguments.begin(), each.arguments.end());
        options.arguments.push_back(log.string());
        options.on_terminal = false;
        child_process report(options);

        // Stopped once a megabyte is read (so the log is open and its size taken).
        bool stopped = false;
        std::int64_t read_when_stopped = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<std::int64_t> read = bytes_read_by(report.pid());
            if (!read)
                break;
            if (*read >= started) {
                report.send_signal(SIGSTOP);
                while (!is_stopped(report.pid()) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(100us);
                stopped = is_stopped(report.pid());
                read_when_stopped = bytes_read_by(report.pid()).value_or(size);
                break;
            }
            std::this_thread::sleep_for(50us);
        }
        // A megabyte to spare for what else the program reads (its own files, the station's).
        const bool cut_while_read = stopped && read_when_stopped < size - started;
        if (cut_while_read)
            std::filesystem::resize_file(log, 0);
        if (stopped)
            report.send_signal(SIGCONT);
        const std::optional<int> status = report.wait_exit(60s);
        ASSERT_TRUE(status) << each.legend << ": still running";
        if (!cut_while_read) {
            ASSERT_EQ(exit_code(*status), 0) << read_file(err);
            continue; // read to the end before the cut: again, on a larger log
        }
        EXPECT_EQ(exit_code(*status), 1) << each.legend;
        EXPECT_EQ(report_test::lines_of(read_file(err)),
            std::vector<std::string>{"riometer-report " + each.arguments.front() + ": " + log.string()
                + " was cut short while it was read (" + std::to_string(size) + " bytes when opened, 0 now)"})
            << each.legend;
        // Nothing on standard output but the files written from what was read before the cut.
        for (const std::string& line : report_test::lines_of(read_file(out))) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(wrote (.*) \(\d+ records\))")))
                << each.legend << ": " << line;
            EXPECT_TRUE(std::filesystem::is_regular_file(scratch.work() / match[1].str())) << line;
        }
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(report, report_shrinking_log,
    testing::Values(shrink_case{"summary of the whole log", {"summary"}},
        shrink_case{"export of every day", {"export", "--format", "csv", "--out", "days"}}),
    name_from_legend{});

} // namespace
