// The platform on POSIX systems: the terminal (or whatever standard input is) as the keyboard,
// every signal that would end the process as a stop request, console output that never waits long
// (posix_console_output.cpp), the clocks, appends that reach the disk whole or are cut back (a kill
// may cut one short, see append_to_file), a snapshot copy that replaces the destination atomically
// (its ways of copying in posix_copy.cpp), and flock() on the data folder as the one-logger lock.
#include "platform/platform.h"

#include "platform/data_folder.h"
#include "platform/posix_console_output.h"
#include "platform/posix_copy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The data files, by the paths find_data_folder() gave them (relative to the working directory
// until then). One spelling for both names of the log: POSIX file names are case-sensitive.
char log_path[PATH_MAX] = "";
char snapshot_path[PATH_MAX] = "";
char folder_path[PATH_MAX] = "";
char unit_history_file[PATH_MAX] = "";

volatile std::sig_atomic_t stop_requested = 0; // the first stop signal's number

// Every signal whose default would end the process on the spot (the unit neither stopped nor closed,
// no line said) is a stop request: it ends the run after the block in progress, as a key does, and
// the last line names it. SIGINT, SIGTERM and SIGHUP are what terminals and service managers send;
// the others mean nothing else to a logger, which has no use for them. The real-time signals
// (SIGRTMIN+n) are stop requests too. Signals of a fault in the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) keep their default: after one, nothing can be trusted.
struct named_signal {
    int number;
    const char* name;
};
constexpr named_signal stop_signals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
    {SIGXCPU, "SIGXCPU"}, // the CPU time limit reached: the next is SIGKILL
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"}, // power failing, from a UPS daemon
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};
// The stop signals this process took over at start, held back while a stop request is looked at.
sigset_t stop_signal_set;

// The keyboard. Input that key_waiting() had to read to see a key is kept as a key until
// read_key() takes it.
bool input_is_terminal = false;
bool key_pending = false;
bool input_ended = false;

// On a terminal, bytes that follow a key within this time belong to it: the rest of an escape
// sequence or of a letter's UTF-8 bytes that a slow link delivered in two parts.
constexpr int same_key_gap_ms = 20;

termios saved_terminal;
bool terminal_changed = false;
// Whether the logger had the terminal's foreground when it last looked: the terminal is set up for
// keys each time the logger arrives there.
bool terminal_in_foreground = false;
// While the logger runs in the background, the keyboard is looked at this often for its arrival in
// the foreground by a key wait.
constexpr int background_check_ms = 200;

void on_stop_signal(int signal_number)
{
    if (stop_requested == 0)
        stop_requested = signal_number;
}

// True when standard input is the controlling terminal and another process group has its
// foreground: reading it would stop the process, and its settings belong to that job.
bool terminal_in_background()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground > 0 && foreground != getpgrp();
}

void restore_terminal()
{
    // Only while the logger holds the foreground: otherwise the settings, and what was typed, are
    // the job's that holds it. Whatever was typed or pasted while the logger ran was meant for the
    // logger: thrown away, so that none of it reaches the shell that reads the terminal next and
    // runs as a command.
    if (terminal_changed && !terminal_in_background()) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    }
}

// Keys without Enter and without echo, and every key a key: Ctrl+C, Ctrl+\ and Ctrl+Z raise no
// signal, and Ctrl+S and Ctrl+Q do not stop and start the output. The settings found are put back
// at exit, which every way out of the run reaches: a key, no unit (status 9) and a stop signal alike.
void set_up_terminal()
{
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return;
    termios keys = saved_terminal;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
        return;
    terminal_changed = true;
    static bool restored_at_exit = false;
    if (!restored_at_exit)
        restored_at_exit = std::atexit(restore_terminal) == 0;
}

// Sets the terminal up for keys when the logger has just arrived in its foreground (at start, or
// brought there by `fg`), and says whether keys may be read now: on a terminal only while the
// logger holds its foreground; while another job holds it, that job owns its settings and its keys.
bool set_up_keys_if_in_foreground()
{
    if (!input_is_terminal)
        return true;
    const bool foreground = !terminal_in_background();
    if (foreground && !terminal_in_foreground)
        set_up_terminal();
    if (!foreground)
        terminal_changed = false;
    terminal_in_foreground = foreground;
    return foreground;
}

