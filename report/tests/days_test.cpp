// UTC days, the gap rule and the summary's figures: small logs with their exact summary, then long
// logs with gaps, junk and clock steps back, against a plain reference that sorts each day's
// values; and the search for a day (--from/--to), which must find exactly what the whole reading
// finds while the clock never stepped back by more than an hour; and with a unit history, the
// unit of each day.
#include "report_test_support.h"

#include "case_name.h"
#include "day_statistics.h"
#include "station_fixture.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using report::record;
using report_test::lines_of;
using report_test::log_of;
using report_test::run_report;
using report_test::start_of;

// Every summary output begins with this header line, so each expected output below starts with it
// before the day lines.
const std::string header = "day         records coverage_percent  gaps longest_gap_s    min   median    max";

// A small log in file order, and the day lines summary must print for it between the header and
// the rejected count.
struct days_case {
    const char* legend;
    std::vector<record> records;
    std::vector<std::string> day_lines;
};

// Lets googletest name a failing case by its legend instead of dumping the struct's bytes.
void PrintTo(const days_case& each, std::ostream* out)
{
    *out << each.legend;
}

class days_and_gaps : public testing::TestWithParam<days_case> { };

// The logs here hold no junk, so the whole output must be exactly the header, the day lines in
// order, and "rejected 0".
TEST_P(days_and_gaps, summary_lines)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "log.txt";
    write_file(log, log_of(GetParam().records));

    const auto run = run_report({"summary", log.string()});

    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected{header};
    expected.insert(expected.end(), GetParam().day_lines.begin(), GetParam().day_lines.end());
    expected.push_back("rejected 0");
    EXPECT_EQ(lines_of(run.out), expected);
}

// Midnight at the start of 2025-03-14 and of the day after, 86400 s apart; the cases place records
// relative to these.
const std::int64_t d = start_of("2025-03-14");
const std::int64_t next = start_of("2025-03-15");

