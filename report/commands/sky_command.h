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
#include <optional>
#include <string>
#include <vector>

namespace report {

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

// The usage error for a longitude that neither the command line nor the station file gives.
int longitude_needed(const command_context& here);

} // namespace report
