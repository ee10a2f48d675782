// The commands of riometer-report; see commands.h.
#include "commands.h"

#include "civil_time.h"
#include "command_context.h"
#include "command_line.h"
#include "day_statistics.h"
#include "export.h"
#include "export_content.h"
#include "health_check.h"
#include "log_reading.h"
#include "platform/read_only_file.h"
#include "plot_command.h"
#include "curve_reading.h"
#include "station_setup.h"
#include "text_file.h"
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace report {

namespace {

const char* const general_help = R"(Usage: riometer-report COMMAND [OPTIONS] [LOG]

Reads the riometer logger's log or snapshot and reports on it. It only reads the log: it never
locks, writes, creates or renames anything beside it.

Commands:
  summary     one line per UTC day: records, coverage, gaps, minimum, median, maximum
  plot        an SVG plot of a UTC day, and an index.html of the plots in the folder
  check       a station health check for monitoring systems (OK, WARNING, CRITICAL, UNKNOWN)
  qdc         the quiet-day curve of a day, from the days before it, by local sidereal time
  absorption  a day's absorption in dB against its quiet-day curve, with a calibration
  export      one file per UTC day for archives: netCDF-4 or CSV, with the station's metadata

LOG is the log or its snapshot; by default RIOMETER-DATA/riometer_HLV.out under the working
directory (C:\RIOMETER-DATA\riometer_HLV.out on Windows).

'riometer-report COMMAND --help' tells more about each command.
)";

const char* const summary_help = R"(Usage: riometer-report summary [--from DAY] [--to DAY] [--station FILE] [LOG]

One line per UTC day from the first record's to the last's, days without records too, oldest
first, after a header line:
  day records coverage_percent gaps longest_gap_s min median max
coverage_percent is the records against a whole day at the logger's cadence of 1.1 s (86400 / 1.1
records), a gap two neighbouring records more than 5 s apart; one across midnight is cut there
and each day counts its own part (longest_gap_s is the longest part in the day); min, median and
max are raw counts ('-' on a day without records). The last line is 'rejected N', the lines that are not records
(the first few are named on standard error).

With the unit history beside the log (riometer_HLV.units), two more columns:
  unit simulated
unit is the serial number of the unit that recorded the day's records ('mixed' for more than one,
'-' when not known or the day has none; a space in it shows as '_'), simulated is SIMULATED when
some of them came from the logger's simulated unit, else '-'.

  --from DAY       the first day to show (YYYY-MM-DD)
  --to DAY         the last day to show (YYYY-MM-DD)
  --station FILE   the station file (by default station.txt beside the log), read for its errors

With --from or --to only the part of the log around those days is read; a day outside the log's
days is noted on standard error.
Exit status: 0 done, 1 the log, the station file or the unit history could not be read, or the
log holds no record, 2 a wrong command line.
)";

const char* const qdc_help = R"(Usage: riometer-report qdc --day DAY [--longitude DEG] [--days N] [--centred]
                           [--calibration FILE] [--station FILE] [LOG]

