// Fault table rows of the unit: absent, unplugged mid-run and perhaps back, stalled, a failed fetch,
// a block that never completes. No false record is made, the console says what went wrong, a lost
// unit is closed and opened again by itself, and a key still ends the run.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <string_view>

namespace faults {

namespace {

// What the console says when the unit stops answering after the record stamped `time_stamp`.
std::string unit_lost_line(std::int64_t time_stamp)
{
    const std::time_t when = static_cast<std::time_t>(time_stamp);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string("Device lost after the record of ") + text + " UTC; closing it and opening it again";
}

// ---- A unit lost and found again ----------------------------------------------------------------

const std::string failed_run = "Block not recorded: UsbDrDaqRun failed with status 7"; // the unit unplugged
const std::string no_block_in_time = "Block not recorded: UsbDrDaqReady reported no complete block within 3000 ms";
const std::regex unit_back_pattern(R"(Device back after (\d+) s away; blocks not recorded: (\d+))");

// What the console shows again when a unit is opened again: everything after the banner.
std::vector<std::string> reopened_header_lines()
{
    return complete_lines(opened_header.substr(banner.size()));
}

// How a run used the unit, read from the driver calls it made.
struct unit_sessions {
    std::vector<int> handles; // the handle of each open that succeeded, in order
    std::vector<std::size_t>
        opens_after_closes; // for each close, the opens tried after it (the last perhaps the one that succeeded)
};

// Reads the trace of a run. A failure for a call on any handle but the open unit's, for any call
// but an open while no unit is open, and for a close that does not follow a stop on its handle.
unit_sessions sessions_in(const std::vector<std::string>& calls)
{
    unit_sessions found;
    std::optional<int> open_handle;
    std::string previous;
    for (std::size_t i = 0; i < calls.size(); previous = calls[i], ++i) {
        const std::string& call = calls[i];
        const std::size_t space = call.find(' ');
        const std::string operation = call.substr(0, space);
        if (operation == "UsbDrDaqOpenUnit") {
            EXPECT_FALSE(open_handle.has_value()) << "call " << i + 1 << ": a unit is opened while handle "
                                                  << open_handle.value_or(0) << " is still open";
            if (!open_handle && !found.opens_after_closes.empty())
                ++found.opens_after_closes.back();
            continue;
        }
        const int handle = std::atoi(call.c_str() + std::min(space + 1, call.size()));
        if (!open_handle) {
            EXPECT_EQ(previous, "UsbDrDaqOpenUnit -")
                << "call " << i + 1 << " (\"" << call << "\") is made on no open unit: after \"" << previous << "\"";
            open_handle = handle;
            found.handles.push_back(handle);
        }
        EXPECT_EQ(handle, *open_handle) << "call " << i + 1 << " (\"" << call << "\") is not made on the open unit";
        if (operation == "UsbDrDaqCloseUnit") {
            EXPECT_EQ(previous, "UsbDrDaqStop " + std::to_string(handle))
                << "call " << i + 1 << ": the unit is closed without being stopped first";
            open_handle.reset();
            found.opens_after_closes.push_back(0);
        }
    }
    return found;
}

// The console's lines with each record as "<record>" and the come-back line as "<back>", to
// compare what was said in which order.
std::vector<std::string> shape_of(const std::vector<std::string>& lines)
{
    std::vector<std::string> shape;
    for (const std::string& line : lines) {
        if (std::regex_match(line, record_pattern))
            shape.push_back("<record>");
        else if (std::regex_match(line, unit_back_pattern))
            shape.push_back("<back>");
        else
            shape.push_back(line);
    }
    return shape;
}

void add_records(std::vector<std::string>& shape, std::size_t count)
{
    shape.insert(shape.end(), count, "<record>");
}

// The come-back line's figures agree with each other and with the records around the gap: the
// time away (from the newest record to the open, rounded) is the gap between the time stamps,
// and each 1.1 s of it is a block not recorded.
void expect_come_back_figures(const std::string& line, const record& before, const record& after)
{
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(line, figures, unit_back_pattern)) << line;
    const long long away_s = std::stoll(figures[1]);
    const long long not_recorded = std::stoll(figures[2]);
    const long long gap_s = std::stoll(after.time_stamp) - std::stoll(before.time_stamp);
    EXPECT_LE(std::llabs(gap_s - away_s), 2)
        << "\"" << line << "\", but the records around the gap are " << gap_s << " s apart";
    EXPECT_GE(not_recorded, (away_s * 1000 - 500) / 1100) << line;
    EXPECT_LE(not_recorded, (away_s * 1000 + 499) / 1100) << line;
}

// A unit that stops answering and is found again by the logger on its own.
struct outage {
    std::string items;        // the scenario items that lose it and bring it back
    std::string failed_block; // what each of the three passes after the loss says
    // When the logger tries to open a unit, in seconds after it closed the lost one: about a
    // second, then each wait twice the one before, up to 30 s. The last try finds it back.
    // Each wait is checked to within 0.4 s.
    std::vector<double> tries_s;
};

// Three records, three passes that fail, the unit given up, tried at the times the back-off
// says, found again with its identity shown again, and records again, values going on from the
// values file. Every call after the come-back is made on the new handle.
void unit_lost_and_back(fault_run& run, const outage& lost)
{
    const std::vector<int> values = distinct_values(50);
    const auto logger = run.start("speed=20," + lost.items + "," + run.values_item(values));
    trace_watch trace(run.trace_file);
    const auto back_and_two_records = [&trace](const std::string& output) {
        trace.look();
        const std::size_t back = output.find("\nDevice back after ");
        return back != std::string::npos && records_in(complete_lines(output.substr(back))).size() >= 2;
    };
    const auto limit = std::chrono::milliseconds(static_cast<long long>(lost.tries_s.back() * 1000) + 30'000);
    if (!fault_run::wait_for(*logger, back_and_two_records, "the unit back and two records after it", limit))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    ASSERT_GE(records.size(), 5u) << logger->output();
    std::vector<std::string> expected;
    add_records(expected, 3);
    expected.insert(expected.end(), 3, lost.failed_block);
    expected.push_back(unit_lost_line(std::stoll(records[2].time_stamp)));
    for (int minute = 1; minute <= static_cast<int>(lost.tries_s.back()) / 60; ++minute)
        expected.push_back("Device still away after " + std::to_string(minute) + " min");
    expected.push_back("<back>");
    const std::vector<std::string> header = reopened_header_lines();
    expected.insert(expected.end(), header.begin(), header.end());
    add_records(expected, records.size() - 3);
    EXPECT_EQ(shape_of(lines), expected) << "the console after the first header:\n" << logger->output();
    const auto back = std::find_if(
        lines.begin(), lines.end(), [](const std::string& line) { return std::regex_match(line, unit_back_pattern); });
    if (back != lines.end())
        expect_come_back_figures(*back, records[2], records[3]);

    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()))
        << "each block's value once and in order across the loss: no record from a block that failed";
    run.expect_records_consistent(records);
    run.expect_files_hold(records);

