// A day's file as netCDF-4, following the CF conventions (1.8: a discrete sampling geometry time
// series) with the ACDD-1.3 attributes; see export_content.h.
//
// Written through the netCDF library, the format's reference implementation, which makes the
// layout its readers rely on: variables and attributes in the order they were made (ncdump lists
// them so, and changing a file in place, with ncatted or netCDF4-python, needs that order kept),
// dimension scales, `_NCProperties` naming the library's version. The library is loaded when the
// first file is written (platform/netcdf_library.h), so that no other command pays for its forty
// shared libraries, and it is not safe on two threads at once: of the files the export has in
// flight, one at a time is made, under one lock from its creation to its close; putting it on the
// disk waits outside the lock.
//
// The library makes the file itself, under the temporary name beside the target that every file
// of the report is written under (make_file_into_place, text_file.h): created new and exclusively
// (NC_NOCLOBBER), then put on the disk and renamed into place, or removed if anything failed. It
// is not made in memory: the library's files made in memory lack the creation order, and could not
// be changed in place. Nothing in the file records when it was made but `date_created`: a day
// exported again by the same libraries differs in that attribute alone (its text, and the checksum
// of the block of the file's metadata that holds it).
#include "export_content.h"

#include "platform/netcdf_library.h"
#include "platform/new_file.h"
#include "text_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <mutex>
#include <vector>

