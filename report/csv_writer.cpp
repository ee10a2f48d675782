// A day as CSV; see export_content.h. Readable by pandas.read_csv(path, comment='#') and by any
// CSV reader that skips the '#' lines: plain commas, no quoting needed (no value holds a comma,
// which the metadata lines may, but they are comments), an empty field where a value is unknown.
#include "export_content.h"

#include "civil_time.h"
#include "text_format.h"

#include <cmath>

namespace report {

namespace {

// A field: empty where the value is missing.
void append_value(std::string& text, float value, int decimals)
{
    text += ',';
    if (!std::isnan(value))
        append_fixed(text, value, decimals);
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

bool write_csv(const export_content& content, export_part part, const std::function<bool(std::string_view bytes)>& put)
{
    // The text is made in one piece of room, handed on and reused whenever it fills, so that a
    // day's megabytes are never held, grown or copied whole.
    constexpr std::size_t piece = std::size_t{1} << 16;
    constexpr std::size_t longest_row = 256;
    std::string text;
    text.reserve(piece + longest_row);
    for (const export_attribute& each : content.attributes_of(part)) {
        text += "# " + each.name + ": " + one_line(each.text) + "\n";
        if (text.size() >= piece) {
            if (!put(text))
                return false;
            text.clear();
        }
    }
    const bool records = part == export_part::records;
    text += "# columns: time_utc (ISO 8601), epoch_seconds (seconds since 1970-01-01 00:00:00 UTC), ";
    text += records ? "raw (the logged value)" : "raw_mean (the interval's mean raw value)";
    if (content.calibrated)
        text += ", power_dbm (received power, dBm)";
    if (content.with_sky)
        text += std::string(", qdc_dbm (quiet-day curve, dBm), absorption_db (cosmic noise absorption, dB), flags (sum "
                            "of 1 clipped, 2 interference, ")
            + (records ? "8 thin quiet-day curve)" : "4 partial interval, 8 thin quiet-day curve)");
    text += "\n";
    text += records ? "time_utc,epoch_seconds,raw" : "time_utc,epoch_seconds,raw_mean";
    if (content.calibrated)
        text += ",power_dbm";
    if (content.with_sky)
        text += ",qdc_dbm,absorption_db,flags";
    text += "\n";

    const export_intervals& intervals = content.intervals;
    const std::vector<std::int64_t>& times = records ? content.time : intervals.start;
    const std::vector<float>& power = records ? content.power : intervals.power;
    const std::vector<float>& qdc = records ? content.qdc : intervals.qdc;
    const std::vector<float>& absorption = records ? content.absorption : intervals.absorption;
    const std::vector<std::uint8_t>& flags = records ? content.flags : intervals.flags;
    // The time of day's text is rewritten in place; the day's part stays.
    std::string stamp = iso_time(day_start(content.day));
    const std::size_t clock_at = stamp.size() - 9;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (text.size() >= piece) {
            if (!put(text))
                return false;
            text.clear();
        }
        const std::int64_t time = times[i];
        if (day_of(time) == content.day) {
            const std::int64_t in_day = time - day_start(content.day);
            const std::int64_t clock[] = {in_day / 3600, in_day / 60 % 60, in_day % 60};
            for (std::size_t at = 0; at < 3; ++at) {
                stamp[clock_at + at * 3] = static_cast<char>('0' + clock[at] / 10);
                stamp[clock_at + at * 3 + 1] = static_cast<char>('0' + clock[at] % 10);
            }
            text += stamp;
        } else {
            text += iso_time(time);
        }
        text += ',';
        append_fixed(text, static_cast<double>(time), 0);
        if (records) {
            text += ',';
            append_fixed(text, content.raw[i], 0);
        } else {
            append_value(text, intervals.raw_mean[i], 2);
        }
        if (content.calibrated)
            append_value(text, power[i], 3);
        if (content.with_sky) {
            append_value(text, qdc[i], 3);
            append_value(text, absorption[i], 3);
            text += ',';
            if (flags[i] != export_no_flags)
                append_fixed(text, flags[i], 0);
        }
        text += '\n';
    }
    return text.empty() || put(text);
}

} // namespace report
