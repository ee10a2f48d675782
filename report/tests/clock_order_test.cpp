// Logs whose clock went wrong: a clock that jumped a day ahead for a while and came back, a single
// wild time stamp, and time stamps on days no station can have recorded. Every command finds the
// same records for a day, says once where the order broke, and keeps impossible days out of its
// files, its manifest and its index.
#include "report_test_support.h"

#include "day_statistics.h"
#include "plot.h"
#include "synthetic_log.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using report::record;
using report_test::lines_of;
using report_test::log_of;
using report_test::run_report;
using report_test::start_of;

// Eight days of a quiet sky: seven for the curve, then the day the commands are asked for.
const std::int64_t day = *report::parse_day("2025-06-10");
const std::string day_text = "2025-06-10";
// The run's clock, months after the log: a day as late as 2026-03-02 is possible.
const std::int64_t now = start_of("2026-03-01") + 3600;

const std::vector<record>& clean_records()
{
    static const std::vector<record> records = [] {
        report_test::synthetic_sky sky;
        sky.first_day = day - 7;
        sky.days = 8;
        sky.longitude = 19.2;
        sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(lst / 24 * 6.283185307179586); };
        return report_test::synthetic_records(sky);
    }();
    return records;
}

// The index of the day's first record at or after `time`.
std::size_t index_at(const std::vector<record>& records, std::int64_t time)
{
    return static_cast<std::size_t>(std::lower_bound(records.begin(), records.end(), time,
                                        [](const record& each, std::int64_t at) { return each.time < at; })
        - records.begin());
}

struct disorder_case {
    const char* legend;
    // Turns the clean records into the log's, in file order.
    std::vector<record> (*make)();
    // The record that breaks the order, when one does: how far after the middle of the day.
    std::optional<std::size_t> breaking;
    // What standard error says of the records left out for their day, when some are.
    const char* left_out;
};

void PrintTo(const disorder_case& each, std::ostream* out)
{
    *out << each.legend;
}

constexpr std::size_t jumped_records = 600;

std::vector<record> jumped_a_day()
{
    std::vector<record> records = clean_records();
    const std::size_t from = index_at(records, report::day_start(day) + 12 * 3600);
    for (std::size_t i = from; i < from + jumped_records; ++i)
        records[i].time += report::seconds_per_day;
    return records;
}

std::size_t middle_of_day()
{
    return index_at(clean_records(), report::day_start(day) + 12 * 3600);
}

// A single record months ahead, on a day that is possible.
std::vector<record> one_wild_stamp()
{
    std::vector<record> records = clean_records();
    records[middle_of_day()].time = start_of("2026-01-01");
    return records;
}

std::vector<record> one_stamp_in(std::int64_t time, bool at_the_end)
{
    std::vector<record> records = clean_records();
    if (at_the_end)
        records.push_back({time, 15000});
    else
        records[middle_of_day()].time = time;
    return records;
}

const disorder_case disorder_cases[] = {
    {"600 records a day late, then the clock back", jumped_a_day, jumped_records, nullptr},
    {"one record months ahead in the middle", one_wild_stamp, 1, nullptr},
    {"one record in 2100 in the middle", [] { return one_stamp_in(start_of("2100-01-01"), false); }, std::nullopt,
        "1 record dated outside 2000-01-01 to 2026-03-02 left out (2100-01-01)"},
    {"one record at 253402214399 at the end", [] { return one_stamp_in(253402214399, true); }, std::nullopt,
        "1 record dated outside 2000-01-01 to 2026-03-02 left out (9999-12-30)"},
    {"one record at 999999999999999 at the end", [] { return one_stamp_in(999999999999999, true); }, std::nullopt,
        "1 record dated outside 2000-01-01 to 2026-03-02 left out ("},
};

class clock_disorder : public testing::TestWithParam<disorder_case> { };

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The summary line's records column for the day.
std::string summary_records(const std::string& out)
{
    for (const std::string& line : lines_of(out))
        if (line.starts_with(day_text)) {
            std::istringstream fields(line);
            std::string name, records;
            fields >> name >> records;
            return records;
        }
    return "no line for " + day_text;
}

std::string read_all(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> without_comments(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(text))
        if (!line.starts_with("#"))
            lines.push_back(line);
    return lines;
}