namespace report {

bool netcdf_available()
{
    return true;
}

std::string netcdf_unavailable_reason()
{
    return {};
}

namespace {

// The library's calls run one file at a time.
std::mutex one_file_at_a_time;

// The file being made and the first failure in making it; every call after a failure does
// nothing, so the whole file is written as one sequence and checked once at its end. A file not
// closed whole is abandoned and removed.
class netcdf_file {
public:
    netcdf_file(const netcdf_calls& nc, const std::filesystem::path& path) : nc_(nc), path_(path) { }
    netcdf_file(const netcdf_file&) = delete;
    netcdf_file& operator=(const netcdf_file&) = delete;
    ~netcdf_file()
    {
        if (open_)
            nc_.nc_abort(id_);
        if (created_ && !whole_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    // Creates the file, new: false when anything is in its place (`existed`) or it cannot be made.
    bool create(bool& existed, std::string& reason)
    {
        const int status = nc_.nc_create(path_.c_str(), NC_NETCDF4 | NC_NOCLOBBER, &id_);
        existed = status == NC_EEXIST;
        if (status != NC_NOERR) {
            reason = nc_.nc_strerror(status);
            return false;
        }
        open_ = created_ = true;
        return true;
    }

    // Takes the status of a call; false once anything has failed.
    bool check(int status, const char* where)
    {
        if (ok() && status != NC_NOERR) {
            status_ = status;
            where_ = where;
        }
        return ok();
    }
    bool ok() const { return status_ == NC_NOERR; }

    // A dimension of `length`; one of no length (a day without 10-second intervals) can only be
    // netCDF's unlimited dimension, at length 0.
    int dimension(const char* name, std::size_t length)
    {
        int id = -1;
        if (check(ok() ? nc_.nc_def_dim(id_, name, length, &id) : NC_NOERR, name))
            empty_.push_back(length == 0);
        return id;
    }

    // A variable along `dimensions`, stored in one piece as the day is written whole (along an
    // empty dimension in the library's chunks, as an unlimited one must be), with its long name
    // and, when given, its units. Filled with `fill` where no value is written, else never filled:
    // every value is written.
    template <typename Fill = float>
    int variable(const char* name, nc_type type, std::vector<int> dimensions, std::optional<Fill> fill,
        const char* long_name, const char* units = nullptr)
    {
        int id = -1;
        const bool any_empty = std::any_of(dimensions.begin(), dimensions.end(),
            [this](int dimension) { return empty_.at(static_cast<std::size_t>(dimension)); });
        if (!check(ok() ? nc_.nc_def_var(id_, name, type, static_cast<int>(dimensions.size()), dimensions.data(), &id)
                        : NC_NOERR,
                name)
            || (type != NC_STRING && !any_empty
                && !check(nc_.nc_def_var_chunking(id_, id, NC_CONTIGUOUS, nullptr), name)))
            return id;
        // A text's fill is the library's own (no text); a number's is `fill`, or none.
        if (type != NC_STRING)
            check(fill ? nc_.nc_def_var_fill(id_, id, 0, &*fill) : nc_.nc_def_var_fill(id_, id, NC_NOFILL, nullptr),
                name);
        text(id, "long_name", long_name);
        if (units != nullptr)
            text(id, "units", units);
        return id;
    }

    // A text attribute (netCDF's char type); of `variable`, or of the file (NC_GLOBAL).
    void text(int variable, const char* name, const std::string& value)
    {
        if (ok())
            check(nc_.nc_put_att_text(id_, variable, name, value.size(), value.data()), name);
    }
    void numbers(int variable, const char* name, const std::vector<double>& values)
    {
        if (ok())
            check(nc_.nc_put_att_double(id_, variable, name, NC_DOUBLE, values.size(), values.data()), name);
    }
    void numbers(int variable, const char* name, const std::vector<short>& values)
    {
        if (ok())
            check(nc_.nc_put_att_short(id_, variable, name, NC_SHORT, values.size(), values.data()), name);
    }
    void numbers(int variable, const char* name, const std::vector<unsigned char>& values)
    {
        if (ok())
            check(nc_.nc_put_att_uchar(id_, variable, name, NC_UBYTE, values.size(), values.data()), name);
    }

    // Ends the definitions; the values follow.
    void end_definitions() { check(ok() ? nc_.nc_enddef(id_) : NC_NOERR, "definitions"); }

    void values(int variable, const char* name, const std::vector<std::int64_t>& values)
    {
        static_assert(sizeof(long long) == sizeof(std::int64_t));
        if (ok() && !values.empty())
            check(nc_.nc_put_var_longlong(id_, variable, reinterpret_cast<const long long*>(values.data())), name);
    }
    void values(int variable, const char* name, const std::vector<std::int16_t>& values)
    {
        if (ok() && !values.empty())
            check(nc_.nc_put_var_short(id_, variable, values.data()), name);
    }
    void values(int variable, const char* name, const std::vector<float>& values)
    {
        if (ok() && !values.empty())
            check(nc_.nc_put_var_float(id_, variable, values.data()), name);
    }
    void values(int variable, const char* name, const std::vector<std::uint8_t>& values)
    {
        if (ok() && !values.empty())
            check(nc_.nc_put_var_uchar(id_, variable, values.data()), name);
    }
    void value(int variable, const char* name, double value)
    {
        if (ok())
            check(nc_.nc_put_var_double(id_, variable, &value), name);
    }
    void value(int variable, const char* name, const std::string& value)
    {
        const char* text = value.c_str();
        if (ok())
            check(nc_.nc_put_var_string(id_, variable, &text), name);
    }

    // Closes the file, written whole; false with the first failure's reason.
    bool close(std::string& reason)
    {
        if (ok()) {
            open_ = false;
            check(nc_.nc_close(id_), "close");
        }
        if (!ok()) {
            reason = std::string(nc_.nc_strerror(status_)) + " (" + where_ + ")";
            return false;
        }
        whole_ = true;
        return true;
    }

private:
    const netcdf_calls& nc_;
    std::filesystem::path path_;
    int id_ = -1;
    bool created_ = false;
    bool open_ = false;
    bool whole_ = false;
    std::vector<bool> empty_; // of each dimension, by its number
    int status_ = NC_NOERR;
    std::string where_;
};

// A file of the day: one time series of the station (CF's discrete sampling geometry, each
// variable along (station, time) with a station of length one), so that the files of any number
// of days join along time and the 10-second files of several stations along station too.
void write_day(netcdf_file& file, const export_content& content, export_part part)
{
    for (const export_attribute& each : content.attributes_of(part)) {
        if (!each.numbers.empty())
            file.numbers(NC_GLOBAL, each.name.c_str(), each.numbers);
        else
            file.text(NC_GLOBAL, each.name.c_str(), each.text);
    }

    const bool records = part == export_part::records;
    const export_intervals& intervals = content.intervals;
    const int station = file.dimension("station", 1);
    const int times = file.dimension("time", records ? content.time.size() : intervals.start.size());
    const std::optional<float> nan = std::numeric_limits<float>::quiet_NaN();
    const std::optional<float> no_fill;

    const int time = file.variable("time", NC_INT64, {times}, no_fill,
        records ? "time of the record (UTC)" : "start of the interval (UTC)", "seconds since 1970-01-01 00:00:00 UTC");
    file.text(time, "calendar", "standard");
    file.text(time, "standard_name", "time");
    file.text(time, "axis", "T");
    if (!records)
        file.text(time, "comment",
            "every " + std::to_string(content.interval_seconds)
                + "-second interval of the day; an interval without records has missing values");
    const int code = file.variable("station", NC_STRING, {station}, no_fill, "station code");
    file.text(code, "cf_role", "timeseries_id");
    std::string coordinates;
    const auto position = [&](const char* name, const std::optional<double>& degrees, const char* units) {
        if (!degrees)
            return -1;
        const int made = file.variable(name, NC_DOUBLE, {station}, std::optional<double>(), name, units);
        file.text(made, "standard_name", name);
        coordinates += (coordinates.empty() ? "" : " ") + std::string(name);
        return made;
    };
    const int latitude = position("latitude", content.latitude, "degrees_north");
    const int longitude = position("longitude", content.longitude, "degrees_east");

    // The day's values: along (station, time), naming the station's position.
    const auto data
        = [&](const char* name, nc_type type, auto fill, const char* long_name, const char* units = nullptr) {
              const int made = file.variable(name, type, {station, times}, fill, long_name, units);
              if (!coordinates.empty())
                  file.text(made, "coordinates", coordinates);
              return made;
          };
    int first = -1, power = -1, qdc = -1, absorption = -1, flags = -1;
    if (records) {
        first = data("raw", NC_SHORT, no_fill, "raw value as logged", "1");
        file.text(first, "comment",
            "the converter's signed 16-bit count as the logger recorded it; -32768 and 32767 are the converter's "
            "limits: a value there is clipped and says nothing of the power");
        file.numbers(first, "valid_range", std::vector<short>{-32768, 32767});
    } else {
        first = data(
            "raw_mean", NC_FLOAT, nan, "mean raw value of the interval, clipped records and bursts left out", "1");
    }
    if (content.calibrated) {
        power = data("power", NC_FLOAT, nan, records ? "received power" : "received power of the interval", "dBm");
        file.text(power, "comment",
            records ? "the raw value through the unit's calibration table; missing outside it and at the converter's "
                      "limits"
                    : "the mean raw value through the table of the unit that recorded most of the interval");
    }
    if (content.with_sky) {
        qdc = data("qdc", NC_FLOAT, nan, records ? "quiet-day curve" : "quiet-day curve of the interval", "dBm");
        absorption = data("absorption", NC_FLOAT, nan,
            records ? "cosmic noise absorption" : "cosmic noise absorption of the interval", "dB");
        file.text(absorption, "comment", "qdc minus power; positive when the sky absorbs");
        // An interval without records has no flags: the fill value; every record has its own.
        flags = data("flags", NC_UBYTE,
            records ? std::optional<unsigned char>() : std::optional<unsigned char>(export_no_flags),
            records ? "quality flags of the absorption" : "quality flags of the interval");
        file.numbers(flags, "flag_masks", std::vector<unsigned char>{1, 2, 4, 8});
        file.text(flags, "flag_meanings", export_flag_meanings);
        file.text(flags, "comment",
            records ? "a record's own flags: clipped (at the converter's limits), interference (screened as a spike "
                      "or burst), thin_quiet_day_curve (the curve rests on fewer than 3 days there); "
                      "partial_interval is for the 10-second intervals only"
                    : "clipped (a record at the converter's limits), interference (a spike or burst), "
                      "partial_interval (fewer than half the records), thin_quiet_day_curve (the curve rests on "
                      "fewer than 3 days there)");
    }
    file.end_definitions();

    file.values(time, "time", records ? content.time : intervals.start);
    file.value(code, "station", content.station);
    if (latitude >= 0)
        file.value(latitude, "latitude", *content.latitude);
    if (longitude >= 0)
        file.value(longitude, "longitude", *content.longitude);
    if (records)
        file.values(first, "raw", content.raw);
    else
        file.values(first, "raw_mean", intervals.raw_mean);
    if (content.calibrated)
        file.values(power, "power", records ? content.power : intervals.power);
    if (content.with_sky) {
        file.values(qdc, "qdc", records ? content.qdc : intervals.qdc);
        file.values(absorption, "absorption", records ? content.absorption : intervals.absorption);
        file.values(flags, "flags", records ? content.flags : intervals.flags);
    }
}

} // namespace

bool write_netcdf(
    const export_content& content, export_part part, const std::filesystem::path& target, std::string& error)
{
    const netcdf_calls* nc = netcdf_library(error);
    if (nc == nullptr)
        return false;
    return make_file_into_place(
        target,
        [&](const std::filesystem::path& temporary, bool& existed, std::string& reason) {
            {
                const std::lock_guard lock(one_file_at_a_time);
                netcdf_file file(*nc, temporary);
                if (!file.create(existed, reason))
                    return false;
                write_day(file, content, part);
                if (!file.close(reason))
                    return false;
            }
            if (put_on_disk(temporary, reason))
                return true;
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        },
        error);
}

} // namespace report
