// Fault table rows of the data files: a missing folder, a folder or working directory replaced, a
// full disk, a full copy of the log that does not fit, a file size limit, a log that is a full
// device or ends part-way through a line, and another program reading the snapshot. Every record
// is shown, a record that could not be kept says why, the log stays whole records and the snapshot
// a whole prefix of it.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace faults {

namespace {

// The data folder appears while the logger runs: the logger never makes it, and logs once it exists.
void data_folder_appears(fault_run& run)
{
    std::filesystem::remove(run.data_folder);
    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start("speed=20," + run.values_item(values));
    // Watched all along: nothing may appear in the working directory before this row makes the folder.
    const auto anything_made = [&run] { return !std::filesystem::is_empty(run.work_folder); };
    const bool failing = fault_run::wait_for(
        *logger,
        [&](const std::string& output) {
            return anything_made()
                || count_lines_starting(complete_lines(output), append_failure(run.log_file, ENOENT)) >= 3;
        },
        "the console showing three records that could not be appended");
    ASSERT_EQ(folder_entries(run.work_folder), std::vector<std::string>{})
        << "the logger created a file or folder; its console shows:\n"
        << logger->output();
    if (!failing)
        return;
    ASSERT_EQ(mkdir(run.data_folder.c_str(), 0777), 0)
        << "making RIOMETER-DATA after three failed records: " << std::strerror(errno);
    // The log, not the console read so far (which may lag behind the logger), says when records
    // are kept again.
    run.wait_for_logged(*logger, 4);
    const std::vector<record> records = run.records_after_a_key_ends_the_run(*logger, values);
    std::size_t failed = 0;
    while (failed < records.size() && !records[failed].append_error.empty()) {
        EXPECT_EQ(records[failed].append_error, append_failure(run.log_file, ENOENT)) << "record " << failed + 1;
        EXPECT_EQ(records[failed].copy_outcome, 0) << "record " << failed + 1 << ": no log, so no copy";
        ++failed;
    }
    const std::vector<record> logged(records.begin() + static_cast<std::ptrdiff_t>(failed), records.end());
    EXPECT_EQ(kept(logged).size(), logged.size()) << "a record failed after the folder was made:\n" << logger->output();
    EXPECT_GE(logged.size(), 4u);
    EXPECT_GE(failed, 3u);

    const std::string log = run.log();
    run.expect_whole_records(log, "the log");
    EXPECT_EQ(log, log_of(logged)) << "the log should hold the records shown once the folder existed, each once";
    run.expect_snapshot_a_prefix_of(log);
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// A small file system mounted over the data folder for the length of one row; unmounted however
// the row ends. Each row has its own data folder, so rows that mount one can run side by side.
class small_file_system {
public:
    explicit small_file_system(std::filesystem::path where, std::size_t bytes) : where_(std::move(where))
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (mount("riometer-fault-table", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = errno;
    }
    ~small_file_system()
    {
        if (mounted_ && umount2(where_.c_str(), 0) != 0)
            umount2(where_.c_str(), MNT_DETACH); // something still holds it: detach it all the same
    }
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }

    // Makes the file system read-only, or writable again, as a remount does; 0 or the error number.
    // Refused while a file on it is open for writing (the logger's append of a record, for a
    // moment), so tried until it takes, for at most `limit`.
    int set_read_only(bool read_only, std::chrono::milliseconds limit = 10s) const
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (mount(nullptr, where_.c_str(), nullptr, flags, nullptr) != 0) {
            if (errno != EBUSY || std::chrono::steady_clock::now() >= give_up)
                return errno;
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    int error_ = 0;
};

// The disk fills up: records fail with "No space left on device", the log stays whole, and once
// space is freed logging resumes.
void disk_full(fault_run& run)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    // Five pages: the log's, the unit history's, the snapshot's, a filler of two. A new snapshot
    // needs a free page, so only the first refresh succeeds; the log can grow only to the end of its page.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const small_file_system small(run.data_folder, 5 * page);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs over RIOMETER-DATA: " << std::strerror(small.error());

    // The log already holds whole records up to a few records short of the end of its page.
    const std::string old_record = "1700000000 12345\r\n";
    std::string old_log;
    while (old_log.size() + 5 * old_record.size() <= page)
        old_log += old_record;
    write_file(run.log_file, old_log);
    const std::filesystem::path filler = run.data_folder / "filler";
    write_file(filler, std::string(2 * page, 'f'));

    const std::vector<int> values = distinct_values(300);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_lines(*logger, append_failure(run.log_file, ENOSPC), 2))
        return;
    run.expect_snapshot_a_prefix_of(run.log());

    std::filesystem::remove(filler);
    const std::size_t freed_at = logger->output().size();
    fault_run::wait_for(
        *logger,
        [freed_at](const std::string& output) { return kept(records_in(lines_from(output, freed_at))).size() >= 3; },
        "three records appended after space was freed");
    const std::vector<record> records = run.records_after_a_key_ends_the_run(*logger, values);
    failed_appends(records, append_failure(run.log_file, ENOSPC));

    const std::string log = run.log();
    EXPECT_TRUE(log.ends_with("\r\n")) << "the log ends with \""
                                       << visible(log.substr(log.size() - std::min<std::size_t>(log.size(), 20)))
                                       << "\"";
    run.expect_whole_records(log, "the log");
    EXPECT_EQ(log, old_log + log_of(kept(records)))
        << "the log should be the old records and every record not reported as failed, each once";
    EXPECT_GE(kept(records_in(lines_from(logger->output(), freed_at))).size(), 3u);
    run.expect_snapshot_a_prefix_of(log);
    run.expect_unit_stopped_and_closed();
}

// The data folder's file system turns read-only for a moment (a disk that the kernel
// remounts so on an error, an operator's mistake) while the snapshot has to be made whole: the
// records meanwhile fail and say why, the log takes the first record after, and the snapshot is
// made again within seconds, not a minute later. `riometer-report check` warns about a snapshot
// 30 s old.
void read_only_for_a_moment(fault_run& run)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const small_file_system small(run.data_folder, std::size_t{1} << 20);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs over RIOMETER-DATA: " << std::strerror(small.error());

