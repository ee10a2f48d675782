// Fault table rows of which unit the logger finds and keeps: no unit yet when it starts, a unit
// that keeps coming and going, the process stopped while the unit is away, an identity request
// that fails, and the unit history that names every unit opened. The console tells the truth in
// few lines, the records go on whenever a unit is there, and the unit history has a line per open.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace faults {

namespace {

using std::chrono::steady_clock;

const std::string failed_run = "Block not recorded: UsbDrDaqRun failed with status 7"; // the unit unplugged
const std::regex unit_lost_pattern(
    R"(Device lost after the record of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC; closing it and opening it again)");
const std::regex unit_back_pattern(R"(Device back after (\d+) s away; blocks not recorded: (\d+))");
const std::regex lost_again_pattern(R"(Device lost again (\d+) s after it came back; closing it and opening it )"
                                    R"(again, and while it comes and goes, one line a minute sums it up)");
const std::regex unsteady_pattern(R"(Device unsteady over the last (\d+) s: losses (\d+), come-backs (\d+), )"
                                  R"(time away (\d+) s, failed blocks (\d+); (away|back) now)");

// A /proc/<pid>/status figure of the logger; -1 if it cannot be read.
long process_status_figure(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":"))
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// The descriptors a process holds open, each as "<number> -> <what it names>".
std::vector<std::string> descriptors_of(pid_t pid)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        found.push_back(entry.path().filename().string() + " -> " + (error ? "?" : target.string()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The unit history's lines without their CR LF, each split at its first space into the time
// stamp and the identity fields; a failure for a line that does not end in CR LF.
std::vector<std::pair<std::int64_t, std::string>> unit_history(const fault_run& run)
{
    std::vector<std::pair<std::int64_t, std::string>> lines;
    for (std::string line : complete_lines(read_file(run.unit_history_file))) {
        EXPECT_TRUE(line.ends_with('\r')) << "a unit history line without CR LF: " << visible(line);
        if (line.ends_with('\r'))
            line.pop_back();
        const std::size_t space = line.find(' ');
        EXPECT_NE(space, std::string::npos) << line;
        lines.emplace_back(std::atoll(line.substr(0, space).c_str()), line.substr(space + 1));
    }
    return lines;
}

// The console's lines with each record as "<record>", to compare what was said in which order.
std::vector<std::string> shape_of(const std::vector<std::string>& lines)
{
    std::vector<std::string> shape;
    for (const std::string& line : lines)
        shape.push_back(std::regex_match(line, record_pattern) ? "<record>" : line);
    return shape;
}

// ---- No unit at start ---------------------------------------------------------------------------

// The unit has no power for the first 2.5 s of the run, as at a station PC that starts before
// the unit's hub: the two lines and the wait for a key, the unit found at the try 3 s after start
// (tries after 1 s and 3 s), its identity shown as at start, and records from then on.
void no_unit_at_first_then_a_unit(fault_run& run)
{
    const std::vector<int> values = distinct_values(20);
    const auto logger = run.start("absent-for=2.5,speed=20," + run.values_item(values));
    trace_watch trace(run.trace_file);
    if (!fault_run::wait_for(
            *logger,
            [&trace](const std::string& output) {
                trace.look();
                return records_in(complete_lines(output)).size() >= 3;
            },
            "three records after the unit turned up"))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::string& output = logger->output();
    const std::string expected_start = no_unit_report + opened_header.substr(banner.size());
    ASSERT_EQ(output.substr(0, expected_start.size()), expected_start) << "whole console:\n" << output;
    const std::vector<std::string> lines = complete_lines(output.substr(expected_start.size()));
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size(), lines.size()) << "only records after the identity:\n" << output;
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
    EXPECT_EQ(unit_history(run).size(), 1u);

    std::vector<double> opens;
    for (const trace_watch::call& call : trace.calls())
        if (call.line == "UsbDrDaqOpenUnit -")
            opens.push_back(call.seen_s);
    ASSERT_EQ(opens.size(), 3u) << "tries to open a unit: at start, after 1 s and after 3 s";
    EXPECT_NEAR(opens[2] - opens[1], 2.0, 0.4) << "the wait before the third try";
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// No unit yet, and a key comes before one: status 9 at once, nothing written.
void no_unit_at_first_and_a_key(fault_run& run)
{
    const auto logger = run.start("absent-for=60");
    trace_watch trace(run.trace_file);
    if (!fault_run::wait_for(
            *logger,
            [&trace](const std::string&) {
                trace.look();
                return trace.count_starting("UsbDrDaqOpenUnit") >= 2;
            },
            "a second try to open a unit"))
        return;
    const auto asked = steady_clock::now();
    logger->send_key('k');
    EXPECT_EQ(run.wait_for_exit(*logger, 10s), 9);
    EXPECT_LT(steady_clock::now() - asked, 1s) << "the key should end the wait at once";

    EXPECT_EQ(logger->output(), no_unit_report);
    EXPECT_EQ(folder_entries(run.data_folder), std::vector<std::string>{}) << "files in RIOMETER-DATA";
    const std::vector<std::string> calls = run.trace();
    EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call == "UsbDrDaqOpenUnit -";
    })) << "only tries to open a unit";
    run.expect_terminal_restored(*logger);
}

