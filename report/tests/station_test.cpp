// The station file and the unit history: what each line gives, every wrong station line refused
// with its number, a unit history's periods, its simulated unit, and lines it leaves out; and a
// wrong station file stopping every command in one line.
#include "report_test_support.h"

#include "case_name.h"
#include "station_file.h"
#include "station_fixture.h"
#include "test_folder.h"
#include "unit_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The input mixes a comment-only line, a trailing comment, no spaces around '=', a CRLF ending, a
// blank line and a value with a comma and a space; each must be read without error, and the value
// is kept whole. Relative calibration paths are joined to the folder passed as the second
// argument.
TEST(station_file, every_key_is_read_and_calibrations_are_found_beside_the_file)
{
    std::string error;
    report::line_notes not_utf8;
    const std::optional<report::station_description> station
        = report::parse_station("# Halley\n"
                                "code = HLV   # names the files\n"
                                "name = Halley riometer\n"
                                "latitude=-75.58\n"
                                "longitude = -26.66\r\n"
                                "frequency_mhz = 30\n"
                                "beam = widebeam, vertical\n"
                                "\n"
                                "calibration = receiver.cal\n"
                                "calibration.SIM-00000 = tables/simulated.cal\n",
            "/srv/station", error, not_utf8);
    ASSERT_TRUE(station) << error;
    // Every line here is valid UTF-8, so no line number is noted in not_utf8.
    EXPECT_EQ(not_utf8.count(), 0);
    EXPECT_EQ(station->code, "HLV");
    EXPECT_EQ(station->name, "Halley riometer");
    EXPECT_DOUBLE_EQ(*station->latitude, -75.58);
    EXPECT_DOUBLE_EQ(*station->longitude, -26.66);
    EXPECT_DOUBLE_EQ(*station->frequency_mhz, 30);
    EXPECT_EQ(station->beam, "widebeam, vertical");
    // AB123 has no calibration.AB123 key, so the plain calibration entry is used as the fallback.
    // SIM-00000 has a key of its own, and that key wins over the fallback.
    EXPECT_EQ(*station->calibration_for("AB123"), std::filesystem::path("/srv/station/receiver.cal"));
    EXPECT_EQ(*station->calibration_for("SIM-00000"), std::filesystem::path("/srv/station/tables/simulated.cal"));
}

// One refused station text; the legend also names the generated test.
struct wrong_station_case {
    const char* legend;
    const char* text;
    const char* error; // the start of the message
};

class wrong_station_file : public testing::TestWithParam<wrong_station_case> { };

TEST_P(wrong_station_file, is_refused_with_its_line_number)
{
    std::string error;
    report::line_notes not_utf8;
    EXPECT_FALSE(report::parse_station(GetParam().text, ".", error, not_utf8));
    // Only the start of the message is compared, so the tail can say more without breaking these
    // cases. Line numbers count from 1 and include comment and blank lines.
    EXPECT_EQ(error.substr(0, std::string(GetParam().error).size()), GetParam().error) << error;
}

// The cases show some rules. A well-formed number such as 3e1 is still refused. A 36-character
// code is over the 32 limit. A value that is only a comment counts as empty. A duplicate is
// reported on its second line. "calibration." with no serial is an unknown key, not the plain
// calibration.
INSTANTIATE_TEST_SUITE_P(station_file, wrong_station_file,
    testing::Values(wrong_station_case{"no equals sign", "code = HLV\nname Halley\n", "line 2: not 'key = value'"},
        wrong_station_case{"unknown key", "# c\n\nlattitude = 3\n", "line 3: unknown key 'lattitude'"},
        wrong_station_case{"latitude out of range", "latitude = 91\n", "line 1: latitude wants degrees north"},
        wrong_station_case{"longitude not a number", "longitude = 26W\n", "line 1: longitude wants degrees east"},
        wrong_station_case{"frequency with an exponent", "frequency_mhz = 3e1\n", "line 1: frequency_mhz wants"},
        wrong_station_case{"code that would leave the folder", "code = ../x\n", "line 1: code wants 1 to 32"},
        wrong_station_case{"code too long", "code = ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", "line 1: code wants"},
        wrong_station_case{"empty value", "name =   # none\n", "line 1: name has no value"},
        wrong_station_case{"key given twice", "code = A\ncode = B\n", "line 2: code given twice"},
        wrong_station_case{"calibration without a serial", "calibration. = x.cal\n", "line 1: unknown key"},
        wrong_station_case{"control character", "name = a\x01b\n", "line 1: name holds a control character"}),
    name_from_legend());

