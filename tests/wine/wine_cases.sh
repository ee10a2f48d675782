#!/usr/bin/env bash
# The Windows logger under Wine, with the simulated unit, driven through its console window as an
# operator would drive it. Run as: wine_cases.sh CASE (one CTest test per case; see wine_lib.sh
# for what the environment must give).
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"

# Values the simulated unit gives as the first sample of blocks 1, 2, 3, ... (then from the top).
write_values_file()
{
    printf '%s\r\n' 101 -202 303 -404 505 -606 707 -808 909 >"$CASE_DIR/values.txt"
}

values_scenario()
{
    printf 'speed=20,values=%s' "$(windows_path "$CASE_DIR/values.txt")"
}

# check_logged_values VALUE...: the log's records carry exactly these values, in this order.
check_logged_values()
{
    local expected got
    expected=$(printf '%s\n' "$@")
    got=$(logged_values)
    [[ "$got" == "$expected" ]] || fail "logged values $(echo $got), expected $(echo $expected)"
}

# The first sample values of blocks 1 to COUNT: the values file's lines, from the top again after
# the last.
values_in_block_order()
{
    local count="$1" block
    local -a values
    mapfile -t values < <(tr -d '\r' <"$CASE_DIR/values.txt")
    for ((block = 0; block < count; block++)); do
        echo "${values[block % ${#values[@]}]}"
    done
}

# No unit: the open fails, the operator is asked for a key, the run ends with status 9, and the
# data folder is left as it was.
case_no_unit()
{
    start_logger "absent"
    wait_until 30 "the console to ask for a key" console_has 1 '^Press any key$'
    check_banner
    [[ "$(console_lines | tail -n 2)" == $'Unable to open device\nPress any key' ]] ||
        fail "the console does not end with 'Unable to open device' then 'Press any key'"
    logger_still_running # it waits for the key
    sample_console_mode

    end_run_with_key
    expect_status 9
    check_console_mode_for_the_run
    [[ -z "$(ls -A "$DATA_DIR")" ]] || fail "files made in C:\\RIOMETER-DATA without a unit: $(ls -A "$DATA_DIR")"
}

# A healthy unit: some records, then a key ends the run with status 0. The log's lines end in
# CR LF, the console shows the same records as the log, and the snapshot is the log without its
# newest line.
case_records_then_key()
{
    write_values_file
    start_logger "$(values_scenario)"
    wait_until 30 "five records in the log" log_has_lines 5
    sample_console_mode

    end_run_with_key
    expect_status 0
    check_console_mode_for_the_run
    check_banner
    console_lines | grep -qx 'Device opened successfully' || fail "the console does not say the unit opened"
    console_lines | grep -qx 'Collect block immediate (channel 4)...' || fail "the console does not name channel 4"
    check_log_line_ends
    check_records_match_log
    local records
    records=$(count_lines "$LOG_FILE")
    [[ "$(logged_values)" == "$(values_in_block_order "$records")" ]] ||
        fail "logged values $(echo $(logged_values)) are not the unit's first samples in block order"
    check_snapshot_is_log_but_newest
    # Every record after the first copies a log that exists by then.
    local outcomes
    outcomes=$(console_records | sed -E 's/.*  ([01])\|$/\1/' | tail -n +2 | sort -u)
    [[ "$outcomes" == "1" ]] || fail "a record after the first shows a failed snapshot copy"
}

# The Windows platform's own checks (platform_check.cpp), in a console window of their own: the
# console's control events as the system delivers them, file errors, partial lines, the snapshot
# copy, free space and console output to a pipe nobody reads.
case_platform_check()
{
    start_program platform_check.exe ""
    wait_until 120 "the platform checks to end" logger_has_ended
    RUN_STATUS=$(tr -dc '0-9' <"$CASE_DIR/status.txt")
    tr -d '\r' <"$CASE_DIR/console.txt"
    [[ ! -f "$CASE_DIR/errors.txt" ]] || tr -d '\r' <"$CASE_DIR/errors.txt"
    [[ "$RUN_STATUS" == 0 ]] || fail "platform checks failed (see above)"
}

