// What a command of riometer-report says, and the exit status that goes with it: every message
// on standard error starts with the program's and the command's name, a wrong command line
// points to the command's --help; and the clock it runs at. Handed to every command and to what
// works for it.
#pragma once

#include "command_line.h"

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

} // namespace report
