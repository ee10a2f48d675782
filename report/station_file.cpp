// Reading the station's description; see station_file.h.
#include "station_file.h"

#include "command_line.h"
#include "text_file.h"

#include <cstdint>
#include <map>
#include <set>

namespace report {

namespace {

// Strips spaces, tabs and carriage returns from both ends without copying, so the result views the
// caller's characters and lives only as long as they do. Example: "  code = HLV\r" becomes "code =
// HLV".
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// False when any byte is below 0x20, tab excepted. Bytes from 0x80 up pass because of the unsigned
// cast, and are left for the UTF-8 repair. An empty text counts as printable.
bool printable(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return false;
    return true;
}

// The texts that describe who stands behind the exported files, each as long as a reader's
// attribute display takes in: a sentence or an address, not a document.
const std::map<std::string, std::string station_description::*> described = {
    {"institution", &station_description::institution},
    {"license", &station_description::license},
    {"creator_name", &station_description::creator_name},
    {"creator_email", &station_description::creator_email},
    {"creator_url", &station_description::creator_url},
    {"naming_authority", &station_description::naming_authority},
};
// Compared with value.size(), so the limit counts bytes of the repaired value, not characters.
constexpr std::size_t longest_description = 1000;

} // namespace

// A serial with an entry of its own takes that table. Any other serial, the empty one included,
// falls back to the station-wide `calibration`, which may itself be empty.
std::optional<std::filesystem::path> station_description::calibration_for(const std::string& serial) const
{
    const auto own = unit_calibrations.find(serial);
    if (own != unit_calibrations.end())
        return own->second;
    return calibration;
}

// Example: "HLV" and "kil-2_b" pass. "" fails, as does a 33-character code or any code holding a
// space, dot, slash or non-ASCII letter.
bool valid_station_code(std::string_view code)
{
    if (code.empty() || code.size() > 32)
        return false;
    for (const char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::optional<station_description> parse_station(
    std::string_view text, const std::filesystem::path& folder, std::string& error, line_notes& not_utf8)
{
    // `seen` holds each key once, so a repeated key is refused rather than overwriting the first.
    // `number` counts every line taken, blank and comment-only lines included.
    station_description station;
    std::set<std::string> seen;
    std::int64_t number = 0;
    while (!text.empty()) {
        ++number;
        // Each pass takes one line off the front of `text`. A blank line still advances `number`
        // before being skipped, so later messages keep their line numbers.
        const std::string_view line = trimmed(take_line_without_comment(text));
        if (line.empty())
            continue;
        // Writes "line N: reason" into `error` and returns an empty optional. The first wrong line
        // ends the parse, and whatever `station` had gathered is dropped.
        const auto wrong = [&](const std::string& reason) {
            error = "line " + std::to_string(number) + ": " + reason;
            return std::nullopt;
        };
        // Only the first '=' splits the line, so a value may hold '=' itself. Example:
        // "creator_url = a?b=c" gives the key "creator_url" and the value "a?b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return wrong("not 'key = value'");
        const std::string key(trimmed(line.substr(0, equals)));
        const std::string_view given = trimmed(line.substr(equals + 1));
        if (key.empty())
            return wrong("no key before '='");
        if (given.empty())
            return wrong(quoted_piece(key) + " has no value");
        // Checked on the raw bytes, before the repair to UTF-8 and before the duplicate check.
        if (!printable(given))
            return wrong(quoted_piece(key) + " holds a control character");
        if (!seen.insert(key).second)
            return wrong(quoted_piece(key) + " given twice");
        // Every text goes on into plots, pages and exported files: made valid here, once.
        bool replaced = false;
        const std::string value = valid_utf8(given, replaced);
        // Calibration keys are left out of the notes because their paths are built from `given`,
        // the raw bytes, not from `value`.
        if (replaced && !key.starts_with("calibration"))
            not_utf8.add(number, key + " holds text that is not UTF-8, shown with U+FFFD in its place");
        // Parses the repaired value within [low, high]. On failure it writes its own message,
        // naming what was wanted and showing the text given, and returns false so the branch below
        // returns nothing.
        const auto number_in = [&](double low, double high, std::optional<double>& into, const char* what) {
            into = parse_decimal(value, low, high);
            if (!into)
                error = "line " + std::to_string(number) + ": " + key + " wants " + what + ", not '"
                    + quoted_piece(given) + "'";
            return into.has_value();
        };
        // Keys match exactly, case included. The six `described` keys are tried after the three
        // plain texts and before the numbers.
        if (key == "code") {
            if (!valid_station_code(value))
                return wrong("code wants 1 to 32 letters, digits, '-' or '_' (it names files), not '"
                    + quoted_piece(given) + "'");
            station.code = value;
        } else if (key == "name") {
            station.name = value;
        } else if (key == "beam") {
            station.beam = value;
        } else if (const auto field = described.find(key); field != described.end()) {
            // A longer value is refused outright, not cut to the limit.
            if (value.size() > longest_description)
                return wrong(key + " is longer than " + std::to_string(longest_description) + " characters");
            // Writes through the member pointer, so this one branch fills whichever description
            // field the key names.
            station.*(field->second) = value;
        } else if (key == "latitude") {
            if (!number_in(-90, 90, station.latitude, "degrees north from -90 to 90"))
                return std::nullopt;
        } else if (key == "longitude") {
            if (!number_in(-180, 180, station.longitude, "degrees east from -180 to 180 (west negative)"))
                return std::nullopt;
        } else if (key == "frequency_mhz") {
            // The lower bound of 0.001 keeps zero and negative frequencies out.
            if (!number_in(0.001, 100000, station.frequency_mhz, "a frequency in MHz"))
                return std::nullopt;
        } else if (key == "calibration") {
            // Joined from `given`, not `value`, so the path keeps its bytes as written. An
            // absolute path replaces `folder` in the join, and a relative one is taken from it.
            station.calibration = folder / std::filesystem::path(given);
        } else if (key.rfind("calibration.", 0) == 0 && key.size() > 12) {
            // The serial as the unit history has it, made valid the same way.
            bool serial_replaced = false;
            // The serial is all of the key after the dot; trimming has already removed blanks at
            // its end, but blanks inside it stay.
            station.unit_calibrations[valid_utf8(key.substr(12), serial_replaced)]
                = folder / std::filesystem::path(given);
        } else {
            return wrong("unknown key '" + quoted_piece(key)
                + "' (known: code, name, latitude, longitude, frequency_mhz, beam, institution, license, "
                  "creator_name, creator_email, creator_url, naming_authority, calibration, calibration.<serial>)");
        }
    }
    // A text that is empty or holds only blank and comment lines gives a description with every
    // field empty, not an error.
    return station;
}

std::optional<station_description> load_station(
    const std::filesystem::path& path, std::string& error, std::vector<std::string>& notes)
{
    // Both the size limit and the failure message come from read_text_file, and its error is
    // passed on unchanged.
    std::string text;
    if (!read_text_file(path, 64 * 1024, text, error))
        return std::nullopt;
    std::string reason;
    line_notes not_utf8;
    // Relative calibration paths are resolved from the station file's own folder. Example:
    // "receiver.cal" in "/data/station.txt" becomes "/data/receiver.cal".
    std::optional<station_description> station = parse_station(text, path.parent_path(), reason, not_utf8);
    if (!station) {
        error = path.string() + ": " + reason;
        return std::nullopt;
    }
    // The not-UTF-8 notes reach `notes` only when the parse succeeded; on failure they are dropped
    // along with the description.
    not_utf8.say_first(path.string(), notes);
    // The source is set here and not in parse_station, so a description parsed from text alone
    // keeps an empty source.
    station->source = path;
    return station;
}

std::optional<station_description> station_of_log(const std::filesystem::path& log,
    const std::optional<std::filesystem::path>& given, std::string& error, std::vector<std::string>& notes)
{
    // A given file is loaded whether or not it exists, so a missing one is an error instead of a
    // quiet fall back to an empty description.
    if (given)
        return load_station(*given, error, notes);
    const std::filesystem::path beside = log.parent_path() / default_station_file_name;
    std::error_code ignored;
    // symlink_status looks at a link itself, so a dangling link counts as present and then fails
    // to load with a reason. A status that cannot be read counts as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(beside, ignored)))
        return station_description{};
    return load_station(beside, error, notes);
}

} // namespace report
