// One record; see record_sample.h.
#include "recording/record_sample.h"

#include "console/console.h"
#include "platform/platform.h"
#include "recording/snapshot.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The calendar clock may be set by hand, by a time server or by a dead clock battery's owner. A
// record keeps the calendar time all the same, but a step of more than this many whole seconds
// between two records is said. (Calendar readings are whole seconds, so a step is only known to
// the nearest second.)
constexpr std::int64_t clock_step_worth_saying_s = 2;

// The two clocks at the last record, to tell a step of the calendar clock from time passing.
struct clocks_at_record {
    bool known = false;
    std::int64_t calendar_s = 0;
    std::uint64_t monotonic = 0;
};

clocks_at_record last_record_clocks;

// The missing data folder's remedy has been given since the last record that reached the log.
bool folder_remedy_given = false;

void notice_clock_step(std::int64_t calendar_s, std::uint64_t monotonic)
{
    const clocks_at_record last = last_record_clocks;
    last_record_clocks = {true, calendar_s, monotonic};
    if (!last.known)
        return;
    const std::int64_t calendar_moved_ms = (calendar_s - last.calendar_s) * 1000;
    const auto elapsed_ms = static_cast<std::int64_t>(monotonic - last.monotonic);
    const std::int64_t step_ms = calendar_moved_ms - elapsed_ms;
    const std::int64_t step_s = (step_ms >= 0 ? step_ms + 500 : step_ms - 500) / 1000;
    if (step_s > clock_step_worth_saying_s)
        console_print("System clock stepped forward %" PRId64 " s since the previous record\n", step_s);
    else if (step_s < -clock_step_worth_saying_s)
        console_print("System clock stepped back %" PRId64 " s since the previous record\n", -step_s);
}

// Appends one log line. An explicit CR LF gives the same bytes on every platform. A piece of a
// record that a kill or a power cut left at the log's end is cut off, never made a line of its own
// (it would read as a record with a false value), and shown on the console so nothing is lost from
// view; other text left there stays, on a line of its own.
void append_to_log(std::int64_t time_stamp, int value)
{
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%" PRId64 " %d\r\n", time_stamp, value);
    last_line_mend mend;
    const int error = append_line_durably(
        log_file_path(), line, static_cast<std::size_t>(length), mid_line::cut_back_record_piece, mend);
    note_log_appended(mend.done == last_line_mend::kind::record_piece_cut);
    if (error != 0)
        console_print("Could not append the record to %s: %s\n", log_file_path(), failure_reason(error));
    else if (mend.done == last_line_mend::kind::line_end_added)
        console_print("The log ended in an incomplete line; the record starts a line of its own\n");
    else if (mend.done == last_line_mend::kind::record_piece_cut)
        console_print(
            "The log ended in a record cut short (\"%s\"); it is cut back to its last whole record\n", mend.piece);
    // The logger never makes the folder; once per outage, the operator is told how to.
    if (error == ENOENT && !folder_remedy_given)
        console_print("The data folder %s does not exist, and the logger does not make it; make it (mkdir \"%s\") "
                      "and the records from then on go into it\n",
            data_folder_path(), data_folder_path());
    folder_remedy_given = error == ENOENT;
}

} // namespace

std::int64_t record_sample(int value)
{
    const std::int64_t time_stamp = calendar_seconds();
    notice_clock_step(time_stamp, monotonic_ms());
    // The lock is taken here when the folder was missing at start, or taken afresh when the folder
    // was replaced. Should another logger have taken it meanwhile, this one leaves both files alone,
    // so that no record is written twice.
    long other_logger = 0;
    const bool folder_taken = lock_data_folder(other_logger) == folder_lock::held_by_another;
    // The snapshot is the log as it stands before this record: readers never see a record being written.
    const int copy_outcome = !folder_taken && refresh_snapshot() ? 1 : 0;

    console_print("%" PRId64 " ", time_stamp);
    console_print("%d  %d", value, copy_outcome);
    console_print("|\n");

    if (folder_taken)
        console_print("Could not append the record to %s: another logger%s records into its folder\n", log_file_path(),
            other_logger_named(other_logger).text);
    else
        append_to_log(time_stamp, value);
    return time_stamp;
}

void start_recording_afresh()
{
    last_record_clocks = {};
    folder_remedy_given = false;
    forget_files_as_left();
}
