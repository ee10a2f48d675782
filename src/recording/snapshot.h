// The snapshot: the log as it stood before the record being made, for other programs to read
// while the logger runs. This module owns what the logger remembers of both files between records
// and when a full copy that failed may be tried again.
#pragma once

#include <cstdint>

// A full copy that failed because the system would not let the snapshot be made (a read-only
// file system for a moment, a folder or a link in its place, access refused) is tried again after
// first_full_copy_retry_ms, then after twice as long each time, up to full_copy_retry_ms: a short
// fault leaves the snapshot old for seconds, a lasting one costs a copy a minute. A copy that did
// not fit waits full_copy_retry_ms from the start, as each try would write most of the log in
// vain; it is tried as soon as the file system reports room for it. Either is tried again at once
// when anything at the snapshot's place changes. A snapshot held open by a reader is tried again
// at every record.
constexpr std::uint64_t first_full_copy_retry_ms = 2'000;
constexpr std::uint64_t full_copy_retry_ms = 60'000;

// Brings the snapshot up to date with the log; true when it now holds exactly the log's bytes.
// Costs one record's bytes when both files are as the logger itself last left them, and a full
// copy otherwise: the first record of a run, a file replaced, truncated or touched by another
// program, or a refresh that failed.
bool refresh_snapshot();

// Remembers the log as this record's append left it, for the next refresh to compare against.
// A failed append changes nothing here: it leaves the log as it was, so the snapshot is still a
// copy of its beginning. An append that first cut a record's piece off the log (`cut_back`) left
// a log the snapshot is no longer the beginning of: the next refresh is a full copy.
void note_log_appended(bool cut_back);

// Forgets both files and any full copy waiting to be tried again, as at the start of a run.
void forget_files_as_left();
