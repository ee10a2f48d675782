// The run from banner to exit status; see logger.h.
#include "control/logger.h"

#include "acquisition/collect_blocks.h"
#include "console/console.h"
#include "platform/platform.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t logged_channel = 4;
constexpr std::int32_t identity_length = 20;
// While waiting for a lost unit, the keyboard is looked at this often, so a key ends the wait at once.
constexpr std::uint64_t key_check_ms = 100;

struct identity_row {
    std::uint32_t info_code;
    const char* format;
};

// The identity report, in the order it is printed.
constexpr identity_row identity_rows[] = {
    {3, "Model:\t\t\t %s\n"},
    {4, "Serial Number:\t\t %s\n"},
    {5, "Calibration Date:\t %s\n\n"},
    {1, "%s\n"},
    {2, "Hardware version %s\n"},
    {0, "USBDrDAQ.dll version %s\n"},
    {6, "%s\n"},
};

void report_unit_opened(drdaq_handle handle)
{
    console_print("Device opened successfully\n\n");
    print_unit_info(handle);
}

// "YYYY-MM-DD HH:MM:SS" for calendar seconds since 1970 UTC, into `text` (at least 20 bytes).
void format_utc(std::int64_t seconds, char* text, std::size_t size)
{
    // Days since 1970-01-01 to a civil date (proleptic Gregorian), exact for any 64-bit count.
    std::int64_t days = seconds / 86400;
    std::int64_t of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(text, size, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64 ":%02" PRId64, year,
        month, day, of_day / 3600, of_day / 60 % 60, of_day % 60);
}

void report_unit_lost(const newest_record& newest)
{
    if (newest.time_stamp) {
        char when[128]; // room for any 64-bit count, not only this era's
        format_utc(*newest.time_stamp, when, sizeof when);
        console_print("Device lost after the record of %s UTC; closing it and opening it again\n", when);
    } else {
        console_print("Device lost before the first record; closing it and opening it again\n");
    }
}

// Tries to open a unit again until one opens or a key (or stop request) comes: the first try after
// about a second, then backing off to one try every 30 seconds. The key is consumed. True when a
// unit is open again, with its handle in `unit`.
bool reopen_unit(unit_state& unit, const newest_record& newest)
{
    const std::uint64_t lost_at = monotonic_ms();
    const std::uint64_t away_since = newest.time_stamp ? newest.made_at_ms : lost_at;
    std::uint64_t delay = first_reopen_delay_ms;
    std::uint64_t next_try = lost_at + delay;
    std::uint64_t next_note = lost_at + still_away_note_ms;
    for (;;) {
        if (key_waiting()) {
            read_key();
            return false;
        }
        const std::uint64_t now = monotonic_ms();
        if (now >= next_note) {
            console_print("Device still away after %" PRIu64 " min\n", (now - lost_at) / 60'000);
            next_note += still_away_note_ms;
        }
        if (now >= next_try) {
            drdaq_handle handle = 0;
            if (UsbDrDaqOpenUnit(&handle) == 0) {
                unit.handle = handle;
                const std::uint64_t away_ms = monotonic_ms() - away_since;
                console_print("Device back after %" PRIu64 " s away; blocks not recorded: %" PRIu64 "\n",
                    (away_ms + 500) / 1000, away_ms / pass_length_ms);
                return true;
            }
            delay = std::min(delay * 2, longest_reopen_delay_ms);
            next_try = monotonic_ms() + delay;
        }
        const std::uint64_t until_try = next_try - std::min(next_try, monotonic_ms());
        pause_ms(static_cast<std::uint32_t>(std::min(until_try, key_check_ms)));
    }
}

int end_run(int status)
{
    if (const char* request = stop_request_name())
        console_print("Stopped by %s\n", request);
    return status;
}

} // namespace

void print_unit_info(drdaq_handle handle)
{
    // One buffer for every row: a failed request leaves the row showing whatever the buffer holds.
    char identity[identity_length] = {};
    std::int32_t required_length = 0;
    for (const identity_row& row : identity_rows) {
        UsbDrDaqGetUnitInfo(handle, identity, identity_length, &required_length, row.info_code);
        // The driver may fill the buffer without a terminating zero; print no further than its end.
        char text[identity_length + 1] = {};
        std::memcpy(text, identity, identity_length);
        console_print(row.format, text);
    }
}

int run_logger()
{
    prepare_console();
    find_data_folder();

    // One logger per data folder, or every record would be logged twice: a second one ends at once.
    // (A folder missing now is locked by the first record that finds it.)
    long other_logger = 0;
    if (lock_data_folder(other_logger) == folder_lock::held_by_another) {
        console_print("Another logger%s is already recording into %s; this one ends\n",
            other_logger_named(other_logger).text, data_folder_path());
        return exit_folder_taken;
    }
    if (console_in_background())
        console_print("Running in the background: keys are not read until the logger is brought to the foreground\n");

    console_print("USB DrDAQ riometer logger\n");
    console_print("Version 1.0\n\n");
    console_print("\n\nOpening the device...\n");

    unit_state unit;
    if (UsbDrDaqOpenUnit(&unit.handle) != 0) {
        console_print("Unable to open device\nPress any key\n");
        read_key();
        return end_run(exit_no_unit);
    }

    newest_record newest;
    for (;;) {
        report_unit_opened(unit.handle);
        unit.channels[0] = logged_channel;
        const acquisition_end end = collect_blocks(unit, newest);
        if (end == acquisition_end::unit_lost)
            report_unit_lost(newest);
        UsbDrDaqCloseUnit(unit.handle);
        if (end == acquisition_end::key_pressed || !reopen_unit(unit, newest))
            break;
    }
    return end_run(exit_normal);
}