# Ctrl+C typed into the console window ends the run as a key does: the block in progress is
# recorded, the unit stopped and closed, status 0, and the last line names the stop.
case_ctrl_c()
{
    write_values_file
    start_logger "$(values_scenario),$(trace_item)"
    wait_until 30 "three records in the log" log_has_lines 3
    sample_console_mode

    press_ctrl_c
    wait_for_end "Ctrl+C"
    expect_status 0
    [[ "$(console_lines | tail -n 1)" == "Stopped by Ctrl+C" ]] ||
        fail "the console does not end with 'Stopped by Ctrl+C' but with: $(console_lines | tail -n 1)"
    check_log_line_ends
    check_records_match_log
    check_snapshot_is_log_but_newest
    check_unit_stopped_and_closed
    check_console_mode_for_the_run
}

# Ctrl+C while the first record copies a large log (256 MiB) to the snapshot: the copy is not cut
# short. Afterwards the snapshot is the whole log as it stood before the record (or the snapshot
# from before the run, had the copy not happened), never a part of it; no new file is left beside
# it; and the run ended with status 0 and says so.
case_ctrl_c_during_copy()
{
    local line=$'1765637000 12345\r' old_lines=14913080 # 18 bytes a line: 256 MiB
    head -n "$old_lines" <(yes "$line") >"$LOG_FILE" # not `yes | head`: yes ends by SIGPIPE
    head -n 1000 "$LOG_FILE" >"$SNAPSHOT_FILE"
    cp "$SNAPSHOT_FILE" "$CASE_DIR/snapshot_before.txt"
    local log_size
    log_size=$(stat -c %s "$LOG_FILE")

    start_logger "speed=20,$(trace_item)"
    local give_up_at=$((SECONDS + 60))
    until [[ -e "$SNAPSHOT_FILE.new" ]]; do
        ((SECONDS < give_up_at)) || fail "the start-up copy of the log was never seen in progress"
        logger_still_running
        sleep 0.02
    done
    press_ctrl_c
    local copied_when_pressed="all" # unless the copy was still going on
    if [[ -e "$SNAPSHOT_FILE.new" ]]; then
        copied_when_pressed=$(stat -c %s "$SNAPSHOT_FILE.new") || copied_when_pressed="all (renamed meanwhile)"
    fi
    echo "Ctrl+C typed with $copied_when_pressed of $log_size bytes copied"

    wait_until 120 "the logger to exit after Ctrl+C" logger_has_ended
    RUN_STATUS=$(tr -dc '0-9' <"$CASE_DIR/status.txt")
    expect_status 0
    [[ "$(console_lines | tail -n 1)" == "Stopped by Ctrl+C" ]] ||
        fail "the console does not end with 'Stopped by Ctrl+C' but with: $(console_lines | tail -n 1)"
    [[ ! -e "$SNAPSHOT_FILE.new" ]] || fail "a part-made copy was left beside the snapshot"
    if ! cmp -s "$SNAPSHOT_FILE" <(head -n "$old_lines" "$LOG_FILE") &&
        ! cmp -s "$SNAPSHOT_FILE" "$CASE_DIR/snapshot_before.txt"; then
        fail "the snapshot ($(stat -c %s "$SNAPSHOT_FILE") bytes) is neither the log as it stood before the run ($log_size bytes) nor the old snapshot"
    fi
    # The records of this run follow the old lines, each whole and each shown on the console.
    local from_console from_log
    from_console=$(console_records | sed -E 's/^(-?[0-9]+ -?[0-9]+)  [01]\|$/\1/')
    from_log=$(tail -n +$((old_lines + 1)) "$LOG_FILE" | tr -d '\r')
    [[ -n "$from_log" && "$from_console" == "$from_log" ]] ||
        fail "the run's records in the log ($(echo $from_log)) are not the console's ($(echo $from_console))"
    [[ "$(tail -c 2 "$LOG_FILE" | od -An -c | tr -d ' ')" == '\r\n' ]] || fail "the log does not end with CR LF"
    check_unit_stopped_and_closed
    rm -f "$LOG_FILE" "$SNAPSHOT_FILE" # half a gigabyte
}

