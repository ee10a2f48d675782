// The logger's control flow against the scripted driver and platform: console texts, driver calls
// and their arguments, keys, exit statuses, and what a failing block or log does.
#include "control/logger.h"

#include "console/console.h"
#include "fakes/fake_driver.h"
#include "fakes/fake_platform.h"
#include "recording/record_sample.h"
#include "case_name.h"
#include "test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Printed by run_logger before it looks for a unit, so nearly every expected console below starts
// with it. Only the background note comes before it, and a run that finds the folder held by
// another logger prints none of it.
const std::string banner = "USB DrDAQ riometer logger\nVersion 1.0\n\n\n\nOpening the device...\n";

// What print_unit_info prints for the identity SetUp gives the fake driver. It shows the texts of
// info codes 3, 4 and 5 with their labels, then an empty line, then codes 1, 2, 0 and 6 as they
// come. This is the same order in which the driver is asked for them.
const std::string identity_report = "Model:\t\t\t MODEL-A\n"
                                    "Serial Number:\t\t SER123\n"
                                    "Calibration Date:\t 01Jan26\n\n"
                                    "USB 2.0\n"
                                    "Hardware version 3\n"
                                    "USBDrDAQ.dll version 9.9\n"
                                    "EXTRA\n";

// Counts non-overlapping occurrences of piece in text. After each match the search resumes at the
// end of that match, so "aaaa" holds "aa" twice, not three times.
std::size_t count_of(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// What one logger run leaves behind for the checks: the status run_logger returned and everything
// the fake platform received as console output.
struct run_result {
    int status;
    std::string console;
};

// Fixture shared by the tests below. The fake clock is declared before the fake platform and
// driver because members are built in declaration order and both take it by reference. Time spent
// in the driver (blocks, polls) and in the platform (pauses, key checks) therefore moves the one
// clock the logger reads.
class logger : public testing::Test {
protected:
    // Runs before each test body. It calls reset_console and start_recording_afresh, then gives
    // the fake driver the identity texts that identity_report shows.
    void SetUp() override
    {
        reset_console();
        start_recording_afresh();
        // Keyed by info code. Tests that want another unit, or a request that fails, change single
        // entries of this map or of failing_info, either before the run or during an open.
        driver.identity
            = {{3, "MODEL-A"}, {4, "SER123"}, {5, "01Jan26"}, {1, "USB 2.0"}, {2, "3"}, {0, "9.9"}, {6, "EXTRA"}};
    }

    // Presses one key during the given pass (1 = the first block).
    void press_key_during_pass(int pass_with_key)
    {
        // The fake calls during_pass with the pass number, counted from 1 over the whole run.
        // Raising keys_waiting in pass n means the logger finds the key after that pass, so n
        // records are made, as key_cases checks.
        driver.during_pass = [this, pass_with_key](int pass) {
            if (pass == pass_with_key)
                ++platform.keys_waiting;
        };
    }

    // Runs the logger in this process against the fakes. The console is read only after run_logger
    // returns, so it holds every line, the closing ones included.
    run_result run()
    {
        const int status = run_logger();
        return {status, platform.console};
    }

    test_folder folder;
    fake_clock clock;
    fake_platform platform{clock};
    fake_driver driver{clock};
};

// Two blocks, because the key comes in pass 2. Each console line holds the calendar stamp, the
// block's value and a third column. These expectations show that column as 0 until a record has
// reached the log, and 1 after. The log holds the same stamp and value, ending in CRLF.
TEST_F(logger, healthy_run_prints_banner_identity_and_one_line_per_record)
{
    // One value per pass, in pass order; passes beyond the list show 100 in the other tests.
    // -32768 is the lowest value of a signed 16-bit sample and must come out with its sign on both
    // the console and the log.
    driver.first_samples = {1234, -32768};
    press_key_during_pass(2);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_EQ(result.console,
        banner + "Device opened successfully\n\n" + identity_report
            + "Collect block immediate (channel 4)...\n"
              "1765637000 1234  0|\n"
              "1765637001 -32768  1|\n");
    // The fake calendar reads 1765636999 at 0 ms and gains a second every 1000 ms of the fake
    // clock. So the block that ends near 1002 ms is stamped 1765637000, and the next one, 1.1 s
    // later, is stamped 1765637001.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765637000 1234\r\n1765637001 -32768\r\n");
    // Only the first record's line is expected in the .out file, even though the .txt file holds
    // both records.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.out"), "1765637000 1234\r\n");
}

// The whole driver conversation of a one-pass run, argument by argument. The unit opens with
// handle 7, and the seven identity requests use 20-byte buffers in the order identity_report
// prints them. Trigger and interval are set once. Then come the run, two ready polls (from
// polls_until_ready), one fetch of 1000 samples, and finally stop and close.
TEST_F(logger, healthy_run_makes_the_driver_calls_in_order_with_their_arguments)
{
    driver.polls_until_ready = 2;
    press_key_during_pass(1);

    run();

    EXPECT_THAT(driver.calls,
        ElementsAre("UsbDrDaqOpenUnit", "UsbDrDaqGetUnitInfo 7 20 3", "UsbDrDaqGetUnitInfo 7 20 4",
            "UsbDrDaqGetUnitInfo 7 20 5", "UsbDrDaqGetUnitInfo 7 20 1", "UsbDrDaqGetUnitInfo 7 20 2",
            "UsbDrDaqGetUnitInfo 7 20 0", "UsbDrDaqGetUnitInfo 7 20 6", "UsbDrDaqSetTrigger 7 0 0 0 0 0 0 0 0",
            "UsbDrDaqSetInterval 7 1000000 1000 [4] 1", "UsbDrDaqRun 7 1000 0", "UsbDrDaqReady 7 0",
            "UsbDrDaqReady 7 0", "UsbDrDaqGetValues 7 1000", "UsbDrDaqStop 7", "UsbDrDaqCloseUnit 7"));
    // Platform side: the console is prepared once, each pass ends with a 100 ms pause, and the
    // single read_key consumes the key that ended the loop.
    EXPECT_THAT(platform.events, ElementsAre("prepare_console", "pause 100", "read_key"));
}

// Per-pass calls repeat once per block while the set-up calls do not. With the key in pass 3 there
// are three runs, every ready poll passes 0 and every fetch asks for 1000 samples. Trigger and
// interval are still set only once, at the open.
TEST_F(logger, every_pass_clears_the_ready_indicator_and_asks_for_all_samples)
{
    driver.polls_until_ready = 4;
    press_key_during_pass(3);

    run();

    EXPECT_EQ(driver.calls_named("UsbDrDaqRun").size(), 3u);
    EXPECT_THAT(driver.calls_named("UsbDrDaqReady"), Each("UsbDrDaqReady 7 0"));
    EXPECT_THAT(driver.calls_named("UsbDrDaqGetValues"),
        ElementsAre("UsbDrDaqGetValues 7 1000", "UsbDrDaqGetValues 7 1000", "UsbDrDaqGetValues 7 1000"));
    EXPECT_EQ(driver.calls_named("UsbDrDaqSetTrigger").size(), 1u);
    EXPECT_EQ(driver.calls_named("UsbDrDaqSetInterval").size(), 1u);
}

// ---- No unit at start

const std::string no_unit_lines = "Unable to open device\nPress any key\n";

// One way of waiting at start for a unit that is never there; every open in these rows fails with
// status 3.
struct no_unit_case {
    const char* legend;
    // Whether the fake platform can deliver keys at all; false stands for a run without a
    // keyboard, as under a service.
    bool keys_can_come;
    // Times on the fake monotonic clock at which a key arrives.
    std::vector<std::uint64_t> keys_at_ms;
    const char* stop_request_at_third_open; // nullptr: none
    // The monotonic time of every open attempt, the first always at 0.
    std::vector<std::uint64_t> expected_opens_at;
    std::string expected_end; // after the two lines
    // The last platform event; its text shows whether read_key found a key, found none waiting, or
    // was ended by a stop request.
    const char* expected_last_event;
};

// Rows name themselves in the test output.
void PrintTo(const no_unit_case& row, std::ostream* out)
{
    *out << row.legend;
}

class no_unit_cases : public logger, public testing::WithParamInterface<no_unit_case> { };

// Every open fails, so the row decides what ends the wait. The checks require that nothing but
// opens reaches the driver and that the data folder stays empty.
TEST_P(no_unit_cases, keep_trying_until_a_key_which_ends_the_run_with_status_9_touching_nothing)
{
    const no_unit_case& row = GetParam();
    driver.open_status = 3;
    platform.keys_can_come = row.keys_can_come;
    platform.keys_at_ms = row.keys_at_ms;
    std::vector<std::uint64_t> opened_at;
    // Captures the row and opened_at by reference; both outlive run, during which the fake calls
    // this lambda. Attempts count from 1, so the stop request can arrive during the third try.
    driver.during_open = [&](int attempt) {
        opened_at.push_back(clock.monotonic_ms);
        if (attempt == 3 && row.stop_request_at_third_open != nullptr)
            platform.stop_request = row.stop_request_at_third_open;
    };

    const run_result result = run();

    // exit_no_unit is the status of a run that never found a unit, whether a key or a stop request
    // ended the wait.
    EXPECT_EQ(result.status, exit_no_unit);
    EXPECT_EQ(result.console, banner + no_unit_lines + row.expected_end);
    EXPECT_EQ(opened_at, row.expected_opens_at) << "when a unit was looked for";
    EXPECT_THAT(driver.calls, Each("UsbDrDaqOpenUnit"));
    EXPECT_EQ(platform.events.back(), row.expected_last_event);
    EXPECT_TRUE(folder.entries("RIOMETER-DATA").empty());
}

// Worked tries: 0, 1000, 3000, 7000, 15000 and 31000 ms are gaps of a second, doubled each time.
// The next gap would be 32 s but is held at 30 s, so 61000 and 91000 follow. A key at 40050 ms
// ends the wait before the 61000 try, and a key at 120000 ms comes before the 121000 one. Without
// a keyboard there is one try and the run ends at once.
INSTANTIATE_TEST_SUITE_P(logger, no_unit_cases,
    testing::Values(no_unit_case{"no keyboard, as for a service: status 9 at once", false, {}, nullptr, {0}, "",
                        "read_key (none waiting)"},
        no_unit_case{
            "a key before any unit", true, {40'050}, nullptr, {0, 1000, 3000, 7000, 15000, 31000}, "", "read_key"},
        // After a minute, one try every 30 s; and the key ends the wait within a key check.
        no_unit_case{"a key after two minutes", true, {120'000}, nullptr,
            {0, 1000, 3000, 7000, 15000, 31000, 61000, 91000}, "", "read_key"},
        no_unit_case{"a stop request while waiting", true, {}, "SIGTERM", {0, 1000, 3000}, "Stopped by SIGTERM\n",
            "read_key (stop request)"}),
    name_from_legend());

// Opens 1 to 3 fail and the fourth succeeds at 7000 ms, after gaps of 1, 2 and 4 s. Logging then
// runs as on a healthy start. The first record is stamped seven seconds later than on a healthy
// run, because the calendar moved on while the logger waited.
TEST_F(logger, unit_that_turns_up_while_waiting_at_start_is_opened_identified_and_logged_from)
{
    // Maps attempt numbers to open statuses; attempts not listed get open_status, which means
    // success here.
    driver.open_status_by_attempt = {{1, 3}, {2, 3}, {3, 3}};
    std::vector<std::uint64_t> opened_at;
    driver.during_open = [&](int) { opened_at.push_back(clock.monotonic_ms); };
    driver.first_samples = {11, 22};
    press_key_during_pass(2);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_THAT(opened_at, ElementsAre(0, 1000, 3000, 7000));
    EXPECT_EQ(result.console,
        banner + no_unit_lines + "Device opened successfully\n\n" + identity_report
            + "Collect block immediate (channel 4)...\n"
              "1765637007 11  0|\n"
              "1765637008 22  1|\n");
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765637007 11\r\n1765637008 22\r\n");
    // One history line, for the open that found the unit; the failed tries leave none.
    EXPECT_EQ(folder.lines("RIOMETER-DATA/riometer_HLV.units").size(), 1u);
    EXPECT_EQ(platform.events.back(), "read_key") << "the key that ended the logging, as on any run";
}

// A second logger that finds the data folder already locked by another one.
struct folder_taken_case {
    const char* legend;
    long other_process; // 0: the system cannot tell
    // The one console line the run must print, and nothing else.
    const char* line;
};

// Rows name themselves in the test output.
void PrintTo(const folder_taken_case& row, std::ostream* out)
{
    *out << row.legend;
}

class folder_taken_cases : public logger, public testing::WithParamInterface<folder_taken_case> { };

// A log is already in the folder and the lock is refused. The run must end before the banner, open
// no unit, and leave the folder with its one file exactly as it was.
TEST_P(folder_taken_cases, a_second_logger_on_the_folder_says_so_in_one_line_and_exits_10_touching_nothing)
{
    const folder_taken_case& row = GetParam();
    folder.write("RIOMETER-DATA/riometer_HLV.txt", "1765630000 1\r\n");
    // held_by_another makes the platform report the lock as taken. lock_holder is the process it
    // names, with 0 meaning the process cannot be told.
    platform.lock = folder_lock::held_by_another;
    platform.lock_holder = row.other_process;

    const run_result result = run();

    EXPECT_EQ(result.status, exit_folder_taken);
    EXPECT_EQ(result.console, row.line);
    EXPECT_THAT(driver.calls, ElementsAre()) << "no unit opened";
    // Only the console was prepared: there is no pause and no key read.
    EXPECT_THAT(platform.events, ElementsAre("prepare_console"));
    EXPECT_THAT(folder.entries("RIOMETER-DATA"), ElementsAre("riometer_HLV.txt"));
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765630000 1\r\n");
}

INSTANTIATE_TEST_SUITE_P(logger, folder_taken_cases,
    testing::Values(folder_taken_case{"its process known", 4321,
                        "Another logger (process 4321) is already recording into RIOMETER-DATA; this one ends\n"},
        folder_taken_case{
            "its process unknown", 0, "Another logger is already recording into RIOMETER-DATA; this one ends\n"}),
    name_from_legend());

// not_possible stands for a folder the platform cannot lock at all. The logger records anyway and
// tries the lock again before each record, which gives three lock calls for two records.
TEST_F(logger, folder_that_cannot_be_locked_at_start_is_logged_into_and_locked_at_every_record)
{
    platform.lock = folder_lock::not_possible;
    press_key_during_pass(2);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    // Only the records matter here, so only the console's end is compared; its head is the usual
    // banner and identity.
    EXPECT_TRUE(result.console.ends_with("1765637000 100  0|\n1765637001 100  1|\n")) << result.console;
    EXPECT_EQ(platform.lock_calls, 3) << "at start and at each of the two records";
}

// With the process in the background, one note comes before the banner; otherwise the console
// reads exactly as on a healthy run.
TEST_F(logger, started_in_the_background_says_once_that_keys_wait_for_the_foreground_and_logs)
{
    platform.in_background = true;
    press_key_during_pass(2);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_EQ(result.console,
        "Running in the background: keys are not read until the logger is brought to the foreground\n" + banner
            + "Device opened successfully\n\n" + identity_report
            + "Collect block immediate (channel 4)...\n"
              "1765637000 100  0|\n"
              "1765637001 100  1|\n");
}

// ---- Console lines: never cut without their line end.

struct long_line_case {
    const char* legend;
    std::vector<std::string> pieces; // printed one console_print each
    // The console text the pieces must produce, up to but not including the record line printed
    // after them.
    std::string shown;
};

// Rows name themselves in the test output.
void PrintTo(const long_line_case& row, std::ostream* out)
{
    *out << row.legend;
}

class long_lines : public logger, public testing::WithParamInterface<long_line_case> { };

// Prints the row's pieces, then one record line. The record line must arrive whole on a line of
// its own. The last check holds the first console line, newline included, to at most
// longest_console_line bytes.
TEST_P(long_lines, keep_their_start_and_their_end_and_the_next_line_stays_apart)
{
    const long_line_case& row = GetParam();
    // Each piece goes through "%s", so a percent sign in it is printed as itself rather than read
    // as a format.
    for (const std::string& piece : row.pieces)
        console_print("%s", piece.c_str());
    console_print("1765637000 9  0|\n");

    EXPECT_EQ(platform.console, row.shown + "1765637000 9  0|\n");
    // find gives the index of the first newline; adding 1 turns it into that line's length
    // including the newline.
    EXPECT_LE(platform.console.find('\n') + 1, longest_console_line);
}

// A failure naming a file deep in a long path: the start of the path, the mark, and the last
// console_line_end_kept bytes, with the reason.
const std::string deep_path = "/" + std::string(1500, 'd') + "/riometer_HLV.txt";
const std::string failure = "Could not append the record to " + deep_path + ": No such file or directory";
// A shortened line is the head, the three-byte mark "...", the last console_line_end_kept bytes
// and the newline. So the head is longest_console_line - 1 - 3 - console_line_end_kept bytes, and
// the whole line is exactly longest_console_line bytes.
const std::string failure_shown = failure.substr(0, longest_console_line - 1 - 3 - console_line_end_kept) + "..."
    + failure.substr(failure.size() - console_line_end_kept) + "\n";

// The first two rows put the limit at 1024 bytes with the newline: 1023 bytes and a newline pass
// untouched, and one more byte shortens the line. Printed in three pieces, the failure is
// shortened exactly as in one print. For 9000 bytes the kept tail ends in a second mark, so the
// line keeps its length. A second line in the same print stays apart and whole.
INSTANTIATE_TEST_SUITE_P(logger, long_lines,
    testing::Values(
        long_line_case{"one that fits exactly", {std::string(1023, 'x') + "\n"}, std::string(1023, 'x') + "\n"},
        long_line_case{"one byte too long", {std::string(1024, 'x') + "\n"},
            std::string(1023 - 3 - console_line_end_kept, 'x') + "..." + std::string(console_line_end_kept, 'x')
                + "\n"},
        long_line_case{"a failure naming a long path", {failure + "\n"}, failure_shown},
        long_line_case{"the same failure printed in pieces",
            {failure.substr(0, 500), failure.substr(500, 700), failure.substr(1200) + "\n"}, failure_shown},
        long_line_case{"longer than the room to format it", {std::string(9000, 'y') + "\n"},
            std::string(1023 - 3 - console_line_end_kept, 'y') + "..." + std::string(console_line_end_kept - 3, 'y')
                + "...\n"},
        long_line_case{
            "two lines in one print, the first too long", {failure + "\nnext line\n"}, failure_shown + "next line\n"}),
    name_from_legend());

// The identity request that fails, if any, and the one whose text fills the whole 20-byte buffer
// without a terminating zero.
struct identity_case {
    const char* legend;
    std::optional<std::uint32_t> failing_code;
    std::optional<std::uint32_t> unterminated_code;
    std::string expected_report;
};

// Rows name themselves in the test output.
void PrintTo(const identity_case& row, std::ostream* out)
{
    *out << row.legend;
}

class identity_report_cases : public logger, public testing::WithParamInterface<identity_case> { };

// Opens a unit on the fake directly, without run_logger, and calls print_unit_info on its handle,
// so only the identity report reaches the console.
TEST_P(identity_report_cases, print_every_row_and_a_failed_request_as_an_empty_text)
{
    const identity_case& row = GetParam();
    // failing_info holds the info codes whose request returns a failure.
    if (row.failing_code)
        driver.failing_info.insert(*row.failing_code);
    if (row.unterminated_code)
        driver.identity[*row.unterminated_code] = "ABCDEFGHIJKLMNOPQRST"; // 20 bytes, no room for a zero
    drdaq_handle handle = 0;
    // The fake's open returns 0 on success; the ASSERT ends the row at once if it refuses.
    ASSERT_EQ(UsbDrDaqOpenUnit(&handle), 0u);

    print_unit_info(handle);
    EXPECT_EQ(platform.console, row.expected_report);
}

// A failed first request prints its label with nothing after it. A failed later request prints an
// empty line of its own, not the text of the request before it. After a 20-byte text with no zero,
// a failed request is still empty. The unterminated text itself comes out as its 20 bytes and
// nothing beyond.
INSTANTIATE_TEST_SUITE_P(logger, identity_report_cases,
    testing::Values(identity_case{"all requests succeed", std::nullopt, std::nullopt, identity_report},
        identity_case{"first request fails: the buffer is still empty", 3, std::nullopt,
            "Model:\t\t\t \nSerial Number:\t\t SER123\nCalibration Date:\t 01Jan26\n\nUSB 2.0\n"
            "Hardware version 3\nUSBDrDAQ.dll version 9.9\nEXTRA\n"},
        identity_case{"a later request fails: its row is empty, not the row before", 1, std::nullopt,
            "Model:\t\t\t MODEL-A\nSerial Number:\t\t SER123\nCalibration Date:\t 01Jan26\n\n\n"
            "Hardware version 3\nUSBDrDAQ.dll version 9.9\nEXTRA\n"},
        identity_case{"a request after an unterminated text fails: its row is empty", 5, 4,
            "Model:\t\t\t MODEL-A\nSerial Number:\t\t ABCDEFGHIJKLMNOPQRST\nCalibration Date:\t \n\n"
            "USB 2.0\nHardware version 3\nUSBDrDAQ.dll version 9.9\nEXTRA\n"},
        identity_case{"unterminated text: printed to the buffer's end, no further", std::nullopt, 4,
            "Model:\t\t\t MODEL-A\nSerial Number:\t\t ABCDEFGHIJKLMNOPQRST\nCalibration Date:\t 01Jan26\n\n"
            "USB 2.0\nHardware version 3\nUSBDrDAQ.dll version 9.9\nEXTRA\n"}),
    name_from_legend());

struct key_case {
    const char* legend;
    // Keys already waiting when the run starts.
    int keys_before_start;
    int pass_with_key; // 0: none during the run
    // Keys added during pass_with_key.
    int keys_during_pass;
    std::size_t expected_records;
    // Keys still unread when the run has ended.
    int expected_keys_left;
};

// Rows name themselves in the test output.
void PrintTo(const key_case& row, std::ostream* out)
{
    *out << row.legend;
}

class key_cases : public logger, public testing::WithParamInterface<key_case> { };

// Whatever the keys, the run ends normally after the pass in which the first key is found. The
// block line is printed, and the unit is stopped then closed as the last two calls. The last
// platform event is the read_key that consumed a key, and pauses equal records.
TEST_P(key_cases, a_waiting_key_ends_the_loop_after_the_pass_and_one_key_is_consumed)
{
    const key_case& row = GetParam();
    platform.keys_waiting = row.keys_before_start;
    // The row is captured by value, so the lambda carries its own copy of the counts.
    driver.during_pass = [this, row](int pass) {
        if (pass == row.pass_with_key)
            platform.keys_waiting += row.keys_during_pass;
    };

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal) << row.legend;
    EXPECT_EQ(driver.calls_named("UsbDrDaqRun").size(), row.expected_records) << row.legend;
    EXPECT_EQ(folder.lines("RIOMETER-DATA/riometer_HLV.txt").size(), row.expected_records) << row.legend;
    EXPECT_EQ(platform.keys_waiting, row.expected_keys_left) << row.legend;
    EXPECT_THAT(result.console, HasSubstr("Collect block immediate (channel 4)...\n")) << row.legend;
    // A copy of the call list; the ASSERT_GE guards the two lookups from its end.
    const std::vector<std::string> calls = driver.calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "UsbDrDaqStop 7") << row.legend;
    EXPECT_EQ(calls.back(), "UsbDrDaqCloseUnit 7") << row.legend;
    EXPECT_EQ(platform.events.back(), "read_key") << row.legend;
    // Every pass ends with its pause, the one during which the key came included.
    EXPECT_EQ(static_cast<std::size_t>(std::count(platform.events.begin(), platform.events.end(), "pause 100")),
        row.expected_records)
        << row.legend;
}

// A key waiting before the start ends the run before any pass: there is no run call and no record,
// yet the block line, stop and close still come. Of three waiting keys, or two pressed in one
// pass, exactly one is read and the rest stay waiting.
INSTANTIATE_TEST_SUITE_P(logger, key_cases,
    testing::Values(key_case{"key waiting before the first pass", 1, 0, 0, 0, 0},
        key_case{"key pressed during the first pass", 0, 1, 1, 1, 0},
        key_case{"key pressed during the third pass", 0, 3, 1, 3, 0},
        key_case{"three keys waiting: one consumed", 3, 0, 0, 0, 2},
        key_case{"two keys during a pass: one consumed", 0, 2, 2, 2, 1}),
    name_from_legend());

struct failed_pass_case {
    const char* legend;
    void (*script)(fake_driver&); // makes pass 2 fail
    // The console line that reports the failed pass.
    std::string console_line;
    // Whether the failed pass stops its block, adding a stop call to the one made at the end.
    bool stops_the_block;
    const char* third_pass_stamp; // the failed pass took the time it took
};

// Rows name themselves in the test output.
void PrintTo(const failed_pass_case& row, std::ostream* out)
{
    *out << row.legend;
}

class failed_pass_cases : public logger, public testing::WithParamInterface<failed_pass_case> { };

// Pass 2 is made to fail and the key comes in pass 3. Samples are taken by pass number, not by
// record: 22 belonged to the failed pass and never shows, and pass 3 records 33. The failed pass
// still ends with its pause.
TEST_P(failed_pass_cases, make_no_record_say_why_and_let_the_loop_go_on)
{
    const failed_pass_case& row = GetParam();
    driver.first_samples = {11, 22, 33};
    row.script(driver);
    press_key_during_pass(3);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal) << row.legend;
    // The failure line sits between the two records. The second record's stamp depends on how long
    // the failed pass lasted.
    EXPECT_THAT(
        result.console, HasSubstr("1765637000 11  0|\n" + row.console_line + row.third_pass_stamp + " 33  1|\n"))
        << row.legend;
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"),
        std::string("1765637000 11\r\n") + row.third_pass_stamp + " 33\r\n");
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "pause 100"), 3) << row.legend;
    // A failed run or fetch leaves no running block to stop. A failed wait, or a block that never
    // becomes ready, stops the block before the pass ends.
    EXPECT_EQ(driver.calls_named("UsbDrDaqStop").size(), row.stops_the_block ? 2u : 1u) << row.legend;
}