The quiet-day curve (QDC) for DAY: the level the sky gives on quiet days at each local sidereal
time, from the N UTC days before DAY (with --centred, the N days around it). Each day's records
are screened first: values at the converter's limits (-32768, 32767) and bursts standing more
than 5 noise above the local level (spikes, interference, solar radio bursts) take no part. The
sidereal day is cut into 144 bins of 10 sidereal minutes and each day's median taken in each bin
(with at least half a bin's records). In each bin, the tightest 40% of the days' values mark the
quiet level and the days within 3 times the quiet days' scatter of it are averaged, an upper
envelope that interference above and absorption below cannot move, on however many days; a slow
trend of the gain across the days is taken out first and the curve is that of DAY. Last, a
Fourier series in sidereal time, its harmonics chosen by cross-validation, is fitted to the bins
with at least 3 days, weighted by how well each is known; it bridges the other bins.

Prints header lines (starting with '#': the days used; the station, the units that recorded DAY,
marked SIMULATED when the logger's simulated unit did, and the calibration table, each when
known; the method and its settings, each day's bins), then one line per bin:
  lst_hours value days
lst_hours is the bin's middle (bins start at 0 h local sidereal time), value the curve there in
raw counts or, with a calibration, dBm, days the number of days that took part in the bin.

  --day DAY          the day the curve is for (YYYY-MM-DD)
  --longitude DEG    the station's longitude in degrees east (west negative); needed here or
                     as longitude in the station file
  --days N           the days to use (7 to 30, default 14)
  --centred          the days around DAY, half before and half after (the odd one before),
                     for reprocessing an archive; DAY itself is never used
  --calibration FILE the receiver's table from raw value to dBm: lines "raw dBm", raw
                     increasing; '#' starts a comment. Values outside the table are not used.
                     Without it, the station file's table of the unit that recorded most of
                     DAY, if it has one.
  --station FILE     the station file (by default station.txt beside the log); the command
                     line wins over it

Standard error says when days of the window have no data, and how old the days used are.
Exit status: 0 done, 1 fewer than 7 of the days have data, or the log, the station file, the
unit history or the calibration could not be read, 2 a wrong command line.
)";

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
  i  a spike or burst of interference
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

const char* const check_help
    = R"(Usage: riometer-report check [--warning S] [--critical S] [--flat N] [--station FILE] [LOG]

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

UNKNOWN when the log, the station file or the unit history cannot be read, the log holds no
record, or the command line is wrong.
)";

struct context : command_context {
    std::int64_t now;
};

std::filesystem::path log_path_of(const command_line& line)
{
    return line.operands.empty() ? default_snapshot_path() : std::filesystem::path(line.operands.front());
}

// Opens the log and finds its newest record; says why not when it cannot.
std::optional<log_file> open_log(const context& here, const std::filesystem::path& path, record& newest)
{
    std::string error;
    std::optional<log_file> log = open_log_with_records(path, newest, error);
    if (!log)
        here.failure(error);
    return log;
}

std::optional<std::int64_t> day_option(
    const command_line& line, const std::string& name, const context& here, int& status)
{
    const auto found = line.options.find(name);
    if (found == line.options.end())
        return std::nullopt;
    const std::optional<std::int64_t> day = parse_day(found->second);
    if (!day)
        status = here.usage_error(name + " wants a day as YYYY-MM-DD, not '" + found->second + "'");
    return day;
}

const char* const too_many_days = "the time stamps span more than 100000 days: this is not a log the logger wrote";

std::string days_text(const std::vector<quiet_day_curve::day_use>& days)
{
    std::string text;
    for (const quiet_day_curve::day_use& each : days)
        text += " " + day_name(each.day);
    return text;
}

std::string signed_fixed(double value, int decimals)
{
    return (value >= 0 ? "+" : "") + fixed(value, decimals);
}

// The header lines that say how the curve was made: the method and its settings, then each day
// with data and the number of its bins that took part (0: screened or left out everywhere).
std::string provenance_lines(const quiet_day_curve& curve, const qdc_window& window, bool dbm)
{
    const char* const unit = dbm ? " dB" : " counts";
    const int decimals = dbm ? 4 : 2;
    std::string text = "# method screened upper envelope, Fourier series in local sidereal time: window "
        + std::to_string(window.before) + " days before, " + std::to_string(window.after) + " after; bins "
        + std::to_string(qdc_bins) + "; screening " + fixed(burst_sigmas, 0) + " noise above the level "
        + std::to_string(level_reach_blocks) + " min either side; envelope tightest " + fixed(envelope_share * 100, 0)
        + "% of days, within " + fixed(envelope_sigmas, 0) + " x scatter " + fixed(curve.scatter, decimals) + unit
        + "; gain trend " + signed_fixed(curve.trend_per_day, decimals) + unit + " per day; harmonics "
        + std::to_string(curve.harmonics) + " (0 to " + std::to_string(most_harmonics)
        + " by leave-one-out cross-validation), bins with fewer than " + std::to_string(fewest_days_in_a_bin)
        + " days bridged: " + std::to_string(curve.bins_interpolated) + "; bins where most days look like a burst, "
        + "taken unscreened as the sky's own: "
        + std::to_string(std::count(curve.sky_feature.begin(), curve.sky_feature.end(), true)) + "\n";
    text += "# bins per day (of " + std::to_string(qdc_bins) + "):";
    for (const quiet_day_curve::day_use& each : curve.days_with_data)
        text += " " + day_name(each.day) + " " + std::to_string(each.bins);
    return text + "\n";
}

