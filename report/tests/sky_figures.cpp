// Measuring a synthetic station's curve and absorption against its truth; see sky_figures.h.
#include "sky_figures.h"

#include "civil_time.h"
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace report_test {

namespace {

// 86400 / 10 gives 8640 intervals a day; the truth vector is flat, so day d's interval i sits at d
// * 8640 + i.
constexpr int intervals_per_day = static_cast<int>(86400 / figure_resolution);

} // namespace

// Squares feed rms() and worst keeps the largest magnitude; errors -0.4 then 0.3 give squares
// 0.25, worst 0.4, count 2, RMS about 0.354.
void tally::add(double error)
{
    squares += error * error;
    worst = std::max(worst, std::abs(error));
    ++count;
}

// Sums and counts add, so the RMS of merged tallies equals the RMS of every error pooled, as if
// added one by one.
void tally::add(const tally& other)
{
    squares += other.squares;
    worst = std::max(worst, other.worst);
    count += other.count;
}

// An empty tally reports 0 rather than dividing zero by zero.
double tally::rms() const
{
    return count > 0 ? std::sqrt(squares / static_cast<double>(count)) : 0.0;
}

void share::add(bool hit)
{
    hits += hit ? 1 : 0;
    ++all;
}

void share::add(const share& other)
{
    hits += other.hits;
    all += other.all;
}

// Empty shares read 0 percent; 3 hits of 4 read 75.
double share::percent() const
{
    return all > 0 ? 100.0 * static_cast<double>(hits) / static_cast<double>(all) : 0.0;
}

const std::vector<std::pair<std::uint16_t, const char*>>& interference_kinds()
{
    // Built once on first call; the pairs' order is the order in which the figures list the kinds.
    static const std::vector<std::pair<std::uint16_t, const char*>> kinds = {
        {kind_spike, "spikes"},
        {kind_burst, "bursts"},
        {kind_weekday_carrier, "20-minute weekday carrier"},
        {kind_long_carrier, "8-hour carrier"},
        {kind_daily_carrier, "daily carrier at 10:00 UTC"},
        {kind_hourly, "bursts every UTC hour"},
        {kind_transmitter, "saturating transmitter"},
        {kind_lifted_day, "a day lifted whole"},
    };
    return kinds;
}

written_station write_station(const synthetic_sky& sky, const std::filesystem::path& folder)
{
    // The log always gets this one name in the folder; truth and per-day counts are filled while
    // the records are generated below.
    written_station station{sky, folder / "riometer_HLV.txt", {}, {}};
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.cal") << calibration_fixture();
    std::ofstream(folder / "b.cal") << second_calibration_fixture();
    std::ofstream(folder / "station.txt") << station_file_of(sky, "a.cal", "b.cal");
    std::ofstream(folder / "riometer_HLV.units", std::ios::binary) << unit_history_of(sky);
    // Every interval of every day starts zeroed, so gaps stay with records == 0 and are skipped
    // when measured.
    station.truth.resize(static_cast<std::size_t>(sky.days) * intervals_per_day);
    station.records_per_day.assign(static_cast<std::size_t>(sky.days), 0);
    std::string text;
    text.reserve(static_cast<std::size_t>(sky.days) * 1800000);
    const std::int64_t begin = report::day_start(sky.first_day);
    // Each record lands in interval (time - begin) / 10 and day (time - begin) / 86400; a record
    // 25 s after begin goes to interval 2 of day 0. This relies on every record lying within
    // sky.days days of begin.
    synthetic_records(sky, [&](const report::record& each, const record_truth& known) {
        text += std::to_string(each.time) + " " + std::to_string(each.value) + "\r\n";
        interval_truth& interval = station.truth[static_cast<std::size_t>((each.time - begin) / figure_resolution)];
        interval.absorption_sum += known.absorption_db;
        ++interval.records;
        interval.kinds |= known.kinds;
        // An interval is clipped or scintillating if any one of its records is.
        interval.clipped = interval.clipped || known.clipped;
        interval.scintillating = interval.scintillating || known.scintillating;
        ++station.records_per_day[static_cast<std::size_t>((each.time - begin) / 86400)];
    });
    // The log is written in one piece only after every record has been added to the text.
    std::ofstream(station.log, std::ios::binary) << text;
    return station;
}

report_runner this_report()
{
    // Runs the report in process, collecting its two streams into strings so measure_day can parse
    // them like a separate program's output.
    return [](const std::vector<std::string>& arguments, std::string& out, std::string& err) {
        std::ostringstream out_stream, err_stream;
        const int status = report::run_report(arguments, out_stream, err_stream, 0);
        out = out_stream.str();
        err = err_stream.str();
        return status;
    };
}

day_figures measure_day(
    const written_station& station, int day, int window_days, bool centred, const report_runner& run, bool debug)
{
    day_figures figures;
    const synthetic_sky& sky = station.sky;
    const std::int64_t day_number = sky.first_day + day;
    const std::string name = report::day_name(day_number);
    // These arguments serve both commands: only element 0 is swapped for absorption, so qdc and
    // absorption see the same day, window and log.
    std::vector<std::string> arguments{"qdc", "--day", name, "--days", std::to_string(window_days)};
    if (centred)
        arguments.push_back("--centred");
    arguments.push_back(station.log.string());
    std::string out, err;
    // On failure the figures come back with only failure set; callers must check it before
    // trusting any tally.
    if (run(arguments, out, err) != 0) {
        figures.failure = "qdc failed: " + err;
        return figures;
    }
    // The curve against the quiet sky at each bin's middle as the receiver gave it on the day.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# method"))
            figures.method = line;
        if (line.empty() || line[0] == '#')
            continue;
        double hours = 0, value = 0;
        std::istringstream(line) >> hours >> value;
        // Each bin's error is its value less the true quiet sky at the hour in its first column.
        figures.qdc.add(value - quiet_truth(sky, day_number, hours));
    }

    arguments[0] = "absorption";
    if (run(arguments, out, err) != 0) {
        figures.failure = "absorption failed: " + err;
        return figures;
    }
    std::map<std::int64_t, std::pair<double, std::string>> by_start; // absorption, flags
    std::istringstream absorption_lines(out);
    for (std::string line; std::getline(absorption_lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::int64_t start = 0;
        double raw = 0, power = 0, qdc = 0, db = 0;
        std::string flags;
        std::istringstream(line) >> start >> raw >> power >> qdc >> db >> flags;
        // A missing flags column is stored as "0", so it counts as a clean interval below.
        by_start[start] = {db, flags.empty() ? "0" : flags};
    }
    figures.listed = static_cast<std::int64_t>(by_start.size());
    const auto truth_at = [&](std::int64_t index) -> const interval_truth& {
        return station.truth[static_cast<std::size_t>(day) * intervals_per_day + static_cast<std::size_t>(index)];
    };
    std::map<std::int64_t, double> quiet_errors; // interval -> error, quiet intervals flagged 0
    for (int index = 0; index < intervals_per_day; ++index) {
        const interval_truth& known = truth_at(index);
        // Intervals the log has no records for have no truth to judge against.
        if (known.records == 0)
            continue;
        const std::int64_t start = index * figure_resolution;
        const auto found = by_start.find(start);
        const bool listed = found != by_start.end();
        const std::string flags = listed ? found->second.second : "";
        const double expected = known.absorption_sum / known.records;
        // Left out altogether (every record at a limit) counts as flagged.
        if (known.clipped)
            figures.clipped.add(!listed || flags.find('c') != std::string::npos);
        if (known.kinds != 0) {
            // An interval the listing leaves out counts as flagged; the same hit is counted under
            // every kind set in the interval.
            const bool hit = !listed || flags.find('i') != std::string::npos;
            for (const auto& [kind, kind_name] : interference_kinds())
                if ((known.kinds & kind) != 0)
                    figures.interference[kind].add(hit);
            if (!hit && debug)
                std::printf("missed interference %s %lld %s kinds %u\n", name.c_str(), static_cast<long long>(start),
                    flags.c_str(), known.kinds);
        }
        // Scintillation is the sky's own flicker, neither absorption nor interference: its
        // intervals are judged by their flags alone.
        if (known.scintillating && known.kinds == 0)
            continue;
        // Quiet means no interference, no clipping, no flicker, at least 9 records and a true mean
        // below 0.05 dB.
        const bool clean_quiet
            = known.kinds == 0 && !known.clipped && !known.scintillating && known.records >= 9 && expected < 0.05;
        if (clean_quiet && listed) {
            figures.quiet_flagged.add(flags != "0");
            if (flags != "0" && debug)
                std::printf("quiet flagged %s %lld %s\n", name.c_str(), static_cast<long long>(start), flags.c_str());
        }
        // Only listed intervals flagged exactly "0" have their absorption scored, so found is
        // valid past this point.
        if (!listed || flags != "0")
            continue;
        const double error = found->second.first - expected;
        if (debug && std::abs(error) > 0.3)
            std::printf("wrong absorption %s %lld %.3f (truth %.3f)\n", name.c_str(), static_cast<long long>(start),
                found->second.first, expected);
        figures.absorption.add(error);
        // Only intervals whose truth is quiet enter the false-absorption windows.
        if (expected < 0.05)
            quiet_errors[start] = error;
    }
    // Event peaks on this day, of events 30 minutes long or more.
    for (const absorption_event& event : sky.events) {
        const std::int64_t since = event.peak - report::day_start(day_number);
        // Peaks outside this UTC day and events shorter than 30 minutes are not scored.
        if (since < 0 || since >= 86400 || event.duration < 1800)
            continue;
        // The peak's second is rounded down to its interval start: 14405 s gives 14400, truth
        // index 1440.
        const auto found = by_start.find(since / figure_resolution * figure_resolution);
        const interval_truth& known = truth_at(since / figure_resolution);
        if (found == by_start.end() || found->second.second != "0" || known.records == 0)
            continue;
        // The peak is judged against that interval's mean truth, not the event's nominal depth.
        figures.peaks.add(found->second.first - known.absorption_sum / known.records);
    }
    // False absorption: the mean error over any 10 minutes of intervals flagged 0 where the truth
    // is quiet, interference left unflagged among them; either way.
    for (auto it = quiet_errors.begin(); it != quiet_errors.end(); ++it) {
        double sum = 0;
        int count = 0;
        for (auto other = it; other != quiet_errors.end() && other->first < it->first + 600; ++other) {
            sum += other->second;
            ++count;
        }
        // A window needs at least 30 intervals, half of the 60 possible; the mean with the largest
        // magnitude is kept with its sign.
        if (count >= 30 && std::abs(sum / count) > std::abs(figures.false_absorption))
            figures.false_absorption = sum / count;
    }
    return figures;
}

} // namespace report_test
