// What `qdc` and `absorption` share: the units of the day with their tables, the header lines
// that say whose data these are and how the curve was made, and the notes on standard error
// about the curve's days.
#pragma once

#include "commands/command.h"
#include "curve_reading.h"
#include "recording_units.h"
#include "station_setup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace report {

// What qdc and absorption read first: the command line (the station's options, --day and more),
// the day, and the station's setup with its longitude.
struct sky_request {
    command_line line;
    std::int64_t day = 0;
    std::filesystem::path log;
    station_setup setup;
};

// Reads `request` with the options `known` besides the station's and --day; `more` reads the
// command's own options, between the day and the setup. The status to end the command with (0
// after --help, 1 or 2 when something is wrong, said), or nothing when it goes on. `day_is` says
// what --day is for.
std::optional<int> read_sky_request(const command_context& here, const std::vector<std::string>& arguments,
    const std::vector<std::string>& known, const char* help, const char* day_is, sky_request& request,
    const std::function<std::optional<int>(const command_line&)>& more = {});

// Opens the log and reads the day with its curve's window into `reading`; the status to end the
// command with when it cannot (said), or nothing.
std::optional<int> read_sky_day(const command_context& here, sky_request& request,
    std::optional<quiet_day_reading>& reading, rejected_lines& rejected);

// " 2025-03-01 2025-03-02 ...": the days.
std::string days_text(const std::vector<quiet_day_curve::day_use>& days);

// The header lines that say how the curve was made: the method and its settings, then each day
// with data and the number of its bins that took part (0: screened or left out everywhere).
std::string provenance_lines(const quiet_day_curve& curve, const qdc_window& window, bool dbm);

// What standard error says about the curve: bins it bridges, and the days of the window it
// lacks, with how old the days it rests on are.
void report_curve_notes(
    const command_context& here, const quiet_day_curve& curve, std::int64_t day, const qdc_window& window);

// The header lines that say whose data these are: the station (with a station file), the units
// that recorded the day (with a unit history) and whether the simulated unit was one of them, and
// the calibration tables used. None of them when nothing is known.
std::string identity_lines(
    const station_setup& setup, const recording_units& units, const std::vector<std::filesystem::path>& tables);

} // namespace report
