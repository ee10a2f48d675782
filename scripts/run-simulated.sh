#!/usr/bin/env bash
# Builds the logger and riometer-report with the simulated unit and starts the logger in the
# project folder: the log and the snapshot go to RIOMETER-DATA/ here, where riometer-report looks
# by default, so `build/default/riometer-report summary` run from here reports on them.
# Press any key to stop it. Scenario items for the simulated unit may be given in DRDAQ_SIM
# (docs/simulated-unit.md). As root it first installs what the build needs when some of it is
# missing (scripts/packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_programs.sh
build_programs

mkdir -p RIOMETER-DATA
echo "Starting the logger on the simulated unit; records go to $PWD/RIOMETER-DATA. Press any key to stop it."
exec build/default/riometer-logger