// Worked stamps, with the calendar gaining a second per 1000 ms from 1765636999. A run that fails
// at once puts pass 3's block end near 2204 ms, stamp 1765637001. A fetch failing after a full
// block puts it near 3206 ms, stamp 1765637002. A block never ready adds the 3000 ms wait: near
// 5204 ms, stamp 1765637004.
INSTANTIATE_TEST_SUITE_P(logger, failed_pass_cases,
    testing::Values(failed_pass_case{"run fails", [](fake_driver& d) { d.run_status[2] = 5; },
                        "Block not recorded: UsbDrDaqRun failed with status 5\n", false, "1765637001"},
        failed_pass_case{"ready fails", [](fake_driver& d) { d.ready_status[2] = 4294967295u; },
            "Block not recorded: UsbDrDaqReady failed with status 4294967295\n", true, "1765637001"},
        failed_pass_case{"fetch fails", [](fake_driver& d) { d.fetch_status[2] = 17; },
            "Block not recorded: UsbDrDaqGetValues failed with status 17\n", false, "1765637002"},
        failed_pass_case{"fetch reports no samples", [](fake_driver& d) { d.fetch_sample_count[2] = 0; },
            "Block not recorded: UsbDrDaqGetValues returned no samples\n", false, "1765637002"},
        failed_pass_case{"block never ready", [](fake_driver& d) { d.never_ready.insert(2); },
            "Block not recorded: UsbDrDaqReady reported no complete block within 3000 ms\n", true, "1765637004"}),
    name_from_legend());

