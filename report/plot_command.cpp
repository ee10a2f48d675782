// `riometer-report plot`; see plot_command.h. A day is read (its records, figures, quiet-day
// curve and absorption), then drawn (render_svg), then written into place with the index.
#include "plot_command.h"

#include "calibration.h"
#include "civil_time.h"
#include "command_line.h"
#include "day_statistics.h"
#include "log_reading.h"
#include "platform/read_only_file.h"
#include "plot.h"
#include "quiet_day_curve.h"
#include "text_file.h"
#include "text_format.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>

namespace report {

namespace {

const char* const plot_help = R"(Usage: riometer-report plot [--day DAY | --last N] [--out DIR]
                            [--longitude DEG [--days N] [--centred]] [--calibration FILE] [LOG]

Draws a UTC day as DIR/riometer-YYYY-MM-DD.svg: raw value against UTC time, gaps (records more
than 5 s apart) shaded and the trace broken across them; where many records share a pixel column
the column shows their lowest and highest value. Then rewrites DIR/index.html, which shows every
riometer-*.svg plot in DIR, newest first, each with its summary line.

  --day DAY    the day to plot (YYYY-MM-DD); by default the day of the newest record
  --last N     the last N days up to the day of the newest record (1 to 366)
  --out DIR    the folder for the plots (made if missing); by default the working directory.
               Never the log's own folder.
  --longitude DEG    the station's longitude in degrees east (west negative): adds the quiet-day
                     curve of each day as a second trace (see 'riometer-report qdc --help')
  --days N           days before each day for the quiet-day curve (7 to 30, default 14)
  --centred          the curve from the days around each day instead, half before, half after
  --calibration FILE plots power in dBm instead of raw counts; with --longitude a second panel
                     shows the absorption in dB, growing downward

With --longitude, green marks along the top of the first panel show the minutes whose
absorption would be flagged (see 'riometer-report absorption --help'); the absorption panel
leaves out records at the converter's limits and bursts.

A day whose quiet-day curve cannot be made (too few days with data before it) is plotted
without one, and standard error says why.
Exit status: 0 done, 1 the log or the calibration could not be read, the log holds no record of
the day, or a file could not be written, 2 a wrong command line.
)";

// Read_day reports this when the day table's builder overflows, whether during the scan or when it
// is finished.
const char* const too_many_days = "the time stamps span more than 100000 days: this is not a log the logger wrote";

// Holds the command's two streams. Every message starts with "riometer-report plot: ", and each
// helper returns the exit status it stands for, so callers can return its result directly.
struct context {
    std::ostream& out;
    std::ostream& err;

