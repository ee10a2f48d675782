// What the report reads besides the log, bounded and checked: text made valid UTF-8 before it goes
// anywhere, a piece of a line quoted short and escaped, a file of endless bad lines noted in a few
// lines, and `check` reading every calibration table the station file names.
#include "report_test_support.h"

#include "case_name.h"
#include "station_fixture.h"
#include "station_setup.h"
#include "text_file.h"
#include "unit_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using report_test::run_report;
using report_test::start_of;

// The three bytes are joined into the expected strings, so each case shows exactly how many
// replacements it must produce.
const std::string replacement = "\xef\xbf\xbd"; // U+FFFD

// One table row: `legend` names the test instance through name_from_legend and PrintTo, `text` is
// the input bytes, and `valid` is the exact output expected.
struct utf8_case {
    const char* legend;
    std::string text;
    std::string valid;
};

// GoogleTest prints a parameter with this when a case fails, so a report shows the legend rather
// than raw bytes that may not be valid UTF-8.
void PrintTo(const utf8_case& each, std::ostream* out)
{
    *out << each.legend;
}

class utf8_text : public testing::TestWithParam<utf8_case> { };

TEST_P(utf8_text, is_kept_when_valid_and_each_wrong_piece_becomes_one_replacement_character)
{
    // It starts false, so a call that never sets it counts as nothing replaced.
    bool replaced = false;
    EXPECT_EQ(report::valid_utf8(GetParam().text, replaced), GetParam().valid);
    // The flag must be set exactly when the output differs. The range-edges case already holds
    // U+FFFD as input and must not count as replaced.
    EXPECT_EQ(replaced, GetParam().text != GetParam().valid);
}

// The expected values set the counting rule. A valid start cut short costs one replacement, as
// with "\xe2\x82z" giving one before z. A byte that cannot continue the sequence costs one per
// byte, as the overlong three-byte form giving three.
INSTANTIATE_TEST_SUITE_P(report, utf8_text,
    testing::Values(utf8_case{"ascii", "Halley riometer", "Halley riometer"},
        utf8_case{"two three and four bytes", "Sodankyl\xc3\xa4 \xe2\x82\xac \xf0\x9f\x93\xa1",
            "Sodankyl\xc3\xa4 \xe2\x82\xac \xf0\x9f\x93\xa1"},
        utf8_case{"the edges of the ranges",
            "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
            "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
        utf8_case{"latin-1", "Sodankyl\xe4", "Sodankyl" + replacement},
        utf8_case{"a lone continuation byte", "a\x80z", "a" + replacement + "z"},
        utf8_case{"two lone continuation bytes", "\xbf\xbf", replacement + replacement},
        utf8_case{"overlong forms", "\xc0\xaf|\xe0\x80\xaf|\xf0\x80\x80\xaf",
            replacement + replacement + "|" + replacement + replacement + replacement + "|" + replacement + replacement
                + replacement + replacement},
        utf8_case{"a surrogate", "\xed\xa0\x80x", replacement + replacement + replacement + "x"},
        utf8_case{"past U+10FFFF", "\xf4\x90\x80\x80\xf5",
            replacement + replacement + replacement + replacement + replacement},
        utf8_case{"cut short before another character", "\xe2\x82z", replacement + "z"},
        utf8_case{"cut short at the end", "ok\xf0\x9f\x93", "ok" + replacement},
        utf8_case{"a lead byte at the end", "ok\xc3", "ok" + replacement},
        utf8_case{"non-characters XML refuses", "\xef\xbf\xbe\xef\xbf\xbf", replacement + replacement}),
    name_from_legend{});

// By default a piece is cut after 40 bytes and marked with "...". Bytes that are control or
// non-ASCII become \xHH, and a backslash is doubled.
TEST(quoted_piece, a_message_shows_a_short_escaped_piece_of_a_line)
{
    // The NUL case builds its string with an explicit length of 3, because a plain literal would
    // end at the NUL and never reach the escaping.
    const struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"1000 low", "1000 low"},
        {std::string(40, 'x'), std::string(40, 'x')},
        {std::string(41, 'x'), std::string(40, 'x') + "..."},
        {"root:$y$j9T$abc\x01\t\xe4\\", "root:$y$j9T$abc\\x01\\x09\\xe4\\\\"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(report::quoted_piece(each.line), each.shown);
    // The second argument sets the limit in place of 40: with 3, "abcdef" keeps "abc" and adds
    // "...".
    EXPECT_EQ(report::quoted_piece("abcdef", 3), "abc...");
}

// A unit history of nothing but bad lines costs a few notes, whatever its size.
TEST(unit_history, a_file_of_bad_lines_is_counted_and_a_few_named)
{
    // 16 MiB of newlines is 16777216 empty lines, each one a bad line, so the notes have to stay
    // bounded however large the file is.
    const std::string text(16 * 1024 * 1024, '\n');
    report::line_notes left_out;
    report::line_notes not_utf8;
    const report::unit_history history = report::unit_history::parse(text, left_out, not_utf8);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(left_out.count(), 16 * 1024 * 1024);
    ASSERT_EQ(left_out.kept().size(), report::line_notes::kept_at_most);
    EXPECT_EQ(left_out.kept().back(), "line 5: not a time stamp, one space and the unit's seven texts");

    // The same text is then put beside a two-record log. summary still exits 0, with five named
    // lines and one total line.
    report_test::station_folder station;
    const std::int64_t day = start_of("2025-03-15");
    station.write_log({{day + 10, 12000}, {day + 12, 12001}});
    station.write_units(text);
    const auto summary = run_report({"summary", station.log.string()});
    EXPECT_EQ(summary.status, 0);
    const std::string units = station.file("riometer_HLV.units").string();
    const std::string said = "riometer-report summary: " + units;
    EXPECT_EQ(summary.err,
        said + ": line 1: not a time stamp, one space and the unit's seven texts; left out\n" + said
            + ": line 2: not a time stamp, one space and the unit's seven texts; left out\n" + said
            + ": line 3: not a time stamp, one space and the unit's seven texts; left out\n" + said
            + ": line 4: not a time stamp, one space and the unit's seven texts; left out\n" + said
            + ": line 5: not a time stamp, one space and the unit's seven texts; left out\n" + said
            + ": 16777216 lines left out in all\n")
        << summary.err;
    // The clock is set to day + 13 and the newest record is at day + 12, which gives the 1 s age.
    // check prints nothing to stderr about the unit history.
    const auto check = run_report({"check", "--flat", "0", station.log.string()}, day + 13);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "OK - newest record 1 s old, value 12001 | age=1s value=12001\n");
    EXPECT_EQ(check.err, "");
}

