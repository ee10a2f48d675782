#!/usr/bin/env bash
# Checks which DLLs a Windows binary loads: it must run from a folder holding only itself (and,
# for the logger, the driver library), so it may import system DLLs and the driver, but none of
# the MinGW compiler runtime DLLs.
# Run as: check_imports.sh OBJDUMP BINARY REQUIRED_DLL...
# Each REQUIRED_DLL must be imported; "-" as the only one means none beyond the system's.
set -euo pipefail

objdump="$1" binary="$2"
shift 2

fail()
{
    echo "FAIL [$(basename "$binary")]: $*" >&2
    exit 1
}

[[ -x "$(command -v "$objdump")" ]] || fail "objdump not found: $objdump"
[[ -f "$binary" ]] || fail "no such binary: $binary"

headers=$("$objdump" -p "$binary") || fail "objdump could not read $binary"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
[[ -n "$imports" ]] || fail "objdump shows no imported DLLs at all"
echo "$(basename "$binary") imports: $(echo $imports)"

# What every Windows system has; anything else must be asked for.
system_dlls='^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|user32|advapi32|ws2_32|ntdll)\.dll$'
runtime_dlls='^(libstdc\+\+-6|libgcc_s_[a-z0-9_-]+|libwinpthread-1|libssp-0|libatomic-1|libgomp-1)\.dll$'

required=()
[[ "$*" == "-" ]] || required=("$@")
for dll in "${required[@]}"; do
    grep -qxF "$(tr '[:upper:]' '[:lower:]' <<<"$dll")" <<<"$imports" || fail "does not import $dll"
done
while read -r dll; do
    if grep -Eq "$runtime_dlls" <<<"$dll"; then
        fail "imports the compiler runtime DLL $dll: link it statically"
    fi
    if ! grep -Eq "$system_dlls" <<<"$dll" && ! grep -qxiF "$dll" < <(printf '%s\n' "${required[@]}"); then
        fail "imports $dll, which is neither a system DLL nor asked for"
    fi
done <<<"$imports"
echo "PASS"