// What standard error says about the curve: bins it bridges, and the days of the window it
// lacks, with how old the days it rests on are.
void report_curve_notes(const context& here, const quiet_day_curve& curve, std::int64_t day, const qdc_window& window)
{
    if (curve.bins_interpolated > 0)
        here.err << "riometer-report " << here.command << ": " << curve.bins_interpolated << " of the " << qdc_bins
                 << " bins had fewer than 3 days with data; the curve bridges them (flag q)\n";
    if (curve.days_without_data.empty() || curve.days_used.empty())
        return;
    const auto age = [day](std::int64_t used) {
        const std::int64_t days = day - used;
        return days >= 0 ? std::to_string(days) + (days == 1 ? " day old" : " days old")
                         : std::to_string(-days) + (days == -1 ? " day after" : " days after");
    };
    here.err << "riometer-report " << here.command << ": " << curve.days_without_data.size() << " of the "
             << window.days() << (window.after == 0 ? " days before " : " days around ") << day_name(day)
             << " have no data: the curve rests on " << curve.days_used.size() << " days, the oldest "
             << day_name(curve.days_used.front().day) << " (" << age(curve.days_used.front().day) << "), the newest "
             << day_name(curve.days_used.back().day) << " (" << age(curve.days_used.back().day) << ")\n";
}

// Reads the days a quiet-day curve needs, and the day itself; false (said on `err`) when they
// hold more records than the logger can have written.
bool read_for_curve(const context& here, const log_file& log, quiet_day_reading& reading, rejected_lines& rejected)
{
    scan_stretch_batches(log, reading.first_time(), reading.end_time(), rejected,
        [&reading](const record_batch& batch) { return reading.add_batch(batch); });
    if (!reading.overflowed())
        reading.finish(log);
    if (reading.overflowed()) {
        here.failure("more than " + std::to_string(quiet_day_reading::most_records)
            + " records in a day: " + "not the logger's cadence");
        return false;
    }
    return true;
}

// The units of a day as qdc and absorption take them: each part of the day with its unit and
// calibration table, the day's records in each part, and the part whose table the curve is made
// in, the one that recorded most of the day (of parts with equally many, the longest).
struct day_units {
    unit_parts parts;
    std::vector<std::size_t> records;
    std::size_t main = 0;

    const calibration* curve_table() const { return parts.tables[main]; }
};

// Nothing (said on standard error) when a table cannot be read.
std::optional<day_units> units_of_day(const context& here, station_setup& setup, const quiet_day_reading& reading)
{
    const std::int64_t begin = day_start(reading.day());
    std::string error;
    std::optional<unit_parts> parts = setup.parts(begin, begin + seconds_per_day, error);
    if (!parts) {
        here.failure(error);
        return std::nullopt;
    }
    day_units found{std::move(*parts), {}, 0};
    const std::vector<unit_span>& spans = found.parts.spans;
    found.records.assign(spans.size(), 0);
    std::size_t span = 0;
    for (const quiet_day_reading::day_record& each : reading.day_records()) {
        while (begin + each.second >= spans[span].end)
            ++span;
        ++found.records[span];
    }
    found.main = found.parts.main_part(found.records);
    return found;
}

// The header lines that say whose data these are: the station (with a station file), the units
// that recorded the day (with a unit history) and whether the simulated unit was one of them, and
// the calibration tables used. None of them when nothing is known.
std::string identity_lines(
    const station_setup& setup, const day_units& units, const std::vector<std::filesystem::path>& tables)
{
    std::string text;
    if (!setup.station.source.empty())
        text += "# station " + setup.code() + (setup.station.name.empty() ? "" : ": " + setup.station.name) + "\n";
    if (!setup.units.empty()) {
        std::string periods;
        bool simulated = false;
        for (std::size_t part = 0; part < units.parts.spans.size(); ++part) {
            if (units.records[part] == 0)
                continue;
            const unit_span& span = units.parts.spans[part];
            periods += (periods.empty() ? "" : "; ") + iso_time(span.from) + " to " + iso_time(span.end) + " ";
            if (span.unit == nullptr) {
                periods += "unknown unit";
                continue;
            }
            periods += span.unit->model + " " + span.unit->serial + (span.unit->simulated() ? " SIMULATED" : "");
            simulated = simulated || span.unit->simulated();
        }
        text += "# units " + (periods.empty() ? std::string("none: no record of the day") : periods) + "\n";
        if (simulated)
            text += "# SIMULATED DATA: recorded from the logger's simulated unit, not from the sky\n";
    }
    if (!tables.empty()) {
        text += "# calibration";
        for (std::size_t each = 0; each < tables.size(); ++each)
            text += (each == 0 ? " " : ", ") + tables[each].string();
        text += "\n";
    }
    return text;
}

