// The run from banner to exit status; see logger.h.
#include "control/logger.h"

#include "acquisition/collect_blocks.h"
#include "civil_calendar.h"
#include "console/console.h"
#include "platform/platform.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

// The project's version, as the build gives it (CMakeLists.txt): the banner's "Version 1.0".
constexpr const char* version = RIOMETER_VERSION;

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
constexpr std::size_t identity_row_count = std::size(identity_rows);

// A unit's identity texts in the report's order, each as the driver left it in the buffer (which
// may be all 20 bytes without a terminating zero) and a zero after it.
struct unit_identity {
    char texts[identity_row_count][identity_length + 1] = {};
    bool operator==(const unit_identity&) const = default;
};

unit_identity read_identity(drdaq_handle handle)
{
    unit_identity identity;
    char buffer[identity_length];
    std::int32_t required_length = 0;
    for (std::size_t row = 0; row < identity_row_count; ++row) {
        // Emptied before each request: a request that fails leaves an empty text, never the row before's.
        std::memset(buffer, 0, sizeof buffer);
        UsbDrDaqGetUnitInfo(handle, buffer, identity_length, &required_length, identity_rows[row].info_code);
        std::memcpy(identity.texts[row], buffer, sizeof buffer);
    }
    return identity;
}

void show_identity(const unit_identity& identity)
{
    for (std::size_t row = 0; row < identity_row_count; ++row)
        console_print(identity_rows[row].format, identity.texts[row]);
}

// What the run remembers of its units from one open to the next: the back-off, whether the unit
// keeps coming and going, the identity the console showed last, and while the unit comes and goes,
// what the next summary line will say (counted since the last line about the unit).
struct unit_watch {
    std::uint64_t found_after_wait_ms = first_reopen_delay_ms; // the wait before the try that opened the unit
    std::optional<std::uint64_t> came_back_at_ms;              // monotonic; none until a unit came back
    std::uint64_t back_after_ms = 0;                           // from the newest record to the come-back
    bool unsteady = false; // lost again within unsteady_window_ms of its latest come-back
    std::optional<unit_identity> shown;
    bool history_failure_said = false;
    acquisition_voice voice;

    std::uint64_t last_line_at_ms = 0;
    unsigned losses = 0;
    unsigned come_backs = 0;
    std::uint64_t away_ms = 0;
    std::uint64_t away_since_ms = 0; // the latest loss
};

std::uint64_t rounded_seconds(std::uint64_t milliseconds)
{
    return (milliseconds + 500) / 1000;
}

// One line for all the unit did since the last line about it: while it comes and goes the
// console says no more than this, about once a minute.
void sum_up_unsteady_unit(unit_watch& watch, std::uint64_t now, bool away_now)
{
    const std::uint64_t away_ms
        = watch.away_ms + (away_now ? now - std::max(watch.away_since_ms, watch.last_line_at_ms) : 0);
    console_print("Device unsteady over the last %" PRIu64 " s: losses %u, come-backs %u, time away %" PRIu64
                  " s, failed blocks %" PRIu64 "; %s\n",
        rounded_seconds(now - watch.last_line_at_ms), watch.losses, watch.come_backs, rounded_seconds(away_ms),
        watch.voice.failed_blocks_unsaid, away_now ? "away now" : "back now");
    watch.last_line_at_ms = now;
    watch.losses = 0;
    watch.come_backs = 0;
    watch.away_ms = 0;
    watch.voice.failed_blocks_unsaid = 0;
}

bool unsteady_summary_due(const unit_watch& watch, std::uint64_t now)
{
    const bool anything_unsaid = watch.losses > 0 || watch.come_backs > 0 || watch.voice.failed_blocks_unsaid > 0;
    return anything_unsaid && now >= watch.last_line_at_ms + still_away_note_ms;
}

// The console's notes while the unit is away: "Device still away after N min" once a minute from
// the loss, or while the unit comes and goes, the summary when one is due. Counted on the
// monotonic clock from the latest line, so a process stopped for minutes (SIGSTOP, a suspended
// laptop) says one line when it goes on, not one for every minute it missed.
class away_notes {
public:
    away_notes(unit_watch& watch, std::uint64_t lost_at) : watch_(watch), lost_at_(lost_at)
    {
        next_at_ = (watch.unsteady ? watch.last_line_at_ms : lost_at) + still_away_note_ms;
    }

