// `riometer-report summary`: one line per UTC day of the log, with each day's unit when the unit
// history is known.
#include "commands/command.h"

#include "civil_time.h"
#include "day_statistics.h"
#include "recording_units.h"
#include "station_setup.h"

#include <algorithm>
#include <limits>

namespace report {

namespace {

// Prints one summary line per UTC day of the log. run_summary reads --from and --to, reads the
// station setup and opens the log. With either bound, only the stretch of the log between them is
// scanned into a day_table_builder; without one, summarise_whole_log covers the whole log. The
// days are then printed within the bounds, with the unit columns when the setup holds a unit
// history, and a final count of rejected lines. note_days_outside_log warns when a bound lies
// outside the log's days. An overflowing day table ends the command with too_many_days.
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

// A --from or --to outside the days the log holds shows fewer days than asked for, perhaps none:
// said on standard error, so an empty table is not taken for days without records.
void note_days_outside_log(const command_context& here, const log_file& log, const record& newest,
    const std::optional<std::int64_t>& from, const std::optional<std::int64_t>& to)
{
    // first starts as the newest record, so when the forward scan finds nothing, both ends become
    // the newest record's day.
    record first = newest;
    rejected_lines first_rejected;
    // Returning false after the first record keeps only that record. Its rejected lines go to a
    // separate list, so they stay out of the command's count.
    scan_forward(log, scan_start{}, first_rejected, [&first](const record& found, std::int64_t) {
        first = found;
        return false;
    });
    // min and max put the two days in order even when the first record's day falls after the
    // newest's.
    const std::int64_t first_day = std::min(day_of(first.time), day_of(newest.time));
    const std::int64_t last_day = std::max(day_of(first.time), day_of(newest.time));
    // With a log from 2025-03-01 to 2025-03-10, --from 2025-02-20 is noted while --to 2025-03-05
    // is not; each bound is checked on its own.
    for (const auto& [name, day] : {std::pair{"--from", from}, std::pair{"--to", to}}) {
        if (day && (*day < first_day || *day > last_day))
            here.err << "riometer-report summary: " << name << " " << day_name(*day) << " lies outside the log's days, "
                     << day_name(first_day) << " to " << day_name(last_day) << "\n";
    }
}

} // namespace

int run_summary(const command_context& here, const std::vector<std::string>& arguments)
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
    // Bounds in the wrong order are a usage error, raised before the setup or the log is read.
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
        // The builder is optional so that the last callback below can replace it with an empty
        // one.
        std::optional<day_table_builder> builder(std::in_place, *log);
        scan_stretch(
            *log, first, end, rejected,
            [&](const record& found, std::int64_t offset) {
                builder->add(found, offset);
                // Returning false once the builder overflows stops the scan from adding more
                // records.
                return !builder->overflowed();
            },
            [&] { builder.emplace(*log); });
        // finish keeps only the days between the bounds, and an open bound uses the extreme day
        // value.
        if (!builder->overflowed())
            days = builder->finish(from.value_or(std::numeric_limits<std::int64_t>::min()),
                to.value_or(std::numeric_limits<std::int64_t>::max()));
        // The overflow is checked again after finish, so days is dropped if it overflowed there.
        if (builder->overflowed())
            days.reset();
    } else {
        days = summarise_whole_log(*log, rejected);
    }
    // Both paths leave days empty to signal failure, and the command ends with the too_many_days
    // message.
    if (!days)
        return here.failure(too_many_days);
    // The notes go to standard error only when a bound was given, since only a bounded read can
    // show fewer days than the log holds.
    if (from || to)
        note_days_outside_log(here, *log, newest, from, to);

    // The unit columns only with a unit history, so that the table stays as it was without one.
    const bool with_units = !setup.units.empty();
    std::string text = summary_header() + (with_units ? summary_unit_header() : "") + "\n";
    for (const day_figures& figures : *days) {
        // Days outside the bounds are skipped here; without bounds, every day is printed.
        if ((from && figures.day < *from) || (to && figures.day > *to))
            continue;
        text += summary_line(figures);
        if (with_units) {
            // A day without records has no unit.
            recording_units units
                = recording_units::without_tables(setup, day_start(figures.day), day_start(figures.day + 1));
            // The log is searched for recording parts only on days with records, so a day without
            // records leaves the unit unknown.
            if (figures.records > 0)
                units.find_recording_parts(*log);
            text += summary_unit_columns(units.serial_text(), units.simulated());
        }
        text += "\n";
    }
    // With bounds, the count covers only the lines of the stretch that was scanned.
    text += "rejected " + std::to_string(rejected.count()) + "\n";
    here.out << text;
    rejected.report(here.err);
    return 0;
}

} // namespace report
