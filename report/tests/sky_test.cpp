// From raw counts to absorption: sidereal time against almanac values, the calibration table,
// the quiet-day curve's rules on logs whose answer is known exactly, and the proof on synthetic
// skies: the curve within 0.05 dB RMS of the true quiet curve, injected 1, 3 and 6 dB events
// recovered within 0.1 dB at their peaks, and a sky feature that arrives 3 min 56 s earlier each
// UTC day followed by the curve.
#include "report_test_support.h"

#include "riometer_signal.h"

#include "calibration.h"
#include "case_name.h"
#include "platform/fifo.h"
#include "test_folder.h"
#include "quiet_day_curve.h"
#include "sidereal.h"
#include "sky_figures.h"
#include "station_fixture.h"
#include "synthetic_log.h"
#include "text_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using report::record;
using report_test::lines_of;
using report_test::log_of;
using report_test::run_report;

constexpr double two_pi = 6.283185307179586;

// ---- Sidereal time against published values.

struct almanac_case {
    const char* legend;
    const char* instant; // UTC (as UT1), YYYY-MM-DD and seconds of the day
    std::int64_t second_of_day;
    double gmst_seconds; // of sidereal time, from the source
};

void PrintTo(const almanac_case& each, std::ostream* out)
{
    *out << each.legend;
}

class sidereal_time : public testing::TestWithParam<almanac_case> { };

TEST_P(sidereal_time, matches_the_almanac_within_a_twentieth_of_a_second)
{
    const almanac_case& each = GetParam();
    const double seconds = static_cast<double>(report_test::start_of(each.instant) + each.second_of_day);
    const double got = report::gmst_hours(seconds) * 3600.0;
    double difference = std::fmod(got - each.gmst_seconds + 86400.0 * 1.5, 86400.0) - 43200.0;
    EXPECT_LT(std::abs(difference), 0.05) << "GMST " << got << " s, expected " << each.gmst_seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(report, sidereal_time,
    testing::Values(
        // Meeus, Astronomical Algorithms, example 12.a: 13h 10m 46.3668s.
        almanac_case{"Meeus 12a 1987 04 10 0h", "1987-04-10", 0, 13 * 3600 + 10 * 60 + 46.3668},
        // Meeus, example 12.b: 8h 34m 57.0896s.
        almanac_case{"Meeus 12b 1987 04 10 19h21m", "1987-04-10", 19 * 3600 + 21 * 60, 8 * 3600 + 34 * 60 + 57.0896},
        // Astronomical Almanac (IAU 1982): 2000 January 1, 0h UT1, 6h 39m 52.2707s.
        almanac_case{"Almanac 2000 01 01 0h", "2000-01-01", 0, 6 * 3600 + 39 * 60 + 52.2707},
        // J2000.0 itself, 2000 January 1 12h UT1: 18h 41m 50.54841s.
        almanac_case{"J2000 epoch", "2000-01-01", 12 * 3600, 18 * 3600 + 41 * 60 + 50.54841},
        // Vallado, Fundamentals of Astrodynamics, example 3-5: 1992 August 20, 12:14 UT1, 152.578787886 degrees.
        almanac_case{
            "Vallado 3 5 1992 08 20 12h14m", "1992-08-20", 12 * 3600 + 14 * 60, 152.578787886 / 15.0 * 3600.0}),
    name_from_legend{});

TEST(report_sidereal, local_time_adds_the_longitude_and_the_clock_agrees_with_the_formula)
{
    const double instant = static_cast<double>(report_test::start_of("1987-04-10") + 19 * 3600 + 21 * 60);
    EXPECT_NEAR(report::lst_hours(instant, 15.0), std::fmod(report::gmst_hours(instant) + 1.0, 24.0), 1e-9);
    EXPECT_NEAR(
        report::lst_hours(instant, -77.0), std::fmod(report::gmst_hours(instant) - 77.0 / 15.0 + 24.0, 24.0), 1e-9);
    const std::int64_t reference = report_test::start_of("2025-03-01");
    const report::sidereal_clock clock(19.23, reference);
    for (const std::int64_t later : {0L, 1L, 86399L, 86400L * 17 + 12345L})
        EXPECT_NEAR(
            clock.hours(reference + later), report::lst_hours(static_cast<double>(reference + later), 19.23), 1e-6)
            << later << " s after the reference";
}

// ---- The calibration table.

struct calibration_case {
    const char* legend;
    std::string text;
    std::string error; // empty: the table is taken
};

void PrintTo(const calibration_case& each, std::ostream* out)
{
    *out << each.legend;
}

class calibration_file : public testing::TestWithParam<calibration_case> { };

TEST_P(calibration_file, is_taken_or_refused_with_its_line_number)
{
    std::string error;
    const std::optional<report::calibration> table = report::calibration::parse(GetParam().text, error);
    EXPECT_EQ(table.has_value(), GetParam().error.empty());
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(report, calibration_file,
    testing::Values(calibration_case{"comments blank lines and CR LF",
                        "# receiver\r\n\r\n0 -120\r\n  1000\t-110.5  # mid\r\n2000 -100\r\n", ""},
        calibration_case{"raw going down", "0 -120\n# x\n2000 -100\n1000 -110\n",
            "line 4: raw 1000 is not above the raw value of the pair before it"},
        calibration_case{
            "raw repeated", "0 -120\n0 -110\n", "line 2: raw 0 is not above the raw value of the pair before it"},
        calibration_case{"one number", "0 -120\n1000\n", "line 2: not a pair of numbers \"raw dBm\": \"1000\""},
        calibration_case{"three numbers", "0 -120 5\n", "line 1: not a pair of numbers \"raw dBm\": \"0 -120 5\""},
        calibration_case{"a word", "0 -120\n1000 low\n", "line 2: not a pair of numbers \"raw dBm\": \"1000 low\""},
        calibration_case{
            "an exponent", "0 -1.2e2\n1 -100\n", "line 1: not a pair of numbers \"raw dBm\": \"0 -1.2e2\""},
        calibration_case{"a dBm of 40 digits", "0 -120\n9 1234567890123456789012345678901234567890\n",
            "line 2: dBm 1234567890123456789012345678901234567890 is outside -200 to 50"},
        calibration_case{"a dBm below any receiver", "0 -250\n9 -100\n", "line 1: dBm -250 is outside -200 to 50"},
        calibration_case{"a raw key past the converter", "0 -120\n99999999999999999999 -100\n",
            "line 2: raw 99999999999999999999 is outside the converter's range -32768 to 32767"},
        calibration_case{"a raw key below the converter", "-32769 -120\n0 -100\n",
            "line 1: raw -32769 is outside the converter's range -32768 to 32767"},
        calibration_case{
            "dBm falling", "0 -100\n1000 -110\n", "line 2: dBm -110 is not above the dBm of the pair before it"},
        calibration_case{
            "dBm flat", "0 -100\n1000 -100\n", "line 2: dBm -100 is not above the dBm of the pair before it"},
        calibration_case{"a long line of another file, quoted short",
            "\x7f"
            "ELF\x02\x01\x01"
                + std::string(200, 'A') + "\n",
            "line 1: not a pair of numbers \"raw dBm\": \"\\x7fELF\\x02\\x01\\x01" + std::string(33, 'A') + "...\""},
        calibration_case{"one pair", "# only\n5 -100\n", "it holds 1 pair; at least two are needed"},
        calibration_case{"nothing", "\n# nothing\n", "it holds 0 pairs; at least two are needed"}),
    name_from_legend{});

TEST(report_calibration, interpolates_between_pairs_and_never_beyond_them)
{
    std::string error;
    const std::optional<report::calibration> table
        = report::calibration::parse("100 -120\n200 -110\n400 -100\n", error);
    ASSERT_TRUE(table) << error;
    EXPECT_DOUBLE_EQ(*table->dbm(100), -120.0);
    EXPECT_DOUBLE_EQ(*table->dbm(150), -115.0);
    EXPECT_DOUBLE_EQ(*table->dbm(300), -105.0);
    EXPECT_DOUBLE_EQ(*table->dbm(400), -100.0);
    EXPECT_FALSE(table->dbm(99.9).has_value());
    EXPECT_FALSE(table->dbm(400.1).has_value());
    const std::vector<double> all = table->power_of_every_value();
    EXPECT_FLOAT_EQ(all[150 + 32768], -115.0f);
    EXPECT_TRUE(std::isnan(all[99 + 32768]));
    EXPECT_TRUE(std::isnan(all[401 + 32768]));
    // The converter's limits have no power even inside a table: the input clipped.
    const std::optional<report::calibration> whole = report::calibration::parse("-32768 -130\n32767 -70\n", error);
    ASSERT_TRUE(whole) << error;
    const std::vector<double> every = whole->power_of_every_value();
    EXPECT_TRUE(std::isnan(every.front()));
    EXPECT_TRUE(std::isnan(every.back()));
    EXPECT_DOUBLE_EQ(every[1], *whole->dbm(-32767));
    EXPECT_DOUBLE_EQ(every[65534], *whole->dbm(32766));
}

// A calibration table is read like every other file the report reads: a FIFO in its place is
// refused at once, never waited on, whether the command line or the station file names it.
TEST(report_calibration, a_fifo_or_a_folder_in_place_of_a_table_is_refused_at_once)
{
    report_test::station_folder station;
    std::vector<record> records;
    for (std::int64_t second = 0; second < 86400; second += 60)
        records.push_back({report::day_start(*report::parse_day("2025-03-15")) + second, 12000});
    station.write_log(records);
    const std::filesystem::path fifo = station.file("receiver.cal");
    ASSERT_TRUE(report_test::make_fifo(fifo));
    std::filesystem::create_directory(station.file("folder.cal"));
    const struct {
        const char* legend;
        std::string station_text;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"qdc --calibration FIFO", "",
            {"qdc", "--day", "2025-03-15", "--longitude", "19", "--calibration", fifo.string()},
            "riometer-report qdc: cannot read the calibration " + fifo.string() + ": it is not a regular file"},
        {"absorption with the station file's table a FIFO", "longitude = 19\ncalibration = receiver.cal\n",
            {"absorption", "--day", "2025-03-15"},
            "riometer-report absorption: cannot read the calibration " + fifo.string() + ": it is not a regular file"},
        {"plot with the station file's table a FIFO", "longitude = 19\ncalibration = receiver.cal\n",
            {"plot", "--day", "2025-03-15", "--out", station.scratch.aux().string()},
            "riometer-report plot: cannot read the calibration " + fifo.string() + ": it is not a regular file"},
        {"export --calibration folder", "",
            {"export", "--day", "2025-03-15", "--out", station.scratch.aux().string(), "--calibration",
                station.file("folder.cal").string()},
            "riometer-report export: cannot read the calibration " + station.file("folder.cal").string()
                + ": it is a folder, not a table"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.legend);
        station.write_station(each.station_text);
        std::vector<std::string> arguments = each.arguments;
        arguments.push_back(station.log.string());
        auto running = std::async(std::launch::async, [&arguments] { return run_report(arguments); });
        if (running.wait_for(60s) != std::future_status::ready) {
            // Open the FIFO's other end, so that the command and the test can end.
            report_test::release_fifo_reader(fifo);
            ADD_FAILURE() << "the command waits on a FIFO given as a calibration table";
        }
        const report_test::report_run run = running.get();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, each.message + "\n");
    }
}