// The cases pin the gap rule: steps of 5, 6 and 1 s in the second case give exactly one gap of 6
// s, so a step of 5 s is no gap and one of 6 s is; a gap is cut at midnight and each day keeps its
// own part.
INSTANTIATE_TEST_SUITE_P(report, days_and_gaps,
    testing::Values(
        days_case{"23 59 59 and 00 00 00 fall on two UTC days", {{next - 2, 10}, {next - 1, 20}, {next, 30}},
            {"2025-03-14        2              0.0     0             0     10       15     20",
                "2025-03-15        1              0.0     0             0     30       30     30"}},
        days_case{"5 s apart is no gap, 6 s is", {{d, 1}, {d + 5, 1}, {d + 11, 1}, {d + 12, 1}},
            {"2025-03-14        4              0.0     1             6      1        1      1"}},
        days_case{"a gap across midnight is cut there, each day counting its own part",
            {{next - 10, 1}, {next + 30, 2}, {next + 31, 2}},
            {"2025-03-14        1              0.0     1            10      1        1      1",
                "2025-03-15        2              0.0     1            30      2        2      2"}},
        days_case{"a gap that ends at midnight exactly leaves the next day without a gap",
            {{next - 10, 1}, {next, 2}, {next + 1, 2}},
            {"2025-03-14        1              0.0     1            10      1        1      1",
                "2025-03-15        2              0.0     0             0      2        2      2"}},
        days_case{"a whole day without records is listed, all of it one gap",
            {{next - 100, 1}, {next - 99, 1}, {next + 86400 + 50, 2}},
            {"2025-03-14        2              0.0     1            99      1        1      1",
                "2025-03-15        0              0.0     1         86400      -        -      -",
                "2025-03-16        1              0.0     1            50      2        2      2"}},
        days_case{"a day with records only from 06:00 to 18:00 has the night before and after as gaps",
            [] {
                // The record an hour before the day makes the 13th's gap 3600 s and opens the 14th
                // with a 21600 s gap until 06:00; 06:00 to 18:00 inclusive is 43201 records, and
                // 43201 / (86400 / 1.1) is 55.0 percent.
                std::vector<record> log{{d - 3600, 1}};
                for (std::int64_t time = d + 6 * 3600; time <= d + 18 * 3600; ++time)
                    log.push_back({time, 5});
                // From 18:00 to this record is 21600 s on the 14th and 3600 s on the 15th, so the
                // 14th has two gaps, the longest 21600.
                log.push_back({next + 3600, 9});
                return log;
            }(),
            {"2025-03-13        1              0.0     1          3600      1        1      1",
                "2025-03-14    43201             55.0     2         21600      5        5      5",
                "2025-03-15        1              0.0     1          3600      9        9      9"}},
        days_case{"gaps are counted and the longest kept",
            {{d, 1}, {d + 10, 1}, {d + 310, 1}, {d + 317, 1}, {d + 318, 1}},
            {"2025-03-14        5              0.0     3           300      1        1      1"}},
        days_case{"a clock step back is no gap", {{d + 100, 1}, {d + 101, 1}, {d + 50, 1}, {d + 51, 1}},
            {"2025-03-14        4              0.0     0             0      1        1      1"}},
        days_case{"the median of an even count is the mean of the middle two",
            {{next - 4, 10}, {next - 3, 1}, {next - 2, 4}, {next - 1, 2}, {next, -3}, {next + 1, -2}},
            {"2025-03-14        4              0.0     0             0      1        3     10",
                "2025-03-15        2              0.0     0             0     -3     -2.5     -2"}},
        days_case{"a day stepped back into shows once, with all its records",
            {{next - 2, 5}, {next + 1, 100}, {next - 1, 7}, {next + 2, 200}, {next - 3, 9}},
            {"2025-03-14        3              0.0     0             0      5        7      9",
                "2025-03-15        2              0.0     0             0    100      150    200"}},
        days_case{"records before 1970 have their days too", {{-86400 + 5, 1}, {-1, 2}, {0, 3}},
            {"1969-12-31        2              0.0     1         86394      1      1.5      2",
                "1970-01-01        1              0.0     0             0      3        3      3"}},
        days_case{"coverage is records against 86400 over 1.1",
            [] {
                // i * 11 / 10 in integer steps advances 1 or 2 s, never a gap; the last record,
                // 78544, lands at 86398 s, still in the day, and 78545 records against 78545.45
                // prints as 100.0.
                std::vector<record> day;
                for (int i = 0; i < 78545; ++i)
                    day.push_back({d + i * 11 / 10, 16000});
                return day;
            }(),
            {"2025-03-14    78545            100.0     0             0  16000    16000  16000"}}),
    name_from_legend{});

// ---- Long logs against a plain reference.

struct reference_day {
    // The record count, the gaps touching the day, the longest part of a gap on the day, and the
    // raw values, sorted later for min, median and max.
    std::int64_t records = 0;
    std::int64_t gaps = 0;
    std::int64_t longest = 0;
    std::vector<int> values;
};

