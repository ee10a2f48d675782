// `riometer-report plot`: the SVG plots of UTC days and the index.html of the folder they go
// into; the pictures are drawn in plot.cpp. A stretch is read (its records, figures, quiet-day
// curve and absorption), then drawn (render_svg), then written into place; then the folder's
// manifest and its index.
#include "commands/command.h"

#include "calibration.h"
#include "civil_time.h"
#include "command_line.h"
#include "day_statistics.h"
#include "log_reading.h"
#include "platform/read_only_file.h"
#include "plot.h"
#include "recording_units.h"
#include "curve_reading.h"
#include "sidereal.h"
#include "station_setup.h"
#include "text_file.h"
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>

namespace report {

namespace {

constexpr std::int64_t most_latest_hours = 168;

const char* const plot_help = R"(Usage: riometer-report plot [--day DAY | --last N | --last-hours H] [--out DIR]
                            [--range LOW:HIGH] [--absorption-range LOW:HIGH] [--station FILE]
                            [--longitude DEG [--days N] [--centred]] [--calibration FILE] [LOG]

Draws a UTC day as DIR/riometer-YYYY-MM-DD.svg: raw value (or, with a calibration, power in dBm)
against UTC time, time without records (records more than 5 s apart, and before the first and
after the last record) shaded and the trace broken across it; where many records share a pixel
column the column shows their lowest and highest value. The title names the station, the day,
the frequency and the unit; data of the simulated unit carry the words SIMULATED DATA. Prints the
path of each file it writes. Then rewrites DIR/riometer-plots.manifest, a line for each day
plotted into DIR, and DIR/index.html made from it: a table of the days, newest first, per unit
of measure.

  --day DAY    the day to plot (YYYY-MM-DD); by default the day of the newest record
  --last N     the last N days up to the day of the newest record (1 to 366)
  --last-hours H   the H hours up to the newest record (1 to 168) as DIR/riometer-latest.svg,
               for a web page refreshed every few minutes; each UTC day with its own curve
  --out DIR    the folder for the plots (made if missing); by default the working directory.
               Never the log's own folder.
  --range LOW:HIGH             the value axis from LOW to HIGH, so that days compare
  --absorption-range LOW:HIGH  the absorption axis (dB) from LOW to HIGH
               Values outside a range are drawn along the edge they pass.
  --station FILE     the station file (by default station.txt beside the log)
  --longitude DEG    the station's longitude in degrees east (west negative), else the station
                     file's: adds the quiet-day curve of each day over the data (see
                     'riometer-report qdc --help') and a local sidereal time axis
  --days N           days before each day for the quiet-day curve (7 to 30, default 14)
  --centred          the curve from the days around each day instead, half before, half after
  --calibration FILE plots power in dBm instead of raw counts (else the station file's table
                     for each unit); with the longitude a second panel shows the absorption in
                     dB, growing downward: each minute's median over the band of lowest to
                     highest, and the 0 dB line

With the longitude, green marks along the top of each panel show the minutes whose
absorption would be flagged (see 'riometer-report absorption --help'); the absorption panel
leaves out records at the converter's limits and bursts.

A day whose quiet-day curve cannot be made (too few days with data before it) is plotted
without one, and standard error says why.
Exit status: 0 done, 1 the log, the station file or the calibration could not be read, the log
holds no record of the day, or a file could not be written, 2 a wrong command line.
)";

// What the command line asks for, and the station behind the log.
struct plot_settings {
    std::filesystem::path log;
    std::filesystem::path folder = ".";
    std::optional<std::int64_t> day;        // --day
    std::int64_t last_days = 1;             // --last
    std::optional<std::int64_t> last_hours; // --last-hours
    std::optional<std::pair<double, double>> range;
    std::optional<std::pair<double, double>> absorption_range;
    station_setup setup;
};

