// A day as a netCDF-4 file, following the CF conventions (1.8) with the ACDD attribute names where
// they fit; see export_content.h. The file is made in memory and its bytes handed back, so that the
// caller puts them on the disk through the same exclusive temporary file as every other file.
#include "export_content.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace report {

static_assert(sizeof(long long) == sizeof(std::int64_t), "time stamps are handed to the library as long long");

bool netcdf_available()
{
    return true;
}

namespace {

// One place that turns the library's status into a failure with its words.
class netcdf_file {
public:
    bool ok() const { return status_ == NC_NOERR; }
    std::string error() const { return std::string(nc_strerror(status_)) + " (" + where_ + ")"; }

    bool check(int status, const char* where)
    {
        if (ok() && status != NC_NOERR) {
            status_ = status;
            where_ = where;
        }
        return ok();
    }

    int id = -1;

private:
    int status_ = NC_NOERR;
    std::string where_;
};

void text_attribute(netcdf_file& file, int variable, const char* name, const std::string& value)
{
    file.check(nc_put_att_text(file.id, variable, name, value.size(), value.c_str()), name);
}

int define(netcdf_file& file, const char* name, nc_type type, int dimension, const char* long_name, const char* units)
{
    int variable = -1;
    if (!file.check(nc_def_var(file.id, name, type, 1, &dimension, &variable), name))
        return -1;
    text_attribute(file, variable, "long_name", long_name);
    if (units != nullptr)
        text_attribute(file, variable, "units", units);
    return variable;
}

// Every value of these is a real one: no fill value, so no reader masks a valid value.
void no_fill(netcdf_file& file, int variable)
{
    file.check(nc_def_var_fill(file.id, variable, NC_NOFILL, nullptr), "no fill value");
}

void nan_fill(netcdf_file& file, int variable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    file.check(nc_def_var_fill(file.id, variable, 0, &nan), "_FillValue");
}

int time_variable(netcdf_file& file, const char* name, int dimension, const char* long_name)
{
    const int variable = define(file, name, NC_INT64, dimension, long_name, "seconds since 1970-01-01 00:00:00 UTC");
    text_attribute(file, variable, "calendar", "standard");
    text_attribute(file, variable, "standard_name", "time");
    text_attribute(file, variable, "axis", "T");
    no_fill(file, variable);
    return variable;
}

int flags_variable(netcdf_file& file, const char* name, int dimension, const char* long_name)
{
    const int variable = define(file, name, NC_UBYTE, dimension, long_name, nullptr);
    const unsigned char masks[] = {1, 2, 4, 8};
    file.check(nc_put_att_uchar(file.id, variable, "flag_masks", NC_UBYTE, 4, masks), "flag_masks");
    text_attribute(file, variable, "flag_meanings", export_flag_meanings);
    no_fill(file, variable);
    return variable;
}

} // namespace