// The usage error for a longitude that neither the command line nor the station file gives.
int longitude_needed(const context& here)
{
    return here.usage_error(
        "--longitude is needed (or longitude in the station file): the station's longitude in degrees east");
}

int run_qdc(const context& here, const std::vector<std::string>& arguments)
{
    command_line line;
    std::vector<std::string> known = station_options;
    known.push_back("--day");
    if (const std::optional<int> done = read_command_line(here, arguments, known, qdc_help, line, station_switches))
        return *done;
    int status = 0;
    const std::optional<std::int64_t> day = day_option(line, "--day", here, status);
    if (status != 0)
        return status;
    if (!day)
        return here.usage_error("--day is needed: the day the curve is for");
    const std::filesystem::path path = log_path_of(line);
    station_setup setup;
    if (const std::optional<int> failed = read_setup(here, line, path, setup))
        return *failed;
    if (!setup.longitude)
        return longitude_needed(here);

    record newest;
    const std::optional<log_file> log = open_log(here, path, newest);
    if (!log)
        return 1;
    quiet_day_reading reading(*day, setup.window, *setup.longitude);
    rejected_lines rejected;
    if (!read_for_curve(here, *log, reading, rejected))
        return 1;
    const std::optional<day_units> units = units_of_day(here, setup, reading);
    if (!units)
        return 1;
    const calibration* const table = units->curve_table();
    std::string error;
    const std::optional<quiet_day_curve> curve = reading.curve(table, error);
    if (!curve)
        return here.failure(error);

    std::vector<std::filesystem::path> tables;
    if (table != nullptr)
        tables.push_back(*setup.calibration_of(units->parts.spans[units->main].unit));
    const int decimals = table != nullptr ? 3 : 1;
    std::string text = "# qdc " + day_name(*day) + " longitude " + fixed(*setup.longitude, 4) + " unit "
        + (table != nullptr ? "dBm" : "raw") + " days" + days_text(curve->days_used) + "\n"
        + identity_lines(setup, *units, tables) + provenance_lines(*curve, setup.window, table != nullptr)
        + "# lst_hours value days\n";
    for (int bin = 0; bin < qdc_bins; ++bin) {
        append_fixed(text, quiet_day_curve::bin_middle(bin), 4);
        text += ' ';
        append_fixed(text, curve->values[static_cast<std::size_t>(bin)], decimals);
        text += ' ' + std::to_string(curve->days_in_bin[static_cast<std::size_t>(bin)]) + '\n';
    }
    here.out << text;
    report_curve_notes(here, *curve, *day, setup.window);
    rejected.report(here.err);
    return 0;
}

// The part of the day whose unit recorded most of the records in [from, end) (seconds of the
// day), for the table an interval's mean goes through.
std::size_t part_of_interval(const day_units& units, const std::vector<quiet_day_reading::day_record>& records,
    std::int64_t begin, std::int64_t from, std::int64_t end)
{
    const std::vector<unit_span>& spans = units.parts.spans;
    if (spans.size() == 1)
        return 0;
    const auto first_at = [&records](std::int64_t second) {
        return std::lower_bound(records.begin(), records.end(), second,
            [](const quiet_day_reading::day_record& each, std::int64_t at) { return each.second < at; });
    };
    std::size_t best = 0;
    std::ptrdiff_t most = -1;
    for (std::size_t part = 0; part < spans.size(); ++part) {
        const std::int64_t low = std::max(from, spans[part].from - begin);
        const std::int64_t high = std::min(end, spans[part].end - begin);
        if (low >= high || units.records[part] == 0)
            continue;
        const std::ptrdiff_t count = first_at(high) - first_at(low);
        if (count > most) {
            most = count;
            best = part;
        }
    }
    return best;
}

