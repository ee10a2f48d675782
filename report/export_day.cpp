// One day of `export`; see export_day.h.
#include "export_day.h"

#include "calibration.h"
#include "civil_time.h"
#include "recording_units.h"
#include "text_file.h"
#include "text_format.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>

namespace report {

namespace {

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
        return content.time.size() <= most_records_a_day;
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

// The per-record columns, through the one path every command takes (sky_of_records): each value
// kept as the float that prints as `absorption` prints the double, so that the files say to the
// last digit what it says at the same resolution.
void fill_record_columns(const record_columns& columns, export_content& content)
{
    const std::size_t records = content.time.size();
    if (!content.with_sky) {
        if (!content.calibrated)
            return;
        content.power.reserve(records);
        for (std::size_t i = 0; i < records; ++i)
            content.power.push_back(float_printing_as(columns.powers.power(content.time[i], content.raw[i]), 3));
        return;
    }
    content.power.reserve(records);
    content.qdc.reserve(records);
    content.absorption.reserve(records);
    content.flags.reserve(records);
    const screened_records day{columns.day, *columns.clock, columns.records, columns.marks};
    sky_of_records(day, *columns.curve, columns.powers, [&content](std::size_t, const record_sky& sky) {
        content.power.push_back(float_printing_as(sky.power, 3));
        content.qdc.push_back(float_printing_as(sky.qdc, 3));
        content.absorption.push_back(float_printing_as(sky.absorption, 3));
        content.flags.push_back(static_cast<std::uint8_t>(sky.flags));
    });
    export_intervals& intervals = content.intervals;
    const std::int64_t begin = day_start(columns.day);
    absorption_of(
        day, *columns.curve, columns.units, content.interval_seconds, [&](const absorption_interval& interval) {
            intervals.start.push_back(begin + interval.start);
            intervals.raw_mean.push_back(float_printing_as(interval.raw_mean, 2));
            intervals.power.push_back(float_printing_as(interval.power_dbm, 3));
            intervals.qdc.push_back(float_printing_as(interval.qdc_dbm, 3));
            intervals.absorption.push_back(float_printing_as(interval.absorption_db, 3));
            intervals.flags.push_back(static_cast<std::uint8_t>(interval.flags));
        });
}

// Reads the day: with the sky, the day and its curve's window days (into `reading`), else the
// day's records alone straight into the content's columns. False (said on err) when the log holds
// more than the logger can have written.
bool read_day(const command_context& here, export_settings& settings, const log_file& log, std::int64_t day,
    bool with_sky, rejected_lines& rejected, quiet_day_reading::known_days& known, export_content& content,
    std::optional<quiet_day_reading>& reading)
{
    std::int64_t last_offset = 0;
    std::string error;
    if (with_sky) {
        std::optional<std::vector<recording_units>> window_units
            = recording_units::of_window(settings.setup, day, error);
        if (!window_units) {
            here.failure(error);
            return false;
        }
        reading.emplace(day, settings.setup.window, *settings.setup.longitude, std::move(*window_units));
        reading->reuse(known);
        if (!read_for_curve(log, *reading, rejected, last_offset, error)) {
            here.failure(error);
            return false;
        }
        reading->hand_on(known);
        known.erase(known.begin(), known.lower_bound(day + 1 - settings.setup.window.before));
    } else {
        read_plain_day(log, day, rejected, last_offset, content);
        if (content.time.size() > most_records_a_day) {
            here.failure(too_many_records());
            return false;
        }
    }
    rejected.count_only_from(last_offset + 1);
    if (reading) {
        const std::int64_t begin = day_start(day);
        const std::vector<timed_value>& records = reading->day_records();
        content.time.reserve(records.size());
        content.raw.reserve(records.size());
        for (const timed_value& each : records) {
            content.time.push_back(begin + each.second);
            content.raw.push_back(static_cast<std::int16_t>(each.value));
        }
    }
    return true;
}

// The metadata, the same in both formats: the station, the day's units and their tables, and how
// the curve was made.
void describe_day(const export_settings& settings, const log_file& log, std::int64_t day, std::int64_t now,
    const recording_units& units, const std::optional<quiet_day_curve>& curve, export_content& content)
{
    const std::optional<double>& longitude = settings.setup.longitude;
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
    for (std::size_t part = 0; part < units.parts(); ++part) {
        if (units.records(part) == 0)
            continue;
        const unit_span& span = units.span(part);
        const unit_identity* unit = span.unit;
        if (unit == nullptr) {
            unknown_unit = true;
            continue;
        }
        if (std::find(serials.begin(), serials.end(), unit->serial) == serials.end()) {
            serials.push_back(unit->serial);
            models.push_back(unit->model);
        }
        simulated = simulated || unit->simulated();
        periods.push_back(iso_time(span.from) + " to " + iso_time(span.end) + " " + unit->model + " " + unit->serial
            + (unit->simulated() ? " (SIMULATED)" : ""));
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
    for (const std::filesystem::path& source : units.sources())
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
}

} // namespace

bool make_content(const command_context& here, export_settings& settings, const log_file& log, std::int64_t day,
    rejected_lines& rejected, quiet_day_reading::known_days& known, export_content& content, record_columns& columns)
{
    content.day = day;
    const std::int64_t begin = day_start(day);
    const std::int64_t end = begin + seconds_per_day;

    // The units of the day and the calibration each takes. Whether every unit that recorded has a
    // table decides whether the day is read with its sky; counted over the records once read.
    std::string error;
    std::optional<recording_units> units = recording_units::with_tables(settings.setup, begin, end, error);
    if (!units) {
        here.failure(error);
        return false;
    }
    recording_units found = *units;
    found.find_recording_parts(log);
    const std::optional<double>& longitude = settings.setup.longitude;

    std::optional<quiet_day_reading> reading;
    if (!read_day(here, settings, log, day, longitude && found.calibrated(), rejected, known, content, reading))
        return false;
    const std::size_t records = content.time.size();
    if (records == 0)
        return true;

    // Each record's power through its own unit's table (filled in by fill_record_columns); the
    // curve in the table of the unit that recorded most of the day.
    for (const std::int64_t time : content.time)
        units->count(time);
    content.calibrated = units->calibrated();
    if (content.calibrated)
        columns.powers = settings.setup.powers_of(*units);

    std::optional<quiet_day_curve> curve;
    if (reading && content.calibrated) {
        std::string why;
        curve = reading->curve(units->main_table(), why);
        if (!curve)
            here.note(day_name(day) + " has no quiet-day curve: " + why);
    }
    if (curve) {
        content.with_sky = true;
        columns.curve = curve;
        columns.day = day;
        columns.clock = reading->clock();
        columns.records = reading->day_records();
        columns.marks = reading->day_marks();
    }
    describe_day(settings, log, day, here.now, *units, curve, content);
    columns.units = std::move(*units);
    return true;
}

std::string export_file_name(const std::string& code, std::int64_t day, bool csv)
{
    std::string name = day_name(day);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return code + "-" + name + (csv ? ".csv" : ".nc");
}

std::string file_name_of(const export_settings& settings, std::int64_t day)
{
    return export_file_name(settings.setup.code(), day, settings.csv);
}

std::string finish_and_write(
    const record_columns& columns, export_content& content, const std::filesystem::path& target, bool csv)
{
    fill_record_columns(columns, content);
    std::string problem;
    if (csv) {
        if (!write_file_into_place(
                target, [&content](const file_bytes_sink& put) { return write_csv(content, put); }, problem))
            return problem;
        return std::string();
    }
    if (!write_netcdf(content, target, problem))
        return "cannot make the netCDF file of " + day_name(content.day) + ": " + problem;
    return std::string();
}

} // namespace report
