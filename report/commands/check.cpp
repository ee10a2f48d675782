// `riometer-report check`: a station health check in the monitoring-plugin convention (see
// health_check.h); whatever goes wrong, one line and UNKNOWN.
#include "commands/command.h"

#include "absorption_alert.h"
#include "health_check.h"
#include "station_setup.h"

namespace report {

namespace {

const char* const check_help = R"(Usage: riometer-report check [--warning S] [--critical S] [--flat N] [--station FILE]
                             [--absorption-warning DB] [--absorption-critical DB]
                             [--absorption-minutes M] [LOG]

A station health check in the convention of monitoring plugins (Nagios, Icinga, ...): one line on
standard output, for example
  OK - newest record 2 s old, value 18122 | age=2s value=18122
and the exit status 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. It reads only the end of the log,
and the unit history beside it (riometer_HLV.units): when the logger's simulated unit made the
newest record the line says so, the status staying that of the record, for example
  OK - newest record 4 s old, value 18122; SIMULATED DATA from unit SIM-00000 | age=4s value=18122

  --warning S   WARNING when the newest record is more than S seconds old (default 30), or dated
                more than S seconds in the future
  --critical S  CRITICAL when the newest record is more than S seconds old (default 300)
  --flat N      WARNING when the last N records all hold the same value, a stuck converter
                (default 600; 0 turns this test off)
  --station FILE  the station file (by default station.txt beside the log), read for its errors

With an absorption limit the check also judges the ionosphere's absorption: the mean of the clean
(flag 0) minute-long intervals of the last M minutes, worked out as 'riometer-report absorption
--resolution 60' does, with the longitude and the calibration of the station file, for example
  CRITICAL - newest record 2 s old, value 15010; absorption 3.12 dB from 2025-03-15 12:25 to
  12:35 UTC, mean of 11 clean 1-min intervals (peak 3.40 dB at 12:31) | age=2s value=15010
  absorption=3.12dB;1;3
(one line). The line's status is the worst of the record's and the absorption's.
  --absorption-warning DB   WARNING when the absorption is more than DB decibels
  --absorption-critical DB  CRITICAL when it is more than DB decibels
  --absorption-minutes M    the minutes the intervals are taken from (1 to 1440, default 10)
The absorption is UNKNOWN, with the reason, when the quiet-day curve cannot be made (no longitude
or calibration in the station file, fewer than 7 days with data) or no clean interval lies in the
last M minutes: a check does not say OK without a value.

UNKNOWN when the log, the station file, a calibration table it names or the unit history cannot
be read or is wrong, the log holds no record, or the command line is wrong.
)";

} // namespace

int run_check(const command_context& here, const std::vector<std::string>& arguments)
{
    // Whatever goes wrong, the monitoring system gets its one line and UNKNOWN.
    const auto unknown = [&](const std::string& message) {
        here.out << "UNKNOWN - riometer-report check: " << message << "\n";
        return static_cast<int>(check_unknown);
    };
    command_line line;
    std::string error;
    if (!parse_command_line(arguments,
            {"--warning", "--critical", "--flat", "--station", "--absorption-warning", "--absorption-critical",
                "--absorption-minutes"},
            line, error))
        return unknown(error);
    if (line.help) {
        here.out << check_help;
        return 0;
    }
    if (line.operands.size() > 1)
        return unknown("one log at most");
    check_settings settings;
    const struct {
        const char* name;
        std::int64_t& value;
        std::int64_t low;
        std::int64_t high;
    } numbers[] = {{"--warning", settings.warning_age, 0, 1000000000},
        {"--critical", settings.critical_age, 0, 1000000000}, {"--flat", settings.flat_records, 0, 10000000}};
    for (const auto& number : numbers) {
        const auto given = line.options.find(number.name);
        if (given == line.options.end())
            continue;
        const std::optional<std::int64_t> value = parse_integer(given->second, number.low, number.high);
        if (!value)
            return unknown(std::string(number.name) + " wants a whole number from " + std::to_string(number.low)
                + " to " + std::to_string(number.high) + ", not '" + given->second + "'");
        number.value = *value;
    }
    absorption_limits limits;
    const struct {
        const char* name;
        std::optional<double>& value;
    } decibels[] = {{"--absorption-warning", limits.warning_db}, {"--absorption-critical", limits.critical_db}};
    for (const auto& limit : decibels) {
        const auto given = line.options.find(limit.name);
        if (given == line.options.end())
            continue;
        limit.value = parse_decimal(given->second, 0, 100);
        if (!limit.value)
            return unknown(std::string(limit.name) + " wants decibels from 0 to 100, not '" + given->second + "'");
    }
    if (const auto given = line.options.find("--absorption-minutes"); given != line.options.end()) {
        const std::optional<std::int64_t> minutes = parse_integer(given->second, 1, 1440);
        if (!minutes)
            return unknown("--absorption-minutes wants a whole number from 1 to 1440, not '" + given->second + "'");
        if (!limits.asked())
            return unknown("--absorption-minutes goes with --absorption-warning or --absorption-critical");
        limits.minutes = *minutes;
    }
    if (limits.warning_db && limits.critical_db && *limits.warning_db > *limits.critical_db)
        return unknown("--absorption-warning " + line.options.at("--absorption-warning")
            + " is more than --absorption-critical " + line.options.at("--absorption-critical"));
    if (settings.flat_records == 1)
        return unknown("--flat wants 0 (off) or at least 2 records");
    if (settings.warning_age > settings.critical_age)
        return unknown("--warning " + std::to_string(settings.warning_age) + " is more than --critical "
            + std::to_string(settings.critical_age));
    // The station file and every table it names are read for their errors, which would stop
    // plot, absorption and export; the unit history (a few lines) says whether the newest record
    // is simulated. Notes on its lines are left out: the check says one line.
    station_setup setup;
    std::vector<std::string> notes;
    const setup_result setup_read = read_station_setup(line, log_path_of(line), setup, notes);
    if (setup_read.status != 0)
        return unknown(setup_read.message);
    if (!setup.read_every_table(error))
        return unknown(error);
    const check_result result = check_log(log_path_of(line), settings, here.now, setup);
    if (!limits.asked() || result.performance.empty()) {
        here.out << result.line() << "\n";
        return result.status;
    }
    const absorption_judgement absorption = judge_absorption(log_path_of(line), setup, here.now, limits);
    const check_status status = worse_of(result.status, absorption.status);
    here.out << status_word(status) << " - " << result.text << "; " << absorption.text << " | " << result.performance
             << (absorption.performance.empty() ? "" : " ") << absorption.performance << "\n";
    return status;
}

} // namespace report