// ---- A unit that keeps coming and going ---------------------------------------------------------

// Unplugged after every block and back 0.2 s later, for over a minute: the first loss and
// come-back said as ever, the second loss said to be one of many, then one line in the minute
// that sums the losses up; the back-off grows across outages to 30 s; every block's value once, in
// order; the unit history a line per open; between the second loss and the sixth the open
// descriptors the same and the resident anonymous memory grown by at most a page.
void unit_comes_and_goes(fault_run& run)
{
    const std::vector<int> values = distinct_values(100);
    // AddressSanitizer holds freed memory back to catch late uses of it; without that its
    // allocator reuses memory as glibc's does, so the resident memory means the same in both builds.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string sanitizer_options = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "")
        + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const auto logger = run.start(run_options{
        .items = "unplug-after=1,replug-after=0.2,speed=20," + run.values_item(values),
        .environment = {sanitizer_options},
    });
    trace_watch trace(run.trace_file);

    // Measured while the logger waits to open the unit again, at the same point of each cycle.
    std::vector<std::string> descriptors_second;
    std::vector<std::string> descriptors_sixth;
    long memory_second = -1;
    long memory_sixth = -1;
    const auto summed_up_and_back = [&](const std::string& output) {
        trace.look();
        const std::size_t closes = trace.count_starting("UsbDrDaqCloseUnit");
        if (closes >= 2 && memory_second < 0) {
            descriptors_second = descriptors_of(logger->pid());
            memory_second = process_status_figure(logger->pid(), "RssAnon");
        }
        if (closes >= 6 && memory_sixth < 0) {
            descriptors_sixth = descriptors_of(logger->pid());
            memory_sixth = process_status_figure(logger->pid(), "RssAnon");
        }
        const std::size_t summary = output.find("\nDevice unsteady over the last ");
        return summary != std::string::npos && records_in(complete_lines(output.substr(summary))).size() >= 1;
    };
    if (!fault_run::wait_for(*logger, summed_up_and_back, "the unit summed up and a record after it", 100s))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    ASSERT_GE(records.size(), 7u) << logger->output();
    // The first loss and come-back as any single one; from the second loss on, records and one line.
    std::vector<std::string> expected = {"<record>", failed_run, failed_run, failed_run, "<lost>", "<back>"};
    const std::vector<std::string> header = complete_lines(opened_header.substr(banner.size()));
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {"<record>", failed_run, failed_run, failed_run, "<lost again>"});
    std::vector<std::string> shape = shape_of(lines);
    for (std::string& line : shape) {
        if (std::regex_match(line, unit_lost_pattern))
            line = "<lost>";
        else if (std::regex_match(line, unit_back_pattern))
            line = "<back>";
        else if (std::regex_match(line, lost_again_pattern))
            line = "<lost again>";
    }
    ASSERT_GE(shape.size(), expected.size()) << logger->output();
    EXPECT_EQ(std::vector<std::string>(shape.begin(), shape.begin() + static_cast<long>(expected.size())), expected)
        << "the console after the first header:\n"
        << logger->output();
    std::vector<std::string> about_the_unit;
    for (std::size_t i = expected.size(); i < shape.size(); ++i)
        if (shape[i] != "<record>")
            about_the_unit.push_back(lines[i]);
    ASSERT_EQ(about_the_unit.size(), 1u) << "one line about the unit in the minute after the second loss:\n"
                                         << logger->output();
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(about_the_unit[0], figures, unsteady_pattern)) << about_the_unit[0];
    // Lost again at about 2 s; tried 2, 4, 8 and 16 s after each loss, and 30 s after the sixth,
    // when the minute is up.
    EXPECT_EQ(std::stoi(figures[1]), 60) << about_the_unit[0];
    EXPECT_EQ(std::stoi(figures[2]), 4) << "losses after the second: " << about_the_unit[0];
    EXPECT_EQ(std::stoi(figures[3]), 4) << "come-backs after the second loss: " << about_the_unit[0];
    // Each come-back is there for a block and three failed passes, under half a second.
    EXPECT_GE(std::stoi(figures[4]), 50) << "time away: " << about_the_unit[0];
    EXPECT_LE(std::stoi(figures[4]), 60) << "time away: " << about_the_unit[0];
    EXPECT_EQ(std::stoi(figures[5]), 12) << "three failed blocks before each loss: " << about_the_unit[0];
    EXPECT_EQ(figures[6], "away") << about_the_unit[0];

    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()))
        << "each block's value once and in order across every loss";
    run.expect_records_consistent(records);
    run.expect_files_hold(records);

    // The wait between each close and the try to open a unit after it: it grows on across outages.
    std::vector<double> waits;
    std::optional<double> closed_at;
    for (const trace_watch::call& call : trace.calls()) {
        if (call.line.starts_with("UsbDrDaqCloseUnit"))
            closed_at = call.seen_s;
        else if (closed_at && call.line == "UsbDrDaqOpenUnit -") {
            waits.push_back(call.seen_s - *closed_at);
            closed_at.reset();
        }
    }
    const std::vector<double> expected_waits = {1, 2, 4, 8, 16, 30};
    ASSERT_GE(waits.size(), expected_waits.size()) << "tries to open the unit after a close";
    for (std::size_t i = 0; i < expected_waits.size(); ++i)
        EXPECT_NEAR(waits[i], expected_waits[i], 0.5) << "the wait before the try after close " << i + 1;
    const std::vector<std::string> calls = run.trace();
    const auto opens = std::count(calls.begin(), calls.end(), "UsbDrDaqOpenUnit -");
    EXPECT_EQ(opens, std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with("UsbDrDaqCloseUnit");
    })) << "the unit back at every first try";
    EXPECT_EQ(static_cast<long>(unit_history(run).size()), opens) << "a history line per open";
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);

    EXPECT_EQ(descriptors_sixth, descriptors_second) << "descriptors open at the second loss and at the sixth";
    EXPECT_GE(memory_second, 0) << "no RssAnon in /proc/<pid>/status";
    EXPECT_LE(memory_sixth - memory_second, 4) << "resident anonymous memory grew from " << memory_second << " KiB at "
                                               << "the second loss to " << memory_sixth << " KiB at the sixth";
}

