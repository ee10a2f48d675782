// Fault table rows of how a station starts the logger and what stands in its data folder: started
// in the background of an interactive shell, a second logger started on the same folder, a folder
// where the snapshot goes beside a large log, a FIFO where the log goes, and a data folder with a
// long path. The logger records (or says plainly why a record could not be kept), is never stopped
// or held up, and a key ends it.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

namespace faults {

namespace {

const std::string background_note
    = "Running in the background: keys are not read until the logger is brought to the foreground";

// The console lines of a run on a terminal without what the terminal echoed of the keys typed.
std::vector<std::string> without_echo(const std::vector<std::string>& lines, const std::string& typed)
{
    std::vector<std::string> kept_lines;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept_lines),
        [&typed](const std::string& line) { return line != typed; });
    return kept_lines;
}

// `riometer-logger &` from an interactive shell that stops background jobs writing to the terminal:
// the logger leaves the terminal alone, records, reads no key until it is brought to the foreground,
// and then takes one.
void started_in_the_background(fault_run& run)
{
    const std::vector<int> values = distinct_values(100);
    const auto logger = run.start(run_options{.items = "speed=20," + run.values_item(values), .in_background = true});
    if (!run.wait_for_records(*logger, 3))
        return;
    EXPECT_EQ(logger->terminal_settings().c_lflag, logger->settings_at_start().c_lflag)
        << "the terminal's settings were changed under the shell that holds it";

    // Typed for the shell: the logger leaves it where it is and goes on recording.
    logger->send_keys("x\n");
    const std::size_t typed_at = records_in(complete_lines(logger->output())).size();
    if (!run.wait_for_records(*logger, typed_at + 3))
        return;
    EXPECT_EQ(logger->bytes_left_on_terminal(), 2) << "the logger read what was typed for the shell";
    logger->discard_typed_input();

    logger->bring_to_foreground();
    fault_run::wait_for(
        *logger, [&logger](const std::string&) { return (logger->terminal_settings().c_lflag & ICANON) == 0; },
        "the logger setting the terminal up for keys once in the foreground");
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> all = complete_lines(logger->output());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), background_note) << "said first";
    EXPECT_EQ(std::count(all.begin(), all.end(), background_note), 1) << "said once";
    const std::vector<std::string> lines = without_echo(lines_after_start(logger->output()), "x");
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records";
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
    run.expect_unit_stopped_and_closed();
    fault_run::expect_terminal_restored(*logger);
}

// A second logger started on the folder a first one records into (a service and a manual start):
// it says so in one line and ends with status 10, opening no unit and writing nothing; the first
// one's records are each in the log once.
void second_logger_on_the_folder(fault_run& run)
{
    const std::vector<int> values = distinct_values(200);
    const auto first = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*first, 3))
        return;
    const std::int64_t first_started_at = run.started_at;
    // Traced into the first one's trace: a unit it opened would show there.
    const auto second = run.start(run_options{.items = "speed=20", .on_terminal = false});
    run.started_at = first_started_at;
    const std::optional<int> status = second->wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << "the second logger is still running; it shows:\n" << second->output();
    EXPECT_EQ(exit_code(*status), 10);
    EXPECT_EQ(second->output(),
        "Another logger (process " + std::to_string(first->pid()) + ") is already recording into "
            + std::filesystem::canonical(run.data_folder).string() + "; this one ends\n");

    const std::size_t records_then = records_in(complete_lines(first->output())).size();
    if (!run.wait_for_records(*first, records_then + 3))
        return;
    const std::vector<record> records = run.records_after_a_key_ends_the_run(*first, values);
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
    EXPECT_EQ(count_lines_starting(run.trace(), "UsbDrDaqOpenUnit"), 1u) << "one unit opened, by the first logger";
    EXPECT_EQ(folder_entries(run.data_folder),
        (std::vector<std::string>{"riometer_HLV.out", "riometer_HLV.txt", "riometer_HLV.units"}));
    EXPECT_EQ(complete_lines(read_file(run.data_folder / "riometer_HLV.units")).size(), 1u)
        << "one unit in the history: the second logger opened none";
}