    const std::vector<int> values = distinct_values(300);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 3))
        return;
    // While the log and the snapshot stay as the logger left them, a record that finds the file
    // system read-only has nothing to refresh: its log append fails and the snapshot already holds
    // the log. The snapshot is removed first (as a reader might), so that the next refresh must
    // copy the log whole, and the file system made read-only before the logger makes it anew;
    // should a record make it in between, this is done again.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::filesystem::remove(run.snapshot_file);
        ASSERT_EQ(small.set_read_only(true), 0) << "remounting read-only: " << std::strerror(errno);
        if (!std::filesystem::exists(run.snapshot_file))
            break;
        ASSERT_EQ(small.set_read_only(false), 0) << "remounting writable: " << std::strerror(errno);
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the snapshot was made anew before every remount";
    }
    const std::string not_refreshed
        = "Snapshot not refreshed: " + (std::filesystem::canonical(run.data_folder) / "riometer_HLV.out").string()
        + ": Read-only file system; trying again after 2 s, waiting twice as long each time, up to a minute";
    const std::string append_failed = append_failure(std::filesystem::canonical(run.log_file), EROFS);
    // Read-only until the snapshot's failure has been said and three records have failed.
    const bool failing = fault_run::wait_for(
        *logger,
        [&](const std::string& output) {
            const std::size_t said = output.find(not_refreshed);
            return said != std::string::npos && count_lines_starting(lines_from(output, said), append_failed) >= 3;
        },
        "the snapshot's failure said and three records failing");
    ASSERT_EQ(small.set_read_only(false), 0) << "remounting writable: " << std::strerror(errno);
    if (!failing)
        return;
    const std::size_t writable_at = logger->output().size();
    fault_run::wait_for(
        *logger,
        [writable_at](const std::string& output) {
            const std::vector<record> after = records_in(lines_from(output, writable_at));
            return std::any_of(after.begin(), after.end(), [](const record& each) { return each.copy_outcome == 1; });
        },
        "the snapshot refreshed within 30 s of the file system taking writes again", 30s);
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    std::vector<std::string> lines = lines_after_start(logger->output());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), not_refreshed), 1) << "said once:\n" << logger->output();
    std::erase(lines, not_refreshed);
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records or their failures";
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    EXPECT_GE(failed_appends(records, append_failed), 3u);
    EXPECT_TRUE(records.back().append_error.empty());
    const std::vector<record> logged = kept(records);
    EXPECT_EQ(run.log(), log_of(logged)) << "every record not reported as failed, once";
    EXPECT_EQ(run.snapshot(), log_of({logged.begin(), logged.end() - 1}))
        << "the snapshot should be the log without its newest record";
    run.expect_unit_stopped_and_closed();
}

