// A day as CSV; see export_content.h. Readable by pandas.read_csv(path, comment='#') and by any
// CSV reader that skips the '#' lines: plain commas, no quoting needed (no value holds a comma,
// which the metadata lines may, but they are comments), an empty field where a value is unknown.
#include "export_content.h"

#include "civil_time.h"
#include "text_format.h"

#include <cmath>

namespace report {

namespace {

void append_value(std::string& text, float value)
{
    text += ',';
    if (!std::isnan(value))
        append_fixed(text, value, 3);
}

// A metadata text on one comment line: line ends would start a row.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

bool write_csv(const export_content& content, const std::function<bool(std::string_view bytes)>& put)
{
    // The text is made in one piece of room, handed on and reused whenever it fills, so that a
    // day's megabytes are never held, grown or copied whole.
    constexpr std::size_t piece = std::size_t{1} << 16;
    constexpr std::size_t longest_row = 256;
    std::string text;
    text.reserve(piece + longest_row);
    for (const export_attribute& each : content.attributes) {
        text += "# " + each.name + ": " + one_line(each.text) + "\n";
        if (text.size() >= piece) {
            if (!put(text))
                return false;
            text.clear();
        }
    }
    text += "# columns: time_utc (ISO 8601), epoch_seconds (seconds since 1970-01-01 00:00:00 UTC), raw (the "
            "logged value)";
    if (content.calibrated)
        text += ", power_dbm (received power, dBm)";
    if (content.with_sky)
        text += ", qdc_dbm (quiet-day curve, dBm), absorption_db (cosmic noise absorption, dB), flags (sum of 1 "
                "clipped, 2 interference, 8 thin quiet-day curve)";
    text += "\n";
    text += "time_utc,epoch_seconds,raw";
    if (content.calibrated)
        text += ",power_dbm";
    if (content.with_sky)
        text += ",qdc_dbm,absorption_db,flags";
    text += "\n";

    // The time of day's text is rewritten in place; the day's part stays.
    std::string stamp = iso_time(day_start(content.day));
    const std::size_t clock_at = stamp.size() - 9;
    for (std::size_t i = 0; i < content.time.size(); ++i) {
        if (text.size() >= piece) {
            if (!put(text))
                return false;
            text.clear();
        }
        const std::int64_t time = content.time[i];
        if (day_of(time) == content.day) {
            const std::int64_t in_day = time - day_start(content.day);
            const std::int64_t parts[] = {in_day / 3600, in_day / 60 % 60, in_day % 60};
            for (std::size_t part = 0; part < 3; ++part) {
                stamp[clock_at + part * 3] = static_cast<char>('0' + parts[part] / 10);
                stamp[clock_at + part * 3 + 1] = static_cast<char>('0' + parts[part] % 10);
            }
            text += stamp;
        } else {
            text += iso_time(time);
        }
        text += ',';
        append_fixed(text, static_cast<double>(time), 0);
        text += ',';
        append_fixed(text, content.raw[i], 0);
        if (content.calibrated)
            append_value(text, content.power[i]);
        if (content.with_sky) {
            append_value(text, content.qdc[i]);
            append_value(text, content.absorption[i]);
            text += ',';
            append_fixed(text, content.flags[i], 0);
        }
        text += '\n';
    }
    return text.empty() || put(text);
}

} // namespace report