// Reads input into a pending key. On a terminal all that arrived together is one key press: an
// arrow or a non-ASCII letter arrives as several bytes at once. Otherwise each byte is one key.
// End of input (or a lost terminal) is never a key: from then on no key can come.
void take_input()
{
    unsigned char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, input_is_terminal ? sizeof bytes : 1);
    if (got > 0)
        key_pending = true;
    else if (got == 0 || (errno != EINTR && errno != EAGAIN && !(errno == EIO && terminal_in_background())))
        input_ended = true; // a read refused because the logger was sent to the background is no end
}

bool input_readable(int timeout_ms)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, timeout_ms) > 0;
}

// Waits until the monotonic time `until_ms` or, with `for_input`, until standard input can be
// read (then true), and returns at once when a stop signal has come or comes meanwhile. The stop
// signals are held back while the request is looked at and let through only during the wait
// (ppoll does both at once), so one that lands just before the wait still ends it.
bool wait_unless_stopped(bool for_input, std::uint64_t until_ms)
{
    sigset_t while_waiting;
    sigprocmask(SIG_BLOCK, &stop_signal_set, &while_waiting);
    bool readable = false;
    const std::uint64_t now = monotonic_ms();
    if (stop_requested == 0 && now < until_ms) {
        const std::uint64_t left = until_ms - now;
        const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1'000'000L};
        pollfd input{STDIN_FILENO, POLLIN, 0};
        readable = ppoll(&input, for_input ? 1 : 0, &wait, &while_waiting) > 0;
    }
    sigprocmask(SIG_SETMASK, &while_waiting, nullptr);
    return readable;
}

// The one writer of standard output, set up on first use.
console_output& standard_output()
{
    static console_output output(STDOUT_FILENO);
    return output;
}

} // namespace

void prepare_console()
{
    // A console that has gone (a pipe whose reader ended) fails the write with EPIPE, which the
    // console reports as lost lines, instead of ending the process. Past a file size limit a
    // write fails with EFBIG, which is reported, instead of ending the process too.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The logger must never be stopped (paused): started in the background (`&`), output goes out
    // even where the terminal would stop a background job for it (`stty tostop`), and a read that
    // would stop it fails instead (none is tried while in the background). SIGTSTP, which asks a
    // program to pause, is not heeded either: a paused logger loses its records without a word
    // (SIGSTOP, which cannot be refused, still pauses it). SIGALRM comes from no one but the
    // logger's own console timer (posix_console_output.cpp), which puts its handler in place when it
    // needs it; from anywhere else it means nothing here.
    for (const int signal_number : {SIGTTOU, SIGTTIN, SIGTSTP, SIGALRM})
        std::signal(signal_number, SIG_IGN);

    // No SA_RESTART: a wait in progress returns at once and sees the request. Only a signal left at
    // its default is taken over: one that was ignored when the program started stays ignored (that
    // is how `nohup` and shells ask a program to outlive its terminal), and one that something
    // loaded into the process handles (a profiler's SIGPROF) stays its.
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    sigemptyset(&stop_signal_set);
    const auto take_over = [&stop](int signal_number) {
        struct sigaction at_start = {};
        if (sigaction(signal_number, nullptr, &at_start) != 0 || (at_start.sa_flags & SA_SIGINFO) != 0
            || at_start.sa_handler != SIG_DFL)
            return;
        if (sigaction(signal_number, &stop, nullptr) == 0)
            sigaddset(&stop_signal_set, signal_number);
    };
    for (const named_signal& each : stop_signals)
        take_over(each.number);
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
        take_over(real_time);

    input_is_terminal = isatty(STDIN_FILENO) != 0;
    set_up_keys_if_in_foreground();

    // Looks at standard output now, while whoever reads it is surely there.
    standard_output();
}

bool console_in_background()
{
    return input_is_terminal && terminal_in_background();
}

bool key_waiting()
{
    if (stop_requested != 0 || key_pending)
        return true;
    if (!input_ended && set_up_keys_if_in_foreground() && input_readable(0))
        take_input();
    return key_pending;
}