# Another program holds the snapshot open, sharing it for reading only. While it does, every
# record shows copy outcome 0, the snapshot keeps its old contents and logging goes on; the first
# record that starts after it lets go refreshes the snapshot.
case_snapshot_held()
{
    start_logger "speed=20"
    wait_until 30 "two records in the log, so that a snapshot exists" log_has_lines 2

    local held_marker="$CASE_DIR/held" release_marker="$CASE_DIR/release"
    local snapshot_path="C:\\RIOMETER-DATA\\riometer_HLV.out"
    "$WINE_LOADER" "C:\\$CASE_NAME\\hold_file.exe" "$snapshot_path" "$(windows_path "$held_marker")" \
        "$(windows_path "$release_marker")" 60 >"$CASE_DIR/holder.log" 2>&1 &
    local holder_pid=$!
    wait_until 30 "the helper program to hold the snapshot" test -e "$held_marker"

    # Records from held_from on began their copy after the snapshot was held.
    local held_from=$(($(count_lines "$LOG_FILE") + 2))
    local snapshot_while_held
    snapshot_while_held=$(od -c "$SNAPSHOT_FILE")
    wait_until 30 "four records made while the snapshot is held" log_has_lines $((held_from + 3))
    local held_to
    held_to=$(count_lines "$LOG_FILE") # records up to here were done before the release
    [[ "$(od -c "$SNAPSHOT_FILE")" == "$snapshot_while_held" ]] || fail "the snapshot changed while it was held"

    touch "$release_marker"
    local give_up_at=$((SECONDS + 20))
    while process_running "$holder_pid"; do
        ((SECONDS < give_up_at)) || fail "the helper program did not let go of the snapshot within 20 s"
        sleep 0.1
    done
    wait "$holder_pid" || fail "the helper program failed: $(tr -d '\r' <"$CASE_DIR/holder.log")"
    # Records from free_from on began their copy after the snapshot was let go.
    local free_from=$(($(count_lines "$LOG_FILE") + 2))
    wait_until 30 "two records after the snapshot was let go" log_has_lines $((free_from + 1))

    end_run_with_key
    expect_status 0
    check_log_line_ends
    check_records_match_log
    local outcomes
    outcomes=$(console_records | sed -E 's/.*  ([01])\|$/\1/')
    local index=0 outcome
    while read -r outcome; do
        index=$((index + 1))
        if ((index >= held_from && index <= held_to)) && [[ "$outcome" != 0 ]]; then
            fail "record $index, made while the snapshot was held, shows copy outcome $outcome"
        fi
        if ((index >= free_from)) && [[ "$outcome" != 1 ]]; then
            fail "record $index, made after the snapshot was let go, shows copy outcome $outcome"
        fi
    done <<<"$outcomes"
    check_snapshot_is_log_but_newest
}

# A second logger started on the folder the first one records into (a service and a manual
# start): it says so in one line naming the first one's process, and ends with status 10 without
# opening a unit; the first logs on, each of its records in the log once, and the lock file it
# held goes with it.
case_second_logger()
{
    write_values_file
    start_logger "$(values_scenario)"
    wait_until 30 "three records in the log" log_has_lines 3

    local second_status=0
    DRDAQ_SIM="speed=20,trace=$(windows_path "$CASE_DIR/second_trace.txt")" timeout 60 \
        "$WINE_LOADER" "C:\\$CASE_NAME\\riometer-logger.exe" </dev/null >"$CASE_DIR/second.txt" 2>&1 ||
        second_status=$?
    [[ "$second_status" == 10 ]] ||
        fail "the second logger ended with status $second_status, expected 10; it printed: $(tr -d '\r' <"$CASE_DIR/second.txt")"
    local said
    said=$(tr -d '\r' <"$CASE_DIR/second.txt")
    [[ "$(grep -Ecx 'Another logger \(process [0-9]+\) is already recording into C:\\RIOMETER-DATA; this one ends' <<<"$said")" == 1 &&
        "$(wc -l <<<"$said")" == 1 ]] || fail "the second logger printed: $said"
    [[ ! -e "$CASE_DIR/second_trace.txt" ]] || fail "the second logger opened a unit"

    local records_then
    records_then=$(count_lines "$LOG_FILE")
    wait_until 30 "three more records in the log" log_has_lines $((records_then + 3))
    end_run_with_key
    expect_status 0
    check_log_line_ends
    check_records_match_log
    [[ "$(logged_values)" == "$(values_in_block_order "$(count_lines "$LOG_FILE")")" ]] ||
        fail "logged values $(echo $(logged_values)) are not the first logger's samples in block order, each once"
    [[ ! -e "$DATA_DIR/riometer_HLV.lock" ]] || fail "the lock file was left behind"
}