// Reads the command line into `settings`; the status to end with (0 after --help, 1 or 2 when
// it is wrong), or nothing when the command goes on.
std::optional<int> read_settings(
    const command_context& here, const std::vector<std::string>& arguments, plot_settings& settings)
{
    std::vector<std::string> known = {"--day", "--last", "--last-hours", "--out", "--range", "--absorption-range"};
    known.insert(known.end(), station_options.begin(), station_options.end());
    command_line line;
    if (const std::optional<int> done = read_command_line(here, arguments, known, plot_help, line, station_switches))
        return done;
    settings.log = log_path_of(line);
    const auto given = [&line](const char* name) { return option_value(line, name); };
    if (const std::optional<std::string> text = given("--day")) {
        settings.day = parse_day(*text);
        if (!settings.day)
            return here.usage_error("--day wants a day as YYYY-MM-DD, not '" + *text + "'");
    }
    if (const std::optional<std::string> text = given("--last")) {
        if (settings.day)
            return here.usage_error("--day and --last exclude each other");
        const std::optional<std::int64_t> count = parse_integer(*text, 1, 366);
        if (!count)
            return here.usage_error("--last wants a number of days from 1 to 366, not '" + *text + "'");
        settings.last_days = *count;
    }
    if (const std::optional<std::string> text = given("--last-hours")) {
        if (settings.day || given("--last"))
            return here.usage_error("--last-hours excludes --day and --last");
        settings.last_hours = parse_integer(*text, 1, most_latest_hours);
        if (!settings.last_hours)
            return here.usage_error("--last-hours wants a number of hours from 1 to "
                + std::to_string(most_latest_hours) + ", not '" + *text + "'");
    }
    if (const std::optional<std::string> text = given("--out"))
        settings.folder = *text;
    for (const auto& [name, range] :
        {std::pair{"--range", &settings.range}, std::pair{"--absorption-range", &settings.absorption_range}}) {
        if (const std::optional<std::string> text = given(name)) {
            *range = parse_range(*text);
            if (!*range)
                return here.usage_error(
                    std::string(name) + " wants LOW:HIGH, two numbers with LOW below HIGH, not '" + *text + "'");
        }
    }
    return read_setup(here, line, settings.log, settings.setup);
}

// The units of a stretch, and each record's power through its own unit's table.
struct stretch_units {
    recording_units units;
    bool calibrated = false; // every part that recorded has a table: the stretch is plotted in dBm
    record_powers powers;

    // Once the parts that recorded are known: whether the stretch is plotted in dBm, and the tables.
    void take_tables(station_setup& setup)
    {
        calibrated = units.calibrated();
        if (calibrated)
            powers = setup.powers_of(units);
    }
    // The value the first panel shows: the power (NaN at the converter's limits and outside the
    // table), else the raw value.
    float value_of(std::int64_t time, std::int32_t raw) const
    {
        return calibrated ? static_cast<float>(powers.power(time, raw)) : static_cast<float>(raw);
    }
};

std::optional<stretch_units> units_of(
    const command_context& here, plot_settings& settings, std::int64_t begin, std::int64_t end)
{
    std::string error;
    std::optional<recording_units> units = recording_units::with_tables(settings.setup, begin, end, error);
    if (!units) {
        here.failure(error);
        return std::nullopt;
    }
    return stretch_units{std::move(*units), false, {}};
}

// A stretch as read from the log: its columns, figures, and what the sky adds.
struct stretch_reading {
    explicit stretch_reading(day_plot&& columns) : plot(std::move(columns)) { }
    day_plot plot;
    std::optional<stretch_units> units;
    std::optional<day_figures> figures;   // of a whole day; nothing: the day has no record
    std::int64_t uncalibrated = 0;        // records of the stretch outside the calibration table
    std::int64_t clipped = 0;             // records at the converter's limits, which have no power in dBm
    std::optional<quiet_day_curve> curve; // the newest day's with one, for the legend
    std::vector<std::pair<std::int64_t, std::string>> no_curve; // days without one, and why
    std::vector<double> qdc;   // the curves at each column's middle, NaN where none (empty: none at all)
    std::vector<bool> flagged; // for each column, whether a minute in it is flagged
    bool absorption = false;   // the second panel holds the absorption
    std::vector<std::pair<std::int64_t, double>> minute_medians; // of the absorption
};

