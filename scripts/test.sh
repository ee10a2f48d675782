#!/usr/bin/env bash
# Installs what the build and the tests need (when run as root on Debian and something is
# missing), then builds and runs every suite on all processors: the Linux build with warnings as
# errors, the same under AddressSanitizer and UndefinedBehaviorSanitizer, and the 64-bit and
# 32-bit Windows programs under Wine. A suite that fails does not keep the others from running;
# the end says how each went, and the exit status is 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

linux_packages=(cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
                xfsprogs libfaketime librsvg2-bin libpng-dev libnetcdf-dev
                netcdf-bin nco udunits-bin python3-netcdf4 python3-pandas)
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine xvfb xdotool)
windows32_packages=(g++-mingw-w64-i686-posix wine32:i386 wine xvfb xdotool)

ensure_packages "${linux_packages[@]}" || exit 1

jobs=$(nproc)
summary=()
tests_passed=0
tests_failed=0
tests_skipped=0
any_failed=0

# run_suite PRESET: configure, build and test one preset; adds its line to the summary.
run_suite() {
    local preset=$1 started=$SECONDS log="build/$1-ctest.log" line
    echo "=== $preset"
    mkdir -p build
    if ! cmake --preset "$preset" || ! cmake --build --preset "$preset" -j "$jobs"; then
        summary+=("$preset: failed (the build failed)")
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
        reasons=$(grep -ho 'SKIP: .*' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null |
                  sort -u | sed 's/^SKIP: //' | paste -sd ';' -)
        took="$took; $skipped skipped: ${reasons:-see $log}"
    fi
    if ((status == 0)); then
        summary+=("$preset: passed ($total tests, $took)")
    else
        summary+=("$preset: failed ($failed of $total tests failed, $took; see $log)")
        any_failed=1
    fi
}

# skip_or_run PRESET PACKAGE...: runs the suite when its packages are there or can be installed.
skip_or_run() {
    local preset=$1
    shift
    if ensure_packages "$@"; then
        run_suite "$preset"
    else
        summary+=("$preset: skipped (missing Debian packages: run this as root to install them)")
    fi
}

run_suite ci
run_suite sanitize
skip_or_run windows "${windows_packages[@]}"
skip_or_run windows32 "${windows32_packages[@]}"

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "tests: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
exit "$any_failed"
