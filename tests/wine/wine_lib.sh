# Shared by the Wine tests (sourced, not run): starts the Windows logger with the simulated unit
# in a console window under a private X server, types keys into that window, and waits for what
# the run leaves in files. Every wait has a deadline and ends the test with a message saying what
# did not happen; every way out stops the logger, the Wine processes of the prefix and the X server.
# What the tools say on their error output goes to the test's own output, which CTest keeps.
#
# The test registers these in the environment (see CMakeLists.txt):
#   WINE_LOADER, WINESERVER, XVFB, XDOTOOL   the tools
#   WINE_PACKAGES                            the Debian packages that bring the Wine loader
#   WINE_PREFIX_DIR                          the prefix made by wine_prefix.sh for this test run
#   LOGGER_EXE, DRIVER_DLL                   the Windows program under test and the simulated unit
#   HOLD_FILE_EXE, RUN_IN_CONSOLE_EXE        helper programs (hold_file.cpp, run_in_console.cpp)
#   PLATFORM_CHECK_EXE                       the Windows platform's own checks (platform_check.cpp)
#   CASES_DIR                                where each case keeps its files

set -euo pipefail

export WINEPREFIX="$WINE_PREFIX_DIR"
# Wine's own error messages stay (they go where each Wine command's error output goes); its
# notes of what it does not implement (fixme) would drown them.
export WINEDEBUG=fixme-all
# No installers for .NET or the HTML engine: the logger needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine's own programs, named by their path in the prefix's system folder. Named without a path
# (`wine cmd`), a program is started through Wine's start.exe, which opens it with ShellExecuteEx;
# that failed once in a run of the whole suite ("ShellExecuteEx failed: Internal error"), most
# likely at the start of a Wine session, whose service manager may not answer yet then (Wine says
# `err:ole:start_rpcss Failed to open service manager`). Named by its path, a program is loaded
# directly, without the shell.
WINE_CMD='C:\windows\system32\cmd.exe'
WINE_CONSOLE='C:\windows\system32\wineconsole.exe'

DATA_DIR="$WINEPREFIX/drive_c/RIOMETER-DATA" # C:\RIOMETER-DATA as the logger sees it
LOG_FILE="$DATA_DIR/riometer_HLV.txt"
SNAPSHOT_FILE="$DATA_DIR/riometer_HLV.out"
UNITS_FILE="$DATA_DIR/riometer_HLV.units"

CASE_NAME=""
CASE_DIR=""
PROGRAM_DIR=""
XVFB_PID=""
CONSOLE_PID=""
CONSOLE_WINDOW=""

fail()
{
    echo "FAIL [$CASE_NAME]: $*" >&2
    if [[ -n "$CASE_DIR" && -s "$CASE_DIR/console.txt" ]]; then
        echo "--- the logger's console output:" >&2
        tr -d '\r' <"$CASE_DIR/console.txt" | tail -n 40 >&2
    fi
    if [[ -n "$CASE_DIR" && -s "$CASE_DIR/errors.txt" ]]; then
        echo "--- the logger's error output:" >&2
        tr -d '\r' <"$CASE_DIR/errors.txt" | tail -n 20 >&2
    fi
    if [[ -n "$CASE_DIR" && -s "$CASE_DIR/wineconsole.log" ]]; then
        echo "--- what Wine said while it ran the console window:" >&2
        tail -n 20 "$CASE_DIR/wineconsole.log" >&2
    fi
    exit 1
}

# A Unix path as the Windows programs see it, through Wine's drive Z:.
windows_path()
{
    local path="$1"
    printf 'Z:%s' "${path//\//\\}"
}

# process_running PID: true while the process PID runs (a child that has ended but was not yet
# waited for counts as ended).
process_running()
{
    local state
    state=$(ps -o stat= -p "$1") && [[ "$state" != Z* ]]
}

# stop_wine: ends every Wine process of the prefix and its server, and waits until the server has
# gone, so that the next Wine command starts a server of its own rather than meeting this one on
# its way out. `wineserver -k` ends with status 1 when no server runs.
stop_wine()
{
    timeout 20 "$WINESERVER" -k || true
    timeout 20 "$WINESERVER" -w || echo "note: the Wine server of $WINEPREFIX was still there 20 s after it was told to end" >&2
}

# start_wine: a Wine server for the prefix that stays until stop_wine, so that every Wine command
# of the case meets the same running server: none of them starts one while another's is ending.
start_wine()
{
    stop_wine # one left over from a case that could not clean up
    "$WINESERVER" -p || fail "the Wine server did not start for $WINEPREFIX"
}

