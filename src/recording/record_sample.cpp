// One record; see record_sample.h.
#include "recording/record_sample.h"

#include "platform/platform.h"
#include "recording/snapshot.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void report_append_failure(int error)
{
    std::printf("Could not append the record to %s: %s\n", log_file_path, std::strerror(error));
}

// Appends one log line. An explicit CR LF gives the same bytes on every platform.
void append_to_log(std::int64_t time_stamp, int value)
{
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%" PRId64 " %d\r\n", time_stamp, value);
    const int error = append_durably(log_file_path, line, static_cast<std::size_t>(length));
    note_log_appended();
    if (error != 0)
        report_append_failure(error);
}

} // namespace

void record_sample(int value)
{
    const std::int64_t time_stamp = calendar_seconds();
    // The snapshot is the log as it stands before this record: readers never see a record being written.
    const int copy_outcome = refresh_snapshot() ? 1 : 0;

    std::printf("%" PRId64 " ", time_stamp);
    std::printf("%d  %d", value, copy_outcome);
    std::printf("|\n");

    append_to_log(time_stamp, value);
}
