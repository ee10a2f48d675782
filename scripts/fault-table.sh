#!/usr/bin/env bash
# Builds the `ci` preset's fault table (tests/fault_table_test.cpp and tests/fault_table/), runs
# its rows through CTest (label `faults`, rows side by side) and writes docs/reliability.md: what
# the table is, how to reproduce it, the machine it was made on, and every row with its result and
# time. The disk-full and full-copy rows mount a small file system and are skipped unless run as
# root; the clock row needs libfaketime (Debian package libfaketime) and is skipped without it.
# Exits with CTest's status, after writing the document either way.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci
cmake --build --preset ci --target fault_table_test

report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT

started=$(date +%s)
status=0
FAULT_TABLE_REPORT="$report" ctest --preset ci -L faults || status=$?
seconds=$(($(date +%s) - started))

mkdir -p docs
{
    cat <<EOF
# Reliability: the fault table

Each row below is one fault a field station can meet, run against the logger's own code with the
simulated unit in a throwaway working directory holding \`RIOMETER-DATA\`. It checks that no record
is lost, doubled or torn, that the console says what went wrong, and that the logger goes on or
ends cleanly. Most rows run the logger's program (built for the tests, with the same sources);
the two rows of the recording itself run its recording and platform code directly: one in a
program killed while it records back to back, one in the test's own process, where every byte of
heap and every open descriptor can be counted. The rows are \`tests/fault_table_test.cpp\` and
\`tests/fault_table/\`; each is its own CTest test under the label \`faults\`.

Reproduce it with one command (as root, so that the disk-full and full-copy rows can mount a small
file system; the clock row needs libfaketime, Debian package \`libfaketime\`, and says it is skipped
without it):

\`\`\`sh
scripts/fault-table.sh
\`\`\`

One row alone: \`ctest --preset ci -R disk_full\`. The kill row draws its moments from a seed that
it prints; \`FAULT_TABLE_SEED=<seed>\` draws them again. The table passes five times in a row on a
busy 2-processor machine, here with two processes keeping both processors busy (about 6 minutes):

\`\`\`sh
for i in 1 2; do (while :; do :; done) & done
ctest --preset ci -L faults --repeat until-fail:5
kill %1 %2
\`\`\`

Made on: $(uname -sr), $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M UTC'); the rows ran two at
a time and the table took ${seconds} s. The time column is each row's own: a row takes as long as
the real time it tests (the unit back after 40 s takes a minute, as the logger waits 1, 2, 4, 8, 16
and 30 s between its tries; a unit that comes and goes is summed up once a minute; a process
stopped over two minute notes takes two minutes), and blocks are sped up wherever their pace does
not matter.

Not in this table: the Windows-only fault of a reader holding the snapshot open without write
sharing (the refresh fails with copy outcome 0 and logging goes on) is covered by the Wine tests in
\`tests/wine/\`.

EOF
    echo "| fault | what was checked | result | time |"
    echo "|---|---|---|---|"
    shopt -s nullglob
    rows=("$report"/*.md)
    if ((${#rows[@]} > 0)); then
        cat "${rows[@]}"
    else
        echo "| (none) | The table wrote no rows (CTest exit status $status). | | |"
    fi
    cat <<'EOF'

## What a kill can leave

The log is only ever appended to, one record per write, flushed before the next block (the first
record after a kill may first cut off the piece of a record the kill left, see below). The
snapshot is refreshed either by appending to it, in one write, the record it lacks, or by a full
copy of the log written beside it, flushed, and renamed over it. A write to a file is not all or
nothing against a kill, though: Linux ends a write early when the process is killed as the write
crosses a page boundary of the file (every 4 KiB; about one record in 200 crosses one), and keeps
the part before the boundary. So a process killed at any moment leaves:

- the log: every earlier record kept, whole; the record being appended all there, not there at
  all, or cut short at a page boundary: a last line without its CR LF;
- the snapshot, if there is one: the log as it stood at some moment, perhaps with its last line
  cut short the same way (a kill while it was being given the record it lacked);
- at most one other file, `riometer_HLV.out.new`: a full copy named but not yet renamed over the
  snapshot, the whole log as it stood. On Linux the full copy has no name until it is complete, so
  only a kill in the instant between naming and renaming leaves it. The first refresh of every run
  is a full copy, and every full copy removes `riometer_HLV.out.new` before anything else, so the
  next run's first record leaves none behind. (Something other than a file at that name, a folder
  or a FIFO, is never touched: the copy fails and says so.)

The next run deals with each. Its first refresh is a full copy, which replaces a cut snapshot and
removes `riometer_HLV.out.new` before anything else. Its first record finds the log ending
mid-line in a piece of a record (digits, at most one space, an optional minus sign, digits, at most
one CR, shorter than a record line), cuts the log back to its last line end and writes itself
there, in the same durable append (a failure leaves the log as it was), and says "The log ended in
a record cut short ("<piece>"); it is cut back to its last whole record": the piece is shown, and
never becomes a record with a false value, as a piece cut inside the value's digits
(`1765637000 12` of `1765637000 12345`) would if it were kept and ended. The console line shown
before the append gave the record as it was. A last line of any other text (another program's)
stays: the record writes CR LF before itself and says "The log ended in an incomplete line; the
record starts a line of its own". Readers meanwhile take a last line without CR LF as a record not
yet complete.

The row "killed while recording" checks exactly this after every kill (every line of the log a
whole record that the console of some run showed), and plants the rare cases
(a cut log, a cut snapshot, a left-over full copy) now and then so that the next run is seen to
deal with them.
EOF
} >docs/reliability.md

echo "Wrote docs/reliability.md (CTest exit status $status, ${seconds} s)"
exit "$status"