    void say_if_due(std::uint64_t now)
    {
        if (now < next_at_)
            return;
        if (watch_.unsteady && unsteady_summary_due(watch_, now)) {
            sum_up_unsteady_unit(watch_, now, true);
        } else {
            console_print("Device still away after %" PRIu64 " min\n", (now - lost_at_) / 60'000);
            watch_.last_line_at_ms = now;
        }
        next_at_ = watch_.unsteady ? now + still_away_note_ms
                                   : lost_at_ + ((now - lost_at_) / still_away_note_ms + 1) * still_away_note_ms;
    }

private:
    unit_watch& watch_;
    std::uint64_t lost_at_;
    std::uint64_t next_at_ = 0;
};

// Tries to open a unit at the back-off's times until one opens or a key (or a stop request) is
// waiting, which is left for the caller to consume. The first try comes `wait` after `since`,
// each later one twice as long after the one before, up to 30 s; `wait` ends as the wait before
// the last try. While it waits, `notes` (if any) tell the console what is due. True when a unit
// is open, with its handle in `unit`.
bool open_at_back_off(unit_state& unit, std::uint64_t since, std::uint64_t& wait, away_notes* notes)
{
    std::uint64_t next_try = since + wait;
    for (;;) {
        if (key_waiting())
            return false;
        const std::uint64_t now = monotonic_ms();
        if (notes != nullptr)
            notes->say_if_due(now);
        if (now >= next_try) {
            drdaq_handle handle = 0;
            if (UsbDrDaqOpenUnit(&handle) == 0) {
                unit.handle = handle;
                return true;
            }
            wait = std::min(wait * 2, longest_reopen_delay_ms);
            next_try = monotonic_ms() + wait;
        }
        const std::uint64_t until_try = next_try - std::min(next_try, monotonic_ms());
        pause_ms(static_cast<std::uint32_t>(std::min(until_try, key_check_ms)));
    }
}

// Opens a unit at start. When there is none (a station PC that starts before the unit or its hub
// has power), says so and waits for a key, trying again meanwhile at the back-off's times. Without
// a keyboard (a service) it gives up at once, for the service manager to start it again. True
// when a unit is open; otherwise the key has been consumed.
bool open_unit_at_start(unit_state& unit)
{
    if (UsbDrDaqOpenUnit(&unit.handle) == 0)
        return true;
    console_print("Unable to open device\nPress any key\n");
    std::uint64_t wait = first_reopen_delay_ms;
    if (key_can_come() && open_at_back_off(unit, monotonic_ms(), wait, nullptr))
        return true;
    read_key();
    return false;
}

// Says that the unit is lost and decides how the wait for it goes. A unit lost again soon after
// it came back keeps coming and going: that is said once, and from then on only summed up.
void report_unit_lost(const newest_record& newest, unit_watch& watch)
{
    const std::uint64_t now = monotonic_ms();
    const bool unsteady = watch.came_back_at_ms && now - *watch.came_back_at_ms < unsteady_window_ms;
    if (unsteady && watch.unsteady) {
        ++watch.losses;
    } else if (unsteady) {
        console_print("Device lost again %" PRIu64 " s after it came back; closing it and opening it again, and while "
                      "it comes and goes, one line a minute sums it up\n",
            rounded_seconds(now - *watch.came_back_at_ms));
        watch.last_line_at_ms = now;
        watch.losses = 0;
        watch.come_backs = 0;
        watch.away_ms = 0;
        watch.voice.failed_blocks_unsaid = 0;
    } else if (newest.time_stamp) {
        console_print("Device lost after the record of %s UTC; closing it and opening it again\n",
            civil::time_name(*newest.time_stamp).c_str());
    } else {
        console_print("Device lost before the first record; closing it and opening it again\n");
    }
    watch.unsteady = unsteady;
}

// Tries to open a unit again until one opens or a key (or stop request) comes, which is consumed:
// the first try after about a second, then backing off to one try every 30 seconds; for a unit
// that keeps coming and going, the back-off goes on from where the last outage left it. True when
// a unit is open again, with its handle in `unit`.
bool reopen_unit(unit_state& unit, const newest_record& newest, unit_watch& watch)
{
    const std::uint64_t lost_at = monotonic_ms();
    watch.away_since_ms = lost_at;
    away_notes notes(watch, lost_at);
    std::uint64_t wait
        = watch.unsteady ? std::min(watch.found_after_wait_ms * 2, longest_reopen_delay_ms) : first_reopen_delay_ms;
    if (!open_at_back_off(unit, lost_at, wait, &notes)) {
        read_key();
        return false;
    }
    const std::uint64_t now = monotonic_ms();
    watch.found_after_wait_ms = wait;
    watch.came_back_at_ms = now;
    watch.back_after_ms = now - (newest.time_stamp ? newest.made_at_ms : lost_at);
    if (watch.unsteady) {
        ++watch.come_backs;
        watch.away_ms += now - std::max(lost_at, watch.last_line_at_ms);
        if (unsteady_summary_due(watch, now))
            sum_up_unsteady_unit(watch, now, false);
    }
    return true;
}

// Appends the unit's identity to the unit history, stamped with the time it was opened:
// "<time stamp> <text>\t<text>...\r\n", the seven texts in the report's order. Control characters
// in a text become spaces, so every line stays one line of seven fields. A failure is said once a
// run and never stops the logging.
void add_to_unit_history(std::int64_t opened_at, const unit_identity& identity, unit_watch& watch)
{
    char line[32 + identity_row_count * (identity_length + 1) + 2];
    std::size_t size = static_cast<std::size_t>(std::snprintf(line, sizeof line, "%" PRId64, opened_at));
    for (std::size_t row = 0; row < identity_row_count; ++row) {
        line[size++] = row == 0 ? ' ' : '\t';
        for (const char* text = identity.texts[row]; *text != '\0'; ++text)
            line[size++] = static_cast<unsigned char>(*text) < 0x20 || *text == 0x7F ? ' ' : *text;
    }
    line[size++] = '\r';
    line[size++] = '\n';
    last_line_mend mend;
    const int error = append_line_durably(unit_history_path(), line, size, mid_line::end_it, mend);
    if (error != 0 && !watch.history_failure_said) {
        console_print("Could not append the unit's identity to %s: %s\n", unit_history_path(), failure_reason(error));
        watch.history_failure_said = true;
    }
}

// What follows every open: the identity read and (unless the same unit only came back while it
// comes and goes) shown, the unit history, and how the acquisition loop is to speak.
void start_on_unit(drdaq_handle handle, unit_watch& watch, bool came_back)
{
    const std::int64_t opened_at = calendar_seconds();
    const unit_identity identity = read_identity(handle);
    const bool shown = !watch.unsteady || identity != watch.shown;
    if (shown && came_back)
        console_print("Device back after %" PRIu64 " s away; blocks not recorded: %" PRIu64 "\n",
            rounded_seconds(watch.back_after_ms), watch.back_after_ms / pass_length_ms);
    if (shown) {
        console_print("Device opened successfully\n\n");
        show_identity(identity);
        watch.shown = identity;
    }
    add_to_unit_history(opened_at, identity, watch);
    watch.voice.announce = shown;
    watch.voice.quiet_until_ms = watch.unsteady ? monotonic_ms() + unsteady_window_ms : 0;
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
    show_identity(read_identity(handle));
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
    console_print("Version %s\n\n", version);
    console_print("\n\nOpening the device...\n");

    unit_state unit;
    if (!open_unit_at_start(unit))
        return end_run(exit_no_unit);

    newest_record newest;
    unit_watch watch;
    for (bool came_back = false;; came_back = true) {
        start_on_unit(unit.handle, watch, came_back);
        unit.channels[0] = logged_channel;
        const acquisition_end end = collect_blocks(unit, newest, watch.voice);
        if (end == acquisition_end::unit_lost)
            report_unit_lost(newest, watch);
        UsbDrDaqCloseUnit(unit.handle);
        if (end == acquisition_end::key_pressed || !reopen_unit(unit, newest, watch))
            break;
    }
    return end_run(exit_normal);
}
