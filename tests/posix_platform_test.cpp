// The POSIX platform's files against the real kernel: the snapshot copy and each of its ways of
// copying, the durable append (also after a partial line) and what a full disk, a file size limit
// or a small file system does to them, free space, and the data folder found at start. The
// console, keys and stop signals are tested in posix_console_test.cpp.
#include "platform/platform.h"
#include "platform/posix_copy.h"

#include "case_name.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Calls append_line_durably with a fresh last_line_mend each time and the cut_back_record_piece
// handling, and throws away what the mend records, so tests that only care about the returned
// error (0, an errno value such as ENOENT or EFBIG, or not_a_regular_file or symbolic_link) need
// not set one up.
int append_durably(const char* path, const char* bytes, std::size_t size)
{
    last_line_mend mend;
    return append_line_durably(path, bytes, size, mid_line::cut_back_record_piece, mend);
}

// Each test gets its own test_folder; the tests then name files by relative paths under
// RIOMETER-DATA, and folder.write, folder.read and folder.entries take the same paths.
class snapshot_copy : public testing::Test {
protected:
    test_folder folder;
};

TEST_F(snapshot_copy, replaces_the_destination_whole_and_leaves_no_other_file)
{
    // The old snapshot is longer than the log, so any of its tail left after the copy would show
    // in the comparison below.
    folder.write("RIOMETER-DATA/log", "1 1\r\n2 2\r\n");
    folder.write("RIOMETER-DATA/snap", "an older and much longer snapshot\r\n");

    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);

    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "1 1\r\n2 2\r\n");
    // Only the log and the snapshot may remain: a working file the copy made on the way must be
    // gone once it returns 0.
    EXPECT_EQ(folder.entries("RIOMETER-DATA").size(), 2u);
}

TEST_F(snapshot_copy, copies_a_log_larger_than_the_copy_buffer)
{
    // Lines are whole because the loop only tests the size between lines; values run from -500 to
    // 499, so negative ones appear too.
    std::string log;
    for (int i = 0; log.size() < 300 * 1024; ++i)
        log += std::to_string(1765637000 + i) + " " + std::to_string(i % 1000 - 500) + "\r\n";
    folder.write("RIOMETER-DATA/log", log);

    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), log);
}

TEST_F(snapshot_copy, gives_the_snapshot_the_logs_permissions)
{
    folder.write("RIOMETER-DATA/log", "1 1\r\n");
    // The mode is set after the write so the log's bits are known; the check below masks st_mode
    // with 0777 to drop the file type bits.
    chmod("RIOMETER-DATA/log", 0644);

    ASSERT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);
    struct stat copied = {};
    ASSERT_EQ(stat("RIOMETER-DATA/snap", &copied), 0);
    EXPECT_EQ(copied.st_mode & 0777, 0644u);
}

struct failing_copy_case {
    const char* legend;
    const char* source;
    const char* destination;
};

// Inherits snapshot_copy's folder, so each row starts from an empty test folder of its own.
class failing_copies : public snapshot_copy, public testing::WithParamInterface<failing_copy_case> { };

TEST_P(failing_copies, report_failure_and_leave_the_folder_as_it_was)
{
    const failing_copy_case& row = GetParam();
    // Three entries in RIOMETER-DATA: log, snap and a-folder, which holds a file so it cannot be
    // removed as an empty folder; every failing row must leave exactly these three and snap's old
    // text.
    folder.write("RIOMETER-DATA/log", "1 1\r\n");
    folder.write("RIOMETER-DATA/snap", "old\r\n");
    folder.make_directory("RIOMETER-DATA/a-folder");
    folder.write("RIOMETER-DATA/a-folder/keep", "x");

    EXPECT_NE(copy_file_replacing(row.source, row.destination), 0) << row.legend;

    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "old\r\n") << row.legend;
    EXPECT_EQ(folder.entries("RIOMETER-DATA").size(), 3u) << row.legend;
}

// One row each for a missing source, a missing destination folder, a destination that is a folder
// and a source that is a folder.
INSTANTIATE_TEST_SUITE_P(posix, failing_copies,
    testing::Values(failing_copy_case{"no source", "RIOMETER-DATA/missing", "RIOMETER-DATA/snap"},
        failing_copy_case{"destination folder missing", "RIOMETER-DATA/log", "RIOMETER-DATA/gone/snap"},
        failing_copy_case{"destination is a folder", "RIOMETER-DATA/log", "RIOMETER-DATA/a-folder"},
        failing_copy_case{"source is a folder", "RIOMETER-DATA/a-folder", "RIOMETER-DATA/snap"}),
    name_from_legend());

TEST_F(snapshot_copy, removes_the_new_file_that_a_killed_refresh_left_behind)
{
    folder.write("RIOMETER-DATA/log", "1 1\r\n");
    // A half-written file at the destination's name plus ".new" stands for a copy killed part way;
    // after a successful copy it must be gone, leaving two entries.
    folder.write("RIOMETER-DATA/snap.new", "half a sn");

    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);

    EXPECT_EQ(folder.entries("RIOMETER-DATA").size(), 2u);
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "1 1\r\n");
}