// ---- The process stopped while the unit is away ---------------------------------------------------

// A service's logger whose unit is gone for good is stopped (SIGSTOP, as a suspended laptop) from
// 50 s after the loss to 122 s, over the times of two minute notes: when it goes on, one line,
// "Device still away after 2 min", not one for each minute it missed; then it waits on as before.
void stopped_while_the_unit_is_away(fault_run& run)
{
    const auto logger = run.start(
        run_options{.items = "unplug-after=3,speed=20," + run.values_item(distinct_values(20)), .on_terminal = false});
    if (!run.wait_for_lines(*logger, "Device lost after the record of ", 1))
        return;
    const auto lost_seen = steady_clock::now();
    std::this_thread::sleep_until(lost_seen + 50s);
    ASSERT_EQ(logger->output().find("Device still away"), std::string::npos) << "a note before the minute was up";
    logger->send_signal(SIGSTOP);
    std::this_thread::sleep_until(lost_seen + 122s);
    logger->send_signal(SIGCONT);
    if (!run.wait_for_lines(*logger, "Device still away after ", 1, 10s))
        return;
    // Five more turns of its wait (each a voluntary switch): time for a burst to show, were there one.
    const long switches = process_status_figure(logger->pid(), "voluntary_ctxt_switches");
    fault_run::wait_for(
        *logger,
        [&logger, switches](const std::string&) {
            return process_status_figure(logger->pid(), "voluntary_ctxt_switches") >= switches + 5;
        },
        "the logger waiting on after the note", 10s);
    logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    std::vector<std::string> notes;
    for (const std::string& line : complete_lines(logger->output()))
        if (line.starts_with("Device still away"))
            notes.push_back(line);
    EXPECT_EQ(notes, std::vector<std::string>{"Device still away after 2 min"}) << logger->output();
    EXPECT_TRUE(logger->output().ends_with("Device still away after 2 min\nStopped by SIGTERM\n")) << logger->output();
}