// Bytes as the console gives a size of some MiB: "3.0 MiB".
std::string mib_text(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The log has grown larger than the room left beside it, so the full copy that starts a run
// cannot fit: said once, not tried again and again, and made as soon as there is room.
void full_copy_does_not_fit(fault_run& run)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    constexpr std::size_t mebibyte = 1024 * 1024;
    const small_file_system small(run.data_folder, 8 * mebibyte);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs over RIOMETER-DATA: " << std::strerror(small.error());

    // A log of 3 MiB, and a filler that leaves about 2 MiB free.
    const std::string old_record = "1700000000 12345\r\n";
    std::string old_log;
    old_log.reserve(3 * mebibyte);
    while (old_log.size() + old_record.size() <= 3 * mebibyte)
        old_log += old_record;
    write_file(run.log_file, old_log);
    const std::filesystem::path filler = run.data_folder / "filler";
    write_file(filler, std::string(3 * mebibyte, 'f'));
    struct statvfs room = {};
    ASSERT_EQ(statvfs(run.data_folder.c_str(), &room), 0) << std::strerror(errno);
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    ASSERT_LT(free_bytes, old_log.size());
    const std::string no_room = "Snapshot not refreshed: a full copy of the log needs " + mib_text(old_log.size())
        + " and " + mib_text(free_bytes) + " is free; trying again at most once a minute";

    const std::vector<int> values = distinct_values(300);
    const auto logger = run.start(run_options{.items = "speed=20," + run.values_item(values), .traced = false});
    // Four records while the copy waits for room: each writes its console line and its log line,
    // and no copy, of which any part would be megabytes.
    const std::optional<std::uint64_t> written = run.bytes_written_between_records(*logger, 2, 6);
    if (!written)
        return;
    EXPECT_LT(*written, 64u * 1024) << "bytes written over four records while the full copy waits for room";

    // The console read so far may lag behind the logger, so the records shown by now were surely
    // made before there was room; the log, read once the filler is gone, says which surely come
    // after: the one after the next, whose refresh follows the next one's append.
    const std::size_t freed_at = logger->output().size();
    std::filesystem::remove(filler);
    const std::size_t first_after_room = parse_log(run.log().substr(old_log.size())).size() + 1;
    fault_run::wait_for(
        *logger,
        [first_after_room](
            const std::string& output) { return records_in(lines_after_start(output)).size() >= first_after_room + 3; },
        "three records after room was made");
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = lines_after_start(logger->output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), no_room) << "said before the first record, whose refresh it is";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), no_room), 1) << "said once:\n" << logger->output();
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    EXPECT_EQ(unexpected_lines(rest), std::vector<std::string>{}) << "lines that are not records";
    const std::vector<record> records = records_in(rest);
    const std::size_t before_room = records_in(lines_after_start(logger->output().substr(0, freed_at))).size();
    ASSERT_GE(before_room, 6u);
    ASSERT_GE(records.size(), first_after_room + 3);
    for (std::size_t i = 0; i < before_room; ++i)
        EXPECT_EQ(records[i].copy_outcome, 0) << "record " << i + 1 << ", before there was room";
    // Records under way when the filler went may have looked for room just before; once one finds
    // it, every later one refreshes the snapshot too.
    for (std::size_t i = first_after_room; i < records.size(); ++i)
        EXPECT_EQ(records[i].copy_outcome, 1) << "record " << i + 1 << ", once there was room";
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i].copy_outcome, records[i - 1].copy_outcome) << "record " << i + 1 << " found no room again";

    const std::string log = run.log();
    EXPECT_EQ(log, old_log + log_of(records)) << "the old log and every record";
    EXPECT_EQ(run.snapshot(), old_log + log_of({records.begin(), records.end() - 1}))
        << "the snapshot should be the log without its newest record";
    EXPECT_EQ(folder_entries(run.data_folder),
        (std::vector<std::string>{"riometer_HLV.out", "riometer_HLV.txt", "riometer_HLV.units"}));
    run.expect_terminal_restored(*logger);
}

