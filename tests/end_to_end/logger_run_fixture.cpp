// The shared fixture of runs of the built logger; see logger_run_fixture.h. The logger's path is
// given by the build as RIOMETER_LOGGER_PATH.
#include "end_to_end/logger_run_fixture.h"

#include <regex>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <string.h> // strsignal
#include <sys/wait.h>

namespace end_to_end {

// `scratch` is declared before the paths built from it, so it exists before they do. `data_folder`
// is made after `work_folder` because it lies inside it.
logger_run_fixture::logger_run_fixture()
{
    // DRDAQ_SIM separates its items with commas, so a path holding one could not be passed in it.
    if (scratch.path().string().find(',') != std::string::npos)
        throw std::runtime_error("the temporary folder's path holds a comma: " + scratch.path().string());
    std::filesystem::create_directory(work_folder);
    std::filesystem::create_directory(aux_folder);
    std::filesystem::create_directory(data_folder);
}

std::unique_ptr<child_process> logger_run_fixture::start(const run_options& how)
{
    launch_options options;
    options.program = RIOMETER_LOGGER_PATH;
    options.working_directory = how.working_directory.value_or(work_folder);
    options.scenario = how.items;
    // A comma joins the trace item only when other items exist. Items "a=1" give
    // "a=1,trace=<aux>/trace.txt", and no items give just "trace=<aux>/trace.txt".
    if (how.traced)
        options.scenario += (how.items.empty() ? "" : ",") + ("trace=" + trace_file.string());
    options.arguments = how.arguments;
    options.on_terminal = how.on_terminal;
    options.in_background = how.in_background;
    options.early_input = how.early_input;
    options.file_size_limit = how.file_size_limit;
    options.environment = how.environment;
    options.standard_output = how.standard_output;
    options.ignored_signals = how.ignored_signals;
    // Taken just before the launch, in whole seconds, as the earliest time stamp a record of this
    // run may carry.
    started_at = std::time(nullptr);
    return std::make_unique<child_process>(options);
}

// One value per line, so {3, -1} writes "3\n-1\n" to `values_file`. The returned item names that
// file.
std::string logger_run_fixture::values_item(const std::vector<int>& values) const
{
    std::string lines;
    for (const int value : values)
        lines += std::to_string(value) + "\n";
    write_file(values_file, lines);
    return "values=" + values_file.string();
}

bool logger_run_fixture::wait_for(child_process& logger, const std::function<bool(const std::string&)>& done,
    const std::string& what, std::chrono::milliseconds limit)
{
    if (logger.read_until(done, limit))
        return true;
    std::string state = "still running after " + std::to_string(limit.count()) + " ms";
    // A zero limit only checks whether the process has already ended. No status means it is still
    // running, and the default message stands.
    if (const std::optional<int> status = logger.wait_exit(0ms)) {
        if (WIFSIGNALED(*status))
            state = "killed by signal " + std::to_string(WTERMSIG(*status)) + " (" + strsignal(WTERMSIG(*status)) + ")";
        else
            state = "ended with wait status " + std::to_string(*status);
    }
    ADD_FAILURE() << what << " never happened; the logger was " << state << "; its console shows:\n" << logger.output();
    return false;
}

bool logger_run_fixture::wait_for_records(child_process& logger, std::size_t count, std::chrono::milliseconds limit)
{
    // Counts records among the lines `complete_lines` gives. The count may pass `count`, since
    // waiting stops at the first output with at least that many.
    return wait_for(
        logger, [count](const std::string& output) { return records_in(complete_lines(output)).size() >= count; },
        "the console showing " + std::to_string(count) + " records", limit);
}

bool logger_run_fixture::wait_for_lines(
    child_process& logger, const std::string& prefix, std::size_t count, std::chrono::milliseconds limit)
{
    // Counts the lines that begin with `prefix`, recounting the whole console on every call.
    const auto enough = [&prefix, count](const std::string& output) {
        const std::vector<std::string> lines = complete_lines(output);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&prefix](const std::string& line) {
            return line.starts_with(prefix);
        })) >= count;
    };
    return wait_for(
        logger, enough, "the console showing " + std::to_string(count) + " lines \"" + prefix + "\"", limit);
}

// `ended_at` is set even when the process has not ended, as the latest time a record's stamp may
// carry. A killed process gives -1 through `exit_code`.
int logger_run_fixture::wait_for_exit(child_process& logger, std::chrono::milliseconds limit)
{
    const std::optional<int> status = logger.wait_exit(limit);
    ended_at = std::time(nullptr);
    if (!status) {
        ADD_FAILURE() << "the logger did not end within " << limit.count() << " ms; its console shows:\n"
                      << logger.output();
        return -1;
    }
    return exit_code(*status);
}

