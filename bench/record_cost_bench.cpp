// What one record costs the logger as its log grows: record_sample() on the real POSIX platform,
// with logs of 1 MiB, 64 MiB and 512 MiB made on the spot in a throwaway folder. Side by side:
//
//   incremental  records one after another, as a running logger does: after the warm-up record
//                nothing but the logger touches the log or the snapshot;
//   full_copy    the same, but before each record (outside the timing) the snapshot's mtime is
//                moved back a second, so the logger sees it changed and copies the log whole;
//   cp           `cp --reflink=auto` of the same log to another file in the same folder, as a
//                yardstick for the full copy; cp/<fs>/empty, a copy of an empty log, is its fixed
//                cost (starting a process);
//   cp_fsync     the same cp followed by an fsync of the copy: the logger's copy is durable, a
//                bare cp is not.
//   no_room      a run whose first refresh must copy the log whole, on a file system where the
//                copy does not fit (the log fills two thirds of what was free): what each record
//                writes while the copy waits for room. Only on file systems under 1 GiB
//                (scripts/bench.sh mounts a 64 MiB tmpfs for it); the log's size is in its name.
//   blocked_folder     a run whose full copy cannot replace the snapshot because a folder stands
//                      where it goes: what each record writes while the copy waits (a minute, or
//                      until the folder goes). The warm-up record finds the folder before copying.
//   blocked_immutable  the same with a snapshot nobody may replace (the immutable flag; needs
//                      root): the warm-up record's copy is written whole and thrown away, and the
//                      timed records write only their own bytes while the copy waits.
//
// Counters, per record (or per cp):
//   wchar        bytes handed to write-like system calls (/proc/self/io), the console line that
//                goes to /dev/null included;
//   write_bytes  bytes of page cache dirtied for storage (/proc/self/io; whole pages, no journal);
//   dev_write    bytes the file system's block device wrote (/sys/dev/block); includes the
//                journal and, on a device the machine shares, other programs' writes;
//   peak_rss     VmHWM, reset before the timed records; not for cp rows (a child's ru_maxrss
//                starts from its parent's peak, so it would not tell cp's own);
//   rss_growth   how far the peak rose above the resident size when the timed records began;
//   replaced     records after which the snapshot was a new file (1: every record copied the log
//                whole, 0: none did).
// The I/O of a cp child counts in /proc/self/io once it has been waited for.
//
// The folder to work in comes from RIOMETER_BENCH_DIR or the first argument left after Google
// Benchmark's own flags. The benchmark removes its files when it ends; scripts/bench.sh runs it
// on each file system and removes the folders.
#include "platform/platform.h"
#include "recording/record_sample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A record in the log's format: every generated record and every record the benchmark makes
// with record_sample() (ten-digit time stamps, a five-digit value) has this length.
constexpr char first_record[] = "1765637000 15012\r\n";
constexpr std::size_t record_length = sizeof first_record - 1;
constexpr int recorded_value = 15012;

// The second file the cp rows copy the log to, in the data folder.
std::string cp_destination;

struct log_size {
    const char* label;
    std::uint64_t bytes;
    // Records per run: few where one full copy of the log takes long.
    benchmark::IterationCount copies;
};

constexpr benchmark::IterationCount incremental_records = 500;

// Each row runs this often, each time on a new log, so that the spread shows how far one run can
// be trusted on a machine that also does other work. The console shows the aggregates; the JSON
// report has every run.
constexpr int repetitions = 3;

