// What the fault table's rows share; see fault_table.h.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string_view>

namespace faults {

namespace {

// Skips an optional '-' and at least one digit; false if there is no digit.
bool skip_number(std::string_view& text)
{
    // Consumes the sign and digits from `text` even when it returns false, so a caller must not
    // reuse `text` after a false result; a lone "-" counts as no number.
    if (text.starts_with('-'))
        text.remove_prefix(1);
    const std::size_t digits = text.find_first_not_of("0123456789");
    // npos means every remaining character is a digit, so the whole rest is consumed.
    const std::size_t count = digits == std::string_view::npos ? text.size() : digits;
    text.remove_prefix(count);
    return count > 0;
}

// One line of the log, with its CR LF: "<time stamp> <value>\r\n", each number perhaps negative.
// Checked by hand: a kill row checks thousands of lines after each of hundreds of kills.
bool is_log_line(std::string_view line)
{
    // Trace for "1700000000 12345\r\n": the stamp is consumed, the space removed, the value
    // consumed, and exactly "\r\n" must remain. A bare "\n" ending, a second space or trailing
    // text all fail.
    if (!skip_number(line) || !line.starts_with(' '))
        return false;
    line.remove_prefix(1);
    return skip_number(line) && line == "\r\n";
}

} // namespace

void fault_run::expect_whole_records(const std::string& text, const std::string& what) const
{
    const std::string torn = torn_part(text);
    EXPECT_TRUE(torn.empty()) << what << " holds something other than whole records: " << torn;
}

void fault_run::expect_snapshot_a_prefix_of(const std::string& final_log) const
{
    // A run that never made a snapshot passes this check.
    if (!std::filesystem::exists(snapshot_file))
        return;
    const std::string copy = snapshot();
    expect_whole_records(copy, "the snapshot");
    // Byte-for-byte prefix: the snapshot may lag the log but never differ from it.
    EXPECT_TRUE(final_log.starts_with(copy)) << "the snapshot is not a prefix of the log: snapshot \"" << visible(copy)
                                             << "\", log \"" << visible(final_log) << "\"";
}

std::vector<record> fault_run::records_after_a_key_ends_the_run(child_process& logger, const std::vector<int>& values)
{
    logger.send_key('q');
    EXPECT_EQ(wait_for_exit(logger), 0);

    // The checks below compare records against the first records.size() entries of `values`, so
    // the nth record shown must carry values[n-1].
    const std::vector<std::string> lines = lines_after_start(logger.output());
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records or their failures";
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()))
        << "every block should make a record";
    return records;
}

bool fault_run::wait_for_logged(child_process& logger, std::size_t count, std::chrono::milliseconds limit) const
{
    // The console output is ignored; each poll rereads and reparses the whole log, and parse_log
    // stops at the first line that is not a record.
    return wait_for(
        logger, [this, count](const std::string&) { return parse_log(log()).size() >= count; },
        "the log holding " + std::to_string(count) + " records", limit);
}

std::optional<std::uint64_t> fault_run::bytes_written_between_records(
    child_process& logger, std::size_t from, std::size_t to)
{
    // Order matters: wchar is read once `from` records are shown and again once `to` are, so the
    // difference covers only the blocks in between.
    if (!wait_for_records(logger, from))
        return std::nullopt;
    const std::optional<std::uint64_t> before = bytes_written_by(logger.pid());
    if (!wait_for_records(logger, to))
        return std::nullopt;
    const std::optional<std::uint64_t> after = bytes_written_by(logger.pid());
    if (!before || !after) {
        ADD_FAILURE() << "/proc/<pid>/io gives no wchar";
        return std::nullopt;
    }
    return *after - *before;
}

std::vector<std::string> lines_from(const std::string& output, std::size_t from)
{
    // `from` cuts a line when the byte before it is not '\n'; it then moves past the next '\n'.
    // Example: "ab\ncd\n" with from 4 skips "cd" and yields nothing, while from 3 keeps "cd".
    if (from > 0 && from <= output.size() && output[from - 1] != '\n') {
        const std::size_t end = output.find('\n', from);
        from = end == std::string::npos ? output.size() : end + 1;
    }
    // The min keeps substr from throwing when `from` lies past the end.
    return complete_lines(output.substr(std::min(from, output.size())));
}

std::vector<std::string> lines_after_start(const std::string& output)
{
    const std::size_t at = output.find(collect_announcement);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the console never announced the first block; it shows:\n" << output;
        return {};
    }
    return complete_lines(output.substr(at + collect_announcement.size()));
}

std::size_t count_lines_starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&prefix](const std::string& line) { return line.starts_with(prefix); }));
}

std::vector<std::string> unexpected_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> strange;
    // A line passes if it fully matches a record or a block failure, or starts with an
    // append-failure or folder-remedy prefix.
    for (const std::string& line : lines)
        if (!std::regex_match(line, record_pattern) && !std::regex_match(line, block_failure_pattern)
            && !line.starts_with(append_failure_prefix) && !line.starts_with(folder_remedy_prefix))
            strange.push_back(line);
    return strange;
}

