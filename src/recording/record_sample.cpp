// One record; see record_sample.h.
#include "recording/record_sample.h"

#include "platform/platform.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void report_append_failure(int error)
{
    const char* reason = error != 0 ? std::strerror(error) : "unknown reason";
    std::printf("Could not append the record to %s: %s\n", log_file_path, reason);
}

// Appends one log line. Binary mode with an explicit CR LF gives the same bytes everywhere.
void append_to_log(std::int64_t time_stamp, int value)
{
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%" PRId64 " %d\r\n", time_stamp, value);
    const auto line_size = static_cast<std::size_t>(length);

    errno = 0;
    std::FILE* log = std::fopen(log_file_path, "ab");
    if (log == nullptr) {
        report_append_failure(errno);
        return;
    }
    const bool written = std::fwrite(line, 1, line_size, log) == line_size;
    const int write_error = errno;
    errno = 0;
    const bool closed = std::fclose(log) == 0; // buffered bytes reach the file here
    if (!written)
        report_append_failure(write_error);
    else if (!closed)
        report_append_failure(errno);
}

} // namespace

void record_sample(int value)
{
    const std::int64_t time_stamp = calendar_seconds();
    // The snapshot is the log as it stands before this record: readers never see a record being written.
    const int copy_outcome = copy_file_replacing(snapshot_source_path, snapshot_file_path) ? 1 : 0;

    std::printf("%" PRId64 " ", time_stamp);
    std::printf("%d  %d", value, copy_outcome);
    std::printf("|\n");

    append_to_log(time_stamp, value);
}
