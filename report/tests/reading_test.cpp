// The reading rules, through `summary` on small logs: line ends, the torn last line, what a
// rejected line is and how it is named, logs that hold no record, and lines that cross the
// reader's chunk boundaries.
#include "report_test_support.h"

#include "case_name.h"
#include "day_statistics.h"
#include "log_reading.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using report_test::lines_of;
using report_test::run_report;

// 2025-03-14 00:00:00 UTC and the next seconds, as the logger writes them.
const std::string t0 = "1741910400";
const std::string t1 = "1741910401";
const std::string t2 = "1741910402";

const std::string header = "day         records coverage_percent  gaps longest_gap_s    min   median    max";

struct reading_case {
    const char* legend;
    std::string log;
    std::string day_line; // the one summary line expected
    int rejected;
    std::vector<std::string> named; // standard error, line by line
};

void PrintTo(const reading_case& each, std::ostream* out)
{
    *out << each.legend;
}

class reading_rules : public testing::TestWithParam<reading_case> { };

TEST_P(reading_rules, summary_shows_what_the_log_holds)
{
    const reading_case& each = GetParam();
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log, each.log);

    const auto run = run_report({"summary", log.string()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, header + "\n" + each.day_line + "\nrejected " + std::to_string(each.rejected) + "\n");
    EXPECT_EQ(lines_of(run.err), each.named);
}

const std::string three_records = "   2025-03-14        3              0.0     0             0    100      200    300";

INSTANTIATE_TEST_SUITE_P(report, reading_rules,
    testing::Values(reading_case{"CR LF line ends", t0 + " 100\r\n" + t1 + " 200\r\n" + t2 + " 300\r\n",
                        three_records.substr(3), 0, {}},
        reading_case{"LF line ends", t0 + " 100\n" + t1 + " 200\n" + t2 + " 300\n", three_records.substr(3), 0, {}},
        reading_case{"both line ends in one log", t0 + " 100\n" + t1 + " 200\r\n" + t2 + " 300\n",
            three_records.substr(3), 0, {}},
        reading_case{"a last line without its line end is passed over silently",
            t0 + " 100\r\n" + t1 + " 200\r\n" + t2 + " 300\r\n" + "1741910403 99", three_records.substr(3), 0, {}},
        reading_case{"a last line cut between CR and LF is passed over silently",
            t0 + " 100\r\n" + t1 + " 200\r\n" + t2 + " 300\r\n" + "1741910403 99\r", three_records.substr(3), 0, {}},
        reading_case{"blanks and tabs between and after the numbers are taken",
            t0 + "\t100\r\n" + t1 + "   200 \r\n" + " " + t2 + " 300\t\n", three_records.substr(3), 0, {}},
        reading_case{"an empty line is rejected and named", t0 + " 100\r\n\r\n" + t1 + " 200\r\n" + t2 + " 300\r\n",
            three_records.substr(3), 1, {"riometer-report: rejected line 2, not a record: \"\""}},
        reading_case{"the 16-bit limits are values, one past them is not",
            t0 + " -32768\r\n" + t1 + " 32767\r\n" + t2 + " 0\r\n" + t2 + " 32768\r\n" + t2 + " -32769\r\n",
            "2025-03-14        3              0.0     0             0 -32768        0  32767", 2,
            {"riometer-report: rejected line 4, not a record: \"1741910402 32768\"",
                "riometer-report: rejected line 5, not a record: \"1741910402 -32769\""}},
        reading_case{"lines that are not two decimal integers are rejected, each named with its line number",
            t0 + " 100\r\n" + "hello\r\n" + t1 + "\r\n" + t1 + " 200 7\r\n" + "+" + t1 + " 200\r\n" + t1 + " 2.5\r\n"
                + t1 + " 200\r\n" + t2 + " 300\r\n",
            three_records.substr(3), 5,
            {"riometer-report: rejected line 2, not a record: \"hello\"",
                "riometer-report: rejected line 3, not a record: \"1741910401\"",
                "riometer-report: rejected line 4, not a record: \"1741910401 200 7\"",
                "riometer-report: rejected line 5, not a record: \"+1741910401 200\"",
                "riometer-report: rejected line 6, not a record: \"1741910401 2.5\""}},
        reading_case{"past five rejected lines only the count is added",
            t0 + " 100\r\na\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n" + t1 + " 200\r\n" + t2 + " 300\r\n",
            three_records.substr(3), 7,
            {"riometer-report: rejected line 2, not a record: \"a\"",
                "riometer-report: rejected line 3, not a record: \"b\"",
                "riometer-report: rejected line 4, not a record: \"c\"",
                "riometer-report: rejected line 5, not a record: \"d\"",
                "riometer-report: rejected line 6, not a record: \"e\"", "riometer-report: 7 lines rejected in all"}},
        reading_case{"huge numbers are rejected, never wrapped into a time",
            t0 + " 100\r\n" + "99999999999999999999999 5\r\n" + "1234567890123456 5\r\n" + t1 + " 99999999999\r\n" + t1
                + " 200\r\n" + t2 + " 300\r\n",
            three_records.substr(3), 3,
            {"riometer-report: rejected line 2, not a record: \"99999999999999999999999 5\"",
                "riometer-report: rejected line 3, not a record: \"1234567890123456 5\"",
                "riometer-report: rejected line 4, not a record: \"1741910401 99999999999\""}},
        reading_case{"binary junk and a lone CR are rejected and shown escaped",
            t0 + " 100\r\n" + std::string("\x00\x01\xff junk", 8) + "\r\n" + t1 + " 5\r" + t1 + " 6\r\n" + t1
                + " 200\r\n" + t2 + " 300\r\n",
            three_records.substr(3), 2,
            {"riometer-report: rejected line 2, not a record: \"\\x00\\x01\\xff junk\"",
                "riometer-report: rejected line 3, not a record: \"1741910401 5\\x0d1741910401 6\""}}),
    name_from_legend{});