bool netcdf_bytes(const export_content& content, std::string& bytes, std::string& error)
{
    netcdf_file file;
    if (!file.check(nc_create_mem("day.nc", NC_NETCDF4, 1 << 20, &file.id), "create")) {
        error = file.error();
        return false;
    }
    for (const export_attribute& each : content.attributes) {
        if (each.number)
            file.check(nc_put_att_double(file.id, NC_GLOBAL, each.name.c_str(), NC_DOUBLE, 1, &*each.number),
                each.name.c_str());
        else
            text_attribute(file, NC_GLOBAL, each.name.c_str(), each.text);
    }

    int time_dimension = -1;
    file.check(nc_def_dim(file.id, "time", content.time.size(), &time_dimension), "time dimension");
    const int time = time_variable(file, "time", time_dimension, "time of the record (UTC)");
    const int raw = define(file, "raw", NC_SHORT, time_dimension, "raw value as logged", "1");
    text_attribute(file, raw, "comment",
        "the converter's signed 16-bit count as the logger recorded it; -32768 and 32767 are the converter's "
        "limits: a value there is clipped and says nothing of the power");
    no_fill(file, raw);
    const short limits[] = {-32768, 32767};
    file.check(nc_put_att_short(file.id, raw, "valid_range", NC_SHORT, 2, limits), "valid_range");

    int power = -1, qdc = -1, absorption = -1, flags = -1;
    if (content.calibrated) {
        power = define(file, "power", NC_FLOAT, time_dimension, "received power", "dBm");
        text_attribute(
            file, power, "comment", "the raw value through the unit's calibration table; missing outside it");
        nan_fill(file, power);
    }
    int interval_dimension = -1, interval_time = -1, interval_raw = -1, interval_power = -1, interval_qdc = -1,
        interval_absorption = -1, interval_flags = -1;
    if (content.with_sky) {
        qdc = define(file, "qdc", NC_FLOAT, time_dimension, "quiet-day curve", "dBm");
        nan_fill(file, qdc);
        absorption = define(file, "absorption", NC_FLOAT, time_dimension, "cosmic noise absorption", "dB");
        text_attribute(file, absorption, "comment", "qdc minus power; positive when the sky absorbs");
        nan_fill(file, absorption);
        flags = flags_variable(file, "flags", time_dimension, "quality flags of the absorption");
        text_attribute(file, flags, "comment",
            "a record's own flags: clipped (at the converter's limits), interference (screened as a spike or "
            "burst), thin_quiet_day_curve (the curve rests on fewer than 3 days there); partial_interval is "
            "for the 10-second intervals only");

        const std::string seconds = std::to_string(content.interval_seconds);
        file.check(nc_def_dim(file.id, "time10", content.intervals.start.size(), &interval_dimension), "time10");
        interval_time = time_variable(file, "time10", interval_dimension, "start of the interval (UTC)");
        text_attribute(file, interval_time, "comment", seconds + "-second intervals that have records");
        interval_raw = define(file, "raw_mean10", NC_FLOAT, interval_dimension,
            "mean raw value of the interval, clipped records and bursts left out", "1");
        nan_fill(file, interval_raw);
        interval_power = define(file, "power10", NC_FLOAT, interval_dimension, "received power of the interval", "dBm");
        nan_fill(file, interval_power);
        interval_qdc = define(file, "qdc10", NC_FLOAT, interval_dimension, "quiet-day curve of the interval", "dBm");
        nan_fill(file, interval_qdc);
        interval_absorption = define(
            file, "absorption10", NC_FLOAT, interval_dimension, "cosmic noise absorption of the interval", "dB");
        nan_fill(file, interval_absorption);
        interval_flags = flags_variable(file, "flags10", interval_dimension, "quality flags of the interval");
    }
    file.check(nc_enddef(file.id), "end of definitions");

    file.check(nc_put_var_longlong(file.id, time, reinterpret_cast<const long long*>(content.time.data())), "time");
    file.check(nc_put_var_short(file.id, raw, content.raw.data()), "raw");
    if (content.calibrated)
        file.check(nc_put_var_float(file.id, power, content.power.data()), "power");
    if (content.with_sky) {
        file.check(nc_put_var_float(file.id, qdc, content.qdc.data()), "qdc");
        file.check(nc_put_var_float(file.id, absorption, content.absorption.data()), "absorption");
        file.check(nc_put_var_uchar(file.id, flags, content.flags.data()), "flags");
        const export_intervals& intervals = content.intervals;
        if (!intervals.start.empty()) {
            file.check(
                nc_put_var_longlong(file.id, interval_time, reinterpret_cast<const long long*>(intervals.start.data())),
                "time10");
            file.check(nc_put_var_float(file.id, interval_raw, intervals.raw_mean.data()), "raw_mean10");
            file.check(nc_put_var_float(file.id, interval_power, intervals.power.data()), "power10");
            file.check(nc_put_var_float(file.id, interval_qdc, intervals.qdc.data()), "qdc10");
            file.check(nc_put_var_float(file.id, interval_absorption, intervals.absorption.data()), "absorption10");
            file.check(nc_put_var_uchar(file.id, interval_flags, intervals.flags.data()), "flags10");
        }
    }
    NC_memio memory{};
    const int closed = nc_close_memio(file.id, &memory);
    file.check(closed, "close");
    if (memory.memory != nullptr) {
        if (file.ok())
            bytes.assign(static_cast<const char*>(memory.memory), memory.size);
        std::free(memory.memory);
    }
    if (!file.ok()) {
        error = file.error();
        return false;
    }
    return true;
}

} // namespace report
