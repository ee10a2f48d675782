#!/usr/bin/env bash
# Installs what the build and the tests need (when run as root on Debian and something is
# missing), then builds and runs every suite on all processors: the Linux build with warnings as
# errors, the same under AddressSanitizer and UndefinedBehaviorSanitizer, and the 64-bit and
# 32-bit Windows programs under Wine. A suite that fails does not keep the others from running;
# the end says how each went, whatever happened on the way (a suite whose packages could not be
# installed says why), and the exit status is 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/netcdf_static.sh

linux_packages=("${build_packages[@]}" "${report_packages[@]}" libbenchmark-dev clang-format xfsprogs
                libfaketime librsvg2-bin netcdf-bin nco udunits-bin python3-netcdf4 python3-pandas
                python3-xarray python3-dask chromium systemd)
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine xvfb xdotool)
windows32_packages=(g++-mingw-w64-i686-posix wine32:i386 wine xvfb xdotool)

jobs=$(nproc)
suites=(ci sanitize windows windows32)
declare -A outcome # suite -> its summary line, once it has one
running=""         # the suite under way
tests_passed=0
tests_failed=0
tests_skipped=0
any_failed=0

# The summary, also when the command is interrupted or ends early: every suite's line, and the
# totals as one "N passed, N failed" line.
print_summary() {
    local suite
    echo "=== summary"
    for suite in "${suites[@]}"; do
        if [[ -n ${outcome[$suite]:-} ]]; then
            echo "${outcome[$suite]}"
        elif [[ $suite == "$running" ]]; then
            echo "$suite: not finished (the test command ended while it ran)"
        else
            echo "$suite: not run (the test command ended before it)"
        fi
    done
    echo "tests: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
}
trap print_summary EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run_suite PRESET: configure, build and test one preset; records its summary line.
run_suite() {
    local preset=$1 started=$SECONDS log="build/$1-ctest.log" line
    echo "=== $preset"
    mkdir -p build
    if ! cmake --preset "$preset" || ! cmake --build --preset "$preset" -j "$jobs"; then
        outcome[$preset]="$preset: failed (the build failed)"
        any_failed=1
        return
    fi
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    # ctest's closing count: "100% tests passed, 0 tests failed out of 472".
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    if [[ -z $line ]]; then
        failed=1 total=0
    fi
    local took="$((SECONDS - started)) s"
    # Tests that skip themselves say why in a line "SKIP: reason", kept in ctest's own log.
    local skipped reasons=""
    skipped=$(grep -c '(Skipped)' "$log")
    tests_passed=$((tests_passed + total - failed - skipped))
    tests_failed=$((tests_failed + failed))
    tests_skipped=$((tests_skipped + skipped))
    if ((skipped > 0)); then
        reasons=$(grep -ho 'SKIP: .*' "build/$preset/Testing/Temporary/LastTest.log" |
                  sort -u | sed 's/^SKIP: //' | paste -sd ';' -)
        took="$took; $skipped skipped: ${reasons:-see $log}"
    fi
    if ((status == 0)); then
        outcome[$preset]="$preset: passed ($total tests, $took)"
    else
        outcome[$preset]="$preset: failed ($failed of $total tests failed, $took; see $log)"
        any_failed=1
    fi
}

# run_with_packages PRESET PACKAGE...: runs the suite when its packages are there or can be
# installed; otherwise its line says why not. Missing packages that only root could install skip
# the suite; a failed install fails it.
run_with_packages() {
    local preset=$1 status=0
    shift
    running=$preset
    ensure_packages "$@" || status=$?
    case $status in
    0) run_suite "$preset" ;;
    1) outcome[$preset]="$preset: skipped ($packages_problem)" ;;
    *)
        outcome[$preset]="$preset: failed ($packages_problem)"
        any_failed=1
        ;;
    esac
}

# riometer-report of the Linux suites links the netCDF library in when it can be built (once);
# otherwise they test the program that loads the shared library.
if ensure_packages "${linux_packages[@]}" >/dev/null 2>&1; then
    mkdir -p build
    build_static_netcdf || true
fi
run_with_packages ci "${linux_packages[@]}"
run_with_packages sanitize "${linux_packages[@]}"
run_with_packages windows "${windows_packages[@]}"
run_with_packages windows32 "${windows32_packages[@]}"
exit "$any_failed"
