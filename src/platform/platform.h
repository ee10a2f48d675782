// What the logger needs from the machine it runs on: the console (keys, stop requests and output
// that can never hold the logger up), a pause, two clocks, durable appends, file states, a file
// copy, free space, where its files live and the lock that keeps a second logger out of them. Each build links exactly
// one implementation (posix.cpp or windows.cpp, chosen by CMake); the unit tests link fakes in their place.
#pragma once

#include "recording/last_line.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// ---- The console ---------------------------------------------------------------------------------

// Puts the console into the mode the run needs and arranges for it to be put back on every way
// out. Called once, first thing. On a terminal every key is a key (flow control and the keys that
// would otherwise raise signals are switched off); on Windows QuickEdit is switched off, so a
// click into the window cannot pause the logger. Stop requests of the system (POSIX: SIGINT,
// SIGTERM, SIGHUP and every other signal whose default would end the process, unless it was
// ignored at start; Windows: Ctrl+C, Ctrl+Break, closing the console, logoff, shutdown) are turned
// into a waiting key, so a service manager stops the logger the way an operator does. Nothing
// pauses it (POSIX: SIGTSTP, SIGTTIN and SIGTTOU are ignored), and a broken console pipe never
// ends it. On a terminal, what was typed and not read is thrown away on the way out, so that the
// shell never runs it.
void prepare_console();

// True when standard input is a terminal whose foreground belongs to another job: the logger was
// started in the background (`riometer-logger &`). The terminal's settings are then left alone and
// no key is read (reading would stop the process), until the logger is brought to the foreground;
// from then on keys work as ever. Output never stops the process, whatever the terminal's settings.
bool console_in_background();

// True when a key press (or a stop request) is waiting; never blocks.
bool key_waiting();

// Consumes one key press without echo, waiting for one if none is waiting. A key that arrives as
// several bytes (an arrow, a non-ASCII letter) is consumed whole. Returns at once when no key can
// ever come (a stop request, or standard input at its end).
void read_key();

// False when no key can ever come, so that a wait for one would end at once: no console to type
// into (a service), or standard input at its end. A stop request still comes through key_waiting().
bool key_can_come();

// The stop request that is waiting or ended the run, as the console names it ("SIGTERM",
// "Ctrl+C", "console window closed", ...); nullptr when none came.
const char* stop_request_name();

// Writes `size` bytes of console text, one or more whole lines, to standard output. Waits at most
// `wait_ms` for a console that is not taking output (a pipe nobody reads, a paused terminal);
// true only when every byte was written. A console that is gone (a closed pipe) fails at once.
bool write_console(const char* text, std::size_t size, std::uint32_t wait_ms);

// ---- Time -----------------------------------------------------------------------------------------

// Pauses the calling thread; returns early when a stop request arrives.
void pause_ms(std::uint32_t milliseconds);

// Calendar time: whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t calendar_seconds();

// A clock that never goes back, in milliseconds from an arbitrary start; for bounding waits.
std::uint64_t monotonic_ms();

// ---- Files ----------------------------------------------------------------------------------------

// Finds the data folder once, at start, and names the data files by their full path from then on
// (on POSIX the configured folder under the working directory as it was at start), so that a
// folder remounted or made anew while the logger runs is the one written to, and every message
// names the file plainly. Before it is called the paths below are relative to the working directory.
void find_data_folder();

// The data files. The log and the snapshot always lie in one folder, which the logger never
// creates; the copy source names the log file (on Windows in another spelling of the same path).
const char* log_file_path();
const char* snapshot_source_path();
const char* snapshot_file_path();
// The folder that holds them, as an operator types it: C:\RIOMETER-DATA on Windows, the full path
// on POSIX.
const char* data_folder_path();

// One logger per data folder. Takes an exclusive lock on the data folder that the system drops
// when the process ends, however it ends; while it is held, another call only checks that it still
// covers the folder at the data folder's path (on POSIX a folder moved aside and made anew is
// locked afresh). `taken` when this process holds it; `held_by_another` when another process does,
// with that process's id in `other_process` where the system can tell (else 0); `not_possible`
// when the folder cannot be locked now (it is missing, or the system refuses), to be tried again.
enum class folder_lock { taken, held_by_another, not_possible };
folder_lock lock_data_folder(long& other_process);

// Returned by the file operations below, in place of a system error number, for a path that
// exists but is not a regular file (a folder, a FIFO, a device): such a path is never opened for
// writing, so it can never block the logger.
constexpr int not_a_regular_file = -2;
// Returned in place of a system error number for a data file's name that is a symbolic link (on
// Windows, any reparse point). The logger never follows one: a link put in place of its files
// would have it change, or copy into the snapshot for all to read, a file it was never given.
constexpr int symbolic_link = -3;
// The unit history beside them: one line for every unit the logger opened.
const char* unit_history_path();

// Copies `source` over `destination`, replacing it whole. Returns 0, or the system's error number
// (ENOSPC whenever the copy does not fit: no space, a quota, a file size limit), or
// not_a_regular_file when the destination or the copy's file beside it is not a regular file, or
// symbolic_link when the source or the destination is a link, found before anything is written. A
// destination that another program holds open against writing is left as it was (EBUSY, also
// found before anything is written). The copy is made beside the destination and renamed over
// it, so any failure, and a process ended part-way, leaves it as it was; on Windows, while another
// program holds the destination open against being renamed over (but lets it be written), the
// copy goes over it in place.
int copy_file_replacing(const char* source, const char* destination);

// The bytes this process may still write on the file system that holds `path`; -1 when unknown.
std::int64_t free_bytes(const char* path);

// A number that changes whenever what stands at `path`, or the folder that holds it, changes as
// far as the system tells cheaply (made, removed, replaced, written, its permissions or attributes
// changed): to notice that whatever kept a copy from being made there may have gone.
std::uint64_t place_fingerprint(const char* path);

// Appends the line of `size` bytes to the file at `path`, creating it if missing, and returns only
// once it is on stable storage. When the file is not empty and does not end with a line end, the
// line still starts a line of its own, as `handling` says and `mend` then tells: CR LF is written
// first, in the same write, or a record's piece is cut off and the line takes its place (the rule
// is recording/last_line.h's). When any step fails the file is left as it was before the call (cut
// back to its length, a piece cut off written back); a process killed during the write may leave a
// part of the line, without its line end, which the next append then mends. A link at `path` is
// never followed. Returns 0, not_a_regular_file, symbolic_link, or the system's error number.
int append_line_durably(const char* path, const char* line, std::size_t size, mid_line handling, last_line_mend& mend);

// Which file a path names and how it stands: enough to tell whether anybody has changed, replaced
// or truncated it since it was last looked at.
struct file_state {
    std::uint64_t volume = 0;
    std::uint64_t file_id = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // in the system's own units; only ever compared
    bool operator==(const file_state&) const = default;
};

// Reads the state of the regular file at `path`; false when there is none (a link is none) or it
// cannot be read.
bool read_file_state(const char* path, file_state& state);

// Appends `length` bytes of `source`, from `offset` on, to the existing file `destination` in one
// write, provided `destination` is then exactly `offset` bytes long. True on success; on failure
// `destination` is left as it was (a process killed during the write may leave a part of it: the
// next run's first refresh is a full copy). Opens `destination` as the full copy would, so a reader that
// keeps the copy from replacing it keeps this from appending too. At most `largest_file_range` bytes.
constexpr std::int64_t largest_file_range = 4096;
bool append_file_range(const char* source, std::int64_t offset, std::int64_t length, const char* destination);
