// Measures how good the quiet-day curve and the absorption are on synthetic logs whose truth is
// known (report/tests/synthetic_log.h): four stations at the logger's cadence, each in a folder
// as a station leaves it (the log, the unit history, station.txt naming each unit's table):
//   east, west  realistic stations at 19.23 E and 147 W, 37 days, with every disturbance a real
//               station meets;
//   hard        108.5 W, 40 days: the galactic centre's sharp peak, a gain wobbling in local solar
//               time, an 8-hour weekday carrier, bursts every hour, spikes to 25 dB, a saturating
//               transmitter, records pinned at the converter's limits, substorms, a polar-cap
//               event, a 6-hour outage, an empty day and a change to a unit with another table;
//   storm       147 W, 52 days: a carrier at 10:00 UTC every day for a month, 14 days whose whole
//               level scatters (absorbed all day, one lifted by interference), a 4-day polar-cap
//               event just before a 5-day outage.
// For every day whose window holds at least 7 days of data it runs `qdc` and `absorption`
// (in-process, as the program would) and compares them with the truth; then prints the figures
// and whether each goal is met.
//   qdc_figures [--days N] [--centred] [--stations NAME,NAME...|all] [--from D] [--to D] [--program P]
// --program runs another build of riometer-report (an older one, say) instead of this one's
// code; where its absorption has no flags column every interval counts as flagged 0.
// QDC_FIGURES_DEBUG=1 prints each interference interval left unflagged, each quiet one flagged and
// each flagged 0 whose absorption is 0.3 dB off or more.
// Exit status 0 when every goal is met, 1 when one is missed, 2 on a wrong command line.
#include "civil_time.h"
#include "quiet_day_curve.h"
#include "sky_figures.h"
#include "synthetic_log.h"
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using report_test::share;
using report_test::tally;