// Log-like bytes in which every line is different, so a chunk lost, repeated or put in the wrong
// place shows in the copy; exactly `size` bytes long.
std::string log_bytes(std::size_t size)
{
    std::string log;
    for (int i = 0; log.size() < size; ++i)
        log += std::to_string(1765637000 + i) + " " + std::to_string(i % 1000 - 500) + "\r\n";
    // The cut makes the size exact even when it ends mid-line, so a row can ask for, say, 4097
    // bytes, one more than a 4096-byte move.
    log.resize(size);
    return log;
}

// The source open for reading and an empty destination open for writing, for one way of copying.
class copy_files {
public:
    // The destination is created or truncated with mode 0644, so each way of copying starts
    // writing into an empty file; both descriptors are closed by the destructor.
    copy_files(const char* source, const char* destination)
        : from_(open(source, O_RDONLY | O_CLOEXEC)),
          to_(open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
    }
    ~copy_files()
    {
        close(from_);
        close(to_);
    }
    // Copying is deleted so that no two objects close the same pair of descriptors.
    copy_files(const copy_files&) = delete;
    copy_files& operator=(const copy_files&) = delete;
    int from() const { return from_; }
    int to() const { return to_; }

private:
    int from_;
    int to_;
};

struct copy_way_case {
    const char* legend;
    // Returns 0 when the copy is done, a positive errno value when it fails, or
    // copy_way_unavailable when this kernel or file system cannot copy that way.
    int (*copy)(int from, int to);
    std::size_t fixture_size; // one byte more than the way moves at once
};

class copy_ways : public testing::TestWithParam<copy_way_case> {
protected:
    test_folder folder;
};

TEST_P(copy_ways, copy_a_log_one_byte_larger_than_they_move_at_once)
{
    const copy_way_case& row = GetParam();
    const std::string log = log_bytes(row.fixture_size);
    folder.write("RIOMETER-DATA/log", log);
    int result = 0;
    {
        copy_files files("RIOMETER-DATA/log", "RIOMETER-DATA/snap");
        result = row.copy(files.from(), files.to());
    }
    // A way that is unavailable here skips the row rather than failing it.
    if (result == copy_way_unavailable)
        GTEST_SKIP() << "the kernel or the file system here does not offer copying " << row.legend;
    EXPECT_EQ(result, 0) << std::strerror(result);
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), log);
}

// Each size is one byte past what the way moves in one go, so the copy must take a full chunk and
// then a second of one byte: copy_buffer_size + 1 for the buffer, and 4097 for a 4096-byte kernel
// move.
INSTANTIATE_TEST_SUITE_P(posix, copy_ways,
    testing::Values(copy_way_case{"through a buffer", copy_through_buffer, copy_buffer_size + 1},
        copy_way_case{"inside the kernel", [](int from, int to) { return copy_in_kernel(from, to, 4096); }, 4097},
        copy_way_case{"the fastest way available", copy_contents, copy_buffer_size + 1}),
    name_from_legend());

// A file system of its own mounted over RIOMETER-DATA for the test: `type` with `options`, or an
// XFS image with reflink. Needs root; skips saying why when it cannot be had.
class mounted_folder {
public:
    // Without root it only records why, leaving mounted_ false; for "xfs" a shell makes a 320 MiB
    // image file, formats it with reflink and loop-mounts it over the folder's RIOMETER-DATA; any
    // other type goes straight to mount(2).
    mounted_folder(const test_folder& folder, const std::string& type, const std::string& options) : folder_(folder)
    {
        if (geteuid() != 0) {
            why_not_ = "mounting a file system needs root";
            return;
        }
        if (type == "xfs") {
            const std::string image = (folder.root() / "xfs.img").string();
            const std::string commands = "truncate -s 320M " + image + " && mkfs.xfs -q -m reflink=1 " + image
                + " && mount -o loop " + image + " " + (folder.root() / "RIOMETER-DATA").string();
            // The command -v test makes a missing mkfs.xfs a plain nonzero status, and all output
            // is discarded, so any failure on the way becomes a reason to skip.
            if (std::system(("command -v mkfs.xfs >/dev/null && (" + commands + ") >/dev/null 2>&1").c_str()) != 0) {
                why_not_
                    = "an XFS file system with reflink could not be made and mounted (needs mkfs.xfs from xfsprogs "
                      "and a loop device)";
                return;
            }
        } else if (mount("riometer-test", "RIOMETER-DATA", type.c_str(), 0, options.c_str()) != 0) {
            ADD_FAILURE() << "mounting " << type << " as root: " << std::strerror(errno);
            why_not_ = "no " + type + " to test on";
            return;
        }
        mounted_ = true;
    }
    ~mounted_folder()
    {
        // Only what was mounted is unmounted; MNT_DETACH detaches the mount at once even if files
        // on it are still open.
        if (mounted_)
            umount2((folder_.root() / "RIOMETER-DATA").c_str(), MNT_DETACH);
    }
    mounted_folder(const mounted_folder&) = delete;
    mounted_folder& operator=(const mounted_folder&) = delete;

