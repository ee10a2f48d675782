// What a command of riometer-report says, and the exit status that goes with it: every message
// on standard error starts with the program's and the command's name, and a wrong command line
// points to the command's --help.
#pragma once

#include <ostream>
#include <string>

namespace report {

struct command_context {
    std::ostream& out;
    std::ostream& err;
    std::string command;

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
};

} // namespace report