const log_size log_sizes[] = {
    {"1MiB", 1ull << 20, 200},
    {"64MiB", 64ull << 20, 20},
    {"512MiB", 512ull << 20, 5},
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "record_cost_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}

void sync_folder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void remove_data_files()
{
    unlink(log_file_path());
    unlink(snapshot_file_path());
    unlink((std::string(snapshot_file_path()) + ".new").c_str());
    unlink(cp_destination.c_str());
}

// Replaces the log by `bytes` (rounded down to whole records) of records with time stamps one
// second apart, written in large blocks and flushed to storage, so that the timed records do not
// share the device with the write-back of the log; removes the snapshot, so that the next record
// is the first of a run. Returns the log's size.
std::uint64_t make_log(std::uint64_t bytes)
{
    remove_data_files();
    const int fd = open(log_file_path(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(std::string("cannot create ") + log_file_path());

    // Mapped directly rather than allocated, so that it leaves no resident pages behind that
    // would count in the peak resident size of the rows.
    constexpr std::size_t records_per_block = 1 << 18; // 4.5 MiB a write
    constexpr std::size_t block_bytes = records_per_block * record_length;
    void* const mapped = mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        fail("cannot map a write buffer");
    char* const block = static_cast<char*>(mapped);
    char record[record_length];
    std::memcpy(record, first_record, record_length);
    std::uint64_t records_left = bytes / record_length;
    while (records_left > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(records_left, records_per_block));
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(block + i * record_length, record, record_length);
            // The next time stamp: add one to the ten decimal digits in place.
            for (int digit = 9; digit >= 0 && ++record[digit] > '9'; --digit)
                record[digit] = '0';
        }
        if (!write_all(fd, block, count * record_length))
            fail(std::string("cannot write ") + log_file_path());
        records_left -= count;
    }
    munmap(mapped, block_bytes);
    if (fsync(fd) != 0 || close(fd) != 0)
        fail(std::string("cannot flush ") + log_file_path());
    sync_folder(folder_of(log_file_path()));
    return bytes / record_length * record_length;
}

// ---- What the process has done, from /proc and /sys ----

struct io_counters {
    double wchar = 0;
    double write_bytes = 0;
};

io_counters read_io()
{
    io_counters counters;
    std::ifstream in("/proc/self/io");
    std::string key;
    double value = 0;
    while (in >> key >> value) {
        if (key == "wchar:")
            counters.wchar = value;
        else if (key == "write_bytes:")
            counters.write_bytes = value;
    }
    return counters;
}

// The counters of the block device holding `path` (Documentation/block/stat.rst), when the file
// system sits on a block device that /sys describes (not on tmpfs, not on a Btrfs volume's
// anonymous device). Sectors are always 512 bytes there.
struct device_counters {
    double sectors_written = 0;
    double in_flight = 0;
    double sectors_discarded = 0; // 0 where the kernel does not count discards
};

std::optional<device_counters> read_device(const char* path)
{
    struct stat status = {};
    if (stat(path, &status) != 0)
        return std::nullopt;
    std::ostringstream name;
    name << "/sys/dev/block/" << major(status.st_dev) << ':' << minor(status.st_dev) << "/stat";
    std::ifstream in(name.str());
    std::vector<double> fields;
    for (double value = 0; in >> value;)
        fields.push_back(value);
    if (fields.size() < 9)
        return std::nullopt;
    return device_counters{fields[6], fields[8], fields.size() > 13 ? fields[13] : 0};
}

std::optional<double> device_bytes_written(const char* path)
{
    const std::optional<device_counters> device = read_device(path);
    return device ? std::optional<double>(device->sectors_written * 512) : std::nullopt;
}

// Lets the storage finish what came before (the write-back of earlier rows, and the discards that
// a file system mounted with -o discard sends for freed blocks after the fact, as when the last
// row's 512 MiB files were removed), so that a row does not pay for the one before it: flushes
// the file system, then waits until the device has had nothing in flight and discarded less than
// 1 MiB per 50 ms for 200 ms (the file system's own housekeeping trickles on), but at most 3 s, as
// other programs may keep a shared device busy.
void settle()
{
    const int folder = open(folder_of(log_file_path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        syncfs(folder);
        close(folder);
    }
    std::optional<device_counters> last = read_device(log_file_path());
    if (!last)
        return;
    int quiet_polls = 0;
    for (int poll = 0; poll < 60 && quiet_polls < 4; ++poll) {
        usleep(50'000);
        const std::optional<device_counters> now = read_device(log_file_path());
        if (!now)
            return;
        const bool quiet = now->in_flight == 0 && now->sectors_discarded - last->sectors_discarded < 2048;
        quiet_polls = quiet ? quiet_polls + 1 : 0;
        last = now;
    }
}

// A line "<key>  <n> kB" of /proc/self/status, in bytes.
double status_bytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    const std::string wanted = std::string(key) + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::strtod(line.c_str() + wanted.size(), nullptr) * 1024;
    }
    return 0;
}

// Sets the peak resident size (VmHWM) back to the present one, so that it shows what the timed
// records needed and not what making the log did. Needs Linux 4.0.
void reset_peak_rss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// ---- The measurement around the timed records of one benchmark ----

// The console lines of record_sample() go to /dev/null while it lasts; Google Benchmark's report
// goes to the real standard output before and after.
class quiet_stdout {
public:
    quiet_stdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
            fail("cannot send standard output to /dev/null");
        close(null);
    }
    ~quiet_stdout()
    {
        // A standard output that is not a terminal is fully buffered: what the records left in
        // the buffer belongs to /dev/null too.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    int saved_ = -1;
};

class measurement {
public:
    measurement()
    {
        settle();
        reset_peak_rss();
        rss_at_start_ = status_bytes("VmRSS");
        device_at_start_ = device_bytes_written(log_file_path());
        // The console lines count in wchar: flushed here and at the end, none falls outside.
        std::fflush(stdout);
        io_at_start_ = read_io();
    }

    // Sets the counters; `logger` false for the cp rows, which neither run the logger's code nor
    // replace the snapshot.
    void report(benchmark::State& state, std::uint64_t log_bytes, bool logger, double replaced = 0) const
    {
        using benchmark::Counter;
        std::fflush(stdout);
        const io_counters io = read_io();
        const std::optional<double> device = device_bytes_written(log_file_path());
        state.counters["wchar"] = Counter(io.wchar - io_at_start_.wchar, Counter::kAvgIterations, Counter::kIs1024);
        state.counters["write_bytes"]
            = Counter(io.write_bytes - io_at_start_.write_bytes, Counter::kAvgIterations, Counter::kIs1024);
        if (device && device_at_start_)
            state.counters["dev_write"]
                = Counter(*device - *device_at_start_, Counter::kAvgIterations, Counter::kIs1024);
        state.counters["log_size"] = Counter(static_cast<double>(log_bytes), Counter::kDefaults, Counter::kIs1024);
        if (logger) {
            const double peak = status_bytes("VmHWM");
            state.counters["peak_rss"] = Counter(peak, Counter::kDefaults, Counter::kIs1024);
            state.counters["rss_growth"] = Counter(peak - rss_at_start_, Counter::kDefaults, Counter::kIs1024);
            state.counters["replaced"] = replaced;
        }
    }

private:
    double rss_at_start_ = 0;
    std::optional<double> device_at_start_;
    io_counters io_at_start_;
};

std::uint64_t file_size(const char* path)
{
    struct stat status = {};
    return stat(path, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

ino_t inode_of(const char* path)
{
    struct stat status = {};
    return stat(path, &status) == 0 ? status.st_ino : 0;
}

// Checks what the records left: the log grew by a record each, and the snapshot is the log
// without its newest record (its size, and its last 64 KiB byte for byte). Empty when so.
std::string check_files(std::uint64_t log_bytes_before, benchmark::IterationCount records)
{
    const std::uint64_t log_bytes = file_size(log_file_path());
    if (log_bytes != log_bytes_before + static_cast<std::uint64_t>(records) * record_length)
        return "the log did not grow by one record per record_sample(): an append failed";
    const std::uint64_t snapshot_bytes = file_size(snapshot_file_path());
    if (snapshot_bytes + record_length != log_bytes)
        return "the snapshot is not the log without its newest record: a refresh failed";

    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(snapshot_bytes, 64 * 1024));
    std::vector<char> from_log(tail), from_snapshot(tail);
    const off_t offset = static_cast<off_t>(snapshot_bytes - tail);
    const int log = open(log_file_path(), O_RDONLY | O_CLOEXEC);
    const int snapshot = open(snapshot_file_path(), O_RDONLY | O_CLOEXEC);
    const bool same = log >= 0 && snapshot >= 0
        && pread(log, from_log.data(), tail, offset) == static_cast<ssize_t>(tail)
        && pread(snapshot, from_snapshot.data(), tail, offset) == static_cast<ssize_t>(tail)
        && from_log == from_snapshot;
    if (log >= 0)
        close(log);
    if (snapshot >= 0)
        close(snapshot);
    return same ? "" : "the snapshot's last bytes differ from the log's";
}

// ---- The four rows ----

void bm_incremental(benchmark::State& state, std::uint64_t size)
{
    const std::uint64_t log_bytes = make_log(size);
    quiet_stdout quiet;
    record_sample(recorded_value); // the first record of a run: a full copy, and the state to build on
    const std::uint64_t log_bytes_after_warm_up = file_size(log_file_path());

    // Held open to see whether any record replaced the snapshot instead of appending to it: a
    // replaced file loses its last name, and a file held open cannot come back under a new one.
    const int first_snapshot = open(snapshot_file_path(), O_RDONLY | O_CLOEXEC);
    measurement measured;
    for (auto _ : state)
        record_sample(recorded_value);

    struct stat held = {};
    const bool replaced = first_snapshot < 0 || fstat(first_snapshot, &held) != 0 || held.st_nlink == 0;
    if (first_snapshot >= 0)
        close(first_snapshot);
    measured.report(state, log_bytes, true, replaced ? 1 : 0);
    const std::string problem = check_files(log_bytes_after_warm_up, state.iterations());
    if (!problem.empty())
        state.SkipWithError(problem.c_str());
}

// Moves the snapshot's modification time back a second: to the logger the snapshot is then no
// longer the file it left, as when another program has written to it.
void touch_snapshot()
{
    struct stat status = {};
    if (stat(snapshot_file_path(), &status) != 0)
        return;
    timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    times[1].tv_sec -= 1;
    utimensat(AT_FDCWD, snapshot_file_path(), times, 0);
}

void bm_full_copy(benchmark::State& state, std::uint64_t size)
{
    const std::uint64_t log_bytes = make_log(size);
    quiet_stdout quiet;
    record_sample(recorded_value);
    const std::uint64_t log_bytes_after_warm_up = file_size(log_file_path());

    // The new snapshot is made while the old one still exists, so a new inode number means a new file.
    std::int64_t replaced = 0;
    measurement measured;
    for (auto _ : state) {
        state.PauseTiming();
        touch_snapshot();
        const ino_t before = inode_of(snapshot_file_path());
        state.ResumeTiming();

        record_sample(recorded_value);

        state.PauseTiming();
        replaced += inode_of(snapshot_file_path()) != before ? 1 : 0;
        state.ResumeTiming();
    }
    measured.report(state, log_bytes, true, static_cast<double>(replaced) / static_cast<double>(state.iterations()));
    const std::string problem = check_files(log_bytes_after_warm_up, state.iterations());
    if (!problem.empty())
        state.SkipWithError(problem.c_str());
}

// The bytes this process may still write in the data folder.
std::uint64_t free_space()
{
    struct statfs info = {};
    if (statfs(folder_of(log_file_path()).c_str(), &info) != 0)
        fail("cannot read the data folder's free space");
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_bsize);
}

// Records while every full copy of the snapshot fails: a new run whose first refresh is a full
// copy that fails (the console says why), then the measured records, each of which must still
// append its line. False, with the row marked, when an append failed.
bool measure_records_whose_copy_fails(benchmark::State& state, std::uint64_t log_bytes)
{
    quiet_stdout quiet;
    start_recording_afresh();
    record_sample(recorded_value);
    const std::uint64_t log_bytes_after_warm_up = file_size(log_file_path());

    measurement measured;
    for (auto _ : state)
        record_sample(recorded_value);

    measured.report(state, log_bytes, true, 0);
    if (file_size(log_file_path())
        != log_bytes_after_warm_up + static_cast<std::uint64_t>(state.iterations()) * record_length) {
        state.SkipWithError("the log did not grow by one record per record_sample(): an append failed");
        return false;
    }
    return true;
}

// The no-room rows: the full copy does not fit.
void bm_no_room(benchmark::State& state, std::uint64_t size)
{
    const std::uint64_t log_bytes = make_log(size);
    if (measure_records_whose_copy_fails(state, log_bytes) && file_size(snapshot_file_path()) != 0)
        state.SkipWithError("a snapshot was made: the copy was not short of room");
}

// Sets or clears the immutable flag of `path`; false where the file system or the user cannot.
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

// The blocked rows: a full copy that cannot replace the snapshot, retried after seconds at first,
// then at most once a minute.
void bm_copy_blocked(benchmark::State& state, std::uint64_t size, bool immutable)
{
    const std::uint64_t log_bytes = make_log(size);
    const char* const snapshot = snapshot_file_path();
    if (immutable) {
        std::ofstream(snapshot) << first_record;
        if (!set_immutable(snapshot, true)) {
            unlink(snapshot);
            state.SkipWithError("the immutable flag cannot be set here (it needs root and ext4, XFS or Btrfs)");
            return;
        }
    } else if (mkdir(snapshot, 0755) != 0) {
        fail(std::string("cannot make a folder at ") + snapshot);
    }
    measure_records_whose_copy_fails(state, log_bytes);
    if (immutable)
        set_immutable(snapshot, false);
    else
        rmdir(snapshot);
}

// Runs `cp --reflink=auto <log> <cp_destination>` and waits for it; true when it succeeded.
bool run_cp()
{
    const std::string source = log_file_path();
    std::vector<char*> arguments = {const_cast<char*>("cp"), const_cast<char*>("--reflink=auto"),
        const_cast<char*>(source.c_str()), const_cast<char*>(cp_destination.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "cp", nullptr, nullptr, arguments.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool fsync_file(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// The cp rows. The child's I/O counts in /proc/self/io once it has been waited for.
void bm_cp(benchmark::State& state, std::uint64_t size, bool then_fsync)
{
    const std::uint64_t log_bytes = make_log(size);
    quiet_stdout quiet;
    // Like the snapshot in the full_copy row, the copy exists before each timed one.
    if (!run_cp()) {
        state.SkipWithError("cp --reflink=auto failed");
        return;
    }
    bool failed = false;
    measurement measured;
    for (auto _ : state) {
        const bool copied = run_cp();
        failed = failed || !copied || (then_fsync && !fsync_file(cp_destination));
    }
    measured.report(state, log_bytes, false);
    if (failed || file_size(cp_destination.c_str()) != log_bytes)
        state.SkipWithError("cp --reflink=auto failed or left a copy of another size");
    unlink(cp_destination.c_str());
}

// The file system's type as the mount table names it (ext2, ext3 and ext4 share one magic
// number, so statfs alone cannot tell them apart).
std::string file_system_of(const char* path)
{
    struct stat status = {};
    if (stat(path, &status) != 0)
        return "unknown";
    std::ostringstream device;
    device << major(status.st_dev) << ':' << minor(status.st_dev);
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        const std::size_t separator = line.find(" - ");
        if (numbers == device.str() && separator != std::string::npos) {
            std::istringstream rest(line.substr(separator + 3));
            std::string type;
            rest >> type;
            return type;
        }
    }
    struct statfs info = {};
    if (statfs(path, &info) != 0)
        return "unknown";
    std::ostringstream magic;
    magic << "fs-0x" << std::hex << static_cast<unsigned long>(info.f_type);
    return magic.str();
}

// One row of the table: a fixed number of timed records (or copies), repeated, reported in ms.
template <typename Run> void register_row(const std::string& name, benchmark::IterationCount iterations, Run run)
{
    benchmark::RegisterBenchmark(name.c_str(), run)
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->DisplayAggregatesOnly()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* folder = std::getenv("RIOMETER_BENCH_DIR");
    if (argc > 1)
        folder = argv[1];
    if (folder == nullptr || *folder == '\0') {
        std::fprintf(stderr,
            "usage: %s [benchmark flags] FOLDER (or RIOMETER_BENCH_DIR=FOLDER)\n"
            "Makes logs of up to 512 MiB (about 2 GiB of files at once) in FOLDER/%s and removes them at the end.\n",
            argv[0], folder_of(log_file_path()).c_str());
        return 2;
    }
    if (chdir(folder) != 0)
        fail(std::string("cannot enter ") + folder);
    const std::string data_folder = folder_of(log_file_path());
    const bool made_data_folder = mkdir(data_folder.c_str(), 0755) == 0;
    if (!made_data_folder && errno != EEXIST)
        fail("cannot make " + data_folder);
    cp_destination = data_folder + "/cp-copy.txt";

    char here[4096] = "?";
    if (getcwd(here, sizeof here) == nullptr)
        std::strcpy(here, "?");
    const std::string file_system = file_system_of(data_folder.c_str());
    benchmark::AddCustomContext("bench_dir", here);
    benchmark::AddCustomContext("file_system", file_system);

    struct statfs space = {};
    const bool small_file_system = statfs(data_folder.c_str(), &space) == 0
        && static_cast<std::uint64_t>(space.f_blocks) * static_cast<std::uint64_t>(space.f_bsize) < (1ull << 30);
    if (small_file_system) {
        // Only the row whose full copy does not fit.
        const std::uint64_t bytes = free_space() / 3 * 2 / record_length * record_length;
        register_row("no_room/" + file_system + "/" + std::to_string(bytes >> 20) + "MiB", incremental_records,
            [bytes](benchmark::State& state) { bm_no_room(state, bytes); });
    } else {
        // cp's fixed cost (starting the process, opening the files): a copy of an empty log.
        register_row("cp/" + file_system + "/empty", 200, [](benchmark::State& state) { bm_cp(state, 0, false); });

        for (const log_size& size : log_sizes) {
            const std::string suffix = "/" + file_system + "/" + size.label;
            const std::uint64_t bytes = size.bytes;
            register_row("incremental" + suffix, incremental_records,
                [bytes](benchmark::State& state) { bm_incremental(state, bytes); });
            register_row(
                "full_copy" + suffix, size.copies, [bytes](benchmark::State& state) { bm_full_copy(state, bytes); });
            register_row("cp" + suffix, size.copies, [bytes](benchmark::State& state) { bm_cp(state, bytes, false); });
            register_row(
                "cp_fsync" + suffix, size.copies, [bytes](benchmark::State& state) { bm_cp(state, bytes, true); });
        }
        // While a full copy of a 64 MiB log cannot replace the snapshot.
        const std::uint64_t blocked_bytes = 64ull << 20;
        for (const bool immutable : {false, true})
            register_row(std::string(immutable ? "blocked_immutable" : "blocked_folder") + "/" + file_system + "/64MiB",
                incremental_records, [blocked_bytes, immutable](benchmark::State& state) {
                    bm_copy_blocked(state, blocked_bytes, immutable);
                });
    }

    // The first reads of /proc and /sys allocate; done once here, they do not count as growth in
    // the first row.
    read_io();
    status_bytes("VmRSS");
    device_bytes_written(data_folder.c_str());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_data_files();
    if (made_data_folder)
        rmdir(data_folder.c_str());
    return 0;
}