    const std::optional<std::string>& why_not() const { return why_not_; }

private:
    // Held by reference, so the test_folder must outlive this object; the tests declare the folder
    // first, and locals are destroyed in reverse order, so the unmount comes before the folder
    // goes.
    const test_folder& folder_;
    bool mounted_ = false;
    std::optional<std::string> why_not_;
};

// XFS with reflink=1 is the file system made here to support cloning.
TEST(clone_way, shares_the_logs_blocks_where_the_file_system_can)
{
    test_folder folder;
    const mounted_folder xfs(folder, "xfs", "");
    if (xfs.why_not())
        GTEST_SKIP() << *xfs.why_not();
    const std::string log = log_bytes(300 * 1024);
    folder.write("RIOMETER-DATA/log", log);
    // Starts at -2, neither 0 nor a positive errno value, so a result that is never set cannot
    // pass; positive results are errno values and get their text in the message below.
    int result = -2;
    {
        copy_files files("RIOMETER-DATA/log", "RIOMETER-DATA/snap");
        result = clone_file(files.from(), files.to());
    }
    EXPECT_EQ(result, 0) << (result > 0 ? std::strerror(result) : "unavailable");
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), log);
}

TEST(clone_way, says_it_is_unavailable_and_writes_nothing_where_the_file_system_cannot)
{
    test_folder folder;
    // A 1 MiB tmpfs, which is expected here to refuse cloning.
    const mounted_folder tmpfs(folder, "tmpfs", "size=1m");
    if (tmpfs.why_not())
        GTEST_SKIP() << *tmpfs.why_not();
    folder.write("RIOMETER-DATA/log", log_bytes(4097));
    int result = 0;
    {
        copy_files files("RIOMETER-DATA/log", "RIOMETER-DATA/snap");
        result = clone_file(files.from(), files.to());
    }
    EXPECT_EQ(result, copy_way_unavailable);
    // Nothing was written: the destination is still the empty file copy_files made.
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "");
    // ... and the copy still happens, another way.
    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), log_bytes(4097));
}

struct copy_error_case {
    const char* legend;
    int error;
    int reported;
};

class copy_errors : public testing::TestWithParam<copy_error_case> { };

