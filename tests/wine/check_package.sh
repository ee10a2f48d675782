#!/usr/bin/env bash
# Builds the Windows package into a scratch folder and checks what it holds: the two programs and the
# README at the top, and the simulated unit only in its own folder with its note and its scenarios. A simulated
# UsbDrDaq.dll beside the program would be loaded in place of the real driver.
# Run as: check_package.sh CMAKE CPACK CPACK_CONFIG SCRATCH_DIR
set -euo pipefail

cmake="$1" cpack="$2" config="$3" scratch="$4"

fail()
{
    echo "FAIL [package]: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$config" -G ZIP -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 10 "$scratch/cpack.log")"
shopt -s nullglob
packages=("$scratch"/*.zip)
((${#packages[@]} == 1)) || fail "expected one ZIP package, found ${#packages[@]}"

# The listing without the package's top folder, files only.
listing=$(cd "$scratch" && "$cmake" -E tar tf "${packages[0]}" | grep -v '/$' | sed 's,^[^/]*/,,' | sort)
expected=$(printf '%s\n' README.md riometer-logger.exe riometer-report.exe simulated-unit/README.txt simulated-unit/UsbDrDaq.dll \
    simulated-unit/simulated-unit.md | sort)
if [[ "$listing" != "$expected" ]]; then
    fail "the package holds:
$listing
expected:
$expected"
fi
echo "$(basename "${packages[0]}") holds: $(echo $listing)"
echo "PASS"
