#!/usr/bin/env bash
# Builds the `ci` preset, runs the fault table (tests/fault_table_test.cpp) against the built
# logger and the simulated unit, and writes docs/reliability.md: what the table is, how to
# reproduce it, the machine it was made on, and the table with each row's result.
# The disk-full row mounts a small file system and is skipped unless run as root.
# Exits with the test program's status, after writing the document either way.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci
cmake --build --preset ci -j "$(nproc)" --target fault_table_test riometer-logger drdaq_simulator

report=$(mktemp)
trap 'rm -f "$report"' EXIT

started=$(date +%s)
status=0
FAULT_TABLE_REPORT="$report" build/ci/fault_table_test || status=$?
seconds=$(($(date +%s) - started))

mkdir -p docs
{
    cat <<EOF
# Reliability: the fault table

Each row below runs the built \`riometer-logger\` with the simulated unit, in a throwaway working
directory holding \`RIOMETER-DATA\`, through one fault a field station can meet, and checks that no
record is lost, doubled or torn, that the console says what went wrong, and that the logger goes on
or ends cleanly. The rows are the program \`fault_table_test\` (\`tests/fault_table_test.cpp\`),
registered with CTest under the label \`faults\`.

Reproduce it with one command (as root, so that the disk-full row can mount a small file system):

\`\`\`sh
scripts/fault-table.sh
\`\`\`

Made on: $(uname -sr), $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M UTC'); the table took ${seconds} s.

Not in this table: the Windows-only fault of a reader holding the snapshot open without write
sharing (the refresh fails with copy outcome 0 and logging goes on) is covered by the Wine tests in
\`tests/wine/\` of the main branch.

EOF
    if [[ -s $report ]]; then
        cat "$report"
    else
        echo "The test program wrote no table (exit status $status)."
    fi
} >docs/reliability.md

echo "Wrote docs/reliability.md (fault table exit status $status, ${seconds} s)"
exit "$status"
