// What the report's tests share: running a command in-process with its output captured, writing
// logs in the logger's format, and naming days. Each test makes its files in a throwaway folder
// (report_test::scratch_folders).
#pragma once

#include "civil_time.h"
#include "commands.h"
#include "log_reading.h"
#include "test_folder.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace report_test {

// Two throwaway folders for one test: `work` holds the logs under test, `aux` what the test keeps
// for itself (renderings, calibration tables), so that a command writing beside a log shows.
struct scratch_folders {
    temporary_folder work_folder;
    temporary_folder aux_folder;
    const std::filesystem::path& work() const { return work_folder.path(); }
    const std::filesystem::path& aux() const { return aux_folder.path(); }
};

struct report_run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs riometer-report with these arguments as if at `now` (seconds since 1970).
inline report_run run_report(const std::vector<std::string>& arguments, std::int64_t now = 0)
{
    std::ostringstream out;
    std::ostringstream err;
    report_run run;
    run.status = report::run_report(arguments, out, err, now);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Seconds since 1970 at 00:00 UTC of a YYYY-MM-DD day.
inline std::int64_t start_of(std::string_view day)
{
    return report::day_start(*report::parse_day(day));
}

// Records as the logger writes them.
inline std::string log_of(const std::vector<report::record>& records, std::string_view line_end = "\r\n")
{
    // Logs of a fortnight hold a million records: built in place, without a string per number.
    std::string text;
    text.reserve(records.size() * (24 + line_end.size()));
    char number[24];
    for (const report::record& each : records) {
        text.append(number, std::to_chars(number, number + sizeof number, each.time).ptr);
        text += ' ';
        text.append(number, std::to_chars(number, number + sizeof number, each.value).ptr);
        text += line_end;
    }
    return text;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace report_test
