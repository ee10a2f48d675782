// The commands of riometer-report behind one entry; see commands.h. Each command is in a file of
// its own in commands/; this table dispatches to them by name.
#include "commands.h"

#include "commands/command.h"
#include "health_check.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace report {

namespace {

const char* const general_help = R"(Usage: riometer-report COMMAND [OPTIONS] [LOG]

Reads the riometer logger's log or snapshot and reports on it. It only reads the log: it never
locks, writes, creates or renames anything beside it.

Commands:
  summary     one line per UTC day: records, coverage, gaps, minimum, median, maximum
  plot        an SVG plot of a UTC day, and an index.html of the plots in the folder
  check       a station health check for monitoring systems (OK, WARNING, CRITICAL, UNKNOWN)
  qdc         the quiet-day curve of a day, from the days before it, by local sidereal time
  absorption  a day's absorption in dB against its quiet-day curve, with a calibration
  export      one file per UTC day for archives: netCDF-4 or CSV, with the station's metadata

LOG is the log or its snapshot; by default RIOMETER-DATA/riometer_HLV.out under the working
directory (C:\RIOMETER-DATA\riometer_HLV.out on Windows).

'riometer-report COMMAND --help' tells more about each command.
)";

struct named_command {
    const char* name;
    command_entry run;
};

const named_command commands[] = {
    {"summary", run_summary},
    {"plot", run_plot},
    {"check", run_check},
    {"qdc", run_qdc},
    {"absorption", run_absorption},
    {"export", run_export},
};

// What the exception being handled says to the user: the report's own words (its reading errors
// name the file), and of a library's only the file and the system's reason, never its text.
std::string failure_text()
{
    try {
        throw;
    } catch (const std::filesystem::filesystem_error& problem) {
        return "cannot reach " + problem.path1().string() + ": " + problem.code().message();
    } catch (const std::system_error& problem) {
        return problem.code().message();
    } catch (const std::runtime_error& problem) {
        return problem.what();
    } catch (...) {
        return "stopped by a fault of this program";
    }
}

} // namespace

int run_report(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::int64_t now)
{
    if (arguments.empty()) {
        err << general_help;
        return 2;
    }
    const std::string& command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help") {
        out << general_help;
        return 0;
    }
    const named_command* const found = std::find_if(std::begin(commands), std::end(commands),
        [&command](const named_command& each) { return command == each.name; });
    if (found == std::end(commands)) {
        err << "riometer-report: unknown command '" << command << "' (riometer-report --help lists the commands)\n";
        return 2;
    }
    const command_context here{out, err, command, now};
    try {
        return found->run(here, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const std::bad_alloc&) {
        if (command == "check") {
            out << "UNKNOWN - riometer-report check: out of memory\n";
            return check_unknown;
        }
        return here.failure("out of memory");
    } catch (...) {
        const std::string problem = failure_text();
        if (command == "check") {
            out << "UNKNOWN - riometer-report check: " << problem << "\n";
            return check_unknown;
        }
        return here.failure(problem);
    }
}

} // namespace report
