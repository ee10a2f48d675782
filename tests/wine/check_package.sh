#!/usr/bin/env bash
# Builds the Windows package into a scratch folder and checks what it holds: the two programs, the
# station set-up script and the README at the top of the ZIP itself, with no folder around them
# (unpacked into C:\riometer-logger, the README's set-up line C:\riometer-logger\setup-station.cmd
# finds the script); the pages the README links to in docs/, every link between the packaged pages
# leading to a packaged file; the simulated unit only in its own folder with its note (a simulated
# UsbDrDaq.dll beside the program would be loaded in place of the real driver); the ZIP named for
# the architecture; every program and DLL in it without debug sections.
# Run as: check_package.sh CMAKE CPACK CPACK_CONFIG OBJDUMP PACKAGE_NAME SCRATCH_DIR
set -euo pipefail

cmake="$1" cpack="$2" config="$3" objdump="$4" package_name="$5" scratch="$6"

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
[[ "$(basename "${packages[0]}")" == "$package_name" ]] ||
    fail "the package is named $(basename "${packages[0]}"), expected $package_name"

# The listing, files only; the pages of docs/ apart.
listing=$(cd "$scratch" && "$cmake" -E tar tf "${packages[0]}" | grep -v '/$' | sort)
expected=$(printf '%s\n' README.md riometer-logger.exe riometer-report.exe setup-station.cmd \
    simulated-unit/README.txt simulated-unit/UsbDrDaq.dll simulated-unit/simulated-unit.md | sort)
if [[ "$(grep -v '^docs/' <<<"$listing")" != "$expected" ]]; then
    fail "the package holds:
$listing
expected at its top, with no folder around them, and beside docs/:
$expected"
fi
not_pages=$(grep '^docs/' <<<"$listing" | grep -Ev '^docs/[^/]+\.(md|png)$') || true
[[ -z "$not_pages" ]] || fail "docs/ in the package holds more than pages and pictures: $(echo $not_pages)"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && "$cmake" -E tar xf "${packages[0]}") || fail "could not unpack ${packages[0]}"
top="$scratch/unpacked"

# Every relative link of every packaged page (README.md, docs/*.md) leads to a packaged file.
broken=""
while IFS= read -r page; do
    while IFS= read -r target; do
        target=${target%%#*}
        [[ -z "$target" || -e "$(dirname "$top/$page")/$target" ]] || broken+="$page -> $target"$'\n'
    done < <(grep -o '](\([^)]*\))' "$top/$page" | sed -E 's/^\]\((.*)\)$/\1/' | grep -Ev '^[a-z]+:' || true)
done < <(cd "$top" && find . -name '*.md' | sed 's,^\./,,')
[[ -z "$broken" ]] || fail "pages of the package link to files it does not hold:
$broken"
for binary in riometer-logger.exe riometer-report.exe simulated-unit/UsbDrDaq.dll; do
    sections=$("$objdump" -h "$top/$binary") || fail "objdump could not read $binary"
    debug=$(grep -Eo '[[:space:]]\.debug_[a-z_]+' <<<"$sections" | tr -d ' \t' | sort -u) || true
    [[ -z "$debug" ]] || fail "$binary carries debug sections: $(echo $debug)"
    echo "$binary: $(stat -c %s "$top/$binary") bytes, no debug sections"
done
# cmd reads a batch file with LF line ends wrongly (labels are missed), so the script keeps CR LF.
if grep -q $'[^\r]$' "$top/setup-station.cmd"; then
    fail "setup-station.cmd has lines that do not end in CR LF"
fi

echo "$(basename "${packages[0]}") holds: $(echo $listing)"
echo "PASS"
