// The snapshot refresh; see snapshot.h.
#include "recording/snapshot.h"

#include "console/console.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace {

// The two files as this logger last left them: the snapshot after its refresh, the log after the
// append that followed. Trusted only while every refresh since the last full copy succeeded.
struct files_as_left {
    bool known = false;
    file_state log;
    file_state snapshot;
};

// A full copy that failed: for want of space, or because the system would not let the snapshot be
// replaced (a folder where it should be, a snapshot nobody may change). Trying it again on every
// record would write most of the log each time only to throw it away, so it waits (see
// snapshot.h for how long), and the console says why once. Only a snapshot held open by a reader is tried again at
// every record: that copy fails before it writes anything, and the reader lets go of it soon.
struct copy_backing_off {
    bool waiting = false;
    int error = 0;             // why it failed
    std::uint64_t wait_ms = 0; // from the last failure to the next try
    std::uint64_t retry_at_ms = 0;
    std::uint64_t place = 0; // the snapshot's place as the failure left it
};

files_as_left as_left;
copy_backing_off full_copy;

// True when neither file changed since the logger left them, so the snapshot still holds the log
// as it stood before the last append and only the bytes of that append are missing.
bool only_the_last_append_missing(file_state& log, file_state& snapshot)
{
    return as_left.known && read_file_state(snapshot_source_path(), log) && log == as_left.log
        && read_file_state(snapshot_file_path(), snapshot) && snapshot == as_left.snapshot && log.size >= snapshot.size
        && log.size - snapshot.size <= largest_file_range;
}

// A size as an operator reads it: "14 bytes", "2.5 KiB", "43.0 MiB", "1.2 GiB".
void describe_size(std::int64_t bytes, char* text, std::size_t size)
{
    constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        std::snprintf(text, size, "%lld bytes", static_cast<long long>(bytes));
        return;
    }
    double amount = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (amount >= 1024.0 && unit + 1 < std::size(units)) {
        amount /= 1024.0;
        ++unit;
    }
    std::snprintf(text, size, "%.1f %s", amount, units[unit]);
}

// While a copy waits, it is tried again once the wait is over, as soon as anything at the
// snapshot's place has changed (the folder in the way removed, the snapshot made writable), or,
// when it did not fit, as soon as the file system has room for the whole log.
bool time_to_copy(std::int64_t needed)
{
    if (!full_copy.waiting || monotonic_ms() >= full_copy.retry_at_ms
        || place_fingerprint(snapshot_file_path()) != full_copy.place)
        return true;
    if (full_copy.error != ENOSPC)
        return false;
    const std::int64_t free = free_bytes(snapshot_file_path());
    return free >= 0 && free >= needed;
}

// Says once why the full copy failed, and when it is tried again.
void say_why_not_copied(int error, std::int64_t needed)
{
    if (error != ENOSPC) {
        console_print("Snapshot not refreshed: %s: %s; trying again after %llu s, waiting twice as long each time, up "
                      "to a minute\n",
            snapshot_file_path(), failure_reason(error),
            static_cast<unsigned long long>(first_full_copy_retry_ms / 1000));
        return;
    }
    char needed_text[32];
    describe_size(needed, needed_text, sizeof needed_text);
    const std::int64_t free = free_bytes(snapshot_file_path());
    if (free >= 0) {
        char free_text[32];
        describe_size(free, free_text, sizeof free_text);
        console_print("Snapshot not refreshed: a full copy of the log needs %s and %s is free; "
                      "trying again at most once a minute\n",
            needed_text, free_text);
    } else {
        console_print("Snapshot not refreshed: a full copy of the log (%s) does not fit; "
                      "trying again at most once a minute\n",
            needed_text);
    }
}

bool copy_whole_log()
{
    file_state log;
    // No log yet (the first record of a new log), or none that is a file: nothing to copy.
    if (!read_file_state(snapshot_source_path(), log))
        return false;
    if (!time_to_copy(log.size))
        return false;

    const int error = copy_file_replacing(snapshot_source_path(), snapshot_file_path());
    if (error == 0) {
        full_copy.waiting = false;
        return true;
    }
    if (error == EBUSY) // held open by a reader: tried again at the next record
        return false;
    if (!full_copy.waiting || full_copy.error != error)
        say_why_not_copied(error, log.size);
    std::uint64_t wait_ms = full_copy_retry_ms;
    if (error != ENOSPC)
        wait_ms = full_copy.waiting ? std::min(full_copy.wait_ms * 2, full_copy_retry_ms) : first_full_copy_retry_ms;
    full_copy = {true, error, wait_ms, monotonic_ms() + wait_ms, place_fingerprint(snapshot_file_path())};
    return false;
}

} // namespace

bool refresh_snapshot()
{
    file_state log;
    file_state snapshot;
    bool refreshed = false;
    if (only_the_last_append_missing(log, snapshot))
        refreshed = log.size == snapshot.size
            || append_file_range(snapshot_source_path(), snapshot.size, log.size - snapshot.size, snapshot_file_path());
    else
        refreshed = copy_whole_log();
    as_left.known = refreshed && read_file_state(snapshot_file_path(), as_left.snapshot);
    return refreshed;
}

void note_log_appended(bool cut_back)
{
    as_left.known = as_left.known && !cut_back && read_file_state(log_file_path(), as_left.log);
}

void forget_files_as_left()
{
    as_left = {};
    full_copy = {};
}