TEST_P(copy_errors, say_does_not_fit_one_way_and_keep_the_others)
{
    // Per the rows below, ENOSPC, EDQUOT and EFBIG all come back as ENOSPC, the single meaning
    // "does not fit", and any other error is passed on unchanged.
    EXPECT_EQ(copy_error_from(GetParam().error), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(posix, copy_errors,
    testing::Values(copy_error_case{"no space", ENOSPC, ENOSPC}, copy_error_case{"quota", EDQUOT, ENOSPC},
        copy_error_case{"file size limit", EFBIG, ENOSPC}, copy_error_case{"access refused", EACCES, EACCES},
        copy_error_case{"input output error", EIO, EIO}, copy_error_case{"read only", EROFS, EROFS}),
    name_from_legend());

TEST(snapshot_copy_limits, a_copy_past_the_file_size_limit_does_not_fit_and_keeps_the_old_snapshot)
{
    test_folder folder;
    // The log is 4097 bytes and the limit set in the child is 1024, so the snapshot cannot be
    // written whole.
    folder.write("RIOMETER-DATA/log", log_bytes(4097));
    folder.write("RIOMETER-DATA/snap", "old\r\n");
    // Runs in a child process because RLIMIT_FSIZE is process-wide and would also limit the
    // parent's own file writes afterwards.
    EXPECT_EXIT(
        {
            prepare_console(); // a write past the limit must fail, not end the process
            rlimit limit = {};
            limit.rlim_cur = limit.rlim_max = 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::_Exit(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap") == ENOSPC ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Back in the parent: the old snapshot stands and no working file is left beside it, so two
    // entries remain.
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "old\r\n");
    EXPECT_EQ(folder.entries("RIOMETER-DATA").size(), 2u);
}

// The log is never read through a link in its place, nor a snapshot written where a link stands:
// the file a link names is neither copied into the snapshot, for all to read, nor written.
TEST_F(snapshot_copy, never_reads_or_writes_through_a_link)
{
    folder.write("elsewhere", "0 0\r\n");
    folder.write("RIOMETER-DATA/log", "1 1\r\n2 2\r\n");
    folder.write("RIOMETER-DATA/snap", "1 1\r\n");
    // Both links name the file "elsewhere" one level above RIOMETER-DATA, whose text must stay "0
    // 0\r\n" through every call below.
    std::filesystem::create_symlink("../elsewhere", "RIOMETER-DATA/linked-log");
    std::filesystem::create_symlink("../elsewhere", "RIOMETER-DATA/linked-snap");
    file_state state;

    EXPECT_FALSE(read_file_state("RIOMETER-DATA/linked-log", state)) << "a link is no file of the logger's";
    // A link as the source is refused with the symbolic_link result and the snapshot keeps its
    // text.
    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/linked-log", "RIOMETER-DATA/snap"), symbolic_link);
    EXPECT_FALSE(append_file_range("RIOMETER-DATA/linked-log", 5, 0, "RIOMETER-DATA/snap"));
    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "1 1\r\n");
    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/linked-snap"), symbolic_link);
    EXPECT_FALSE(append_file_range("RIOMETER-DATA/log", 5, 5, "RIOMETER-DATA/linked-snap"));
    // The refused copy did not put a file in the link's place either: the link is still a link.
    EXPECT_TRUE(std::filesystem::is_symlink("RIOMETER-DATA/linked-snap"));
    EXPECT_EQ(folder.read("elsewhere"), "0 0\r\n");
}

// A link where the copy's new file goes (a left-over to remove, like any other) is removed itself:
// the file it names stays as it was.
TEST_F(snapshot_copy, removes_a_link_where_its_new_file_goes_and_leaves_what_it_names)
{
    folder.write("elsewhere", "0 0\r\n");
    folder.write("RIOMETER-DATA/log", "1 1\r\n");
    // A link where the copy puts its working file: it must be removed as a link, not opened and
    // written through.
    std::filesystem::create_symlink("../elsewhere", "RIOMETER-DATA/snap.new");

    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);

    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "1 1\r\n");
    EXPECT_EQ(folder.read("elsewhere"), "0 0\r\n");
    EXPECT_FALSE(std::filesystem::is_symlink("RIOMETER-DATA/snap.new"));
}

class durable_append : public testing::Test {
protected:
    test_folder folder;
};

// The first append creates the file; each record lands after the last one, with its CR LF kept.
TEST_F(durable_append, creates_the_file_and_appends_whole_records)
{
    EXPECT_EQ(append_durably("RIOMETER-DATA/log", "1 1\r\n", 5), 0);
    EXPECT_EQ(append_durably("RIOMETER-DATA/log", "2 -2\r\n", 6), 0);
    EXPECT_EQ(folder.read("RIOMETER-DATA/log"), "1 1\r\n2 -2\r\n");
}

TEST_F(durable_append, reports_why_a_file_cannot_be_opened)
{
    // The open's errno is returned as it stands: ENOENT when the folder on the path does not
    // exist.
    EXPECT_EQ(append_durably("RIOMETER-DATA/missing/log", "1 1\r\n", 5), ENOENT);
}

// A folder, a device, a FIFO that nobody reads (whose opening for writing would wait for a reader
// for ever): none is opened for writing, and the append says why at once. Nor is a link followed,
// whatever it names: the file it names is neither written nor made.
TEST_F(durable_append, refuses_at_once_what_is_not_a_regular_file_and_never_follows_a_link)
{
    // Nobody opens the FIFO for reading, so an append that opened it for writing would hang this
    // test rather than fail it.
    ASSERT_EQ(mkfifo("RIOMETER-DATA/fifo", 0666), 0) << std::strerror(errno);
    folder.write("elsewhere", "1765637000 12"); // an append through a link would cut this back
    std::filesystem::create_symlink("/dev/full", "RIOMETER-DATA/full");
    std::filesystem::create_symlink("../elsewhere", "RIOMETER-DATA/linked");
    std::filesystem::create_symlink("../nowhere", "RIOMETER-DATA/dangling");

    // A folder, a device named directly and the FIFO each give not_a_regular_file.
    EXPECT_EQ(append_durably("RIOMETER-DATA", "1 1\r\n", 5), not_a_regular_file);
    EXPECT_EQ(append_durably("/dev/full", "1 1\r\n", 5), not_a_regular_file);
    EXPECT_EQ(append_durably("RIOMETER-DATA/fifo", "1 1\r\n", 5), not_a_regular_file);
    // Each link gives symbolic_link whatever it names: a device, a regular file, or nothing at
    // all.
    EXPECT_EQ(append_durably("RIOMETER-DATA/full", "1 1\r\n", 5), symbolic_link);
    EXPECT_EQ(append_durably("RIOMETER-DATA/linked", "1 1\r\n", 5), symbolic_link);
    EXPECT_EQ(append_durably("RIOMETER-DATA/dangling", "1 1\r\n", 5), symbolic_link);
    EXPECT_EQ(folder.read("elsewhere"), "1765637000 12");
    EXPECT_FALSE(std::filesystem::exists("nowhere")) << "an append made the file a dangling link names";
}

using mend_kind = last_line_mend::kind;

struct partial_line_case {
    const char* legend;
    // No value means the log file is not written before the append.
    std::optional<std::string> log_before; // none: no log yet
    mid_line handling;
    std::string log_after;
    mend_kind done;
    // The text the mend reports it cut off the end of the log, empty when nothing was cut.
    std::string piece_cut;
};

class partial_lines : public testing::TestWithParam<partial_line_case> {
protected:
    test_folder folder;
};

TEST_P(partial_lines, never_have_a_record_glued_onto_them_nor_become_records)
{
    const partial_line_case& row = GetParam();
    if (row.log_before)
        folder.write("RIOMETER-DATA/log", *row.log_before);
    last_line_mend mend;
    // The mend is preset to a kind other than the one expected, so the check below can only pass
    // if append_line_durably sets mend.done itself; for example a row expecting none starts from
    // line_end_added.
    mend.done = row.done == mend_kind::none ? mend_kind::line_end_added : mend_kind::none;
    // The record appended in every row is 15 bytes: "1765637001 11" and CR LF.
    EXPECT_EQ(append_line_durably("RIOMETER-DATA/log", "1765637001 11\r\n", 15, row.handling, mend), 0);
    EXPECT_EQ(folder.read("RIOMETER-DATA/log"), row.log_after);
    EXPECT_EQ(mend.done, row.done);
    // mend.piece is compared as a C string.
    EXPECT_EQ(std::string(mend.piece), row.piece_cut);
}

constexpr mid_line cut_back = mid_line::cut_back_record_piece;

// As these rows expect: a log ending in a line end, CR LF or LF alone, takes the record as it is;
// a trailing piece that reads like the start of a record, from "17656" up to a whole record
// without its CR LF, is cut off and reported; a record followed by a lone CR is cut with the CR,
// the CR not in the piece; foreign text, 40 digits (too long for a record) or a lone CR after a
// line end get a CR LF added instead; and with end_it a record's piece is ended rather than cut.
INSTANTIATE_TEST_SUITE_P(posix, partial_lines,
    testing::Values(partial_line_case{"no log yet", std::nullopt, cut_back, "1765637001 11\r\n", mend_kind::none, ""},
        partial_line_case{"empty log", "", cut_back, "1765637001 11\r\n", mend_kind::none, ""},
        partial_line_case{"log ending in CR LF", "1765637000 5\r\n", cut_back, "1765637000 5\r\n1765637001 11\r\n",
            mend_kind::none, ""},
        partial_line_case{
            "log ending in LF", "1765637000 5\n", cut_back, "1765637000 5\n1765637001 11\r\n", mend_kind::none, ""},
        partial_line_case{"a cut time stamp", "1765637000 5\r\n17656", cut_back, "1765637000 5\r\n1765637001 11\r\n",
            mend_kind::record_piece_cut, "17656"},
        partial_line_case{"a cut value", "1765637000 5\r\n1765636999 12", cut_back, "1765637000 5\r\n1765637001 11\r\n",
            mend_kind::record_piece_cut, "1765636999 12"},
        partial_line_case{"a cut negative value", "1765636999 -", cut_back, "1765637001 11\r\n",
            mend_kind::record_piece_cut, "1765636999 -"},
        partial_line_case{"a whole record without its line end", "1765637000 5\r\n1765636999 12345", cut_back,
            "1765637000 5\r\n1765637001 11\r\n", mend_kind::record_piece_cut, "1765636999 12345"},
        partial_line_case{"a record with CR only", "1765637000 5\r", cut_back, "1765637001 11\r\n",
            mend_kind::record_piece_cut, "1765637000 5"},
        partial_line_case{"foreign text", "1765637000 5\r\nnote: antenna", cut_back,
            "1765637000 5\r\nnote: antenna\r\n1765637001 11\r\n", mend_kind::line_end_added, ""},
        partial_line_case{"digits longer than a record line", "1765637000 5\r\n" + std::string(40, '7'), cut_back,
            "1765637000 5\r\n" + std::string(40, '7') + "\r\n1765637001 11\r\n", mend_kind::line_end_added, ""},
        partial_line_case{"a lone CR", "1765637000 5\r\n\r", cut_back, "1765637000 5\r\n\r\r\n1765637001 11\r\n",
            mend_kind::line_end_added, ""},
        partial_line_case{"a record's piece where none is cut back", "1765637000 5\r\n17656", mid_line::end_it,
            "1765637000 5\r\n17656\r\n1765637001 11\r\n", mend_kind::line_end_added, ""}),
    name_from_legend());

TEST_F(durable_append, cuts_back_the_line_end_with_the_record_when_they_do_not_fit)
{
    folder.write("RIOMETER-DATA/log", "1765637000 1\r\nab"); // 16 bytes, the last line foreign text
    // The numbers: the 16-byte log plus the 14-byte record makes 30, within the 31-byte limit, but
    // the CR LF that must first end "ab" makes 32.
    EXPECT_EXIT(
        {
            prepare_console();
            rlimit limit = {};
            // Room for the record, but not for the line end that must come first.
            limit.rlim_cur = limit.rlim_max = 31;
            setrlimit(RLIMIT_FSIZE, &limit);
            const int error = append_durably("RIOMETER-DATA/log", "1765637001 2\r\n", 14);
            std::_Exit(error == EFBIG ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Both the record and the line end added before it are undone: the file is back to its 16
    // bytes.
    EXPECT_EQ(folder.read("RIOMETER-DATA/log"), "1765637000 1\r\nab");
}

TEST_F(durable_append, puts_back_the_piece_it_cut_off_when_the_record_does_not_fit)
{
    folder.write("RIOMETER-DATA/log", "1765637000 1\r\n1765637001 2"); // 26 bytes, the last record cut
    // The 12-byte piece "1765637001 2" is cut back, leaving 14 bytes; the 15-byte record would
    // make 29, past the 27-byte limit, while the 26 bytes of before still fit.
    EXPECT_EXIT(
        {
            prepare_console();
            rlimit limit = {};
            // Room for the piece, but not for the record that takes its place.
            limit.rlim_cur = limit.rlim_max = 27;
            setrlimit(RLIMIT_FSIZE, &limit);
            const int error = append_durably("RIOMETER-DATA/log", "1765637002 11\r\n", 15);
            std::_Exit(error == EFBIG ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The cut piece was written back, so the log is byte for byte what it was.
    EXPECT_EQ(folder.read("RIOMETER-DATA/log"), "1765637000 1\r\n1765637001 2");
}

TEST_F(durable_append, cuts_a_record_that_only_partly_fit_under_the_file_size_limit)
{
    folder.write("RIOMETER-DATA/log", "1765637000 1\r\n"); // 14 bytes
    // Under a 20-byte limit only 6 of the 14 record bytes can go after the 14 already there; the
    // expectation below is that those 6 are taken off again.
    EXPECT_EXIT(
        {
            prepare_console(); // a write past the limit must fail, not kill the process
            rlimit limit = {};
            limit.rlim_cur = limit.rlim_max = 20;
            setrlimit(RLIMIT_FSIZE, &limit);
            const int error = append_durably("RIOMETER-DATA/log", "1765637001 2\r\n", 14);
            std::_Exit(error == EFBIG ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(folder.read("RIOMETER-DATA/log"), "1765637000 1\r\n");
}

// A file system of its own, a few kilobytes big, mounted over RIOMETER-DATA. Needs root.
class small_file_system : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body; TearDown still runs, and with mounted false
        // it unmounts nothing.
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        // 8 KiB of tmpfs mounted over RIOMETER-DATA, so a few kilobytes of records fill it.
        ASSERT_EQ(mount("riometer-test", "RIOMETER-DATA", "tmpfs", 0, "size=8k"), 0) << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            umount("RIOMETER-DATA");
    }

    // Appends records until the file system is full; returns the error that stopped it.
    int fill_log()
    {
        // The 100000 bound ends the loop even on a file system that never fills; the result is the
        // first nonzero error, or 0 if the bound was reached.
        int error = 0;
        for (int i = 0; error == 0 && i < 100000; ++i) {
            const std::string record = std::to_string(1765637000 + i) + " " + std::to_string(i) + "\r\n";
            error = append_durably("RIOMETER-DATA/log", record.data(), record.size());
        }
        return error;
    }

    test_folder folder;
    bool mounted = false;
};

TEST_F(small_file_system, full_disk_leaves_only_whole_records_and_appends_resume_when_space_returns)
{
    // 2048 bytes of filler hold space that is given back below, after the log has filled the rest.
    folder.write("RIOMETER-DATA/filler", std::string(2048, 'x'));

    EXPECT_EQ(fill_log(), ENOSPC);
    const std::string log = folder.read("RIOMETER-DATA/log");
    ASSERT_FALSE(log.empty());
    // The log stops at whole records: it ends in CR LF, with no piece of the record that did not
    // fit.
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");

    folder.remove("RIOMETER-DATA/filler");
    EXPECT_EQ(append_durably("RIOMETER-DATA/log", "1 1\r\n", 5), 0);
    // Once space returns, the next record goes straight after the last whole one.
    EXPECT_EQ(folder.read("RIOMETER-DATA/log"), log + "1 1\r\n");
}

TEST_F(small_file_system, snapshot_that_no_longer_fits_fails_and_keeps_the_old_one)
{
    EXPECT_EQ(append_durably("RIOMETER-DATA/log", "1 1\r\n", 5), 0);
    ASSERT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), 0);
    EXPECT_EQ(fill_log(), ENOSPC);

    // The log has grown to fill the file system, so a copy of it cannot fit beside it.
    EXPECT_EQ(copy_file_replacing("RIOMETER-DATA/log", "RIOMETER-DATA/snap"), ENOSPC);

    EXPECT_EQ(folder.read("RIOMETER-DATA/snap"), "1 1\r\n");
    // The old snapshot is kept and no working file is left: just log and snap.
    EXPECT_EQ(folder.entries("RIOMETER-DATA").size(), 2u);
}

TEST_F(small_file_system, free_space_is_what_the_file_system_says_this_process_may_write)
{
    struct statvfs status = {};
    ASSERT_EQ(statvfs("RIOMETER-DATA", &status), 0);
    const std::int64_t free_at_start = free_bytes("RIOMETER-DATA/snap");
    // free_bytes is given a path to a file that does not exist and reports on the file system that
    // holds its folder: blocks available to this process, times the fragment size.
    EXPECT_EQ(free_at_start, static_cast<std::int64_t>(status.f_bavail * status.f_frsize));
    EXPECT_GT(free_at_start, 0);

    folder.write("RIOMETER-DATA/log", std::string(4096, 'x'));
    // The test expects a 4096-byte file to take exactly 4096 bytes from this tmpfs.
    EXPECT_EQ(free_bytes("RIOMETER-DATA/snap"), free_at_start - 4096);
}

TEST(free_space, is_unknown_for_a_folder_that_does_not_exist)
{
    test_folder folder;
    // -1 when the folder of the path cannot be looked at.
    EXPECT_EQ(free_bytes("RIOMETER-DATA/missing/snap"), -1);
}

// ---- The data folder, found once at start ------------------------------------------------------

TEST(data_folder, is_named_by_its_full_path_from_the_start)
{
    test_folder folder;
    // After this call the log, the snapshot's source (the log itself) and the snapshot are all
    // named by full paths under the working directory's RIOMETER-DATA.
    find_data_folder();
    EXPECT_EQ(std::string(log_file_path()), (folder.root() / "RIOMETER-DATA/riometer_HLV.txt").string());
    EXPECT_EQ(std::string(snapshot_source_path()), log_file_path());
    EXPECT_EQ(std::string(snapshot_file_path()), (folder.root() / "RIOMETER-DATA/riometer_HLV.out").string());
}

TEST(data_folder, made_anew_while_running_is_the_one_written_to)
{
    test_folder folder;
    find_data_folder();
    ASSERT_EQ(append_durably(log_file_path(), "1765637000 1\r\n", 14), 0);

    // The folder is moved aside and a new one made, as a re-plugged disk or an operator would; the
    // working directory changing on the way makes no difference either.
    std::filesystem::rename(folder.root() / "RIOMETER-DATA", folder.root() / "RIOMETER-DATA.moved");
    folder.make_directory("RIOMETER-DATA");
    // The paths were fixed as full paths at start, so the change of working directory to "/"
    // changes nothing about where they lead.
    std::filesystem::current_path("/");
    EXPECT_EQ(append_durably(log_file_path(), "1765637001 2\r\n", 14), 0);
    EXPECT_EQ(copy_file_replacing(snapshot_source_path(), snapshot_file_path()), 0);

    // Both names reach the new folder: it holds only the second record and its snapshot, while the
    // moved folder keeps the first record.
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.txt"), "1765637001 2\r\n");
    EXPECT_EQ(folder.read("RIOMETER-DATA/riometer_HLV.out"), "1765637001 2\r\n");
    EXPECT_EQ(folder.read("RIOMETER-DATA.moved/riometer_HLV.txt"), "1765637000 1\r\n");
}

// Whether another process could take an exclusive flock() on the folder now, as a second logger
// would: a description of its own, tried without waiting.
bool another_could_lock(const std::filesystem::path& folder)
{
    // A description of its own: flock() locks belong to the open file description, so this one
    // conflicts with the logger's lock even within the same process; closing it drops any lock it
    // took.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool could = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return could;
}

TEST(data_folder_lock, is_refused_while_another_holds_it_and_follows_the_folder_made_anew)
{
    test_folder folder;
    find_data_folder();
    const std::filesystem::path data = folder.root() / "RIOMETER-DATA";
    EXPECT_STREQ(data_folder_path(), data.c_str());

    // Held by another logger: refused, naming the holder.
    const int other = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // This description stands for the other logger.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    long holder = -1;
    EXPECT_EQ(lock_data_folder(holder), folder_lock::held_by_another);
    // The holder reported is this process, because the description that holds the lock was opened
    // here.
    EXPECT_EQ(holder, static_cast<long>(getpid())) << "the holder as /proc/locks names it";
    close(other);

    // Closing the other description freed the folder, so the lock is taken now; asking again while
    // holding it gives taken again.
    EXPECT_EQ(lock_data_folder(holder), folder_lock::taken);
    EXPECT_FALSE(another_could_lock(data));
    EXPECT_EQ(lock_data_folder(holder), folder_lock::taken) << "taken stays taken";

    // Moved aside and made anew: the new folder is the one locked.
    std::filesystem::rename(data, folder.root() / "RIOMETER-DATA.moved");
    folder.make_directory("RIOMETER-DATA");
    // After the move, asking again locks the new folder and lets go of the old one, which another
    // could then lock.
    EXPECT_EQ(lock_data_folder(holder), folder_lock::taken);
    EXPECT_FALSE(another_could_lock(data));
    EXPECT_TRUE(another_could_lock(folder.root() / "RIOMETER-DATA.moved"));

    folder.remove("RIOMETER-DATA");
    // not_possible when there is no folder to lock.
    EXPECT_EQ(lock_data_folder(holder), folder_lock::not_possible);
}

TEST(place_fingerprint, changes_with_what_stands_at_the_path_and_nothing_else)
{
    test_folder folder;
    const char* const place = "RIOMETER-DATA/riometer_HLV.out";
    // A folder stands where the snapshot's file goes.
    folder.make_directory(place);
    folder.write("RIOMETER-DATA/riometer_HLV.txt", "1765637000 1\r\n");
    const std::uint64_t with_folder = place_fingerprint(place);
    folder.append("RIOMETER-DATA/riometer_HLV.txt", "1765637001 2\r\n");
    // The fingerprint goes by what stands at the path itself, not by the folder it is in.
    EXPECT_EQ(place_fingerprint(place), with_folder) << "appends to the log beside it are no change";

    folder.remove(place);
    const std::uint64_t nothing = place_fingerprint(place);
    EXPECT_NE(nothing, with_folder);
    folder.write(place, "1765637000 1\r\n");
    const std::uint64_t with_file = place_fingerprint(place);
    EXPECT_NE(with_file, nothing);
    ASSERT_EQ(chmod(place, 0444), 0);
    // Mode changes alone count: the file's content and name are the same as before.
    EXPECT_NE(place_fingerprint(place), with_file) << "its permissions changed";
}

TEST(data_folder, stays_named_through_a_removed_working_directory_and_appends_fail_plainly)
{
    test_folder folder;
    // The working directory is removed while it is still the working directory, so no full path to
    // it can be found.
    folder.make_directory("gone");
    std::filesystem::current_path(folder.root() / "gone");
    std::filesystem::remove(folder.root() / "gone");

    find_data_folder();
    // Its full path unknown, the log is named relative to the working directory.
    EXPECT_EQ(std::string(log_file_path()), "RIOMETER-DATA/riometer_HLV.txt");
    // The append fails with ENOENT, as nothing can be looked up or made in a removed directory.
    EXPECT_EQ(append_durably(log_file_path(), "1765637000 1\r\n", 14), ENOENT);
}

TEST(data_folder, in_a_working_directory_deeper_than_a_path_can_name_is_found_through_it)
{
    test_folder folder;
    const std::string level(200, 'd');
    int depth = 0;
    // Levels of 201 bytes, name and slash, until the depth passes PATH_MAX; with PATH_MAX at 4096
    // that is 21 levels, 4221 bytes, too long a path for the working directory to be named by.
    for (; depth * (level.size() + 1) <= PATH_MAX; ++depth) {
        ASSERT_EQ(mkdir(level.c_str(), 0755), 0) << std::strerror(errno);
        ASSERT_EQ(chdir(level.c_str()), 0) << std::strerror(errno);
    }
    ASSERT_EQ(mkdir("RIOMETER-DATA", 0755), 0);

    find_data_folder();
    // The folder is named relative to the working directory and reached through it.
    EXPECT_EQ(std::string(log_file_path()), "RIOMETER-DATA/riometer_HLV.txt");
    EXPECT_EQ(append_durably(log_file_path(), "1765637000 1\r\n", 14), 0);
    struct stat written = {};
    EXPECT_EQ(stat("RIOMETER-DATA/riometer_HLV.txt", &written), 0);
    // All 14 bytes of the record arrived.
    EXPECT_EQ(written.st_size, 14);

    // Paths this deep are too long for the folder's own clean-up: take it down level by level.
    unlink("RIOMETER-DATA/riometer_HLV.txt");
    rmdir("RIOMETER-DATA");
    // Each level is left with chdir("..") before it is removed, so no call is ever given the whole
    // long path.
    for (; depth > 0; --depth) {
        ASSERT_EQ(chdir(".."), 0);
        rmdir(level.c_str());
    }
}

TEST(posix_clocks, calendar_time_is_seconds_since_1970_and_the_monotonic_clock_does_not_go_back)
{
    // Seconds since 1970 are far above this bound; a clock counting from boot or returning zero
    // would fall below it.
    EXPECT_GT(calendar_seconds(), 1'700'000'000);
    const std::uint64_t before = monotonic_ms();
    pause_ms(20);
    // A pause of 20 ms lasts at least 20 ms by the monotonic clock, which must not go back in
    // between.
    EXPECT_GE(monotonic_ms(), before + 20);
}

} // namespace
