// Recording against a real throwaway folder: the log's bytes, the snapshot as the log stood
// before each record, the console line, and what a failing snapshot or log, a log ending mid-line
// (in a record's piece or in other text) and a stepped calendar clock do.
#include "recording/record_sample.h"

#include "console/console.h"
#include "fakes/fake_platform.h"
#include "recording/last_line.h"
#include "recording/snapshot.h"
#include "case_name.h"
#include "test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

const char* const log_file = "RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_file = "RIOMETER-DATA/riometer_HLV.out";

class recording : public testing::Test {
protected:
    void SetUp() override
    {
        reset_console();
        start_recording_afresh();
    }

    // Makes one record a pass after the one before; what the console showed for it.
    std::string record(int value)
    {
        clock.advance(1100);
        platform.console.clear();
        record_sample(value);
        return platform.console;
    }

    test_folder folder;
    fake_clock clock;
    fake_platform platform{clock};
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
    clock.calendar_at_zero = 4102444799; // 2100-01-01 a second after zero
    EXPECT_EQ(record(-5), "4102444800 -5  0|\n");
    EXPECT_EQ(folder.read(log_file), "4102444800 -5\r\n");
}

TEST_F(recording, snapshot_held_by_a_reader_shows_outcome_0_at_every_record_and_is_refreshed_once_released)
{
    record(1);
    record(2);
    platform.copy_error = EBUSY; // another program holds the snapshot open against writing

    EXPECT_EQ(record(3), "1765637002 3  0|\n");
    EXPECT_EQ(record(4), "1765637003 4  0|\n");
    EXPECT_EQ(platform.copies, 3) << "a held snapshot is tried again at every record";
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n");
    EXPECT_EQ(folder.read(log_file), "1765637000 1\r\n1765637001 2\r\n1765637002 3\r\n1765637003 4\r\n");

    // Released: the very next record refreshes it.
    platform.copy_error = 0;
    EXPECT_EQ(record(5), "1765637004 5  1|\n");
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n1765637001 2\r\n1765637002 3\r\n1765637003 4\r\n");
}

struct copy_failure_case {
    const char* legend;
    int error;
    const char* reason;
};

// Rows name themselves in the test output.
void PrintTo(const copy_failure_case& row, std::ostream* out)
{
    *out << row.legend;
}

class copy_failures : public recording, public testing::WithParamInterface<copy_failure_case> { };

const std::string retry_said = "; trying again after 2 s, waiting twice as long each time, up to a minute\n";

// A full copy that fails is not made again at every record only to be thrown away: the reason is
// said once, and the copy is tried again after 2 s, then after twice as long each time up to a
// minute, or at once when something at the snapshot's place changes. A fault that lasts seconds
// leaves the snapshot old for seconds; one that lasts costs a copy a minute.
TEST_P(copy_failures, are_said_once_and_tried_again_ever_less_often_or_once_the_place_changes)
{
    const copy_failure_case& row = GetParam();
    record(1);
    platform.copy_error = row.error;

    EXPECT_EQ(record(2),
        std::string("Snapshot not refreshed: RIOMETER-DATA/riometer_HLV.out: ") + row.reason + retry_said
            + "1765637001 2  0|\n");
    // A record every 1.1 s: each try comes with the first record after its wait.
    std::vector<std::uint64_t> waits_ms;
    std::uint64_t tried_at = clock.monotonic_ms;
    int copies = platform.copies;
    std::string shown;
    for (int value = 3; waits_ms.size() < 7; ++value) {
        shown += record(value);
        if (platform.copies == copies)
            continue;
        waits_ms.push_back(clock.monotonic_ms - tried_at);
        tried_at = clock.monotonic_ms;
        copies = platform.copies;
    }
    EXPECT_EQ(waits_ms, (std::vector<std::uint64_t>{2200, 4400, 8800, 16500, 33000, 60500, 60500}));
    EXPECT_THAT(shown, testing::Not(HasSubstr("Snapshot not refreshed"))) << "said once";

    ++platform.snapshot_place; // whatever was in the way has gone
    platform.copy_error = 0;
    EXPECT_THAT(record(1000), testing::EndsWith(" 1000  1|\n")) << "tried at once";
    EXPECT_EQ(platform.copies, copies + 1);
    const std::string log = folder.read(log_file);
    EXPECT_EQ(folder.read(snapshot_file), log.substr(0, log.rfind('\n', log.size() - 2) + 1));
}

