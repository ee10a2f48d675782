// The snapshot refresh against real files: after every record the snapshot must hold exactly the
// log as it stood before that record, whether the logger could append just the missing bytes or
// had to copy the whole log because another program changed one of the files in between.
#include "recording/record_sample.h"

#include "case_name.h"
#include "test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <chrono>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const log_file = "RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_file = "RIOMETER-DATA/riometer_HLV.out";

// Makes one record; its copy outcome as the console line shows it ('0' or '1').
char record(int value)
{
    testing::internal::CaptureStdout();
    record_sample(value);
    const std::string line = testing::internal::GetCapturedStdout();
    const std::size_t bar = line.find('|');
    return bar == std::string::npos || bar == 0 ? '?' : line[bar - 1];
}

ino_t inode_of(const char* path)
{
    struct stat status = {};
    return stat(path, &status) == 0 ? status.st_ino : 0;
}

std::string without_last_line(const std::string& text)
{
    const std::size_t end = text.rfind('\n', text.size() - 2);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Sets or clears the immutable flag, which makes every write, rename and removal of the file fail,
// even for root; false where the file system or the user cannot.
bool set_immutable(const char* path, bool immutable)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return done;
}

struct interference_case {
    const char* legend;
    void (*between_records)(test_folder& folder); // what another program does before the last record
    bool only_the_new_bytes_expected;             // the snapshot is appended to in place
};

// Rows name themselves in the test output.
void PrintTo(const interference_case& row, std::ostream* out)
{
    *out << row.legend;
}

// Every test starts as a new run would: knowing nothing of the files it finds.
class fresh_run : public testing::Test {
protected:
    void SetUp() override { start_recording_afresh(); }

    test_folder folder;
};

class snapshot_refresh : public fresh_run, public testing::WithParamInterface<interference_case> { };

TEST_P(snapshot_refresh, leaves_the_snapshot_equal_to_a_full_copy_of_the_log_as_it_stood)
{
    const interference_case& row = GetParam();
    folder.write(snapshot_file, "a stale snapshot from an earlier run\r\n");
    EXPECT_EQ(record(1), '0') << "no log to copy yet";
    EXPECT_EQ(record(2), '1');
    EXPECT_EQ(record(3), '1');
    ASSERT_EQ(folder.read(snapshot_file), without_last_line(folder.read(log_file)));

    row.between_records(folder);
    const std::string log_before = folder.read(log_file);
    const ino_t snapshot_before = inode_of(snapshot_file);
    EXPECT_EQ(record(4), '1') << row.legend;

    EXPECT_EQ(folder.read(snapshot_file), log_before) << row.legend;
    EXPECT_EQ(folder.read(log_file).substr(0, log_before.size()), log_before) << row.legend;
    // A full copy renames a new file into place; an append keeps the file.
    EXPECT_EQ(inode_of(snapshot_file) == snapshot_before, row.only_the_new_bytes_expected) << row.legend;
}

INSTANTIATE_TEST_SUITE_P(posix, snapshot_refresh,
    testing::Values(interference_case{"nobody else touches the files", [](test_folder&) {}, true},
        interference_case{"snapshot replaced",
            [](test_folder& folder) {
                folder.write("RIOMETER-DATA/other", "1765637000 1\r\n");
                std::filesystem::rename(folder.root() / "RIOMETER-DATA/other", folder.root() / snapshot_file);
            },
            false},
        interference_case{"snapshot truncated",
            [](test_folder&) { ASSERT_EQ(truncate(snapshot_file, 5), 0) << std::strerror(errno); }, false},
        interference_case{
            "snapshot appended to", [](test_folder& folder) { folder.append(snapshot_file, "9 9\r\n"); }, false},
        interference_case{"log touched",
            [](test_folder&) {
                const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, log_file, times, 0), 0) << std::strerror(errno);
            },
            false},
        interference_case{"an earlier record of the log rewritten in place",
            [](test_folder&) {
                // Past the file system's clock tick, as another program would be, so that the
                // rewrite shows in the log's modification time; its size stays the same.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const int fd = open(log_file, O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0) << std::strerror(errno);
                EXPECT_EQ(pwrite(fd, "9", 1, 11), 1) << std::strerror(errno); // the first record's value
                close(fd);
            },
            false},
        interference_case{"log appended to by another program",
            [](test_folder& folder) { folder.append(log_file, "1765637999 -1\r\n"); }, false},
        interference_case{"log replaced by a longer one",
            [](test_folder& folder) {
                folder.write("RIOMETER-DATA/other", folder.read(log_file) + "1765637999 -1\r\n");
                std::filesystem::rename(folder.root() / "RIOMETER-DATA/other", folder.root() / log_file);
            },
            false},
        interference_case{"snapshot removed", [](test_folder& folder) { folder.remove(snapshot_file); }, false}),
    name_from_legend());