// What summary must print for `records` in this file order, computed the plain way.
std::map<std::int64_t, std::string> reference_lines(const std::vector<record>& records)
{
    // Keyed by day number from report::day_of, so days come out in time order whatever the file
    // order.
    std::map<std::int64_t, reference_day> days;
    for (std::size_t i = 0; i < records.size(); ++i) {
        reference_day& day = days[report::day_of(records[i].time)];
        ++day.records;
        day.values.push_back(records[i].value);
    }
    // Adds an empty entry for every day between the first and last, so a day with no records still
    // gets a line; the loop reads the first and last keys, so `records` must not be empty.
    for (std::int64_t number = days.begin()->first; number <= days.rbegin()->first; ++number)
        days[number];
    // Each gap second by second: every day counts the seconds of the gap that fall on it.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        const std::int64_t after = records[i].time;
        const std::int64_t before = records[i + 1].time;
        if (before - after <= report::gap_seconds)
            continue;
        std::map<std::int64_t, std::int64_t> parts;
        // Counts the seconds from `after` up to but not including `before`, so a gap ending
        // exactly at midnight puts nothing on the next day: next - 10 to next gives 10 s, all on
        // the first day.
        for (std::int64_t second = after; second < before; ++second)
            ++parts[report::day_of(second)];
        // Each day the gap touches gets one gap, and its share of the gap is a candidate for that
        // day's longest.
        for (const auto& [number, part] : parts) {
            ++days[number].gaps;
            days[number].longest = std::max(days[number].longest, part);
        }
    }
    std::map<std::int64_t, std::string> lines;
    for (auto& [number, day] : days) {
        // A day without values gets zeros for min, median and max; the small case of a whole empty
        // day shows such a line printed with dashes.
        if (day.values.empty()) {
            lines[number] = report::summary_line(report::day_figures{number, 0, day.gaps, day.longest, 0, 0, 0});
            continue;
        }
        std::sort(day.values.begin(), day.values.end());
        const std::size_t n = day.values.size();
        report::day_figures figures;
        figures.day = number;
        figures.records = day.records;
        figures.gaps = day.gaps;
        figures.longest_gap = day.longest;
        figures.min = day.values.front();
        figures.max = day.values.back();
        // The mean of the two middle values; with an odd count both indexes are the same. Example:
        // 10, 1, 4, 2 sorts to 1, 2, 4, 10, and (2 + 4) / 2 = 3.
        figures.median = (day.values[(n - 1) / 2] + day.values[n / 2]) / 2.0;
        lines[number] = report::summary_line(figures);
    }
    return lines;
}

// Nine days at the logger's cadence with gaps, rejected lines and clock steps back of
// `largest_step` seconds at most, one of them from just after midnight back into the day before.
std::vector<record> station_log(std::int64_t largest_step, std::string& text)
{
    // A fixed seed, so the log and the reference built from it are the same on every run.
    std::mt19937 random(20250314);
    std::uniform_int_distribution<int> noise(-400, 400);
    std::vector<record> records;
    text.clear();
    const std::int64_t first = start_of("2025-03-10") + 5000;
    std::int64_t clock = first;
    double exact = static_cast<double>(first);
    bool stepped_at_midnight = false;
    for (int i = 0; clock < first + 9 * 86400; ++i) {
        // The exact time grows by 1.1 s per record and the clock truncates it, so ordinary steps
        // are 1 or 2 s, inside the gap rule.
        exact += 1.1;
        // The added 7 + i % 5000 s makes this step at least 8.1 s, always a gap.
        if (i % 20011 == 20010)
            exact += 7 + i % 5000; // a gap
        // The step back is 30 + i % 3000 s, capped at `largest_step`.
        if (i % 61007 == 61006)
            exact -= static_cast<double>(std::min<std::int64_t>(largest_step, 30 + i % 3000)); // the clock stepped back
        clock = static_cast<std::int64_t>(exact);
        const int value
            = 16000 + static_cast<int>(2000 * std::sin(static_cast<double>(clock) / 13713.0)) + noise(random);
        records.push_back({clock, value});
        // Every seventh line ends with LF alone and the rest with CRLF, so both line endings are
        // read.
        text += std::to_string(clock) + " " + std::to_string(value) + (i % 7 == 0 ? "\n" : "\r\n");
        // Because i = 0 qualifies, every such log has junk, which is why the test expects a
        // nonzero rejected count.
        if (i % 9973 == 0)
            text += "junk line " + std::to_string(i) + "\r\n";
        // Just after the midnight that begins 2025-03-15: back into 2025-03-14.
        if (!stepped_at_midnight && clock >= start_of("2025-03-15") + 120) {
            exact -= static_cast<double>(std::min<std::int64_t>(largest_step, 1500));
            stepped_at_midnight = true;
        }
    }
    return records;
}