// ---- The two ways of reading a line: the word-at-a-time one for the common layout and the walk
// for every other must take exactly the same lines, with the same record and line length.

struct parsed_line {
    bool is_record = false;
    std::int64_t time = 0;
    std::int32_t value = 0;
    std::ptrdiff_t length = 0;
    bool operator==(const parsed_line&) const = default;
};

// One line (with its line end) through a parser; `seen` is parsed first, so that the word-at-a-time
// way has the first digits of a time stamp to reuse.
parsed_line parse_one(const std::string& line, const std::string& seen, bool walking)
{
    std::string buffer = seen + line;
    buffer.append(report::scan_padding, '\n');
    report::line_parser parser;
    const char* at = buffer.data();
    const char* const end = buffer.data() + seen.size() + line.size() + 1;
    report::record found;
    parsed_line parsed;
    if (!seen.empty())
        at = parser.parse(at, end, found, parsed.is_record);
    const char* const next = walking ? parser.parse_walking(at, end, found, parsed.is_record)
                                     : parser.parse(at, end, found, parsed.is_record);
    parsed.length = next - at;
    if (parsed.is_record) {
        parsed.time = found.time;
        parsed.value = found.value;
    }
    return parsed;
}

void PrintTo(const parsed_line& each, std::ostream* out)
{
    *out << (each.is_record ? "record " + std::to_string(each.time) + " " + std::to_string(each.value) : "not a record")
         << ", " << each.length << " bytes";
}