    const unit_sessions used = sessions_in(run.trace());
    EXPECT_EQ(used.handles, (std::vector<int>{1, 2})) << "the unit opened at start, then once more on a new handle";
    ASSERT_FALSE(used.opens_after_closes.empty());
    EXPECT_EQ(used.opens_after_closes.front(), lost.tries_s.size()) << "tries to open a unit while it was away";
    const std::vector<double> tries = tries_after_first_close(trace.calls());
    std::cout << "tries to open the unit, in seconds after the lost one was closed:";
    for (const double seen : tries)
        std::cout << ' ' << std::fixed << std::setprecision(2) << seen;
    std::cout << '\n';
    EXPECT_EQ(tries.size(), lost.tries_s.size()) << "tries seen while the logger waited";
    // Each wait is timed from the try before it, so a try made late on a busy machine moves the
    // later ones with it: the waits are what is checked, not the times since the close.
    for (std::size_t i = 0; i < std::min(tries.size(), lost.tries_s.size()); ++i) {
        const double waited = tries[i] - (i == 0 ? 0.0 : tries[i - 1]);
        const double wait = lost.tries_s[i] - (i == 0 ? 0.0 : lost.tries_s[i - 1]);
        EXPECT_NEAR(waited, wait, 0.4) << "the wait before try " << i + 1 << " to open the unit, in seconds";
    }
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// After three blocks the unit is unplugged for good. The run is ended while the logger waits to
// try to open a unit again, by a key on the terminal or by SIGTERM from a service manager: it ends
// at once, with status 0, and no driver call but tries to open a unit follows the lost unit's close.
void unit_away_then_stopped(fault_run& run, bool by_key)
{
    const std::vector<int> values = distinct_values(20);
    const auto logger
        = run.start(run_options{.items = "unplug-after=3,speed=20," + run.values_item(values), .on_terminal = by_key});
    trace_watch trace(run.trace_file);
    // The first try comes a second after the loss; the next is two seconds later.
    if (!fault_run::wait_for(
            *logger,
            [&trace](const std::string&) {
                trace.look();
                return !tries_after_first_close(trace.calls()).empty();
            },
            "a try to open the unit after its loss"))
        return;
    const auto asked = std::chrono::steady_clock::now();
    if (by_key)
        logger->send_key('q');
    else
        logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, 1s) << "the run should end at once, not at the next try to open the unit";

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    ASSERT_EQ(records.size(), 3u) << logger->output();
    std::vector<std::string> expected;
    add_records(expected, 3);
    expected.insert(expected.end(), 3, failed_run);
    expected.push_back(unit_lost_line(std::stoll(records.back().time_stamp)));
    if (!by_key)
        expected.push_back("Stopped by SIGTERM");
    EXPECT_EQ(shape_of(lines), expected) << "the console after the header:\n" << logger->output();
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + 3))
        << "exactly the three blocks before the unplugging make records";
    run.expect_records_consistent(records);
    run.expect_files_hold(records);

    const std::vector<std::string> calls = run.trace();
    const unit_sessions used = sessions_in(calls);
    EXPECT_EQ(used.handles, std::vector<int>{1});
    ASSERT_EQ(used.opens_after_closes.size(), 1u) << "the lost unit closed once";
    EXPECT_GE(used.opens_after_closes.front(), 1u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "UsbDrDaqOpenUnit -") << "after the lost unit's close, only tries to open one";
    if (by_key)
        run.expect_terminal_restored(*logger);
}

