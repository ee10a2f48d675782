// The station health check; see health_check.h.
#include "health_check.h"

#include "log_reading.h"
#include "recording_units.h"

#include <optional>

namespace report {

const char* status_word(check_status status)
{
    switch (status) {
    case check_ok:
        return "OK";
    case check_warning:
        return "WARNING";
    case check_critical:
        return "CRITICAL";
    default:
        return "UNKNOWN";
    }
}

check_status worse_of(check_status a, check_status b)
{
    // Ranks by severity, not by enum value: unknown (3) ranks below warning (1) and critical (2).
    const auto rank = [](check_status status) {
        return status == check_critical ? 3 : status == check_warning ? 2 : status == check_unknown ? 1 : 0;
    };
    // On equal rank the first argument is kept.
    return rank(a) >= rank(b) ? a : b;
}

namespace {

// Performance stays empty, so line() gives no '|' part for a log that could not be judged.
check_result unknown(const std::string& why)
{
    check_result result;
    result.status = check_unknown;
    result.text = why;
    return result;
}

} // namespace

check_result check_log(
    const std::filesystem::path& path, const check_settings& settings, std::int64_t now, const station_setup& setup)
{
    std::string error;
    record last;
    // `now` takes its default of 0, a clock before first_possible_day, so every day stays
    // possible.
    const std::optional<log_file> log = open_log_with_records(path, last, error);
    if (!log)
        return unknown(error);

    // From the end: the newest record, then records for as long as they hold its value.
    std::optional<record> newest;
    std::int64_t equal_run = 0;
    line_parser parser;
    // Returning false stops the backward scan; a line cut short (whole false) or a non-record is
    // passed over.
    scan_backward(*log, log->size(), [&](const backward_line& line) {
        if (!line.whole)
            return true;
        record found;
        bool is_record = false;
        parser.parse(line.begin, line.end, found, is_record);
        if (!is_record)
            return true;
        if (!newest)
            newest = found;
        else if (found.value != newest->value)
            return false;
        ++equal_run;
        // Stops once the run reaches flat_records. With 600, the 600th equal record ends the scan.
        // With 0 it goes on until a different value appears.
        return settings.flat_records == 0 || equal_run < settings.flat_records;
    });
    // The log was opened only because a record was found in it, so finding none here follows only
    // from a failed read, on which scan_backward returns early.
    if (!newest)
        return unknown(path.string() + " holds no record: it was cut short while read");

    // Negative for a time stamp ahead of `now`: now 1000 and time 1010 give age -10.
    const std::int64_t age = now - newest->time;
    const bool flat = settings.flat_records > 0 && equal_run >= settings.flat_records;
    check_status status = check_ok;
    // Only an old record is critical; a future one is at most a warning. With the defaults, age
    // 400 is critical, 100 is a warning, and -50 is a warning too, since 50 > 30.
    if (age > settings.critical_age)
        status = check_critical;
    else if (age > settings.warning_age || -age > settings.warning_age || flat)
        status = check_warning;

    std::string text = "newest record ";
    if (age >= 0)
        text += std::to_string(age) + " s old";
    else
        text += "dated " + std::to_string(-age) + " s in the future";
    text += ", value " + std::to_string(newest->value);
    if (flat)
        text += "; the last " + std::to_string(settings.flat_records) + " records all hold that value";
    // Data of the simulated unit look healthy but are not the sky's: a monitor should know.
    recording_units units = recording_units::without_tables(setup, newest->time, newest->time + 1);
    units.count(newest->time);
    if (units.simulated())
        text += "; SIMULATED DATA from unit " + units.serial_text();
    check_result result;
    result.status = status;
    result.text = text;
    result.performance = "age=" + std::to_string(age) + "s value=" + std::to_string(newest->value);
    return result;
}

} // namespace report