stop_everything()
{
    if [[ -n "$CONSOLE_PID" ]] && process_running "$CONSOLE_PID"; then
        kill "$CONSOLE_PID" || true
    fi
    # Ends every Wine process of this prefix (the logger, the console, the helper) and the server.
    stop_wine
    if [[ -n "$XVFB_PID" ]]; then
        kill "$XVFB_PID" || true
        wait "$XVFB_PID" || true # its status is that of the kill
    fi
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds; fails the test
# saying DESCRIPTION did not happen when SECONDS pass first, or at once when the logger has
# ended while the test was still waiting for it to do something.
wait_until()
{
    local seconds="$1" description="$2"
    shift 2
    local give_up_at=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= give_up_at)); then
            fail "gave up after ${seconds} s waiting for: $description"
        fi
        sleep 0.1
    done
}

# A test that cannot run on this machine at all ends with this status, which CTest shows as skipped.
SKIP_STATUS=77

# Ends the test as skipped when this machine cannot start the Wine loader at all: the 32-bit
# loader is a 32-bit Linux program, which a kernel built or booted without 32-bit emulation
# (ia32_emulation=off) refuses to run. Any other failure of the loader fails the test.
require_runnable_loader()
{
    local answer
    if ! answer=$("$WINE_LOADER" --version 2>&1); then
        if [[ "$answer" == *"Exec format error"* ]]; then
            echo "SKIP: this machine cannot run $WINE_LOADER (Exec format error): its kernel runs no 32-bit programs (Linux needs ia32_emulation=on)" >&2
            exit "$SKIP_STATUS"
        fi
        fail "$WINE_LOADER --version failed: $answer"
    fi
}

require_tool()
{
    local variable="$1" package="$2"
    local tool="${!variable:-}"
    if [[ -z "$tool" || ! -x "$tool" ]]; then
        fail "$variable not found (${tool:-unset}); install the Debian package $package"
    fi
}

# start_case NAME: a fresh folder for the case, an empty C:\RIOMETER-DATA, the logger and the
# simulated unit copied side by side into C:\NAME, and a private X server for the console window.
start_case()
{
    CASE_NAME="$1"
    trap stop_everything EXIT
    require_tool WINE_LOADER "$WINE_PACKAGES"
    require_tool WINESERVER "$WINE_PACKAGES"
    require_runnable_loader
    require_tool XVFB xvfb
    require_tool XDOTOOL xdotool
    if [[ ! -d "$WINEPREFIX/drive_c/windows" ]]; then
        fail "no Wine prefix at $WINEPREFIX: the test wine_prefix_create makes it and must pass first"
    fi

    CASE_DIR="$CASES_DIR/$CASE_NAME"
    rm -rf "$CASE_DIR" "$DATA_DIR"
    mkdir -p "$CASE_DIR" "$DATA_DIR"
    PROGRAM_DIR="$WINEPREFIX/drive_c/$CASE_NAME"
    rm -rf "$PROGRAM_DIR"
    mkdir -p "$PROGRAM_DIR"
    cp "$LOGGER_EXE" "$DRIVER_DLL" "$HOLD_FILE_EXE" "$RUN_IN_CONSOLE_EXE" "$PLATFORM_CHECK_EXE" "$PROGRAM_DIR/"

    # -displayfd picks a free display and writes its number once the server takes connections.
    "$XVFB" -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$CASE_DIR/display" 2>"$CASE_DIR/xvfb.log" &
    XVFB_PID=$!
    local give_up_at=$((SECONDS + 15))
    until [[ -s "$CASE_DIR/display" ]]; do
        if ! process_running "$XVFB_PID"; then
            XVFB_PID=""
            fail "the X server (Xvfb) did not start: $(tail -n 5 "$CASE_DIR/xvfb.log")"
        fi
        if ((SECONDS >= give_up_at)); then
            fail "the X server (Xvfb) named no display within 15 s"
        fi
        sleep 0.1
    done
    export DISPLAY=":$(tr -dc '0-9' <"$CASE_DIR/display")"
    start_wine
}

logger_has_ended()
{
    [[ -f "$CASE_DIR/status.txt" ]] && grep -Eq '^[0-9]+' "$CASE_DIR/status.txt"
}