TEST_F(logger, wait_for_a_block_gives_up_after_three_block_durations_not_before)
{
    // Only pass 1 never completes, and the key pressed in it ends the run after that pass, so
    // every ready poll counted belongs to this one wait.
    driver.never_ready.insert(1);
    driver.ms_per_ready_poll = 10;
    press_key_during_pass(1);

    run();

    // Polls at 10, 20, ... ms: the last one is the first to see 3000 ms gone by.
    EXPECT_EQ(driver.calls_named("UsbDrDaqReady").size(), 300u);
    // Giving up on the block means no fetch is made for it at all.
    EXPECT_EQ(driver.calls_named("UsbDrDaqGetValues").size(), 0u);
}

TEST_F(logger, failed_append_is_reported_with_the_reason_and_logging_goes_on)
{
    // With the data folder gone, pass 1's append fails. The console gives the system's reason and
    // says the logger does not make the folder. During pass 2 the folder is made again, so the
    // records of passes 2 and 3 reach the log.
    folder.remove("RIOMETER-DATA");
    driver.during_pass = [this](int pass) {
        if (pass == 2)
            folder.make_directory("RIOMETER-DATA");
        if (pass == 3)
            ++platform.keys_waiting;
    };

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    // Pass 1's record still shows on the console, printed before its append failed. The third
    // column stays 0 on pass 2's record, because that is the first record the log received.
    EXPECT_THAT(result.console,
        HasSubstr("1765637000 100  0|\n"
                  "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: "
                  "No such file or directory\n"
                  "The data folder RIOMETER-DATA does not exist, and the logger does not make it; "
                  "make it (mkdir \"RIOMETER-DATA\") and the records from then on go into it\n"
                  "1765637001 100  0|\n"
                  "1765637002 100  1|\n"));
    // Only records made after the folder came back are in the log; pass 1's record is not kept for
    // later.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765637001 100\r\n1765637002 100\r\n");
}