// The log ends part-way through a line: a power cut or a kill stopped a record's write, or
// another program wrote to it. A record's piece is cut off, so it never becomes a record with a
// false value, and the console shows it; other text stays, ended by CR LF on a line of its own.
// Either way the first record starts a line of its own and the console says why.
void log_ends_in_a_partial_line(
    fault_run& run, const std::string& last_line, const std::string& said, const std::string& kept)
{
    const std::string old_log = "1700000000 12345\r\n" + last_line;
    write_file(run.log_file, old_log);
    const std::vector<int> values = distinct_values(20);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 3))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    ASSERT_GE(records.size(), 3u) << logger->output();
    std::vector<std::string> expected;
    for (const record& each : records)
        expected.push_back(each.time_stamp + " " + std::to_string(each.value) + "  1|");
    expected.insert(expected.begin() + 1, said);
    EXPECT_EQ(lines, expected) << "every record refreshes the snapshot, and the first says how the log ended";
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    const std::string repaired = "1700000000 12345\r\n" + kept;
    EXPECT_EQ(visible(run.log()), visible(repaired + log_of(records)))
        << "no false record is made, and every record after the last whole line is whole";
    EXPECT_EQ(visible(run.snapshot()), visible(repaired + log_of({records.begin(), records.end() - 1})))
        << "the snapshot should be the log without its newest record";
    run.expect_unit_stopped_and_closed();
}

// The data folder replaced while the logger runs, either on its own (moved aside and made anew,
// as when a disk is plugged in again) or with the whole working directory: the logger writes into
// the folder found at the full path it had at start, never into the one moved away.
void data_folder_replaced(fault_run& run, bool whole_working_directory)
{
    // The full path of the log as the logger finds it at start, for its messages.
    const std::filesystem::path log_by_full_path
        = std::filesystem::canonical(run.work_folder) / "RIOMETER-DATA" / "riometer_HLV.txt";
    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 3))
        return;
    const std::filesystem::path replaced = whole_working_directory ? run.work_folder : run.data_folder;
    const std::filesystem::path moved = replaced.string() + ".moved";
    std::filesystem::rename(replaced, moved);
    std::filesystem::create_directories(run.data_folder);
    const std::size_t replaced_at = logger->output().size();
    // The new folder's log, not the console read so far (which may lag behind the logger), says
    // when records go there.
    run.wait_for_logged(*logger, 3);
    const std::vector<record> records = run.records_after_a_key_ends_the_run(*logger, values);

    // The folder moved away keeps the records made before; the new one gets every later record.
    const std::filesystem::path moved_data = whole_working_directory ? moved / "RIOMETER-DATA" : moved;
    const std::string moved_log = read_file(moved_data / "riometer_HLV.txt");
    const std::size_t in_moved = parse_log(moved_log).size();
    ASSERT_LE(in_moved, records.size());
    EXPECT_EQ(moved_log, log_of({records.begin(), records.begin() + static_cast<std::ptrdiff_t>(in_moved)}))
        << "the moved folder should hold the records made before the move";
    // The last record shown before the move may have been appended after it.
    const std::size_t shown_before = records_in(lines_after_start(logger->output().substr(0, replaced_at))).size();
    EXPECT_GE(in_moved + 1, shown_before) << "records shown before the move are missing from the moved folder";
    std::size_t next = in_moved;
    // Between the move and the new folder a record finds no folder at the full path.
    while (next < records.size() && !records[next].append_error.empty()) {
        EXPECT_EQ(records[next].append_error, append_failure(log_by_full_path, ENOENT)) << "record " << next + 1;
        ++next;
    }
    const std::vector<record> in_new(records.begin() + static_cast<std::ptrdiff_t>(next), records.end());
    EXPECT_EQ(kept(in_new).size(), in_new.size()) << "a record failed in the new folder:\n" << logger->output();
    EXPECT_GE(in_new.size(), 3u) << "records in the new folder";
    const std::string log = run.log();
    EXPECT_EQ(log, log_of(in_new)) << "the new folder should hold every record made after the move";
    if (in_new.size() >= 2) {
        EXPECT_EQ(run.snapshot(), log_of({in_new.begin(), in_new.end() - 1}))
            << "the new folder's snapshot should be its log without the newest record";
    }
    const std::string moved_snapshot = read_file(moved_data / "riometer_HLV.out");
    EXPECT_TRUE(moved_log.starts_with(moved_snapshot)) << "the moved folder's snapshot is not a prefix of its log";
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

