// The station health check: one line in the monitoring-plugin convention and its status, from the
// end of the log only (the newest record and, for a stuck converter, the run of equal values
// before it), and from the unit history whether the newest record is simulated. Used by the
// `check` command.
#pragma once

#include "station_setup.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace report {

enum check_status { check_ok = 0, check_warning = 1, check_critical = 2, check_unknown = 3 };

struct check_settings {
    std::int64_t warning_age = 30;   // seconds
    std::int64_t critical_age = 300; // seconds
    std::int64_t flat_records = 600; // 0: no flat test
};

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char* status_word(check_status status);

// The worse of two states by the monitoring convention: CRITICAL, then WARNING, then UNKNOWN,
// then OK.
check_status worse_of(check_status a, check_status b);

struct check_result {
    check_status status = check_unknown;
    std::string text;        // what the line says between its status and its performance data
    std::string performance; // after the line's '|'; none when the log could not be judged

    // The one line, without a line end.
    std::string line() const
    {
        return std::string(status_word(status)) + " - " + text + (performance.empty() ? "" : " | " + performance);
    }
};

// Judges the log at `path` at the time `now` (seconds since 1970). A newest record made by the
// simulated unit (by the unit history of `setup`) is said in the line; the status stays that of
// the record's age and values.
check_result check_log(
    const std::filesystem::path& path, const check_settings& settings, std::int64_t now, const station_setup& setup);

} // namespace report
