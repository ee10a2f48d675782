// `riometer-report plot`: the SVG plots of UTC days and the index.html of the folder they go
// into. Registered in commands.cpp; the pictures are drawn in plot.cpp.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace report {

// Runs `plot` with its arguments (after the command's name) at the time `now`; the exit status:
// 0 done, 1 could not be done (said on `err`), 2 a wrong command line.
int run_plot(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::int64_t now);

} // namespace report
