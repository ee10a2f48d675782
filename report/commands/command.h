// The commands of riometer-report, each in a file of its own in this folder, all with one entry:
// the context (the program's output, error and clock, and the command's name) and the arguments
// after the command's name, the exit status out. commands.cpp dispatches to them by name. Also
// what every command says the same way: its messages, its exit status, its command line.
#pragma once

#include "command_line.h"
#include "log_reading.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace report {

struct command_context {
    std::ostream& out;
    std::ostream& err;
    std::string command;
    std::int64_t now; // seconds since 1970: the program's clock, or a test's

    // A wrong command line: said, and the status 2.
    int usage_error(const std::string& message) const
    {
        err << "riometer-report " << command << ": " << message << " (see riometer-report " << command << " --help)\n";
        return 2;
    }
    // The work cannot be done: said, and the status 1.
    int failure(const std::string& message) const
    {
        note(message);
        return 1;
    }
    // Something the user should know that does not stop the work.
    void note(const std::string& message) const { err << "riometer-report " << command << ": " << message << "\n"; }
    // A file written: its path on standard output.
    void wrote(const std::filesystem::path& path) const { out << path.string() << "\n"; }
};

// A command's entry: its arguments after its name in, the exit status out (see commands.h).
using command_entry = int (*)(const command_context& here, const std::vector<std::string>& arguments);

int run_summary(const command_context& here, const std::vector<std::string>& arguments);
int run_plot(const command_context& here, const std::vector<std::string>& arguments);
int run_check(const command_context& here, const std::vector<std::string>& arguments);
int run_qdc(const command_context& here, const std::vector<std::string>& arguments);
int run_absorption(const command_context& here, const std::vector<std::string>& arguments);
int run_export(const command_context& here, const std::vector<std::string>& arguments);

// Reads a command's options and its one LOG at most, or answers --help with `help`. The status to
// end the command with (0 after --help, 2 for a wrong command line), or nothing when it goes on.
inline std::optional<int> read_command_line(const command_context& here, const std::vector<std::string>& arguments,
    const std::vector<std::string>& known, const char* help, command_line& line,
    const std::vector<std::string>& switches = {})
{
    std::string error;
    if (!parse_command_line(arguments, known, line, error, switches))
        return here.usage_error(error);
    if (line.help) {
        here.out << help;
        return 0;
    }
    if (line.operands.size() > 1)
        return here.usage_error("one log at most");
    return std::nullopt;
}

// The log a command reads: its one operand, else the snapshot.
std::filesystem::path log_path_of(const command_line& line);

// The value of an option, when given.
std::optional<std::string> option_value(const command_line& line, const char* name);

// A day option (YYYY-MM-DD) when given; a wrong one is said, and `status` set to 2.
std::optional<std::int64_t> day_option(
    const command_line& line, const std::string& name, const command_context& here, int& status);

// Opens the log and finds its newest record; says why not when it cannot.
std::optional<log_file> open_log(const command_context& here, const std::filesystem::path& path, record& newest);

// What a command says of a log whose time stamps fall on more days than the logger can have
// written.
inline constexpr const char* too_many_days
    = "the time stamps span more than 100000 days: this is not a log the logger wrote";

} // namespace report
