// A day as a netCDF-4 file, following the CF conventions (1.8) with the ACDD attribute names where
// they fit; see export_content.h.
//
// A netCDF-4 file is an HDF5 file laid out the way the netCDF library reads it, and this writes
// that layout through the HDF5 library, linked in statically: the netCDF library itself comes
// only as a shared library with some forty more behind it, and loading them took several times
// longer than exporting the day. What makes the HDF5 file a netCDF-4 file to its readers (ncdump,
// netCDF4-python, xarray):
// - each dimension is its coordinate variable (`time`, `time10`) made an HDF5 dimension scale,
//   numbered by `_Netcdf4Dimid`; every other variable has its dimension's scale attached and its
//   dimension numbers in `_Netcdf4Coordinates` (without them readers invent "phony" dimensions);
// - text attributes are fixed-length null-terminated ASCII strings (netCDF's char type), number
//   attributes one-dimensional arrays;
// - a variable with a fill value has it as the dataset's fill value and as a `_FillValue`
//   attribute; one without is never filled (netCDF's "no fill");
// - attributes keep their creation order, in which readers list them;
// - objects carry no times of their making, so the same day makes the same bytes.
// The file is made in memory and its bytes handed back, so that the caller puts them on the disk
// through the same exclusive temporary file as every other file.
#include "export_content.h"

#include <hdf5.h>
#include <hdf5_hl.h>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

namespace report {

bool netcdf_available()
{
    return true;
}

namespace {

// An HDF5 identifier, closed by the call that fits its kind.
class handle {
public:
    using closer = herr_t (*)(hid_t);
    handle() = default;
    handle(hid_t id, closer close) : id_(id), close_(close) { }
    handle(handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) { }
    handle& operator=(handle&& other) noexcept
    {
        std::swap(id_, other.id_);
        std::swap(close_, other.close_);
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle()
    {
        if (id_ >= 0)
            close_(id_);
    }

    hid_t get() const { return id_; }
    // Gives the identifier up, for a close whose result matters.
    hid_t release() { return std::exchange(id_, H5I_INVALID_HID); }

private:
    hid_t id_ = H5I_INVALID_HID;
    closer close_ = nullptr;
};

// The innermost reason on this thread's HDF5 error stack, which says what went wrong rather than
// which call it went wrong in.
std::string hdf5_reason()
{
    std::string reason;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned depth, const H5E_error2_t* entry, void* into) -> herr_t {
            if (depth == 0 && entry->desc != nullptr)
                *static_cast<std::string*>(into) = entry->desc;
            return 0;
        },
        &reason);
    return reason.empty() ? "the HDF5 library failed" : reason;
}

enum class fill { never, nan };

// A variable of one dimension: its dataset and how it is filled.
struct variable {
    handle dataset;
    fill filled = fill::never;
};

// The file in memory and the first failure in making it; every call after a failure does nothing,
// so the whole file is written as one sequence and checked once at its end.
class netcdf4_file {
public:
    // Made in `image`, which grows in steps of `expected_bytes`: about the whole file, so that it is
    // seldom copied and no more memory is touched than the file needs.
    netcdf4_file(std::string& image, std::size_t expected_bytes) : image_(image)
    {
        image_.clear();
        image_.reserve(expected_bytes);
        // Failures are said once, through error(), not printed by the library.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        const handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        const handle creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        if (check(access.get(), "file properties") && check(creation.get(), "file properties")) {
            check(H5Pset_fapl_core(access.get(), expected_bytes, false), "file in memory");
            // Every object is closed before the file (close() fails otherwise), so that closing it
            // writes the last byte while the image is still the file's.
            check(H5Pset_fclose_degree(access.get(), H5F_CLOSE_SEMI), "file properties");
            // Space is taken as needed rather than in blocks, so the file ends where its last
            // object does, at the size known before it is closed.
            check(H5Pset_meta_block_size(access.get(), 0), "file properties");
            check(H5Pset_small_data_block_size(access.get(), 0), "file properties");
            H5FD_file_image_callbacks_t in_image = {grow, copy, regrow, let_go, same_image, no_free, &image_};
            check(H5Pset_file_image_callbacks(access.get(), &in_image), "file in memory");
            check(H5Pset_attr_creation_order(creation.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
                "attribute order");
            check(H5Pset_obj_track_times(creation.get(), false), "file properties");
        }
        // The name only tells the files in memory apart, one per thread at a time (the library
        // refuses a second file of an open one's name); nothing is written under it.
        static std::atomic<unsigned long> made = 0;
        const std::string name = "day-" + std::to_string(++made) + ".nc";
        if (ok())
            file_ = handle(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, creation.get(), access.get()), H5Fclose);
        check(file_.get(), "create");
    }