std::vector<record> kept(const std::vector<record>& records)
{
    std::vector<record> result;
    for (const record& each : records)
        if (each.append_error.empty())
            result.push_back(each);
    return result;
}

std::size_t failed_appends(const std::vector<record>& records, const std::string& reason)
{
    std::size_t failed = 0;
    for (const record& each : records) {
        // Every failed record is checked against `reason`, but all of them are counted even when
        // the reason differs.
        if (!each.append_error.empty()) {
            EXPECT_EQ(each.append_error, reason);
            ++failed;
        }
    }
    return failed;
}

std::string visible(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        // Other control bytes are written as "\x" and their decimal value, so a tab shows as
        // "\x9". Bytes of 0x80 and above pass through unchanged.
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            shown += "\\x" + std::to_string(static_cast<unsigned char>(c));
        else
            shown += c;
    }
    return shown;
}

std::string torn_part(const std::string& text)
{
    const std::string_view all(text);
    std::size_t start = 0;
    // Line numbers count from 1. Empty text returns empty.
    for (std::size_t line = 1; start < all.size(); ++line) {
        const std::size_t end = all.find('\n', start);
        // Each piece keeps its '\n'. A final piece without one cannot end in "\r\n", so the loop
        // always returns on it before `start` would wrap.
        const std::string_view piece = all.substr(start, end == std::string_view::npos ? end : end + 1 - start);
        if (!is_log_line(piece))
            return "line " + std::to_string(line) + " is \"" + visible(std::string(piece)) + "\"";
        start = end + 1;
    }
    return {};
}

std::vector<log_line> parse_log(const std::string& text)
{
    std::vector<log_line> lines;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    // More lenient than is_log_line: only "<number> <number>" is required at each line start. Text
    // after the value and a missing line end are accepted, so "1700000000 12" at the end still
    // counts.
    while (at < end) {
        log_line line{};
        const auto stamp = std::from_chars(at, end, line.time_stamp);
        if (stamp.ec != std::errc{} || stamp.ptr == end || *stamp.ptr != ' ')
            break;
        const auto value = std::from_chars(stamp.ptr + 1, end, line.value);
        if (value.ec != std::errc{})
            break;
        lines.push_back(line);
        const char* const line_end = std::find(value.ptr, end, '\n');
        // The final line needs no '\n'; `at` then jumps to `end`.
        at = line_end == end ? end : line_end + 1;
    }
    return lines;
}

void expect_time_stamps_in_order(const std::vector<log_line>& lines, std::int64_t from, std::int64_t until)
{
    // The first stamp is compared with `from`; equal stamps in a row pass.
    std::int64_t previous = from;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_GE(lines[i].time_stamp, previous) << "record " << i + 1 << " goes back in time";
        EXPECT_LE(lines[i].time_stamp, until) << "record " << i + 1 << " is stamped after the run ended";
        previous = lines[i].time_stamp;
    }
}

std::optional<std::uint64_t> bytes_written_by(pid_t pid)
{
    // If the file cannot be opened, getline fails at once and the result is nullopt. substr(7)
    // skips the seven characters of "wchar: ".
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("wchar: "))
            return std::stoull(line.substr(7));
    return std::nullopt;
}

std::vector<std::string> preloading(const std::filesystem::path& library)
{
    // Any existing ASAN_OPTIONS are kept and extended; when unset, the entry begins with ':'.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + library.string(),
        std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0"};
}

void trace_watch::look()
{
    // Reading resumes at byte `read_`. Text after the last newline waits in `partial_` until a
    // later look completes it. Example: "A\nB" gives call A and keeps "B"; then "C\n" gives call
    // "BC". Each line carries the time of the look that completed it, not the time it was written.
    std::ifstream in(trace_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    const std::string more{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    read_ += more.size();
    partial_ += more;
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
        calls_.push_back({now, partial_.substr(start, end - start)});
    partial_.erase(0, start);
}

std::size_t trace_watch::count_starting(std::string_view prefix) const
{
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [prefix](const call& each) { return each.line.starts_with(prefix); }));
}

std::vector<double> tries_after_first_close(const std::vector<trace_watch::call>& calls)
{
    std::vector<double> tries;
    std::optional<double> closed_at;
    for (const trace_watch::call& call : calls) {
        // Calls before the first close are ignored. After it, only exact "UsbDrDaqOpenUnit -"
        // lines are collected, and any other line ends the scan.
        if (!closed_at && call.line.starts_with("UsbDrDaqCloseUnit "))
            closed_at = call.seen_s;
        else if (closed_at && call.line == "UsbDrDaqOpenUnit -")
            tries.push_back(call.seen_s - *closed_at);
        else if (closed_at)
            break;
    }
    return tries;
}

std::vector<int> distinct_values(std::size_t count)
{
    std::vector<int> values;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(static_cast<int>((i * 7919 + 1234) % 30011) - 15000);
    return values;
}

} // namespace faults