// ---- The curve's rules, on logs built bin by bin so that the answer is known exactly.

const std::int64_t the_day = *report::parse_day("2025-03-15");
constexpr double longitude = 19.23;

// Records at the logger's cadence over the 14 days before the_day (and `after` days after it),
// value(day index 0..13 before the day, 15.. after it; bin) each, none where it returns a negative
// number; every `stride`-th record only on day `sparse_day`.
template <typename Value>
std::vector<record> binned_days(Value value, int sparse_day = -1, int stride = 1, int after = 0)
{
    const std::int64_t begin = report::day_start(the_day - 14);
    const report::sidereal_clock clock(longitude, begin);
    std::vector<record> records;
    records.reserve(14 * 86400 * 10 / 11 + 1);
    for (std::int64_t n = 0;; ++n) {
        const std::int64_t time = begin + n * 11 / 10;
        if (time >= report::day_start(the_day + 1 + after))
            break;
        const int which = static_cast<int>((time - begin) / 86400);
        if (which == 14 || (which == sparse_day && n % stride != 0))
            continue;
        const int got = value(which, clock.part(time, report::qdc_bins));
        if (got >= 0)
            records.push_back({time, got});
    }
    return records;
}

// The value and days columns of `qdc` output.
struct curve_bin {
    double value;
    int days;
};
std::vector<curve_bin> curve_bins(const std::string& out)
{
    std::vector<curve_bin> bins;
    for (const std::string& line : lines_of(out)) {
        if (line.starts_with("#"))
            continue;
        std::istringstream fields(line);
        double hours = 0;
        curve_bin bin{0, -1};
        fields >> hours >> bin.value >> bin.days;
        bins.push_back(bin);
    }
    return bins;
}
std::vector<double> curve_values(const std::string& out)
{
    std::vector<double> values;
    for (const curve_bin& bin : curve_bins(out))
        values.push_back(bin.value);
    return values;
}

// The lines of `absorption` output, header lines left out.
struct absorption_line {
    std::int64_t start = 0;
    double raw = 0, power = 0, curve = 0, db = 0;
    std::string flags;
};
std::vector<absorption_line> absorption_lines(const std::string& out)
{
    std::vector<absorption_line> found;
    for (const std::string& line : lines_of(out)) {
        if (line.starts_with("#"))
            continue;
        absorption_line each;
        std::istringstream(line) >> each.start >> each.raw >> each.power >> each.curve >> each.db >> each.flags;
        found.push_back(each);
    }
    return found;
}

class quiet_day_rules : public testing::Test {
protected:
    report_test::report_run qdc(const std::vector<record>& records, std::vector<std::string> more = {})
    {
        write_file(log, log_of(records));
        std::vector<std::string> arguments{"qdc", "--day", "2025-03-15", "--longitude", "19.23"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(log.string());
        return run_report(arguments);
    }
    report_test::scratch_folders scratch;
    const std::filesystem::path log = scratch.work() / "log.txt";
};

TEST_F(quiet_day_rules, the_header_names_the_days_the_method_and_each_days_bins)
{
    const auto run = qdc(binned_days([](int, int) { return 1000; }));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 148u);
    EXPECT_EQ(lines[0],
        "# qdc 2025-03-15 longitude 19.2300 unit raw days 2025-03-01 2025-03-02 2025-03-03 2025-03-04 2025-03-05 "
        "2025-03-06 2025-03-07 2025-03-08 2025-03-09 2025-03-10 2025-03-11 2025-03-12 2025-03-13 2025-03-14");
    EXPECT_TRUE(lines[1].starts_with("# method screened upper envelope, Fourier series in local sidereal time: window "
                                     "14 days before, 0 after; bins 144; "))
        << lines[1];
    EXPECT_NE(lines[1].find("harmonics 0 ("), std::string::npos) << "a flat sky needs no harmonic: " << lines[1];
    EXPECT_TRUE(lines[2].starts_with("# bins per day (of 144): 2025-03-01 144 2025-03-02 144 ")) << lines[2];
    EXPECT_EQ(lines[3], "# lst_hours value days");
    EXPECT_EQ(lines[4], "0.0833 1000.0 14");
    EXPECT_EQ(lines[147], "23.9167 1000.0 14");
    EXPECT_EQ(run.err, "");
}

TEST_F(quiet_day_rules, days_disturbed_above_and_below_in_the_same_bins_move_nothing)
{
    // Eight quiet days; in every bin three days of interference, each its own strength (+300,
    // +450, +600), and three of absorption alike (-300), flat and so tight, as a carrier on
    // several days and a polar-cap event would give. Dropping the largest value and averaging the
    // next two would have put the curve at 1450; the tightest group, at 700 had there been four
    // days of absorption.
    const auto run = qdc(binned_days([](int day, int) { return day < 3 ? 1300 + 150 * day : day < 6 ? 700 : 1000; }));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<curve_bin> bins = curve_bins(run.out);
    ASSERT_EQ(bins.size(), 144u);
    for (const curve_bin& bin : bins) {
        ASSERT_NEAR(bin.value, 1000.0, 0.05) << run.out;
        ASSERT_EQ(bin.days, 8) << run.out;
    }
    EXPECT_NE(lines_of(run.out)[2].find("2025-03-01 0 "), std::string::npos) << "a day above takes part nowhere";
    EXPECT_NE(lines_of(run.out)[1].find("quiet days 8,"), std::string::npos) << lines_of(run.out)[1];
}

