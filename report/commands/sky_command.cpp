// What `qdc` and `absorption` share; see sky_command.h.
#include "commands/sky_command.h"

#include "civil_time.h"
#include "export_content.h"
#include "text_format.h"

#include <algorithm>

namespace report {

namespace {

// Holds what qdc and absorption share. read_sky_request reads the command line (the station
// options, --day, the caller's own options and an optional callback for more), then the station
// setup, and insists on a longitude. read_sky_day opens the log, finds the units of every day in
// the curve's window, and reads the records into a quiet_day_reading. The text helpers turn the
// resulting curve, setup and units into '#' header lines (days_text, provenance_lines,
// identity_lines) and into notes on standard error (report_curve_notes). signed_fixed gives the
// gain trend an explicit '+' when it is not negative.
std::string signed_fixed(double value, int decimals)
{
    // Zero counts as non-negative, so a flat trend prints with a '+'; a negative value keeps the
    // '-' that fixed gives it.
    return (value >= 0 ? "+" : "") + fixed(value, decimals);
}

// The usage error for a longitude that neither the command line nor the station file gives.
int longitude_needed(const command_context& here)
{
    return here.usage_error(
        "--longitude is needed (or longitude in the station file): the station's longitude in degrees east");
}

} // namespace

std::string days_text(const std::vector<quiet_day_curve::day_use>& days)
{
    // Each day carries its own leading space, so the result can be appended straight after a word;
    // an empty list gives an empty string.
    std::string text;
    for (const quiet_day_curve::day_use& each : days)
        text += " " + day_name(each.day);
    return text;
}

std::string provenance_lines(const quiet_day_curve& curve, const qdc_window& window, bool dbm)
{
    // A curve in dBm reports trend and scatter in dB to 4 decimals; raw curves report them in
    // counts to 2 decimals.
    const char* const unit = dbm ? " dB" : " counts";
    const int decimals = dbm ? 4 : 2;
    // The "reached back" clause appears only when quiet days had to be sought before the window,
    // that is when reached_back is above 0.
    std::string text = "# method screened upper envelope, Fourier series in local sidereal time: window "
        + std::to_string(window.before) + " days before, " + std::to_string(window.after) + " after"
        + (curve.reached_back > 0 ? "; reached back " + std::to_string(curve.reached_back) + " days for quiet days"
                                  : "")
        + "; bins " + std::to_string(qdc_bins) + "; screening " + fixed(burst_sigmas, 0) + " noise above the level "
        + std::to_string(level_reach_blocks) + " min either side, carriers between sharp steps; quiet days "
        + std::to_string(curve.quiet_days) + ", the highest group that agrees; gain trend "
        + signed_fixed(curve.trend_per_day, decimals) + unit
        + " per day; envelope the highest group of a third of the quiet days within " + fixed(envelope_sigmas, 0)
        + " x scatter " + fixed(curve.scatter, decimals) + unit + "; harmonics " + std::to_string(curve.harmonics)
        + " (0 to " + std::to_string(most_harmonics) + " by leave-one-out cross-validation), bins with fewer than "
        + std::to_string(fewest_days_in_a_bin) + " days bridged: " + std::to_string(curve.bins_interpolated)
        + "; bins where bursts came back at the same sidereal time, taken as the sky's own: "
        + std::to_string(curve.sky_bins) + "\n";
    // This second line lists every day that had data with its bins that took part, such as "# bins
    // per day (of 144): 2025-02-15 140 2025-02-16 0", where 0 means that day's bins were all
    // screened or left out.
    text += "# bins per day (of " + std::to_string(qdc_bins) + "):";
    for (const quiet_day_curve::day_use& each : curve.days_with_data)
        text += " " + day_name(each.day) + " " + std::to_string(each.bins);
    return text + "\n";
}

void report_curve_notes(
    const command_context& here, const quiet_day_curve& curve, std::int64_t day, const qdc_window& window)
{
    if (curve.bins_interpolated > 0)
        here.err << "riometer-report " << here.command << ": " << curve.bins_interpolated << " of the " << qdc_bins
                 << " bins had fewer than 3 days with data; the curve bridges them (flag q)\n";
    // The age note needs both days missing from the window and days used. The check also keeps
    // front() and back() off an empty days_used, whose first entry the message names as the oldest
    // and whose last as the newest.
    if (curve.days_without_data.empty() || curve.days_used.empty())
        return;
    // With day 100, a used day 99 gives "1 day old" and 97 gives "3 days old"; in a centred window
    // a used day 102 gives "2 days after".
    const auto age = [day](std::int64_t used) {
        const std::int64_t days = day - used;
        return days >= 0 ? std::to_string(days) + (days == 1 ? " day old" : " days old")
                         : std::to_string(-days) + (days == -1 ? " day after" : " days after");
    };
    // A window with no days after DAY is described as "days before", and any other as "days
    // around".
    here.err << "riometer-report " << here.command << ": " << curve.days_without_data.size() << " of the "
             << window.days() << (window.after == 0 ? " days before " : " days around ") << day_name(day)
             << " have no data: the curve rests on " << curve.days_used.size() << " days, the oldest "
             << day_name(curve.days_used.front().day) << " (" << age(curve.days_used.front().day) << "), the newest "
             << day_name(curve.days_used.back().day) << " (" << age(curve.days_used.back().day) << ")\n";
}

std::string identity_lines(
    const station_setup& setup, const recording_units& units, const std::vector<std::filesystem::path>& tables)
{
    std::string text;
    // A station line appears only when a station file was read (its source is set), and the name
    // only when it has one.
    if (!setup.station.source.empty())
        text += "# station " + setup.code() + (setup.station.name.empty() ? "" : ": " + setup.station.name) + "\n";
    if (!setup.units.empty()) {
        std::string periods;
        bool simulated = false;
        // Parts without records are skipped. Each other part adds its span, then its model and
        // serial, or "unknown unit" when the unit is not known. An unknown unit can never mark the
        // data as simulated.
        for (std::size_t part = 0; part < units.parts(); ++part) {
            if (units.records(part) == 0)
                continue;
            const unit_span& span = units.span(part);
            periods += (periods.empty() ? "" : "; ") + iso_time(span.from) + " to " + iso_time(span.end) + " ";
            if (span.unit == nullptr) {
                periods += "unknown unit";
                continue;
            }
            periods += span.unit->model + " " + span.unit->serial + (span.unit->simulated() ? " SIMULATED" : "");
            simulated = simulated || span.unit->simulated();
        }
        // With a unit history but no part holding records, the line says there was no record of
        // the day rather than staying empty.
        text += "# units " + (periods.empty() ? std::string("none: no record of the day") : periods) + "\n";
        // The simulated warning gets a line of its own, so it shows even to a reader who skips the
        // units line.
        if (simulated)
            text += "# SIMULATED DATA: recorded from the logger's simulated unit, not from the sky\n";
    }
    if (!tables.empty()) {
        text += "# calibration";
        for (std::size_t each = 0; each < tables.size(); ++each)
            text += (each == 0 ? " " : ", ") + tables[each].string();
        text += "\n";
    }
    return text;
}

std::optional<int> read_sky_request(const command_context& here, const std::vector<std::string>& arguments,
    const std::vector<std::string>& known, const char* help, const char* day_is, sky_request& request,
    const std::function<std::optional<int>(const command_line&)>& more)
{
    // The accepted options are the station's, then --day, then the command's own known options.
    std::vector<std::string> options = station_options;
    options.push_back("--day");
    options.insert(options.end(), known.begin(), known.end());
    command_line& line = request.line;
    if (const std::optional<int> done = read_command_line(here, arguments, options, help, line, station_switches))
        return done;
    int status = 0;
    // A malformed --day sets status to a nonzero value and ends the command. A --day left out is a
    // separate usage error that names what the day is for.
    const std::optional<std::int64_t> day = day_option(line, "--day", here, status);
    if (status != 0)
        return status;
    if (!day)
        return here.usage_error(std::string("--day is needed: ") + day_is);
    request.day = *day;
    // more runs after the day is read and before the setup; any status it returns ends the command
    // before the station file is touched.
    if (more)
        if (const std::optional<int> done = more(line))
            return done;
    request.log = log_path_of(line);
    if (const std::optional<int> failed = read_setup(here, line, request.log, request.setup))
        return failed;
    // The longitude may come from the command line or the station file through the setup, and
    // without it the command stops with a usage error.
    if (!request.setup.longitude)
        return longitude_needed(here);
    return std::nullopt;
}

std::optional<int> read_sky_day(const command_context& here, sky_request& request,
    std::optional<quiet_day_reading>& reading, rejected_lines& rejected)
{
    record newest;
    const std::optional<log_file> log = open_log(here, request.log, newest);
    if (!log)
        return 1;
    std::string error;
    // The units are found for every day of the window, and a failure ends the command with their
    // error.
    std::optional<std::vector<recording_units>> window_units
        = recording_units::of_window(request.setup, request.day, error);
    if (!window_units)
        return here.failure(error);
    // emplace builds the reading from the day, the window, the longitude and the moved units,
    // replacing any reading the caller held.
    reading.emplace(request.day, request.setup.window, *request.setup.longitude, std::move(*window_units));
    std::int64_t last_offset = 0;
    // read_for_curve fills reading from the log and collects into rejected the lines that are not
    // records.
    if (!read_for_curve(*log, *reading, rejected, last_offset, error))
        return here.failure(error);
    return std::nullopt;
}

} // namespace report