# Finds nothing (status 1, silently) until the window is there.
console_window_found()
{
    CONSOLE_WINDOW=$("$XDOTOOL" search --name "^riometer-wine-$CASE_NAME\$" | head -n 1) || true
    [[ -n "$CONSOLE_WINDOW" ]]
}

# start_program PROGRAM SCENARIO: runs C:\CASE\PROGRAM in a console window of its own, as an
# operator would, with the simulated unit set up by SCENARIO (the items of DRDAQ_SIM, which Wine
# hands on from the environment). Its standard output goes to console.txt and its error output to
# errors.txt.
#
# The helper run_in_console.exe starts it, not cmd: wineconsole does not hand on the status of
# what it runs, and cmd ends at the first Ctrl+C typed into the window. The helper writes the
# program's exit status to status.txt once it has ended, and the console's input mode before,
# during (on request, see sample_console_mode) and after the run to console_modes.txt.
start_program()
{
    local program="$1" scenario="$2"
    export DRDAQ_SIM="$scenario"
    "$WINE_LOADER" "$WINE_CONSOLE" "C:\\$CASE_NAME\\run_in_console.exe" "riometer-wine-$CASE_NAME" \
        "$(windows_path "$CASE_DIR/status.txt")" "$(windows_path "$CASE_DIR/console.txt")" \
        "$(windows_path "$CASE_DIR/errors.txt")" "$(windows_path "$CASE_DIR/console_modes.txt")" \
        "C:\\$CASE_NAME\\$program" >"$CASE_DIR/wineconsole.log" 2>&1 &
    CONSOLE_PID=$!
    wait_until 60 "the console window (riometer-wine-$CASE_NAME) to open" console_window_found
}

# start_logger SCENARIO: runs the logger with the simulated unit set up by SCENARIO.
start_logger()
{
    start_program riometer-logger.exe "$1"
}

# type_into_console KEYS: types KEYS (xdotool's names: a, ctrl+c) into the logger's console
# window. xdotool sends each key's press and then its release; a key that ends the run can close
# the window before the release is sent, and xdotool then reports an X error (BadWindow) and fails.
# So its status does not judge the test: what the program did after the key does (wait_for_end),
# and xdotool's own words stay in the test's output, with a note when it failed.
TYPING_FAILED=""
type_into_console()
{
    local status=0
    "$XDOTOOL" key --window "$CONSOLE_WINDOW" "$1" || status=$?
    if ((status != 0)); then
        TYPING_FAILED="xdotool key $1 ended with status $status"
        echo "note: $TYPING_FAILED (its message is above); what the logger did decides" >&2
    fi
}

# Types one key into the logger's console window.
press_key()
{
    type_into_console a
}

# Types Ctrl+C into the logger's console window: a control event, not a key.
press_ctrl_c()
{
    type_into_console ctrl+c
}

# Waits for the run to end; sets RUN_STATUS to its exit status. WHAT says what should end it.
RUN_STATUS=""
wait_for_end()
{
    wait_until 30 "the logger to exit after $1${TYPING_FAILED:+ ($TYPING_FAILED)}" logger_has_ended
    RUN_STATUS=$(tr -dc '0-9' <"$CASE_DIR/status.txt")
}

# Presses a key and waits for the run to end.
end_run_with_key()
{
    press_key
    wait_for_end "a key"
}

# The console's input mode while the logger runs, as "0x..." in DURING_MODE.
DURING_MODE=""
sample_console_mode()
{
    touch "$CASE_DIR/console_modes.txt.sample"
    wait_until 10 "the console's input mode to be sampled" grep -q '^during ' "$CASE_DIR/console_modes.txt"
    DURING_MODE=$(tr -d '\r' <"$CASE_DIR/console_modes.txt" | sed -n 's/^during //p' | tail -n 1)
}

# While the logger ran, QuickEdit (0x40) and insert mode (0x20) were off, with the extended flags
# (0x80) that make them count; after it, the mode was what it was before. sample_console_mode
# must have run while the logger was running.
check_console_mode_for_the_run()
{
    local before after
    before=$(tr -d '\r' <"$CASE_DIR/console_modes.txt" | sed -n 's/^before //p')
    after=$(tr -d '\r' <"$CASE_DIR/console_modes.txt" | sed -n 's/^after //p')
    [[ "$before" == 0x* && "$DURING_MODE" == 0x* ]] || fail "the console's input mode was not read: $(cat "$CASE_DIR/console_modes.txt")"
    ((before & 0x60)) || fail "the console started without QuickEdit and insert mode ($before): nothing to switch off"
    ((!(DURING_MODE & 0x60) && (DURING_MODE & 0x80))) ||
        fail "QuickEdit or insert mode stayed on during the run: input mode $DURING_MODE"
    [[ "$after" == "$before" ]] || fail "the console's input mode was $before before the run and $after after it"
}