// With no path given and no station.txt beside the log, the result is an empty description, not a
// failure. Errors from an explicit path are prefixed with that path, and none of these cases adds
// notes.
TEST(station_file, beside_the_log_when_there_absent_without_it_and_named_in_every_error)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    std::string error;
    std::vector<std::string> notes;
    // nullopt means no --station path was given, so only the folder holding the log is searched.
    const auto none = report::station_of_log(log, std::nullopt, error, notes);
    ASSERT_TRUE(none) << error;
    EXPECT_TRUE(none->source.empty());
    EXPECT_TRUE(none->code.empty());

    write_file(scratch.work() / "station.txt", "code = HLV\ncalibration = cal.txt\n");
    const auto beside = report::station_of_log(log, std::nullopt, error, notes);
    ASSERT_TRUE(beside) << error;
    EXPECT_EQ(beside->code, "HLV");
    EXPECT_EQ(*beside->calibration, scratch.work() / "cal.txt");

    // A valid station.txt still sits beside the log, yet the given file's error is returned. The
    // explicit path is read instead of the neighbour.
    write_file(scratch.aux() / "other.txt", "code = X\nbeam wide\n");
    EXPECT_FALSE(report::station_of_log(log, scratch.aux() / "other.txt", error, notes));
    EXPECT_EQ(error, (scratch.aux() / "other.txt").string() + ": line 2: not 'key = value'");
    EXPECT_FALSE(report::station_of_log(log, scratch.aux() / "missing.txt", error, notes));
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
    // A folder given as the station path is refused like a missing file.
    EXPECT_FALSE(report::station_of_log(log, scratch.aux(), error, notes)); // a folder
    EXPECT_EQ(notes, std::vector<std::string>{});
}

TEST(unit_history, periods_in_time_order_the_simulated_unit_and_lines_left_out)
{
    report::line_notes notes;
    report::line_notes not_utf8;
    const report::unit_history history = report::unit_history::parse(
        "2000 STATION ADC\tAB123/45\t01Jan25\tUSB 2.0\t1\t2.1\tSecond opening\r\n"
        "1000 STATION ADC\tAB123/45\t01Jan25\tUSB 2.0\t1\t2.1\tFirst opening\r\n"
        "3000 STATION ADC\tAB123/45\tonly three\n"
        "not a time stamp\n"
        "4000 SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit\n"
        "5000 STATION ADC\tCD678\t01Jan25\tUSB 2.0\t1\t2.1\tStill being writ",
        notes, not_utf8);
    ASSERT_EQ(history.periods().size(), 3u);
    EXPECT_EQ(not_utf8.count(), 0);
    EXPECT_EQ(notes.kept(),
        (std::vector<std::string>{"line 3: not seven tab-separated texts after the time stamp",
            "line 4: not a time stamp, one space and the unit's seven texts"}));
    // Before the first period there is no unit. Each period lasts until the next one starts, and
    // the last period has no end, so 99999 still finds the simulated unit.
    EXPECT_EQ(history.unit_at(999), nullptr);
    EXPECT_EQ(history.unit_at(1000)->description, "First opening");
    EXPECT_EQ(history.unit_at(3999)->description, "Second opening");
    EXPECT_FALSE(history.unit_at(3999)->simulated());
    const report::unit_identity* simulated = history.unit_at(99999);
    EXPECT_EQ(simulated->serial, "SIM-00000");
    EXPECT_EQ(simulated->driver, "1.0.0-sim");
    EXPECT_TRUE(simulated->simulated());

    // spans(500, 5000) gives [500,1000) with no unit, then [1000,2000), [2000,4000) and
    // [4000,5000). The last span is cut at the asked end rather than running on.
    const std::vector<report::unit_span> spans = history.spans(500, 5000);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[0].unit, nullptr);
    EXPECT_EQ(spans[1].from, 1000);
    EXPECT_EQ(spans[2].from, 2000);
    EXPECT_EQ(spans[2].end, 4000);
    EXPECT_EQ(spans[3].unit->serial, "SIM-00000");
    EXPECT_EQ(spans[3].end, 5000);
}

// Only the serial decides: SIM-12 counts even with model OTHER, while XSIM-12, which has SIM-
// further in, does not.
TEST(unit_history, a_serial_alone_marks_a_simulated_unit)
{
    report::unit_identity unit;
    unit.model = "OTHER";
    unit.serial = "SIM-12";
    EXPECT_TRUE(unit.simulated());
    unit.serial = "XSIM-12";
    EXPECT_FALSE(unit.simulated());
}

