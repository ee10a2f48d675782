// The instrument's calibration: raw value to received power in dBm, from a table measured for the
// receiver. Interpolated linearly between the table's pairs; nothing outside the table's range,
// which is never extrapolated. Used by `qdc`, `absorption` and `plot --calibration`.
//
// The file: text; blank lines and everything from a '#' on are ignored; every other line is one
// pair "raw dBm" (decimal numbers): raw within the converter's range (-32768 to 32767), dBm from
// -200 to 50, both strictly increasing, at least two pairs:
//     # receiver 2, measured 2025-02-11 with the noise source
//     0      -118.0
//     16384   -96.5
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report {

class calibration {
public:
    static constexpr int lowest_raw = -32768;
    static constexpr int highest_raw = 32767;
    static constexpr int lowest_dbm = -200;
    static constexpr int highest_dbm = 50;

    // The table in `text`; nothing, and "line N: reason" in `error`, when a line is not a pair
    // or the table is not usable.
    static std::optional<calibration> parse(std::string_view text, std::string& error);
    // The same from a file; `error` then names the file too.
    static std::optional<calibration> load(const std::filesystem::path& path, std::string& error);

    // Power in dBm for a raw value; nothing outside [lowest raw, highest raw].
    std::optional<double> dbm(double raw) const;

    // A record's power for every 16-bit value, for calibrating many records quickly: dBm, or NaN
    // outside the table and at the converter's limits (-32768 and 32767: the input clipped, its
    // power not known).
    std::vector<double> power_of_every_value() const;

    // The table's pairs (raw, dBm), raw increasing: what an exported file carries of it.
    const std::vector<std::pair<double, double>>& pairs() const { return pairs_; }

private:
    std::vector<std::pair<double, double>> pairs_; // raw, dBm; raw increasing
};

} // namespace report