// The median of each minute's values (time of the minute's start, value), in time order.
std::vector<std::pair<std::int64_t, double>> minute_medians(std::vector<std::pair<std::int64_t, float>>& values)
{
    std::sort(values.begin(), values.end());
    std::vector<std::pair<std::int64_t, double>> medians;
    std::vector<float> minute;
    for (std::size_t i = 0; i < values.size();) {
        const std::int64_t start = values[i].first - (values[i].first % 60 + 60) % 60;
        minute.clear();
        for (; i < values.size() && values[i].first < start + 60; ++i)
            minute.push_back(values[i].second);
        const std::size_t middle = minute.size() / 2;
        std::nth_element(minute.begin(), minute.begin() + static_cast<std::ptrdiff_t>(middle), minute.end());
        double median = minute[middle];
        if (minute.size() % 2 == 0)
            median = (median + *std::max_element(minute.begin(), minute.begin() + static_cast<std::ptrdiff_t>(middle)))
                / 2;
        medians.emplace_back(start, median);
    }
    return medians;
}

// The sky of one UTC day of the stretch: the day's quiet-day curve over the stretch's columns in
// that day, its flagged minutes, and, when every unit is calibrated, the absorption of its
// records. False (said on `err`) when it cannot be read.
bool add_sky_of_day(const command_context& here, plot_settings& settings, const log_file& log, std::int64_t day,
    rejected_lines& rejected, stretch_reading& reading, std::vector<std::pair<std::int64_t, float>>& absorption)
{
    day_plot& plot = reading.plot;
    const double longitude = *settings.setup.longitude;
    std::string error;
    std::optional<std::vector<recording_units>> window_units = recording_units::of_window(settings.setup, day, error);
    if (!window_units) {
        here.failure(error);
        return false;
    }
    quiet_day_reading sky(day, settings.setup.window, longitude, std::move(*window_units));
    rejected_lines elsewhere; // the stretch's own reading counts its rejected lines
    elsewhere.take_order_break(rejected);
    std::int64_t last_offset = 0;
    const bool read = read_for_curve(log, sky, elsewhere, last_offset, error);
    rejected.take_order_break(elsewhere);
    if (!read) {
        here.failure(error);
        return false;
    }
    const std::vector<quiet_day_reading::day_record>& records = sky.day_records();
    if (records.empty())
        return true;

    // The curve in the table of the unit that recorded most of the day.
    const std::int64_t begin = day_start(day);
    std::optional<stretch_units> units = stretch_units{sky.day_units(), false, {}};
    units->take_tables(settings.setup);
    std::string why;
    std::optional<quiet_day_curve> curve = sky.curve(units->calibrated ? units->units.main_table() : nullptr, why);
    if (!curve) {
        reading.no_curve.emplace_back(day, why);
        return true;
    }
    if (reading.qdc.empty())
        reading.qdc.assign(plot_layout::columns, std::numeric_limits<double>::quiet_NaN());
    const double span = static_cast<double>(plot.end() - plot.begin());
    for (int column = 0; column < plot_layout::columns; ++column) {
        const double middle = static_cast<double>(plot.begin()) + (column + 0.5) * span / plot_layout::columns;
        if (middle >= static_cast<double>(begin) && middle < static_cast<double>(begin + seconds_per_day))
            reading.qdc[static_cast<std::size_t>(column)] = curve->at(lst_hours(middle, longitude));
    }
    // Each flagged minute marks the columns it covers.
    if (reading.flagged.empty())
        reading.flagged.assign(plot_layout::columns, false);
    intervals_of(screened_records_of(sky), *curve, 60, [&](const day_interval& interval) {
        const std::int64_t from = std::max(begin + interval.start, plot.begin());
        const std::int64_t to = std::min(begin + interval.start + 60, plot.end());
        if (interval.flags == 0 || from >= to)
            return;
        for (int column = plot.column_of(from); column <= plot.column_of(to - 1); ++column)
            reading.flagged[static_cast<std::size_t>(column)] = true;
    });
    reading.curve = std::move(curve);
    if (!reading.units->calibrated || !units->calibrated)
        return true;
    reading.absorption = true;
    sky_of_records(screened_records_of(sky), *reading.curve, units->powers, [&](std::size_t i, const record_sky& each) {
        const std::int64_t time = begin + records[i].second;
        // The converter's limits say nothing of the power, and a burst's power is not the sky's:
        // the marks along the top show where they were.
        if (time < plot.begin() || time >= plot.end() || (each.flags & (flag_clipped | flag_interference)) != 0
            || std::isnan(each.power))
            return;
        const auto value = static_cast<float>(each.absorption);
        plot.add_second(time, value);
        absorption.emplace_back(time, value);
    });
    return true;
}