// A file size limit: writing past it fails with EFBIG instead of killing the logger.
void file_size_limit(fault_run& run)
{
    // Five-digit values: every line is 18 bytes, so 100 bytes hold five records and part of a sixth.
    std::vector<int> values;
    for (int i = 0; i < 50; ++i)
        values.push_back(10000 + i * 37);
    const auto logger = run.start(
        run_options{.items = "speed=20," + run.values_item(values), .traced = false, .file_size_limit = rlim_t{100}});
    if (!run.wait_for_lines(*logger, append_failure(run.log_file, EFBIG), 2))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0) << "the logger should end normally, not be killed by SIGXFSZ";

    const std::vector<std::string> lines = lines_after_start(logger->output());
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records or their failures";
    const std::vector<record> records = records_in(lines);
    ASSERT_GE(records.size(), 7u) << logger->output();
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].append_error, i < 5 ? "" : append_failure(run.log_file, EFBIG)) << "record " << i + 1;
    const std::string log = run.log();
    run.expect_whole_records(log, "the log");
    EXPECT_EQ(log, log_of(kept(records))) << "the log should hold the five records that fit, nothing of the sixth";
    run.expect_snapshot_a_prefix_of(log);
}

// The log is a device that is always full: never written to, every record says it is no file, the
// logger goes on and ends normally.
void log_on_dev_full(fault_run& run)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(mknod(run.log_file.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    const auto logger = run.start("speed=20," + run.values_item(distinct_values(20)));
    if (!run.wait_for_records(*logger, 4))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = lines_after_start(logger->output());
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records or their failures";
    const std::vector<record> records = records_in(lines);
    ASSERT_GE(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].append_error, append_failure_prefix + run.log_file.string() + ": Not a regular file")
            << "record " << i + 1;
        EXPECT_EQ(records[i].copy_outcome, 0) << "record " << i + 1 << ": a device is not copied into a snapshot";
    }
    struct stat after = {};
    ASSERT_EQ(lstat(run.log_file.c_str(), &after), 0) << "the device was removed";
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced";
    EXPECT_EQ(folder_entries(run.data_folder), (std::vector<std::string>{"riometer_HLV.txt", "riometer_HLV.units"}));
    run.expect_unit_stopped_and_closed();
}

// Another program's file, which the logger was never given: it ends like a record cut short, so an
// append through a link would cut it back and write into it, and a copy through one would show it
// in the snapshot to everybody who may read that.
const std::string elsewhere_text = "someone else's file\r\n1765637000 12";

// The reason a record, a refresh or the unit history gives for a link in the place of its file.
const std::string link_refused = ": A symbolic link, which the logger does not follow";

