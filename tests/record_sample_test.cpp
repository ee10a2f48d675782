// Recording against a real throwaway folder: the log's bytes, the snapshot as the log stood
// before each record, the console line, and what a failing snapshot or log does.
#include "recording/record_sample.h"

#include "fakes/fake_platform.h"
#include "case_name.h"
#include "test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

using testing::HasSubstr;

namespace {

const char* const log_file = "RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_file = "RIOMETER-DATA/riometer_HLV.out";

class recording : public testing::Test {
protected:
    void SetUp() override { reset_platform(); }

    static std::string record(int value)
    {
        testing::internal::CaptureStdout();
        record_sample(value);
        return testing::internal::GetCapturedStdout();
    }

    test_folder folder;
};

TEST_F(recording, first_record_without_a_log_creates_it_and_has_no_snapshot_yet)
{
    EXPECT_EQ(record(512), "1765637000 512  0|\n");
    EXPECT_EQ(folder.read(log_file), "1765637000 512\r\n");
    EXPECT_FALSE(std::filesystem::exists(snapshot_file));

    EXPECT_EQ(record(513), "1765637001 513  1|\n");
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 512\r\n");
}

TEST_F(recording, snapshot_is_the_log_without_its_newest_line_after_every_record)
{
    const int values[] = {0, -1, 32767, -32768, 7};
    std::string log_before;
    for (const int value : values) {
        record(value);
        const std::string log = folder.read(log_file);
        if (!log_before.empty()) {
            EXPECT_EQ(folder.read(snapshot_file), log_before);
        }
        log_before = log;
    }
    EXPECT_EQ(folder.read(log_file),
        "1765637000 0\r\n"
        "1765637001 -1\r\n"
        "1765637002 32767\r\n"
        "1765637003 -32768\r\n"
        "1765637004 7\r\n");
}

TEST_F(recording, time_stamps_are_written_in_full_beyond_32_bits)
{
    platform().calendar_now = 4102444800; // 2100-01-01
    EXPECT_EQ(record(-5), "4102444800 -5  0|\n");
    EXPECT_EQ(folder.read(log_file), "4102444800 -5\r\n");
}

TEST_F(recording, failed_copy_shows_outcome_0_keeps_the_old_snapshot_and_still_appends)
{
    record(1);
    record(2);
    platform().copy_fails = true;

    EXPECT_EQ(record(3), "1765637002 3  0|\n");
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n");
    EXPECT_EQ(folder.read(log_file), "1765637000 1\r\n1765637001 2\r\n1765637002 3\r\n");

    platform().copy_fails = false;
    EXPECT_EQ(record(4), "1765637003 4  1|\n");
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n1765637001 2\r\n1765637002 3\r\n");
}

struct append_failure_case {
    const char* legend;
    int error;
    const char* reason;
};

class append_failures : public recording, public testing::WithParamInterface<append_failure_case> { };

TEST_P(append_failures, are_reported_with_the_system_reason_and_the_next_record_goes_on)
{
    const append_failure_case& row = GetParam();
    platform().append_error = row.error;

    EXPECT_EQ(record(9),
        std::string("1765637000 9  0|\nCould not append the record to RIOMETER-DATA/riometer_HLV.txt: ") + row.reason
            + "\n")
        << row.legend;

    platform().append_error = 0;
    EXPECT_EQ(record(10), "1765637001 10  0|\n") << row.legend;
    EXPECT_EQ(folder.read(log_file), "1765637001 10\r\n") << row.legend;
}

INSTANTIATE_TEST_SUITE_P(recording, append_failures,
    testing::Values(append_failure_case{"disk full", ENOSPC, "No space left on device"},
        append_failure_case{"file size limit", EFBIG, "File too large"},
        append_failure_case{"flush to storage failed", EIO, "Input/output error"},
        append_failure_case{"access refused", EACCES, "Permission denied"}),
    name_from_legend());

TEST_F(recording, missing_folder_is_reported_and_never_created)
{
    folder.remove("RIOMETER-DATA");

    EXPECT_EQ(record(9),
        "1765637000 9  0|\n"
        "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists("RIOMETER-DATA"));
}

} // namespace
