// The fault table's rows and what they share. A row names a fault a field station meets, says in
// one sentence what it checks, and gives the function that drives it; each theme file lists its
// rows, and tests/fault_table_test.cpp puts the themes in the table's order. Owned by the tests.
#pragma once

#include "end_to_end/child_process.h"
#include "end_to_end/logger_output.h"
#include "end_to_end/logger_run_fixture.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace faults {

using namespace end_to_end;

// What every row has: a throwaway working directory with RIOMETER-DATA, the simulated unit's
// values file and call trace beside it, ways to start, watch and end the logger, and the checks
// of the log and the snapshot that most rows make.
class fault_run : public logger_run_fixture {
public:
    void expect_whole_records(const std::string& text, const std::string& what) const;
    // The snapshot, if there is one, is whole records and the log as it stood at some moment.
    void expect_snapshot_a_prefix_of(const std::string& final_log) const;
    // Ends the run with a key once the row has seen what it waited for: exit status 0, every
    // console line a record or the failure of one, and every block a record of its own value, in
    // order. The records the console showed.
    std::vector<record> records_after_a_key_ends_the_run(child_process& logger, const std::vector<int>& values);
    // Waits until the log holds `count` records, for rows whose console cannot be read; a failure
    // (as wait_for says it) if it never does.
    bool wait_for_logged(child_process& logger, std::size_t count, std::chrono::milliseconds limit = 20s) const;
    // The bytes the logger handed to the system to write between the console showing `from`
    // records and showing `to`; nothing (and a failure saying why) if that could not be measured.
    std::optional<std::uint64_t> bytes_written_between_records(child_process& logger, std::size_t from, std::size_t to);
};

struct fault_row {
    const char* legend;  // the fault
    const char* checked; // what the row checks, in one sentence
    std::function<void(fault_run&)> drive;
};

inline void PrintTo(const fault_row& row, std::ostream* out)
{
    *out << row.legend;
}

// The rows of each theme, in their order in the table.
const std::vector<fault_row>& unit_fault_rows();         // unit_faults.cpp
const std::vector<fault_row>& unit_history_fault_rows(); // unit_history_faults.cpp
const std::vector<fault_row>& file_fault_rows();         // file_faults.cpp
const std::vector<fault_row>& console_fault_rows();      // console_faults.cpp
const std::vector<fault_row>& stop_fault_rows();         // stop_faults.cpp
const std::vector<fault_row>& recording_fault_rows();    // recording_faults.cpp
const std::vector<fault_row>& start_fault_rows();        // start_faults.cpp

// ---- Reading the console and the files -----------------------------------------------------------

// The console lines that begin at or after byte `from` of `output` (a line cut by `from` is left out).
std::vector<std::string> lines_from(const std::string& output, std::size_t from);
// The console lines after the announcement of the first block; a failure if it never came.
std::vector<std::string> lines_after_start(const std::string& output);
std::size_t count_lines_starting(const std::vector<std::string>& lines, const std::string& prefix);
// Lines that are neither a record, nor a block that made no record, nor an append failure.
std::vector<std::string> unexpected_lines(const std::vector<std::string>& lines);
// The records whose append was not reported as failed: those that must be in the log.
std::vector<record> kept(const std::vector<record>& records);
// How many of `records` were reported as failed to append, each failure checked to give `reason`.
std::size_t failed_appends(const std::vector<record>& records, const std::string& reason);

// Control characters shown visibly, so a torn line reads as what it is in a one-line message.
std::string visible(const std::string& text);
// Empty when `text` is whole log lines only; otherwise where and what the first piece that is not.
std::string torn_part(const std::string& text);

struct log_line {
    std::int64_t time_stamp;
    int value;
};
// The records of the log's lines, up to the first line that is not one.
std::vector<log_line> parse_log(const std::string& text);
// Time stamps from `from` on, never going back, and none after `until`.
void expect_time_stamps_in_order(const std::vector<log_line>& lines, std::int64_t from, std::int64_t until);

// The environment entries that preload `library` into the logger under test, also in a build with
// AddressSanitizer (whose library would otherwise have to come first).
std::vector<std::string> preloading(const std::filesystem::path& library);

// Bytes the process has handed to the system to write so far (to files, pipes, terminals, and in
// file copies the kernel makes for it); nothing if /proc does not say.
std::optional<std::uint64_t> bytes_written_by(pid_t pid);

// The driver calls of a run as a row saw them appear in the simulated unit's trace, each with the
// time it was seen, in seconds from when the watch began. Rows call look() while they wait.
class trace_watch {
public:
    explicit trace_watch(std::filesystem::path trace) : trace_(std::move(trace)) { }

    // Reads what the trace has gained since the last look.
    void look();

    struct call {
        double seen_s;
        std::string line;
    };
    const std::vector<call>& calls() const { return calls_; }
    std::size_t count_starting(std::string_view prefix) const;

private:
    std::filesystem::path trace_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::size_t read_ = 0;
    std::string partial_;
    std::vector<call> calls_;
};

// The tries to open a unit after the first close, up to the first call on a unit that opened:
// each as seconds after that close was seen.
std::vector<double> tries_after_first_close(const std::vector<trace_watch::call>& calls);

// `count` values that differ from each other, each fitting a 16-bit sample, not in sorted order,
// so that each record's value tells which block it came from.
std::vector<int> distinct_values(std::size_t count);

} // namespace faults
