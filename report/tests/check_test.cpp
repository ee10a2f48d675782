// The health check's states and its one line, on small logs judged at a fixed time: age against
// the warning and critical limits, a stuck converter, a clock ahead, the end of a log still being
// written, and wrong command lines (always UNKNOWN, never a crash or silence); and the newest
// record of the simulated unit said in the line.
#include "report_test_support.h"

#include "case_name.h"
#include "civil_time.h"
#include "station_fixture.h"
#include "synthetic_log.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using report::record;
using report_test::log_of;
using report_test::run_report;

// The time of the last record in every log here. Each run's clock is set relative to it, so ages
// are exact whatever the day the test runs.
constexpr std::int64_t newest = 1741950000;

// `varying` records of changing values, then `equal` records of 18122, the last at `newest`.
std::string log_ending_with(int varying, int equal, const std::string& tail = "")
{
    // Records are one second apart and end at `newest`. Example: varying 2 and equal 3 give times
    // newest-4 to newest with values 15000, 15001, 18122, 18122, 18122.
    std::vector<record> records;
    const int total = varying + equal;
    // i % 7 makes neighbouring varying values always differ, even across the wrap from 15006 back
    // to 15000, so only the equal tail can form a flat run.
    for (int i = 0; i < total; ++i)
        records.push_back({newest - (total - 1 - i), i < varying ? 15000 + i % 7 : 18122});
    // `tail` goes after the records unchanged, so a case can end the log with junk or a
    // half-written line.
    return log_of(records) + tail;
}

struct check_case {
    const char* legend;
    std::string log;
    // A negative age sets the clock behind the newest record.
    std::int64_t age; // now - newest
    std::vector<std::string> options;
    int status;
    std::string line;
};

// Lets GoogleTest print a case by its legend rather than by its bytes.
void PrintTo(const check_case& each, std::ostream* out)
{
    *out << each.legend;
}

class check_states : public testing::TestWithParam<check_case> { };

TEST_P(check_states, one_line_and_the_status)
{
    const check_case& each = GetParam();
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log, each.log);
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    arguments.push_back(log.string());

    // The second argument is the time the report takes as now.
    const auto run = run_report(arguments, newest + each.age);

    EXPECT_EQ(run.status, each.status);
    EXPECT_EQ(run.out, each.line + "\n");
    // Every case, UNKNOWN ones included, must say all it has on standard output and nothing on
    // standard error.
    EXPECT_EQ(run.err, "");
}

// The line for a 2-second-old log with nothing else found, shared by the cases that must not
// change the verdict.
const std::string ok_line = "OK - newest record 2 s old, value 18122 | age=2s value=18122";