std::vector<std::string> logger_run_fixture::lines_after_header(const child_process& logger)
{
    const std::string& output = logger.output();
    // `substr` on a shorter console returns all of it, so the comparison fails instead of
    // throwing. The size check below then returns no lines.
    EXPECT_EQ(output.substr(0, opened_header.size()), opened_header) << "whole console:\n" << output;
    if (output.size() < opened_header.size())
        return {};
    return complete_lines(output.substr(opened_header.size()));
}

void logger_run_fixture::expect_unit_stopped_and_closed() const
{
    const std::vector<std::string> calls = trace();
    // `ASSERT_GE` returns from this function, so the indexing below never runs on fewer than two
    // calls.
    ASSERT_GE(calls.size(), 2u) << "too few driver calls traced";
    std::smatch stop;
    // With the trace ending "UsbDrDaqStop 7" and "UsbDrDaqCloseUnit 7", both expectations pass. If
    // the stop line does not match, `stop.str(1)` is empty and the close check fails as well.
    EXPECT_TRUE(std::regex_match(calls[calls.size() - 2], stop, std::regex(R"(UsbDrDaqStop (\d+))")))
        << "the last but one driver call: " << calls[calls.size() - 2];
    EXPECT_EQ(calls.back(), "UsbDrDaqCloseUnit " + stop.str(1)) << "the last driver call";
}

void logger_run_fixture::expect_terminal_restored(const child_process& logger)
{
    const termios now = logger.terminal_settings();
    // Only the local modes are checked; other terminal settings are not compared.
    EXPECT_NE(now.c_lflag & ICANON, 0u) << "the terminal was left without line editing";
    EXPECT_NE(now.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    EXPECT_EQ(now.c_lflag, logger.settings_at_start().c_lflag) << "the terminal's local modes were not restored";
}

void logger_run_fixture::expect_records_consistent(const std::vector<record>& records) const
{
    // Starting from `started_at` makes the first stamp be checked against the launch time. With
    // `started_at` 100, stamps 100, 101, 101 pass, and copy outcomes must be 0, 1, 1.
    std::int64_t previous = started_at;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // `stoll` reads the leading digits of the stamp and throws if there are none.
        const std::int64_t stamp = std::stoll(records[i].time_stamp);
        EXPECT_GE(stamp, previous) << "record " << i + 1 << " time stamp is earlier than the one before or the start";
        EXPECT_LE(stamp, ended_at) << "record " << i + 1 << " time stamp is later than the end of the run";
        previous = stamp;
        EXPECT_EQ(records[i].copy_outcome, i == 0 ? 0 : 1) << "copy outcome of record " << i + 1;
    }
}

void logger_run_fixture::expect_files_hold(const std::vector<record>& records) const
{
    // The units file is expected always, the log from the first record and the snapshot from the
    // second. The list is sorted because the comparison is of ordered vectors.
    std::vector<std::string> expected_files = {"riometer_HLV.units"};
    if (!records.empty())
        expected_files.push_back("riometer_HLV.txt");
    if (records.size() >= 2)
        expected_files.push_back("riometer_HLV.out");
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(folder_entries(data_folder), expected_files) << "files in RIOMETER-DATA";

    EXPECT_EQ(log(), log_of(records)) << "the log against the console's records";
    const std::string history = read_file(unit_history_file);
    for (const std::string& line : complete_lines(history)) {
        const std::size_t space = line.find(' ');
        // A stamped line has at least one digit before its first space, and that space is its
        // first non-digit, as in "123 <fields>\r".
        const bool stamped = space != std::string::npos && space > 0 && line.find_first_not_of("0123456789") == space;
        // The "\r" is left over from the "\r\n" line ends. It is expected after the fields.
        EXPECT_TRUE(stamped && line.substr(space + 1) == simulated_unit_history_fields + "\r")
            << "not a line of the unit history: " << line;
    }
    EXPECT_TRUE(history.ends_with("\r\n")) << "the unit history ends with a whole line";
    if (records.size() >= 2) {
        // With three records, the snapshot must equal the log of the first two.
        const std::vector<record> all_but_last(records.begin(), records.end() - 1);
        EXPECT_EQ(snapshot(), log_of(all_but_last)) << "the snapshot should be the log without its last line";
    }
}

} // namespace end_to_end