void read_key()
{
    while (!key_pending && stop_requested == 0 && !input_ended) {
        if (!set_up_keys_if_in_foreground())
            wait_unless_stopped(false, monotonic_ms() + background_check_ms);
        else if (wait_unless_stopped(true, monotonic_ms() + 1000))
            take_input();
    }
    if (key_pending && input_is_terminal) {
        // Whatever of the key is still on its way is the logger's, not the shell's that reads next.
        for (int reads = 0; reads < 16 && !input_ended && input_readable(same_key_gap_ms); ++reads)
            take_input();
    }
    key_pending = false;
}

bool key_can_come()
{
    // Standard input from /dev/null or a spent pipe shows its end only when it is read.
    key_waiting();
    return !input_ended;
}

const char* stop_request_name()
{
    const int number = stop_requested;
    if (number == 0)
        return nullptr;
    for (const named_signal& each : stop_signals)
        if (each.number == number)
            return each.name;
    static char real_time[32]; // as `kill -l` names them
    std::snprintf(real_time, sizeof real_time, "SIGRTMIN+%d", number - SIGRTMIN);
    return real_time;
}

bool write_console(const char* text, std::size_t size, std::uint32_t wait_ms)
{
    return standard_output().write(text, size, wait_ms);
}

void pause_ms(std::uint32_t milliseconds)
{
    const std::uint64_t until = monotonic_ms() + milliseconds;
    while (stop_requested == 0 && monotonic_ms() < until)
        wait_unless_stopped(false, until);
}

std::int64_t calendar_seconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

namespace {

// Why the logger will not open what stands at `path`: symbolic_link for a link, which it never
// follows, not_a_regular_file for a folder, a FIFO or a device; 0 for a regular file or nothing.
int refused_kind(const char* path)
{
    struct stat status = {};
    if (lstat(path, &status) != 0)
        return 0;
    if (S_ISLNK(status.st_mode))
        return symbolic_link;
    return S_ISREG(status.st_mode) ? 0 : not_a_regular_file;
}

// Opens `path` without following a link at it, non-blocking, so that a FIFO or a device that takes
// the file's place in between cannot hold the logger up. -1 with the reason in `error`: a link
// there, found by O_NOFOLLOW as ELOOP, is symbolic_link (ELOOP stays for a loop of links in the
// folders above it).
int open_not_following(const char* path, int flags, int& error)
{
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = errno;
        if (error == ELOOP && refused_kind(path) == symbolic_link)
            error = symbolic_link;
    }
    return fd;
}