// The cases sit on both sides of each default limit: 30 and 31 s for the warning, 300 and 301 s
// for critical, 599 and 600 equal records for a flat run. 20 equal records are below the flat
// count and stay OK. A clock 10 s behind passes and 40 s behind warns. Wrong command lines all
// give status 3 and one UNKNOWN line naming the command.
INSTANTIATE_TEST_SUITE_P(report, check_states,
    testing::Values(check_case{"fresh record", log_ending_with(50, 3), 2, {}, 0, ok_line},
        check_case{"30 s old is not past the warning age", log_ending_with(50, 3), 30, {}, 0,
            "OK - newest record 30 s old, value 18122 | age=30s value=18122"},
        check_case{"31 s old is", log_ending_with(50, 3), 31, {}, 1,
            "WARNING - newest record 31 s old, value 18122 | age=31s value=18122"},
        check_case{"300 s old is not past the critical age", log_ending_with(50, 3), 300, {}, 1,
            "WARNING - newest record 300 s old, value 18122 | age=300s value=18122"},
        check_case{"301 s old is", log_ending_with(50, 3), 301, {}, 2,
            "CRITICAL - newest record 301 s old, value 18122 | age=301s value=18122"},
        check_case{"limits from the command line", log_ending_with(50, 3), 7, {"--warning", "5", "--critical=10"}, 1,
            "WARNING - newest record 7 s old, value 18122 | age=7s value=18122"},
        check_case{"600 equal values: a stuck converter", log_ending_with(50, 600), 2, {}, 1,
            "WARNING - newest record 2 s old, value 18122; the last 600 records all hold that value | age=2s "
            "value=18122"},
        check_case{"599 equal values are not", log_ending_with(50, 599), 2, {}, 0, ok_line},
        check_case{"fewer records than the flat count are not", log_ending_with(0, 20), 2, {}, 0, ok_line},
        check_case{"flat count from the command line", log_ending_with(50, 5), 2, {"--flat", "5"}, 1,
            "WARNING - newest record 2 s old, value 18122; the last 5 records all hold that value | age=2s "
            "value=18122"},
        check_case{"flat test off", log_ending_with(0, 700), 2, {"--flat", "0"}, 0, ok_line},
        check_case{"stale and stuck: critical wins, both said", log_ending_with(0, 700), 400, {}, 2,
            "CRITICAL - newest record 400 s old, value 18122; the last 600 records all hold that value | age=400s "
            "value=18122"},
        check_case{"a clock a little ahead is fine", log_ending_with(50, 3), -10, {}, 0,
            "OK - newest record dated 10 s in the future, value 18122 | age=-10s value=18122"},
        check_case{"a clock far ahead is a warning", log_ending_with(50, 3), -40, {}, 1,
            "WARNING - newest record dated 40 s in the future, value 18122 | age=-40s value=18122"},
        check_case{"a record still being written and junk at the end are passed over",
            log_ending_with(50, 3, "junk\r\n\r\n1741950009 77"), 2, {}, 0, ok_line},
        check_case{"warning above critical", log_ending_with(50, 3), 2, {"--warning", "400"}, 3,
            "UNKNOWN - riometer-report check: --warning 400 is more than --critical 300"},
        check_case{"a flat count of one", log_ending_with(50, 3), 2, {"--flat", "1"}, 3,
            "UNKNOWN - riometer-report check: --flat wants 0 (off) or at least 2 records"},
        check_case{"a word for a number", log_ending_with(50, 3), 2, {"--critical", "5m"}, 3,
            "UNKNOWN - riometer-report check: --critical wants a whole number from 0 to 1000000000, not '5m'"},
        check_case{"an unknown option", log_ending_with(50, 3), 2, {"--verbose"}, 3,
            "UNKNOWN - riometer-report check: unknown option --verbose"},
        check_case{"absorption warning above its critical", log_ending_with(50, 3), 2,
            {"--absorption-warning", "3", "--absorption-critical", "2.5"}, 3,
            "UNKNOWN - riometer-report check: --absorption-warning 3 is more than --absorption-critical 2.5"},
        check_case{"absorption minutes without a limit", log_ending_with(50, 3), 2, {"--absorption-minutes", "5"}, 3,
            "UNKNOWN - riometer-report check: --absorption-minutes goes with --absorption-warning or "
            "--absorption-critical"},
        check_case{"no absorption minutes", log_ending_with(50, 3), 2,
            {"--absorption-warning", "1", "--absorption-minutes", "0"}, 3,
            "UNKNOWN - riometer-report check: --absorption-minutes wants a whole number from 1 to 1440, not '0'"},
        check_case{"decibels as a word", log_ending_with(50, 3), 2, {"--absorption-critical", "high"}, 3,
            "UNKNOWN - riometer-report check: --absorption-critical wants decibels from 0 to 100, not 'high'"}),
    name_from_legend{});

TEST(report_check, a_damaged_beginning_of_the_log_does_not_change_the_verdict)
{
    // A megabyte of zero bytes before the records: one rejected line the check need not see.
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    // 1 << 20 zero bytes and a newline form one long rejected first line ahead of three equal
    // records.
    write_file(log, std::string(1 << 20, '\0') + "\n" + log_ending_with(0, 3));
    const auto run = run_report({"check", log.string()}, newest + 2);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ok_line + "\n");
}

// ---- The unit history and the station file beside the log.

struct unit_check_case {
    const char* legend;
    std::string units;   // the unit history; none when empty
    std::string station; // station.txt; none when empty
    std::int64_t age;
    int status;
    std::string line; // "STATION" stands for the station file's path
};

void PrintTo(const unit_check_case& each, std::ostream* out)
{
    *out << each.legend;
}

class check_units : public testing::TestWithParam<unit_check_case> { };

