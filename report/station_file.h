// The station's description: its code and name, where it stands, what it listens to, and the
// calibration tables of its units, read from a small text file (by default station.txt beside the
// log). Values given on the command line win over the file's. Read only, never written.
//
// The file: text; blank lines and everything from a '#' on are ignored; every other line is
// "key = value":
//     code = HLV                  # letters, digits, '-' and '_': it names the exported files
//     name = Halley riometer
//     latitude = -75.58           # degrees north
//     longitude = -26.66          # degrees east (west negative)
//     frequency_mhz = 30
//     beam = widebeam, vertical
//     institution = Example Observatory           # and license, creator_name, creator_email,
//     naming_authority = org.example              # creator_url: what the exported files say
//     calibration = receiver.cal  # relative to the station file's folder
//     calibration.SIM-00000 = simulated.cal   # a table of a unit's own, by serial number
#pragma once

#include "text_file.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct station_description {
    std::filesystem::path source; // the file it came from; empty when there was none
    std::string code;             // empty: the files are named "riometer-..."
    std::string name;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> frequency_mhz;
    std::string beam;
    // Who stands behind the exported files, and on what terms: ACDD's attributes of the same
    // names, each left out of the files when not given.
    std::string institution;
    std::string license;
    std::string creator_name;
    std::string creator_email;
    std::string creator_url;
    std::string naming_authority;                                   // with it, each file's `id`
    std::optional<std::filesystem::path> calibration;               // for any unit
    std::map<std::string, std::filesystem::path> unit_calibrations; // serial number -> table

    // The calibration table for a unit: its own, else the station's, else nothing.
    std::optional<std::filesystem::path> calibration_for(const std::string& serial) const;
};

// The file's name beside the log when no other is given.
inline constexpr std::string_view default_station_file_name = "station.txt";

// The description in `text`; relative calibration paths are taken from `folder`. Nothing, and
// "line N: reason" in `error`, for the first wrong line. A text value that is not UTF-8 is kept
// with U+FFFD in its place, its line noted in `not_utf8`; a calibration path is kept as it is
// (it names a file, in whatever bytes the file system has it).
std::optional<station_description> parse_station(
    std::string_view text, const std::filesystem::path& folder, std::string& error, line_notes& not_utf8);

// The same from a file (a regular file of at most 64 KiB); `error` then names the file too, and a
// value that was not UTF-8 is said once in `notes`.
std::optional<station_description> load_station(
    const std::filesystem::path& path, std::string& error, std::vector<std::string>& notes);

// The station of a log: the file `given` (which must exist), else station.txt beside the log when
// it is there, else an empty description. Nothing, and the reason, when a file is wrong.
std::optional<station_description> station_of_log(const std::filesystem::path& log,
    const std::optional<std::filesystem::path>& given, std::string& error, std::vector<std::string>& notes);

// Whether a code may name files: 1 to 32 letters, digits, '-' and '_'.
bool valid_station_code(std::string_view code);

} // namespace report
