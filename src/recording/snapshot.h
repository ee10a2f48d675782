// The snapshot: the log as it stood before the record being made, for other programs to read
// while the logger runs. This module owns what the logger remembers of both files between records.
#pragma once

// Brings the snapshot up to date with the log; true when it now holds exactly the log's bytes.
// Costs one record's bytes when both files are as the logger itself last left them, and a full
// copy otherwise: the first record of a run, a file replaced, truncated or touched by another
// program, or a refresh that failed.
bool refresh_snapshot();

// Remembers the log as this record's append left it, for the next refresh to compare against.
// A failed append changes nothing here: it leaves the log as it was, so the snapshot is still a
// copy of its beginning.
void note_log_appended();
