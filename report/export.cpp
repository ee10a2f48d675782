// `riometer-report export`; see export.h.
#include "export.h"

#include "calibration.h"
#include "civil_time.h"
#include "command_context.h"
#include "command_line.h"
#include "export_content.h"
#include "log_reading.h"
#include "platform/memory.h"
#include "platform/new_file.h"
#include "platform/read_only_file.h"
#include "quiet_day_curve.h"
#include "station_setup.h"
#include "text_file.h"
#include "text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>

namespace report {

const char* const export_help
    = R"(Usage: riometer-report export [--day DAY | --last N | --from DAY --to DAY] [--out DIR]
                              [--format netcdf|csv] [--force] [--station FILE]
                              [--longitude DEG [--days N] [--centred]] [--calibration FILE] [LOG]

Writes one file per UTC day for archives: DIR/CODE-YYYYMMDD.nc (netCDF-4, CF-1.8 and ACDD-1.3
attributes) or DIR/CODE-YYYYMMDD.csv, CODE the station's code ('riometer' without a station
file). Each holds the day's records (time and raw value), and, with a calibration, the power in
dBm; with a longitude too and enough days before, the quiet-day curve, the absorption in dB with
its flags, and the absorption in 10-second intervals (netCDF only). The station file (station.txt
beside the log, or --station) names the station, where it is and its calibration tables; the
unit history (riometer_HLV.units beside the log) says which unit recorded, and data of the
simulated unit are marked SIMULATED. Prints one line for each file it wrote.

  --day DAY        this day (YYYY-MM-DD), also while it is still in progress
  --last N         the last N days up to the newest record (1 to 3660)
  --from DAY, --to DAY   the days from one to the other (either alone: to or from the log's end)
                   Without any of these: every complete day of the log not yet exported to DIR,
                   for a daily scheduled run. A day still in progress is written only with --day.
  --out DIR        the folder for the files (made if missing); by default the working
                   directory. Never the log's own folder.
  --format F       netcdf (the default where the build has it) or csv
  --force          replace a day's file that exists; without it such days are left alone
  --station FILE   the station file (see docs/station-file.md)
  --longitude DEG, --days N, --centred, --calibration FILE   as for 'riometer-report absorption';
                   given here they win over the station file

Exit status: 0 done, 1 the log, the station file or a calibration could not be read, or a file
could not be written, 2 a wrong command line.
)";

namespace {

using context = command_context;

// What export needs besides the station's setup.
struct export_settings {
    station_setup setup;
    bool csv = false;
    // Each calibration table's power of every raw value, made when a day first needs it: a run of
    // days looks a value up rather than working it out again at every record.
    std::map<const calibration*, std::vector<float>> powers;

    const std::vector<float>& powers_of(const calibration& table)
    {
        auto found = powers.find(&table);
        if (found == powers.end())
            found = powers.emplace(&table, table.table_of_all_values()).first;
        return found->second;
    }
};

std::string join(const std::vector<std::string>& parts, const char* between)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : between) + part;
    return text;
}

// A number as briefly as it reads back the same (as Python and ncdump print it).
std::string shortest(double value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The part of a window text, as the `qdc` command's header says it.
std::string window_text(const qdc_window& window)
{
    return std::to_string(window.before) + " days before, " + std::to_string(window.after) + " after";
}

// The day's records in time order, straight into the file's time and raw columns, for a day read
// without the sky.
void read_plain_day(
    const log_file& log, std::int64_t day, rejected_lines& rejected, std::int64_t& last_offset, export_content& content)
{
    // Room for a day at the logger's cadence (about one record a second), so that it is not
    // grown and copied; the pages of room left unused are never touched.
    const std::size_t room = static_cast<std::size_t>(seconds_per_day + seconds_per_day / 4);
    content.time.reserve(room);
    content.raw.reserve(room);
    const std::int64_t begin = day_start(day);
    scan_stretch(log, begin, begin + seconds_per_day, rejected, [&](const record& found, std::int64_t offset) {
        if (found.time >= begin && found.time < begin + seconds_per_day) {
            content.time.push_back(found.time);
            content.raw.push_back(static_cast<std::int16_t>(found.value));
        }
        last_offset = offset;
        return content.time.size() <= quiet_day_reading::most_records;
    });
    // A log is written in time order; only one whose clock stepped back needs its day sorted, the
    // records of one second kept in the log's order.
    if (std::is_sorted(content.time.begin(), content.time.end()))
        return;
    std::vector<std::size_t> order(content.time.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return content.time[a] < content.time[b]; });
    std::vector<std::int64_t> time(order.size());
    std::vector<std::int16_t> raw(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        time[i] = content.time[order[i]];
        raw[i] = content.raw[order[i]];
    }
    content.time = std::move(time);
    content.raw = std::move(raw);
}

