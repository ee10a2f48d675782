// What one exported day holds, whatever the files' format: the metadata (global attributes in
// netCDF, "# key: value" lines in CSV), the day's records and, where known, their calibrated
// values, the quiet-day curve, the absorption and its flags, and the absorption in 10-second
// intervals. Filled by export_day.cpp, written by csv_writer.cpp and netcdf_writer.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct export_attribute {
    std::string name;
    std::string text;            // the value as text (CSV, and netCDF when there are no numbers)
    std::vector<double> numbers; // numbers, written as doubles in netCDF
};

// The flag bits, as in `absorption`'s flags column (sky_intervals.h) and the files' flag_masks.
inline constexpr const char* export_flag_meanings = "clipped interference partial_interval thin_quiet_day_curve";
// The flags of an interval without records: the 10-second file's fill value.
inline constexpr std::uint8_t export_no_flags = 255;

// A day's two files, each with one time axis so that files of many days (and the 10-second files
// of many stations) join along it: its records, and its 10-second intervals (with the sky only).
enum class export_part { records, intervals };

// The 10-second intervals of the whole day, every one of them, so that the intervals of every day
// and every station lie on one grid: NaN (flags export_no_flags) where an interval has no record.
struct export_intervals {
    std::vector<std::int64_t> start; // seconds since 1970 of each interval's start
    std::vector<float> raw_mean;
    std::vector<float> power;
    std::vector<float> qdc;
    std::vector<float> absorption;
    std::vector<std::uint8_t> flags;
};

struct export_content {
    std::int64_t day = 0;
    // The station as each file's one time series: its code (the series' id) and where it stands.
    std::string station;
    std::optional<double> latitude, longitude;
    std::vector<export_attribute> attributes;          // of the records file
    std::vector<export_attribute> interval_attributes; // of the 10-second file
    std::vector<std::int64_t> time;                    // seconds since 1970, in time order
    std::vector<std::int16_t> raw;
    bool calibrated = false;       // power is filled
    bool with_sky = false;         // qdc, absorption, flags and the intervals are filled
    std::vector<float> power;      // dBm; NaN outside the calibration table
    std::vector<float> qdc;        // dBm
    std::vector<float> absorption; // dB; NaN where the power is
    std::vector<std::uint8_t> flags;
    std::int64_t interval_seconds = 10;
    export_intervals intervals;

    const std::vector<export_attribute>& attributes_of(export_part part) const
    {
        return part == export_part::records ? attributes : interval_attributes;
    }
};

// A file of the day as CSV: "# key: value" lines, the column names, one row per record or
// interval, handed to `put` a piece at a time. False as soon as `put` is.
bool write_csv(const export_content& content, export_part part, const std::function<bool(std::string_view bytes)>& put);

// Whether this build writes netCDF, and when not, why and what to do instead.
bool netcdf_available();
std::string netcdf_unavailable_reason();
// Writes a file of the day as the netCDF-4 file `target`, put into place whole as
// write_file_into_place does (text_file.h); false with the reason when the file cannot be made or
// written.
bool write_netcdf(
    const export_content& content, export_part part, const std::filesystem::path& target, std::string& error);

} // namespace report