// Reads the stretch of `reading`, and with the longitude known the sky of each of its days. False
// (said on `err`) when it cannot be read or the log holds more than the logger can have written.
bool read_stretch(const command_context& here, plot_settings& settings, const log_file& log, rejected_lines& rejected,
    stretch_reading& reading)
{
    day_plot& plot = reading.plot;
    reading.units = units_of(here, settings, plot.begin(), plot.end());
    if (!reading.units)
        return false;
    stretch_units& units = *reading.units;
    // Which units recorded the stretch decides the title and whether it is plotted in dBm.
    units.units.find_recording_parts(log);
    units.take_tables(settings.setup);
    std::optional<day_table_builder> builder;
    if (plot.whole_day())
        builder.emplace(log);
    std::int64_t last_offset = 0;
    std::int64_t held = 0;
    constexpr auto most = static_cast<std::int64_t>(most_records_a_day);
    scan_stretch(
        log, plot.begin(), plot.end(), rejected,
        [&](const record& found, std::int64_t offset) {
            if (builder)
                builder->add(found, offset);
            float first = std::numeric_limits<float>::quiet_NaN();
            if (found.time >= plot.begin() && found.time < plot.end()) {
                first = units.value_of(found.time, found.value);
                if (std::isnan(first))
                    ++(found.value <= lowest_count || found.value >= highest_count ? reading.clipped
                                                                                   : reading.uncalibrated);
                ++held;
            }
            plot.add(found.time, first);
            last_offset = offset;
            return !(builder && builder->overflowed()) && held <= most;
        },
        [&] {
            if (builder)
                builder.emplace(log);
            plot = day_plot(plot.begin(), plot.end());
            held = 0;
            reading.clipped = 0;
            reading.uncalibrated = 0;
        });
    rejected.count_only_from(last_offset + 1);
    plot.finish();
    if (builder && builder->overflowed()) {
        here.failure(too_many_days);
        return false;
    }
    if (held > most) {
        here.failure(too_many_records());
        return false;
    }
    if (builder) {
        const std::vector<day_figures> table = builder->finish(plot.day(), plot.day());
        if (builder->overflowed()) {
            here.failure(too_many_days);
            return false;
        }
        for (const day_figures& each : table)
            if (each.day == plot.day() && each.records > 0)
                reading.figures = each;
    }
    if (!settings.setup.longitude || plot.records() == 0)
        return true;
    std::vector<std::pair<std::int64_t, float>> absorption;
    for (std::int64_t day = day_of(plot.begin()); day <= day_of(plot.end() - 1); ++day)
        if (!add_sky_of_day(here, settings, log, day, rejected, reading, absorption))
            return false;
    reading.minute_medians = minute_medians(absorption);
    return true;
}

// What the plot of a stretch (named by `what`) leaves out: records without a power, days without
// a curve.
void note_left_out(const command_context& here, const std::string& what, const stretch_reading& reading)
{
    if (reading.uncalibrated > 0)
        here.note(what + ": " + std::to_string(reading.uncalibrated)
            + " records left out of the plot: their value lies outside the calibration table");
    if (reading.clipped > 0)
        here.note(what + ": " + std::to_string(reading.clipped)
            + " records left out of the plot: they lie at the converter's limits, where the power is not known");
    for (const auto& [without, why] : reading.no_curve)
        here.note(day_name(without) + " has no quiet-day curve: " + why);
}