// The third fetch fails: that block makes no record, every other block does, the log is the console's.
void fetch_fails(fault_run& run)
{
    const std::vector<int> values = distinct_values(20);
    const auto logger = run.start("fail-fetch=3,speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 6))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    ASSERT_GE(lines.size(), 3u) << logger->output();
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(R"(Block not recorded: UsbDrDaqGetValues failed with status [1-9]\d*)")))
        << "the third block should be reported as not recorded, not \"" << lines[2] << "\"";
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size() + 1, lines.size()) << "every other line should be a record:\n" << logger->output();
    // Each record's value is its own block's: never the failed block's, never an earlier block's again.
    std::vector<int> expected;
    for (std::size_t block = 0; expected.size() < records.size(); ++block)
        if (block != 2)
            expected.push_back(values[block % values.size()]);
    EXPECT_EQ(values_of(records), expected) << "the records' values, block by block, without the third";
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// Blocks that last longer than the logger waits for one: each pass gives up, says so and records nothing.
void block_never_complete(fault_run& run)
{
    // A block lasting 4 s of real time: longer than the 3 s the logger waits for one.
    const auto logger = run.start("speed=0.25," + run.values_item(distinct_values(20)));
    const std::string given_up = "Block not recorded: UsbDrDaqReady reported no complete block within 3000 ms\n";
    ASSERT_TRUE(logger->read_until_text(end_to_end::opened_header + given_up, 10s)) << "console shows:\n"
                                                                                    << logger->output();

    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    EXPECT_EQ(records_in(lines).size(), 0u);
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, block_failure_pattern)) << "not a block given up: \"" << line << "\"";
    run.expect_files_hold({});
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// No unit, on a terminal: the program says so, waits for a key, exits 9 and touches no file.
void no_unit_on_terminal(fault_run& run)
{
    const auto logger = run.start("absent");
    ASSERT_TRUE(logger->read_until_text(no_unit_report)) << "console shows:\n" << logger->output();
    EXPECT_FALSE(logger->wait_exit(500ms).has_value()) << "the logger exited without waiting for a key";
    logger->send_key('k');
    EXPECT_EQ(run.wait_for_exit(*logger, 10s), 9);

    EXPECT_EQ(logger->output(), no_unit_report);
    EXPECT_EQ(folder_entries(run.work_folder), std::vector<std::string>{"RIOMETER-DATA"});
    EXPECT_EQ(folder_entries(run.data_folder), std::vector<std::string>{}) << "files in RIOMETER-DATA";
    run.expect_terminal_restored(*logger);
}