TEST(report_reading, both_ways_of_reading_a_line_take_the_same_lines)
{
    const std::string before = t0 + " 1\r\n";
    const struct {
        const char* legend;
        std::string line;
        bool is_record;
    } lines[] = {
        {"the common line, CR LF", t1 + " 12345\r\n", true},
        {"the common line, LF", t1 + " 12345\n", true},
        {"the largest value", t1 + " 32767\r\n", true},
        {"one past the largest value", t1 + " 32768\r\n", false},
        {"the smallest value", t1 + " -32768\r\n", true},
        {"one below the smallest value", t1 + " -32769\r\n", false},
        {"a value with leading zeros", t1 + " 00042\r\n", true},
        {"a six-digit value with leading zeros", t1 + " 000042\r\n", false},
        {"a short value", t1 + " 7\r\n", true},
        {"a tab between the numbers", t1 + "\t12345\r\n", true},
        {"two spaces between the numbers", t1 + "  12345\r\n", true},
        {"blanks before and after", " " + t1 + " 12345 \r\n", true},
        {"a 15-digit time stamp", "174191040100000 5\r\n", true},
        {"a 16-digit time stamp", "1741910401000000 5\r\n", false},
        {"a nine-digit time stamp", "174191040 12345\r\n", true},
        {"an eleven-digit time stamp sharing the first digits", "17419104011 2345\r\n", true},
        {"a negative time stamp", "-" + t1 + " 5\r\n", true},
        {"a plus sign", "+" + t1 + " 5\r\n", false},
        {"a letter in the time stamp", "17419x0401 12345\r\n", false},
        {"a letter in the value", t1 + " 12a45\r\n", false},
        {"a colon where a digit goes", "1741910401 1234:\r\n", false},
        {"a slash where a digit goes", "174191040/ 12345\r\n", false},
        {"no space", t1 + "012345\r\n", false},
        {"a third number", t1 + " 12345 7\r\n", false},
        {"a lone CR inside", t1 + " 12345\r" + t1 + " 6\r\n", false},
        {"CR CR LF", t1 + " 12345\r\r\n", false},
        {"an empty line", "\r\n", false},
        {"the time stamp alone", t1 + "\r\n", false},
        {"a decimal point", t1 + " 2.5\r\n", false},
        {"a NUL where the space goes", t1 + std::string(1, '\0') + "12345\r\n", false},
    };
    for (const auto& each : lines) {
        for (const std::string& seen : {std::string(), before}) {
            const parsed_line quick = parse_one(each.line, seen, false);
            const parsed_line walked = parse_one(each.line, seen, true);
            EXPECT_EQ(quick, walked) << each.legend << (seen.empty() ? "" : ", after another line");
            EXPECT_EQ(quick.is_record, each.is_record) << each.legend;
            EXPECT_EQ(quick.length, static_cast<std::ptrdiff_t>(each.line.size())) << each.legend;
        }
    }
}

// Every byte put in every place of a common line, and both ways still agree: the line as the
// word-at-a-time way sees it is read the same by the walk.
TEST(report_reading, a_common_line_with_any_byte_changed_is_read_alike_both_ways)
{
    for (const std::string& common : {t1 + " 12345\r\n", t1 + " 12345\n"}) {
        for (std::size_t place = 0; place + 1 < common.size(); ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                if (byte == '\n')
                    continue; // would end the line early: another line, tested above
                std::string line = common;
                line[place] = static_cast<char>(byte);
                for (const std::string& seen : {std::string(), t0 + " 1\r\n"}) {
                    ASSERT_EQ(parse_one(line, seen, false), parse_one(line, seen, true))
                        << "byte " << byte << " at " << place << " of "
                        << report::line_text(line.data(), line.data() + line.size());
                }
            }
        }
    }
}