// The station's code and name, else the log's file name.
std::string station_text(const plot_settings& settings)
{
    const station_description& station = settings.setup.station;
    bool replaced = false; // a file name in another encoding; the page and the SVG take UTF-8
    if (station.code.empty() && station.name.empty())
        return valid_utf8(settings.log.filename().string(), replaced);
    return station.code + (station.code.empty() || station.name.empty() ? "" : " ") + station.name;
}

// What the picture says besides the data.
plot_labels labels_of(const plot_settings& settings, const stretch_reading& reading)
{
    const station_description& station = settings.setup.station;
    plot_labels labels;
    labels.station = station_text(settings);
    if (station.frequency_mhz)
        labels.frequency = fixed(*station.frequency_mhz, 1) + " MHz";
    labels.unit = reading.units->units.serial_text();
    labels.simulated = reading.units->units.simulated();
    if (reading.figures)
        labels.figures = *reading.figures;
    if (reading.units->calibrated)
        labels.first_axis = "power (dBm)";
    labels.longitude = settings.setup.longitude;
    labels.first_range = settings.range;
    labels.second_range = settings.absorption_range;
    if (reading.curve) {
        const std::vector<quiet_day_curve::day_use>& days = reading.curve->days_used;
        labels.qdc = reading.qdc;
        labels.qdc_legend = "quiet-day curve (" + std::to_string(days.size()) + " days, " + day_name(days.front().day)
            + " to " + day_name(days.back().day) + ")";
        labels.flagged = reading.flagged;
    }
    if (reading.absorption) {
        labels.second_axis = "absorption (dB)";
        labels.second_line = reading.minute_medians;
    }
    return labels;
}

// The day's line of the manifest.
manifest_entry entry_of(const stretch_reading& reading)
{
    manifest_entry entry;
    entry.day = reading.figures->day;
    entry.records = reading.figures->records;
    entry.coverage = coverage_percent(entry.records);
    entry.gaps = reading.figures->gaps;
    entry.dbm = reading.units->calibrated;
    // The index marks the simulated unit's days as the plots do.
    entry.unit = reading.units->units.serial_text()
        + (reading.units->units.simulated() ? std::string(" (SIMULATED)") : std::string());
    for (const auto& [time, value] : reading.minute_medians)
        entry.largest_absorption = std::max(entry.largest_absorption.value_or(value), value);
    return entry;
}

// The manifest's entries as the folder holds them; a file that is not a regular one in its place
// is left unopened (and replaced when the manifest is written). Nothing when it cannot be read.
std::optional<std::vector<manifest_entry>> read_manifest(const command_context& here, const std::filesystem::path& path)
{
    std::error_code status_error;
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, status_error).type();
    if (type == std::filesystem::file_type::not_found)
        return std::vector<manifest_entry>{};
    if (type != std::filesystem::file_type::regular) {
        here.note(path.string() + " is not a regular file: left unread, and replaced");
        return std::vector<manifest_entry>{};
    }
    std::string text;
    std::string error;
    if (!read_text_file(path, 64 * 1024 * 1024, text, error)) {
        here.failure(error);
        return std::nullopt;
    }
    line_notes bad_lines;
    std::vector<manifest_entry> entries = parse_manifest(text, bad_lines);
    std::vector<std::string> notes;
    bad_lines.say(path.string(), ": left out", "left out", notes);
    for (const std::string& note : notes)
        here.note(note);
    return entries;
}

// A regular file at `path` (a link or anything else of that name is not one).
bool regular_file_at(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

} // namespace