// What the per-record columns need: each record's power through its own unit's table and, with
// the sky, the quiet-day curve, the absorption and the flags at each record. They are most of a
// day's work and none of the next days needs them, so they are worked out on the file's own
// thread (fill_record_columns) while the next day is read.
struct record_columns {
    std::vector<unit_span> spans;
    std::vector<const std::vector<float>*> powers; // each span's power of every raw value
    // With the sky: the curve, and the day's records as the reading screened them, from which the
    // ten-second intervals are made too.
    std::optional<quiet_day_curve> curve;
    const calibration* curve_table = nullptr; // the table of the unit that recorded most of the day
    std::int64_t day = 0;
    std::optional<sidereal_clock> clock;
    std::vector<timed_value> records;
    std::vector<std::uint8_t> marks;
};

void fill_record_columns(const record_columns& columns, export_content& content)
{
    const std::size_t records = content.time.size();
    if (content.calibrated) {
        content.power.reserve(records);
        for (std::size_t i = 0, span = 0; i < records; ++i) {
            while (content.time[i] >= columns.spans[span].end)
                ++span;
            content.power.push_back((*columns.powers[span])[static_cast<std::size_t>(content.raw[i] + 32768)]);
        }
    }
    if (!content.with_sky)
        return;
    const quiet_day_curve& curve = *columns.curve;
    const std::vector<std::uint8_t>& marks = columns.marks;
    content.qdc.resize(records);
    content.absorption.resize(records);
    content.flags.resize(records);
    for (std::size_t i = 0; i < records; ++i) {
        const double lst = columns.clock->hours(content.time[i]);
        const double level = curve.at(lst);
        content.qdc[i] = static_cast<float>(level);
        content.absorption[i] = static_cast<float>(level - static_cast<double>(content.power[i]));
        unsigned flags = curve.well_known(lst) ? 0u : unsigned{flag_thin_curve};
        if ((marks[i] & record_clipped) != 0)
            flags |= flag_clipped | ((marks[i] & record_burst) != 0 ? unsigned{flag_interference} : 0u);
        else if (marks[i] == record_burst && !curve.feature_at(lst))
            flags |= flag_interference;
        content.flags[i] = static_cast<std::uint8_t>(flags);
    }
    export_intervals& intervals = content.intervals;
    const std::int64_t begin = day_start(columns.day);
    absorption_of(screened_records{columns.day, *columns.clock, columns.records, marks}, curve, *columns.curve_table,
        content.interval_seconds, [&](const absorption_interval& interval) {
            intervals.start.push_back(begin + interval.start);
            intervals.raw_mean.push_back(static_cast<float>(interval.raw_mean));
            intervals.power.push_back(static_cast<float>(interval.power_dbm));
            intervals.qdc.push_back(static_cast<float>(interval.qdc_dbm));
            intervals.absorption.push_back(static_cast<float>(interval.absorption_db));
            intervals.flags.push_back(static_cast<std::uint8_t>(interval.flags));
        });
}

