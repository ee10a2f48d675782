// The health check's absorption alert: the ionosphere's absorption over the last minutes, worked
// out the way `absorption` works it out (the day's quiet-day curve, each interval through its own
// unit's table), judged against a warning and a critical limit in dB.
#pragma once

#include "health_check.h"
#include "station_setup.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace report {

struct absorption_limits {
    std::optional<double> warning_db;  // WARNING above this many dB
    std::optional<double> critical_db; // CRITICAL above this many dB
    std::int64_t minutes = 10;         // how far back from the check's time the intervals count

    bool asked() const { return warning_db || critical_db; }
};

// The length of the intervals the alert averages: a minute, as `absorption --resolution 60`.
inline constexpr std::int64_t alert_interval_seconds = 60;

struct absorption_judgement {
    check_status status = check_unknown;
    std::string text;        // for the check's line, e.g. "absorption 2.31 dB at 12:34 UTC (...)"
    std::string performance; // "absorption=2.31dB;1;3", or "" when there is no value
};

// Judges the absorption of the minute-long intervals of the log at `log` that overlap the last
// `limits.minutes` minutes before `now`: the mean of the clean ones (flag 0) against the limits.
// UNKNOWN, with the reason, when the curve cannot be made (no longitude, no calibration, too few
// days with data) or no clean interval lies in those minutes: a check never claims OK without a
// value. `setup` supplies the longitude, the calibration tables and the unit history.
absorption_judgement judge_absorption(
    const std::filesystem::path& log, station_setup& setup, std::int64_t now, const absorption_limits& limits);

} // namespace report