// No unit and standard input from /dev/null: no key can ever come, so the program exits 9 at once.
void no_unit_without_terminal(fault_run& run)
{
    const auto logger = run.start(run_options{.items = "absent", .on_terminal = false});
    EXPECT_EQ(run.wait_for_exit(*logger, 10s), 9);

    EXPECT_EQ(logger->output(), no_unit_report);
    EXPECT_EQ(folder_entries(run.work_folder), std::vector<std::string>{"RIOMETER-DATA"});
    EXPECT_EQ(folder_entries(run.data_folder), std::vector<std::string>{}) << "files in RIOMETER-DATA";
}

} // namespace

const std::vector<fault_row>& unit_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"unit unplugged, a key while it is away",
            "After three blocks the unit stops answering: exactly those three records are kept, three passes say "
            "\"UsbDrDaqRun failed\", the console says the unit is lost after the third record's UTC time, and a key "
            "typed while the logger waits to open it again ends the run within a second with status 0, the terminal "
            "restored, and no driver call after the lost unit's stop and close but tries to open one.",
            [](fault_run& run) { unit_away_then_stopped(run, true); }},
        {"unit unplugged, SIGTERM while it is away",
            "As above without a terminal, ended by SIGTERM while the logger waits to open the unit again: within a "
            "second, status 0, \"Stopped by SIGTERM\", and nothing after the lost unit's close but tries to open one.",
            [](fault_run& run) { unit_away_then_stopped(run, false); }},
        {"unit unplugged, back after 2 s",
            "The unit stops answering after three blocks and can be opened again 2 s later: after three failed "
            "passes and the loss, the logger closes it, tries to open one 1 s and 3 s after the close (the second "
            "try finds it), says how long it was away and how many blocks went unrecorded, shows the identity again "
            "exactly as at start and logs on: every value the next block's from the values file, the log equal to "
            "the console's records, the snapshot the log but its newest record, and every call after the come-back "
            "made on the new handle 2.",
            [](fault_run& run) {
                unit_lost_and_back(run, {"unplug-after=3,replug-after=2", failed_run, {1, 3}});
            }},
        {"unit unplugged, back after 40 s",
            "The unit comes back 40 s after it stopped answering: the logger tries to open it 1, 3, 7, 15, 31 and 61 s "
            "after the close (waits of 1, 2, 4, 8, 16 and 30 s, each to within 0.4 s), no try in between, says "
            "\"Device still away after 1 "
            "min\" once, finds it at the try 61 s after the loss and logs on as after a short outage.",
            [](fault_run& run) {
                unit_lost_and_back(run, {"unplug-after=3,replug-after=40", failed_run, {1, 3, 7, 15, 31, 61}});
            }},
        {"unit stalls, then answers again",
            "After three blocks the unit hangs without an error (never ready): three passes give up after 3000 ms, the "
            "unit is given up, closed, and opened again at the first try 1 s later; the come-back line counts the "
            "time from the newest record, and the run logs on as after an unplugging, values from the values file.",
            [](fault_run& run) {
                unit_lost_and_back(run, {"stall-after=3", no_block_in_time, {1}});
            }},
        {"failed fetch",
            "The third block's fetch fails: that block makes no record and is reported with its status, every other "
            "block makes one with its own value, and the log and snapshot equal the console's records.",
            fetch_fails},
        {"block never completes",
            "With blocks longer than the logger waits for one, each pass gives up after 3000 ms and says so, no record "
            "is made, and a key still ends the run with status 0.",
            block_never_complete},
        {"unit cannot be opened, on a terminal",
            "With no unit the logger prints the banner, \"Unable to open device\" and \"Press any key\", waits for a "
            "key, exits with status 9, creates no file and restores the terminal.",
            no_unit_on_terminal},
        {"unit cannot be opened, no terminal",
            "With no unit and standard input from /dev/null the logger prints the same report, exits with status 9 at "
            "once and creates no file.",
            no_unit_without_terminal},
    };
    return rows;
}

} // namespace faults