// The log as it stood at opening is read, or nothing: cut short after it was opened (after its
// size was taken, before its halves are read), the reading fails with one line instead of
// returning the days of what is left, or a table with a hole where the cut was.
TEST(report_reading, a_log_cut_short_while_it_is_read_is_an_error_never_a_shorter_table)
{
    std::string text;
    for (std::int64_t i = 0; i < 300000; ++i) // 18-byte lines: over 4 MiB, read in two parts
        text += std::to_string(1741910400 + i) + " 12345\r\n";
    const struct {
        const char* legend;
        std::int64_t keep; // bytes left after the cut
    } cuts[] = {{"in the second half", static_cast<std::int64_t>(text.size()) * 3 / 4},
        {"in the first half", static_cast<std::int64_t>(text.size()) / 3}, {"to nothing", 0}};
    for (const auto& cut : cuts) {
        report_test::scratch_folders scratch;
        const auto path = scratch.work() / "riometer_HLV.out";
        write_file(path, text);
        std::string error;
        const std::optional<report::log_file> log = report::log_file::open(path, error);
        ASSERT_TRUE(log) << error;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(cut.keep));

        report::rejected_lines rejected;
        try {
            report::summarise_whole_log(*log, rejected);
            ADD_FAILURE() << cut.legend << ": a table of the shortened log";
        } catch (const std::runtime_error& problem) {
            EXPECT_EQ(std::string(problem.what()),
                path.string() + " was cut short while it was read (" + std::to_string(text.size())
                    + " bytes when opened, " + std::to_string(cut.keep) + " now)")
                << cut.legend;
        }
    }
}

TEST(report_reading, a_time_stamp_sharing_the_last_ones_first_digits_but_longer_is_its_own_time)
{
    // 17419104001 is in 2521: read as its own time, the log spans too many days to list them all;
    // read as 1741910400 and a digit it would make an ordinary table.
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log, t0 + " 100\r\n" + "17419104001 5\r\n" + t1 + " 200\r\n" + t2 + " 300\r\n");

    const auto run = run_report({"summary", log.string()});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines_of(run.err),
        (std::vector<std::string>{"riometer-report summary: the time stamps span more "
                                  "than 100000 days: this is not a log the logger wrote"}));
}

// ---- Logs that hold no record: one line on standard error and status 1, for every command.

struct empty_case {
    const char* legend;
    bool exists;
    std::string log;
    std::string message_end;
};

void PrintTo(const empty_case& each, std::ostream* out)
{
    *out << each.legend;
}

class no_record : public testing::TestWithParam<empty_case> { };

TEST_P(no_record, every_command_says_so_and_fails)
{
    const empty_case& each = GetParam();
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    if (each.exists)
        write_file(log, each.log);

    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"summary", log.string()}, {"plot", "--out", scratch.aux().string(), log.string()}}) {
        const auto run = run_report(arguments);
        EXPECT_EQ(run.status, 1) << arguments[0];
        EXPECT_EQ(run.out, "") << arguments[0];
        ASSERT_EQ(lines_of(run.err).size(), 1u) << arguments[0] << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("riometer-report " + arguments[0] + ": ")) << run.err;
        EXPECT_TRUE(run.err.ends_with(each.message_end + "\n")) << run.err;
    }
    const auto check = run_report({"check", log.string()}, 1741910500);
    EXPECT_EQ(check.status, 3);
    EXPECT_TRUE(check.out.starts_with("UNKNOWN - ")) << check.out;
    EXPECT_TRUE(check.out.ends_with(each.message_end + "\n")) << check.out;
    EXPECT_EQ(folder_entries(scratch.aux()), std::vector<std::string>{}) << "plot wrote files";
}

INSTANTIATE_TEST_SUITE_P(report, no_record,
    testing::Values(empty_case{"missing file", false, "", "No such file or directory"},
        empty_case{"empty file", true, "", "riometer_HLV.out is empty"},
        empty_case{"only rejected lines", true, "hello\r\nworld\r\n\r\n",
            "riometer_HLV.out holds no record: none of its lines is one"},
        empty_case{"only a record still being written", true, "1741910400 5",
            "riometer_HLV.out holds no record: none of its lines is one"}),
    name_from_legend{});