TEST_F(fresh_run, copies_the_whole_log_once_the_snapshot_can_be_written_again_after_a_failed_refresh)
{
    record(1);
    record(2);
    record(3);
    if (!set_immutable(snapshot_file, true))
        GTEST_SKIP() << "this file system or user cannot make the snapshot unwritable";

    EXPECT_EQ(record(4), '0');
    EXPECT_EQ(record(5), '0');
    ASSERT_TRUE(set_immutable(snapshot_file, false));
    EXPECT_EQ(record(6), '1');

    EXPECT_EQ(folder.read(snapshot_file), without_last_line(folder.read(log_file)));
    EXPECT_EQ(folder.lines(log_file).size(), 6u);
}

// Makes one record; the whole console text it showed.
std::string record_shown(int value)
{
    testing::internal::CaptureStdout();
    record_sample(value);
    return testing::internal::GetCapturedStdout();
}

struct not_a_file_case {
    const char* legend;
    const char* path;                      // where something other than a file stands
    void (*make)(const std::string& path); // what stands there
    const char* said;                      // what the first record says of it
};

// Rows name themselves in the test output.
void PrintTo(const not_a_file_case& row, std::ostream* out)
{
    *out << row.legend;
}

void make_fifo(const std::string& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
}

void make_folder(const std::string& path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << std::strerror(errno);
}

// A link to the log where the snapshot goes: followed, a refresh would write into the log itself.
void make_link_to_the_log(const std::string& path)
{
    std::filesystem::create_symlink("riometer_HLV.txt", path);
}

class not_a_file : public fresh_run, public testing::WithParamInterface<not_a_file_case> { };

// A FIFO nobody reads, a folder: never opened for writing, so a record never waits on one (a hang
// here ends the test by its time limit); the record says why and the logging goes on.
TEST_P(not_a_file, in_place_of_a_data_file_fails_the_record_at_once_and_stays_as_it_was)
{
    const not_a_file_case& row = GetParam();
    folder.write(log_file, "1765637000 1\r\n");
    row.make(row.path);
    struct stat before = {};
    ASSERT_EQ(lstat(row.path, &before), 0);

    EXPECT_THAT(record_shown(2), testing::HasSubstr(row.said));
    EXPECT_THAT(record_shown(3), testing::Not(testing::HasSubstr(row.said))) << "said once";

    struct stat after = {};
    ASSERT_EQ(lstat(row.path, &after), 0) << row.legend << " was removed";
    EXPECT_EQ(after.st_ino, before.st_ino) << row.legend << " was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(posix, not_a_file,
    testing::Values(
        not_a_file_case{"snapshot a folder", snapshot_file, make_folder,
            "Snapshot not refreshed: RIOMETER-DATA/riometer_HLV.out: Not a regular file; trying again after "
            "2 s, waiting twice as long each time, up to a minute\n"},
        not_a_file_case{"snapshot a FIFO", snapshot_file, make_fifo,
            "Snapshot not refreshed: RIOMETER-DATA/riometer_HLV.out: Not a regular file"},
        not_a_file_case{"the snapshot's new file a FIFO", "RIOMETER-DATA/riometer_HLV.out.new", make_fifo,
            "Snapshot not refreshed: RIOMETER-DATA/riometer_HLV.out: Not a regular file"},
        not_a_file_case{"snapshot a link to the log", snapshot_file, make_link_to_the_log,
            "Snapshot not refreshed: RIOMETER-DATA/riometer_HLV.out: A symbolic link, which the logger does not "
            "follow"}),
    name_from_legend());

