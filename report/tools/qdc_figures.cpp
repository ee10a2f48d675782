// Measures how good the quiet-day curve and the absorption are on realistic synthetic logs whose
// truth is known (report/tests/synthetic_log.h): two stations, at 19.23 E and 147 W, 37 days at
// the logger's cadence each, with every disturbance a real station meets. For every day whose
// window holds at least 7 days of data it runs `qdc` and `absorption` (in-process, as the program
// would) and compares them with the truth; then prints the figures and whether each goal is met.
//   qdc_figures [--days N] [--centred] [--stations east|west|both] [--from D] [--to D] [--program P]
// --program runs another build of riometer-report (an older one, say) instead of this one's
// code; where its absorption has no flags column every interval counts as flagged 0.
// Exit status 0 when every goal is met, 1 when one is missed, 2 on a wrong command line.
#include "civil_time.h"
#include "commands.h"
#include "quiet_day_curve.h"
#include "sidereal.h"
#include "synthetic_log.h"
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <random>
#include <vector>

namespace {

constexpr int log_days = 37;
constexpr std::int64_t resolution = 10;
constexpr int intervals_per_day = 86400 / resolution;

// The truth of one 10-second interval, added up from its records.
struct interval_truth {
    double absorption_sum = 0;
    int records = 0;
    bool interference = false;
    bool clipped = false;
    bool scintillating = false;
};

struct station {
    const char* name;
    double longitude;
    int outage_day;
    std::uint64_t seed;
};

// A running account of errors: RMS and worst.
struct tally {
    double squares = 0;
    double worst = 0;
    std::int64_t count = 0;
    void add(double error)
    {
        squares += error * error;
        worst = std::max(worst, std::abs(error));
        ++count;
    }
    double rms() const { return count > 0 ? std::sqrt(squares / static_cast<double>(count)) : 0.0; }
};

struct share {
    std::int64_t hits = 0;
    std::int64_t all = 0;
    double percent() const { return all > 0 ? 100.0 * static_cast<double>(hits) / static_cast<double>(all) : 0.0; }
};

struct goals {
    bool met = true;
    void check(bool ok, const std::string& what)
    {
        std::printf("  %-6s %s\n", ok ? "met" : "MISSED", what.c_str());
        met = met && ok;
    }
};

std::string fixed(double value, int decimals)
{
    return report::fixed(value, decimals);
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs riometer-report: this build's code in-process, or `program` when one is given.
int run(const std::string& program, const std::filesystem::path& folder, const std::vector<std::string>& arguments,
    std::string& out, std::string& err)
{
    if (program.empty()) {
        std::ostringstream out_stream, err_stream;
        const int status = report::run_report(arguments, out_stream, err_stream, 0);
        out = out_stream.str();
        err = err_stream.str();
        return status;
    }
    std::string command = "'" + program + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " >'" + (folder / "out.txt").string() + "' 2>'" + (folder / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    out = read_all(folder / "out.txt");
    err = read_all(folder / "err.txt");
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int window_days = 14;
    bool centred = false;
    std::string which = "both";
    int from_day = 0;
    int to_day = log_days - 1;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--centred") {
            centred = true;
        } else if (i + 1 < argc && argument == "--days") {
            window_days = std::atoi(argv[++i]);
        } else if (i + 1 < argc && argument == "--stations") {
            which = argv[++i];
        } else if (i + 1 < argc && argument == "--from") {
            from_day = std::atoi(argv[++i]);
        } else if (i + 1 < argc && argument == "--to") {
            to_day = std::atoi(argv[++i]);
        } else if (i + 1 < argc && argument == "--program") {
            program = argv[++i];
        } else {
            std::fprintf(stderr,
                "usage: qdc_figures [--days N] [--centred] [--stations east|west|both] [--from DAY] [--to DAY] "
                "[--program RIOMETER_REPORT]\n"
                "  (DAY: 0 to 36, the day of the 37-day logs)\n");
            return 2;
        }
    }
    const std::int64_t first_day = *report::parse_day("2025-02-01");
    const std::vector<station> all_stations = {{"east", 19.23, 20, 11}, {"west", -147.0, 23, 29}};
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("qdc-figures-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path table_path = folder / "calibration.txt";
    std::ofstream(table_path) << report_test::calibration_fixture();
    const report::qdc_window window = report::window_of(window_days, centred);

    goals all_goals;
    for (const station& place : all_stations) {
        if (which != "both" && which != place.name)
            continue;
        const report_test::synthetic_sky sky
            = report_test::realistic_station(first_day, log_days, place.longitude, place.outage_day, place.seed);
        // The log, and the truth of every interval.
        std::vector<interval_truth> truth(static_cast<std::size_t>(log_days) * intervals_per_day);
        std::vector<int> records_per_day(log_days, 0);
        const std::filesystem::path log_path = folder / (std::string(place.name) + ".txt");
        {
            std::string text;
            text.reserve(64u << 20);
            const std::int64_t begin = report::day_start(first_day);
            report_test::synthetic_records(
                sky, [&](const report::record& each, const report_test::record_truth& known) {
                    text += std::to_string(each.time) + " " + std::to_string(each.value) + "\r\n";
                    interval_truth& interval = truth[static_cast<std::size_t>((each.time - begin) / resolution)];
                    interval.absorption_sum += known.absorption_db;
                    ++interval.records;
                    interval.interference = interval.interference || known.interference;
                    interval.clipped = interval.clipped || known.clipped;
                    interval.scintillating = interval.scintillating || known.scintillating;
                    ++records_per_day[static_cast<std::size_t>((each.time - begin) / 86400)];
                });
            std::ofstream(log_path, std::ios::binary) << text;
        }
        const auto has_data = [&](int day) {
            return day >= 0 && day < log_days && records_per_day[static_cast<std::size_t>(day)] > 40000;
        };

        std::printf("\nstation %s, longitude %.2f, outage days %d to %d, window %d days%s\n", place.name,
            place.longitude, place.outage_day, place.outage_day + 4, window_days, centred ? " centred" : " before");
        std::printf("%-10s %4s %-7s %9s %9s %9s %7s %7s %7s %6s %6s\n", "day", "data", "kind", "qdc_rms", "qdc_worst",
            "abs_rms", "clean%", "c%", "i%", "flag%", "false");
        tally qdc_full, qdc_after, absorption_full, absorption_after, polar_cap, peaks;
        double qdc_full_worst = 0;
        double worst_false = 0;
        share clipped_flagged, interference_flagged, quiet_flagged;
        for (int day = from_day; day <= to_day; ++day) {
            if (!has_data(day))
                continue;
            int with_data = 0;
            int longest_missing = 0;
            int missing_run = 0;
            for (int other = day - window.before; other <= day + window.after; ++other) {
                if (other == day)
                    continue;
                if (has_data(other)) {
                    ++with_data;
                    missing_run = 0;
                } else {
                    longest_missing = std::max(longest_missing, ++missing_run);
                }
            }
            if (with_data < 7)
                continue;
            // Days beyond the log's ends count as missing, as they are.
            const bool full = longest_missing <= 2;
            const std::string name = report::day_name(first_day + day);
            std::vector<std::string> arguments{"qdc", "--day", name, "--longitude", fixed(place.longitude, 2), "--days",
                std::to_string(window_days), "--calibration", table_path.string()};
            if (centred)
                arguments.push_back("--centred");
            arguments.push_back(log_path.string());
            std::string out, err;
            if (run(program, folder, arguments, out, err) != 0) {
                std::printf("%s: qdc failed: %s", name.c_str(), err.c_str());
                all_goals.met = false;
                continue;
            }
            // The truth: the quiet sky at each bin's middle, with the gain as of the day's middle.
            const double drift = report_test::drift_at(sky, report::day_start(first_day + day) + 43200);
            tally qdc_day;
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);) {
                if (line.empty() || line[0] == '#')
                    continue;
                double hours = 0, value = 0;
                std::istringstream(line) >> hours >> value;
                qdc_day.add(value - (sky.quiet_dbm(hours) + drift));
            }

            arguments[0] = "absorption";
            std::string absorption_out, absorption_err;
            if (run(program, folder, arguments, absorption_out, absorption_err) != 0) {
                std::printf("%s: absorption failed: %s", name.c_str(), absorption_err.c_str());
                all_goals.met = false;
                continue;
            }
            tally absorption_day;
            share clipped_day, interference_day, quiet_day;
            std::map<std::int64_t, double> clean_errors; // interval -> error, quiet intervals flagged 0
            std::map<std::int64_t, std::pair<double, std::string>> by_start;
            std::istringstream absorption_lines(absorption_out);
            for (std::string line; std::getline(absorption_lines, line);) {
                if (line.empty() || line[0] == '#')
                    continue;
                std::int64_t start = 0;
                double raw = 0, power = 0, qdc = 0, db = 0;
                std::string flags;
                std::istringstream(line) >> start >> raw >> power >> qdc >> db >> flags;
                by_start[start] = {db, flags.empty() ? "0" : flags};
            }
            for (int index = 0; index < intervals_per_day; ++index) {
                const interval_truth& known
                    = truth[static_cast<std::size_t>(day) * intervals_per_day + static_cast<std::size_t>(index)];
                if (known.records == 0)
                    continue;
                const std::int64_t start = index * resolution;
                const auto found = by_start.find(start);
                const bool listed = found != by_start.end();
                const std::string flags = listed ? found->second.second : "";
                const double expected = known.absorption_sum / known.records;
                if (known.clipped) {
                    ++clipped_day.all;
                    // Left out altogether (every record at a limit) counts as flagged.
                    clipped_day.hits += !listed || flags.find('c') != std::string::npos ? 1 : 0;
                }
                if (known.interference) {
                    ++interference_day.all;
                    const bool hit = !listed || flags.find('i') != std::string::npos;
                    interference_day.hits += hit ? 1 : 0;
                    if (!hit && std::getenv("QDC_FIGURES_DEBUG") != nullptr)
                        std::printf("missed interference %s %lld %s\n", name.c_str(), static_cast<long long>(start),
                            flags.c_str());
                }
                // Scintillation is the sky's own flicker, neither absorption nor interference: its
                // intervals are judged by their flags alone.
                if (known.scintillating && !known.interference)
                    continue;
                const bool clean_quiet = !known.interference && !known.clipped && !known.scintillating
                    && known.records >= 9 && expected < 0.05;
                if (clean_quiet && listed) {
                    ++quiet_day.all;
                    quiet_day.hits += flags != "0" ? 1 : 0;
                }
                if (!listed || flags != "0")
                    continue;
                const double error = found->second.first - expected;
                absorption_day.add(error);
                (full ? absorption_full : absorption_after).add(error);
                if (day >= 10 && day < 13)
                    polar_cap.add(error);
                if (expected < 0.05)
                    clean_errors[start] = error;
            }
            // Event peaks on this day, away from the polar-cap event.
            for (const report_test::absorption_event& event : sky.events) {
                const std::int64_t since = event.peak - report::day_start(first_day + day);
                if (since < 0 || since >= 86400 || event.duration < 1800 || (day >= 10 && day < 13))
                    continue;
                const auto found = by_start.find(since / resolution * resolution);
                const interval_truth& known = truth[static_cast<std::size_t>(day) * intervals_per_day
                    + static_cast<std::size_t>(since / resolution)];
                if (found == by_start.end() || found->second.second != "0" || known.records == 0)
                    continue;
                peaks.add(found->second.first - known.absorption_sum / known.records);
            }
            // False absorption: the error over any 10 minutes of quiet, clean intervals.
            double day_false = 0;
            for (auto it = clean_errors.begin(); it != clean_errors.end(); ++it) {
                double sum = 0;
                int count = 0;
                for (auto other = it; other != clean_errors.end() && other->first < it->first + 600; ++other) {
                    sum += other->second;
                    ++count;
                }
                if (count >= 30)
                    day_false = std::max(day_false, sum / count);
            }
            worst_false = std::max(worst_false, day_false);
            (full ? qdc_full : qdc_after).squares += qdc_day.squares;
            (full ? qdc_full : qdc_after).count += qdc_day.count;
            if (full)
                qdc_full_worst = std::max(qdc_full_worst, qdc_day.worst);
            (full ? qdc_full : qdc_after).worst = std::max((full ? qdc_full : qdc_after).worst, qdc_day.worst);
            clipped_flagged.hits += clipped_day.hits;
            clipped_flagged.all += clipped_day.all;
            interference_flagged.hits += interference_day.hits;
            interference_flagged.all += interference_day.all;
            quiet_flagged.hits += quiet_day.hits;
            quiet_flagged.all += quiet_day.all;
            std::printf("%-10s %4d %-7s %9.3f %9.3f %9.3f %7.1f %7.1f %7.1f %6.1f %6.3f\n", name.c_str(), with_data,
                full ? "full" : "outage", qdc_day.rms(), qdc_day.worst, absorption_day.rms(),
                100.0 * static_cast<double>(absorption_day.count) / std::max(1, static_cast<int>(by_start.size())),
                clipped_day.percent(), interference_day.percent(), quiet_day.percent(), day_false);
        }
        std::printf("station %s:\n", place.name);
        all_goals.check(qdc_full.count == 0 || (qdc_full.rms() <= 0.1 && qdc_full_worst <= 0.3),
            "QDC, windows of >= 7 days and no outage over 2 days: RMS " + fixed(qdc_full.rms(), 3)
                + " dB (0.1), worst bin " + fixed(qdc_full_worst, 3) + " dB (0.3)");
        all_goals.check(qdc_after.count == 0 || qdc_after.rms() <= 0.15,
            "QDC, windows holding the outage: RMS " + fixed(qdc_after.rms(), 3) + " dB (0.15), worst bin "
                + fixed(qdc_after.worst, 3) + " dB");
        all_goals.check(absorption_full.rms() <= 0.1,
            "absorption of intervals flagged 0: RMS " + fixed(absorption_full.rms(), 3) + " dB (0.1) over "
                + std::to_string(absorption_full.count) + " intervals");
        all_goals.check(absorption_after.count == 0 || absorption_after.rms() <= 0.15,
            "the same while the window holds the outage: RMS " + fixed(absorption_after.rms(), 3) + " dB (0.15) over "
                + std::to_string(absorption_after.count) + " intervals");
        all_goals.check(worst_false <= 0.3,
            "false absorption over 10 minutes of quiet: at most " + fixed(worst_false, 3) + " dB (0.3)");
        all_goals.check(peaks.worst <= 0.1,
            "event peaks: worst " + fixed(peaks.worst, 3) + " dB (0.1), RMS " + fixed(peaks.rms(), 3) + " dB, "
                + std::to_string(peaks.count) + " peaks");
        all_goals.check(polar_cap.rms() <= 0.2,
            "inside the polar-cap event: RMS " + fixed(polar_cap.rms(), 3) + " dB (0.2), worst "
                + fixed(polar_cap.worst, 3) + " dB");
        all_goals.check(clipped_flagged.hits == clipped_flagged.all,
            "intervals with a clipped record flagged c: " + std::to_string(clipped_flagged.hits) + " of "
                + std::to_string(clipped_flagged.all));
        all_goals.check(interference_flagged.percent() >= 90.0,
            "intervals under planted interference flagged i: " + fixed(interference_flagged.percent(), 1) + "% of "
                + std::to_string(interference_flagged.all) + " (90%)");
        all_goals.check(quiet_flagged.percent() <= 5.0,
            "clean quiet intervals flagged: " + fixed(quiet_flagged.percent(), 2) + "% of "
                + std::to_string(quiet_flagged.all) + " (5%)");
    }
    if (std::getenv("QDC_FIGURES_KEEP") == nullptr)
        std::filesystem::remove_all(folder);
    else
        std::printf("logs kept in %s\n", folder.string().c_str());
    std::printf("\n%s\n", all_goals.met ? "every goal met" : "a goal missed");
    return all_goals.met ? 0 : 1;
}