int run_plot(const command_context& here, const std::vector<std::string>& arguments)
{
    plot_settings settings;
    if (const std::optional<int> done = read_settings(here, arguments, settings))
        return *done;

    record newest;
    std::string error;
    const std::optional<log_file> log = open_log_with_records(settings.log, newest, error, here.now);
    if (!log)
        return here.failure(error);

    // The plots go anywhere but beside the log: this program never writes there.
    if (!prepare_output_folder(settings.folder, settings.log, "plots ", error))
        return here.failure(error);

    rejected_lines rejected;
    std::vector<manifest_entry> plotted;
    if (settings.last_hours) {
        // The hours up to the newest record, for a web page refreshed every few minutes.
        const std::int64_t end = newest.time + 1;
        stretch_reading reading(day_plot(end - *settings.last_hours * 3600, end));
        if (!read_stretch(here, settings, *log, rejected, reading))
            return 1;
        note_left_out(here, "the last " + std::to_string(*settings.last_hours) + " hours", reading);
        const std::filesystem::path target = settings.folder / latest_plot_name;
        plot_labels labels = labels_of(settings, reading);
        labels.made = here.now;
        if (!write_file_into_place(target, render_svg(reading.plot, labels), error))
            return here.failure(error);
        here.wrote(target);
    } else {
        const std::int64_t newest_day = day_of(newest.time);
        const std::int64_t first_day = settings.day ? *settings.day : newest_day - settings.last_days + 1;
        const std::int64_t last_day = settings.day ? *settings.day : newest_day;
        for (std::int64_t day = first_day; day <= last_day; ++day) {
            stretch_reading reading{day_plot(day)};
            if (!read_stretch(here, settings, *log, rejected, reading))
                return 1;
            if (!reading.figures) {
                if (settings.day)
                    return here.failure("no record dated " + day_name(day) + " in " + settings.log.string());
                continue;
            }
            note_left_out(here, day_name(day), reading);
            const std::filesystem::path target = settings.folder / plot_file_name(day);
            if (!write_file_into_place(target, render_svg(reading.plot, labels_of(settings, reading)), error))
                return here.failure(error);
            here.wrote(target);
            plotted.push_back(entry_of(reading));
        }
    }

    // The manifest keeps what is known of each day plotted here; the index is made from it alone.
    const std::filesystem::path manifest = settings.folder / manifest_name;
    std::optional<std::vector<manifest_entry>> entries = read_manifest(here, manifest);
    if (!entries)
        return 1;
    // A day no station can have recorded (an earlier run took a wild time stamp for one) leaves
    // the manifest, so that the index stays in proportion to the days there are.
    const auto impossible = [&log](const manifest_entry& entry) { return !log->possible(day_start(entry.day)); };
    const std::size_t before = entries->size();
    for (const manifest_entry& entry : *entries)
        if (impossible(entry))
            here.note(manifest.string() + ": " + day_name(entry.day)
                + " is not a day the station can have recorded: left out");
    std::erase_if(*entries, impossible);
    if (!plotted.empty() || entries->size() != before) {
        for (const manifest_entry& entry : plotted) {
            const auto same = std::find_if(entries->begin(), entries->end(),
                [&entry](const manifest_entry& each) { return each.day == entry.day; });
            if (same != entries->end())
                *same = entry;
            else
                entries->push_back(entry);
        }
        std::sort(entries->begin(), entries->end(),
            [](const manifest_entry& a, const manifest_entry& b) { return a.day < b.day; });
        if (!write_file_into_place(manifest, manifest_text(*entries), error))
            return here.failure(error);
        here.wrote(manifest);
    }
    index_page page;
    page.title = "Riometer plots: " + station_text(settings);
    page.station = settings.setup.station;
    page.with_latest = regular_file_at(settings.folder / latest_plot_name);
    page.exports = exported_files(settings.folder, settings.setup.code(), *entries);
    page.made = here.now;
    const std::filesystem::path index = settings.folder / "index.html";
    if (!write_file_into_place(index, index_html(*entries, page), error))
        return here.failure(error);
    here.wrote(index);
    rejected.report(here.err);
    return 0;
}

} // namespace report