    // A wrong command line ends with status 2, and the message points to --help.
    int usage_error(const std::string& message) const
    {
        err << "riometer-report plot: " << message << " (see riometer-report plot --help)\n";
        return 2;
    }
    // A failure to read or write ends with status 1.
    int failure(const std::string& message) const
    {
        err << "riometer-report plot: " << message << "\n";
        return 1;
    }
    // A warning that lets the command go on, such as records left out or a day drawn without its
    // quiet-day curve.
    void note(const std::string& message) const { err << "riometer-report plot: " << message << "\n"; }
};

// What the command line asks for.
struct plot_settings {
    std::filesystem::path log;
    // With no --out, the plots go into the working directory.
    std::filesystem::path folder = ".";
    std::optional<std::int64_t> day; // --day
    // With neither --day nor --last, this 1 makes run_plot draw only the day of the newest record.
    std::int64_t last_days = 1;      // --last
    std::optional<double> longitude;
    int qdc_days = default_qdc_days;
    bool centred = false;
    // Loaded while the command line is read; run_plot turns it into a table of powers indexed by
    // raw value.
    std::optional<calibration> table;
    qdc_window window() const { return window_of(qdc_days, centred); }
};

// Reads the command line into `settings`; the status to end with (0 after --help, 1 or 2 when
// it is wrong), or nothing when the command goes on.
std::optional<int> read_settings(
    const context& here, const std::vector<std::string>& arguments, plot_settings& settings)
{
    // The value options are listed here, and --centred is the only switch; anything else makes
    // parse_command_line fail and fill `error`.
    command_line line;
    std::string error;
    if (!parse_command_line(arguments, {"--day", "--last", "--out", "--longitude", "--days", "--calibration"}, line,
            error, {"--centred"}))
        return here.usage_error(error);
    // Help is answered before the operands are checked, so --help wins even with extra operands.
    if (line.help) {
        here.out << plot_help;
        return 0;
    }
    if (line.operands.size() > 1)
        return here.usage_error("one log at most");
    // With no operand, the default snapshot path is used as the log.
    settings.log = line.operands.empty() ? default_snapshot_path() : std::filesystem::path(line.operands.front());
    // Returns the text given with an option, or nothing when it is absent.
    const auto given = [&line](const char* name) {
        const auto found = line.options.find(name);
        return found == line.options.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
    };
    if (const std::optional<std::string> text = given("--day")) {
        settings.day = parse_day(*text);
        if (!settings.day)
            return here.usage_error("--day wants a day as YYYY-MM-DD, not '" + *text + "'");
    }
    // --day is read first, so a later --last can see it and refuse to combine with it.
    if (const std::optional<std::string> text = given("--last")) {
        if (settings.day)
            return here.usage_error("--day and --last exclude each other");
        const std::optional<std::int64_t> count = parse_integer(*text, 1, 366);
        if (!count)
            return here.usage_error("--last wants a number of days from 1 to 366, not '" + *text + "'");
        settings.last_days = *count;
    }
    if (const std::optional<std::string> text = given("--out"))
        settings.folder = *text;
    // --longitude must be read before --days and --centred, because both of those refuse to work
    // without it.
    if (const std::optional<std::string> text = given("--longitude")) {
        settings.longitude = parse_decimal(*text, -180.0, 180.0);
        if (!settings.longitude)
            return here.usage_error(
                "--longitude wants degrees east from -180 to 180 (west negative), not '" + *text + "'");
    }
    // The range is checked before the longitude, so a bad count is reported as such even without
    // --longitude.
    if (const std::optional<std::string> text = given("--days")) {
        const std::optional<std::int64_t> days = parse_integer(*text, fewest_qdc_days, most_qdc_days);
        if (!days)
            return here.usage_error("--days wants a number of days from " + std::to_string(fewest_qdc_days) + " to "
                + std::to_string(most_qdc_days) + ", not '" + *text + "'");
        if (!settings.longitude)
            return here.usage_error("--days is for the quiet-day curve, which needs --longitude");
        settings.qdc_days = static_cast<int>(*days);
    }
    if (line.switches.count("--centred") != 0) {
        if (!settings.longitude)
            return here.usage_error("--centred is for the quiet-day curve, which needs --longitude");
        settings.centred = true;
    }
    // A calibration file that cannot be loaded is a failure (status 1), not a usage error.
    if (const std::optional<std::string> path = given("--calibration")) {
        settings.table = calibration::load(*path, error);
        if (!settings.table)
            return here.failure(error);
    }
    return std::nullopt;
}

// One day as read from the log: its columns, figures, and what the sky adds.
struct day_reading {
    // The plot always covers a whole UTC day.
    explicit day_reading(std::int64_t day) : plot(day) { }
    day_plot plot;
    std::optional<day_figures> figures; // nothing: the day has no record
    // Counted only for records dated on the plotted day, even when the scan reaches earlier days.
    std::int64_t uncalibrated = 0;      // records of the day outside the calibration table
    std::optional<quiet_day_curve> curve;
    std::string no_curve;      // why there is no curve, when a longitude was given
    std::vector<double> qdc;   // the curve at each column's middle
    std::vector<bool> flagged; // for each column, whether a minute in it is flagged
    bool absorption = false;   // the second panel holds the absorption
};

// Reads `day` (and, with a longitude, the days its quiet-day curve needs). False (said on
// `err`) when the log holds more than the logger can have written.
bool read_day(const context& here, const plot_settings& settings, const log_file& log, const std::vector<float>& powers,
    rejected_lines& rejected, day_reading& reading)
{
    const std::int64_t day = reading.plot.day();
    day_table_builder builder(log);
    day_plot& plot = reading.plot;
    // With a longitude the reading starts at the days the quiet-day curve needs.
    std::optional<quiet_day_reading> sky_reading;
    if (settings.longitude)
        sky_reading.emplace(day, settings.window(), *settings.longitude);
    // The offset of the last record the scan passed. Afterwards, rejected lines are counted only
    // from there on.
    std::int64_t last_offset = 0;
    // Without a longitude, the scan covers [day_start(day), day_start(day + 1)). With one, it
    // covers the quiet-day reading's wider stretch. Plot.add is given every record, and day_plot
    // keeps those of its stretch and uses the others for its gaps.
    const std::int64_t from = sky_reading ? sky_reading->first_time() : day_start(day);
    const std::int64_t end = sky_reading ? sky_reading->end_time() : day_start(day + 1);
    scan_stretch(log, from, end, rejected, [&](const record& found, std::int64_t offset) {
        builder.add(found, offset);
        float first = static_cast<float>(found.value);
        if (settings.table) {
            // The index is the value plus 32768, so value -32768 reads entry 0 and value 0 reads
            // entry 32768. A value outside the table reads NaN.
            first = powers[static_cast<std::size_t>(found.value + 32768)];
            reading.uncalibrated += std::isnan(first) && day_of(found.time) == day ? 1 : 0;
        }
        plot.add(found.time, first);
        if (sky_reading)
            sky_reading->add(found, offset);
        last_offset = offset;
        // Returning false stops the scan as soon as either builder overflows.
        return !builder.overflowed() && !(sky_reading && sky_reading->overflowed());
    });
    rejected.count_only_from(last_offset + 1);
    if (builder.overflowed()) {
        here.failure(too_many_days);
        return false;
    }
    // The sky reading is finished only when it did not overflow, and the overflow is checked again
    // right after.
    if (sky_reading && !sky_reading->overflowed())
        sky_reading->finish(log);
    if (sky_reading && sky_reading->overflowed()) {
        here.failure("more than " + std::to_string(quiet_day_reading::most_records)
            + " records in a day: not the logger's cadence");
        return false;
    }
    // Builds figures for just this one day. Finishing can itself overflow, so this is checked
    // again below.
    const std::vector<day_figures> table = builder.finish(day, day);
    if (builder.overflowed()) {
        here.failure(too_many_days);
        return false;
    }
    // Figures are taken only for a day with records. Otherwise they stay empty, and run_plot skips
    // the day or fails under --day.
    for (const day_figures& each : table)
        if (each.day == day && each.records > 0)
            reading.figures = each;
    if (!reading.figures || !sky_reading)
        return true;

    // Without a table, no pointer is passed. When no curve can be made, the reason is written into
    // no_curve.
    reading.curve = sky_reading->curve(settings.table ? &*settings.table : nullptr, reading.no_curve);
    if (!reading.curve)
        return true;
    const quiet_day_curve& curve = *reading.curve;
    // The curve is sampled at each column's middle. For example, column 0's middle lies half a
    // column (seconds_per_day / 2200 seconds) after midnight, converted to local sidereal hours at
    // the given longitude.
    for (int column = 0; column < plot_layout::columns; ++column) {
        const double middle = static_cast<double>(day_start(day))
            + (column + 0.5) * static_cast<double>(seconds_per_day) / plot_layout::columns;
        reading.qdc.push_back(curve.at(lst_hours(middle, *settings.longitude)));
    }
    // Each flagged minute marks the columns it covers.
    reading.flagged.assign(plot_layout::columns, false);
    // Looks at one-minute intervals whose start is counted in seconds from midnight. For example,
    // a flagged minute starting at 3600 s covers columns 3600·1100/86400 = 45 through
    // 3659·1100/86400 = 46.
    intervals_of(*sky_reading, curve, 60, [&reading](const day_interval& interval) {
        if (interval.flags == 0)
            return;
        const int first = plot_layout::column_of(interval.start);
        // Clamping to the day's last second keeps the last column below plot_layout::columns.
        const int last = plot_layout::column_of(std::min(interval.start + 59, seconds_per_day - 1));
        for (int column = first; column <= last; ++column)
            reading.flagged[static_cast<std::size_t>(column)] = true;
    });
    if (!settings.table)
        return true;
    reading.absorption = true;
    // Day_records and day_marks are read in parallel by the same index.
    const std::vector<quiet_day_reading::day_record>& records = sky_reading->day_records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const quiet_day_reading::day_record& found = records[i];
        const std::int64_t time = day_start(day) + found.second;
        // The converter's limits say nothing of the power, and a burst's power is not the sky's:
        // the marks along the top show where they were.
        const std::uint8_t mark = sky_reading->day_marks()[i];
        // Records at the converter's limits are always skipped. A record marked only as a burst is
        // skipped unless the curve has a feature at that sidereal time.
        if ((mark & record_clipped) != 0
            || (mark == record_burst && !curve.feature_at(sky_reading->clock().hours(time))))
            continue;
        // Absorption is the curve minus the power, so it is positive when the sky is weaker than
        // quiet. For example, a curve of -100 dBm and a power of -102 dBm give 2 dB.
        const float power = powers[static_cast<std::size_t>(found.value + 32768)];
        if (!std::isnan(power))
            plot.add_second(time, static_cast<float>(curve.at(sky_reading->clock().hours(time)) - power));
    }
    return true;
}

