#!/usr/bin/env bash
# Writes a log of several days as the logger would on the simulated unit, in seconds rather than
# days, to try riometer-report on: a record every 1.1 s, the simulated sky that repeats every
# sidereal day, its absorption events and noise, and the holes a station's log has (the logger
# stopped for 40 minutes on every third day, a six-hour outage on the second day). Beside the log,
# as at a station: the unit history (riometer_HLV.units), one line for each time the logger opened
# the simulated unit (at the start and after each hole), so that every report marks the data
# SIMULATED; and a station file (station.txt) for the simulated station, with the longitude the
# reports' quiet-day curve is worked out for and the simulated unit's calibration table, copied
# beside it, so that the folder stands on its own.
#   scripts/simulated-log.sh [DAYS [LOG [FIRST_DAY]]]
# DAYS defaults to 15, LOG to simulated/riometer_HLV.txt, FIRST_DAY (YYYY-MM-DD) to DAYS days
# before today (UTC), so the log ends with yesterday. Existing files are never overwritten.
# Builds what it needs as the run command does (scripts/build_programs.sh), so after that command
# it takes seconds.
set -euo pipefail
days=${1:-15}
log=${2:-simulated/riometer_HLV.txt}
first_day=${3:-$(date -u -d "-$days days" +%F)}
project=$(cd "$(dirname "$0")/.." && pwd)

folder=$(dirname "$log")
units=$folder/riometer_HLV.units
station=$folder/station.txt
calibration_name=simulated-unit-calibration.txt
for file in "$log" "$units" "$station" "$folder/$calibration_name"; do
    if [[ -e $file ]]; then
        echo "simulated-log.sh: $file exists; give a log in another folder or remove it first" >&2
        exit 1
    fi
done
start=$(date -u -d "$first_day" +%s)
mkdir -p "$folder"

(cd "$project" && source scripts/build_programs.sh && build_programs)
writer=$project/build/default/simulated_log

"$writer" "$first_day" "$days" "$log.partial"
# The holes: 10:20 to 11:00 UTC on every third day, 06:00 to 12:00 UTC on the second day. Each
# time the logger starts again it opens the unit and adds its line to the unit history, stamped
# with the time of the open, a second before its first record.
identity=$("$writer" --identity)
awk -v start="$start" -v units="$units" -v identity="$identity" '{
        day = int(($1 - start) / 86400); of_day = ($1 - start) % 86400
        if (day % 3 == 0 && of_day >= 37200 && of_day < 39600) { opened = 0; next }
        if (day == 1 && of_day >= 21600 && of_day < 43200) { opened = 0; next }
        if (!opened) { printf "%.0f %s\r\n", $1 - 1, identity >units; opened = 1 }
        print
    }' "$log.partial" >"$log"
rm -f "$log.partial"

cp "$project/report/tools/$calibration_name" "$folder/$calibration_name"
cat >"$station" <<EOF
# The simulated station: what scripts/simulated-log.sh wrote here comes from the logger's
# simulated unit (SIMULATED DAQ, serial SIM-00000), not from the sky.
code = SIM
name = Simulated station (the logger's simulated unit)
# The simulated sky repeats every sidereal day, so its quiet-day curve fits at any longitude;
# this one is where the README's examples place it. The latitude is only a label.
latitude = 68.35
longitude = 19.23
# The simulated unit's receiver: 16500 counts for -100 dBm.
calibration = $calibration_name
EOF

echo "$log: $(wc -l <"$log") records from $first_day, $days days"
echo "$units: the simulated unit, opened $(wc -l <"$units") times; $station: the simulated station"