// ---- A lost unit: closed and opened again, without a person.

const std::string opened_again
    = "Device opened successfully\n\n" + identity_report + "Collect block immediate (channel 4)...\n";

struct lost_unit_case {
    const char* legend;
    void (*script)(fake_driver&); // which passes fail, and how
    int expected_opens;           // 1: never lost
};

// Rows name themselves in the test output.
void PrintTo(const lost_unit_case& row, std::ostream* out)
{
    *out << row.legend;
}

class lost_unit_cases : public logger, public testing::WithParamInterface<lost_unit_case> { };

// The key comes in pass 10. Three failed passes in a row close the unit and open it again, and a
// recorded block in between starts the count again. Each loss adds a close to the one at the end.
// Each open takes the fake's next handle, so the last handle is first_handle plus the opens less
// one.
TEST_P(lost_unit_cases, three_failed_blocks_in_a_row_and_only_those_lose_the_unit)
{
    const lost_unit_case& row = GetParam();
    row.script(driver);
    press_key_during_pass(10);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_EQ(driver.opens, row.expected_opens);
    // Every open after the first follows a loss, so each one adds a "Device lost" line and a
    // close.
    const std::size_t lost_lines = static_cast<std::size_t>(row.expected_opens - 1);
    EXPECT_EQ(result.console.find("Device lost") != std::string::npos, lost_lines > 0) << result.console;
    EXPECT_EQ(driver.calls_named("UsbDrDaqCloseUnit").size(), lost_lines + 1);
    // The last unit opened is the one stopped and closed at the end.
    const std::string last_handle = std::to_string(driver.first_handle + row.expected_opens - 1);
    const std::vector<std::string> calls = driver.calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "UsbDrDaqStop " + last_handle);
    EXPECT_EQ(calls.back(), "UsbDrDaqCloseUnit " + last_handle);
}