TEST_P(clock_disorder, every_command_finds_the_days_records_and_says_once_where_the_order_broke)
{
    const std::vector<record> records = GetParam().make();
    const std::int64_t begin = report::day_start(day);
    const auto day_records = static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
        [&](const record& each) { return each.time >= begin && each.time < begin + report::seconds_per_day; }));
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "log.txt";
    const std::string text = log_of(records);
    write_file(log, text);
    const auto calibration = scratch.aux() / "receiver.cal";
    write_file(calibration, report_test::calibration_fixture());

    // Where standard error says the order broke: the byte offset of the record that stepped back.
    std::string where;
    if (GetParam().breaking) {
        const std::string before = log_of(std::vector<record>(
            records.begin(), records.begin() + static_cast<std::ptrdiff_t>(middle_of_day() + *GetParam().breaking)));
        where = "time stamps go back at byte " + std::to_string(before.size()) + ", from ";
    }
    const auto says_it_once = [&](const report_test::report_run& run, const char* command) {
        EXPECT_EQ(occurrences(run.err, "time stamps go back"), GetParam().breaking ? 1u : 0u) << command << run.err;
        if (GetParam().breaking) {
            EXPECT_EQ(occurrences(run.err, where), 1u) << command << ": " << run.err;
        }
        if (GetParam().left_out) {
            EXPECT_EQ(occurrences(run.err, GetParam().left_out), 1u) << command << ": " << run.err;
        }
    };

    const auto whole = run_report({"summary", log.string()}, now);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(summary_records(whole.out), std::to_string(day_records));
    says_it_once(whole, "summary");

    const auto one_day = run_report({"summary", "--from", day_text, "--to", day_text, log.string()}, now);
    ASSERT_EQ(one_day.status, 0) << one_day.err;
    EXPECT_EQ(summary_records(one_day.out), std::to_string(day_records));
    says_it_once(one_day, "summary --from --to");

    const auto exported = run_report(
        {"export", "--day", day_text, "--format", "csv", "--out", (scratch.aux() / "out").string(), log.string()}, now);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("(" + std::to_string(day_records) + " records)"), std::string::npos) << exported.out;
    says_it_once(exported, "export --day");

    const auto plots = scratch.aux() / "plots";
    const auto plotted = run_report({"plot", "--day", day_text, "--out", plots.string(), log.string()}, now);
    ASSERT_EQ(plotted.status, 0) << plotted.err;
    report::line_notes bad_lines;
    const std::vector<report::manifest_entry> entries
        = report::parse_manifest(read_all(plots / report::manifest_name), bad_lines);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().records, static_cast<std::int64_t>(day_records));
    says_it_once(plotted, "plot --day");

    // The absorption of the day is that of a log holding the same records in time order.
    std::vector<record> tidy;
    std::copy_if(records.begin(), records.end(), std::back_inserter(tidy),
        [](const record& each) { return each.time < start_of("2026-03-03"); });
    std::stable_sort(tidy.begin(), tidy.end(), [](const record& a, const record& b) { return a.time < b.time; });
    const auto tidy_log = scratch.aux() / "tidy" / "log.txt";
    std::filesystem::create_directories(tidy_log.parent_path());
    write_file(tidy_log, log_of(tidy));
    const std::vector<std::string> sky = {
        "absorption", "--day", day_text, "--days", "7", "--longitude", "19.2", "--calibration", calibration.string()};
    std::vector<std::string> broken_arguments = sky;
    broken_arguments.push_back(log.string());
    std::vector<std::string> tidy_arguments = sky;
    tidy_arguments.push_back(tidy_log.string());
    const auto absorption = run_report(broken_arguments, now);
    const auto tidy_absorption = run_report(tidy_arguments, now);
    ASSERT_EQ(absorption.status, 0) << absorption.err;
    ASSERT_EQ(tidy_absorption.status, 0) << tidy_absorption.err;
    EXPECT_EQ(without_comments(absorption.out), without_comments(tidy_absorption.out));
    says_it_once(absorption, "absorption");
}

INSTANTIATE_TEST_SUITE_P(report_clock, clock_disorder, testing::ValuesIn(disorder_cases));