// What the picture says besides the data.
plot_labels labels_of(const plot_settings& settings, const day_reading& reading)
{
    plot_labels labels;
    labels.station = settings.log.filename().string();
    // Labels are made only for a day whose figures exist, because run_plot skips the others first.
    labels.figures = *reading.figures;
    if (settings.table)
        labels.first_axis = "power (dBm)";
    if (reading.curve) {
        labels.qdc = reading.qdc;
        // The legend names how many days the curve used and the longitude, to two decimals.
        labels.qdc_legend = "quiet-day curve: " + std::to_string(reading.curve->days_used.size()) + " days, longitude "
            + fixed(*settings.longitude, 2) + "\u00B0; flagged minutes marked along the top";
        labels.flagged = reading.flagged;
    }
    if (reading.absorption)
        labels.second_axis = "absorption (dB)";
    return labels;
}

} // namespace

int run_plot(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::int64_t)
{
    const context here{out, err};
    plot_settings settings;
    if (const std::optional<int> done = read_settings(here, arguments, settings))
        return *done;
    // Empty without a calibration; read_day indexes it only when a table was given.
    const std::vector<float> powers = settings.table ? settings.table->table_of_all_values() : std::vector<float>();

    record newest;
    std::string error;
    // Fills `newest` with the log's newest record, which decides the default days.
    const std::optional<log_file> log = open_log_with_records(settings.log, newest, error);
    if (!log)
        return here.failure(error);

    // The plots go anywhere but beside the log: this program never writes there.
    if (!prepare_output_folder(settings.folder, settings.log, "plots ", error))
        return here.failure(error);

    // For example, with the newest record on day D and --last 3, the days D-2, D-1 and D are
    // plotted.
    const std::int64_t newest_day = day_of(newest.time);
    const std::int64_t first_day = settings.day ? *settings.day : newest_day - settings.last_days + 1;
    const std::int64_t last_day = settings.day ? *settings.day : newest_day;
    rejected_lines rejected;
    for (std::int64_t day = first_day; day <= last_day; ++day) {
        day_reading reading(day);
        // A log that overflows ends the command before the index is rewritten.
        if (!read_day(here, settings, *log, powers, rejected, reading))
            return 1;
        // Under --last, a day without records is passed over silently. Under --day, it is a
        // failure.
        if (!reading.figures) {
            if (settings.day)
                return here.failure("no record dated " + day_name(day) + " in " + settings.log.string());
            continue;
        }
        if (reading.uncalibrated > 0)
            here.note(day_name(day) + ": " + std::to_string(reading.uncalibrated)
                + " records left out of the plot: their value lies outside the calibration table");
        if (settings.longitude && !reading.curve)
            here.note(day_name(day) + " has no quiet-day curve: " + reading.no_curve);
        const std::string svg = render_svg(reading.plot, labels_of(settings, reading));
        // Each day's SVG is written before the next day is read, so the plots already written stay
        // in place if a later day fails.
        if (!write_file_into_place(settings.folder / plot_file_name(day), svg, error))
            return here.failure(error);
    }
    // The index is written once, after every day's plot.
    if (!write_index(settings.folder, "Riometer plots: " + settings.log.filename().string(), error))
        return here.failure(error);
    // Rejected lines are reported only when the command succeeds, after all the days have been
    // read.
    rejected.report(here.err);
    return 0;
}

} // namespace report
