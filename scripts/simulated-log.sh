#!/usr/bin/env bash
# Writes a log of several days as the logger would on the simulated unit, in seconds rather than
# days, to try riometer-report on: a record every 1.1 s, the simulated sky that repeats every
# sidereal day, its absorption events and noise, and the holes a station's log has (the logger
# stopped for 40 minutes on every third day, a six-hour outage on the second day).
#   scripts/simulated-log.sh [DAYS [LOG [FIRST_DAY]]]
# DAYS defaults to 15, LOG to simulated/riometer_HLV.txt, FIRST_DAY (YYYY-MM-DD) to DAYS days
# before today (UTC), so the log ends with yesterday. An existing LOG is never overwritten.
set -euo pipefail
days=${1:-15}
log=${2:-simulated/riometer_HLV.txt}
first_day=${3:-$(date -u -d "-$days days" +%F)}
project=$(cd "$(dirname "$0")/.." && pwd)

if [[ -e $log ]]; then
    echo "simulated-log.sh: $log exists; give another file or remove it first" >&2
    exit 1
fi
mkdir -p "$(dirname "$log")"
echo "Building the simulated log's writer (build/default/simulated_log)..."
(
    cd "$project" && mkdir -p build
    cmake --preset default >build/simulated-log-configure.log 2>&1 ||
        { cat build/simulated-log-configure.log; exit 1; }
    cmake --build --preset default -j "$(nproc)" --target simulated_log >build/simulated-log-build.log 2>&1 ||
        { cat build/simulated-log-build.log; exit 1; }
)

start=$(date -u -d "$first_day" +%s)
"$project/build/default/simulated_log" "$first_day" "$days" "$log.partial"
# The holes: 10:20 to 11:00 UTC on every third day, 06:00 to 12:00 UTC on the second day.
awk -v start="$start" '{
        day = int(($1 - start) / 86400); of_day = ($1 - start) % 86400
        if (day % 3 == 0 && of_day >= 37200 && of_day < 39600) next
        if (day == 1 && of_day >= 21600 && of_day < 43200) next
        print
    }' "$log.partial" >"$log"
rm -f "$log.partial"
echo "$log: $(wc -l <"$log") records from $first_day, $days days"