// Text in another encoding is kept, made valid, and said once per file with its first line.
TEST(unit_history, texts_that_are_not_utf8_are_made_valid_and_said_once)
{
    report_test::station_folder station;
    const std::int64_t day = start_of("2025-03-15");
    station.write_log({{day + 10, 12000}, {day + 7200, 12001}});
    station.write_units(report_test::station_unit(day, "caf\xe9-1") + report_test::station_unit(day + 3600, "caf\xe9-1")
        + report_test::station_unit(day + 5400, "caf\xe9-1"));
    // The station file's name field is also Latin-1, so the station file gets its own note naming
    // the field.
    station.write_station("name = Sodankyl\xe4\ncalibration.caf\xe9-1 = unit.cal\n");
    write_file(station.file("unit.cal"), "0 -120\n32767 -80\n");
    const auto summary = run_report({"summary", station.log.string()});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find(" caf" + replacement + "-1 "), std::string::npos) << summary.out;
    EXPECT_EQ(summary.err,
        "riometer-report summary: " + station.file("station.txt").string()
            + ": line 1: name holds text that is not UTF-8, shown with U+FFFD in its place\n"
            + "riometer-report summary: " + station.file("riometer_HLV.units").string()
            + ": line 1: text that is not UTF-8, shown with U+FFFD in its place (and 2 more lines)\n");
    // The unit's own table is still found: its serial is made valid the same way in both files.
    report::station_setup setup;
    // Reading the setup directly lets the test check the lookup itself, without parsing report
    // output.
    std::vector<std::string> notes;
    ASSERT_EQ(report::read_station_setup(report::command_line{}, station.log, setup, notes).status, 0);
    // The table is found only because the key in station.txt and the serial in the units file
    // become the same string after cleaning.
    EXPECT_EQ(setup.calibration_of(setup.units.unit_at(day + 10)), station.file("unit.cal"));
    EXPECT_EQ(setup.units.unit_at(day + 10)->serial, "caf" + replacement + "-1");
}

// ---- `check` reads every table the station file names: a table that would stop plot, absorption
// and export is UNKNOWN with its reason, never OK.

struct table_case {
    // Used by name_from_legend and PrintTo to name and print the case.
    const char* legend;
    std::string station; // the station file; tables are beside it
    std::string table;   // written as the table "receiver.cal" unless empty
    std::string reason;  // after "UNKNOWN - riometer-report check: "; FOLDER stands for its path
};