INSTANTIATE_TEST_SUITE_P(recording, copy_failures,
    testing::Values(copy_failure_case{"a folder where the snapshot goes", not_a_regular_file, "Not a regular file"},
        copy_failure_case{"snapshot may not be replaced", EPERM, "Operation not permitted"},
        copy_failure_case{"access refused", EACCES, "Permission denied"},
        copy_failure_case{"read-only file system", EROFS, "Read-only file system"},
        copy_failure_case{"device error", EIO, "Input/output error"}),
    name_from_legend());

TEST_F(recording, full_copy_failing_for_another_reason_says_the_new_reason_once)
{
    record(1);
    platform.copy_error = EACCES;
    record(2);
    clock.advance(full_copy_retry_ms);
    platform.copy_error = not_a_regular_file;

    EXPECT_EQ(record(3),
        "Snapshot not refreshed: RIOMETER-DATA/riometer_HLV.out: Not a regular file" + retry_said
            + "1765637062 3  0|\n");
    EXPECT_EQ(record(4), "1765637063 4  0|\n");
}

struct append_failure_case {
    const char* legend;
    int error;
    const char* reason;
};

// Rows name themselves in the test output.
void PrintTo(const append_failure_case& row, std::ostream* out)
{
    *out << row.legend;
}

class append_failures : public recording, public testing::WithParamInterface<append_failure_case> { };

TEST_P(append_failures, are_reported_with_the_system_reason_and_the_next_record_goes_on)
{
    const append_failure_case& row = GetParam();
    platform.append_error = row.error;

    EXPECT_EQ(record(9),
        std::string("1765637000 9  0|\nCould not append the record to RIOMETER-DATA/riometer_HLV.txt: ") + row.reason
            + "\n");

    platform.append_error = 0;
    EXPECT_EQ(record(10), "1765637001 10  0|\n");
    EXPECT_EQ(folder.read(log_file), "1765637001 10\r\n");
}

INSTANTIATE_TEST_SUITE_P(recording, append_failures,
    testing::Values(append_failure_case{"disk full", ENOSPC, "No space left on device"},
        append_failure_case{"file size limit", EFBIG, "File too large"},
        append_failure_case{"flush to storage failed", EIO, "Input/output error"},
        append_failure_case{"access refused", EACCES, "Permission denied"},
        append_failure_case{"log not a regular file", not_a_regular_file, "Not a regular file"}),
    name_from_legend());

const std::string folder_remedy = "The data folder RIOMETER-DATA does not exist, and the logger does not make it; "
                                  "make it (mkdir \"RIOMETER-DATA\") and the records from then on go into it\n";