// Somebody with write access to the data folder swaps the log for a link to another file while the
// logger records, then puts the log back: every record meanwhile fails and says why, the file the
// link names is neither written nor copied, and the records go on into the log once it is back.
void log_swapped_for_a_link(fault_run& run)
{
    const std::filesystem::path elsewhere = run.aux_folder / "elsewhere.txt";
    write_file(elsewhere, elsewhere_text);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0600), 0) << std::strerror(errno);
    const std::filesystem::path kept_log = run.aux_folder / "log-kept-aside";
    const std::filesystem::path new_link = run.data_folder / "link";
    std::filesystem::create_symlink(elsewhere, new_link);

    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 3))
        return;
    // Swapped in one step, so that no record finds the log's name empty and starts a new log: the
    // log stays whole under another name, a record under way when the link lands included.
    ASSERT_EQ(link(run.log_file.c_str(), kept_log.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(rename(new_link.c_str(), run.log_file.c_str()), 0) << std::strerror(errno);
    const std::string failure = append_failure_prefix
        + (std::filesystem::canonical(run.data_folder) / "riometer_HLV.txt").string() + link_refused;
    if (!run.wait_for_lines(*logger, failure, 3))
        return;
    EXPECT_EQ(read_file(run.snapshot_file).find("someone"), std::string::npos)
        << "the file the link names was copied into the snapshot";
    ASSERT_EQ(rename(kept_log.c_str(), run.log_file.c_str()), 0) << std::strerror(errno);
    const std::size_t back_at = logger->output().size();
    fault_run::wait_for(
        *logger,
        [back_at](const std::string& output) { return kept(records_in(lines_from(output, back_at))).size() >= 3; },
        "three records appended once the log was back");
    const std::vector<record> records = run.records_after_a_key_ends_the_run(*logger, values);

    EXPECT_GE(failed_appends(records, failure), 3u);
    EXPECT_EQ(read_file(elsewhere), elsewhere_text) << "the file the link named was written";
    struct stat status = {};
    ASSERT_EQ(stat(elsewhere.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string log = run.log();
    EXPECT_EQ(log, log_of(kept(records))) << "every record not reported as failed, in the log, once";
    const std::vector<record> logged = kept(records);
    EXPECT_EQ(run.snapshot(), log_of({logged.begin(), logged.end() - 1}))
        << "the snapshot should be the log without its newest record";
    run.expect_unit_stopped_and_closed();
}

// Links where the snapshot and the unit history go, to files the logger was never given: each is
// said once, neither file is written or replaced, the log is kept as ever, and once the snapshot's
// link is removed the snapshot is made at once.
void links_where_the_snapshot_and_unit_history_go(fault_run& run)
{
    const std::filesystem::path snapshot_target = run.aux_folder / "elsewhere-snapshot.txt";
    const std::filesystem::path history_target = run.aux_folder / "elsewhere-units.txt";
    write_file(snapshot_target, elsewhere_text);
    write_file(history_target, elsewhere_text);
    std::filesystem::create_symlink(snapshot_target, run.snapshot_file);
    std::filesystem::create_symlink(history_target, run.unit_history_file);
    const std::string old_log = "1700000000 12345\r\n"; // for the first record's refresh to copy
    write_file(run.log_file, old_log);

    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 4))
        return;
    std::filesystem::remove(run.snapshot_file);
    const std::size_t removed_at = logger->output().size();
    fault_run::wait_for(
        *logger,
        [removed_at](const std::string& output) { return records_in(lines_from(output, removed_at)).size() >= 3; },
        "three records after the snapshot's link was removed");
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::filesystem::path folder = std::filesystem::canonical(run.data_folder);
    const std::string history_said
        = "Could not append the unit's identity to " + (folder / "riometer_HLV.units").string() + link_refused;
    const std::string snapshot_said = "Snapshot not refreshed: " + (folder / "riometer_HLV.out").string() + link_refused
        + "; trying again after 2 s, waiting twice as long each time, up to a minute";
    const std::vector<std::string> all = complete_lines(logger->output());
    EXPECT_EQ(std::count(all.begin(), all.end(), history_said), 1) << logger->output();
    const std::vector<std::string> lines = lines_after_start(logger->output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), snapshot_said) << "said before the first record, whose refresh it is";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), snapshot_said), 1) << "said once:\n" << logger->output();
    const std::vector<record> records = records_in({lines.begin() + 1, lines.end()});
    ASSERT_GE(records.size(), 7u);
    EXPECT_EQ(records[3].copy_outcome, 0) << "the fourth record, while the link stood";
    EXPECT_EQ(records.back().copy_outcome, 1) << "the snapshot was not made once the link was gone";
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    EXPECT_EQ(run.log(), old_log + log_of(records));
    EXPECT_EQ(run.snapshot(), old_log + log_of({records.begin(), records.end() - 1}));
    EXPECT_EQ(read_file(snapshot_target), elsewhere_text) << "the file the snapshot's link named was written";
    EXPECT_EQ(read_file(history_target), elsewhere_text) << "the file the unit history's link named was written";
    EXPECT_TRUE(std::filesystem::is_symlink(run.unit_history_file)) << "the unit history's link was replaced";
    run.expect_unit_stopped_and_closed();
}