void PrintTo(const table_case& each, std::ostream* out)
{
    *out << each.legend;
}

class check_tables : public testing::TestWithParam<table_case> { };

TEST_P(check_tables, a_table_that_cannot_be_used_is_unknown_with_its_reason)
{
    const table_case& each = GetParam();
    report_test::station_folder station;
    const std::int64_t day = start_of("2025-03-15");
    station.write_log({{day + 10, 12000}, {day + 12, 12001}});
    station.write_station(each.station);
    if (!each.table.empty())
        write_file(station.file("receiver.cal"), each.table);
    // An empty reason means check must answer OK.
    std::string reason = each.reason;
    // Tables sit beside the station file, so this folder is what the messages print before each
    // table name.
    const std::string folder = station.scratch.work().string();
    // Each "FOLDER" (6 characters) is swapped for the real path, since that path differs per run.
    for (std::size_t at; (at = reason.find("FOLDER")) != std::string::npos;)
        reason.replace(at, 6, folder);

    // Any unusable table must show as UNKNOWN on stdout with exit status 3, not as OK and not as a
    // crash. stderr must stay empty.
    const auto run = run_report({"check", "--flat", "0", station.log.string()}, day + 13);
    EXPECT_EQ(run.out,
        reason.empty() ? "OK - newest record 1 s old, value 12001 | age=1s value=12001\n"
                       : "UNKNOWN - riometer-report check: " + reason + "\n");
    EXPECT_EQ(run.status, reason.empty() ? 0 : 3);
    EXPECT_EQ(run.err, "");
}

// In the last case the shown piece is the first 40 bytes plus "...", the same default cut as
// quoted_piece. The 40-digit dBm is quoted in full within its range message. The first case names
// one table twice, once for the station and once for unit AB1.
INSTANTIATE_TEST_SUITE_P(report, check_tables,
    testing::Values(table_case{"tables that are fine", "calibration = receiver.cal\ncalibration.AB1 = receiver.cal\n",
                        "0 -120\n32767 -80\n", ""},
        table_case{"the station's table missing", "calibration = missing.cal\n", "",
            "cannot read the calibration FOLDER/missing.cal: No such file or directory"},
        table_case{"a unit's table missing", "calibration = receiver.cal\ncalibration.AB1 = gone.cal\n",
            "0 -120\n32767 -80\n", "cannot read the calibration FOLDER/gone.cal: No such file or directory"},
        table_case{"a folder as the table", "calibration = .\n", "",
            "cannot read the calibration FOLDER/.: it is a folder, not a table"},
        table_case{"one pair", "calibration = receiver.cal\n", "0 -120\n",
            "calibration FOLDER/receiver.cal, it holds 1 pair; at least two are needed"},
        table_case{"a dBm of 40 digits", "calibration = receiver.cal\n",
            "0 -120\n100 1000000000000000000000000000000000000000\n",
            "calibration FOLDER/receiver.cal, line 2: dBm 1000000000000000000000000000000000000000 is outside -200 "
            "to 50"},
        table_case{"a line of another file", "calibration = receiver.cal\n",
            "root:$y$j9T$Zq8d9c0Lh1xXm2hT8tq1w/$Hq0bYQw3tN8mXq1pF5eH7bL0c8dK:20000:0:99999:7:::\n",
            "calibration FOLDER/receiver.cal, line 1: not a pair of numbers \"raw dBm\": "
            "\"root:$y$j9T$Zq8d9c0Lh1xXm2hT8tq1w/$Hq0bY...\""}),
    name_from_legend{});

} // namespace

namespace {

// A folder the system will not look at is said in the report's own words, never a library's.
TEST(report_messages, an_output_folder_that_cannot_be_made_is_said_without_library_text)
{
    report_test::station_folder station;
    station.write_log({{start_of("2025-03-15") + 10, 12000}});
    // A single 300-character name is longer than the system allows for one component, as the
    // expected "File name too long" shows.
    const std::filesystem::path out = station.scratch.aux() / std::string(300, 'x');
    for (const char* command : {"plot", "export"}) {
        // Each failure is labelled with the command that produced it, so plot and export are
        // checked against the same wording.
        SCOPED_TRACE(command);
        const auto run = run_report({command, "--out", out.string(), "--day", "2025-03-15", station.log.string()});
        // Status 1 with the report's own prefix and the system's reason, for both commands.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
            "riometer-report " + std::string(command) + ": cannot make the folder " + out.string()
                + ": File name too long\n");
    }
}

} // namespace
