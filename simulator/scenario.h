// What the DRDAQ_SIM environment variable asks of the simulated unit: the parsed list of
// scenario items, and the strict parser that refuses anything it does not understand, so that
// a typing mistake shows up at the open instead of as a silently healthy unit.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace simulator {

struct scenario {
    bool absent = false;                              // "absent": the open finds no unit
    std::optional<double> absent_for_seconds;         // "absent-for=S": no unit until S s after the process started
    std::optional<std::uint64_t> unplug_after_blocks; // "unplug-after=N"
    std::optional<std::uint64_t> stall_after_blocks;  // "stall-after=N"
    std::optional<double> replug_after_seconds;       // "replug-after=S": a lost unit answers again
    std::set<std::uint64_t> failing_fetches;          // "fail-fetch=N", 1-based UsbDrDaqGetValues calls
    std::set<std::uint32_t> failing_info_codes;       // "fail-info=CODE"
    std::set<std::uint32_t> unterminated_info_codes;  // "info-unterminated=CODE"
    std::optional<std::string> values_path;           // "values=PATH"
    std::vector<std::int16_t> first_sample_values;    // the lines of values_path, in order
    std::optional<double> speed;                      // "speed=K": blocks last duration / K
    std::optional<std::string> trace_path;            // "trace=PATH"

    bool operator==(const scenario&) const = default;
};

// Parses a comma-separated item list (empty: a healthy unit) and reads the values file it names.
// On failure returns nothing and sets `reason` to one line saying what was wrong.
std::optional<scenario> parse_scenario(std::string_view items, std::string& reason);

// Reads a values file: one signed 16-bit integer per line, at least one line. A final line end
// and Windows line ends are accepted; anything else that is not a whole number is refused.
std::optional<std::vector<std::int16_t>> read_values_file(const std::string& path, std::string& reason);

} // namespace simulator
