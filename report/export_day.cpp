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

constexpr std::string_view conventions = "CF-1.8, ACDD-1.3";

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
    scan_stretch(
        log, begin, begin + seconds_per_day, rejected,
        [&](const record& found, std::int64_t offset) {
            if (found.time >= begin && found.time < begin + seconds_per_day) {
                content.time.push_back(found.time);
                content.raw.push_back(static_cast<std::int16_t>(found.value));
            }
            last_offset = offset;
            return content.time.size() <= most_records_a_day;
        },
        [&] {
            content.time.clear();
            content.raw.clear();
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
    // Every interval of the day, those without records missing, so that days and stations share
    // one grid of intervals.
    export_intervals& intervals = content.intervals;
    const std::int64_t begin = day_start(columns.day);
    const std::size_t grid = static_cast<std::size_t>(seconds_per_day / content.interval_seconds);
    const float missing = std::numeric_limits<float>::quiet_NaN();
    intervals.start.resize(grid);
    for (std::size_t i = 0; i < grid; ++i)
        intervals.start[i] = begin + static_cast<std::int64_t>(i) * content.interval_seconds;
    for (std::vector<float>* column : {&intervals.raw_mean, &intervals.power, &intervals.qdc, &intervals.absorption})
        column->assign(grid, missing);
    intervals.flags.assign(grid, export_no_flags);
    absorption_of(
        day, *columns.curve, columns.units, content.interval_seconds, [&](const absorption_interval& interval) {
            const std::size_t i = static_cast<std::size_t>(interval.start / content.interval_seconds);
            if (i >= grid)
                return;
            intervals.raw_mean[i] = float_printing_as(interval.raw_mean, 2);
            intervals.power[i] = float_printing_as(interval.power_dbm, 3);
            intervals.qdc[i] = float_printing_as(interval.qdc_dbm, 3);
            intervals.absorption[i] = float_printing_as(interval.absorption_db, 3);
            intervals.flags[i] = static_cast<std::uint8_t>(interval.flags);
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
        // The days the next day's reading may want: its window's, and those its curve may reach
        // back to.
        known.erase(known.begin(),
            known.lower_bound(day + 1 - std::max<std::int64_t>(settings.setup.window.before, farthest_reach_days)));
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

// A span of time as ISO 8601 gives it: P1D, PT23H59M59S, PT10S.
std::string iso_duration(std::int64_t seconds)
{
    std::string text = "P";
    if (seconds >= seconds_per_day)
        text += std::to_string(seconds / seconds_per_day) + "D";
    seconds %= seconds_per_day;
    if (seconds == 0)
        return text == "P" ? "PT0S" : text;
    text += "T";
    const struct {
        std::int64_t length;
        char letter;
    } parts[] = {{3600, 'H'}, {60, 'M'}, {1, 'S'}};
    for (const auto& part : parts)
        if (seconds >= part.length) {
            text += std::to_string(seconds / part.length) + part.letter;
            seconds %= part.length;
        }
    return text;
}

// The usual spacing of the day's records: the median step between two time stamps.
std::int64_t usual_step(const std::vector<std::int64_t>& time)
{
    if (time.size() < 2)
        return 1;
    std::vector<std::int64_t> steps(time.size() - 1);
    for (std::size_t i = 1; i < time.size(); ++i)
        steps[i - 1] = time[i] - time[i - 1];
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    return std::max<std::int64_t>(steps[steps.size() / 2], 1);
}

// Numbers as an attribute: doubles in netCDF, their shortest texts in CSV.
export_attribute numbers(std::string name, const std::vector<double>& values)
{
    std::vector<std::string> texts;
    for (const double value : values)
        texts.push_back(shortest(value));
    return {std::move(name), join(texts, " "), values};
}

// The calibration tables the day's records went through, each with the units that took it and its
// pairs, named by the table's file name alone (where it lay is the exporting machine's business).
void describe_tables(const recording_units& units, std::vector<export_attribute>& attributes)
{
    std::vector<std::filesystem::path> files;
    std::vector<std::vector<std::string>> serials;
    std::vector<const calibration*> tables;
    for (std::size_t part = 0; part < units.parts(); ++part) {
        if (units.records(part) == 0 || units.table(part) == nullptr || !units.table_file(part))
            continue;
        const std::size_t at
            = static_cast<std::size_t>(std::find(files.begin(), files.end(), *units.table_file(part)) - files.begin());
        if (at == files.size()) {
            files.push_back(*units.table_file(part));
            serials.emplace_back();
            tables.push_back(units.table(part));
        }
        const unit_identity* unit = units.span(part).unit;
        const std::string serial = unit == nullptr ? "unknown" : unit->serial;
        if (std::find(serials[at].begin(), serials[at].end(), serial) == serials[at].end())
            serials[at].push_back(serial);
    }
    // A file's name is whatever bytes its file system holds; the files carry UTF-8.
    std::vector<std::string> names;
    bool replaced = false;
    for (const std::filesystem::path& file : files)
        names.push_back(valid_utf8(file.filename().string(), replaced));
    attributes.push_back({"calibration_source", names.empty() ? "none" : join(names, ", "), {}});
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string prefix = "calibration_" + std::to_string(i + 1) + "_";
        std::vector<double> raw, dbm;
        for (const auto& [value, power] : tables[i]->pairs()) {
            raw.push_back(value);
            dbm.push_back(power);
        }
        attributes.push_back({prefix + "file", names[i], {}});
        attributes.push_back({prefix + "units", join(serials[i], ", "), {}});
        attributes.push_back(numbers(prefix + "raw", raw));
        attributes.push_back(numbers(prefix + "dbm", dbm));
    }
}

// The metadata, the same in both formats: what the file is (ACDD's discovery attributes, from the
// station file where they name people and terms, never made up), the station, when and how often,
// the day's units and their tables, how the curve was made, and who made the file.
void describe_day(const export_settings& settings, const log_file& log, std::int64_t day, std::int64_t now,
    const recording_units& units, const std::optional<quiet_day_curve>& curve, export_content& content)
{
    const std::optional<double>& longitude = settings.setup.longitude;
    const station_description& station = settings.setup.station;
    const std::string code = settings.setup.code();
    content.station = code;
    content.latitude = station.latitude;
    content.longitude = longitude;

    for (const export_part part : {export_part::records, export_part::intervals}) {
        const bool records = part == export_part::records;
        if (!records && !content.with_sky)
            break;
        std::vector<export_attribute>& attributes = records ? content.attributes : content.interval_attributes;
        const auto add = [&attributes](std::string name, std::string text) {
            attributes.push_back({std::move(name), std::move(text), {}});
        };
        const auto add_number = [&attributes](std::string name, double value) {
            attributes.push_back(numbers(std::move(name), {value}));
        };
        const auto add_given = [&add](const char* name, const std::string& text) {
            if (!text.empty())
                add(name, text);
        };
        std::string stem = file_name_of(settings, day, part);
        stem.erase(stem.rfind('.'));
        add("Conventions", std::string(conventions)); // first: a CSV file's first line (day_file_state)
        add("featureType", "timeSeries");
        if (!station.naming_authority.empty()) {
            add("id", station.naming_authority + ":" + stem);
            add("naming_authority", station.naming_authority);
        }
        add("title",
            "Riometer " + (station.name.empty() ? code : station.name) + ", " + day_name(day)
                + (records ? "" : ", " + std::to_string(content.interval_seconds) + "-second intervals"));
        add("summary",
            records ? std::string("Cosmic radio noise received by a riometer, one record about every 1.1 s: the raw "
                                  "value as logged")
                    + (content.calibrated ? ", the power in dBm" : "")
                    + (content.with_sky ? ", the quiet-day curve and the cosmic noise absorption" : "") + "."
                    : "Cosmic noise absorption measured by a riometer, in " + std::to_string(content.interval_seconds)
                    + "-second intervals: each interval's mean raw value, its power in dBm, the quiet-day curve and "
                      "the absorption.");
        add("keywords", "riometer, cosmic noise absorption, ionospheric absorption, ionosphere, cosmic radio noise");
        add_given("institution", station.institution);
        add_given("license", station.license);
        add("station_code", code);
        add_given("station_name", station.name);
        if (station.latitude) {
            add_number("geospatial_lat_min", *station.latitude);
            add_number("geospatial_lat_max", *station.latitude);
            add("geospatial_lat_units", "degrees_north");
        }
        if (longitude) {
            add_number("geospatial_lon_min", *longitude);
            add_number("geospatial_lon_max", *longitude);
            add("geospatial_lon_units", "degrees_east");
        }
        if (station.frequency_mhz)
            add_number("frequency_mhz", *station.frequency_mhz);
        add_given("beam", station.beam);
        // The records file covers its first record to its last; the 10-second file the whole day.
        const std::int64_t from = records ? content.time.front() : day_start(day);
        const std::int64_t to = records ? content.time.back() : day_start(day) + seconds_per_day;
        add("time_coverage_start", iso_time(from));
        add("time_coverage_end", iso_time(to));
        add("time_coverage_duration", iso_duration(to - from));
        add("time_coverage_resolution", iso_duration(records ? usual_step(content.time) : content.interval_seconds));

        std::vector<std::string> models, serials, periods;
        bool simulated = false;
        bool unknown_unit = false;
        for (std::size_t each = 0; each < units.parts(); ++each) {
            if (units.records(each) == 0)
                continue;
            const unit_span& span = units.span(each);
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
            add("unit_serial", join(serials, ", "));
            add("unit_model", join(models, ", "));
            add("unit_periods", join(periods, "; ") + (unknown_unit ? "; the rest by an unknown unit" : ""));
            add("simulated", simulated ? "yes" : "no");
            if (simulated)
                add("comment",
                    "SIMULATED DATA: recorded from the logger's simulated unit, not from the sky (see unit_periods)");
        }
        describe_tables(units, attributes);
        if (curve) {
            std::vector<std::string> used;
            for (const quiet_day_curve::day_use& each : curve->days_used)
                used.push_back(day_name(each.day));
            add("qdc_method",
                "screened upper envelope of each sidereal bin's daily medians, Fourier series in local sidereal "
                "time");
            add("qdc_settings",
                "window " + window_text(settings.setup.window) + "; bins " + std::to_string(qdc_bins) + "; harmonics "
                    + std::to_string(curve->harmonics) + "; gain trend " + fixed(curve->trend_per_day, 4)
                    + " dB per day; bins bridged " + std::to_string(curve->bins_interpolated) + "; intervals "
                    + std::to_string(content.interval_seconds) + " s");
            add("qdc_days", join(used, " "));
        }
        add("date_created", iso_time(now));
        add_given("creator_name", station.creator_name);
        add_given("creator_email", station.creator_email);
        add_given("creator_url", station.creator_url);
        add("history", "made by riometer-report " RIOMETER_VERSION " export");
        add("product_version", RIOMETER_VERSION);
        add("software_version", "riometer-report " RIOMETER_VERSION);
        bool replaced = false;
        add("source", "riometer log " + valid_utf8(log.path().filename().string(), replaced));
    }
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

std::string export_file_name(const std::string& code, std::int64_t day, bool csv, export_part part)
{
    std::string name = day_name(day);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return code + "-" + name + (part == export_part::intervals ? "-10s" : "") + (csv ? ".csv" : ".nc");
}

std::string file_name_of(const export_settings& settings, std::int64_t day, export_part part)
{
    return export_file_name(settings.setup.code(), day, settings.csv, part);
}

namespace {

// Whether a netCDF-4 file is there whole: the HDF5 signature, then a superblock whose end of file
// the file reaches. Superblocks 0 and 1 give the end after their base and free-space addresses,
// 2 and 3 after their base and extension addresses.
bool whole_hdf5(const std::string& head, std::int64_t size)
{
    static constexpr std::string_view signature("\x89HDF\r\n\x1a\n", 8);
    if (head.size() < 16 || std::string_view(head).substr(0, 8) != signature)
        return false;
    const auto byte = [&head](std::size_t at) { return static_cast<unsigned char>(head[at]); };
    const unsigned version = byte(8);
    const std::size_t offset_size = version <= 1 ? byte(13) : byte(9);
    const std::size_t base_at = version == 0 ? 24 : version == 1 ? 28 : 12;
    const std::size_t end_at = base_at + 2 * offset_size;
    if (version > 3 || offset_size == 0 || offset_size > 8 || end_at + offset_size > head.size())
        return false;
    const auto address = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = offset_size; i-- > 0;)
            value = value << 8 | byte(at + i);
        return value;
    };
    const std::uint64_t end = address(base_at) + address(end_at);
    return end > 8 && end <= static_cast<std::uint64_t>(size);
}

} // namespace

day_file day_file_state(const std::filesystem::path& records_file, std::int64_t day, bool csv, std::string& what)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(records_file, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return day_file::absent;
    switch (status.type()) {
    case std::filesystem::file_type::regular:
        break;
    case std::filesystem::file_type::symlink:
        what = "a symbolic link";
        return day_file::other;
    case std::filesystem::file_type::directory:
        what = "a folder";
        return day_file::other;
    case std::filesystem::file_type::fifo:
        what = "a FIFO";
        return day_file::other;
    default:
        what = error ? "something that cannot be looked at (" + error.message() + ")" : "not a regular file";
        return day_file::other;
    }
    std::string head(64, '\0');
    std::string tail(256, '\0');
    std::int64_t size = 0;
    std::string reason;
    if (!read_file_ends(records_file, head, tail, size, reason)) {
        what = "a file that cannot be read (" + reason + ")";
        return day_file::other;
    }
    if (size == 0) {
        what = "an empty file";
        return day_file::other;
    }
    bool whole = false;
    if (csv) {
        const std::string first_line = "# Conventions: " + std::string(conventions) + "\n";
        const std::size_t last_line = tail.size() < 2 ? std::string::npos : tail.rfind('\n', tail.size() - 2);
        whole = head.starts_with(first_line) && tail.ends_with('\n') && last_line != std::string::npos
            && tail.compare(last_line + 1, 11, day_name(day) + "T") == 0;
    } else {
        whole = whole_hdf5(head, size);
    }
    if (!whole) {
        what = csv ? "a file that is not a whole CSV export of the day" : "a file that is not a whole netCDF file";
        return day_file::other;
    }
    return day_file::done;
}

std::string finish_and_write(const record_columns& columns, export_content& content,
    const std::filesystem::path& records_file, const std::filesystem::path& intervals_file, bool csv)
{
    fill_record_columns(columns, content);
    // The 10-second file first: the records file, put in place last, says the day is whole.
    for (const export_part part : {export_part::intervals, export_part::records}) {
        const std::filesystem::path& target = part == export_part::records ? records_file : intervals_file;
        if (part == export_part::intervals && !content.with_sky) {
            // A day written again without its sky keeps no 10-second file of an earlier export.
            std::error_code ignored;
            std::filesystem::remove(target, ignored);
            continue;
        }
        std::string problem;
        if (csv) {
            if (!write_file_into_place(
                    target, [&](const file_bytes_sink& put) { return write_csv(content, part, put); }, problem))
                return problem;
        } else if (!write_netcdf(content, part, target, problem)) {
            return "cannot make the netCDF file of " + day_name(content.day) + ": " + problem;
        }
    }
    return std::string();
}

} // namespace report