// Another program reads the snapshot over and over while the logger replaces it.
void snapshot_read_while_logging(fault_run& run)
{
    std::set<std::string> versions; // every distinct content a read found
    std::size_t reads = 0;
    std::string read_error;
    std::jthread reader([&](std::stop_token stop) {
        const std::string path = run.snapshot_file.string();
        while (!stop.stop_requested()) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                // Missing before the first refresh; once there, it is only ever replaced.
                if ((errno != ENOENT || reads > 0) && read_error.empty())
                    read_error
                        = std::string("opening it after ") + std::to_string(reads) + " reads: " + std::strerror(errno);
                continue;
            }
            std::string content;
            char buffer[4096];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof buffer)) > 0)
                content.append(buffer, static_cast<std::size_t>(got));
            if (got < 0 && read_error.empty())
                read_error = std::string("reading it: ") + std::strerror(errno);
            close(fd);
            ++reads;
            versions.insert(std::move(content));
        }
    });

    const auto logger = run.start("speed=20," + run.values_item(distinct_values(100)));
    const bool logged = run.wait_for_records(*logger, 25);
    logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);
    reader.request_stop();
    reader.join();
    if (!logged)
        return;

    EXPECT_EQ(read_error, "") << "reading the snapshot failed";
    const std::string log = run.log();
    EXPECT_EQ(log, log_of(records_in(lines_after_start(logger->output()))));
    EXPECT_GE(versions.size(), 10u) << "the reader saw too few snapshots to have raced with their refreshes (" << reads
                                    << " reads)";
    for (const std::string& version : versions) {
        const std::string torn = torn_part(version);
        EXPECT_TRUE(torn.empty()) << "a read of the snapshot found something other than whole records: " << torn;
        EXPECT_TRUE(log.starts_with(version))
            << "a read of the snapshot found \"" << visible(version) << "\", not a prefix of the final log";
    }
}

} // namespace