// Pass numbers go on across opens. In "lost twice", passes 2 to 4 lose the unit, pass 5 records on
// the new one, and passes 6 to 8 lose it again. Failed runs, ready polls, never-ready blocks and
// fetches all feed one count. A fetch with no samples records nothing but does not count towards a
// loss.
INSTANTIATE_TEST_SUITE_P(logger, lost_unit_cases,
    testing::Values(lost_unit_case{"a lone failed block", [](fake_driver& d) { d.run_status[2] = 7; }, 1},
        lost_unit_case{"two failed blocks in a row",
            [](fake_driver& d) {
                d.run_status = {{2, 7}, {3, 7}};
            },
            1},
        lost_unit_case{"three failed runs in a row",
            [](fake_driver& d) {
                d.run_status = {{2, 7}, {3, 7}, {4, 7}};
            },
            2},
        lost_unit_case{"a recorded block between failures starts the count again",
            [](fake_driver& d) {
                d.run_status = {{2, 7}, {3, 7}, {5, 7}, {6, 7}};
            },
            1},
        lost_unit_case{"three blocks never ready",
            [](fake_driver& d) {
                d.never_ready = {2, 3, 4};
            },
            2},
        lost_unit_case{"three failed ready polls",
            [](fake_driver& d) {
                d.ready_status = {{2, 4}, {3, 4}, {4, 4}};
            },
            2},
        lost_unit_case{"three failed fetches",
            [](fake_driver& d) {
                d.fetch_status = {{2, 17}, {3, 17}, {4, 17}};
            },
            2},
        lost_unit_case{"a failed run, a block never ready and a failed fetch",
            [](fake_driver& d) {
                d.run_status[2] = 7;
                d.never_ready.insert(3);
                d.fetch_status[4] = 17;
            },
            2},
        lost_unit_case{"three fetches with no samples: the unit still answers",
            [](fake_driver& d) {
                d.fetch_sample_count = {{2, 0}, {3, 0}, {4, 0}};
            },
            1},
        lost_unit_case{"lost twice",
            [](fake_driver& d) {
                d.run_status = {{2, 7}, {3, 7}, {4, 7}, {6, 7}, {7, 7}, {8, 7}};
            },
            3}),
    name_from_legend());

TEST_F(logger, lost_unit_is_closed_opened_again_identified_set_up_and_logs_on_its_new_handle)
{
    // Pass by pass: 11 is recorded, 22, 33 and 44 belong to the failed passes, and passes 5 and 6
    // record 55 and 66 on the new unit.
    driver.first_samples = {11, 22, 33, 44, 55, 66};
    driver.run_status = {{2, 7}, {3, 7}, {4, 7}};
    driver.open_status_by_attempt = {{2, 3}}; // the first try to open it again finds no unit yet
    std::vector<std::uint64_t> opened_at;
    driver.during_open = [&](int) { opened_at.push_back(clock.monotonic_ms); };
    press_key_during_pass(6);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    // One block (1002 ms) recorded, three failed passes of a pause each: lost at 1402 ms. The
    // first try a second later fails, the next two seconds after that succeeds.
    EXPECT_THAT(opened_at, ElementsAre(0, 2402, 4402));
    // The 3 s away run from the loss at 1402 ms to the good open at 4402 ms. The identity and the
    // block line are printed again once the unit is back.
    EXPECT_EQ(result.console,
        banner + opened_again
            + "1765637000 11  0|\n"
              "Block not recorded: UsbDrDaqRun failed with status 7\n"
              "Block not recorded: UsbDrDaqRun failed with status 7\n"
              "Block not recorded: UsbDrDaqRun failed with status 7\n"
              "Device lost after the record of 2025-12-13 14:43:20 UTC; closing it and opening it again\n"
              "Device back after 3 s away; blocks not recorded: 3\n"
            + opened_again
            + "1765637004 55  1|\n"
              "1765637005 66  1|\n");
    // The records of passes 5 and 6 are stamped 1765637004 and 1765637005, because the calendar
    // kept pace with the time spent away.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765637000 11\r\n1765637004 55\r\n1765637005 66\r\n");

    // The lost unit is stopped and closed before any new open; from then on every call is made
    // on the new handle, set up afresh.
    const std::vector<std::string>& calls = driver.calls;
    // The first close on handle 7 is the one made at the loss, since at the end only the new
    // handle is closed.
    const auto closed = std::find(calls.begin(), calls.end(), "UsbDrDaqCloseUnit 7");
    ASSERT_NE(closed, calls.end());
    EXPECT_EQ(*(closed - 1), "UsbDrDaqStop 7");
    const std::vector<std::string> after(closed + 1, calls.end());
    // Two opens (the failed one and the good one), seven identity requests and the two set-up
    // calls make eleven calls before the first block on handle 8.
    ASSERT_GE(after.size(), 11u);
    EXPECT_THAT(std::vector<std::string>(after.begin(), after.begin() + 11),
        ElementsAre("UsbDrDaqOpenUnit", "UsbDrDaqOpenUnit", "UsbDrDaqGetUnitInfo 8 20 3", "UsbDrDaqGetUnitInfo 8 20 4",
            "UsbDrDaqGetUnitInfo 8 20 5", "UsbDrDaqGetUnitInfo 8 20 1", "UsbDrDaqGetUnitInfo 8 20 2",
            "UsbDrDaqGetUnitInfo 8 20 0", "UsbDrDaqGetUnitInfo 8 20 6", "UsbDrDaqSetTrigger 8 0 0 0 0 0 0 0 0",
            "UsbDrDaqSetInterval 8 1000000 1000 [4] 1"));
    // call.find(" 8") == call.find(' ') holds when the first space is followed by 8, that is, when
    // the call's first argument starts with the new handle. Opens take no handle, so they are let
    // through by name.
    for (const std::string& call : after)
        EXPECT_TRUE(call == "UsbDrDaqOpenUnit" || call.find(" 8") == call.find(' '))
            << "not on the new handle: " << call;
    EXPECT_EQ(after.back(), "UsbDrDaqCloseUnit 8");
}