// Each case writes a log of 50 varying and 3 equal records. It adds the unit history and the
// station file only when its case gives them.
TEST_P(check_units, the_simulated_unit_is_said_and_the_status_kept)
{
    const unit_check_case& each = GetParam();
    report_test::station_folder station;
    write_file(station.log, log_ending_with(50, 3));
    // An empty string means the history file is not written at all, which differs from writing an
    // empty one.
    if (!each.units.empty())
        station.write_units(each.units);
    if (!each.station.empty())
        station.write_station(each.station);

    const auto run = run_report({"check", station.log.string()}, newest + each.age);

    std::string line = each.line;
    // The station file's path changes with each temporary folder, so it is put into the expected
    // line only here.
    if (const std::size_t path = line.find("STATION"); path != std::string::npos)
        line.replace(path, 7, station.file("station.txt").string());
    EXPECT_EQ(run.status, each.status);
    EXPECT_EQ(run.out, line + "\n");
    EXPECT_EQ(run.err, "");
}

// The status stays OK; the simulated unit is only named in the line.
const std::string simulated_ok_line
    = "OK - newest record 2 s old, value 18122; SIMULATED DATA from unit SIM-00000 | age=2s value=18122";

// The history cases differ in which unit opened last before the newest record. One opened 20 s
// before it made that record, and one opened 1 s after it did not. The last case's second line has
// no '=', so the file is refused with status 3 and its reason.
INSTANTIATE_TEST_SUITE_P(report, check_units,
    testing::Values(unit_check_case{"the simulated unit made the newest record",
                        report_test::station_unit(newest - 5000) + report_test::simulated_unit(newest - 20), "", 2, 0,
                        simulated_ok_line},
        unit_check_case{"the station's unit made it",
            report_test::simulated_unit(newest - 5000) + report_test::station_unit(newest - 20), "", 2, 0, ok_line},
        unit_check_case{"the simulated unit opened after the newest record",
            report_test::station_unit(newest - 5000) + report_test::simulated_unit(newest + 1), "", 2, 0, ok_line},
        unit_check_case{"stale simulated data are critical all the same", report_test::simulated_unit(newest - 5000),
            "", 400, 2,
            "CRITICAL - newest record 400 s old, value 18122; SIMULATED DATA from unit SIM-00000 | age=400s "
            "value=18122"},
        unit_check_case{"a line of the history left out changes nothing",
            "garbage\r\n" + report_test::simulated_unit(newest - 20), "", 2, 0, simulated_ok_line},
        unit_check_case{"a station file is read", report_test::simulated_unit(newest - 20), "code = KIL\n", 2, 0,
            simulated_ok_line},
        unit_check_case{"a wrong station file: unknown with the reason", report_test::simulated_unit(newest - 20),
            "code = KIL\nname Kilpisjarvi\n", 2, 3,
            "UNKNOWN - riometer-report check: STATION: line 2: not 'key = value'"}),
    name_from_legend{});

// ---- Absorption limits: the absorption of the last minutes as `absorption` works it out, judged.

constexpr double alert_longitude = 19.23;
// The day that holds the newest record; every alert time is counted in hours from its start.
const std::int64_t alert_day = report::day_of(newest);

std::int64_t alert_time(double hours)
{
    // The cast truncates toward zero. Example: 10.05 hours gives the day's start plus 36180 s.
    return report::day_start(alert_day) + static_cast<std::int64_t>(hours * 3600.0);
}

// Seven quiet days and the day itself, with a 3 dB event peaking at 10:00 UTC (an hour long);
// `days` fewer leaves the curve too few.
report_test::synthetic_sky alert_sky(int days = 8)
{
    report_test::synthetic_sky sky;
    // With the default 8 days, the first day is alert_day - 7, that is seven days before it and
    // the day itself. With 3 days only two come before it.
    sky.first_day = alert_day + 1 - days;
    sky.days = days;
    sky.longitude = alert_longitude;
    // The quiet power swings 1.5 dB around -100 dBm over a 24-hour period of `lst`, with a phase
    // of 0.3 radians.
    sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(2 * 3.141592653589793 * lst / 24.0 + 0.3); };
    sky.events = {{alert_time(10), 3.0, 3600}};
    return sky;
}

struct alert_case {
    const char* legend;
    int days;              // of the sky
    double now_hours;      // the check's time on the day
    double log_ends_hours; // the log's last record
    bool calibrated;       // the station file names a table
    std::vector<std::string> options;
    int status;
    std::string begins; // the line's start
    std::string holds;  // a piece of the line
};

void PrintTo(const alert_case& each, std::ostream* out)
{
    *out << each.legend;
}