TEST(report_summary, a_long_log_with_gaps_junk_and_clock_steps_matches_the_plain_reference)
{
    std::string text;
    // Steps back reach 3000 s, less than an hour, within what the day search must handle.
    const std::vector<record> records = station_log(3000, text);
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "log.txt";
    write_file(log, text);
    const std::map<std::int64_t, std::string> expected = reference_lines(records);

    const auto whole = run_report({"summary", log.string()});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> expected_lines{header};
    for (const auto& [day, line] : expected)
        expected_lines.push_back(line);
    const std::vector<std::string> got = lines_of(whole.out);
    ASSERT_FALSE(got.empty());
    // All but the last line must match the reference; the last is the rejected count, checked only
    // for being nonzero.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), expected_lines);
    EXPECT_TRUE(got.back().starts_with("rejected ") && got.back() != "rejected 0") << got.back();

    // Each day found by the search, alone and in pairs, is what the whole reading found.
    for (const auto& [day, line] : expected) {
        const std::string name = report::day_name(day);
        const auto alone = run_report({"summary", "--from", name, "--to", name, log.string()});
        ASSERT_EQ(alone.status, 0) << alone.err;
        const std::vector<std::string> lines = lines_of(alone.out);
        // Header, the one day line, and the rejected count.
        ASSERT_EQ(lines.size(), 3u) << alone.out;
        EXPECT_EQ(lines[1], line) << "searching for " << name;

        // Pairs are tried only when the next day exists in the reference, so the search crosses
        // the midnight step back.
        if (expected.count(day + 1) != 0) {
            const auto pair = run_report({"summary", "--from", name, "--to", report::day_name(day + 1), log.string()});
            const std::vector<std::string> pair_lines = lines_of(pair.out);
            ASSERT_EQ(pair_lines.size(), 4u) << pair.out;
            EXPECT_EQ(std::vector<std::string>(pair_lines.begin() + 1, pair_lines.end() - 1),
                (std::vector<std::string>{line, expected.at(day + 1)}))
                << "searching for " << name << " and the day after";
        }
    }
}

TEST(report_summary, open_ended_ranges_show_the_days_from_or_to_a_day)
{
    std::string text;
    // Steps back of at most 600 s here.
    const std::vector<record> records = station_log(600, text);
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "log.txt";
    write_file(log, text);
    const std::map<std::int64_t, std::string> expected = reference_lines(records);

    // Each run gives only one end of the range; the other end is open.
    const auto from = run_report({"summary", "--from", "2025-03-16", log.string()});
    const auto to = run_report({"summary", "--to", "2025-03-12", log.string()});
    std::vector<std::string> later{header};
    std::vector<std::string> earlier{header};
    for (const auto& [day, line] : expected) {
        if (day >= *report::parse_day("2025-03-16"))
            later.push_back(line);
        if (day <= *report::parse_day("2025-03-12"))
            earlier.push_back(line);
    }
    const std::vector<std::string> from_lines = lines_of(from.out);
    const std::vector<std::string> to_lines = lines_of(to.out);
    ASSERT_FALSE(from_lines.empty());
    ASSERT_FALSE(to_lines.empty());
    // The last line, the rejected count, is left out of both comparisons.
    EXPECT_EQ(std::vector<std::string>(from_lines.begin(), from_lines.end() - 1), later);
    EXPECT_EQ(std::vector<std::string>(to_lines.begin(), to_lines.end() - 1), earlier);
}