// Failures from pass 1 on lose the unit before anything was recorded, and the loss line says so
// instead of naming a record's time. The key in pass 4 ends the run on the reopened unit.
TEST_F(logger, unit_lost_before_any_record_is_said_so)
{
    driver.run_status = {{1, 7}, {2, 7}, {3, 7}};
    press_key_during_pass(4);

    const run_result result = run();

    EXPECT_THAT(result.console,
        HasSubstr("Block not recorded: UsbDrDaqRun failed with status 7\n"
                  "Device lost before the first record; closing it and opening it again\n"
                  "Device back after 1 s away; blocks not recorded: 0\n"
                  "Device opened successfully\n"));
}

// The unit opens once and never again. Passes 1 to 3 fail at 100 ms a pass, so the loss is at 300
// ms. Tries follow at 1300 ms, then after gaps of 2, 4, 8 and 16 s up to 31300 ms, then 18 gaps of
// 30 s up to 571300 ms. That gives 22 waits; the try at 601300 ms would come after the key.
TEST_F(logger, opening_again_backs_off_to_every_30_s_says_once_a_minute_and_a_key_ends_it_at_once)
{
    driver.run_status = {{1, 7}, {2, 7}, {3, 7}};
    driver.open_status = 3;
    driver.open_status_by_attempt = {{1, 0}};
    std::vector<std::uint64_t> opened_at;
    driver.during_open = [&](int) { opened_at.push_back(clock.monotonic_ms); };
    constexpr std::uint64_t lost_at = 300; // three failed passes of a pause each
    // 300 + 600000 - 50 = 600250 ms, just before the tenth minute after the loss.
    const std::uint64_t key_at = lost_at + 10 * 60'000 - 50;
    platform.keys_at_ms = {key_at};

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    // The run ends within 100 ms of the key, so a key check ends the wait rather than the next
    // open try.
    EXPECT_LE(clock.monotonic_ms - key_at, 100u) << "the key ended the wait within a key check";
    EXPECT_EQ(platform.events.back(), "read_key") << "the key that ended the wait is consumed";
    ASSERT_GE(opened_at.size(), 3u);
    EXPECT_EQ(opened_at[1], lost_at + first_reopen_delay_ms);
    std::vector<std::uint64_t> waits;
    for (std::size_t i = 2; i < opened_at.size(); ++i)
        waits.push_back(opened_at[i] - opened_at[i - 1]);
    // Doubling from a second, then every 30 s until the key ten minutes after the loss.
    ASSERT_EQ(waits.size(), 22u);
    EXPECT_THAT(
        std::vector<std::uint64_t>(waits.begin(), waits.begin() + 5), ElementsAre(2000, 4000, 8000, 16000, 30000));
    // From the fifth wait on, every wait is longest_reopen_delay_ms, the 30 s cap.
    EXPECT_THAT(std::vector<std::uint64_t>(waits.begin() + 5, waits.end()), Each(longest_reopen_delay_ms));
    // After the loss: the unit stopped and closed, then nothing but tries to open one.
    const auto closed = std::find(driver.calls.begin(), driver.calls.end(), "UsbDrDaqCloseUnit 7");
    ASSERT_NE(closed, driver.calls.end());
    EXPECT_THAT(std::vector<std::string>(closed + 1, driver.calls.end()), Each("UsbDrDaqOpenUnit"));
    std::string notes;
    // Notes for minutes 1 to 9 only, because the key comes 50 ms before the tenth minute away.
    for (int minute = 1; minute <= 9; ++minute)
        notes += "Device still away after " + std::to_string(minute) + " min\n";
    EXPECT_TRUE(
        result.console.ends_with("Device lost before the first record; closing it and opening it again\n" + notes))
        << result.console;
}

struct stop_request_case {
    const char* legend;
    int lost_after_pass; // 0: the unit never goes away
    int request_at_open; // the stop request comes during this open (0: during pass 2)
    // What the console must end with.
    std::string closing;
};

// Rows name themselves in the test output.
void PrintTo(const stop_request_case& row, std::ostream* out)
{
    *out << row.legend;
}

class stop_request_cases : public logger, public testing::WithParamInterface<stop_request_case> { };

// Opens 2 and 3 fail, so a unit lost after pass 1 is still away when the request comes during open
// 3; the run then ends with an open as its last call. A request_at_open of 0 matches no attempt,
// since attempts count from 1. The request during pass 2 lets that pass record, then the closing
// line follows.
TEST_P(stop_request_cases, end_the_run_with_status_0_and_a_closing_line_naming_them)
{
    const stop_request_case& row = GetParam();
    if (row.lost_after_pass > 0)
        driver.run_status = {{row.lost_after_pass + 1, 7}, {row.lost_after_pass + 2, 7}, {row.lost_after_pass + 3, 7}};
    driver.open_status_by_attempt = {{2, 3}, {3, 3}};
    driver.during_pass = [this, row](int pass) {
        if (row.request_at_open == 0 && pass == 2)
            platform.stop_request = "SIGTERM";
    };
    driver.during_open = [this, row](int attempt) {
        if (attempt == row.request_at_open)
            platform.stop_request = "SIGTERM";
    };

    const run_result result = run();

    // A stop request ends the run with exit_normal, unlike a stop request during the wait at
    // start, which ends it with exit_no_unit.
    EXPECT_EQ(result.status, exit_normal);
    EXPECT_TRUE(result.console.ends_with(row.closing)) << result.console;
    const std::string last_close = driver.calls_named("UsbDrDaqCloseUnit").back();
    EXPECT_EQ(driver.calls.back(), row.lost_after_pass > 0 ? "UsbDrDaqOpenUnit" : last_close);
}

INSTANTIATE_TEST_SUITE_P(logger, stop_request_cases,
    testing::Values(stop_request_case{"during a block", 0, 0, "1765637001 100  1|\nStopped by SIGTERM\n"},
        stop_request_case{"while the unit is away", 1, 3, "Stopped by SIGTERM\n"}),
    name_from_legend());

// ---- A unit that keeps coming and going

const std::regex unsteady_summary(
    R"(Device unsteady over the last (\d+) s: losses (\d+), come-backs (\d+), time away (\d+) s, failed blocks (\d+); (away|back) now)");

// Drives a unit that is lost and found again and again. opened_at collects every open's monotonic
// time, and passes_since_open goes back to 0 at each open.
class unit_coming_and_going : public logger {
protected:
    // Until the clock reaches `until_ms`, the unit is lost after one block at every open (three
    // failed runs in a row) and back at the first try; from then on it stays.
    void flap_until(std::uint64_t until_ms)
    {
        // Replaces during_open. A test that wraps it must keep calling this lambda, as the
        // identity test does, or open times and pass counts stop being kept.
        driver.during_open = [this](int) {
            passes_since_open = 0;
            opened_at.push_back(clock.monotonic_ms);
        };
        driver.during_pass = [this, until_ms](int pass) {
            // The first pass after an open is left alone, so each open records one block and the
            // next three fail. Once the clock reaches until_ms, no pass is failed any more. The
            // entry is made under the global pass number of the pass under way.
            if (++passes_since_open > 1 && clock.monotonic_ms < until_ms)
                driver.run_status[pass] = 7;
        };
    }

    // The waits before each open after the first: a block and three failed passes (1402 ms)
    // lie between an open and the loss.
    std::vector<std::uint64_t> waits_before_opens() const
    {
        // Subtracting 1402 ms leaves the delay the logger waited before the next try. That is the
        // one recorded block of 1002 ms plus three failed passes, each ending in a 100 ms pause.
        std::vector<std::uint64_t> waits;
        for (std::size_t i = 1; i < opened_at.size(); ++i)
            waits.push_back(opened_at[i] - opened_at[i - 1] - 1402);
        return waits;
    }