// Everything one day's file holds. False (said on err) when it cannot be made; a day without
// records gives an empty content. `known`: the window days of the quiet-day curve worked out for
// the days before, so that a run of days reads each day once; it keeps only the days the next
// day's curve can use.
bool make_content(const context& here, export_settings& settings, const log_file& log, std::int64_t day,
    std::int64_t now, rejected_lines& rejected, quiet_day_reading::known_days& known, export_content& content,
    record_columns& columns)
{
    content.day = day;
    const std::int64_t begin = day_start(day);
    const std::int64_t end = begin + seconds_per_day;
    std::int64_t last_offset = 0;

    // The units of the day and the calibration each takes.
    std::string error;
    const std::optional<unit_parts> parts = settings.setup.parts(begin, end, error);
    if (!parts) {
        here.failure(error);
        return false;
    }
    const std::vector<unit_span>& spans = parts->spans;
    const std::vector<const calibration*>& span_tables = parts->tables;
    const bool calibrated = parts->calibrated();
    const std::optional<double>& longitude = settings.setup.longitude;

    std::optional<quiet_day_reading> reading;
    if (longitude && calibrated) {
        reading.emplace(day, settings.setup.window, *longitude);
        reading->reuse(known);
        scan_stretch_batches(
            log, reading->first_needed_time(), reading->end_time(), rejected, [&](const record_batch& batch) {
                if (batch.size > 0)
                    last_offset = batch.offset_of(batch.size - 1);
                return reading->add_batch(batch);
            });
        if (!reading->overflowed())
            reading->finish(log);
        if (reading->overflowed()) {
            here.failure("more than " + std::to_string(quiet_day_reading::most_records)
                + " records in a day: not the logger's cadence");
            return false;
        }
        reading->hand_on(known);
        known.erase(known.begin(), known.lower_bound(day + 1 - settings.setup.window.before));
    } else {
        read_plain_day(log, day, rejected, last_offset, content);
        if (content.time.size() > quiet_day_reading::most_records) {
            here.failure("more than " + std::to_string(quiet_day_reading::most_records)
                + " records in a day: not the logger's cadence");
            return false;
        }
    }
    rejected.count_only_from(last_offset + 1);
    if (reading) {
        const std::vector<timed_value>& records = reading->day_records();
        content.time.reserve(records.size());
        content.raw.reserve(records.size());
        for (const timed_value& each : records) {
            content.time.push_back(begin + each.second);
            content.raw.push_back(static_cast<std::int16_t>(each.value));
        }
    }
    const std::size_t records = content.time.size();
    if (records == 0)
        return true;

    // Each record's power through its own unit's table (filled in by fill_record_columns); the
    // curve in the table of the unit that recorded most of the day.
    std::vector<std::size_t> span_records(spans.size(), 0);
    content.calibrated = calibrated;
    for (std::size_t i = 0, span = 0; i < records; ++i) {
        while (content.time[i] >= spans[span].end)
            ++span;
        ++span_records[span];
    }
    const std::size_t main_span = parts->main_part(span_records);
    columns.spans = spans;
    if (calibrated)
        for (const calibration* table : span_tables)
            columns.powers.push_back(&settings.powers_of(*table));

    std::optional<quiet_day_curve> curve;
    if (reading) {
        std::string why;
        curve = reading->curve(span_tables[main_span], why);
        if (!curve)
            here.note(day_name(day) + " has no quiet-day curve: " + why);
    }
    if (curve) {
        content.with_sky = true;
        columns.curve = curve;
        columns.curve_table = span_tables[main_span];
        columns.day = day;
        columns.clock = reading->clock();
        columns.records = reading->day_records();
        columns.marks = reading->day_marks();
    }

    // The metadata, the same in both formats.
    const station_description& station = settings.setup.station;
    const std::string code = settings.setup.code();
    content.attribute("Conventions", "CF-1.8, ACDD-1.3");
    content.attribute("title", "Riometer " + (station.name.empty() ? code : station.name) + ", " + day_name(day));
    content.attribute("summary",
        std::string("Cosmic radio noise received by a riometer, one record about every 1.1 s: the raw value as logged")
            + (content.calibrated ? ", the power in dBm" : "")
            + (content.with_sky ? ", the quiet-day curve and the cosmic noise absorption" : "") + ".");
    content.attribute("station_code", code);
    if (!station.name.empty())
        content.attribute("station_name", station.name);
    if (station.latitude) {
        content.attribute("geospatial_lat", shortest(*station.latitude), *station.latitude);
        content.attribute("geospatial_lat_units", "degrees_north");
    }
    if (longitude) {
        content.attribute("geospatial_lon", shortest(*longitude), *longitude);
        content.attribute("geospatial_lon_units", "degrees_east");
    }
    if (station.frequency_mhz)
        content.attribute("frequency_mhz", shortest(*station.frequency_mhz), *station.frequency_mhz);
    if (!station.beam.empty())
        content.attribute("beam", station.beam);
    content.attribute("time_coverage_start", iso_time(content.time.front()));
    content.attribute("time_coverage_end", iso_time(content.time.back()));

    std::vector<std::string> models, serials, periods;
    bool simulated = false;
    bool unknown_unit = false;
    for (std::size_t span = 0; span < spans.size(); ++span) {
        if (span_records[span] == 0)
            continue;
        const unit_identity* unit = spans[span].unit;
        if (unit == nullptr) {
            unknown_unit = true;
            continue;
        }
        if (std::find(serials.begin(), serials.end(), unit->serial) == serials.end()) {
            serials.push_back(unit->serial);
            models.push_back(unit->model);
        }
        simulated = simulated || unit->simulated();
        periods.push_back(iso_time(spans[span].from) + " to " + iso_time(spans[span].end) + " " + unit->model + " "
            + unit->serial + (unit->simulated() ? " (SIMULATED)" : ""));
    }
    if (!serials.empty()) {
        content.attribute("unit_serial", join(serials, ", "));
        content.attribute("unit_model", join(models, ", "));
        content.attribute("unit_periods", join(periods, "; ") + (unknown_unit ? "; the rest by an unknown unit" : ""));
        content.attribute("simulated", simulated ? "yes" : "no");
        if (simulated)
            content.attribute("comment",
                "SIMULATED DATA: recorded from the logger's simulated unit, not from the sky (see unit_periods)");
    }
    std::vector<std::string> sources;
    for (const std::filesystem::path& source : parts->sources)
        sources.push_back(source.string());
    content.attribute("calibration_source", sources.empty() ? "none" : join(sources, ", "));
    if (curve) {
        std::vector<std::string> used;
        for (const quiet_day_curve::day_use& each : curve->days_used)
            used.push_back(day_name(each.day));
        content.attribute("qdc_method",
            "screened upper envelope of each sidereal bin's daily medians, Fourier series in local sidereal time");
        content.attribute("qdc_settings",
            "window " + window_text(settings.setup.window) + "; bins " + std::to_string(qdc_bins) + "; harmonics "
                + std::to_string(curve->harmonics) + "; gain trend " + fixed(curve->trend_per_day, 4)
                + " dB per day; bins bridged " + std::to_string(curve->bins_interpolated) + "; intervals "
                + std::to_string(content.interval_seconds) + " s");
        content.attribute("qdc_days", join(used, " "));
    }
    content.attribute("date_created", iso_time(now));
    content.attribute("creator_name", "riometer-report export");
    content.attribute("software_version", "riometer-report " RIOMETER_VERSION);
    content.attribute("source", "riometer log " + log.path().filename().string());
    return true;
}