TEST(report_summary, days_asked_for_outside_the_log_are_noted_on_standard_error)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "log.txt";
    // One record on each day: the 14th's gap runs from d + 10 to midnight, 86390 s, and the 15th's
    // from midnight to next + 10, 10 s.
    write_file(log, log_of({{d + 10, 1}, {next + 10, 2}}));
    const std::string days_line = "2025-03-14        1              0.0     1         86390      1        1      1";
    const std::string next_line = "2025-03-15        1              0.0     1            10      2        2      2";
    struct range_case {
        const char* legend;
        std::vector<std::string> options;
        std::vector<std::string> out; // the day lines
        std::vector<std::string> err;
    } cases[] = {
        {"--from past the end", {"--from", "2025-04-01"}, {},
            {"riometer-report summary: --from 2025-04-01 lies outside the log's days, 2025-03-14 to 2025-03-15"}},
        {"--to before the beginning", {"--to", "2025-03-01"}, {},
            {"riometer-report summary: --to 2025-03-01 lies outside the log's days, 2025-03-14 to 2025-03-15"}},
        {"--from before the beginning, --to past the end", {"--from", "2025-03-01", "--to", "2025-03-20"},
            {days_line, next_line},
            {"riometer-report summary: --from 2025-03-01 lies outside the log's days, 2025-03-14 to 2025-03-15",
                "riometer-report summary: --to 2025-03-20 lies outside the log's days, 2025-03-14 to 2025-03-15"}},
        {"both inside", {"--from", "2025-03-15", "--to", "2025-03-15"}, {next_line}, {}},
    };
    // Every case must exit 0; a bound outside the log's days is only noted on standard error, one
    // line per bound, and the in-range days are still printed.
    for (const range_case& each : cases) {
        std::vector<std::string> arguments{"summary"};
        arguments.insert(arguments.end(), each.options.begin(), each.options.end());
        arguments.push_back(log.string());
        const auto run = run_report(arguments);
        EXPECT_EQ(run.status, 0) << each.legend << ": " << run.err;
        std::vector<std::string> out{header};
        out.insert(out.end(), each.out.begin(), each.out.end());
        out.push_back("rejected 0");
        EXPECT_EQ(lines_of(run.out), out) << each.legend;
        EXPECT_EQ(lines_of(run.err), each.err) << each.legend;
    }
}