// A folder stands where the snapshot goes, beside a log of 16 MiB: the full copy that would replace
// it is never written, the console says why once, and as soon as the folder is gone the snapshot is
// made without waiting the minute.
void folder_where_the_snapshot_goes(fault_run& run)
{
    constexpr std::size_t log_bytes = 16u << 20;
    const std::string old_record = "1700000000 12345\r\n";
    std::string old_log;
    old_log.reserve(log_bytes);
    while (old_log.size() + old_record.size() <= log_bytes)
        old_log += old_record;
    write_file(run.log_file, old_log);
    std::filesystem::create_directory(run.snapshot_file);

    const std::vector<int> values = distinct_values(300);
    const auto logger = run.start(run_options{.items = "speed=20," + run.values_item(values), .traced = false});
    // Four records: each writes its console line and its log line, and no part of a 16 MiB copy.
    const std::optional<std::uint64_t> written = run.bytes_written_between_records(*logger, 2, 6);
    if (!written)
        return;
    EXPECT_LT(*written, 4u * 1024) << "bytes written over four records";

    std::filesystem::remove(run.snapshot_file);
    const std::size_t removed_at = logger->output().size();
    fault_run::wait_for(
        *logger,
        [removed_at](const std::string& output) { return records_in(lines_from(output, removed_at)).size() >= 3; },
        "three records after the folder was removed");
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::string said
        = "Snapshot not refreshed: " + (std::filesystem::canonical(run.data_folder) / "riometer_HLV.out").string()
        + ": Not a regular file; trying again after 2 s, waiting twice as long each time, up to a minute";
    const std::vector<std::string> lines = lines_after_start(logger->output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), said) << "said before the first record, whose refresh it is";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << "said once:\n" << logger->output();
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    EXPECT_EQ(unexpected_lines(rest), std::vector<std::string>{}) << "lines that are not records";
    const std::vector<record> records = records_in(rest);
    ASSERT_GE(records.size(), 9u);
    EXPECT_EQ(records[5].copy_outcome, 0) << "the last record measured, while the folder stood";
    EXPECT_EQ(records.back().copy_outcome, 1) << "the snapshot was not made once the folder was gone";
    EXPECT_EQ(run.log(), old_log + log_of(records)) << "the old log and every record";
    EXPECT_EQ(run.snapshot(), old_log + log_of({records.begin(), records.end() - 1}))
        << "the snapshot should be the log without its newest record";
}