TEST_F(quiet_day_rules, the_quiet_level_is_the_highest_group_of_days_that_agree)
{
    // Two quiet days at the top of fourteen whose whole level scatters: ten absorbed all day by
    // 20 to 65 counts, four of them alike, and one lifted by interference, alone. The tightest
    // group would be the absorbed days'; the quiet level is the two days that agree at the top.
    const auto run = qdc(binned_days([](int day, int) {
        const int levels[14] = {955, 1000, 980, 935, 965, 950, 1060, 935, 945, 1000, 975, 935, 960, 935};
        return levels[day];
    }),
        {"--days", "14"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const curve_bin& bin : curve_bins(run.out)) {
        ASSERT_NEAR(bin.value, 1000.0, 0.05) << run.out;
        ASSERT_EQ(bin.days, 2) << run.out;
    }
    EXPECT_NE(lines_of(run.out)[1].find("quiet days 2,"), std::string::npos) << lines_of(run.out)[1];
}

TEST_F(quiet_day_rules, a_burst_on_five_days_in_one_bin_is_screened_out)
{
    // +300 in bin 50 on five of the fourteen days, as the weekday carrier walks through a bin.
    const auto run = qdc(binned_days([](int day, int bin) { return bin == 50 && day < 5 ? 1300 : 1000; }));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<curve_bin> bins = curve_bins(run.out);
    ASSERT_EQ(bins.size(), 144u);
    for (int bin = 0; bin < 144; ++bin)
        EXPECT_NEAR(bins[static_cast<std::size_t>(bin)].value, 1000.0, 0.05) << "bin " << bin;
    EXPECT_EQ(bins[50].days, 9) << "the five days' records of the bin are screened";
}

TEST_F(quiet_day_rules, the_gain_s_trend_is_taken_out_and_the_curve_is_that_of_the_day)
{
    // The level rises by 10 a day: on the day itself it is 1140.
    const auto run = qdc(binned_days([](int day, int) { return 1000 + 10 * day; }));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const double value : curve_values(run.out))
        ASSERT_NEAR(value, 1140.0, 0.05) << run.out;
    EXPECT_NE(lines_of(run.out)[1].find("gain trend +10.00 counts per day"), std::string::npos) << lines_of(run.out)[1];
}

TEST_F(quiet_day_rules, centred_takes_the_days_around_the_day_and_never_the_day_itself)
{
    // Days after the day count from 15; the day itself (14) is left out of the log by binned_days
    // and would stand out anyway.
    const auto run = qdc(binned_days([](int day, int) { return 1000 + 10 * (day - 14); }, -1, 1, 7), {"--centred"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    EXPECT_EQ(lines[0],
        "# qdc 2025-03-15 longitude 19.2300 unit raw days 2025-03-08 2025-03-09 2025-03-10 2025-03-11 2025-03-12 "
        "2025-03-13 2025-03-14 2025-03-16 2025-03-17 2025-03-18 2025-03-19 2025-03-20 2025-03-21 2025-03-22");
    EXPECT_NE(lines[1].find("window 7 days before, 7 after"), std::string::npos) << lines[1];
    for (const double value : curve_values(run.out))
        ASSERT_NEAR(value, 1000.0, 0.05) << run.out;
}

TEST_F(quiet_day_rules, a_day_with_less_than_half_a_bins_records_takes_no_part)
{
    // Day 13 keeps one record in three: about 180 in a bin, under the 272 needed.
    const auto run = qdc(binned_days([](int, int) { return 1000; }, 13, 3));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const curve_bin& bin : curve_bins(run.out))
        ASSERT_EQ(bin.days, 13) << run.out;
    EXPECT_EQ(lines_of(run.out)[0].find("2025-03-14"), std::string::npos) << "day 13 listed as used";
}

TEST_F(quiet_day_rules, bins_with_fewer_than_three_days_are_bridged_by_the_series_not_a_straight_line)
{
    // A sky of one harmonic, 1000 + 100 sin, with records only in the first half of the
    // sidereal day: a straight line across the second half would miss it by up to 100.
    const auto sky
        = [](int bin) { return static_cast<int>(std::lround(1000 + 100 * std::sin(two_pi * (bin + 0.5) / 144.0))); };
    const auto run = qdc(binned_days([&sky](int, int bin) { return bin < 72 ? sky(bin) : -1; }));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<curve_bin> bins = curve_bins(run.out);
    ASSERT_EQ(bins.size(), 144u);
    for (int bin = 0; bin < 144; ++bin) {
        EXPECT_NEAR(bins[static_cast<std::size_t>(bin)].value, 1000 + 100 * std::sin(two_pi * (bin + 0.5) / 144.0), 2.0)
            << "bin " << bin;
        EXPECT_EQ(bins[static_cast<std::size_t>(bin)].days, bin < 72 ? 14 : 0) << "bin " << bin;
    }
    EXPECT_EQ(run.err,
        "riometer-report qdc: 72 of the 144 bins had fewer than 3 days with data; the curve bridges them (flag q)\n");
}

TEST_F(quiet_day_rules, fewer_than_seven_days_with_data_are_refused)
{
    const auto run = qdc(binned_days([](int day, int) { return day < 8 ? -1 : 1000; }));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
        "riometer-report qdc: only 6 of the 14 days before 2025-03-15 have data, at least 7 are needed (a day has data "
        "with half a bin's records in some 10-minute bin of sidereal time)\n");
    // With fewer days asked for, the six are enough... but seven is the least one may ask for.
    const auto seven = qdc(binned_days([](int day, int) { return day < 7 ? -1 : 1000; }), {"--days", "7"});
    EXPECT_EQ(seven.status, 0) << seven.err;
}

TEST_F(quiet_day_rules, after_a_gap_standard_error_says_how_old_the_days_used_are)
{
    // The last five days before the day have no records, as after an outage.
    const auto run = qdc(binned_days([](int day, int) { return day >= 9 ? -1 : 1000; }));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
        "riometer-report qdc: 5 of the 14 days before 2025-03-15 have no data: the curve rests on 9 days, the oldest "
        "2025-03-01 (14 days old), the newest 2025-03-09 (6 days old)\n");
}

// ---- The proof on synthetic skies.

double quiet_sky(double lst)
{
    return -100.0 + 1.5 * std::sin(two_pi * lst / 24.0 + 0.3) + 0.4 * std::sin(2 * two_pi * lst / 24.0 + 1.1);
}

std::int64_t at(std::int64_t day, double hours)
{
    return report::day_start(day) + static_cast<std::int64_t>(hours * 3600.0);
}

// Fourteen days with events and gaps, and the_day with events of 1, 3 and 6 dB.
report_test::synthetic_sky disturbed_fortnight()
{
    report_test::synthetic_sky sky;
    sky.first_day = the_day - 14;
    sky.days = 15;
    sky.longitude = longitude;
    sky.quiet_dbm = quiet_sky;
    sky.events = {{at(the_day - 12, 12), 2.0, 7200}, {at(the_day - 9, 3), 1.0, 3600}, {at(the_day - 5, 20), 3.0, 10800},
        {at(the_day - 2, 8), 0.8, 21600}, {at(the_day - 2, 17), 4.0, 1800}, {at(the_day, 4), 1.0, 2400},
        {at(the_day, 10), 3.0, 2400}, {at(the_day, 16), 6.0, 2400}};
    sky.gaps = {{at(the_day - 7, 6), at(the_day - 7, 12)}, {at(the_day - 3, 0), at(the_day - 2, 0)},
        {at(the_day - 1, 22), at(the_day - 1, 23.5)}};
    return sky;
}

class sky_proof : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch = new report_test::scratch_folders;
        write_file(scratch->work() / "sky.txt", log_of(report_test::synthetic_records(disturbed_fortnight())));
        write_file(scratch->work() / "calibration.txt", report_test::calibration_fixture());
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }
    static std::string path(const char* name) { return (scratch->work() / name).string(); }
    static report_test::scratch_folders* scratch;
};

