// One day of `export`: what its file holds, made from the log (its records and, with a
// calibration, their power; with a longitude too, the quiet-day curve, the absorption, the flags
// and the ten-second intervals) with the station's metadata, and the file written. The per-record
// columns are most of a day's work and none of the next days needs them: they are worked out with
// the file (finish_and_write), on the file's own thread (export_pipeline.h). Used by `export`.
#pragma once

#include "command_context.h"
#include "curve_reading.h"
#include "export_content.h"
#include "log_reading.h"
#include "recording_units.h"
#include "station_setup.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace report {

// What export needs besides the command line.
struct export_settings {
    station_setup setup;
    bool csv = false;
};

// What the per-record columns need: each record's power through its own unit's table and, with
// the sky, the quiet-day curve, the absorption and the flags at each record. They are most of a
// day's work and none of the next days needs them, so they are worked out on the file's own
// thread while the next day is read.
struct record_columns {
    recording_units units; // the day's, counted, with their tables
    record_powers powers;
    // With the sky: the curve, and the day's records as the reading screened them, from which the
    // ten-second intervals are made too.
    std::optional<quiet_day_curve> curve;
    std::int64_t day = 0;
    std::optional<sidereal_clock> clock;
    std::vector<timed_value> records;
    std::vector<std::uint8_t> marks;
};

// Everything one day's file holds but its per-record columns, and what those need in `columns`.
// False (said on err) when it cannot be made; a day without records gives an empty content.
// `known`: the window days of the quiet-day curve worked out for the days before, so that a run of
// days reads each day once; it keeps only the days the next day's curve can use.
bool make_content(const command_context& here, export_settings& settings, const log_file& log, std::int64_t day,
    rejected_lines& rejected, quiet_day_reading::known_days& known, export_content& content, record_columns& columns);

// The file name of a station's day's part: CODE-YYYYMMDD.nc (.csv), its 10-second file
// CODE-YYYYMMDD-10s.nc. The station's page links the files by it too.
std::string export_file_name(const std::string& code, std::int64_t day, bool csv, export_part part);
// The same for the export's settings.
std::string file_name_of(const export_settings& settings, std::int64_t day, export_part part);

// What stands where a day's records file goes, which decides whether the day is done: nothing
// there; a whole file of ours (done); or something else, with what it is in `what` ("a folder",
// "a symbolic link", "an empty file", ...). Whole means a regular file, not a link, not empty and
// complete at both ends: CSV opening with the export's first line, its last line a row of the day
// ended by its newline; netCDF opening with the HDF5 signature and at least as long as the end of
// the file its superblock gives (a file cut short is not). Only its first and last bytes are read.
enum class day_file { absent, done, other };
day_file day_file_state(const std::filesystem::path& records_file, std::int64_t day, bool csv, std::string& what);

// Works out the day's per-record columns and puts its files in place, as CSV or netCDF: with the
// sky the 10-second file first, then the records file, whose presence says the day is whole. The
// failure, empty when the files are in place.
std::string finish_and_write(const record_columns& columns, export_content& content,
    const std::filesystem::path& records_file, const std::filesystem::path& intervals_file, bool csv);

} // namespace report
