// The health check's absorption alert; see absorption_alert.h.
#include "absorption_alert.h"

#include "civil_time.h"
#include "curve_reading.h"
#include "log_reading.h"
#include "recording_units.h"
#include "sky_intervals.h"
#include "text_format.h"

#include <sstream>

namespace report {

namespace {

// Builds an UNKNOWN judgement with the reason after a fixed prefix and an empty performance
// string, since there is no value to give.
absorption_judgement unknown(const std::string& why)
{
    return absorption_judgement{check_unknown, "absorption unknown: " + why, ""};
}

// "2025-03-15 12:35": a time to the minute.
std::string minute_name(std::int64_t time)
{
    // time_name gives "YYYY-MM-DD HH:MM:SS", and the first 16 characters drop the seconds:
    // "2025-03-15 12:35:07" becomes "2025-03-15 12:35". Callers cut it further with substr(11) to
    // keep only "12:35".
    return std::string(civil::time_name(time).c_str()).substr(0, 16);
}

// A limit as the user wrote it, near enough: "1", "2.5".
std::string limit_text(const std::optional<double>& limit)
{
    // An absent limit gives empty text, so the performance string reads "absorption=2.31dB;;3"
    // when only a critical limit is set.
    if (!limit)
        return std::string();
    std::ostringstream text;
    text << *limit;
    return text.str();
}

// What the minutes hold: the clean intervals' sum, their peak, and what was left out.
struct window_tally {
    // The count of clean intervals also tells add whether a peak has been taken yet.
    std::int64_t clean = 0;
    double sum = 0;
    double peak = 0;
    std::int64_t peak_start = 0;
    std::int64_t flagged = 0;
    unsigned flags = 0; // of the flagged intervals, together

    // Flagged intervals are only counted, and their flags ORed together; they never reach the sum
    // or the peak. On equal values the earlier start stays the peak.
    void add(const absorption_interval& each, std::int64_t start)
    {
        if (each.flags != 0) {
            ++flagged;
            flags |= each.flags;
            return;
        }
        // peak starts at 0, so without the clean == 0 test a run of only negative values would
        // keep a peak of 0 at time 0.
        if (clean == 0 || each.absorption_db > peak) {
            peak = each.absorption_db;
            peak_start = start;
        }
        ++clean;
        sum += each.absorption_db;
    }
};

} // namespace

absorption_judgement judge_absorption(
    const std::filesystem::path& log, station_setup& setup, std::int64_t now, const absorption_limits& limits)
{
    if (!setup.longitude)
        return unknown("no longitude in the station file, which the quiet-day curve needs");
    if (!setup.any_calibration())
        return unknown("no calibration table in the station file, which absorption in dB needs");
    std::string error;
    record newest;
    const std::optional<log_file> file = open_log_with_records(log, newest, error);
    if (!file)
        return unknown(error);
    // With minutes 10 and now 43200, from is 42600.
    const std::int64_t from = now - limits.minutes * 60;
    const std::string minutes = std::to_string(limits.minutes) + " min";
    // A newest record older than the window's start gives UNKNOWN before any curve is built.
    if (newest.time < from)
        return unknown("no record in the last " + minutes);

    // The minutes may begin on the day before the newest record's: each day against its own curve.
    window_tally tally;
    // From 23:55 on day 5 to 00:05 on day 6, the loop runs over days 5 and 6, each with its own
    // units and curve. Taking min(now, newest.time) keeps out days after the newest record.
    for (std::int64_t day = day_of(from); day <= day_of(std::min(now, newest.time)); ++day) {
        std::optional<std::vector<recording_units>> window_units = recording_units::of_window(setup, day, error);
        if (!window_units)
            return unknown(error);
        quiet_day_reading reading(day, setup.window, *setup.longitude, std::move(*window_units));
        rejected_lines rejected; // the check says one line: lines that are no record are left out unsaid
        std::int64_t last_offset = 0;
        if (!read_for_curve(*file, reading, rejected, last_offset, error))
            return unknown(error);
        const recording_units& units = reading.day_units();
        if (const std::string missing = units.missing_table(day_name(day)); !missing.empty())
            return unknown(missing);
        const std::optional<quiet_day_curve> curve = reading.curve(units.main_table(), error);
        if (!curve)
            return unknown(error);
        // Intervals come with starts counted from the day's start; begin turns them into time
        // stamps so they can be set against from and now.
        absorption_of(screened_records_of(reading), *curve, units, alert_interval_seconds,
            [&tally, &from, &now, begin = day_start(day)](const absorption_interval& each) {
                const std::int64_t start = begin + each.start;
                // Keeps an interval [start, start + 60) that overlaps (from, now). With from
                // 42600, a start of 42550 ends at 42610 and counts, but a start of 42540 ends at
                // 42600 and does not.
                if (start + alert_interval_seconds > from && start < now)
                    tally.add(each, start);
            });
    }

    // The note on left-out intervals goes onto both the UNKNOWN reason and the judged text.
    const std::string left_out = tally.flagged == 0
        ? std::string()
        : "; " + std::to_string(tally.flagged) + " flagged " + flags_text(tally.flags) + " left out";
    if (tally.clean == 0)
        return unknown("no clean interval in the last " + minutes + left_out);
    const double mean = tally.sum / static_cast<double>(tally.clean);
    absorption_judgement judgement;
    // Critical is tested first, so a mean above both limits is CRITICAL. A mean equal to a limit
    // does not raise it, and an absent limit is skipped.
    judgement.status = limits.critical_db && mean > *limits.critical_db ? check_critical
        : limits.warning_db && mean > *limits.warning_db                ? check_warning
                                                                        : check_ok;
    // The date is written once, at the window's start; the end and the peak show only HH:MM.
    judgement.text = "absorption " + fixed(mean, 2) + " dB from " + minute_name(from) + " to "
        + minute_name(now).substr(11) + " UTC, mean of " + std::to_string(tally.clean) + " clean 1-min intervals (peak "
        + fixed(tally.peak, 2) + " dB at " + minute_name(tally.peak_start).substr(11) + ")" + left_out;
    judgement.performance
        = "absorption=" + fixed(mean, 2) + "dB;" + limit_text(limits.warning_db) + ";" + limit_text(limits.critical_db);
    return judgement;
}

} // namespace report