report_test::scratch_folders* sky_proof::scratch = nullptr;

TEST_F(sky_proof, the_curve_is_within_0_05_db_rms_of_the_true_quiet_sky)
{
    const auto run = run_report({"qdc", "--day", "2025-03-15", "--longitude", "19.23", "--calibration",
        path("calibration.txt"), path("sky.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        lines_of(run.out)[0].starts_with("# qdc 2025-03-15 longitude 19.2300 unit dBm days 2025-03-01 2025-03-02 "))
        << lines_of(run.out)[0];
    EXPECT_EQ(lines_of(run.out)[0].find("2025-03-12"), std::string::npos) << "the day without records is not used";
    const std::vector<double> got = curve_values(run.out);
    ASSERT_EQ(got.size(), 144u);
    double squares = 0;
    for (int bin = 0; bin < 144; ++bin) {
        const double error = got[static_cast<std::size_t>(bin)] - quiet_sky(report::quiet_day_curve::bin_middle(bin));
        squares += error * error;
    }
    const double rms = std::sqrt(squares / 144.0);
    RecordProperty("qdc_rms_db", std::to_string(rms));
    EXPECT_LT(rms, 0.05) << "RMS against the true quiet curve, dB";
}

TEST_F(sky_proof, events_of_1_3_and_6_db_are_recovered_within_0_1_db_at_their_peaks)
{
    const auto run = run_report({"absorption", "--day", "2025-03-15", "--longitude", "19.23", "--calibration",
        path("calibration.txt"), path("sky.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::int64_t, double> absorption; // interval start -> dB
    for (const absorption_line& line : absorption_lines(run.out)) {
        EXPECT_NEAR(line.db, line.curve - line.power, 0.0015) << "at " << line.start << " s";
        absorption[line.start] = line.db;
    }
    EXPECT_EQ(absorption.size(), 8640u);
    for (const auto& [hours, depth] : {std::pair{4, 1.0}, std::pair{10, 3.0}, std::pair{16, 6.0}}) {
        const std::int64_t peak = hours * 3600;
        ASSERT_EQ(absorption.count(peak), 1u);
        RecordProperty("peak_" + std::to_string(static_cast<int>(depth)) + "_db", std::to_string(absorption[peak]));
        EXPECT_NEAR(absorption[peak], depth, 0.1) << "the " << depth << " dB event at " << hours << ":00";
    }
    // Away from the events the day is quiet: within 0.1 dB nearly everywhere.
    int quiet = 0;
    int near_zero = 0;
    for (const auto& [start, db] : absorption) {
        if (report_test::absorption_at(disturbed_fortnight(), report::day_start(the_day) + start) > 0.001)
            continue;
        ++quiet;
        near_zero += std::abs(db) < 0.1 ? 1 : 0;
    }
    EXPECT_GT(near_zero, quiet * 99 / 100) << near_zero << " of " << quiet << " quiet intervals within 0.1 dB";
}

// A sky of one broad feature (2 dB, an hour either side) at a fixed local sidereal time, which
// at this longitude comes near noon UTC in March 2025.
constexpr double feature_lst = 0.9167; // the middle of bin 5
double sky_with_feature(double lst)
{
    const double from_feature = std::fmod(lst - feature_lst + 36.0, 24.0) - 12.0;
    return -100.0 + 2.0 * std::exp(-from_feature * from_feature / 2.0);
}

TEST(report_sky, a_feature_arriving_3_min_56_s_earlier_each_utc_day_is_followed_by_the_curve)
{
    report_test::synthetic_sky sky;
    sky.first_day = the_day - 14;
    sky.days = 15;
    sky.longitude = longitude;
    sky.quiet_dbm = sky_with_feature;
    sky.noise_db = 0.01; // so that one day's arrival is good to a few seconds
    const std::vector<record> records = report_test::synthetic_records(sky);

    // In the log: the feature's middle (its power above the quiet level as the weight) each UTC day.
    std::vector<double> middles;
    for (int day = 0; day < 15; ++day) {
        const std::int64_t begin = report::day_start(sky.first_day + day);
        std::int64_t peak_time = begin;
        double peak = -1e9;
        for (const record& each : records)
            if (each.time >= begin && each.time < begin + 86400 && report_test::fixture_dbm(each.value) > peak) {
                peak = report_test::fixture_dbm(each.value);
                peak_time = each.time;
            }
        // Two rounds, so that the window (five hours either side) sits on the feature, not on
        // the noisy highest record.
        double middle = static_cast<double>(peak_time - begin);
        for (int round = 0; round < 2; ++round) {
            double weighted = 0;
            double weights = 0;
            for (const record& each : records) {
                const double second = static_cast<double>(each.time - begin);
                if (std::abs(second - middle) > 5 * 3600)
                    continue;
                const double above = report_test::fixture_dbm(each.value) + 100.0;
                weighted += above * second;
                weights += above;
            }
            middle = weighted / weights;
        }
        middles.push_back(middle);
    }
    for (std::size_t day = 1; day < middles.size(); ++day)
        EXPECT_NEAR(middles[day] - middles[day - 1], -235.9, 10.0)
            << "the feature's arrival, day " << day << " against the day before";
    EXPECT_NEAR((middles.back() - middles.front()) / 14.0, -235.9, 1.0) << "over the fortnight, per day";

    report_test::scratch_folders scratch;
    write_file(scratch.work() / "sky.txt", log_of(records));
    write_file(scratch.work() / "calibration.txt", report_test::calibration_fixture());
    const std::string log = (scratch.work() / "sky.txt").string();
    const std::string table = (scratch.work() / "calibration.txt").string();

    // The curve keeps the feature at its sidereal time, though it came 55 min earlier in UTC on
    // the last of its days than on the first.
    const auto curve = run_report({"qdc", "--day", "2025-03-15", "--longitude", "19.23", "--calibration", table, log});
    ASSERT_EQ(curve.status, 0) << curve.err;
    const std::vector<double> values = curve_values(curve.out);
    ASSERT_EQ(values.size(), 144u);
    EXPECT_EQ(std::max_element(values.begin(), values.end()) - values.begin(), 5);

    // And a quiet day's absorption stays at zero through the feature, where a curve kept in UTC
    // (smeared over those 55 minutes) would be off by about half a dB on its flanks.
    const auto day
        = run_report({"absorption", "--day", "2025-03-15", "--longitude", "19.23", "--calibration", table, log});
    ASSERT_EQ(day.status, 0) << day.err;
    const double feature_second = middles.back();
    int checked = 0;
    int flagged = 0;
    for (const absorption_line& line : absorption_lines(day.out)) {
        if (std::abs(static_cast<double>(line.start) - feature_second) > 2 * 3600)
            continue;
        ++checked;
        EXPECT_LT(std::abs(line.db), 0.1) << "at " << line.start << " s";
        flagged += line.flags != "0" ? 1 : 0;
    }
    EXPECT_GE(checked, 1440) << "four hours around the feature";
    EXPECT_LE(flagged, checked / 100) << "the feature is the sky's, not a burst";
}

// ---- Hard skies: a station through what a real one meets, one condition a row, each with the
// figures a day must reach against the truth (report/tests/sky_figures.h, as qdc_figures measures
// its stations). The day is a Wednesday, 2025-03-12, its curve from the 14 days before.

const std::int64_t hard_day = *report::parse_day("2025-03-12");

// `days` days up to and with hard_day at 108.5 W: a sky of a few harmonics in sidereal time, the
// receiver's noise, the quiet level's own wander, a gain drifting 0.3 dB a month and wobbling 0.05
// to 0.1 dB a day in local solar time, 10 spikes a day of up to 25 dB, a substorm each night.
report_test::synthetic_sky hard_base(int days)
{
    report_test::synthetic_sky sky;
    sky.first_day = hard_day - (days - 1);
    sky.days = days;
    sky.longitude = -108.5;
    sky.seed = 7;
    sky.quiet_dbm = [](double lst) {
        const double angle = two_pi * lst / 24.0;
        return -100.0 + 1.2 * std::sin(angle + 0.8) + 0.5 * std::sin(2 * angle + 2.1)
            + 0.25 * std::sin(3 * angle + 0.3);
    };
    report_test::give_hard_receiver(sky);
    sky.drift_db_per_day = 0.3 / 30.0;
    sky.spikes_per_day = 10;
    for (int day = 0; day < days; ++day) // local midnight is 07:14 UTC
        sky.events.push_back({at(sky.first_day + day, 4.0 + 0.37 * (day % 7)), 0.5 + 0.3 * (day % 9), 2700, 120});
    return sky;
}

// The moment of hard_day at a local sidereal time.
std::int64_t on_hard_day_at(double lst)
{
    const report::sidereal_clock clock(-108.5, report::day_start(hard_day));
    const double ahead = std::fmod(lst - clock.hours(report::day_start(hard_day)) + 24.0, 24.0);
    return report::day_start(hard_day) + static_cast<std::int64_t>(ahead * 3600.0 / 1.0027379);
}

struct hard_sky_case {
    const char* legend;
    std::function<report_test::synthetic_sky()> sky;
    std::vector<std::uint16_t> interference; // kinds of which 90% of the intervals must be flagged
    double qdc_rms = 0.1;                    // dB
    double absorption_rms = 0.1;             // of intervals flagged 0, dB
    bool reaches_back = false;               // the curve must take days before the window
};

void PrintTo(const hard_sky_case& each, std::ostream* out)
{
    *out << each.legend;
}

class hard_sky : public testing::TestWithParam<hard_sky_case> { };

TEST_P(hard_sky, reaches_its_figures_against_the_truth)
{
    const hard_sky_case& row = GetParam();
    report_test::scratch_folders scratch;
    const report_test::written_station station = report_test::write_station(row.sky(), scratch.work() / "station");
    const int day = static_cast<int>(hard_day - station.sky.first_day);
    const report_test::day_figures figures
        = report_test::measure_day(station, day, 14, false, report_test::this_report());
    ASSERT_EQ(figures.failure, "");
    EXPECT_LE(figures.qdc.rms(), row.qdc_rms) << "the curve against the true quiet sky, RMS over its bins";
    EXPECT_LE(figures.qdc.worst, 0.3) << "the curve's worst bin";
    EXPECT_LE(figures.absorption.rms(), row.absorption_rms) << "the absorption of intervals flagged 0";
    EXPECT_LE(std::abs(figures.false_absorption), 0.3) << "false absorption over 10 quiet minutes";
    EXPECT_LE(figures.peaks.worst, 0.1) << "the events' peaks where flagged 0";
    EXPECT_EQ(figures.clipped.hits, figures.clipped.all) << "intervals with a clipped record flagged c";
    for (const std::uint16_t kind : row.interference) {
        ASSERT_EQ(figures.interference.count(kind), 1u) << "no interference of kind " << kind << " on the day";
        EXPECT_GE(figures.interference.at(kind).percent(), 90.0) << "interference of kind " << kind << " flagged i";
    }
    EXPECT_LE(figures.quiet_flagged.percent(), 5.0) << "clean quiet intervals flagged";
    if (row.reaches_back) {
        EXPECT_NE(figures.method.find("reached back"), std::string::npos) << figures.method;
    }
}

INSTANTIATE_TEST_SUITE_P(report, hard_sky,
    testing::Values(hard_sky_case{"an 8 hour carrier on weekdays and a substorm under it",
                        [] {
                            report_test::synthetic_sky sky = hard_base(15);
                            for (int day = 0; day < sky.days; ++day)
                                if ((sky.first_day + day + 3) % 7 < 5) // Monday to Friday
                                    sky.bursts.push_back({at(sky.first_day + day, 8), at(sky.first_day + day, 16), 0.6,
                                        0, true, report_test::kind_long_carrier});
                            sky.events.push_back({at(hard_day, 11), 2.8, 2400, 120});
                            return sky;
                        },
                        {report_test::kind_long_carrier}},
        hard_sky_case{"the galactic centre's sharp peak and a burst at its transit",
            [] {
                report_test::synthetic_sky sky = hard_base(15);
                const auto sky_without = sky.quiet_dbm;
                sky.quiet_dbm = [sky_without](double lst) {
                    const double from_centre = std::fmod(lst - 17.76 + 36.0, 24.0) - 12.0;
                    constexpr double width = 0.5 / 2.3548; // hours: half an hour wide at half height
                    return sky_without(lst) + 0.7 * std::exp(-from_centre * from_centre / (2 * width * width));
                };
                const std::int64_t transit = on_hard_day_at(17.76);
                sky.bursts.push_back({transit - 120, transit + 120, 3.8});
                return sky;
            },
            {report_test::kind_burst}},
        hard_sky_case{"four days of a flat polar-cap event and a 5-day outage before the day",
            [] {
                // 1.5 dB, a tenth more by day: the four days agree with one another more tightly
                // than the five quiet ones do.
                report_test::synthetic_sky sky = hard_base(26);
                const std::int64_t onset = report::day_start(hard_day - 10);
                sky.slow_absorption = [onset](std::int64_t time) {
                    const double days = static_cast<double>(time - onset) / 86400.0;
                    return days > 0 && days < 4 ? 1.5 + 0.15 * std::sin(two_pi * days) : 0.0;
                };
                sky.gaps.push_back({report::day_start(hard_day - 6), report::day_start(hard_day - 1)});
                return sky;
            },
            {}, 0.15, 0.15},
        hard_sky_case{"a carrier of an hour at 10:00 UTC every day and a substorm under it",
            [] {
                report_test::synthetic_sky sky = hard_base(15);
                for (int day = 0; day < sky.days; ++day)
                    sky.bursts.push_back({at(sky.first_day + day, 10), at(sky.first_day + day, 10) + 3600, 1.0, 0, true,
                        report_test::kind_daily_carrier});
                sky.events.push_back({at(hard_day, 10.2), 0.8, 1800, 120});
                return sky;
            },
            {report_test::kind_daily_carrier}},
        hard_sky_case{"the window's days absorbed all day but two, one lifted: the days before reached",
            [] {
                report_test::synthetic_sky sky = hard_base(26);
                const std::int64_t window = report::day_start(hard_day - 14);
                sky.slow_absorption = [window](std::int64_t time) {
                    const auto day = static_cast<int>((time - window) / 86400);
                    const double depths[14]
                        = {0.3, 0.45, 0.0, 0.2, 0.6, 0.35, 0.0, 0.5, 0.25, 0.0, 0.4, 0.15, 0.55, 0.3};
                    return time >= window && day < 14 ? depths[day] : 0.0;
                };
                sky.bursts.push_back({report::day_start(hard_day - 8), report::day_start(hard_day - 7), 0.5, 0, true,
                    report_test::kind_lifted_day});
                return sky;
            },
            {}, 0.1, 0.1, true}),
    name_from_legend{});

// The simulated unit's sky (simulator/riometer_signal.h) as scripts/simulated-log.sh writes 15
// days of it for the README: absorption events of 0.3 to 1.2 dB, the logger stopped 40 minutes on
// every third day and 6 hours on the second, and no interference at all. Nothing on its
// second-last day is flagged i: not the quiet sky coming back after its 1.05 dB event at 08:30 UTC
// (the level of the 45 minutes before was the event's), nor the sky falling past its minutes.
TEST(report_sky, the_simulated_unit_s_sky_has_nothing_flagged_as_interference)
{
    constexpr int days = 15;
    const std::int64_t start = report::day_start(the_day - (days - 2)); // the_day is the second-last
    constexpr std::uint64_t seed = 0x52494F4D45544552ULL;               // the simulated unit's own
    std::vector<record> records;
    for (std::uint64_t n = 0;; ++n) {
        const std::int64_t time = start + static_cast<std::int64_t>(n * 11 / 10);
        if (time >= start + days * 86400)
            break;
        const std::int64_t day = (time - start) / 86400;
        const std::int64_t second = (time - start) % 86400;
        if ((day % 3 == 0 && second >= 37200 && second < 39600) || (day == 1 && second >= 21600 && second < 43200))
            continue;
        std::array<std::int16_t, 1> sample{};
        simulator::generate_block(seed, n, static_cast<double>(n) * 1.1, 1.0, sample);
        records.push_back({time, sample[0]});
    }
    report_test::scratch_folders scratch;
    write_file(scratch.work() / "log.txt", log_of(records));
    const auto run = run_report({"absorption", "--day", "2025-03-15", "--longitude", "19.23", "--calibration",
        RIOMETER_SIMULATED_CALIBRATION, (scratch.work() / "log.txt").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<absorption_line> lines = absorption_lines(run.out);
    ASSERT_GT(lines.size(), 8000u);
    double deepest = 0;
    std::int64_t deepest_at = 0;
    for (const absorption_line& line : lines) {
        EXPECT_EQ(line.flags.find('i'), std::string::npos) << "at " << line.start << " s: " << line.flags;
        if (line.db > deepest && line.start >= 8 * 3600 && line.start < 9 * 3600) {
            deepest = line.db;
            deepest_at = line.start;
        }
    }
    EXPECT_NEAR(deepest, 1.05, 0.15) << "the event near 08:30, at " << deepest_at << " s";
}

// ---- The absorption and qdc command lines.

class absorption_output : public testing::Test {
protected:
    void SetUp() override
    {
        // A constant sky: raw 12000; on the_day itself a gap from 01:00 to 02:00, and an hour of
        // values below the table from 05:00.
        std::vector<record> records = binned_days([](int, int) { return 12000; });
        for (std::int64_t second = 0; second < 86400; second += 1) {
            if (second >= 3600 && second < 7200)
                continue;
            records.push_back(
                {report::day_start(the_day) + second, second >= 5 * 3600 && second < 6 * 3600 ? -5 : 12000});
        }
        write_file(log, log_of(records));
        write_file(table, report_test::calibration_fixture());
    }
    report_test::scratch_folders scratch;
    const std::filesystem::path log = scratch.work() / "log.txt";
    const std::filesystem::path table = scratch.work() / "calibration.txt";
};

TEST_F(absorption_output, one_line_per_interval_with_records_inside_the_table)
{
    const auto run = run_report({"absorption", "--day", "2025-03-15", "--longitude", "19.23", "--calibration",
        table.string(), "--resolution", "60", log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 5u + 1440 - 60 - 60);
    EXPECT_TRUE(lines[0].starts_with(
        "# absorption 2025-03-15 longitude 19.2300 resolution 60 s, quiet-day curve from 2025-03-01 "))
        << lines[0];
    EXPECT_EQ(lines[1], "# calibration " + table.string());
    EXPECT_TRUE(lines[2].starts_with("# method screened upper envelope")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("# bins per day (of 144): 2025-03-01 144 ")) << lines[3];
    EXPECT_EQ(lines[4], "# seconds raw_mean power_dbm qdc_dbm absorption_db flags");
    const std::string power = report::fixed(report_test::fixture_dbm(12000), 3);
    EXPECT_EQ(lines[5], "0 12000.00 " + power + " " + power + " 0.000 0");
    EXPECT_TRUE(lines[65].starts_with("7200 ")) << "01:00 to 02:00 has no records: " << lines[65];
    EXPECT_EQ(run.err,
        "riometer-report absorption: 60 intervals left out: their mean raw value lies outside the calibration table\n");
}

// What a user sees in the flags column: a day of a constant sky with one of each disturbance
// planted at a known second, against a curve from quiet days that lack a stretch of sidereal
// time on all but two of them.
TEST(report_flags, each_disturbance_gets_its_letter_and_a_clean_interval_0)
{
    const report::sidereal_clock clock(longitude, report::day_start(the_day));
    // The bins the day's 20:00 to 20:30 UTC falls in have only two days with data.
    const int thin_from = clock.part(report::day_start(the_day) + 20 * 3600, report::qdc_bins);
    const int thin_to = clock.part(report::day_start(the_day) + 20 * 3600 + 1800, report::qdc_bins);
    std::vector<record> records = binned_days([&](int day, int bin) {
        const bool thin
            = thin_from <= thin_to ? bin >= thin_from && bin <= thin_to : bin >= thin_from || bin <= thin_to;
        return thin && day >= 2 ? -1 : 12000;
    });
    for (std::int64_t second = 0; second < 86400; ++second) {
        int value = 12000;
        if (second >= 4000 && second < 4006)
            continue; // a hole: the interval from 4000 keeps 4 of its 10 records
        if (second == 1003)
            value = -32768; // the converter's lower limit
        else if (second == 1104)
            value = 32767; // its upper limit, far above the sky
        else if (second == 2005)
            value = 15000; // a spike
        else if (second >= 3000 && second < 3300)
            value = 13000; // five minutes of interference
        else if (second >= 5000 && second < 5010)
            value = 32767; // a whole interval clipped
        records.push_back({report::day_start(the_day) + second, value});
    }
    report_test::scratch_folders scratch;
    write_file(scratch.work() / "log.txt", log_of(records));
    write_file(scratch.work() / "calibration.txt", report_test::calibration_fixture());
    const auto run = run_report({"absorption", "--day", "2025-03-15", "--longitude", "19.23", "--calibration",
        (scratch.work() / "calibration.txt").string(), (scratch.work() / "log.txt").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::int64_t, std::pair<double, std::string>> by_start; // raw mean, flags
    for (const absorption_line& line : absorption_lines(run.out))
        by_start[line.start] = {line.raw, line.flags};
    const struct {
        const char* legend;
        std::int64_t start;
        const char* flags;
        double raw_mean;
    } expected[] = {
        {"a quiet interval", 500, "0", 12000},
        {"a record at the lower limit, left out of the mean", 1000, "c", 12000},
        {"a record at the upper limit, a burst too", 1100, "ci", 12000},
        {"a spike, left out of the mean", 2000, "i", 12000},
        {"inside the burst: only burst records, so their mean", 3100, "i", 13000},
        {"after the burst", 3400, "0", 12000},
        {"four records of ten", 4000, "p", 12000},
        {"the curve rests on two days", 20 * 3600 + 900, "q", 12000},
    };
    std::map<std::int64_t, const char*> planted;
    for (const auto& each : expected) {
        ASSERT_EQ(by_start.count(each.start), 1u) << each.legend;
        EXPECT_EQ(by_start[each.start].second, each.flags) << each.legend;
        EXPECT_NEAR(by_start[each.start].first, each.raw_mean, 0.005) << each.legend;
        planted[each.start] = each.flags;
    }
    EXPECT_EQ(by_start.count(5000), 0u) << "an interval whose every record is clipped is left out";
    EXPECT_NE(run.err.find("riometer-report absorption: 1 intervals left out: all their records lie at the converter's "
                           "limits\n"),
        std::string::npos)
        << run.err;
    // Every other interval is clean, but for the rest of the burst and the thin stretch.
    const auto thin = [&](int bin) {
        return thin_from <= thin_to ? bin >= thin_from && bin <= thin_to : bin >= thin_from || bin <= thin_to;
    };
    for (const auto& [start, found] : by_start) {
        if (planted.count(start) != 0)
            continue;
        const bool thin_first = thin(clock.part(report::day_start(the_day) + start, report::qdc_bins));
        const bool thin_last = thin(clock.part(report::day_start(the_day) + start + 9, report::qdc_bins));
        if (thin_first != thin_last)
            continue; // an interval across the thin stretch's edge may go either way
        const char* wanted = start >= 3000 && start < 3300 ? "i" : thin_first ? "q" : "0";
        EXPECT_EQ(found.second, wanted) << "the interval from " << start << " s";
    }
}

// ---- The station's setup: longitude and tables from the station file, each unit's own table,
// and the station, the units and the tables named in the header.

class station_sky : public testing::Test {
protected:
    // A constant sky of raw 12000 over the fortnight and the_day, all recorded by the station's
    // unit AB123/456 but the_day from 14:00:20, recorded by CD789. Its table reads 3 dB more
    // than AB123/456's: -105 dBm where AB123/456's reads -108.
    static void SetUpTestSuite()
    {
        station = new report_test::station_folder;
        std::vector<record> records = binned_days([](int, int) { return 12000; });
        for (std::int64_t second = 0; second < 86400; ++second)
            records.push_back({report::day_start(the_day) + second, 12000});
        station->write_log(records);
        write_file(station->file("a.cal"), "0 -120\n20000 -100\n");
        write_file(station->file("b.cal"), "0 -117\n20000 -97\n");
        write_file(station->scratch.aux() / "c.cal", "0 -130\n20000 -110\n");
    }
    static void TearDownTestSuite()
    {
        delete station;
        station = nullptr;
    }
    void SetUp() override
    {
        station->write_station("code = KIL\nname = Test riometer\nlongitude = 19.23\n"
                               "calibration.AB123/456 = a.cal\ncalibration.CD789 = b.cal\n");
        write_units("");
    }
    // The history: the station's unit AB123/456 from before the fortnight, then `more`.
    static void write_units(const std::string& more)
    {
        station->write_units(report_test::station_unit(second_of_day(-14, 0) - 3600) + more);
    }
    // Seconds since 1970 at `second` of the day `days` after the_day.
    static std::int64_t second_of_day(int days, std::int64_t second)
    {
        return report::day_start(the_day + days) + second;
    }
    static std::string table(const char* name) { return station->file(name).string(); }
    static report_test::report_run run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin() + 1, {"--day", "2025-03-15"});
        arguments.push_back(station->log.string());
        return run_report(arguments);
    }
    static report_test::station_folder* station;
};

report_test::station_folder* station_sky::station = nullptr;

TEST_F(station_sky, absorption_takes_each_units_own_table_and_the_curve_that_of_the_main_unit)
{
    write_units(report_test::station_unit(second_of_day(0, 50420), "CD789"));
    const auto day = run({"absorption", "--resolution", "60"});
    ASSERT_EQ(day.status, 0) << day.err;
    const std::vector<std::string> lines = lines_of(day.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(lines[0].starts_with("# absorption 2025-03-15 longitude 19.2300 resolution 60 s")) << lines[0];
    EXPECT_EQ(lines[1], "# station KIL: Test riometer");
    EXPECT_EQ(lines[2],
        "# units 2025-03-15T00:00:00Z to 2025-03-15T14:00:20Z STATION ADC AB123/456; 2025-03-15T14:00:20Z to "
        "2025-03-16T00:00:00Z STATION ADC CD789");
    EXPECT_EQ(lines[3], "# calibration " + table("a.cal") + ", " + table("b.cal"));
    std::map<std::int64_t, absorption_line> by_start;
    for (const absorption_line& line : absorption_lines(day.out))
        by_start[line.start] = line;
    EXPECT_EQ(by_start.size(), 1440u);
    const struct {
        const char* legend;
        std::int64_t start;
        double power;
    } expected[] = {
        {"the first unit's first minute", 0, -108},
        {"its last whole minute", 50340, -108},
        {"a minute of both, most of it the second unit's", 50400, -105},
        {"the second unit's last minute", 86340, -105},
    };
    for (const auto& each : expected) {
        ASSERT_EQ(by_start.count(each.start), 1u) << each.legend;
        const absorption_line& line = by_start[each.start];
        EXPECT_NEAR(line.power, each.power, 0.0005) << each.legend;
        EXPECT_NEAR(line.curve, -108, 0.0005) << each.legend << ": the curve in the first unit's table";
        EXPECT_NEAR(line.db, -108 - each.power, 0.0005) << each.legend;
    }

    // qdc makes the curve in the same table, and names only that one.
    const auto curve = run({"qdc"});
    ASSERT_EQ(curve.status, 0) << curve.err;
    const std::vector<std::string> curve_lines = lines_of(curve.out);
    ASSERT_GE(curve_lines.size(), 4u);
    EXPECT_TRUE(curve_lines[0].starts_with("# qdc 2025-03-15 longitude 19.2300 unit dBm days ")) << curve_lines[0];
    EXPECT_EQ(curve_lines[2], lines[2]);
    EXPECT_EQ(curve_lines[3], "# calibration " + table("a.cal"));
    for (const double value : curve_values(curve.out))
        ASSERT_NEAR(value, -108, 0.0005);
}

TEST_F(station_sky, the_command_line_wins_over_the_station_file)
{
    const std::string other = (station->scratch.aux() / "c.cal").string();
    const auto day = run({"absorption", "--longitude", "-40.5", "--calibration", other, "--resolution", "3600"});
    ASSERT_EQ(day.status, 0) << day.err;
    const std::vector<std::string> lines = lines_of(day.out);
    EXPECT_TRUE(lines[0].starts_with("# absorption 2025-03-15 longitude -40.5000 resolution 3600 s")) << lines[0];
    EXPECT_EQ(lines[3], "# calibration " + other);
    const std::vector<absorption_line> values = absorption_lines(day.out);
    ASSERT_EQ(values.size(), 24u);
    for (const absorption_line& line : values)
        EXPECT_NEAR(line.power, -118, 0.0005) << "at " << line.start << " s";

    const auto curve = run({"qdc", "--longitude", "-40.5", "--days", "7", "--calibration", other});
    ASSERT_EQ(curve.status, 0) << curve.err;
    EXPECT_TRUE(lines_of(curve.out)[0].starts_with(
        "# qdc 2025-03-15 longitude -40.5000 unit dBm days 2025-03-08 2025-03-09 2025-03-10 "))
        << lines_of(curve.out)[0];
    EXPECT_EQ(lines_of(curve.out)[3], "# calibration " + other);
    for (const double value : curve_values(curve.out))
        ASSERT_NEAR(value, -118, 0.0005);
}

TEST_F(station_sky, a_day_of_the_simulated_unit_is_marked_in_the_header)
{
    write_units(report_test::simulated_unit(second_of_day(0, 43200)));
    station->write_station("longitude = 19.23\ncalibration = a.cal\n");
    for (const char* command : {"qdc", "absorption"}) {
        const auto day = run({command});
        ASSERT_EQ(day.status, 0) << command << ": " << day.err;
        const std::vector<std::string> lines = lines_of(day.out);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[1], "# station riometer") << command << ": a station file without code or name";
        EXPECT_EQ(lines[2],
            "# units 2025-03-15T00:00:00Z to 2025-03-15T12:00:00Z STATION ADC AB123/456; 2025-03-15T12:00:00Z to "
            "2025-03-16T00:00:00Z SIMULATED DAQ SIM-00000 SIMULATED")
            << command;
        EXPECT_EQ(lines[3], "# SIMULATED DATA: recorded from the logger's simulated unit, not from the sky") << command;
        EXPECT_EQ(lines[4], "# calibration " + table("a.cal")) << command;
    }
}

TEST_F(station_sky, a_unit_without_a_table_stops_absorption_and_leaves_qdc_in_raw_counts)
{
    write_units(report_test::station_unit(second_of_day(0, 43200), "EF000"));
    const auto day = run({"absorption"});
    EXPECT_EQ(day.status, 1);
    EXPECT_EQ(day.out, "");
    EXPECT_EQ(day.err,
        "riometer-report absorption: no calibration table for unit EF000, which recorded part of 2025-03-15: give "
        "calibration or calibration.EF000 in the station file, or --calibration\n");

    // The curve is made in the table of the unit that recorded most of the day, which has none.
    write_units(report_test::station_unit(second_of_day(0, 3600), "EF000"));
    const auto curve = run({"qdc"});
    ASSERT_EQ(curve.status, 0) << curve.err;
    EXPECT_TRUE(lines_of(curve.out)[0].starts_with("# qdc 2025-03-15 longitude 19.2300 unit raw ")) << curve.out;
    for (const double value : curve_values(curve.out))
        ASSERT_NEAR(value, 12000, 0.05);
}

// Which units recorded a day is counted over its records, never over opens: the simulated unit
// opened in a hole of the station's unit's day, and gone before the hole ended, recorded nothing,
// so no command calls the day mixed or simulated, nor takes its table.
TEST(report_units, a_unit_opened_in_a_hole_that_recorded_nothing_marks_nothing)
{
    report_test::station_folder station;
    std::vector<record> records = binned_days([](int, int) { return 12000; });
    const std::int64_t begin = report::day_start(the_day);
    for (std::int64_t second = 0; second < 86400; ++second)
        if (second < 10 * 3600 || second >= 12 * 3600)
            records.push_back({begin + second, 12000});
    station.write_log(records);
    station.write_units(report_test::station_unit(begin - 20 * 86400) + report_test::simulated_unit(begin + 37800)
        + report_test::station_unit(begin + 41400));
    write_file(station.file("a.cal"), "0 -120\n20000 -100\n");
    write_file(station.file("sim.cal"), "0 -117\n20000 -97\n");
    station.write_station("code = KIL\nlongitude = 19.23\ncalibration.AB123/456 = a.cal\n"
                          "calibration.SIM-00000 = sim.cal\n");
    const auto run = [&station](std::vector<std::string> arguments) {
        arguments.push_back(station.log.string());
        const report_test::report_run done = run_report(arguments, report::day_start(the_day + 2));
        EXPECT_EQ(done.status, 0) << arguments[0] << ": " << done.err;
        return done;
    };

    const std::vector<std::string> summary = lines_of(run({"summary", "--from", "2025-03-15"}).out);
    ASSERT_EQ(summary.size(), 3u);
    EXPECT_TRUE(summary[1].ends_with(" AB123/456    -")) << summary[1];

    const std::string units_line = "# units 2025-03-15T00:00:00Z to 2025-03-15T10:30:00Z STATION ADC AB123/456; "
                                   "2025-03-15T11:30:00Z to 2025-03-16T00:00:00Z STATION ADC AB123/456";
    for (const char* command : {"qdc", "absorption"}) {
        const std::vector<std::string> lines = lines_of(run({command, "--day", "2025-03-15"}).out);
        ASSERT_GE(lines.size(), 4u) << command;
        EXPECT_EQ(lines[2], units_line) << command;
        EXPECT_EQ(lines[3], "# calibration " + station.file("a.cal").string()) << command;
    }

    const std::filesystem::path out = station.scratch.aux();
    run({"plot", "--day", "2025-03-15", "--out", out.string()});
    const std::string svg = read_file(out / "riometer-2025-03-15.svg");
    EXPECT_NE(svg.find("\u00B7 unit AB123/456 \u00B7"), std::string::npos) << svg.substr(0, 1200);
    EXPECT_EQ(svg.find("SIMULATED"), std::string::npos);
    EXPECT_TRUE(read_file(out / "riometer-plots.manifest").ends_with("\tAB123/456\n"));

    run({"export", "--day", "2025-03-15", "--format", "csv", "--out", out.string()});
    const std::string csv = read_file(out / "KIL-20250315.csv");
    for (const std::string& line : {std::string("# unit_serial: AB123/456\n"), std::string("# simulated: no\n"),
             std::string("# calibration_source: a.cal\n")})
        EXPECT_NE(csv.find(line), std::string::npos) << line << csv.substr(0, 1500);
    EXPECT_EQ(csv.find("SIMULATED"), std::string::npos);
}

// Every window day is taken through its own unit's table, and the gain's trend is a unit's own:
// the station's unit, whose gain rose 0.1 dB a day, was changed five days before the day for one
// whose table reads 3 dB apart and whose gain holds still. In dBm the sky was -108 dBm all along
// (the first unit's drift aside), so the curve is -108 dBm in every bin and the day's absorption
// 0 dB: neither the tables nor the first unit's trend move anything.
TEST(report_units, the_curve_across_a_change_to_a_unit_with_another_table_moves_nothing)
{
    report_test::station_folder station;
    // Day 0 of binned_days is 14 days before the day; the new unit from day 9, 5 days before it.
    // The first unit's power reached -108 dBm where it was changed, 0.1 dB a day: raw 12000 at
    // -108 dBm in its table, 100 counts a tenth of a dB.
    std::vector<record> records
        = binned_days([](int day, int) { return day < 9 ? 12000 - 50 * (17 - 2 * day) : 9000; });
    const std::int64_t begin = report::day_start(the_day);
    for (std::int64_t second = 0; second < 86400; second += 2)
        records.push_back({begin + second, 9000});
    station.write_log(records);
    station.write_units(report_test::station_unit(begin - 20 * 86400)
        + report_test::station_unit(report::day_start(the_day - 5), "CD789"));
    write_file(station.file("a.cal"), "0 -120\n20000 -100\n");
    write_file(station.file("b.cal"), "0 -117\n20000 -97\n");
    station.write_station("longitude = 19.23\ncalibration.AB123/456 = a.cal\ncalibration.CD789 = b.cal\n");

    const auto qdc = run_report({"qdc", "--day", "2025-03-15", station.log.string()});
    ASSERT_EQ(qdc.status, 0) << qdc.err;
    EXPECT_NE(qdc.out.find("; gain trend +0.0000 dB per day;"), std::string::npos) << qdc.out.substr(0, 1500);
    const std::vector<double> values = curve_values(qdc.out);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(report::qdc_bins));
    for (std::size_t bin = 0; bin < values.size(); ++bin)
        ASSERT_NEAR(values[bin], -108, 0.0005) << "bin " << bin;

    const auto day = run_report({"absorption", "--day", "2025-03-15", "--resolution", "600", station.log.string()});
    ASSERT_EQ(day.status, 0) << day.err;
    const std::vector<absorption_line> intervals = absorption_lines(day.out);
    ASSERT_EQ(intervals.size(), 144u);
    for (const absorption_line& line : intervals) {
        ASSERT_NEAR(line.power, -108, 0.0005) << "at " << line.start << " s";
        ASSERT_NEAR(line.db, 0, 0.0005) << "at " << line.start << " s";
    }
}

struct sky_usage_case {
    const char* legend;
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

void PrintTo(const sky_usage_case& each, std::ostream* out)
{
    *out << each.legend;
}

class sky_usage : public testing::TestWithParam<sky_usage_case> { };

TEST_P(sky_usage, is_refused_in_one_line)
{
    const auto run = run_report(GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(report, sky_usage,
    testing::Values(
        sky_usage_case{"qdc without a day", {"qdc", "--longitude", "19"}, 2,
            "riometer-report qdc: --day is needed: the day the curve is for (see riometer-report qdc --help)"},
        sky_usage_case{"qdc without a longitude", {"qdc", "--day", "2025-03-15"}, 2,
            "riometer-report qdc: --longitude is needed (or longitude in the station file): the station's longitude "
            "in degrees east (see riometer-report qdc --help)"},
        sky_usage_case{"a longitude past 180", {"qdc", "--day", "2025-03-15", "--longitude", "200"}, 2,
            "riometer-report qdc: --longitude wants degrees east from -180 to 180 (west negative), not '200' (see "
            "riometer-report qdc --help)"},
        sky_usage_case{"too few days", {"qdc", "--day", "2025-03-15", "--longitude", "19", "--days", "6"}, 2,
            "riometer-report qdc: --days wants a number of days from 7 to 30, not '6' (see riometer-report qdc "
            "--help)"},
        sky_usage_case{"absorption without a calibration", {"absorption", "--day", "2025-03-15", "--longitude", "19"},
            2,
            "riometer-report absorption: --calibration is needed (or calibration in the station file): the "
            "receiver's table from raw value to dBm (see riometer-report absorption --help)"},
        sky_usage_case{"a resolution of zero",
            {"absorption", "--day", "2025-03-15", "--longitude", "19", "--calibration", "c.txt", "--resolution", "0"},
            2,
            "riometer-report absorption: --resolution wants seconds from 1 to 3600, not '0' (see riometer-report "
            "absorption --help)"},
        sky_usage_case{"a calibration that is not there",
            {"absorption", "--day", "2025-03-15", "--longitude", "19", "--calibration", "/nonexistent/c.txt"}, 1,
            "riometer-report absorption: cannot read the calibration /nonexistent/c.txt: No such file or directory"},
        sky_usage_case{"days without a longitude", {"plot", "--days", "10"}, 2,
            "riometer-report plot: --days is for the quiet-day curve, which needs the longitude (--longitude or the "
            "station file) (see riometer-report plot --help)"},
        sky_usage_case{"centred without a longitude", {"plot", "--centred"}, 2,
            "riometer-report plot: --centred is for the quiet-day curve, which needs the longitude (--longitude or "
            "the station file) (see riometer-report plot --help)"},
        sky_usage_case{"centred with a value", {"qdc", "--day", "2025-03-15", "--longitude", "19", "--centred=yes"}, 2,
            "riometer-report qdc: --centred takes no value (see riometer-report qdc --help)"}),
    name_from_legend{});

TEST(report_help, the_sky_commands_explain_themselves)
{
    for (const char* command : {"qdc", "absorption"}) {
        const auto run = run_report({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_TRUE(run.out.starts_with(std::string("Usage: riometer-report ") + command + " ")) << run.out;
    }
}

} // namespace