struct station {
    std::string name;
    std::function<report_test::synthetic_sky(std::int64_t first_day)> make;
    std::vector<int> polar_cap_days; // peaks there are judged with the event, not apart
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

// Another build of riometer-report, run as a program.
report_test::report_runner program_at(const std::string& program, const std::filesystem::path& folder)
{
    return [program, folder](const std::vector<std::string>& arguments, std::string& out, std::string& err) {
        std::string command = "'" + program + "'";
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        command += " >'" + (folder / "out.txt").string() + "' 2>'" + (folder / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        out = read_all(folder / "out.txt");
        err = read_all(folder / "err.txt");
        return status == 0 ? 0 : 1;
    };
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    int window_days = 14;
    bool centred = false;
    std::string which = "all";
    int from_day = 0;
    int to_day = 1000;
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
                "usage: qdc_figures [--days N] [--centred] [--stations east,west,hard,storm|all] [--from DAY] "
                "[--to DAY] [--program RIOMETER_REPORT]\n"
                "  (DAY: counted from each log's first day, 0)\n");
            return 2;
        }
    }
    const std::int64_t first_day = *report::parse_day("2025-02-01");
    const std::vector<station> all_stations = {
        {"east", [](std::int64_t first) { return report_test::realistic_station(first, 37, 19.23, 20, 11); },
            {10, 11, 12}},
        {"west", [](std::int64_t first) { return report_test::realistic_station(first, 37, -147.0, 23, 29); },
            {10, 11, 12}},
        {"hard", [](std::int64_t first) { return report_test::hard_station(first, 41); }, {}},
        {"storm", [](std::int64_t first) { return report_test::storm_station(first, 53); }, {}},
    };
    const std::vector<std::string> wanted = split(which, ',');
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("qdc-figures-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    const report::qdc_window window = report::window_of(window_days, centred);
    const report_test::report_runner run = program.empty() ? report_test::this_report() : program_at(program, folder);
    const bool debug = std::getenv("QDC_FIGURES_DEBUG") != nullptr;

    goals all_goals;
    for (const station& place : all_stations) {
        if (which != "all" && std::find(wanted.begin(), wanted.end(), place.name) == wanted.end())
            continue;
        const report_test::written_station written
            = report_test::write_station(place.make(first_day), folder / place.name);
        const report_test::synthetic_sky& sky = written.sky;
        const int log_days = sky.days;
        const auto records_of = [&](int day) {
            return day >= 0 && day < log_days ? written.records_per_day[static_cast<std::size_t>(day)] : 0;
        };
        const auto has_data = [&](int day) { return records_of(day) > 40000; };
        const auto polar_cap = [&](int day) {
            return std::find(place.polar_cap_days.begin(), place.polar_cap_days.end(), day)
                != place.polar_cap_days.end();
        };

        std::printf("\nstation %s, longitude %.2f, %d days, window %d days%s\n", place.name.c_str(), sky.longitude,
            log_days, window_days, centred ? " centred" : " before");
        std::printf("%-10s %4s %-5s %9s %9s %9s %7s %7s %7s %6s %6s\n", "day", "data", "kind", "qdc_rms", "qdc_worst",
            "abs_rms", "clean%", "c%", "i%", "flag%", "false");
        tally qdc_full, qdc_after, absorption_full, absorption_after, in_polar_cap, peaks;
        double qdc_full_worst_day = 0; // the worst day's RMS
        double qdc_after_worst_day = 0;
        double worst_false = 0;
        double most_quiet_flagged = 0; // the worst day's share of clean quiet intervals flagged
        std::string most_quiet_flagged_day;
        share clipped_flagged, quiet_flagged;
        std::map<std::uint16_t, share> kinds_flagged;
        for (int day = std::max(from_day, 0); day <= std::min(to_day, log_days - 1); ++day) {
            if (!has_data(day))
                continue;
            // The days of the window with data. The day is one "right after" when one of the three
            // days before it lacks a quarter of its records or more (an outage, an empty day) or
            // the unit changed in them or on the day.
            int with_data = 0;
            for (int other = day - window.before; other <= day + window.after; ++other)
                with_data += other != day && has_data(other) ? 1 : 0;
            if (with_data < 7)
                continue;
            const std::int64_t day_number = first_day + day;
            bool after = sky.unit_change >= report::day_start(day_number - 3)
                && sky.unit_change < report::day_start(day_number + 1);
            for (int other = std::max(day - 3, 0); other < day; ++other)
                after = after || records_of(other) < 60000;
            const std::string name = report::day_name(day_number);
            const report_test::day_figures figures
                = report_test::measure_day(written, day, window_days, centred, run, debug);
            if (!figures.failure.empty()) {
                std::printf("%s: %s", name.c_str(), figures.failure.c_str());
                all_goals.met = false;
                continue;
            }
            tally& qdc_kind = after ? qdc_after : qdc_full;
            qdc_kind.add(figures.qdc);
            double& worst_day = after ? qdc_after_worst_day : qdc_full_worst_day;
            worst_day = std::max(worst_day, figures.qdc.rms());
            (after ? absorption_after : absorption_full).add(figures.absorption);
            if (polar_cap(day))
                in_polar_cap.add(figures.absorption);
            else
                peaks.add(figures.peaks);
            if (std::abs(figures.false_absorption) > std::abs(worst_false))
                worst_false = figures.false_absorption;
            clipped_flagged.add(figures.clipped);
            quiet_flagged.add(figures.quiet_flagged);
            share interference_day;
            for (const auto& [kind, flagged] : figures.interference) {
                kinds_flagged[kind].add(flagged);
                interference_day.add(flagged);
            }
            if (figures.quiet_flagged.percent() > most_quiet_flagged) {
                most_quiet_flagged = figures.quiet_flagged.percent();
                most_quiet_flagged_day = name;
            }
            std::printf("%-10s %4d %-5s %9.3f %9.3f %9.3f %7.1f %7.1f %7.1f %6.1f %6.3f\n", name.c_str(), with_data,
                after ? "after" : "full", figures.qdc.rms(), figures.qdc.worst, figures.absorption.rms(),
                100.0 * static_cast<double>(figures.absorption.count)
                    / static_cast<double>(std::max<std::int64_t>(1, figures.listed)),
                figures.clipped.percent(), interference_day.percent(), figures.quiet_flagged.percent(),
                figures.false_absorption);
        }
        std::printf("station %s:\n", place.name.c_str());
        all_goals.check(qdc_full.count == 0 || (qdc_full_worst_day <= 0.1 && qdc_full.worst <= 0.3),
            "QDC on each day of a full window: RMS at most " + fixed(qdc_full_worst_day, 3) + " dB (0.1; "
                + fixed(qdc_full.rms(), 3) + " over all), worst bin " + fixed(qdc_full.worst, 3) + " dB (0.3)");
        all_goals.check(qdc_after.count == 0 || qdc_after_worst_day <= 0.15,
            "QDC on each day right after an outage, an empty day or a unit change: RMS at most "
                + fixed(qdc_after_worst_day, 3) + " dB (0.15; " + fixed(qdc_after.rms(), 3) + " over all), worst bin "
                + fixed(qdc_after.worst, 3) + " dB");
        all_goals.check(absorption_full.rms() <= 0.1,
            "absorption of intervals flagged 0: RMS " + fixed(absorption_full.rms(), 3) + " dB (0.1) over "
                + std::to_string(absorption_full.count) + " intervals");
        all_goals.check(absorption_after.count == 0 || absorption_after.rms() <= 0.15,
            "the same on the days right after: RMS " + fixed(absorption_after.rms(), 3) + " dB (0.15) over "
                + std::to_string(absorption_after.count) + " intervals");
        all_goals.check(std::abs(worst_false) <= 0.3,
            "false absorption over 10 minutes of quiet, unflagged interference too: at most " + fixed(worst_false, 3)
                + " dB (0.3)");
        all_goals.check(peaks.worst <= 0.1,
            "event peaks: worst " + fixed(peaks.worst, 3) + " dB (0.1), RMS " + fixed(peaks.rms(), 3) + " dB, "
                + std::to_string(peaks.count) + " peaks");
        if (in_polar_cap.count > 0)
            all_goals.check(in_polar_cap.rms() <= 0.2,
                "inside the polar-cap event: RMS " + fixed(in_polar_cap.rms(), 3) + " dB (0.2), worst "
                    + fixed(in_polar_cap.worst, 3) + " dB");
        all_goals.check(clipped_flagged.hits == clipped_flagged.all,
            "intervals with a clipped record flagged c: " + std::to_string(clipped_flagged.hits) + " of "
                + std::to_string(clipped_flagged.all));
        for (const auto& [kind, kind_name] : report_test::interference_kinds()) {
            const auto found = kinds_flagged.find(kind);
            if (found == kinds_flagged.end())
                continue;
            all_goals.check(found->second.percent() >= 90.0,
                std::string("intervals under interference flagged i, ") + kind_name + ": "
                    + fixed(found->second.percent(), 1) + "% of " + std::to_string(found->second.all) + " (90%)");
        }
        all_goals.check(most_quiet_flagged <= 5.0,
            "clean quiet intervals flagged: " + fixed(quiet_flagged.percent(), 2) + "% of "
                + std::to_string(quiet_flagged.all) + ", on the worst day " + fixed(most_quiet_flagged, 2) + "% ("
                + most_quiet_flagged_day + ") (5% on every day)");
    }
    if (std::getenv("QDC_FIGURES_KEEP") == nullptr)
        std::filesystem::remove_all(folder);
    else
        std::printf("logs kept in %s\n", folder.string().c_str());
    std::printf("\n%s\n", all_goals.met ? "every goal met" : "a goal missed");
    return all_goals.met ? 0 : 1;
}