TEST(report_summary, a_log_read_in_two_parts_counts_the_gap_where_they_meet_and_numbers_lines_as_in_the_file)
{
    // A log of 18-byte lines, big enough to be read in two parts; the second part begins at the
    // first line that starts at or after the middle byte.
    constexpr std::int64_t lines = 400000;
    const std::int64_t first = start_of("2025-03-14");
    // Each record line is 18 bytes (10-digit time, space, 5-digit value, CRLF), and the two junk
    // lines are 11 bytes each.
    const std::int64_t bytes = lines * 18 + 2 * 11;
    const std::int64_t second_part = (bytes / 2 + 17) / 18; // index of its first record
    std::string text;
    std::vector<record> records;
    std::int64_t time = first;
    for (std::int64_t i = 0; i < lines; ++i) {
        // A step of 101 s, a gap that begins in the first part and ends in the second.
        if (i == second_part)
            time += 100; // a gap just where the two parts meet
        records.push_back({time, 10000 + static_cast<int>(i % 7)});
        text += std::to_string(time) + " " + std::to_string(records.back().value) + "\r\n";
        if (i == 300000 || i == 350000)
            text += "junk line\r\n"; // 11 bytes each, both in the second part
        ++time;
    }
    // Guards the byte arithmetic that places the gap where the two parts meet.
    ASSERT_EQ(static_cast<std::int64_t>(text.size()), bytes);
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "log.txt";
    write_file(log, text);

    const auto run = run_report({"summary", log.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected{header};
    for (const auto& [day, line] : reference_lines(records))
        expected.push_back(line);
    expected.push_back("rejected 2");
    EXPECT_EQ(lines_of(run.out), expected);
    EXPECT_EQ(lines_of(run.err),
        (std::vector<std::string>{"riometer-report: rejected line 300002, not a record: \"junk line\"",
            "riometer-report: rejected line 350003, not a record: \"junk line\""}));
}

// ---- The unit of each day, with a unit history beside the log.

TEST(report_summary, with_a_unit_history_each_day_names_its_unit_and_marks_simulated_data)
{
    const auto at = [](const char* day, std::int64_t second) { return start_of(day) + second; };
    std::vector<record> records;
    // Records every 60 s from second 30 on five days; the 17th has none but still gets a line.
    for (const char* day : {"2025-03-13", "2025-03-14", "2025-03-15", "2025-03-16", "2025-03-18"})
        for (std::int64_t second = 30; second < 86400; second += 60)
            records.push_back({at(day, second), 12000 + static_cast<int>(second % 7)});
    report_test::station_folder station;
    station.write_log(records);
    // The summary without a unit history gives the plain lines that the unit columns are appended
    // to below.
    const auto without = run_report({"summary", station.log.string()});
    ASSERT_EQ(without.status, 0) << without.err;

    // The history begins on the 14th, and the logger restarts on the same unit at 06:00; the
    // simulated unit from noon of the 15th; a unit opened at 23:59:40 on the 16th records nothing
    // that day (its first record comes on the 18th).
    station.write_units(report_test::station_unit(at("2025-03-14", 0))
        + report_test::station_unit(at("2025-03-14", 21600)) + report_test::simulated_unit(at("2025-03-15", 43200))
        + report_test::station_unit(at("2025-03-16", 86380), "CD 789"));
    const auto with = run_report({"summary", station.log.string()});
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.err, "");
    const std::vector<std::string> plain = lines_of(without.out);
    // Header, the six days from the 13th to the 18th, and the rejected count.
    ASSERT_EQ(plain.size(), 8u);
    EXPECT_EQ(lines_of(with.out),
        (std::vector<std::string>{plain[0] + " unit         simulated",
            plain[1] + " -            -",         // before the history's first line
            plain[2] + " AB123/456    -",         // the station's unit, restarted
            plain[3] + " mixed        SIMULATED", // the station's unit, then the simulated one
            plain[4] + " SIM-00000    SIMULATED", // the unit opened at 23:59:40 recorded nothing
            plain[5] + " -            -",         // no record
            plain[6] + " CD_789       -",         // a space in the serial would split the column
            plain[7]}));

    // The same for the days read alone.
    const auto some = run_report({"summary", "--from", "2025-03-15", "--to", "2025-03-16", station.log.string()});
    // Read alone, the days get the same unit columns, and the header still gains the unit and
    // simulated columns.
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(lines_of(some.out),
        (std::vector<std::string>{plain[0] + " unit         simulated", plain[3] + " mixed        SIMULATED",
            plain[4] + " SIM-00000    SIMULATED", "rejected 0"}));
}

// ---- The command line of summary.

struct usage_case {
    // A command line summary must refuse, and the exact message it must print.
    const char* legend;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const usage_case& each, std::ostream* out)
{
    *out << each.legend;
}

class summary_usage : public testing::TestWithParam<usage_case> { };

// A refused command line prints nothing on standard output and just the message, as one line, on
// standard error.
TEST_P(summary_usage, is_refused_with_status_2_and_one_line)
{
    const auto run = run_report(GetParam().arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().message + "\n");
}

// Covers an impossible date, a reversed range, a misspelled option, an option at the end without
// its value, two logs and a misspelled command.
INSTANTIATE_TEST_SUITE_P(report, summary_usage,
    testing::Values(usage_case{"a day that does not exist", {"summary", "--from", "2025-02-29"},
                        "riometer-report summary: --from wants a day as YYYY-MM-DD, not '2025-02-29' (see "
                        "riometer-report summary --help)"},
        usage_case{"from after to", {"summary", "--from", "2025-03-15", "--to", "2025-03-14"},
            "riometer-report summary: --from 2025-03-15 comes after --to 2025-03-14 (see riometer-report summary "
            "--help)"},
        usage_case{"an unknown option", {"summary", "--form", "2025-03-15"},
            "riometer-report summary: unknown option --form (see riometer-report summary --help)"},
        usage_case{"an option without its value", {"summary", "--to"},
            "riometer-report summary: --to needs a value (see riometer-report summary --help)"},
        usage_case{"two logs", {"summary", "a.txt", "b.txt"},
            "riometer-report summary: one log at most (see riometer-report summary --help)"},
        usage_case{"an unknown command", {"summarise"},
            "riometer-report: unknown command 'summarise' (riometer-report --help lists the commands)"}),
    name_from_legend{});

TEST(report_help, every_command_explains_itself)
{
    // Each command's help goes to standard output, starts with its own usage line, and exits 0
    // with nothing on standard error.
    for (const char* command : {"summary", "plot", "check"}) {
        const auto run = run_report({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_TRUE(run.out.starts_with(std::string("Usage: riometer-report ") + command + " ")) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const auto general = run_report({"--help"});
    EXPECT_EQ(general.status, 0);
    for (const char* command : {"summary", "plot", "check"})
        EXPECT_NE(general.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

} // namespace
