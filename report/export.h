// `riometer-report export`: one self-describing file per UTC day (netCDF-4 or CSV) with the
// station's metadata, for archives and the programs scientists read them with. Registered in
// commands.cpp; the files' content is made in export.cpp and written by csv_writer.cpp and
// netcdf_writer.cpp.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace report {

extern const char* const export_help;

// The file name of a station's day: CODE-YYYYMMDD.nc, or .csv.
std::string export_file_name(const std::string& code, std::int64_t day, bool csv);

// Runs `export` with its arguments (after the command's name) at the time `now`; the exit status:
// 0 done, 1 could not be done (said on `err`), 2 a wrong command line.
int run_export(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::int64_t now);

} // namespace report
