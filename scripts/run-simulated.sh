#!/usr/bin/env bash
# Builds the logger and riometer-report with the simulated unit and starts the logger in the
# project folder: the log and the snapshot go to RIOMETER-DATA/ here, where riometer-report looks
# by default, so `build/default/riometer-report summary` run from here reports on them.
# Press any key to stop it. Scenario items for the simulated unit may be given in DRDAQ_SIM
# (docs/simulated-unit.md). As root it first installs cmake and g++ when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake make g++

mkdir -p build
echo "Configuring the build (build/default)..."
cmake --preset default >build/run-simulated-configure.log 2>&1 ||
    { cat build/run-simulated-configure.log; exit 1; }
echo "Building riometer-logger and riometer-report (a minute or two the first time)..."
# The build's progress lines only, so the screen shows it moving; on failure the whole output.
set +o pipefail
cmake --build --preset default -j "$(nproc)" --target riometer-logger riometer-report 2>&1 |
    tee build/run-simulated-build.log | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; }
status=${PIPESTATUS[0]}
set -o pipefail
if ((status != 0)); then
    cat build/run-simulated-build.log
    exit 1
fi
mkdir -p RIOMETER-DATA
echo "Starting the logger on the simulated unit; records go to $PWD/RIOMETER-DATA. Press any key to stop it."
exec build/default/riometer-logger