// Reads exactly `size` bytes at `offset`.
bool read_exactly(int fd, char* bytes, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// The file's last longest_record_line bytes (all of it when it is shorter), read into `tail`
// from the file open as `fd`, `size` bytes long: what the rule of last_line.h looks at. Empty when
// the file is empty or they cannot be read.
std::string_view read_tail(int fd, off_t size, char (&tail)[longest_record_line])
{
    const auto count = static_cast<std::size_t>(std::min<off_t>(size, static_cast<off_t>(sizeof tail)));
    if (count == 0 || !read_exactly(fd, tail, count, size - static_cast<off_t>(count)))
        return {};
    return {tail, count};
}

// Writes the pieces in order with as few writes as the system allows (one, for an append to a
// regular file that fits), resuming after interruptions and short writes. 0 or the error number.
int write_pieces(int fd, iovec* pieces, int count)
{
    while (count > 0) {
        const ssize_t written = writev(fd, pieces, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO; // a regular file never takes nothing; do not spin on one that does
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return 0;
}

// Appends with one write, makes it durable, and on any failure puts the file back as it was before
// the call: the file only ever ends with whole appends, unless the process is killed. A kill can
// cut the write short: Linux ends a write to a file early when the process is killed as it crosses
// a page boundary of the file, keeping the part before it. `expected_length`, when not -1, is the
// length the file must have for the append to go ahead. With `mend`, the bytes are a line that
// must start a line of its own, which is how the next run's first record deals with a piece that
// a kill left: a record's piece is cut off first (when `handling` says so), else CR LF goes first.
// A kill between the cut and the write leaves the log ending in its last whole record.
int append_to_file(const char* path, int open_flags, off_t expected_length, const char* bytes, std::size_t size,
    mid_line handling = mid_line::end_it, last_line_mend* mend = nullptr)
{
    // Only ever a regular file, never through a link: a FIFO or a device is not opened for writing
    // (opening one can wait for a reader, writing to one can wait for ever).
    int error = refused_kind(path);
    if (error != 0)
        return error;
    const int access = mend != nullptr ? O_RDWR : O_WRONLY;
    const int fd = open_not_following(path, access | O_APPEND | open_flags, error);
    if (fd < 0)
        return error;
    struct stat before = {};
    if (fstat(fd, &before) != 0)
        error = errno;
    else if (!S_ISREG(before.st_mode))
        error = not_a_regular_file;
    else if (expected_length != -1 && before.st_size != expected_length)
        error = ESTALE;
    if (error != 0) {
        close(fd);
        return error;
    }
    static char line_end[] = {'\r', '\n'};
    iovec pieces[2] = {{line_end, 0}, {const_cast<char*>(bytes), size}};
    char tail[longest_record_line];
    std::string_view piece; // what is cut off the end, to be written back should the append fail
    if (mend != nullptr) {
        const std::string_view read = read_tail(fd, before.st_size, tail);
        piece = read.substr(read.size() - plan_last_line_mend(read, handling, *mend));
        if (mend->done == last_line_mend::kind::line_end_added)
            pieces[0].iov_len = sizeof line_end;
    }
    const off_t cut_length = before.st_size - static_cast<off_t>(piece.size());
    if (cut_length != before.st_size && ftruncate(fd, cut_length) != 0)
        error = errno;
    if (error == 0)
        error = write_pieces(fd, pieces, 2);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (error != 0 && ftruncate(fd, cut_length) == 0) {
        iovec cut_off = {const_cast<char*>(piece.data()), piece.size()};
        if (piece.empty() || write_pieces(fd, &cut_off, 1) == 0)
            fsync(fd);
    }
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0 && mend != nullptr)
        *mend = {};
    return error;
}

} // namespace

int append_line_durably(const char* path, const char* line, std::size_t size, mid_line handling, last_line_mend& mend)
{
    mend = {};
    return append_to_file(path, O_CREAT, -1, line, size, handling, &mend);
}

bool read_file_state(const char* path, file_state& state)
{
    struct stat status = {};
    if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    state.volume = static_cast<std::uint64_t>(status.st_dev);
    state.file_id = static_cast<std::uint64_t>(status.st_ino);
    state.size = static_cast<std::int64_t>(status.st_size);
    state.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return true;
}

bool append_file_range(const char* source, std::int64_t offset, std::int64_t length, const char* destination)
{
    char bytes[largest_file_range];
    if (offset < 0 || length < 0 || length > largest_file_range)
        return false;
    int error = 0;
    const int from = open_not_following(source, O_RDONLY, error);
    if (from < 0)
        return false;
    const auto size = static_cast<std::size_t>(length);
    const bool read_whole = read_exactly(from, bytes, size, static_cast<off_t>(offset));
    close(from);
    // Never creates the destination: a snapshot that vanished needs a full copy, not a tail.
    return read_whole && append_to_file(destination, 0, static_cast<off_t>(offset), bytes, size) == 0;
}

namespace {

// The folder part of `path` ("." when it has none), into `folder`; false if it does not fit.
bool folder_of(const char* path, char (&folder)[PATH_MAX])
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return std::snprintf(folder, sizeof folder, ".") == 1;
    const int length = slash == path ? 1 : static_cast<int>(slash - path); // "/name" lies in "/"
    return std::snprintf(folder, sizeof folder, "%.*s", length, path) == length;
}

// An unnamed file in `folder` that vanishes if the process dies before it is named; -1 where the
// system or the file system cannot make one.
int open_unnamed_file(const char* folder, mode_t mode)
{
#ifdef O_TMPFILE
    return open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file `fd` the name `path`.
bool name_unnamed_file(int fd, const char* path)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

bool sync_folder(const char* folder)
{
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Writes the copy of `from` into a new file beside `destination`, named `temporary` once it is
// complete and on disk, and renames it over `destination`. 0 or the error number.
int copy_beside_and_rename(int from, mode_t mode, const char* folder, const char* temporary, const char* destination)
{
    bool named = false;
    int to = open_unnamed_file(folder, mode);
    if (to < 0) {
        to = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        named = true;
    }
    if (to < 0)
        return errno;

    int error = fchmod(to, mode) != 0 ? errno : copy_contents(from, to);
    if (error == 0 && fsync(to) != 0)
        error = errno;
    if (error == 0 && !named) {
        if (name_unnamed_file(to, temporary))
            named = true;
        else
            error = errno;
    }
    if (close(to) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary, destination) != 0)
        error = errno;
    if (error == 0)
        return sync_folder(folder) ? 0 : errno;
    if (named)
        unlink(temporary);
    return error;
}

} // namespace

// Writes the new snapshot beside the destination, flushes it, renames it over the destination and
// flushes the folder, so a reader, a kill or a power cut finds either the old snapshot or the new
// one, never a part of either. On Linux the new file has no name until it is complete; elsewhere
// (or on a file system without unnamed files) it is "<destination>.new" from the start, and on
// Linux for the moment between naming and renaming. A kill can leave that file behind: complete on
// Linux, perhaps a part elsewhere. Every full copy removes it first, and the first refresh of every
// run is a full copy, so the next run's first record leaves none.
int copy_file_replacing(const char* source, const char* destination)
{
    char folder[PATH_MAX];
    char temporary[PATH_MAX];
    const int name_length = std::snprintf(temporary, sizeof temporary, "%s.new", destination);
    if (name_length <= 0 || static_cast<std::size_t>(name_length) >= sizeof temporary
        || !folder_of(destination, folder))
        return ENAMETOOLONG;
    // Something other than a file where the snapshot or its new file goes (a folder, a FIFO) would
    // fail the copy only once the whole log was written: found first, it costs nothing. A link where
    // the snapshot goes is refused as every data file's is: somebody put it there, and is told,
    // rather than finding it replaced in silence.
    int error = refused_kind(destination);
    if (error != 0)
        return error;
    struct stat existing = {};
    if (lstat(temporary, &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        return not_a_regular_file;
    // Whatever happens to this copy, a new file that a killed refresh left behind goes first (a link
    // there goes itself, never what it names; the new file is then made with O_EXCL, which never
    // follows one either).
    unlink(temporary);

    // The log itself, never a file a link in its place names.
    const int from = open_not_following(source, O_RDONLY, error);
    if (from < 0)
        return error;
    struct stat source_status = {};
    if (fstat(from, &source_status) != 0)
        error = errno;
    else if (!S_ISREG(source_status.st_mode))
        error = not_a_regular_file;
    else // readers of the snapshot may run as other users: it gets the log's permissions, as a copy would
        error = copy_beside_and_rename(from, source_status.st_mode & 0666, folder, temporary, destination);
    close(from);
    return copy_error_from(error);
}

std::int64_t free_bytes(const char* path)
{
    char folder[PATH_MAX];
    struct statvfs status = {};
    if (!folder_of(path, folder) || statvfs(folder, &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

namespace {

// Mixes a value into a fingerprint (FNV-1a over its bytes).
void mix(std::uint64_t& fingerprint, std::uint64_t value)
{
    for (int byte = 0; byte < 8; ++byte) {
        fingerprint ^= (value >> (8 * byte)) & 0xff;
        fingerprint *= 0x100000001b3ULL;
    }
}

// What stands at `path`: which file, what kind, and when it or its attributes last changed (the
// change time moves with every write, rename, chmod and chattr). A link at a file's own name is
// looked at itself (`follow` false); the folder is looked at where its path leads.
void mix_status(std::uint64_t& fingerprint, const char* path, bool follow)
{
    struct stat status = {};
    if ((follow ? stat(path, &status) : lstat(path, &status)) != 0) {
        mix(fingerprint, static_cast<std::uint64_t>(errno));
        return;
    }
    mix(fingerprint, static_cast<std::uint64_t>(status.st_dev));
    mix(fingerprint, static_cast<std::uint64_t>(status.st_ino));
    mix(fingerprint, static_cast<std::uint64_t>(status.st_mode));
    mix(fingerprint, static_cast<std::uint64_t>(status.st_ctim.tv_sec));
    mix(fingerprint, static_cast<std::uint64_t>(status.st_ctim.tv_nsec));
}

} // namespace

std::uint64_t place_fingerprint(const char* path)
{
    std::uint64_t fingerprint = 0xcbf29ce484222325ULL;
    mix_status(fingerprint, path, false);
    char folder[PATH_MAX];
    if (folder_of(path, folder))
        mix_status(fingerprint, folder, true);
    return fingerprint;
}

namespace {

// Names the data files in `folder`; false (and nothing changed) when a name would not fit.
bool name_data_files(const char* folder)
{
    char log[PATH_MAX];
    char snapshot[PATH_MAX];
    char units[PATH_MAX];
    const int log_length = std::snprintf(log, sizeof log, "%s/riometer_HLV.txt", folder);
    const int snapshot_length = std::snprintf(snapshot, sizeof snapshot, "%s/riometer_HLV.out", folder);
    const int units_length = std::snprintf(units, sizeof units, "%s/riometer_HLV.units", folder);
    if (log_length <= 0 || static_cast<std::size_t>(log_length) >= sizeof log || snapshot_length <= 0
        || static_cast<std::size_t>(snapshot_length) >= sizeof snapshot || units_length <= 0
        || static_cast<std::size_t>(units_length) >= sizeof units)
        return false;
    std::memcpy(log_path, log, static_cast<std::size_t>(log_length) + 1);
    std::memcpy(snapshot_path, snapshot, static_cast<std::size_t>(snapshot_length) + 1);
    std::snprintf(folder_path, sizeof folder_path, "%s", folder);
    std::memcpy(unit_history_file, units, static_cast<std::size_t>(units_length) + 1);
    return true;
}

void name_data_files_if_unnamed()
{
    if (log_path[0] == '\0')
        name_data_files(configured_data_folder);
}

} // namespace

void find_data_folder()
{
    // Resolved against the working directory as it is now, so that every later lookup starts from
    // the root and finds the folder mounted or made there then, not the one the process started
    // with. Symbolic links are left in the name, to be followed afresh on every lookup. A working
    // directory that has no name to give (removed, or deeper than PATH_MAX) leaves the folder
    // named relative to it: lookups then go through the working directory, as before the call.
    char working[PATH_MAX];
    char folder[PATH_MAX];
    if (configured_data_folder[0] == '/' || getcwd(working, sizeof working) == nullptr || working[0] != '/') {
        name_data_files(configured_data_folder);
        return;
    }
    const char* separator = working[std::strlen(working) - 1] == '/' ? "" : "/";
    const int length = std::snprintf(folder, sizeof folder, "%s%s%s", working, separator, configured_data_folder);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof folder || !name_data_files(folder))
        name_data_files(configured_data_folder);
}

const char* log_file_path()
{
    name_data_files_if_unnamed();
    return log_path;
}

const char* snapshot_source_path()
{
    return log_file_path();
}

const char* snapshot_file_path()
{
    name_data_files_if_unnamed();
    return snapshot_path;
}

const char* data_folder_path()
{
    name_data_files_if_unnamed();
    return folder_path;
}

namespace {

// The data folder, open and locked, and which folder that is; -1 until the lock is taken.
int locked_folder = -1;
struct stat locked_folder_status = {};

// The process that holds a flock() on the file `status` describes, as /proc/locks lists it
// ("1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF"); 0 where the system does not say.
long process_holding_flock(const struct stat& status)
{
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return 0;
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = "";
        char mode[16] = "";
        long pid = 0;
        unsigned device_major = 0;
        unsigned device_minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(
                line, "%*d: %15s %*15s %15s %ld %x:%x:%lu", kind, mode, &pid, &device_major, &device_minor, &inode)
                == 6
            && std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0
            && device_major == major(status.st_dev) && device_minor == minor(status.st_dev) && inode == status.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

} // namespace

// flock() on the folder itself: no file is made, and the system drops the lock with the last
// descriptor, however the process ends.
folder_lock lock_data_folder(long& other_process)
{
    other_process = 0;
    const char* const folder = data_folder_path();
    if (locked_folder >= 0) {
        struct stat now = {};
        if (stat(folder, &now) == 0 && now.st_dev == locked_folder_status.st_dev
            && now.st_ino == locked_folder_status.st_ino)
            return folder_lock::taken;
        close(locked_folder); // the folder at the path is another one now, or none
        locked_folder = -1;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return folder_lock::not_possible;
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        close(fd);
        return folder_lock::not_possible;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        if (!held)
            return folder_lock::not_possible;
        other_process = process_holding_flock(status);
        return folder_lock::held_by_another;
    }
    locked_folder = fd;
    locked_folder_status = status;
    return folder_lock::taken;
}

const char* unit_history_path()
{
    name_data_files_if_unnamed();
    return unit_history_file;
}
