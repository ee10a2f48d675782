// `riometer-report absorption`: a day's absorption in dB against its quiet-day curve, in
// intervals of a chosen length, each with its flags.
#include "commands/command.h"
#include "commands/sky_command.h"

#include "civil_time.h"
#include "curve_reading.h"
#include "sky_intervals.h"
#include "station_setup.h"
#include "text_format.h"

#include <algorithm>

namespace report {

namespace {

const char* const absorption_help
    = R"(Usage: riometer-report absorption --day DAY [--longitude DEG] [--calibration FILE]
                                  [--days N] [--centred] [--resolution S] [--station FILE] [LOG]

The absorption of DAY in dB: the quiet-day curve's power minus the measured power, the curve
taken at each record's local sidereal time (see 'riometer-report qdc --help'). Prints comment
lines (the day, the curve's days; the station, the units that recorded DAY, marked SIMULATED
when the logger's simulated unit did, and the calibration tables, each when known; the curve's
method and settings, each day's bins, the column names), then one line per S seconds that has
records:
  seconds raw_mean power_dbm qdc_dbm absorption_db flags
seconds from 00:00 UTC of DAY to the interval's start; raw_mean the mean of its records, those
at the converter's limits and, if any others are left, the bursts left out; power_dbm the
calibration of raw_mean; qdc_dbm the mean of the curve at those records. flags is 0 for a clean
interval, else a letter for each cause:
  c  a record at the converter's limits (-32768 or 32767)
  i  interference: a spike or burst above the local level, a carrier between sharp steps, or a
     power staying above the quiet-day curve by more than the quiet days' scatter allows
  p  fewer than half the interval's records (at the logger's cadence of 1.1 s)
  q  the quiet-day curve there rests on fewer than 3 days
An interval whose mean lies outside the calibration table, or whose every record lies at the
converter's limits, is left out (standard error says how many).

Without --calibration each unit's records take the unit's own table from the station file
(calibration.SERIAL, else calibration): an interval its unit's table, the curve the table of the
unit that recorded most of DAY.

  --day DAY          the day (YYYY-MM-DD)
  --longitude DEG    the station's longitude in degrees east (west negative); needed here or
                     as longitude in the station file
  --calibration FILE the receiver's table from raw value to dBm (see qdc --help), for every
                     unit; needed here or in the station file
  --days N           the days for the quiet-day curve (7 to 30, default 14)
  --centred          the days around DAY for the curve (see qdc --help)
  --resolution S     seconds per line (1 to 3600, default 10)
  --station FILE     the station file (by default station.txt beside the log); the command
                     line wins over it

Exit status: 0 done, 1 fewer than 7 of the days have data, or the log, the station file, the
unit history or a calibration could not be read, or a unit of DAY has no table, 2 a wrong
command line.
)";

} // namespace

int run_absorption(const command_context& here, const std::vector<std::string>& arguments)
{
    sky_request request;
    std::int64_t resolution = 10;
    const auto read_resolution = [&here, &resolution](const command_line& line) -> std::optional<int> {
        const std::optional<std::string> text = option_value(line, "--resolution");
        if (!text)
            return std::nullopt;
        const std::optional<std::int64_t> seconds = parse_integer(*text, 1, 3600);
        if (!seconds)
            return here.usage_error("--resolution wants seconds from 1 to 3600, not '" + *text + "'");
        resolution = *seconds;
        return std::nullopt;
    };
    if (const std::optional<int> done = read_sky_request(
            here, arguments, {"--resolution"}, absorption_help, "the day to work out", request, read_resolution))
        return *done;
    const station_setup& setup = request.setup;
    if (!setup.any_calibration())
        return here.usage_error("--calibration is needed (or calibration in the station file): the receiver's table "
                                "from raw value to dBm");
    std::optional<quiet_day_reading> reading;
    rejected_lines rejected;
    if (const std::optional<int> failed = read_sky_day(here, request, reading, rejected))
        return *failed;
    const std::int64_t day = request.day;
    if (reading->day_records().empty())
        return here.failure("no record dated " + day_name(day) + " in " + request.log.string());
    const recording_units& units = reading->day_units();
    // Every unit that recorded some of the day needs its own table for its intervals.
    if (const std::string missing = units.missing_table(day_name(day)); !missing.empty())
        return here.failure(missing);
    const std::vector<std::filesystem::path> tables = units.sources();
    std::string error;
    const std::optional<quiet_day_curve> curve = reading->curve(units.main_table(), error);
    if (!curve)
        return here.failure(error);
    std::string text = "# absorption " + day_name(day) + " longitude " + fixed(*setup.longitude, 4) + " resolution "
        + std::to_string(resolution) + " s, quiet-day curve from" + days_text(curve->days_used) + "\n"
        + identity_lines(setup, units, tables) + provenance_lines(*curve, setup.window, true)
        + "# seconds raw_mean power_dbm qdc_dbm absorption_db flags\n";
    text.reserve(text.size() + static_cast<std::size_t>(seconds_per_day / resolution + 1) * 52);
    const absorption_outcome outcome = absorption_of(
        screened_records_of(*reading), *curve, units, resolution, [&text](const absorption_interval& interval) {
            append_fixed(text, static_cast<double>(interval.start), 0);
            text += ' ';
            append_fixed(text, interval.raw_mean, 2);
            text += ' ';
            append_fixed(text, interval.power_dbm, 3);
            text += ' ';
            append_fixed(text, interval.qdc_dbm, 3);
            text += ' ';
            append_fixed(text, interval.absorption_db, 3);
            text += ' ';
            text += flags_text(interval.flags);
            text += '\n';
        });
    here.out << text;
    if (outcome.outside > 0)
        here.err << "riometer-report absorption: " << outcome.outside
                 << " intervals left out: their mean raw value lies outside the calibration table\n";
    if (outcome.all_clipped > 0)
        here.err << "riometer-report absorption: " << outcome.all_clipped
                 << " intervals left out: all their records lie at the converter's limits\n";
    report_curve_notes(here, *curve, day, setup.window);
    rejected.report(here.err);
    return 0;
}

} // namespace report