    bool ok() const { return where_.empty(); }
    std::string error() const { return reason_ + " (" + where_ + ")"; }

    // Takes the result of an HDF5 call (negative on failure); false once anything has failed.
    bool check(std::int64_t result, const std::string& where)
    {
        if (ok() && result < 0) {
            where_ = where.empty() ? "?" : where;
            reason_ = hdf5_reason();
        }
        return ok();
    }

    hid_t root() const { return file_.get(); }

    void text_attribute(hid_t object, const char* name, const std::string& value)
    {
        if (!ok())
            return;
        const handle type(H5Tcopy(H5T_C_S1), H5Tclose);
        // An empty text is an attribute of no values, as netCDF writes one.
        const handle space(value.empty() ? H5Screate(H5S_NULL) : H5Screate(H5S_SCALAR), H5Sclose);
        if (!check(type.get(), name) || !check(space.get(), name)
            || !check(H5Tset_size(type.get(), value.empty() ? 1 : value.size()), name)
            || !check(H5Tset_strpad(type.get(), H5T_STR_NULLTERM), name))
            return;
        const handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        if (check(attribute.get(), name) && !value.empty())
            check(H5Awrite(attribute.get(), type.get(), value.data()), name);
    }

    // Values as an array, or as one value alone (`scalar`).
    template <typename T>
    void number_attribute(hid_t object, const char* name, hid_t file_type, hid_t memory_type, std::span<const T> values,
        bool scalar = false)
    {
        if (!ok())
            return;
        const hsize_t count = values.size();
        const handle space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr), H5Sclose);
        if (!check(space.get(), name))
            return;
        const handle attribute(H5Acreate2(object, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        if (check(attribute.get(), name))
            check(H5Awrite(attribute.get(), memory_type, values.data()), name);
    }

    // A variable of `length` values along the dimension numbered `dimension`, with its long name
    // and, when given, its units. A dimension's own variable (`is_dimension`) becomes its scale.
    variable define(const char* name, hid_t file_type, std::size_t length, int dimension, bool is_dimension,
        fill filled, const char* long_name, const char* units)
    {
        variable made{{}, filled};
        if (!ok())
            return made;
        const handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        if (!check(properties.get(), name)
            || !check(
                H5Pset_attr_creation_order(properties.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED), name))
            return made;
        // No times of making in the file: the same day gives the same bytes.
        check(H5Pset_obj_track_times(properties.get(), false), name);
        if (filled == fill::nan) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            check(H5Pset_fill_value(properties.get(), H5T_NATIVE_FLOAT, &nan), name);
        } else {
            check(H5Pset_fill_time(properties.get(), H5D_FILL_TIME_NEVER), name);
        }
        const hsize_t count = length;
        const handle space(H5Screate_simple(1, &count, nullptr), H5Sclose);
        if (!check(space.get(), name))
            return made;
        made.dataset = handle(
            H5Dcreate2(root(), name, file_type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT), H5Dclose);
        if (!check(made.dataset.get(), name))
            return made;
        const std::array<int, 1> dimensions = {dimension};
        number_attribute<int>(made.dataset.get(), "_Netcdf4Coordinates", H5T_STD_I32LE, H5T_NATIVE_INT, dimensions);
        if (is_dimension) {
            check(H5DSset_scale(made.dataset.get(), name), name);
            number_attribute<int>(made.dataset.get(), "_Netcdf4Dimid", H5T_STD_I32LE, H5T_NATIVE_INT, dimensions, true);
        }
        text_attribute(made.dataset.get(), "long_name", long_name);
        if (units != nullptr)
            text_attribute(made.dataset.get(), "units", units);
        return made;
    }

    // Ends a variable's definition: its `_FillValue` last among its attributes, as netCDF has it,
    // then its values, then its dimension's scale attached.
    template <typename T>
    void finish(const variable& each, const char* name, hid_t memory_type, const std::vector<T>& values,
        const variable* dimension)
    {
        if (!ok())
            return;
        if (each.filled == fill::nan) {
            const std::array<float, 1> nan = {std::numeric_limits<float>::quiet_NaN()};
            number_attribute<float>(each.dataset.get(), "_FillValue", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, nan);
        }
        if (!values.empty())
            check(H5Dwrite(each.dataset.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), name);
        if (dimension != nullptr && ok())
            check(H5DSattach_scale(each.dataset.get(), dimension->dataset.get(), 0), name);
    }

    // Closes the file, once every variable is closed; its bytes are then the image's.
    bool close()
    {
        if (!check(H5Fflush(file_.get(), H5F_SCOPE_GLOBAL), "flush"))
            return false;
        // The file's end, short of the last step the image grew by.
        const ssize_t size = H5Fget_file_image(file_.get(), nullptr, 0);
        if (!check(size, "file image") || !check(H5Fclose(file_.release()), "close"))
            return false;
        image_.resize(static_cast<std::size_t>(size));
        return true;
    }