// The file name of a day: CODE-YYYYMMDD.nc or .csv.
std::string file_name_of(const export_settings& settings, std::int64_t day)
{
    std::string name = day_name(day);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return settings.setup.code() + "-" + name + (settings.csv ? ".csv" : ".nc");
}

} // namespace

int run_export(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::int64_t now)
{
    const context here{out, err, "export"};
    command_line line;
    if (const std::optional<int> done = read_command_line(here, arguments,
            {"--day", "--last", "--from", "--to", "--out", "--format", "--station", "--longitude", "--days",
                "--calibration"},
            export_help, line, {"--centred", "--force"}))
        return *done;
    std::string error;
    const auto option = [&line](const char* name) {
        const auto found = line.options.find(name);
        return found == line.options.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
    };

    export_settings settings;
    settings.csv = !netcdf_available();
    if (const std::optional<std::string> format = option("--format")) {
        if (*format == "csv")
            settings.csv = true;
        else if (*format == "netcdf" && netcdf_available())
            settings.csv = false;
        else if (*format == "netcdf")
            return here.usage_error(netcdf_unavailable_reason());
        else
            return here.usage_error("--format wants netcdf or csv, not '" + *format + "'");
    }

    // The days asked for.
    std::optional<std::int64_t> named_day, from, to, last;
    const struct {
        const char* name;
        std::optional<std::int64_t>& into;
    } day_options[] = {{"--day", named_day}, {"--from", from}, {"--to", to}};
    for (const auto& each : day_options)
        if (const std::optional<std::string> text = option(each.name)) {
            each.into = parse_day(*text);
            if (!each.into)
                return here.usage_error(std::string(each.name) + " wants a day as YYYY-MM-DD, not '" + *text + "'");
        }
    if (const std::optional<std::string> text = option("--last")) {
        last = parse_integer(*text, 1, 3660);
        if (!last)
            return here.usage_error("--last wants a number of days from 1 to 3660, not '" + *text + "'");
    }
    if (named_day && (last || from || to))
        return here.usage_error("--day excludes --last, --from and --to");
    if (last && (from || to))
        return here.usage_error("--last excludes --from and --to");
    if (from && to && *from > *to)
        return here.usage_error("--from " + day_name(*from) + " comes after --to " + day_name(*to));

    const std::filesystem::path path
        = line.operands.empty() ? default_snapshot_path() : std::filesystem::path(line.operands.front());
    if (const std::optional<int> done = read_setup(here, line, path, settings.setup))
        return *done;

    record newest;
    std::optional<log_file> log = open_log_with_records(path, newest, error);
    if (!log)
        return here.failure(error);

    const std::filesystem::path folder = option("--out").value_or(".");
    if (std::string folder_error; !prepare_output_folder(folder, path, "", folder_error))
        return here.failure(folder_error);

    // The first record's day bounds the default and an open --from; read only when needed.
    record first = newest;
    if (!named_day && !last && !from) {
        rejected_lines first_rejected;
        scan_forward(*log, scan_start{}, first_rejected, [&first](const record& found, std::int64_t) {
            first = found;
            return false;
        });
    }
    const std::int64_t newest_day = day_of(newest.time);
    const std::int64_t first_day = std::min(day_of(first.time), newest_day);
    const std::int64_t today = day_of(now);
    std::int64_t low = first_day;
    std::int64_t high = newest_day;
    if (named_day) {
        low = high = *named_day;
    } else if (last) {
        low = newest_day - *last + 1;
    } else {
        low = from.value_or(first_day);
        high = to.value_or(newest_day);
    }
    const bool chosen = named_day || last || from || to;

    rejected_lines rejected;
    quiet_day_reading::known_days known;
    if (high > low)
        keep_freed_memory_for_reuse();
    // Each day's file is made and written on threads of its own while the next days are read, at
    // most four at a time, so that the files' columns, their flushes to the disk and the next
    // days' reading share both processors (two at a time left one idle much of the time). What a
    // day says (its notes, then its line or its failure) is said in day order, once the days before
    // it are settled, so that the output is what one day after another gives.
    struct pending_day {
        std::string notes;                // what making the day said on standard error
        std::future<std::string> writing; // the failure, empty once written; none for a day without a file
        std::string written_line;
    };
    constexpr std::size_t most_files_in_flight = 4;
    std::deque<pending_day> pending;
    // Says the oldest pending day; false when its file could not be written.
    const auto settle_oldest = [&]() {
        pending_day oldest = std::move(pending.front());
        pending.pop_front();
        err << oldest.notes;
        if (!oldest.writing.valid())
            return true;
        const std::string problem = oldest.writing.get();
        if (!problem.empty()) {
            here.failure(problem);
            return false;
        }
        out << oldest.written_line;
        return true;
    };
    // Says every pending day, the files written after a failure too; false after any failure.
    const auto settle = [&]() {
        bool all_written = true;
        while (!pending.empty())
            all_written = settle_oldest() && all_written;
        return all_written;
    };
    for (std::int64_t day = low; day <= high; ++day) {
        if (!named_day && day >= today) {
            if (!settle())
                return 1;
            here.note(day_name(day) + " is still in progress: written only when named with --day");
            continue;
        }
        const std::filesystem::path target = folder / file_name_of(settings, day);
        std::error_code exists_error;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, exists_error))
            && line.switches.count("--force") == 0) {
            if (!settle())
                return 1;
            if (chosen)
                here.note(target.string() + " exists: left alone (--force replaces it)");
            continue;
        }
        auto content = std::make_shared<export_content>();
        auto columns = std::make_shared<record_columns>();
        std::ostringstream held; // what the day says, said after the days before are settled
        const context holding{out, held, "export"};
        bool made = false;
        try {
            made = make_content(holding, settings, *log, day, now, rejected, known, *content, *columns);
        } catch (...) {
            settle();
            err << held.str();
            throw;
        }
        if (!made) {
            settle();
            err << held.str();
            return 1;
        }
        if (content->time.empty() && named_day) {
            if (!settle())
                return 1;
            err << held.str();
            return here.failure("no record dated " + day_name(day) + " in " + path.string());
        }
        if (pending.size() >= most_files_in_flight && !settle_oldest()) {
            settle();
            err << held.str();
            return 1;
        }
        pending_day made_day{held.str(), {}, {}};
        if (!content->time.empty()) {
            made_day.written_line
                = "wrote " + target.string() + " (" + std::to_string(content->time.size()) + " records)\n";
            made_day.writing = std::async(std::launch::async, [content, columns, target, csv = settings.csv, day]() {
                fill_record_columns(*columns, *content);
                std::string problem;
                if (csv) {
                    if (!write_file_into_place(
                            target, [&content](const file_bytes_sink& put) { return write_csv(*content, put); },
                            problem))
                        return problem;
                    return std::string();
                }
                if (!write_netcdf(*content, target, problem))
                    return "cannot make the netCDF file of " + day_name(day) + ": " + problem;
                return std::string();
            });
        }
        pending.push_back(std::move(made_day));
    }
    if (!settle())
        return 1;
    rejected.report(err);
    return 0;
}

} // namespace report
