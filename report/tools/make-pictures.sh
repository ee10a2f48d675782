#!/usr/bin/env bash
# Makes the README's pictures of riometer-report from the simulated unit's signal model:
# docs/report-day.svg and .png, a day as `plot` draws it (the logger stopped from 10:20 to 11:00
# UTC, as after a power cut); docs/report-event.svg and .png, a day with absorption events, with
# its quiet-day curve from the 14 days before and the absorption in dB, through the simulated
# unit's calibration (report/tools/simulated-unit-calibration.txt); docs/station-page.png and
# station-page-phone.png, the station's page in headless Chromium at a desktop's and a phone's
# width, as the browser test (report/tests/station_page_test.cpp) takes them. Needs the default
# build, rsvg-convert (Debian librsvg2-bin) and chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target simulated_log riometer-report station_page_test >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$repo/build/default/riometer-report

# One day: 2025-03-14, without its records from 10:20 to 11:00.
"$repo/build/default/simulated_log" 2025-03-14 1 "$work/all.out"
awk -v from=$((1741910400 + 37200)) -v to=$((1741910400 + 39600)) '$1 < from || $1 >= to' "$work/all.out" >"$work/riometer_HLV.out"
(cd "$work" && "$report" plot --day 2025-03-14 --out plots riometer_HLV.out)
cp "$work/plots/riometer-2025-03-14.svg" docs/report-day.svg
rsvg-convert --format png --output docs/report-day.png docs/report-day.svg
"$report" summary "$work/riometer_HLV.out"

# Twenty days from 2025-02-21; 2025-03-11 has three absorption events.
"$repo/build/default/simulated_log" 2025-02-21 20 "$work/riometer_HLV.out"
(cd "$work" && "$report" plot --day 2025-03-11 --longitude 19.23 \
    --calibration "$repo/report/tools/simulated-unit-calibration.txt" --out plots riometer_HLV.out)
cp "$work/plots/riometer-2025-03-11.svg" docs/report-event.svg
rsvg-convert --format png --output docs/report-event.png docs/report-event.svg
# The station's page of a fortnight and a day of the simulated unit.
RIOMETER_PAGE_PICTURES="$repo/docs" "$repo/build/default/report/tests/station_page_test" \
    --gtest_filter='station_page.*' >/dev/null
echo "docs/report-day.{svg,png}, docs/report-event.{svg,png} and docs/station-page{,-phone}.png made"