private:
    // The library keeps the file in memory the image's own (the callbacks below), so that its bytes
    // are not copied out of it once more when it is done.
    static std::string& image_of(void* image) { return *static_cast<std::string*>(image); }
    static void* grow(std::size_t size, H5FD_file_image_op_t, void* image)
    {
        image_of(image).resize(size);
        return image_of(image).data();
    }
    static void* regrow(void*, std::size_t size, H5FD_file_image_op_t, void* image) { return grow(size, {}, image); }
    static void* copy(void* to, const void* from, std::size_t size, H5FD_file_image_op_t, void*)
    {
        return std::memcpy(to, from, size);
    }
    static herr_t let_go(void*, H5FD_file_image_op_t, void*) { return 0; }
    static void* same_image(void* image) { return image; }
    static herr_t no_free(void*) { return 0; }

    std::string& image_;
    handle file_;
    std::string where_;
    std::string reason_;
};

} // namespace

bool netcdf_bytes(const export_content& content, std::string& bytes, std::string& error)
{
    const std::size_t records = content.time.size();
    const std::size_t intervals = content.intervals.start.size();
    // The values' bytes, and room for the file's own structures, which take some kilobytes.
    const std::size_t per_record = 8 + 2 + (content.calibrated ? 4 : 0) + (content.with_sky ? 9 : 0);
    const std::size_t per_interval = content.with_sky ? 8 + 4 * 4 + 1 : 0;
    netcdf4_file file(bytes, records * per_record + intervals * per_interval + (64 << 10));
    for (const export_attribute& each : content.attributes) {
        if (each.number)
            file.number_attribute<double>(file.root(), each.name.c_str(), H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                std::span<const double>(&*each.number, 1));
        else
            file.text_attribute(file.root(), each.name.c_str(), each.text);
    }

    // The variables are closed at the end of this block, before the file.
    {
        const auto time_variable = [&](const char* name, std::size_t length, int dimension, const char* long_name) {
            variable made = file.define(name, H5T_STD_I64LE, length, dimension, true, fill::never, long_name,
                "seconds since 1970-01-01 00:00:00 UTC");
            file.text_attribute(made.dataset.get(), "calendar", "standard");
            file.text_attribute(made.dataset.get(), "standard_name", "time");
            file.text_attribute(made.dataset.get(), "axis", "T");
            return made;
        };
        const auto flags_variable = [&](const char* name, std::size_t length, int dimension, const char* long_name) {
            variable made = file.define(name, H5T_STD_U8LE, length, dimension, false, fill::never, long_name, nullptr);
            const std::array<unsigned char, 4> masks = {1, 2, 4, 8};
            file.number_attribute<unsigned char>(
                made.dataset.get(), "flag_masks", H5T_STD_U8LE, H5T_NATIVE_UCHAR, masks);
            file.text_attribute(made.dataset.get(), "flag_meanings", export_flag_meanings);
            return made;
        };
        const auto float_variable
            = [&](const char* name, std::size_t length, int dimension, const char* long_name, const char* units) {
                  return file.define(name, H5T_IEEE_F32LE, length, dimension, false, fill::nan, long_name, units);
              };

        const variable time = time_variable("time", records, 0, "time of the record (UTC)");
        const variable raw
            = file.define("raw", H5T_STD_I16LE, records, 0, false, fill::never, "raw value as logged", "1");
        file.text_attribute(raw.dataset.get(), "comment",
            "the converter's signed 16-bit count as the logger recorded it; -32768 and 32767 are the converter's "
            "limits: a value there is clipped and says nothing of the power");
        const std::array<short, 2> limits = {-32768, 32767};
        file.number_attribute<short>(raw.dataset.get(), "valid_range", H5T_STD_I16LE, H5T_NATIVE_SHORT, limits);

        variable power, qdc, absorption, flags;
        if (content.calibrated) {
            power = float_variable("power", records, 0, "received power", "dBm");
            file.text_attribute(power.dataset.get(), "comment",
                "the raw value through the unit's calibration table; missing outside it");
        }
        variable interval_time, interval_raw, interval_power, interval_qdc, interval_absorption, interval_flags;
        if (content.with_sky) {
            qdc = float_variable("qdc", records, 0, "quiet-day curve", "dBm");
            absorption = float_variable("absorption", records, 0, "cosmic noise absorption", "dB");
            file.text_attribute(absorption.dataset.get(), "comment", "qdc minus power; positive when the sky absorbs");
            flags = flags_variable("flags", records, 0, "quality flags of the absorption");
            file.text_attribute(flags.dataset.get(), "comment",
                "a record's own flags: clipped (at the converter's limits), interference (screened as a spike or "
                "burst), thin_quiet_day_curve (the curve rests on fewer than 3 days there); partial_interval is "
                "for the 10-second intervals only");

            interval_time = time_variable("time10", intervals, 1, "start of the interval (UTC)");
            file.text_attribute(interval_time.dataset.get(), "comment",
                std::to_string(content.interval_seconds) + "-second intervals that have records");
            interval_raw = float_variable(
                "raw_mean10", intervals, 1, "mean raw value of the interval, clipped records and bursts left out", "1");
            interval_power = float_variable("power10", intervals, 1, "received power of the interval", "dBm");
            interval_qdc = float_variable("qdc10", intervals, 1, "quiet-day curve of the interval", "dBm");
            interval_absorption
                = float_variable("absorption10", intervals, 1, "cosmic noise absorption of the interval", "dB");
            interval_flags = flags_variable("flags10", intervals, 1, "quality flags of the interval");
        }

        file.finish(time, "time", H5T_NATIVE_INT64, content.time, nullptr);
        file.finish(raw, "raw", H5T_NATIVE_INT16, content.raw, &time);
        if (content.calibrated)
            file.finish(power, "power", H5T_NATIVE_FLOAT, content.power, &time);
        if (content.with_sky) {
            file.finish(qdc, "qdc", H5T_NATIVE_FLOAT, content.qdc, &time);
            file.finish(absorption, "absorption", H5T_NATIVE_FLOAT, content.absorption, &time);
            file.finish(flags, "flags", H5T_NATIVE_UINT8, content.flags, &time);
            const export_intervals& each = content.intervals;
            file.finish(interval_time, "time10", H5T_NATIVE_INT64, each.start, nullptr);
            file.finish(interval_raw, "raw_mean10", H5T_NATIVE_FLOAT, each.raw_mean, &interval_time);
            file.finish(interval_power, "power10", H5T_NATIVE_FLOAT, each.power, &interval_time);
            file.finish(interval_qdc, "qdc10", H5T_NATIVE_FLOAT, each.qdc, &interval_time);
            file.finish(interval_absorption, "absorption10", H5T_NATIVE_FLOAT, each.absorption, &interval_time);
            file.finish(interval_flags, "flags10", H5T_NATIVE_UINT8, each.flags, &interval_time);
        }
    }
    if (!file.close()) {
        error = file.error();
        return false;
    }
    return true;
}

} // namespace report
