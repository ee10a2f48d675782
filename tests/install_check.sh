#!/usr/bin/env bash
# Installs the build into a throwaway prefix, as a station's `cmake --install` would, and checks
# the tree: both programs in bin/, the driver library where the installed logger finds it, the
# systemd units naming the installed programs and the configured device group, the README; then
# starts the installed programs. With `units` last, checks instead the installed systemd units
# with systemd-analyze verify (exit status 77 and a line "SKIP: reason" where it cannot run).
# Run as: install_check.sh CMAKE BUILD_DIR SCRATCH_DIR [units]
set -euo pipefail

cmake="$1" build="$2" scratch="$3" mode="${4:-tree}"
prefix="$scratch/prefix"
units="$prefix/lib/systemd/system"
unit_files=(riometer-logger.service riometer-report.service riometer-report.timer riometer-report-export.service
    riometer-report-export.timer)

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

if [[ "$mode" == units ]]; then
    # systemd's own reading of the units as installed, each ExecStart naming an installed program;
    # a warning (an unknown key, a misspelt section) fails as an error does.
    if ! command -v systemd-analyze >/dev/null; then
        echo "SKIP: systemd-analyze is not installed (Debian package systemd): the units were not verified" >&2
        exit 77
    fi
    # First a unit that is surely right: when even that fails, systemd-analyze cannot run here.
    printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$scratch/known-good.service"
    if ! probe=$(systemd-analyze verify "$scratch/known-good.service" 2>&1) || [[ -n "$probe" ]]; then
        echo "SKIP: systemd-analyze verify cannot run here: $probe" >&2
        exit 77
    fi
    paths=()
    for unit in "${unit_files[@]}"; do paths+=("$units/$unit"); done
    status=0
    said=$(systemd-analyze verify "${paths[@]}" 2>&1) || status=$?
    [[ "$status" == 0 && -z "$said" ]] || fail "systemd-analyze verify (status $status): $said"
    echo "PASS: systemd-analyze verify ${unit_files[*]}"
    exit 0
fi

# What the tree holds, files only, the documentation pages aside.
listing=$(cd "$prefix" && find . -type f -o -type l | sed 's,^\./,,' | grep -v '^share/doc/riometer-logger/docs/' | sort)
expected=$(printf '%s\n' bin/riometer-logger bin/riometer-report lib/riometer-logger/libUsbDrDaq.so \
    "${unit_files[@]/#/lib/systemd/system/}" share/doc/riometer-logger/README.md | sort)
[[ "$listing" == "$expected" ]] || fail "the install tree holds:
$listing
expected:
$expected"

# The installed logger loads the installed driver library, not the build's.
resolved=$(ldd "$prefix/bin/riometer-logger" | sed -n 's/^[[:space:]]*libUsbDrDaq\.so => \([^ ]*\).*/\1/p')
[[ -n "$resolved" && "$(realpath "$resolved")" == "$(realpath "$prefix/lib/riometer-logger/libUsbDrDaq.so")" ]] ||
    fail "the installed logger loads libUsbDrDaq.so from '${resolved:-nowhere}'"

grep -qxF "ExecStart=$prefix/bin/riometer-logger" "$units/riometer-logger.service" ||
    fail "the systemd unit does not start $prefix/bin/riometer-logger: $(grep ExecStart "$units/riometer-logger.service")"
# The report's services run the installed riometer-report, every line of them.
for unit in riometer-report.service riometer-report-export.service; do
    starts=$(grep '^ExecStart=' "$units/$unit")
    [[ -n "$starts" && -z "$(grep -v "^ExecStart=$prefix/bin/riometer-report " <<<"$starts")" ]] ||
        fail "$unit does not start $prefix/bin/riometer-report: $starts"
done
# The service's user gets the group of the unit's USB device that the build was configured with.
group=$(sed -n 's/^RIOMETER_DEVICE_GROUP:STRING=//p' "$build/CMakeCache.txt")
[[ "$(grep '^SupplementaryGroups=' "$units/riometer-logger.service")" == "${group:+SupplementaryGroups=$group}" ]] ||
    fail "the systemd unit's groups are not the configured '$group': $(grep SupplementaryGroups "$units/riometer-logger.service")"

# It starts: with no unit and no key to wait for, it says so and ends at once with status 9.
status=0
(cd "$scratch/run" && DRDAQ_SIM=absent timeout 20 "$prefix/bin/riometer-logger" </dev/null >"$scratch/console.txt" 2>&1) ||
    status=$?
[[ "$status" == 9 ]] || fail "the installed logger ended with status $status, expected 9: $(tail -n 5 "$scratch/console.txt")"
grep -qx 'Unable to open device' "$scratch/console.txt" || fail "the installed logger did not say 'Unable to open device'"

"$prefix/bin/riometer-report" --help >"$scratch/report.txt" 2>&1 ||
    fail "the installed riometer-report --help failed: $(tail -n 5 "$scratch/report.txt")"

echo "PASS: $(echo $listing)"