// ---- Identity and the unit history --------------------------------------------------------------

// The serial number's request fails: its row is empty on the console and in the unit history,
// never the text of the row before.
void identity_request_fails(fault_run& run)
{
    const auto logger = run.start("fail-info=4,speed=20," + run.values_item(distinct_values(20)));
    if (!run.wait_for_records(*logger, 2))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    // The serial number is the second of the identity fields.
    const std::string& all_fields = simulated_unit_history_fields;
    const std::size_t serial_at = all_fields.find('\t') + 1;
    const std::string serial = all_fields.substr(serial_at, all_fields.find('\t', serial_at) - serial_at);
    const std::string serial_row = "Serial Number:\t\t " + serial + "\n";
    std::string expected_header = opened_header;
    expected_header.replace(expected_header.find(serial_row), serial_row.size(), "Serial Number:\t\t \n");
    EXPECT_EQ(logger->output().substr(0, expected_header.size()), expected_header);
    const auto history = unit_history(run);
    ASSERT_EQ(history.size(), 1u);
    std::string fields = all_fields;
    fields.erase(serial_at, serial.size());
    EXPECT_EQ(history[0].second, fields) << "an empty serial number field";
    run.expect_unit_stopped_and_closed();
}

// A unit unplugged and back: the unit history gains a line at the come-back, stamped between the
// records around the gap; the log and the snapshot are as ever.
void unit_history_after_a_come_back(fault_run& run)
{
    const std::vector<int> values = distinct_values(20);
    const auto logger = run.start("unplug-after=3,replug-after=1,speed=20," + run.values_item(values));
    const auto back_and_two_records = [](const std::string& output) {
        const std::size_t back = output.find("\nDevice back after ");
        return back != std::string::npos && records_in(complete_lines(output.substr(back))).size() >= 2;
    };
    if (!fault_run::wait_for(*logger, back_and_two_records, "the unit back and two records after it"))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<record> records = records_in(complete_lines(logger->output()));
    ASSERT_GE(records.size(), 5u);
    const auto history = unit_history(run);
    ASSERT_EQ(history.size(), 2u) << "a line at start and one at the come-back";
    EXPECT_GE(history[0].first, run.started_at);
    EXPECT_LE(history[0].first, std::stoll(records[0].time_stamp));
    EXPECT_GE(history[1].first, std::stoll(records[2].time_stamp));
    EXPECT_LE(history[1].first, std::stoll(records[3].time_stamp));
    for (const auto& [stamp, fields] : history)
        EXPECT_EQ(fields, simulated_unit_history_fields);
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
}

