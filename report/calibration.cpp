// The calibration table; see calibration.h.
#include "calibration.h"

#include "command_line.h"
#include "text_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace report {

// Each line with words, after take_line_without_comment, must be exactly two numbers, raw then
// dBm, and both columns must rise strictly from pair to pair. At least two pairs are needed. The
// first bad line stops parsing, and the error names its line, counted from 1.
std::optional<calibration> calibration::parse(std::string_view text, std::string& error)
{
    calibration table;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::string_view line = take_line_without_comment(text);
        std::vector<std::string_view> words;
        // Splits on space, tab and CR, so a file with CRLF line ends reads the same.
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t start = line.find_first_not_of(" \t\r", at);
            if (start == std::string_view::npos)
                break;
            // find_first_of gives npos for the last word; min clamps that to the line's end.
            const std::size_t stop = std::min(line.find_first_of(" \t\r", start), line.size());
            words.push_back(line.substr(start, stop - start));
            at = stop;
        }
        // Blank and comment-only lines are skipped but still counted, so error line numbers match
        // the file.
        if (words.empty())
            continue;
        const auto wrong = [&](const std::string& reason) {
            error = "line " + std::to_string(line_number) + ": " + reason;
            return std::nullopt;
        };
        const double huge = std::numeric_limits<double>::max();
        // A line of one or three words leaves both values empty and gets the same message as a
        // non-number.
        const std::optional<double> raw = words.size() == 2 ? parse_decimal(words[0], -huge, huge) : std::nullopt;
        const std::optional<double> dbm = words.size() == 2 ? parse_decimal(words[1], -huge, huge) : std::nullopt;
        if (!raw || !dbm)
            return wrong("not a pair of numbers \"raw dBm\": \"" + quoted_piece(line) + "\"");
        // A value the converter cannot give, or a power no receiver sees, is a wrong table, and
        // would turn every power into nonsense (a raw key of 20 digits, a dBm of 40).
        if (*raw < lowest_raw || *raw > highest_raw)
            return wrong("raw " + quoted_piece(words[0]) + " is outside the converter's range "
                + std::to_string(lowest_raw) + " to " + std::to_string(highest_raw));
        if (*dbm < lowest_dbm || *dbm > highest_dbm)
            return wrong("dBm " + quoted_piece(words[1]) + " is outside " + std::to_string(lowest_dbm) + " to "
                + std::to_string(highest_dbm));
        // Strictly rising raw values also keep the division in dbm from ever being by zero.
        if (!table.pairs_.empty() && *raw <= table.pairs_.back().first)
            return wrong("raw " + quoted_piece(words[0]) + " is not above the raw value of the pair before it");
        // More power never gives a lower value: a table going down is a wrong one.
        if (!table.pairs_.empty() && *dbm <= table.pairs_.back().second)
            return wrong("dBm " + quoted_piece(words[1]) + " is not above the dBm of the pair before it");
        table.pairs_.emplace_back(*raw, *dbm);
    }
    // Two pairs give interpolation at least one segment.
    if (table.pairs_.size() < 2) {
        error = "it holds " + std::to_string(table.pairs_.size()) + " pair" + (table.pairs_.size() == 1 ? "" : "s")
            + "; at least two are needed";
        return std::nullopt;
    }
    return table;
}

std::optional<calibration> calibration::load(const std::filesystem::path& path, std::string& error)
{
    // A table of every 16-bit value would be about 1.5 MB.
    constexpr std::size_t most_bytes = 16 * 1024 * 1024;
    std::string text;
    std::string reason;
    if (!read_small_file(path, most_bytes, text, reason)) {
        std::error_code ignored;
        // status with an error_code does not throw; a folder only replaces the read's reason with
        // a plainer one.
        if (std::filesystem::is_directory(std::filesystem::status(path, ignored)))
            reason = "it is a folder, not a table";
        error = "cannot read the calibration " + path.string() + ": " + reason;
        return std::nullopt;
    }
    std::optional<calibration> table = parse(text, error);
    if (!table)
        error = "calibration " + path.string() + ", " + error;
    return table;
}

std::optional<double> calibration::dbm(double raw) const
{
    // The negated test also rejects NaN, since every comparison with NaN is false.
    if (!(raw >= pairs_.front().first && raw <= pairs_.back().first))
        return std::nullopt;
    // Finds the first pair whose raw value is above raw. With pairs (100, -80) and (200, -60), raw
    // 150 finds (200, -60), giving a share of 0.5 and -70 dBm. A raw equal to the last pair's raw
    // finds none and returns that pair's dBm.
    const auto above = std::upper_bound(pairs_.begin(), pairs_.end(), raw,
        [](double value, const std::pair<double, double>& pair) { return value < pair.first; });
    if (above == pairs_.end())
        return pairs_.back().second;
    const auto below = above - 1;
    const double share = (raw - below->first) / (above->first - below->first);
    return below->second + share * (above->second - below->second);
}

std::vector<double> calibration::power_of_every_value() const
{
    // The table is indexed by value + 32768. Values outside the table's raw range stay NaN, as do
    // -32768 and 32767, which the loop does not visit.
    std::vector<double> all(65536, std::numeric_limits<double>::quiet_NaN());
    for (int value = -32767; value <= 32766; ++value)
        if (const std::optional<double> power = dbm(value))
            all[static_cast<std::size_t>(value + 32768)] = *power;
    return all;
}

} // namespace report