int run_absorption(const context& here, const std::vector<std::string>& arguments)
{
    command_line line;
    std::vector<std::string> known = station_options;
    known.insert(known.end(), {"--day", "--resolution"});
    if (const std::optional<int> done
        = read_command_line(here, arguments, known, absorption_help, line, station_switches))
        return *done;
    int status = 0;
    const std::optional<std::int64_t> day = day_option(line, "--day", here, status);
    if (status != 0)
        return status;
    if (!day)
        return here.usage_error("--day is needed: the day to work out");
    std::int64_t resolution = 10;
    if (line.options.count("--resolution") != 0) {
        const std::optional<std::int64_t> seconds = parse_integer(line.options.at("--resolution"), 1, 3600);
        if (!seconds)
            return here.usage_error(
                "--resolution wants seconds from 1 to 3600, not '" + line.options.at("--resolution") + "'");
        resolution = *seconds;
    }
    const std::filesystem::path path = log_path_of(line);
    station_setup setup;
    if (const std::optional<int> failed = read_setup(here, line, path, setup))
        return *failed;
    if (!setup.longitude)
        return longitude_needed(here);
    if (!setup.any_calibration())
        return here.usage_error("--calibration is needed (or calibration in the station file): the receiver's table "
                                "from raw value to dBm");

    record newest;
    const std::optional<log_file> log = open_log(here, path, newest);
    if (!log)
        return 1;
    quiet_day_reading reading(*day, setup.window, *setup.longitude);
    rejected_lines rejected;
    if (!read_for_curve(here, *log, reading, rejected))
        return 1;
    if (reading.day_records().empty())
        return here.failure("no record dated " + day_name(*day) + " in " + path.string());
    const std::optional<day_units> units = units_of_day(here, setup, reading);
    if (!units)
        return 1;
    // Every unit that recorded some of the day needs its table; the tables used, each once.
    std::vector<std::filesystem::path> tables;
    for (std::size_t part = 0; part < units->parts.spans.size(); ++part) {
        if (units->records[part] == 0)
            continue;
        const unit_identity* unit = units->parts.spans[part].unit;
        const std::optional<std::filesystem::path> table = setup.calibration_of(unit);
        if (!table && unit == nullptr)
            return here.failure("no calibration table for the records of " + day_name(*day)
                + " before the unit history's first line: give calibration in the station file, or --calibration");
        if (!table)
            return here.failure("no calibration table for unit " + unit->serial + ", which recorded part of "
                + day_name(*day) + ": give calibration or calibration." + unit->serial
                + " in the station file, or --calibration");
        if (std::find(tables.begin(), tables.end(), *table) == tables.end())
            tables.push_back(*table);
    }
    std::string error;
    const std::optional<quiet_day_curve> curve = reading.curve(units->curve_table(), error);
    if (!curve)
        return here.failure(error);
    std::string text = "# absorption " + day_name(*day) + " longitude " + fixed(*setup.longitude, 4) + " resolution "
        + std::to_string(resolution) + " s, quiet-day curve from" + days_text(curve->days_used) + "\n"
        + identity_lines(setup, *units, tables) + provenance_lines(*curve, setup.window, true)
        + "# seconds raw_mean power_dbm qdc_dbm absorption_db flags\n";
    text.reserve(text.size() + static_cast<std::size_t>(seconds_per_day / resolution + 1) * 52);
    // Each interval's mean through the table of the unit that recorded it; the curve is in the
    // table of the day's main unit.
    absorption_outcome outcome;
    const std::int64_t begin = day_start(*day);
    outcome.all_clipped
        = intervals_of(screened_records_of(reading), *curve, resolution, [&](const day_interval& interval) {
              const std::size_t part
                  = part_of_interval(*units, reading.day_records(), begin, interval.start, interval.start + resolution);
              const std::optional<double> power = units->parts.tables[part]->dbm(interval.raw_mean);
              if (!power) {
                  ++outcome.outside;
                  return;
              }
              append_fixed(text, static_cast<double>(interval.start), 0);
              text += ' ';
              append_fixed(text, interval.raw_mean, 2);
              text += ' ';
              append_fixed(text, *power, 3);
              text += ' ';
              append_fixed(text, interval.curve_mean, 3);
              text += ' ';
              append_fixed(text, interval.curve_mean - *power, 3);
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
    report_curve_notes(here, *curve, *day, setup.window);
    rejected.report(here.err);
    return 0;
}

// A --from or --to outside the days the log holds shows fewer days than asked for, perhaps none:
// said on standard error, so an empty table is not taken for days without records.
void note_days_outside_log(const context& here, const log_file& log, const record& newest,
    const std::optional<std::int64_t>& from, const std::optional<std::int64_t>& to)
{
    record first = newest;
    rejected_lines first_rejected;
    scan_forward(log, scan_start{}, first_rejected, [&first](const record& found, std::int64_t) {
        first = found;
        return false;
    });
    const std::int64_t first_day = std::min(day_of(first.time), day_of(newest.time));
    const std::int64_t last_day = std::max(day_of(first.time), day_of(newest.time));
    for (const auto& [name, day] : {std::pair{"--from", from}, std::pair{"--to", to}}) {
        if (day && (*day < first_day || *day > last_day))
            here.err << "riometer-report summary: " << name << " " << day_name(*day) << " lies outside the log's days, "
                     << day_name(first_day) << " to " << day_name(last_day) << "\n";
    }
}

// Whether the log holds a record dated in [from, end): read from near `from` up to the first one,
// on this thread (the reading is a chunk or two: a thread reading ahead would cost more).
bool holds_record_in(const log_file& log, std::int64_t from, std::int64_t end)
{
    const stretch where = find_stretch(log, from, end);
    rejected_lines counted_elsewhere;
    bool found = false;
    scan_batches(
        log, where.start, counted_elsewhere,
        [&](const record_batch& batch) {
            for (std::size_t i = 0; i < batch.size; ++i) {
                const std::int64_t time = batch.records[i].time;
                if (time >= from && time < end)
                    found = true;
                if (found || time >= where.stop_time)
                    return false;
            }
            return true;
        },
        false);
    return found;
}

// The parts of a day recorded by each unit, leaving out a part without a record (a unit opened
// but recording nothing does not make the day mixed). Only a day with a unit change reads the log
// again, each part up to its first record: the work is per change of unit, not per record.
std::vector<unit_span> recording_spans(const station_setup& setup, const log_file& log, std::int64_t day)
{
    // Neighbouring parts of one unit (the logger restarted on it) are one part here: only a day
    // whose unit changed needs a look at the log.
    std::vector<unit_span> spans;
    for (const unit_span& span : setup.spans(day_start(day), day_start(day + 1))) {
        const unit_identity* last = spans.empty() ? nullptr : spans.back().unit;
        if (!spans.empty()
            && (last == span.unit
                || (last != nullptr && span.unit != nullptr && last->serial == span.unit->serial
                    && last->simulated() == span.unit->simulated())))
            spans.back().end = span.end;
        else
            spans.push_back(span);
    }
    if (spans.size() < 2)
        return spans;
    std::vector<unit_span> recorded;
    for (const unit_span& span : spans)
        if (holds_record_in(log, span.from, span.end))
            recorded.push_back(span);
    // Records found only far out of time order: the day's parts all count.
    return recorded.empty() ? spans : recorded;
}

int run_summary(const context& here, const std::vector<std::string>& arguments)
{
    command_line line;
    if (const std::optional<int> done
        = read_command_line(here, arguments, {"--from", "--to", "--station"}, summary_help, line))
        return *done;
    int status = 0;
    const std::optional<std::int64_t> from = day_option(line, "--from", here, status);
    const std::optional<std::int64_t> to = day_option(line, "--to", here, status);
    if (status != 0)
        return status;
    if (from && to && *from > *to)
        return here.usage_error("--from " + day_name(*from) + " comes after --to " + day_name(*to));

    const std::filesystem::path path = log_path_of(line);
    station_setup setup;
    if (const std::optional<int> failed = read_setup(here, line, path, setup))
        return *failed;
    record newest;
    const std::optional<log_file> log = open_log(here, path, newest);
    if (!log)
        return 1;
    rejected_lines rejected;
    std::optional<std::vector<day_figures>> days;
    if (from || to) {
        // Open ends reach the first and last records; only as far as the time stamps go.
        const std::int64_t first = from ? day_start(*from) : std::numeric_limits<std::int64_t>::min() / 4;
        const std::int64_t end = to ? day_start(*to + 1) : std::numeric_limits<std::int64_t>::max() / 4;
        day_table_builder builder(*log);
        scan_stretch(*log, first, end, rejected, [&](const record& found, std::int64_t offset) {
            builder.add(found, offset);
            return !builder.overflowed();
        });
        if (!builder.overflowed())
            days = builder.finish(from.value_or(std::numeric_limits<std::int64_t>::min()),
                to.value_or(std::numeric_limits<std::int64_t>::max()));
        if (builder.overflowed())
            days.reset();
    } else {
        days = summarise_whole_log(*log, rejected);
    }
    if (!days)
        return here.failure(too_many_days);
    if (from || to)
        note_days_outside_log(here, *log, newest, from, to);

    // The unit columns only with a unit history, so that the table stays as it was without one.
    const bool with_units = !setup.units.empty();
    std::string text = summary_header() + (with_units ? summary_unit_header() : "") + "\n";
    for (const day_figures& figures : *days) {
        if ((from && figures.day < *from) || (to && figures.day > *to))
            continue;
        text += summary_line(figures);
        if (with_units) {
            const std::vector<unit_span> spans
                = figures.records > 0 ? recording_spans(setup, *log, figures.day) : std::vector<unit_span>{};
            text += summary_unit_columns(serial_text(spans), simulated(spans));
        }
        text += "\n";
    }
    text += "rejected " + std::to_string(rejected.count()) + "\n";
    here.out << text;
    rejected.report(here.err);
    return 0;
}

int run_check(const context& here, const std::vector<std::string>& arguments)
{
    // Whatever goes wrong, the monitoring system gets its one line and UNKNOWN.
    const auto unknown = [&](const std::string& message) {
        here.out << "UNKNOWN - riometer-report check: " << message << "\n";
        return static_cast<int>(check_unknown);
    };
    command_line line;
    std::string error;
    if (!parse_command_line(arguments, {"--warning", "--critical", "--flat", "--station"}, line, error))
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
    if (settings.flat_records == 1)
        return unknown("--flat wants 0 (off) or at least 2 records");
    if (settings.warning_age > settings.critical_age)
        return unknown("--warning " + std::to_string(settings.warning_age) + " is more than --critical "
            + std::to_string(settings.critical_age));
    // The station file is read for its errors; the unit history (a few lines) says whether the
    // newest record is simulated. Notes on its lines are left out: the check says one line.
    station_setup setup;
    std::vector<std::string> notes;
    const setup_result setup_read = read_station_setup(line, log_path_of(line), setup, notes);
    if (setup_read.status != 0)
        return unknown(setup_read.message);
    const check_result result = check_log(log_path_of(line), settings, here.now, setup.units);
    here.out << result.line << "\n";
    return result.status;
}

} // namespace

int run_report(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::int64_t now)
{
    if (arguments.empty()) {
        err << general_help;
        return 2;
    }
    const std::string& command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help") {
        out << general_help;
        return 0;
    }
    const context here{{out, err, command}, now};
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    try {
        if (command == "summary")
            return run_summary(here, rest);
        if (command == "plot")
            return run_plot(rest, out, err, now);
        if (command == "check")
            return run_check(here, rest);
        if (command == "qdc")
            return run_qdc(here, rest);
        if (command == "absorption")
            return run_absorption(here, rest);
        if (command == "export")
            return run_export(rest, out, err, now);
    } catch (const std::bad_alloc&) {
        if (command == "check") {
            out << "UNKNOWN - riometer-report check: out of memory\n";
            return check_unknown;
        }
        return here.failure("out of memory");
    } catch (const std::exception& problem) {
        if (command == "check") {
            out << "UNKNOWN - riometer-report check: " << problem.what() << "\n";
            return check_unknown;
        }
        return here.failure(problem.what());
    }
    err << "riometer-report: unknown command '" << command << "' (riometer-report --help lists the commands)\n";
    return 2;
}

} // namespace report