    // The console's lines from the first that starts with `prefix` on.
    static std::vector<std::string> lines_from(const std::string& console, const std::string& prefix)
    {
        // Searching for "\n" + prefix matches only at the start of a line, and substr(at + 1)
        // begins with that line. If no line matches, the list is empty.
        const std::size_t at = console.find("\n" + prefix);
        return at == std::string::npos ? std::vector<std::string>{} : complete_lines(console.substr(at + 1));
    }

    static bool is_record(const std::string& line)
    {
        // A console record line: stamp, a value that may be negative, two spaces, 0 or 1, and the
        // bar.
        return std::regex_match(line, std::regex(R"(\d+ -?\d+  [01]\|)"));
    }

    int passes_since_open = 0;
    std::vector<std::uint64_t> opened_at;
};

TEST_F(unit_coming_and_going, backs_off_across_outages_and_is_summed_up_about_once_a_minute)
{
    flap_until(10 * 60'000);
    platform.keys_at_ms = {11 * 60'000};

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    // The first loss is a loss like any: a second. Lost again 1.4 s after coming back, the unit
    // comes and goes, and the wait grows on from there to 30 s instead of starting again.
    const std::vector<std::uint64_t> waits = waits_before_opens();
    // At least ten reopen waits fit into the ten flapping minutes, covering both the doubling and
    // the capped part.
    ASSERT_GE(waits.size(), 10u);
    EXPECT_THAT(std::vector<std::uint64_t>(waits.begin(), waits.begin() + 6),
        ElementsAre(1000, 2000, 4000, 8000, 16000, 30000));
    // From the seventh wait until the flapping ends, every wait is the 30 s cap.
    EXPECT_THAT(std::vector<std::uint64_t>(waits.begin() + 6, waits.end()), Each(longest_reopen_delay_ms));

    // A single loss and come-back read as ever; the second loss says the unit comes and goes.
    EXPECT_THAT(result.console,
        HasSubstr("Device lost after the record of 2025-12-13 14:43:20 UTC; closing it and opening it again\n"
                  "Device back after 1 s away; blocks not recorded: 1\n"
            + opened_again
            + "1765637002 100  1|\n"
              "Block not recorded: UsbDrDaqRun failed with status 7\n"
              "Block not recorded: UsbDrDaqRun failed with status 7\n"
              "Block not recorded: UsbDrDaqRun failed with status 7\n"
              "Device lost again 1 s after it came back; closing it and opening it again, and while it comes "
              "and goes, one line a minute sums it up\n"
              "1765637005 100  1|\n"));
    // From then on: records, and one line a minute at most that sums the unit up.
    const std::vector<std::string> after = lines_from(result.console, "Device lost again");
    // Every line after the "lost again" line that is not a record must be a summary of the unit.
    std::vector<std::string> about_the_unit;
    unsigned losses = 0;
    unsigned come_backs = 0;
    // Starts at 1 to skip the "lost again" line itself.
    for (std::size_t i = 1; i < after.size(); ++i) {
        if (is_record(after[i]))
            continue;
        about_the_unit.push_back(after[i]);
        std::smatch figures;
        // Group 1 is the summary's window in seconds, and groups 2 and 3 are the losses and
        // come-backs it counts. Each window must span at least 60 s.
        if (std::regex_match(after[i], figures, unsteady_summary)) {
            EXPECT_GE(std::stoi(figures[1]), 60) << after[i];
            losses += static_cast<unsigned>(std::stoi(figures[2]));
            come_backs += static_cast<unsigned>(std::stoi(figures[3]));
        } else {
            ADD_FAILURE() << "not a summary: " << after[i];
        }
    }
    ASSERT_FALSE(about_the_unit.empty());
    // The first summary, worked: four losses of three failed blocks each give the 12 failed
    // blocks.
    EXPECT_EQ(about_the_unit.front(),
        "Device unsteady over the last 60 s: losses 4, come-backs 4, time away 54 s, failed blocks 12; away now");
    // Ten minutes of coming and going after the first minute's lines.
    EXPECT_LE(about_the_unit.size(), 10u) << result.console;
    EXPECT_GE(about_the_unit.size(), 8u) << result.console;
    // The first open and the open after the first loss both come before the "lost again" line.
    // Every later open is a come-back the summaries may count.
    const unsigned opens_after_flap_line = static_cast<unsigned>(opened_at.size()) - 2;
    EXPECT_LE(come_backs, opens_after_flap_line);
    // At 31.4 s a cycle, what happened in the minute before the key may still be unsaid: two come-backs.
    EXPECT_GE(come_backs + 2, opens_after_flap_line);
    // Losses may exceed come-backs by one, since the unit can be away when a summary is written
    // ("away now").
    EXPECT_LE(losses, come_backs + 1);
    // The same unit coming back is not shown again once it comes and goes. The identity and the
    // block line appear only at the start and after the first come-back.
    EXPECT_EQ(count_of(result.console, "Device opened successfully"), 2u)
        << "the same unit's identity shown once again";
    EXPECT_EQ(count_of(result.console, "Collect block immediate"), 2u);
}

TEST_F(unit_coming_and_going, shows_the_identity_again_only_when_another_unit_comes_back)
{
    flap_until(3 * 60'000);
    // Keeps flap_until's during_open and calls it first, so open times and pass counts go on being
    // kept.
    const auto count_opens = driver.during_open;
    driver.during_open = [this, count_opens](int attempt) {
        count_opens(attempt);
        // Attempt 5 finds a unit with another serial number, and attempt 6 the first one again.
        // Each differs from the unit seen at the open before it, so each is shown.
        if (attempt == 5)
            driver.identity[4] = "SER999";
        if (attempt == 6)
            driver.identity[4] = "SER123";
    };
    platform.keys_at_ms = {4 * 60'000};

    const run_result result = run();

    const std::string other_unit = "Model:\t\t\t MODEL-A\nSerial Number:\t\t SER999\n";
    ASSERT_THAT(result.console, HasSubstr(other_unit));
    const std::string after_other = result.console.substr(result.console.find(other_unit));
    EXPECT_THAT(after_other, HasSubstr("Serial Number:\t\t SER123\n")) << "the first unit back again is shown again";
    // Four identity reports: the start, the first come-back, the other unit and the first unit
    // back. Three of those come-backs also get a "Device back after" line.
    EXPECT_EQ(count_of(result.console, "Device opened successfully"), 4u);
    EXPECT_EQ(count_of(result.console, "Device back after "), 3u);
    const std::vector<std::string> history = folder.lines("RIOMETER-DATA/riometer_HLV.units");
    // Every open, shown or not, adds a line to the unit history.
    EXPECT_EQ(history.size(), opened_at.size()) << "every open in the unit history, shown or not";
}

TEST_F(unit_coming_and_going, is_forgotten_once_the_unit_stays_ten_minutes)
{
    flap_until(60'000);
    // Lost once more after it has stayed: passes are 1.1 s apart, so pass 600 comes long after.
    const auto flapping = driver.during_pass;
    // Counts only passes after the first minute, when the flapping has ended. The lambda captures
    // it by reference, and it outlives run.
    int steady_passes = 0;
    driver.during_pass = [&, flapping](int pass) {
        flapping(pass);
        // Passes 601 to 603 of the steady stretch fail in a row, losing the unit more than ten
        // minutes after it last came back.
        if (clock.monotonic_ms >= 60'000 && ++steady_passes > 600 && steady_passes <= 603)
            driver.run_status[pass] = 7;
    };
    platform.keys_at_ms = {16 * 60'000};

    const run_result result = run();

    const std::vector<std::uint64_t> waits = waits_before_opens();
    ASSERT_FALSE(waits.empty());
    // The gap between the last two opens is the steady stretch, longer than ten minutes.
    EXPECT_EQ(opened_at.back() - opened_at[opened_at.size() - 2] > 10 * 60'000, true);
    // After the steady stretch, the loss is told as a first loss: it names the record's time and
    // says nothing about coming and going.
    const std::vector<std::string> after
        = lines_from(result.console, "Device lost after the record of 2025-12-13 14:5");
    ASSERT_FALSE(after.empty()) << "the loss after ten steady minutes is told in full:\n" << result.console;
    ASSERT_GE(after.size(), 2u);
    // With the unit's history forgotten, the wait is the first one of a second again, not 30 s.
    EXPECT_THAT(after[1], testing::StartsWith("Device back after 1 s away")) << "found at the first try, a second on";
    EXPECT_THAT(result.console, HasSubstr("Block not recorded: UsbDrDaqRun failed with status 7\nDevice lost after"));
}

TEST_F(logger, minute_notes_after_the_process_was_stopped_for_minutes_are_one_line)
{
    // The unit is lost at 300 ms and never comes back. During open 3 the clock jumps three
    // minutes. One note covers the jumped minutes, then the note for minute 4 follows, and the key
    // at 4.5 minutes after the loss ends the run.
    driver.run_status = {{1, 7}, {2, 7}, {3, 7}};
    driver.open_status = 3;
    driver.open_status_by_attempt = {{1, 0}};
    driver.during_open = [this](int attempt) {
        if (attempt == 3)
            clock.advance(3 * 60'000); // stopped (SIGSTOP, a suspended laptop) for three minutes
    };
    constexpr std::uint64_t lost_at = 300;
    platform.keys_at_ms = {lost_at + 4 * 60'000 + 30'000};

    const run_result result = run();

    EXPECT_TRUE(result.console.ends_with("Device lost before the first record; closing it and opening it again\n"
                                         "Device still away after 3 min\n"
                                         "Device still away after 4 min\n"))
        << result.console;
}

// ---- One record, one time

TEST_F(logger, record_reads_the_calendar_clock_once_for_the_console_the_log_and_the_step_check)
{
    platform.calendar_step_per_read = 1; // a second ticks between any two reads
    driver.first_samples = {5, 6, 7};
    press_key_during_pass(3);

    const run_result result = run();

    // With a second passing between any two calendar reads, more than one read per record would
    // give the console and the log different stamps.
    const std::vector<std::string> log = folder.lines("RIOMETER-DATA/riometer_HLV.txt");
    ASSERT_EQ(log.size(), 3u);
    // Each log line, stamp and value, must appear on the console followed by the two spaces before
    // the third column.
    for (const std::string& line : log)
        EXPECT_THAT(result.console, HasSubstr(line + "  ")) << "the console shows the log's time stamp";
    EXPECT_EQ(platform.calendar_reads, 1 + 3) << "the unit history's stamp at the open, then one read a record";
}

struct patience_case {
    const char* legend;
    // How long the fake console takes for each write.
    std::uint32_t console_ms_per_line;
    // Whether the console is expected to show the run's lines, or to show nothing.
    bool lines_shown;
};

// Rows name themselves in the test output.
void PrintTo(const patience_case& row, std::ostream* out)
{
    *out << row.legend;
}

class console_patience : public logger, public testing::WithParamInterface<patience_case> { };

// At 20 and 150 ms a line the logger waits, and every line shows. At a second a line the console
// gets nothing, not even the banner. The three records still reach the log either way.
TEST_P(console_patience, waits_a_while_for_a_slow_console_but_not_for_ever)
{
    const patience_case& row = GetParam();
    platform.console_ms_per_write = row.console_ms_per_line;
    press_key_during_pass(3);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_EQ(folder.lines("RIOMETER-DATA/riometer_HLV.txt").size(), 3u) << "the records reach the log either way";
    if (row.lines_shown) {
        EXPECT_TRUE(result.console.starts_with(banner + "Device opened successfully\n\n" + identity_report));
        EXPECT_EQ(count_of(result.console, "|\n"), 3u) << result.console;
    } else {
        EXPECT_EQ(result.console, "");
    }
}

INSTANTIATE_TEST_SUITE_P(logger, console_patience,
    testing::Values(patience_case{"a console taking 20 ms a line shows every line", 20, true},
        patience_case{"a console taking 150 ms a line shows every line", 150, true},
        patience_case{"a console taking a second a line is given up", 1000, false}),
    name_from_legend());

// ---- The unit history

TEST_F(logger, unit_history_gets_one_line_at_start_and_one_at_each_come_back)
{
    // Passes 2 to 4 fail, so the unit is lost and opened again at attempt 2, where the fake's
    // identity texts change.
    driver.run_status = {{2, 7}, {3, 7}, {4, 7}};
    driver.during_open = [this](int attempt) {
        if (attempt == 2) {
            driver.identity[4] = "SER\t2\r\n";           // control characters in a text cannot split the line
            driver.identity[6] = "ABCDEFGHIJKLMNOPQRST"; // 20 bytes, no terminating zero
            driver.failing_info.insert(5);
        }
    };
    press_key_during_pass(6);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    // Each history line is a calendar stamp, then the seven texts in request order separated by
    // tabs, ending in CRLF. The start line is stamped 1765636999 at 0 ms, and the reopen near 2402
    // ms is stamped 1765637001. Tab, CR and LF in a text become spaces, a failed request gives an
    // empty field, and the 20-byte text is kept whole.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.units"),
        "1765636999 MODEL-A\tSER123\t01Jan26\tUSB 2.0\t3\t9.9\tEXTRA\r\n"
        "1765637001 MODEL-A\tSER 2  \t\tUSB 2.0\t3\t9.9\tABCDEFGHIJKLMNOPQRST\r\n");
    // Passes 1, 5 and 6 record, as on any run with one loss.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765637000 100\r\n1765637002 100\r\n1765637003 100\r\n")
        << "the log as ever";
}

TEST_F(logger, unit_history_that_cannot_be_written_is_said_once_and_logging_goes_on)
{
    // A folder in place of the history file makes every append to it fail. The failure is printed
    // only once, after the first identity report, even though the unit is opened twice. The three
    // records still reach the log.
    folder.make_directory("RIOMETER-DATA/riometer_HLV.units");
    driver.run_status = {{2, 7}, {3, 7}, {4, 7}};
    press_key_during_pass(6);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_EQ(count_of(result.console, "Could not append the unit's identity to "), 1u) << result.console;
    EXPECT_THAT(result.console,
        HasSubstr(identity_report
            + "Could not append the unit's identity to RIOMETER-DATA/riometer_HLV.units: Is a directory\n"
              "Collect block immediate (channel 4)...\n"));
    EXPECT_EQ(folder.lines("RIOMETER-DATA/riometer_HLV.txt").size(), 3u);
}

// The platform's own reasons (no system error number) are said as such, never as a number that
// the system's message table does not know.
TEST_F(logger, unit_history_failure_says_the_platform_s_own_reason)
{
    // not_a_regular_file is a reason the platform reports without a system error number. The
    // message gives it in words.
    platform.append_error = not_a_regular_file;
    press_key_during_pass(2);

    const run_result result = run();

    EXPECT_EQ(result.status, exit_normal);
    EXPECT_THAT(result.console,
        HasSubstr(identity_report
            + "Could not append the unit's identity to RIOMETER-DATA/riometer_HLV.units: Not a regular file\n"));
}

} // namespace