class check_absorption : public testing::TestWithParam<alert_case> { };

TEST_P(check_absorption, the_line_says_the_absorption_of_the_last_minutes_and_its_status)
{
    const alert_case& each = GetParam();
    const report_test::synthetic_sky sky = alert_sky(each.days);
    std::vector<record> records = report_test::synthetic_records(sky);
    // Drops the records after log_ends_hours, so a case can have a log that stops before the
    // check's time.
    std::erase_if(records, [&](const record& r) { return r.time > alert_time(each.log_ends_hours); });
    report_test::station_folder station;
    station.write_log(records);
    write_file(station.file("calibration.txt"), report_test::calibration_fixture());
    // The calibration file is written in every case but named only when `calibrated` is set, so
    // the uncalibrated case differs by that one line.
    station.write_station(
        "code = KIL\nlongitude = 19.23\n" + std::string(each.calibrated ? "calibration = calibration.txt\n" : ""));
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    arguments.push_back(station.log.string());

    const auto run = run_report(arguments, alert_time(each.now_hours));

    EXPECT_EQ(run.status, each.status) << run.out;
    EXPECT_TRUE(run.out.starts_with(each.begins)) << run.out;
    EXPECT_NE(run.out.find(each.holds), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    // The whole answer must be exactly one line, even when the absorption is unknown.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one line";
    // A value is the mean of the truth over the minutes, and the performance data end the line.
    const std::size_t value = run.out.find("absorption=");
    // A status-3 line, or one without "absorption=", has no value to compare.
    if (each.status == 3 || value == std::string::npos)
        return;
    double truth = 0;
    int seconds = 0;
    // Sums the true absorption over each of the 600 seconds before now, now itself left out.
    // Example: at 10.05 hours, that is 09:53:00 up to 10:02:59.
    for (std::int64_t t = alert_time(each.now_hours) - 600; t < alert_time(each.now_hours); ++t, ++seconds)
        truth += report_test::absorption_at(sky, t);
    // The offset 11 is the length of "absorption=". stod reads the number and stops at the unit
    // after it, and the mean may be off by up to 0.15 dB.
    EXPECT_NEAR(std::stod(run.out.substr(value + 11)), truth / seconds, 0.15) << run.out;
}

// "dB;1;2\n" checks that the limits end the performance data, and a critical limit alone leaves
// the warning's slot empty in ";;2". In the stopped log, records end at 9.5 hours and the check
// runs at 10.05, so the age is 0.55 h = 1980 s. That is past the 300 s critical age, so the line
// begins with "198".
INSTANTIATE_TEST_SUITE_P(report, check_absorption,
    testing::Values(
        alert_case{"during a 3 dB event: critical", 8, 10.05, 10.05, true,
            {"--absorption-warning", "1", "--absorption-critical", "2"}, 2, "CRITICAL - newest record ", "dB;1;2\n"},
        alert_case{"the same event below the critical limit: warning", 8, 10.05, 10.05, true,
            {"--absorption-warning", "1", "--absorption-critical", "5"}, 1, "WARNING - newest record ",
            " UTC, mean of "},
        alert_case{"a quiet afternoon: OK with its value", 8, 14, 14, true,
            {"--absorption-warning", "1", "--absorption-critical", "2"}, 0, "OK - newest record ", "; absorption "},
        alert_case{
            "a critical limit alone", 8, 10.05, 10.05, true, {"--absorption-critical=2"}, 2, "CRITICAL - ", "dB;;2\n"},
        alert_case{"no calibration: unknown, with the reason", 8, 10.05, 10.05, false,
            {"--absorption-warning", "1", "--absorption-critical", "2"}, 3, "UNKNOWN - newest record ",
            "; absorption unknown: no calibration table in the station file"},
        alert_case{"too few days for a curve: unknown, with the reason", 3, 10.05, 10.05, true,
            {"--absorption-warning", "1", "--absorption-critical", "2"}, 3, "UNKNOWN - newest record ",
            "; absorption unknown: "},
        alert_case{"a log that stopped: its age decides, the absorption unknown", 8, 10.05, 9.5, true,
            {"--absorption-warning", "1", "--absorption-critical", "2"}, 2, "CRITICAL - newest record 198",
            "; absorption unknown: no record in the last 10 min | age="}),
    name_from_legend{});

} // namespace