# The second fetch fails: the console says which call failed with its status, no record is made
# for that block, and the run goes on with the next block.
case_fetch_fails()
{
    write_values_file
    start_logger "$(values_scenario),fail-fetch=2"
    wait_until 30 "four records in the log" log_has_lines 4

    end_run_with_key
    expect_status 0
    local failures
    failures=$(console_lines | grep -Ec '^Block not recorded: UsbDrDaqGetValues failed with status [1-9][0-9]*$') || true
    ((failures == 1)) || fail "$failures lines say the fetch failed, expected 1"
    check_log_line_ends
    check_records_match_log
    # Block 2's fetch failed, so its value never reaches the log.
    local records
    records=$(count_lines "$LOG_FILE")
    [[ "$(logged_values)" == "$(values_in_block_order $((records + 1)) | sed '2d')" ]] ||
        fail "logged values $(echo $(logged_values)): expected the block values without block 2's"
}

# check_trace_handles: every call in the simulated unit's trace is made on the handle of the unit
# open at the time: the first open's handle 1, and after each close only the next open's handle.
check_trace_handles()
{
    local problem
    problem=$(tr -d '\r' <"$CASE_DIR/trace.txt" | awk '
        BEGIN { open = 1 }
        $1 == "UsbDrDaqOpenUnit" { next }
        $2 != open { print NR ": " $0 " (the unit open then has handle " open ")"; exit }
        $1 == "UsbDrDaqCloseUnit" { open = $2 + 1 }')
    [[ -z "$problem" ]] || fail "a driver call on a handle that is not the open unit's: trace line $problem"
}

# opened_times N: true once the trace shows at least N tries to open a unit.
opened_times()
{
    [[ -f "$CASE_DIR/trace.txt" ]] && (($(tr -d '\r' <"$CASE_DIR/trace.txt" | grep -c '^UsbDrDaqOpenUnit -$') >= $1))
}

trace_scenario()
{
    printf 'trace=%s' "$(windows_path "$CASE_DIR/trace.txt")"
}

# The unit is unplugged after two blocks and never comes back: the two are recorded, the three
# passes after them say why they made no record, the console says the unit is lost and is being
# opened again, and a key during that wait ends the run with status 0, with no driver call on the
# lost unit after its close.
case_unplugged()
{
    write_values_file
    start_logger "$(values_scenario),unplug-after=2,$(trace_scenario)"
    wait_until 30 "the console to say the unit is lost" console_has 1 '^Device lost after the record of '
    wait_until 30 "a try to open the unit again" opened_times 2

    end_run_with_key
    expect_status 0
    check_log_line_ends
    check_records_match_log
    check_logged_values 101 -202
    # After the announcement: the two records, three failed passes, the loss, and at most the
    # once-a-minute notes.
    local expected_lines actual_lines
    expected_lines=$(printf '%s\n' RECORD RECORD \
        'Block not recorded: UsbDrDaqRun failed with status 7' \
        'Block not recorded: UsbDrDaqRun failed with status 7' \
        'Block not recorded: UsbDrDaqRun failed with status 7' LOST)
    actual_lines=$(console_lines | sed -n '/^Collect block immediate/,$p' | tail -n +2 |
        grep -v '^Device still away after [0-9]* min$' |
        sed -E -e 's/^-?[0-9]+ -?[0-9]+  [01]\|$/RECORD/' \
            -e 's/^Device lost after the record of [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC; closing it and opening it again$/LOST/')
    [[ "$actual_lines" == "$expected_lines" ]] ||
        fail "console after the announcement: $(echo $actual_lines); expected: $(echo $expected_lines)"
    check_trace_handles
    local after_close
    after_close=$(tr -d '\r' <"$CASE_DIR/trace.txt" | sed -n '/^UsbDrDaqCloseUnit 1$/,$p' | sort -u)
    [[ "$after_close" == $'UsbDrDaqCloseUnit 1\nUsbDrDaqOpenUnit -' ]] ||
        fail "after the lost unit was closed, only tries to open one should follow: $(echo $after_close)"
}

# The unit is unplugged after three blocks and plugged back two seconds later, again and again:
# the logger closes the lost unit, opens it again by itself, shows its identity again, and logs on
# with the new handle, the values carrying on from the values file with no false record.
case_unplugged_and_back()
{
    write_values_file
    start_logger "speed=5,values=$(windows_path "$CASE_DIR/values.txt"),unplug-after=3,replug-after=2,$(trace_scenario)"
    wait_until 60 "the console to say the unit is back" console_has 1 '^Device back after [0-9]+ s away; blocks not recorded: [0-9]+$'
    wait_until 30 "five records in the log" log_has_lines 5

    end_run_with_key
    expect_status 0
    check_log_line_ends
    check_records_match_log
    local records
    records=$(count_lines "$LOG_FILE")
    [[ "$(logged_values)" == "$(values_in_block_order "$records")" ]] ||
        fail "logged values $(echo $(logged_values)) are not the unit's first samples in block order"
    local opened
    opened=$(console_lines | grep -c '^Device opened successfully$') || true
    ((opened >= 2)) || fail "the identity was shown $opened times, expected again after the unit came back"
    console_lines | grep -qx 'Model:			 SIMULATED DAQ' || fail "no model row"
    check_trace_handles
    # grep reads the whole trace (no -q): one that stops at the match could end tr with SIGPIPE,
    # which pipefail takes for a failure.
    tr -d '\r' <"$CASE_DIR/trace.txt" | grep -x 'UsbDrDaqCloseUnit 1' >/dev/null || fail "the lost unit was never closed"
    tr -d '\r' <"$CASE_DIR/trace.txt" | grep -x 'UsbDrDaqSetInterval 2 1000000 1000 \[4\] 1' >/dev/null ||
        fail "the unit that came back was not set up again"
}

# The unit has no power for the first 2.5 s: the console asks for a key, the logger tries again
# by itself (after 1 s and 3 s), and once the unit opens it shows the identity and records as at a
# normal start; the unit history gets its line.
case_no_unit_at_first()
{
    write_values_file
    start_logger "$(values_scenario),absent-for=2.5,$(trace_scenario)"
    wait_until 30 "the console to ask for a key" console_has 1 '^Press any key$'
    wait_until 30 "the unit to open after all" console_has 1 '^Device opened successfully$'
    wait_until 30 "three records in the log" log_has_lines 3

    end_run_with_key
    expect_status 0
    check_banner
    local expected_lines actual_lines
    expected_lines=$(printf '%s\n' 'Opening the device...' 'Unable to open device' 'Press any key' \
        'Device opened successfully' '' 'Model:			 SIMULATED DAQ')
    actual_lines=$(console_lines | sed -n '6,11p')
    [[ "$actual_lines" == "$expected_lines" ]] ||
        fail "after the banner: $(echo $actual_lines); expected: $(echo $expected_lines)"
    check_log_line_ends
    check_records_match_log
    [[ "$(logged_values)" == "$(values_in_block_order "$(count_lines "$LOG_FILE")")" ]] ||
        fail "logged values $(echo $(logged_values)) are not the unit's first samples in block order"
    local opens_before
    opens_before=$(tr -d '\r' <"$CASE_DIR/trace.txt" |
        awk 'done { next } /^UsbDrDaqOpenUnit -$/ { opens++; next } { done = 1 } END { print opens + 0 }')
    ((opens_before == 3)) || fail "$opens_before tries to open a unit before it opened, expected 3"
    check_trace_handles
    check_unit_stopped_and_closed
    [[ "$(count_lines "$UNITS_FILE")" == 1 ]] || fail "the unit history holds $(count_lines "$UNITS_FILE") lines, expected 1"
}

# The unit is unplugged after three blocks and back a second later: the unit history in
# C:\RIOMETER-DATA holds a line for the open at start and one for the come-back, each the time
# stamp, a space and the seven identity texts separated by tabs, ended by CR LF.
case_unit_history()
{
    write_values_file
    start_logger "$(values_scenario),unplug-after=3,replug-after=1,$(trace_scenario)"
    wait_until 60 "the console to say the unit is back" console_has 1 '^Device back after [0-9]+ s away; blocks not recorded: [0-9]+$'
    wait_until 30 "five records in the log" log_has_lines 5

    end_run_with_key
    expect_status 0
    [[ -f "$UNITS_FILE" ]] || fail "no unit history at $UNITS_FILE"
    local fields line count=0
    fields=$'SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit'
    while IFS= read -r line; do
        count=$((count + 1))
        [[ "$line" =~ ^[0-9]+\ (.*)$'\r'$ && "${BASH_REMATCH[1]}" == "$fields" ]] ||
            fail "unit history line $count is not a time stamp and the identity with CR LF: $(printf '%q' "$line")"
    done <"$UNITS_FILE"
    ((count == 2)) || fail "the unit history holds $count lines, expected 2 (start and come-back)"
    [[ "$(tail -c 2 "$UNITS_FILE" | od -An -c | tr -d ' ')" == '\r\n' ]] || fail "the unit history does not end with CR LF"
    local first_stamp second_stamp first_record fourth_record
    first_stamp=$(sed -n '1s/ .*//p' "$UNITS_FILE")
    second_stamp=$(sed -n '2s/ .*//p' "$UNITS_FILE")
    first_record=$(sed -n '1s/ .*//p' "$LOG_FILE")
    fourth_record=$(sed -n '4s/ .*//p' "$LOG_FILE")
    ((first_stamp <= first_record && second_stamp <= fourth_record && second_stamp >= first_stamp)) ||
        fail "unit history stamps $first_stamp and $second_stamp do not fit the records $first_record (first) and $fourth_record (first after the come-back)"
    check_records_match_log
}

# Blocks last longer than the logger waits for one (4 s at a quarter of the speed): every pass
# gives up after 3000 ms, says so and makes no record, and a key still ends the run.
case_block_never_ready()
{
    start_logger "speed=0.25"
    wait_until 60 "two passes that gave up waiting" console_has 2 \
        '^Block not recorded: UsbDrDaqReady reported no complete block within 3000 ms$'

    end_run_with_key
    expect_status 0
    [[ -z "$(console_records)" ]] || fail "records made from blocks that never completed: $(console_records)"
    [[ ! -e "$LOG_FILE" ]] || fail "a log was written although no block completed"
}

# run_setup [COMMAND]: runs the station set-up script with cmd, as an operator would, from the
# folder of the stand-in schtasks (cmd looks for a program in its working folder before the
# system's); its output goes to setup_COMMAND.txt and its exit status to SETUP_STATUS.
SETUP_STATUS=""
SETUP_OUTPUT=""
run_setup()
{
    SETUP_STATUS=0
    SETUP_OUTPUT="$CASE_DIR/setup_${1:-none}.txt"
    (cd "$CASE_DIR/stand-in" && "$WINE_LOADER" "$WINE_CMD" /c 'C:\Riometer station\setup-station.cmd' "$@") \
        >"$SETUP_OUTPUT" 2>&1 || SETUP_STATUS=$?
    tr -d '\r' <"$SETUP_OUTPUT"
}

# check_setup STATUS TEXT: the last run of the script ended with STATUS and said TEXT.
check_setup()
{
    [[ "$SETUP_STATUS" == "$1" ]] || fail "the set-up script ended with status $SETUP_STATUS, expected $1"
    tr -d '\r' <"$SETUP_OUTPUT" | grep -qF "$2" || fail "the set-up script did not say: $2"
}

# check_schtasks_calls CALL...: schtasks was called these ways since the last check, each CALL its
# arguments one a line.
check_schtasks_calls()
{
    local calls="$CASE_DIR/schtasks_calls.txt" expected="" made=""
    for call in "$@"; do
        expected+="$call"$'\n--\n'
    done
    [[ ! -f "$calls" ]] || made=$(cat "$calls") # no file: no call
    [[ "$made" == "${expected%$'\n'}" ]] ||
        fail "schtasks was called with:
$made
expected:
$expected"
    rm -f "$calls"
}

# The station set-up script that the package carries beside the program (deploy/setup-station.cmd),
# in a program folder whose name holds a space, with a stand-in for schtasks (Wine's own schtasks
# makes no task from these arguments): install makes C:\RIOMETER-DATA and asks for the logon task
# that starts the program from its folder, and again keeps the folder; remove deletes the task and
# keeps the data; a schtasks that fails makes the script fail, say so, and still make the folder;
# no command or an unknown one shows the usage (status 2) and calls nothing.
case_setup_station()
{
    local station="$WINEPREFIX/drive_c/Riometer station"
    rm -rf "$station" "$DATA_DIR" "$CASE_DIR/stand-in"
    mkdir -p "$station" "$CASE_DIR/stand-in"
    cp "$SETUP_SCRIPT" "$LOGGER_EXE" "$station/"
    cp "$RECORD_ARGUMENTS_EXE" "$CASE_DIR/stand-in/schtasks.exe"
    RECORD_ARGUMENTS_TO=$(windows_path "$CASE_DIR/schtasks_calls.txt")
    export RECORD_ARGUMENTS_TO
    local create=$'/Create\n/F\n/TN\nRiometer logger\n/SC\nONLOGON\n/RL\nLIMITED\n/TR\ncmd /c start "Riometer logger" /D "C:\\Riometer station" "C:\\Riometer station\\riometer-logger.exe"'
    local delete=$'/Delete\n/F\n/TN\nRiometer logger'

    run_setup install
    check_setup 0 'Made the data folder C:\RIOMETER-DATA.'
    [[ -d "$DATA_DIR" ]] || fail "install made no C:\\RIOMETER-DATA"
    check_schtasks_calls "$create"
    echo "1765637000 12345" >"$LOG_FILE"

    run_setup install
    check_setup 0 'The data folder C:\RIOMETER-DATA is there already.'
    check_schtasks_calls "$create"

    run_setup remove
    check_setup 0 'Removed the task "Riometer logger".'
    check_schtasks_calls "$delete"
    [[ -s "$LOG_FILE" ]] || fail "remove did not leave the log in C:\\RIOMETER-DATA"

    rm -rf "$DATA_DIR"
    export RECORD_ARGUMENTS_STATUS=1
    run_setup install
    unset RECORD_ARGUMENTS_STATUS
    check_setup 1 'Could not create the scheduled task "Riometer logger".'
    [[ -d "$DATA_DIR" ]] || fail "install made no C:\\RIOMETER-DATA when the task could not be made"
    check_schtasks_calls "$create"

    run_setup
    check_setup 2 'Usage: setup-station.cmd install | remove'
    run_setup start
    check_setup 2 'Usage: setup-station.cmd install | remove'
    check_schtasks_calls
}

case_name="${1:-}"
if [[ -z "$case_name" ]] || ! declare -F "case_$case_name" >/dev/null; then
    echo "usage: wine_cases.sh CASE, with CASE one of:" $(declare -F | sed -n 's/^declare -f case_//p') >&2
    exit 2
fi
start_case "$case_name"
"case_$case_name"
echo "PASS [$case_name]"
