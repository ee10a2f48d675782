#!/usr/bin/env bash
# Installs the build into a throwaway prefix, as a station's `cmake --install` would, and checks
# the tree: both programs in bin/, the driver library where the installed logger finds it, the
# systemd unit naming the installed program and the configured device group, the README; then
# starts the installed programs.
# Run as: install_check.sh CMAKE BUILD_DIR SCRATCH_DIR
set -euo pipefail

cmake="$1" build="$2" scratch="$3"
prefix="$scratch/prefix"

fail()
{
    echo "FAIL [install]: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/run"
trap 'rm -rf "$scratch"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 10 "$scratch/install.log")"

# What the tree holds, files only, the documentation pages aside.
listing=$(cd "$prefix" && find . -type f -o -type l | sed 's,^\./,,' | grep -v '^share/doc/riometer-logger/docs/' | sort)
expected=$(printf '%s\n' bin/riometer-logger bin/riometer-report lib/riometer-logger/libUsbDrDaq.so \
    lib/systemd/system/riometer-logger.service share/doc/riometer-logger/README.md | sort)
[[ "$listing" == "$expected" ]] || fail "the install tree holds:
$listing
expected:
$expected"

# The installed logger loads the installed driver library, not the build's.
resolved=$(ldd "$prefix/bin/riometer-logger" | sed -n 's/^[[:space:]]*libUsbDrDaq\.so => \([^ ]*\).*/\1/p')
[[ -n "$resolved" && "$(realpath "$resolved")" == "$(realpath "$prefix/lib/riometer-logger/libUsbDrDaq.so")" ]] ||
    fail "the installed logger loads libUsbDrDaq.so from '${resolved:-nowhere}'"

grep -qxF "ExecStart=$prefix/bin/riometer-logger" "$prefix/lib/systemd/system/riometer-logger.service" ||
    fail "the systemd unit does not start $prefix/bin/riometer-logger: $(grep ExecStart "$prefix/lib/systemd/system/riometer-logger.service")"
# The service's user gets the group of the unit's USB device that the build was configured with.
group=$(sed -n 's/^RIOMETER_DEVICE_GROUP:STRING=//p' "$build/CMakeCache.txt")
[[ "$(grep '^SupplementaryGroups=' "$prefix/lib/systemd/system/riometer-logger.service")" == "${group:+SupplementaryGroups=$group}" ]] ||
    fail "the systemd unit's groups are not the configured '$group': $(grep SupplementaryGroups "$prefix/lib/systemd/system/riometer-logger.service")"

# It starts: with no unit and no key to wait for, it says so and ends at once with status 9.
status=0
(cd "$scratch/run" && DRDAQ_SIM=absent timeout 20 "$prefix/bin/riometer-logger" </dev/null >"$scratch/console.txt" 2>&1) ||
    status=$?
[[ "$status" == 9 ]] || fail "the installed logger ended with status $status, expected 9: $(tail -n 5 "$scratch/console.txt")"
grep -qx 'Unable to open device' "$scratch/console.txt" || fail "the installed logger did not say 'Unable to open device'"

"$prefix/bin/riometer-report" --help >"$scratch/report.txt" 2>&1 ||
    fail "the installed riometer-report --help failed: $(tail -n 5 "$scratch/report.txt")"

echo "PASS: $(echo $listing)"