# The last two driver calls were the stop and the close of the same unit: the run ended the way a
# key ends it.
check_unit_stopped_and_closed()
{
    local last
    last=$(tr -d '\r' <"$CASE_DIR/trace.txt" | tail -n 2 | tr '\n' ' ')
    [[ "$last" =~ ^UsbDrDaqStop\ ([0-9]+)\ UsbDrDaqCloseUnit\ ([0-9]+)\ $ && ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] ||
        fail "the last driver calls were: $last"
}

# The scenario item that makes the simulated unit trace its calls into trace.txt.
trace_item()
{
    printf 'trace=%s' "$(windows_path "$CASE_DIR/trace.txt")"
}

# Fails at once when the logger ended without being asked; otherwise succeeds.
logger_still_running()
{
    if logger_has_ended; then
        fail "the logger ended with status $(tr -dc '0-9' <"$CASE_DIR/status.txt") before any key was pressed"
    fi
}

# The console's lines without their CR (none before the program has written any).
console_lines()
{
    [[ ! -f "$CASE_DIR/console.txt" ]] || tr -d '\r' <"$CASE_DIR/console.txt"
}

# The console's record lines ("<time> <value>  <copy outcome>|"), without their CR.
console_records()
{
    console_lines | grep -E '^-?[0-9]+ -?[0-9]+  [01]\|$' || true
}

count_lines()
{
    if [[ -f "$1" ]]; then
        local count
        count=$(wc -l <"$1")
        echo $((count))
    else
        echo 0
    fi
}

# log_has_lines N: true once the log holds at least N lines; the logger must still be running.
log_has_lines()
{
    logger_still_running
    (($(count_lines "$LOG_FILE") >= $1))
}

# console_has N REGEX: true once at least N console lines match REGEX; the logger must still run.
console_has()
{
    logger_still_running
    (($(console_lines | grep -Ec "$2") >= $1))
}

# The log ends every line with CR LF, and holds nothing after its last line end.
check_log_line_ends()
{
    if [[ ! -s "$LOG_FILE" ]]; then
        fail "the log $LOG_FILE is missing or empty"
    fi
    local bad
    bad=$(grep -nv $'\r$' "$LOG_FILE" | head -n 3) || true
    [[ -z "$bad" ]] || fail "log lines not ending in CR LF: $bad"
    [[ "$(tail -c 2 "$LOG_FILE" | od -An -c | tr -d ' ')" == '\r\n' ]] || fail "the log does not end with CR LF"
}

# Every console record matches the log line of the same number ("<time> <value>"), and there are
# as many records as log lines.
check_records_match_log()
{
    local from_console from_log
    from_console=$(console_records | sed -E 's/^(-?[0-9]+ -?[0-9]+)  [01]\|$/\1/')
    from_log=$(tr -d '\r' <"$LOG_FILE")
    if [[ "$from_console" != "$from_log" ]]; then
        fail "the console's records and the log differ:
$(diff <(echo "$from_console") <(echo "$from_log") | head -n 20)"
    fi
}

# The values of the log's records, one a line.
logged_values()
{
    tr -d '\r' <"$LOG_FILE" | cut -d ' ' -f 2
}

# The snapshot is the log without its newest line: the copy made just before the last record.
check_snapshot_is_log_but_newest()
{
    [[ -f "$SNAPSHOT_FILE" ]] || fail "no snapshot at $SNAPSHOT_FILE"
    if ! cmp -s "$SNAPSHOT_FILE" <(head -n -1 "$LOG_FILE"); then
        fail "the snapshot is not the log without its newest line (snapshot $(count_lines "$SNAPSHOT_FILE") lines, log $(count_lines "$LOG_FILE") lines)"
    fi
}

# The opening lines every run prints, in order, before it opens the unit.
check_banner()
{
    local expected=$'USB DrDAQ riometer logger\nVersion 1.0\n\n\n\nOpening the device...'
    [[ "$(console_lines | head -n 6)" == "$expected" ]] || fail "the console does not open with the banner"
}

expect_status()
{
    [[ "$RUN_STATUS" == "$1" ]] || fail "exit status $RUN_STATUS, expected $1"
}
