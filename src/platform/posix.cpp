// The platform on POSIX systems: the terminal (or whatever standard input is) as the keyboard,
// SIGINT/SIGTERM/SIGHUP as a stop request, the clocks, and a snapshot copy that replaces the
// destination atomically.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifndef RIOMETER_DATA_DIR
#define RIOMETER_DATA_DIR "RIOMETER-DATA"
#endif

// One spelling for both names: POSIX file names are case-sensitive.
const char* const log_file_path = RIOMETER_DATA_DIR "/riometer_HLV.txt";
const char* const snapshot_source_path = RIOMETER_DATA_DIR "/riometer_HLV.txt";
const char* const snapshot_file_path = RIOMETER_DATA_DIR "/riometer_HLV.out";

namespace {

volatile std::sig_atomic_t stop_requested = 0;

// The keyboard. A byte that key_waiting() had to read to see it is kept until read_key() takes it.
int pending_key = -1;
bool input_ended = false;

termios saved_terminal;
bool terminal_changed = false;

void on_stop_signal(int)
{
    stop_requested = 1;
}

void restore_terminal()
{
    if (terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

// Reads one byte of standard input into pending_key. End of input (or a lost terminal) is never
// a key: from then on no key can come.
void take_input_byte()
{
    unsigned char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1)
        pending_key = byte;
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        input_ended = true;
}

bool input_readable(int timeout_ms)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, timeout_ms) > 0;
}

// Writes all of `size` bytes, resuming after interruptions and short writes.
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

bool copy_contents(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!write_all(to, buffer, static_cast<std::size_t>(got)))
            return false;
    }
}

} // namespace

void prepare_console()
{
    // No SA_RESTART: a wait in progress returns at once and sees the request.
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &stop, nullptr);

    // Keys without Enter and without echo. Signals stay on, so Ctrl+C is a stop request.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        termios keys = saved_terminal;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
            terminal_changed = true;
            std::atexit(restore_terminal);
        }
    }
}

bool key_waiting()
{
    if (stop_requested != 0 || pending_key >= 0)
        return true;
    if (!input_ended && input_readable(0))
        take_input_byte();
    return pending_key >= 0;
}

void read_key()
{
    while (pending_key < 0 && stop_requested == 0 && !input_ended) {
        // A bounded wait, so a stop request that lands just before it is seen soon.
        if (input_readable(200))
            take_input_byte();
    }
    pending_key = -1;
}

void pause_ms(std::uint32_t milliseconds)
{
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR && stop_requested == 0) { }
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

// Writes a new file beside the destination and renames it over the destination, so that a
// reader sees either the old snapshot or the new one, never a part of either.
bool copy_file_replacing(const char* source, const char* destination)
{
    const int from = open(source, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;

    char temporary[PATH_MAX];
    struct stat source_status = {};
    int to = -1;
    const int name_length = std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", destination);
    if (name_length > 0 && static_cast<std::size_t>(name_length) < sizeof temporary && fstat(from, &source_status) == 0)
        to = mkostemp(temporary, O_CLOEXEC);
    if (to < 0) {
        close(from);
        return false;
    }

    // Readers of the snapshot may run as other users: give it the log's permissions, as a copy would.
    bool copied = fchmod(to, source_status.st_mode & 0666) == 0 && copy_contents(from, to);
    close(from);
    copied = close(to) == 0 && copied;
    if (copied && rename(temporary, destination) == 0)
        return true;
    unlink(temporary);
    return false;
}