// A time stamp on a far day at the log's end was taken for the newest day: a plot of it, an index
// listing every day up to it, and a manifest line the next run could not read back.
TEST(report_clock, days_no_station_can_have_recorded_are_neither_plotted_nor_exported_nor_kept)
{
    for (const std::int64_t far : {std::int64_t{253402214399}, std::int64_t{999999999999999}}) {
        std::vector<record> records = clean_records();
        records.push_back({far, 15000});
        report_test::scratch_folders scratch;
        const auto log = scratch.work() / "log.txt";
        write_file(log, log_of(records));
        const auto plots = scratch.aux() / "plots";
        std::filesystem::create_directories(plots);
        // A manifest an earlier run wrote with the far day in it.
        write_file(plots / report::manifest_name,
            "# riometer-report plots\n2025-06-09\t78000\t99.3\t0\traw\t-\t-\n9999-12-30\t1\t0.0\t0\traw\t-\t-\n");

        const auto plotted = run_report({"plot", "--out", plots.string(), log.string()}, now);
        ASSERT_EQ(plotted.status, 0) << plotted.err;
        EXPECT_TRUE(std::filesystem::exists(plots / "riometer-2025-06-10.svg")) << plotted.out;
        for (const auto& entry : std::filesystem::directory_iterator(plots))
            EXPECT_EQ(entry.path().filename().string().find("9999"), std::string::npos) << entry.path();
        EXPECT_LT(std::filesystem::file_size(plots / "index.html"), 64u * 1024u);
        const std::string manifest = read_all(plots / report::manifest_name);
        report::line_notes bad_lines;
        const std::vector<report::manifest_entry> entries = report::parse_manifest(manifest, bad_lines);
        EXPECT_EQ(bad_lines.count(), 0);
        ASSERT_EQ(entries.size(), 2u) << manifest;
        EXPECT_EQ(report::day_name(entries.back().day), day_text);
        EXPECT_NE(
            plotted.err.find("9999-12-30 is not a day the station can have recorded: left out"), std::string::npos)
            << plotted.err;

        // The daily export stops at the newest day there can be, and writes no file for the far one.
        const auto out = scratch.aux() / "exports";
        const auto exported = run_report({"export", "--format", "csv", "--out", out.string(), log.string()}, now);
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(occurrences(exported.out, "wrote "), 8u) << exported.out;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            EXPECT_EQ(entry.path().filename().string().find("9999"), std::string::npos) << entry.path();

        const auto asked = run_report({"plot", "--day", "9999-12-30", "--out", plots.string(), log.string()}, now);
        EXPECT_EQ(asked.status, 1);
        EXPECT_FALSE(std::filesystem::exists(plots / "riometer-9999-12-30.svg"));
    }
}

// Every line the manifest is written with reads back as the entry it was made from.
TEST(report_clock, a_manifest_reads_back_every_line_it_was_written_with)
{
    std::vector<report::manifest_entry> entries;
    const struct {
        const char* day;
        std::int64_t records;
        bool dbm;
        std::optional<double> absorption;
        const char* unit;
    } cases[] = {
        {"2000-01-01", 0, false, std::nullopt, ""},
        {"2025-03-14", 78011, true, 4.25, "DQ123/456"},
        {"2025-03-15", 1, true, -0.5, "unit\twith tab"},
        {"2025-03-16", 8000000, false, std::nullopt, "DQ 9 (SIMULATED)"},
    };
    for (const auto& each : cases) {
        report::manifest_entry entry;
        entry.day = *report::parse_day(each.day);
        entry.records = each.records;
        entry.coverage = report::coverage_percent(each.records);
        entry.dbm = each.dbm;
        entry.largest_absorption = each.absorption;
        entry.unit = each.unit;
        entries.push_back(entry);
    }
    const std::string text = report::manifest_text(entries);
    report::line_notes bad_lines;
    const std::vector<report::manifest_entry> read = report::parse_manifest(text, bad_lines);
    EXPECT_EQ(bad_lines.count(), 0) << text;
    ASSERT_EQ(read.size(), entries.size()) << text;
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].day, entries[i].day);
        EXPECT_EQ(read[i].records, entries[i].records);
        EXPECT_EQ(read[i].dbm, entries[i].dbm);
        EXPECT_EQ(read[i].largest_absorption.has_value(), entries[i].largest_absorption.has_value());
    }
    // A day whose name does not read back is not written at all.
    report::manifest_entry far = entries.front();
    far.day = report::day_of(999999999999999);
    const std::string with_far = report::manifest_text({far});
    bad_lines = report::line_notes();
    EXPECT_TRUE(report::parse_manifest(with_far, bad_lines).empty()) << with_far;
    EXPECT_EQ(bad_lines.count(), 0) << with_far;
}

} // namespace