// ---- A wrong station file or unit history stops every command in one line.

struct wrong_setup_case {
    const char* legend;
    std::vector<std::string> arguments; // before the log; "STATION" stands for the wrong file's path
    bool beside;                        // the wrong file is station.txt beside the log, else other.txt
    bool check;                         // the line is check's UNKNOWN on standard output
};

// Lets gtest print a parameter by its legend in failure messages, instead of dumping the struct's
// bytes.
void PrintTo(const wrong_setup_case& each, std::ostream* out)
{
    *out << each.legend;
}

class wrong_setup : public testing::TestWithParam<wrong_setup_case> { };

TEST_P(wrong_setup, stops_the_command_with_the_file_and_the_line)
{
    const wrong_setup_case& each = GetParam();
    report_test::station_folder station;
    station.write_log({{report_test::start_of("2025-03-15") + 10, 12000}});
    const std::filesystem::path wrong = each.beside ? station.file("station.txt") : station.scratch.aux() / "other.txt";
    write_file(wrong, "code = KIL\n\nlatitude = 69.6N   # north\n");
    std::vector<std::string> arguments;
    for (const std::string& argument : each.arguments)
        arguments.push_back(argument == "STATION" ? wrong.string() : argument);
    // The log path always goes last, after the command's options.
    arguments.push_back(station.log.string());

    const auto run = report_test::run_report(arguments);

    // The message quotes the refused text, 69.6N, exactly as written.
    const std::string reason = wrong.string() + ": line 3: latitude wants degrees north from -90 to 90, not '69.6N'";
    if (each.check) {
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "UNKNOWN - riometer-report check: " + reason + "\n");
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "riometer-report " + each.arguments.front() + ": " + reason + "\n");
    }
}

// The "qdc given" case gives no --longitude. The expected station-file error shows the station
// file is read and refused before a missing longitude would be reported.
INSTANTIATE_TEST_SUITE_P(report, wrong_setup,
    testing::Values(wrong_setup_case{"summary beside the log", {"summary"}, true, false},
        wrong_setup_case{"summary given", {"summary", "--station", "STATION"}, false, false},
        wrong_setup_case{"check beside the log", {"check"}, true, true},
        wrong_setup_case{"check given", {"check", "--station", "STATION"}, false, true},
        wrong_setup_case{"qdc beside the log", {"qdc", "--day", "2025-03-15", "--longitude", "19"}, true, false},
        wrong_setup_case{"qdc given, before the longitude is missed",
            {"qdc", "--day", "2025-03-15", "--station", "STATION"}, false, false},
        wrong_setup_case{"absorption beside the log", {"absorption", "--day", "2025-03-15"}, true, false},
        wrong_setup_case{
            "absorption given", {"absorption", "--day", "2025-03-15", "--station", "STATION"}, false, false},
        wrong_setup_case{"export beside the log", {"export", "--day", "2025-03-15", "--format", "csv"}, true, false}),
    name_from_legend{});

TEST(wrong_setup, a_unit_history_that_cannot_be_read_stops_the_command_and_check_says_unknown)
{
    report_test::station_folder station;
    station.write_log({{report_test::start_of("2025-03-15") + 10, 12000}});
    // A directory sits where the unit history file is looked for, so reading it fails.
    std::filesystem::create_directory(station.file("riometer_HLV.units")); // not a file
    const auto summary = report_test::run_report({"summary", station.log.string()});
    EXPECT_EQ(summary.status, 1);
    EXPECT_EQ(summary.out, "");
    EXPECT_TRUE(summary.err.starts_with("riometer-report summary: ")) << summary.err;
    EXPECT_NE(summary.err.find("riometer_HLV.units"), std::string::npos) << summary.err;
    // Exactly one newline in standard error shows the whole failure is a single line.
    EXPECT_EQ(std::count(summary.err.begin(), summary.err.end(), '\n'), 1) << summary.err;

    const auto check
        = report_test::run_report({"check", station.log.string()}, report_test::start_of("2025-03-15") + 12);
    EXPECT_EQ(check.status, 3);
    EXPECT_TRUE(check.out.starts_with("UNKNOWN - riometer-report check: ")) << check.out;
    EXPECT_NE(check.out.find("riometer_HLV.units"), std::string::npos) << check.out;
    EXPECT_EQ(check.err, "");
}

} // namespace