const std::vector<fault_row>& file_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"data folder missing, then created",
            "Records are shown with copy outcome 0 and fail with \"No such file or directory\" while RIOMETER-DATA is "
            "missing, the logger creates nothing, and once the folder is made the log holds the records shown from "
            "then on, whole and each exactly once.",
            data_folder_appears},
        {"data folder moved aside and made anew",
            "RIOMETER-DATA is renamed and a new one made while the logger runs: the moved folder keeps exactly the "
            "records made before, the new one gets every later record and a snapshot of them, and a record that "
            "finds no folder in between says so naming the log's full path.",
            [](fault_run& run) { data_folder_replaced(run, false); }},
        {"working directory replaced",
            "The logger's working directory itself is renamed and a new one with a RIOMETER-DATA made at its path: "
            "the records go on into the new one (the folder is named by its full path from the start, not by a path "
            "relative to the working directory), the moved one keeps only the records made before.",
            [](fault_run& run) { data_folder_replaced(run, true); }},
        {"disk full",
            "On a nearly full 16 KiB file system records fail with \"No space left on device\", the log stays whole "
            "records ending in CR LF, the snapshot a whole prefix of it, and logging resumes once space is freed.",
            disk_full},
        {"data folder read-only for a moment",
            "The snapshot is removed (as a reader might) and the data folder's file system remounted read-only "
            "before the logger makes it anew, until the console has said once \"Snapshot not refreshed: <path>: "
            "Read-only file system; trying again after 2 s, waiting twice as long each time, up to a minute\" and "
            "three records have failed with \"Read-only file system\": once it takes writes again the log takes the "
            "next record, and a record shows the snapshot refreshed (outcome 1) within 30 s, the time after which "
            "riometer-report check warns, not a minute later; the log holds every record not reported as failed, "
            "once, and the snapshot the log without its newest record.",
            read_only_for_a_moment},
        {"file size limit",
            "With RLIMIT_FSIZE at 100 bytes the logger is not killed, records past the limit fail with \"File too "
            "large\", and the log holds the five records that fit, nothing of the sixth.",
            file_size_limit},
        {"log is /dev/full",
            "With the log a node of /dev/full's device, the device is never opened for writing: every record fails "
            "with \"Not a regular file\", no snapshot is made, and a key ends the run with status 0.",
            log_on_dev_full},
        {"full copy of the log does not fit",
            "On an 8 MiB file system with a 3 MiB log and about 2 MiB free, the first record says once \"Snapshot "
            "not refreshed: a full copy of the log needs 3.0 MiB and 2.0 MiB is free; trying again at most once a "
            "minute\", records go on with copy outcome 0 while the process writes under 64 KiB over four of them "
            "(no copy is tried), and as soon as a filler is removed the snapshot is refreshed (outcome 1) without "
            "waiting the minute, ending as the log without its newest record.",
            full_copy_does_not_fit},
        {"log ends in a partial line",
            "With a log ending in \"17000\" and no line end, a record's piece, the first record is followed by "
            "\"The log ended in a record cut short (\"17000\"); it is cut back to its last whole record\", the piece "
            "is cut off in the same append so no false record is made, and the snapshot is the log without its "
            "newest record.",
            [](fault_run& run) {
                log_ends_in_a_partial_line(run, "17000",
                    "The log ended in a record cut short (\"17000\"); it is cut back to its last whole record", "");
            }},
        {"log ends in another program's text",
            "With a log ending in \"antenna moved\" and no line end, the first record is followed by \"The log ended "
            "in an incomplete line; the record starts a line of its own\", the log gets CR LF before it so the text "
            "stays a line of its own, and the snapshot is the log without its newest record.",
            [](fault_run& run) {
                log_ends_in_a_partial_line(run, "antenna moved",
                    "The log ended in an incomplete line; the record starts a line of its own", "antenna moved\r\n");
            }},
        {"log replaced by a link while recording",
            "Somebody swaps the log for a symbolic link to another file (mode 600, ending like a record cut short) "
            "while the logger records, then puts the log back: every record meanwhile fails with \"A symbolic link, "
            "which the logger does not follow\", the other file keeps its bytes and mode and never shows in the "
            "snapshot, and once the log is back every later record is appended to it, the log holding each record "
            "not reported as failed once.",
            log_swapped_for_a_link},
        {"links where the snapshot and the unit history go",
            "With symbolic links to other files where the snapshot and the unit history go, the console says once "
            "that the unit's identity could not be appended and once that the snapshot was not refreshed, each "
            "because of the link; the records go into the log, the linked files keep their bytes, and once the "
            "snapshot's link is removed the snapshot is made at once.",
            links_where_the_snapshot_and_unit_history_go},
        {"snapshot read while logging",
            "A reader opening and reading the snapshot in a tight loop for the whole run only ever finds whole "
            "records that are a prefix of the final log.",
            snapshot_read_while_logging},
    };
    return rows;
}

} // namespace faults
