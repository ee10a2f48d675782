#!/usr/bin/env bash
# Checks the names that join the program to the driver library: the program imports the nine
# operations from UsbDrDaq.dll under their plain names, and the simulated unit's DLL exports
# exactly those names, as the unit's own driver library does on 64-bit and on 32-bit Windows
# (where the operations are stdcall and a compiler's own name for one carries an @N: a program
# that imported UsbDrDaqOpenUnit@4 would not start beside the driver).
# Run as: check_driver_names.sh OBJDUMP PROGRAM DLL
set -euo pipefail

objdump="$1" program="$2" dll="$3"

fail()
{
    echo "FAIL [driver names]: $*" >&2
    exit 1
}

expected=$(printf '%s\n' UsbDrDaqOpenUnit UsbDrDaqGetUnitInfo UsbDrDaqCloseUnit UsbDrDaqSetTrigger \
    UsbDrDaqSetInterval UsbDrDaqRun UsbDrDaqReady UsbDrDaqGetValues UsbDrDaqStop | sort)

# The import table lists, under "DLL Name: UsbDrDaq.dll", one line per name: address, hint, name.
imported=$("$objdump" -p "$program" | awk '
    /^[[:space:]]*DLL Name:/ { in_driver = tolower($3) == "usbdrdaq.dll"; next }
    in_driver && NF == 0 { in_driver = 0 }
    in_driver && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' | sort) || fail "objdump could not read $program"
[[ "$imported" == "$expected" ]] || fail "$(basename "$program") imports from UsbDrDaq.dll:
${imported:-nothing}
expected:
$expected"

# The export table's names: "[Ordinal/Name Pointer] Table" then one "[   N] name" line each.
exported=$("$objdump" -p "$dll" | awk '
    /\[Ordinal\/Name Pointer\] Table/ { in_names = 1; next }
    in_names && NF == 0 { in_names = 0 }
    in_names { print $NF }' | sort) || fail "objdump could not read $dll"
[[ "$exported" == "$expected" ]] || fail "$(basename "$dll") exports:
${exported:-nothing}
expected:
$expected"

echo "$(basename "$program") imports and $(basename "$dll") exports the nine operations under their plain names"
echo "PASS"