TEST(report_reading, a_folder_in_place_of_the_log_is_refused_in_one_line)
{
    report_test::scratch_folders scratch;
    const auto run = run_report({"summary", scratch.work().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "riometer-report summary: cannot open " + scratch.work().string() + ": it is a folder\n");
}

// ---- Long logs: lines cut by the reader's chunks, a line longer than any chunk, and varied lines.

TEST(report_reading, lines_across_chunk_boundaries_and_an_overlong_line_are_read_exactly)
{
    // Lines of every length from "T 0" to "T -12345" with both line ends, so that chunk boundaries
    // fall at every place inside a line; a 300 kB line of junk in the middle.
    std::string log;
    const std::int64_t start = report_test::start_of("2025-03-14");
    const int values[] = {0, 7, -7, 42, -123, 4567, -12345, 32767, -32768, 15012};
    for (int i = 0; i < 60000; ++i) {
        const int value = values[i % 10];
        log += std::to_string(start + i) + " " + std::to_string(value) + (i % 3 == 0 ? "\n" : "\r\n");
        if (i == 30000)
            log += std::string(300000, 'x') + "\r\n";
    }
    report_test::scratch_folders scratch;
    const auto file = scratch.work() / "long.txt";
    write_file(file, log);

    const auto run = run_report({"summary", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], "2025-03-14    60000             76.4     0             0 -32768      3.5  32767");
    EXPECT_EQ(lines[2], "rejected 1");
    EXPECT_EQ(lines_of(run.err),
        std::vector<std::string>{
            "riometer-report: rejected line 30002, not a record: \"" + std::string(60, 'x') + "...\""});
}

// ---- Whatever the bytes, no command fails other than by saying so, and every complete line is
// either a record or a rejected line.

TEST(report_reading, random_bytes_never_crash_a_command_and_every_line_is_accounted_for)
{
    std::mt19937 random(1741910400);
    const std::string alphabet("0123456789 -\t\r\n\n+.x\0\xff", 21);
    for (int file = 0; file < 40; ++file) {
        std::string bytes;
        const int lines = std::uniform_int_distribution<int>(0, 3000)(random);
        for (int line = 0; line < lines; ++line) {
            switch (std::uniform_int_distribution<int>(0, 5)(random)) {
            case 0: // anything at all from the alphabet
                for (int i = std::uniform_int_distribution<int>(0, 30)(random); i > 0; --i)
                    bytes += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
                break;
            case 1: // a time stamp far out, or negative
                bytes += std::to_string(
                             std::uniform_int_distribution<long long>(-99999999999999LL, 999999999999999LL)(random))
                    + " " + std::to_string(std::uniform_int_distribution<int>(-40000, 40000)(random)) + "\r\n";
                break;
            default: // a plausible record
                bytes += std::to_string(1741910400 + line + std::uniform_int_distribution<int>(-100, 100)(random)) + " "
                    + std::to_string(std::uniform_int_distribution<int>(-32768, 32767)(random))
                    + (std::uniform_int_distribution<int>(0, 1)(random) == 0 ? "\n" : "\r\n");
            }
        }
        report_test::scratch_folders scratch;
        const auto log = scratch.work() / "random.txt";
        write_file(log, bytes);

        const auto summary = run_report({"summary", log.string()});
        ASSERT_TRUE(summary.status == 0 || summary.status == 1) << "file " << file << ": " << summary.err;
        if (summary.status == 0) {
            std::int64_t accounted = 0;
            for (const std::string& line : lines_of(summary.out)) {
                std::istringstream fields(line);
                std::string first;
                std::int64_t count = 0;
                fields >> first >> count;
                if (first != "day")
                    accounted += count; // records of a day, or the rejected lines
            }
            EXPECT_EQ(accounted, static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\n')))
                << "file " << file << ": complete lines not all accounted for";
        }
        const auto plot = run_report({"plot", "--last", "3", "--out", scratch.aux().string(), log.string()});
        EXPECT_TRUE(plot.status == 0 || plot.status == 1) << "file " << file << ": " << plot.err;
        const auto check = run_report({"check", log.string()}, 1741999999);
        EXPECT_TRUE(check.status >= 0 && check.status <= 3) << "file " << file << ": " << check.out;
        EXPECT_EQ(lines_of(check.out).size(), 1u) << check.out;
    }
}

} // namespace
