// What the logger needs from the machine it runs on: the console keyboard, a pause, two clocks,
// durable appends, file states, a file copy and where its files live. Each build links exactly one
// implementation (posix.cpp or windows.cpp, chosen by CMake); the unit tests link fakes in their place.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts the console into the mode the run needs and arranges for it to be put back on every way
// out. Called once, first thing. Where the system has stop requests (SIGINT, SIGTERM, SIGHUP),
// they are turned into a waiting key, so a service manager stops the logger the way an operator does.
void prepare_console();

// True when a key press (or a stop request) is waiting; never blocks.
bool key_waiting();

// Consumes one key press without echo, waiting for one if none is waiting. Returns at once when
// no key can ever come (a stop request, or standard input at its end).
void read_key();

// Pauses the calling thread.
void pause_ms(std::uint32_t milliseconds);

// Copies `source` over `destination`, replacing it whole; true on success. A destination that
// another program holds open against writing is left as it was. POSIX builds replace it
// atomically, so any failure leaves it as it was; Windows builds use the system's copy.
bool copy_file_replacing(const char* source, const char* destination);

// Appends `size` bytes to the file at `path`, creating it if missing, and returns only once they
// are on stable storage. When any step fails the file is cut back to its length before the call.
// Returns 0, or the system's error number.
int append_durably(const char* path, const char* bytes, std::size_t size);

// Which file a path names and how it stands: enough to tell whether anybody has changed, replaced
// or truncated it since it was last looked at.
struct file_state {
    std::uint64_t volume = 0;
    std::uint64_t file_id = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // in the system's own units; only ever compared
    bool operator==(const file_state&) const = default;
};

// Reads the state of the regular file at `path`; false when there is none or it cannot be read.
bool read_file_state(const char* path, file_state& state);

// Appends `length` bytes of `source`, from `offset` on, to the existing file `destination` in one
// write, provided `destination` is then exactly `offset` bytes long. True on success; on failure
// `destination` is left as it was. Opens `destination` as the full copy would, so a reader that
// keeps the copy from replacing it keeps this from appending too. At most `largest_file_range` bytes.
constexpr std::int64_t largest_file_range = 4096;
bool append_file_range(const char* source, std::int64_t offset, std::int64_t length, const char* destination);

// Calendar time: whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t calendar_seconds();

// A clock that never goes back, in milliseconds from an arbitrary start; for bounding waits.
std::uint64_t monotonic_ms();

// The data files. The log and the snapshot always lie in one folder, which the logger never
// creates; the copy source names the log file (on Windows in another spelling of the same path).
extern const char* const log_file_path;
extern const char* const snapshot_source_path;
extern const char* const snapshot_file_path;