TEST_F(recording, missing_folder_is_reported_at_every_record_with_how_to_make_it_once)
{
    folder.remove("RIOMETER-DATA");

    EXPECT_EQ(record(9),
        "1765637000 9  0|\n"
        "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: No such file or directory\n"
            + folder_remedy);
    EXPECT_EQ(record(10),
        "1765637001 10  0|\n"
        "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists("RIOMETER-DATA"));

    folder.make_directory("RIOMETER-DATA");
    EXPECT_EQ(record(11), "1765637002 11  0|\n");
    EXPECT_EQ(folder.read(log_file), "1765637002 11\r\n");

    // Gone again: told again how to make it.
    folder.remove("RIOMETER-DATA");
    EXPECT_EQ(record(12),
        "1765637003 12  0|\n"
        "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: No such file or directory\n"
            + folder_remedy);
}

TEST_F(recording, folder_another_logger_has_taken_is_left_alone)
{
    record(1);
    record(2);
    const int copies = platform.copies;
    platform.lock = folder_lock::held_by_another;
    platform.lock_holder = 4321;

    EXPECT_EQ(record(3),
        "1765637002 3  0|\n"
        "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: another logger (process 4321) records into "
        "its folder\n");
    platform.lock_holder = 0;
    EXPECT_EQ(record(4),
        "1765637003 4  0|\n"
        "Could not append the record to RIOMETER-DATA/riometer_HLV.txt: another logger records into its folder\n");
    EXPECT_EQ(platform.copies, copies) << "the snapshot is the other logger's";
    EXPECT_EQ(folder.read(log_file), "1765637000 1\r\n1765637001 2\r\n");
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n");
}

struct last_line_case {
    const char* legend;
    std::string last_line; // what a kill or another program left after the log's last LF
    std::string said;
    std::string log_after; // after two records
};

void PrintTo(const last_line_case& row, std::ostream* out)
{
    *out << row.legend;
}

class last_lines : public recording, public testing::WithParamInterface<last_line_case> { };

TEST_P(last_lines, never_become_a_record_and_are_said_once)
{
    const last_line_case& row = GetParam();
    folder.write(log_file, "1765630000 17\r\n" + row.last_line);

    EXPECT_EQ(record(11), "1765637000 11  1|\n" + row.said + "\n");
    // Once whole again, records go on as ever.
    EXPECT_EQ(record(12), "1765637001 12  1|\n");
    EXPECT_EQ(folder.read(log_file), "1765630000 17\r\n" + row.log_after + "1765637000 11\r\n1765637001 12\r\n");
}

INSTANTIATE_TEST_SUITE_P(recording, last_lines,
    testing::Values(
        last_line_case{"a record cut short", "17656299",
            "The log ended in a record cut short (\"17656299\"); it is cut back to its last whole record", ""},
        last_line_case{"a record with CR only", "1765629999 -3\r",
            "The log ended in a record cut short (\"1765629999 -3\"); it is cut back to its last whole record", ""},
        last_line_case{"foreign text", "antenna moved",
            "The log ended in an incomplete line; the record starts a line of its own", "antenna moved\r\n"}),
    name_from_legend());

// What a kill or a power cut can leave of a record "<time stamp> <value>\r\n", against what
// other programs may leave at the log's end. Only the first kind is ever cut back.
struct piece_case {
    const char* legend;
    std::string piece;
    bool record_cut_short;
};

void PrintTo(const piece_case& row, std::ostream* out)
{
    *out << row.legend;
}

class record_pieces : public testing::TestWithParam<piece_case> { };

TEST_P(record_pieces, are_told_from_other_text)
{
    EXPECT_EQ(is_record_cut_short(GetParam().piece), GetParam().record_cut_short);
}

INSTANTIATE_TEST_SUITE_P(recording, record_pieces,
    testing::Values(piece_case{"one digit", "1", true}, piece_case{"a cut time stamp", "176563", true},
        piece_case{"a time stamp and its space", "1765637000 ", true}, piece_case{"a cut value", "1765637000 12", true},
        piece_case{"a minus sign", "1765637000 -", true}, piece_case{"a cut negative value", "1765637000 -12", true},
        piece_case{"a whole record without its line end", "1765637000 12345", true},
        piece_case{"a record with CR only", "1765637000 12345\r", true},
        piece_case{"the longest record without LF", "-9223372036854775808 -2147483648\r", false},
        piece_case{"the longest positive record without LF", "9223372036854775807 -2147483648\r", true},
        piece_case{"as long as the longest record line", "92233720368547758070 -21474836480\r", false},
        piece_case{"a lone CR", "\r", false}, piece_case{"a space first", " 12", false},
        piece_case{"a minus sign first", "-12", false}, piece_case{"a minus sign without a space", "12-3", false},
        piece_case{"two spaces", "1765637000 12 3", false}, piece_case{"two minus signs", "1765637000 --1", false},
        piece_case{"a minus sign after a digit", "1765637000 1-", false},
        piece_case{"CR in the middle", "1765\r637000", false}, piece_case{"two CRs", "1765637000 1\r\r", false},
        piece_case{"a tab", "1765637000\t12", false}, piece_case{"a letter", "1765637000 12a", false},
        piece_case{"a NUL", std::string("1765\0", 5), false}),
    name_from_legend());

// What an append that must start a line of its own does about the end of the file, given the
// file's last bytes as both platforms and the fake read them.
struct mend_case {
    const char* legend;
    std::string tail; // the file's last longest_record_line bytes, or all of it
    mid_line handling;
    last_line_mend::kind done;
    std::size_t cut;   // bytes cut off the end
    std::string shown; // the piece as the console shows it
};

void PrintTo(const mend_case& row, std::ostream* out)
{
    *out << row.legend;
}

class last_line_mends : public testing::TestWithParam<mend_case> { };

TEST_P(last_line_mends, cut_back_only_a_record_piece_and_end_any_other_last_line)
{
    const mend_case& row = GetParam();
    last_line_mend mend;
    mend.done = last_line_mend::kind::line_end_added; // left over from an earlier append: never kept
    EXPECT_EQ(plan_last_line_mend(row.tail, row.handling, mend), row.cut);
    EXPECT_EQ(mend.done, row.done);
    EXPECT_EQ(std::string(mend.piece), row.shown);
}

constexpr auto cut_back = mid_line::cut_back_record_piece;
constexpr auto end_it = mid_line::end_it;
using mend_kind = last_line_mend::kind;

INSTANTIATE_TEST_SUITE_P(recording, last_line_mends,
    testing::Values(mend_case{"an empty file", "", cut_back, mend_kind::none, 0, ""},
        mend_case{"a file ending in a line end", "1765637000 5\r\n", cut_back, mend_kind::none, 0, ""},
        mend_case{"a file that is one record's piece", "17656", cut_back, mend_kind::record_piece_cut, 5, "17656"},
        mend_case{"a piece after the last line end", "0 5\r\n1765637001 1", cut_back, mend_kind::record_piece_cut, 12,
            "1765637001 1"},
        mend_case{"a piece with its CR", "0 5\r\n1765637001 11\r", cut_back, mend_kind::record_piece_cut, 14,
            "1765637001 11"},
        mend_case{"another program's text", "0 5\r\nantenna moved", cut_back, mend_kind::line_end_added, 0, ""},
        mend_case{"a last line longer than any record", "3456789012345678901234567890123456", cut_back,
            mend_kind::line_end_added, 0, ""},
        mend_case{
            "a record's piece where nothing is cut back", "0 5\r\n17656", end_it, mend_kind::line_end_added, 0, ""}),
    name_from_legend());

struct clock_step_case {
    const char* legend;
    std::int64_t step_s; // the calendar clock set this far between the two records
    std::optional<std::string> line;
};

// Rows name themselves in the test output.
void PrintTo(const clock_step_case& row, std::ostream* out)
{
    *out << row.legend;
}

class clock_steps : public recording, public testing::WithParamInterface<clock_step_case> { };

TEST_P(clock_steps, between_two_records_are_said_once_and_the_record_keeps_the_calendar_time)
{
    const clock_step_case& row = GetParam();
    record(1);
    clock.step_calendar(row.step_s);
    const std::string stamp = std::to_string(1765637001 + row.step_s);

    EXPECT_EQ(record(2), row.line.value_or("") + stamp + " 2  1|\n");
    EXPECT_EQ(record(3), std::to_string(1765637002 + row.step_s) + " 3  1|\n");
    EXPECT_THAT(folder.read(log_file), HasSubstr(stamp + " 2\r\n"));
}

INSTANTIATE_TEST_SUITE_P(recording, clock_steps,
    testing::Values(clock_step_case{"no step", 0, std::nullopt},
        clock_step_case{"two seconds forward is not said", 2, std::nullopt},
        clock_step_case{"two seconds back is not said", -2, std::nullopt},
        clock_step_case{"three seconds back is said", -3, "System clock stepped back 3 s since the previous record\n"},
        clock_step_case{"a day forward", 86400, "System clock stepped forward 86400 s since the previous record\n"},
        clock_step_case{"an hour back", -3600, "System clock stepped back 3600 s since the previous record\n"}),
    name_from_legend());

TEST_F(recording, full_copy_that_does_not_fit_is_said_once_and_tried_again_after_a_minute)
{
    record(1);
    platform.copy_error = ENOSPC;
    platform.free_space = 10;
    start_recording_afresh(); // as at a new run: the next refresh must copy the whole log

    EXPECT_EQ(record(2),
        "Snapshot not refreshed: a full copy of the log needs 14 bytes and 10 bytes is free; "
        "trying again at most once a minute\n"
        "1765637001 2  0|\n");
    EXPECT_EQ(platform.copies, 1);
    EXPECT_EQ(record(3), "1765637002 3  0|\n");
    EXPECT_EQ(platform.copies, 1) << "tried again at once, while the file system said nothing had changed";

    clock.advance(full_copy_retry_ms);
    EXPECT_EQ(record(4), "1765637063 4  0|\n");
    EXPECT_EQ(platform.copies, 2) << "a minute later it is tried again, without saying why again";

    platform.copy_error = 0;
    clock.advance(full_copy_retry_ms);
    EXPECT_EQ(record(5), "1765637124 5  1|\n");
    EXPECT_EQ(folder.read(snapshot_file), "1765637000 1\r\n1765637001 2\r\n1765637002 3\r\n1765637063 4\r\n");
}

TEST_F(recording, full_copy_waiting_for_room_is_tried_as_soon_as_the_file_system_has_room)
{
    record(1);
    start_recording_afresh();
    platform.copy_error = ENOSPC;
    platform.free_space = 0;
    record(2);
    record(3);
    EXPECT_EQ(platform.copies, 1);

    platform.copy_error = 0;
    platform.free_space = 1 << 20;
    EXPECT_EQ(record(4), "1765637003 4  1|\n");
    EXPECT_EQ(platform.copies, 2);
}

TEST_F(recording, record_reaches_the_log_while_the_console_takes_no_output)
{
    record(1);
    platform.console_takes_output = false;
    record(2);
    record(3);
    platform.console_takes_output = true;

    EXPECT_EQ(record(4), "Console was not taking output: 2 lines not shown\n1765637003 4  1|\n");
    EXPECT_EQ(folder.read(log_file), "1765637000 1\r\n1765637001 2\r\n1765637002 3\r\n1765637003 4\r\n");
}

} // namespace
