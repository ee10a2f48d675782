#!/usr/bin/env bash
# Makes (create) or removes (remove) the throwaway Wine prefix that the Wine tests of one test run
# share. Making one is slow (tens of seconds), so it is made once, by a test that the cases
# require, rather than once per case. Needs WINE_LOADER, WINE_PACKAGES, WINESERVER and
# WINE_PREFIX_DIR. The prefix is of the loader's kind: 64-bit for wine64, 32-bit for wine.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"
unset DISPLAY # no windows are needed to make a prefix

fail()
{
    echo "FAIL [wine prefix]: $*" >&2
    exit 1
}

case "${1:-}" in
create)
    for tool in WINE_LOADER WINESERVER; do
        [[ -x "${!tool:-}" ]] || fail "$tool not found (${!tool:-unset}); install the Debian packages $WINE_PACKAGES"
    done
    require_runnable_loader
    trap stop_wine EXIT
    stop_wine
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    if ! timeout 240 "$WINE_LOADER" wineboot --init >"$WINEPREFIX.log" 2>&1; then
        fail "wineboot did not make the prefix $WINEPREFIX within 240 s: $(tail -n 5 "$WINEPREFIX.log")"
    fi
    # wineboot returns before the prefix's set-up has finished; the server ends when it has.
    timeout 120 "$WINESERVER" -w || fail "the Wine server did not finish setting up $WINEPREFIX within 120 s"
    [[ -d "$WINEPREFIX/drive_c/windows/system32" ]] || fail "wineboot left no C:\\windows\\system32 in $WINEPREFIX"
    echo "Wine prefix ready at $WINEPREFIX"
    ;;
remove)
    stop_wine
    rm -rf "$WINEPREFIX" "$WINEPREFIX.log"
    echo "Wine prefix $WINEPREFIX removed"
    ;;
*)
    echo "usage: wine_prefix.sh create|remove" >&2
    exit 2
    ;;
esac