TEST_F(fresh_run, log_that_is_a_fifo_fails_every_record_at_once_and_is_never_copied)
{
    ASSERT_EQ(mkfifo(log_file, 0666), 0) << std::strerror(errno);

    for (int value = 1; value <= 2; ++value) {
        EXPECT_EQ(record_shown(value).substr(11),
            std::to_string(value)
                + "  0|\nCould not append the record to RIOMETER-DATA/riometer_HLV.txt: Not a regular "
                  "file\n");
    }
    EXPECT_FALSE(std::filesystem::exists(snapshot_file));
}

// A link in place of the log, to a file the logger was never given: every record fails at once
// and says why, the file it names is neither written nor copied into a snapshot, and once the link
// is gone the records make a new log.
TEST_F(fresh_run, log_that_is_a_link_fails_every_record_and_what_it_names_is_never_written_or_copied)
{
    folder.write("elsewhere", "1765637000 12"); // an append through the link would cut this back
    std::filesystem::create_symlink("../elsewhere", log_file);

    for (int value = 1; value <= 2; ++value) {
        EXPECT_EQ(record_shown(value).substr(11),
            std::to_string(value)
                + "  0|\nCould not append the record to RIOMETER-DATA/riometer_HLV.txt: A symbolic link, which "
                  "the logger does not follow\n");
    }
    EXPECT_EQ(folder.read("elsewhere"), "1765637000 12");
    EXPECT_FALSE(std::filesystem::exists(snapshot_file));

    folder.remove(log_file);
    EXPECT_EQ(record_shown(3).substr(11), "3  0|\n");
    EXPECT_EQ(record_shown(4).substr(11), "4  1|\n");
    EXPECT_EQ(folder.lines(log_file).size(), 2u);
    EXPECT_EQ(folder.read("elsewhere"), "1765637000 12");
}

TEST_F(fresh_run, folder_where_the_snapshot_goes_is_copied_over_as_soon_as_it_is_removed)
{
    record(1);
    folder.make_directory(snapshot_file);
    EXPECT_EQ(record(2), '0');
    EXPECT_EQ(record(3), '0');

    folder.remove(snapshot_file);
    EXPECT_EQ(record(4), '1') << "tried again at once, not after a minute";
    EXPECT_EQ(folder.read(snapshot_file), without_last_line(folder.read(log_file)));
}

// A new run knows nothing of the files it finds: its first refresh copies the whole log.
TEST_F(fresh_run, first_record_replaces_a_stale_snapshot_with_the_whole_log)
{
    folder.write(log_file, "1765637000 1\r\n1765637001 2\r\n");
    folder.write(snapshot_file, "1765637000 1\r\n");

    EXPECT_EQ(record(3), '1');
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n1765637001 2\r\n");
}

// The first record's refresh copies the log with the piece a kill left; its append cuts the piece
// off. Appending only the missing bytes to that copy would glue the piece onto the next record.
TEST_F(fresh_run, log_cut_back_to_its_last_whole_record_is_copied_whole_at_the_next_record)
{
    folder.write(log_file, "1765637000 1\r\n17656");

    EXPECT_EQ(record(2), '1');
    EXPECT_EQ(record(3), '1');
    const std::string log = folder.read(log_file);
    ASSERT_EQ(log.substr(0, 14), "1765637000 1\r\n");
    EXPECT_EQ(log.find("17656\r"), std::string::npos) << "the piece made a record: " << log;
    EXPECT_EQ(folder.read(snapshot_file), without_last_line(log));
}

} // namespace
