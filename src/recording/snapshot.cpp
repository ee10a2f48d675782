// The snapshot refresh; see snapshot.h.
#include "recording/snapshot.h"

#include "platform/platform.h"

namespace {

// The two files as this logger last left them: the snapshot after its refresh, the log after the
// append that followed. Trusted only while every refresh since the last full copy succeeded.
struct files_as_left {
    bool known = false;
    file_state log;
    file_state snapshot;
};

files_as_left as_left;

// True when neither file changed since the logger left them, so the snapshot still holds the log
// as it stood before the last append and only the bytes of that append are missing.
bool only_the_last_append_missing(file_state& log, file_state& snapshot)
{
    return as_left.known && read_file_state(snapshot_source_path, log) && log == as_left.log
        && read_file_state(snapshot_file_path, snapshot) && snapshot == as_left.snapshot && log.size >= snapshot.size
        && log.size - snapshot.size <= largest_file_range;
}

} // namespace

bool refresh_snapshot()
{
    file_state log;
    file_state snapshot;
    bool refreshed = false;
    if (only_the_last_append_missing(log, snapshot))
        refreshed = log.size == snapshot.size
            || append_file_range(snapshot_source_path, snapshot.size, log.size - snapshot.size, snapshot_file_path);
    else
        refreshed = copy_file_replacing(snapshot_source_path, snapshot_file_path);
    as_left.known = refreshed && read_file_state(snapshot_file_path, as_left.snapshot);
    return refreshed;
}

void note_log_appended()
{
    as_left.known = as_left.known && read_file_state(log_file_path, as_left.log);
}