// The log's place holds a FIFO that nobody reads: never opened for writing, so no record waits on
// it; every record says so, and a key ends the run at once.
void log_is_a_fifo(fault_run& run)
{
    ASSERT_EQ(mkfifo(run.log_file.c_str(), 0666), 0) << std::strerror(errno);
    const auto logger = run.start("speed=20," + run.values_item(distinct_values(20)));
    if (!run.wait_for_records(*logger, 3))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger, 5s), 0) << "the key ends the run at once";

    const std::vector<std::string> lines = lines_after_start(logger->output());
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records or their failures";
    const std::vector<record> records = records_in(lines);
    ASSERT_GE(records.size(), 3u);
    const std::string failure = append_failure_prefix
        + (std::filesystem::canonical(run.data_folder) / "riometer_HLV.txt").string() + ": Not a regular file";
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].append_error, failure) << "record " << i + 1;
        EXPECT_EQ(records[i].copy_outcome, 0) << "record " << i + 1 << ": a FIFO is not copied into a snapshot";
    }
    struct stat status = {};
    ASSERT_EQ(lstat(run.log_file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(folder_entries(run.data_folder), (std::vector<std::string>{"riometer_HLV.txt", "riometer_HLV.units"}))
        << "the FIFO and the unit history, no snapshot";
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// The data folder's full path is 480 characters long and the folder is missing: every console line
// keeps its line end; the failure of each record is shown whole, and the remedy, which names the
// folder twice and is longer than a console line may be, is shortened in the middle, keeping its end.
void long_data_folder_path(fault_run& run)
{
    std::filesystem::path deep = std::filesystem::canonical(run.scratch.path());
    const std::size_t wanted = 480 - std::string("/RIOMETER-DATA").size();
    while (deep.string().size() < wanted) {
        const std::size_t left = wanted - deep.string().size() - 1;
        deep /= std::string(std::min<std::size_t>(left, 200), 'd');
    }
    std::filesystem::create_directories(deep);
    const std::filesystem::path data_folder = deep / "RIOMETER-DATA";
    ASSERT_EQ(data_folder.string().size(), 480u);

    const std::vector<int> values = distinct_values(100);
    const auto logger
        = run.start(run_options{.items = "speed=20," + run.values_item(values), .working_directory = deep});
    const std::string failure = append_failure(data_folder / "riometer_HLV.txt", ENOENT);
    if (!run.wait_for_lines(*logger, failure, 3))
        return;
    std::filesystem::create_directory(data_folder);
    const std::size_t made_at = logger->output().size();
    fault_run::wait_for(
        *logger,
        [made_at](const std::string& output) { return kept(records_in(lines_from(output, made_at))).size() >= 3; },
        "three records appended once the folder was made");
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = lines_after_start(logger->output());
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records or their failures";
    const std::vector<record> records = records_in(lines);
    std::size_t failed = 0;
    while (failed < records.size() && !records[failed].append_error.empty()) {
        EXPECT_EQ(records[failed].append_error, failure) << "record " << failed + 1 << " lost its end";
        ++failed;
    }
    EXPECT_GE(failed, 3u);
    const auto remedy = std::find_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with(folder_remedy_prefix); });
    ASSERT_NE(remedy, lines.end()) << "the way to make the folder was not said";
    EXPECT_TRUE(remedy->starts_with(folder_remedy_prefix + data_folder.string().substr(0, 400)));
    EXPECT_NE(remedy->find("..."), std::string::npos) << "shortened visibly";
    EXPECT_TRUE(remedy->ends_with("/RIOMETER-DATA\") and the records from then on go into it")) << *remedy;
    EXPECT_LT(remedy->size(), 1024u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with(folder_remedy_prefix); }),
        1)
        << "said once";
    const std::vector<record> logged(records.begin() + static_cast<std::ptrdiff_t>(failed), records.end());
    EXPECT_EQ(read_file(data_folder / "riometer_HLV.txt"), log_of(logged));
}

} // namespace

const std::vector<fault_row>& start_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"started with & under job control",
            "Started as a background job of an interactive shell whose terminal stops background jobs that write "
            "(tostop), the logger says once that keys are not read, leaves the terminal's settings alone, records "
            "without being stopped, leaves a key typed for the shell unread, and once brought to the foreground "
            "takes a key, ends with status 0 and puts the terminal back.",
            started_in_the_background},
        {"second logger on the same folder",
            "A second logger started while one records says \"Another logger (process <id>) is already recording "
            "into <folder>; this one ends\" and ends with status 10 without opening a unit or writing a file; the "
            "first one's log holds each of its records once.",
            second_logger_on_the_folder},
        {"folder where the snapshot goes, 16 MiB log",
            "With a folder in the snapshot's place beside a 16 MiB log, the first record says once \"Snapshot not "
            "refreshed: <path>: Not a regular file; trying again after 2 s, waiting twice as long each time, up to a "
            "minute\", the process writes under "
            "4 KiB over four records (no copy is made), and once the folder is removed the snapshot is made without "
            "waiting the minute.",
            folder_where_the_snapshot_goes},
        {"log is a FIFO",
            "With a FIFO nobody reads in the log's place, no record waits on it: each fails with \"Not a regular "
            "file\", no snapshot is made, the FIFO stays, and a key ends the run with status 0.",
            log_is_a_fifo},
        {"data folder path of 480 characters",
            "With a missing data folder whose full path is 480 characters, every record's failure line is whole with "
            "its reason, the way to make the folder is said once, shortened in the middle with \"...\" and keeping "
            "its end, and once the folder is made the records go into it.",
            long_data_folder_path},
    };
    return rows;
}

} // namespace faults
