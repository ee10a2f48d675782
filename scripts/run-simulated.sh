#!/usr/bin/env bash
# Builds the logger with the simulated unit and starts it in run/, a working folder of its own
# whose RIOMETER-DATA folder receives the log and the snapshot. Press any key to stop it.
# Scenario items for the simulated unit may be given in DRDAQ_SIM (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target riometer-logger >/dev/null
mkdir -p run/RIOMETER-DATA
cd run
exec ../build/default/riometer-logger