// Something other than a file where the unit history goes: a FIFO nobody reads, a folder, a device
// that is always full. It is never opened for writing, the console says why once, in plain words,
// and the records go on; what stands there stays as it was.
void unit_history_not_a_file(fault_run& run)
{
    struct in_the_way {
        const char* legend;
        std::function<int(const char*)> make; // 0, or errno
        mode_t kind;
    };
    const std::vector<in_the_way> kinds = {
        {"a FIFO", [](const char* path) { return mkfifo(path, 0666) == 0 ? 0 : errno; }, S_IFIFO},
        {"a folder", [](const char* path) { return mkdir(path, 0777) == 0 ? 0 : errno; }, S_IFDIR},
        {"a device that is always full (that of /dev/full)",
            [](const char* path) { return mknod(path, S_IFCHR | 0666, makedev(1, 7)) == 0 ? 0 : errno; }, S_IFCHR},
    };
    const std::string said = "Could not append the unit's identity to "
        + (std::filesystem::canonical(run.data_folder) / "riometer_HLV.units").string() + ": Not a regular file";
    for (const in_the_way& kind : kinds) {
        SCOPED_TRACE(kind.legend);
        // Each kind in a data folder of its own, as at a new station.
        std::filesystem::remove_all(run.data_folder);
        std::filesystem::create_directory(run.data_folder);
        std::filesystem::remove(run.trace_file);
        if (kind.kind == S_IFCHR && geteuid() != 0)
            GTEST_SKIP() << "making a device node needs root; the FIFO and the folder were checked";
        if (const int error = kind.make(run.unit_history_file.c_str()); error != 0) {
            ADD_FAILURE() << "making " << kind.legend << " where the unit history goes: " << std::strerror(error);
            continue;
        }
        const std::vector<int> values = distinct_values(20);
        const auto logger = run.start("speed=20," + run.values_item(values));
        if (!run.wait_for_records(*logger, 2))
            return;
        const std::vector<record> records = run.records_after_a_key_ends_the_run(*logger, values);

        const std::vector<std::string> lines = complete_lines(logger->output());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << "said once, plainly:\n" << logger->output();
        const auto announcement
            = std::find(lines.begin(), lines.end(), collect_announcement.substr(0, collect_announcement.size() - 1));
        EXPECT_TRUE(std::find(lines.begin(), announcement, said) != announcement) << "said at the open, before the "
                                                                                     "first block";
        EXPECT_EQ(run.log(), log_of(records)) << "the records go on";
        struct stat after = {};
        ASSERT_EQ(lstat(run.unit_history_file.c_str(), &after), 0) << kind.legend << " was removed";
        EXPECT_EQ(after.st_mode & S_IFMT, kind.kind) << kind.legend << " was replaced";
        run.expect_unit_stopped_and_closed();
    }
}

} // namespace

const std::vector<fault_row>& unit_history_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"no unit for the first seconds, on a terminal",
            "The unit can be opened only 2.5 s after the logger starts: the console says \"Unable to open device\" "
            "and \"Press any key\", the logger tries again 1 s and 3 s after start, the third try opens it, and the "
            "identity, the channel and the records follow as at a normal start, each block's value in order, the log "
            "and snapshot as the console's records, one line in the unit history.",
            no_unit_at_first_then_a_unit},
        {"no unit for the first seconds, a key before it comes",
            "A key while the logger waits for a unit that is not there yet ends the run within a second with "
            "status 9, the two lines the only ones after the banner, nothing written, only tries to open a unit.",
            no_unit_at_first_and_a_key},
        {"unit comes and goes for a minute",
            "Unplugged after every block and back 0.2 s later: the first loss and come-back are said as ever, the "
            "second loss is said to be one of many, and in the minute after it the console shows records and one "
            "line summing up 4 losses, 4 come-backs and 12 failed blocks; the waits before the tries grow across "
            "the outages (1, 2, 4, 8, 16, 30 s); every value once and in order; a unit history line per open; open "
            "descriptors and resident memory steady from the second loss to the sixth.",
            unit_comes_and_goes},
        {"process stopped while the unit is away",
            "The unit gone for good, the logger (a service) stopped by SIGSTOP from 50 s to 122 s after the loss: "
            "after SIGCONT one line \"Device still away after 2 min\", not one for each missed minute, and SIGTERM "
            "still ends it with status 0.",
            stopped_while_the_unit_is_away},
        {"identity request fails",
            "With the serial number's request failing, the console's serial number row is empty, not the model's "
            "text, and so is the serial number field of the unit history.",
            identity_request_fails},
        {"unit history after a come-back",
            "Unplugged after three blocks and back a second later: the unit history holds two lines, the start's "
            "and the come-back's, each the time stamp and the seven identity texts, stamped before the first record "
            "and between the records around the gap; the log and snapshot are the console's records.",
            unit_history_after_a_come_back},
        {"unit history a FIFO, a folder or a device",
            "With a FIFO nobody reads, a folder, or a node of /dev/full's device where the unit history goes, each "
            "in a run of its own: it is never opened for writing, the console says once, at the open, \"Could not "
            "append the unit's identity to <path>: Not a regular file\" (never an internal code), the records go "
            "into the log as ever and what stands there stays as it was.",
            unit_history_not_a_file},
    };
    return rows;
}

} // namespace faults
