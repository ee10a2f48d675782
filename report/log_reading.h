// Reading the logger's log (or its snapshot): the file as it stood when opened, its records line
// by line forward or backward, the lines that are not records, and where in a long log the
// records of given days lie. Shared by every command of riometer-report; changed only here.
//
// A record line:   1765637000 15012\r\n     time stamp (seconds since 1970, UTC), one space,
//                  ^^^^^^^^^^ ^^^^^            the value (signed 16-bit), CR LF (LF alone too)
//
// The last line of the file without its line end is a record still being written: it is skipped
// silently. Every other line that is not two decimal integers (time stamp of at most 15 digits,
// value within -32768..32767, separated by spaces or tabs) is a rejected line.
#pragma once

#include "civil_time.h"
#include "platform/read_only_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct record {
    std::int64_t time = 0;
    std::int32_t value = 0;
};

// More records than this dated in one day cannot be the logger's, which writes about 78,500 a day:
// a reading that would hold more stops, and the command says too_many_records().
inline constexpr std::size_t most_records_a_day = 8000000;
std::string too_many_records();

// Two neighbouring records further apart than this make a gap.
inline constexpr std::int64_t gap_seconds = 5;

// How far back a clock step may send time stamps before a search for a day can miss records of
// that day (see find_stretch); a step back further than this breaks the log's order.
inline constexpr std::int64_t clock_step_tolerance = 3600;

// A reading of some days ends once this many records in a row (an hour's at the logger's cadence
// of 1.1 s) are dated after them: fewer, a clock that jumped ahead for a while or a single wild
// time stamp, and the reading goes on.
inline constexpr std::int64_t records_past_a_stretch = 3273;

// The first day a record can be dated on: no station logged with this program before it.
inline constexpr std::int64_t first_possible_day = 10957; // 2000-01-01

// Where a reading saw the log's time stamps go back by more than clock_step_tolerance: the line's
// offset, the latest time stamp before it and its own.
struct order_break {
    std::int64_t offset = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
};

// The lines that were not records: how many, and the first few with where they stand.
class rejected_lines {
public:
    static constexpr std::size_t named_at_most = 5;

    // `line_number` is 0 when the reading did not start at the top of the file; the line is then
    // named by its byte offset.
    void add(std::int64_t line_number, std::int64_t offset, std::string_view text);
    std::int64_t count() const { return count_; }

    // Lines before this offset are not counted: readings that overlap count their common lines once.
    void count_only_from(std::int64_t offset) { counted_from_ = offset; }

    // Adds the lines a reading of the part of the file after this one's rejected; that reading
    // numbered its lines from 1, and `lines_before` lines came before its first.
    void append(const rejected_lines& later, std::int64_t lines_before);

    // A record dated on a day the log cannot hold (see log_file::possible): counted, the first few
    // days named, with the days that are possible, [first_day, last_day].
    void add_left_out(std::int64_t time, std::int64_t offset, std::int64_t first_day, std::int64_t last_day);
    std::int64_t left_out() const { return left_out_; }

    // The first place a reading saw the log's order broken; later ones are not kept.
    void note_order_break(const order_break& where)
    {
        if (!order_break_)
            order_break_ = where;
    }
    // The same from another reading of the same run.
    void take_order_break(const rejected_lines& other)
    {
        if (other.order_break_)
            note_order_break(*other.order_break_);
    }
    const std::optional<order_break>& order_broken() const { return order_break_; }

    // One line on `err` for each of the first few, then the total when some went unnamed; then
    // the records left out for their day, and where the order broke, once each.
    void report(std::ostream& err) const;

private:
    struct named_line {
        std::int64_t line_number;
        std::int64_t offset;
        std::string text;
    };
    std::int64_t count_ = 0;
    std::int64_t counted_from_ = 0;
    std::vector<named_line> named_;
    std::int64_t left_out_ = 0;
    std::vector<std::int64_t> left_out_days_;
    std::int64_t possible_first_ = 0;
    std::int64_t possible_last_ = 0;
    std::optional<order_break> order_break_;
};

// The log opened for reading. Only the bytes present at opening are read: a record appended
// later is left for the next run, and a file cut short meanwhile is an error (see read_at).
class log_file {
public:
    // Opens `path`; on failure nothing, and a one-line reason in `error`.
    static std::optional<log_file> open(const std::filesystem::path& path, std::string& error);

    const std::filesystem::path& path() const { return path_; }
    // The size when opened: every reading stops there, so records appended meanwhile are not seen.
    std::int64_t size() const { return size_; }
    // Reads up to `length` bytes at `offset`, fewer only at size(). Throws std::runtime_error
    // (one line, naming the file) when the file now holds less than that: a log cut short while it
    // is read is never taken for a shorter one.
    std::size_t read_at(std::int64_t offset, char* into, std::size_t length) const;

    // The days a record can be dated on: from first_possible_day to the day after the run's
    // clock `now` (a station cannot have recorded later). A record dated on any other day is left
    // out of every reading and counted (rejected_lines::add_left_out). A clock before
    // first_possible_day is no clock to go by: every day stays possible.
    void keep_days_up_to(std::int64_t now);
    bool possible(std::int64_t time) const { return time >= possible_begin_ && time < possible_end_; }
    std::int64_t first_possible() const { return possible_begin_; }
    std::int64_t possible_end() const { return possible_end_; }

private:
    std::filesystem::path path_;
    read_only_file file_;
    std::int64_t size_ = 0;
    std::int64_t possible_begin_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t possible_end_ = std::numeric_limits<std::int64_t>::max();
};

// What a line's fields are, as found by either way of reading a line (see line_parser): the
// one rule of what makes a record judges them, so that both ways take exactly the same lines.
struct line_fields {
    std::ptrdiff_t time_digits = 0;  // of the time stamp, after an optional '-'
    bool separated = false;          // spaces or tabs between the time stamp and the value
    std::ptrdiff_t value_digits = 0; // of the value, after an optional '-'
    std::uint64_t value = 0;         // the value's magnitude (up to longest_value digits)
    bool value_negative = false;
    bool ended = false; // nothing after the value but spaces or tabs, an optional CR and the '\n'
};

// Longest time stamp taken: 15 digits keep every sum and difference of time stamps far from overflow.
inline constexpr std::ptrdiff_t longest_time_stamp = 15;
inline constexpr std::ptrdiff_t longest_value = 5;

// The rule: two decimal integers, the time stamp of at most 15 digits, the value within
// -32768..32767, separated by blanks, ending the line.
constexpr bool makes_a_record(const line_fields& fields)
{
    return fields.time_digits > 0 && fields.time_digits <= longest_time_stamp && fields.separated
        && fields.value_digits > 0 && fields.value_digits <= longest_value
        && fields.value <= (fields.value_negative ? 32768U : 32767U) && fields.ended;
}

// Turns one line into a record. The buffer must hold a '\n' at or after the line's start and
// at least 32 readable bytes past its data. Two ways find a line's fields: the common layout
// ("DDDDDDDDDD VVVVV" and CR LF or LF) is recognised and converted a word at a time, reusing the
// first eight digits of the previous ten-digit time stamp; every other line is walked byte by
// byte. Both hand their fields to makes_a_record.
class line_parser {
public:
    // The first eight digits of the last ten-digit time stamp parsed, as loaded from the line,
    // and their value times 100; `known` false before the first.
    struct shortcut {
        bool known = false;
        std::uint64_t word = 0;
        std::int64_t base = 0;
    };

    // Parses the line at `line`, whose '\n' lies before `end`. Returns the start of the next
    // line; `is_record` says whether this one was a record (then in `out`).
    const char* parse(const char* line, const char* end, record& out, bool& is_record)
    {
        if (const std::size_t length = quick_parse(shortcut_, line, out.time, out.value)) {
            is_record = true;
            return line + length;
        }
        return parse_any(line, end, out, is_record);
    }

    // The same without the word-at-a-time way: every line walked byte by byte (for tests that
    // hold the two ways against each other).
    const char* parse_walking(const char* line, const char* end, record& out, bool& is_record)
    {
        return parse_any(line, end, out, is_record);
    }

    shortcut current_shortcut() const { return shortcut_; }

    // The common layout, 18 or 17 bytes, checked and converted a word at a time; the first eight
    // digits are converted only when they change (every 100 seconds). Returns the line's length,
    // or 0 for a line of any other layout or one the rule refuses (left to the walk, which
    // refuses it too).
    static std::size_t quick_parse(shortcut& quick, const char* line, std::int64_t& time, std::int32_t& value)
    {
        // "DD VVVVV": the space is made a '0' for the digit test, and checked on its own.
        const std::uint64_t rest = load64(line + 8) | 0x0000000000100000ULL;
        const std::size_t length = line[16] == '\n' ? 17 : load16(line + 16) == 0x0A0D ? 18 : 0;
        if (length == 0 || line[10] != ' ' || !all_digits(rest))
            return 0;
        const std::uint64_t head = load64(line);
        if (head != quick.word || !quick.known) {
            if (!all_digits(head))
                return 0;
            quick.word = head;
            quick.base = static_cast<std::int64_t>(eight_digits(head)) * 100;
            quick.known = true;
        }
        const std::uint64_t number = eight_digits(rest & 0xFFFFFFFFFF000000ULL);
        // The layout's fields: all but the value's size are known, so the rule comes down to that.
        if (!makes_a_record(line_fields{10, true, 5, number, false, true}))
            return 0;
        time = quick.base + static_cast<std::int64_t>(((rest & 0xFF) - '0') * 10 + (((rest >> 8) & 0xFF) - '0'));
        value = static_cast<std::int32_t>(number);
        return length;
    }

private:
    static_assert(std::endian::native == std::endian::little, "the word-at-a-time parsing assumes little-endian");

    static std::uint64_t load64(const char* at)
    {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    static std::uint16_t load16(const char* at)
    {
        std::uint16_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    static bool all_digits(std::uint64_t word)
    {
        return (word & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL
            && ((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL;
    }
    // Eight ASCII digits (zero bytes count as 0), the first in the lowest byte.
    static std::uint64_t eight_digits(std::uint64_t word)
    {
        word = ((word & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
        word = ((word & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
        return ((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
    }

    const char* parse_any(const char* line, const char* end, record& out, bool& is_record);

    shortcut shortcut_;
};

// The text of a line without its CR LF or LF, for messages.
std::string_view line_text(const char* line, const char* next_line);

// Where a forward reading starts: a line start, and that line's number (0 when not known); it
// reads the lines that start before `end`.
struct scan_start {
    std::int64_t offset = 0;
    std::int64_t line_number = 1;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
};

// How a forward reading ended: stopped by its consumer, and how many whole lines it went through.
struct scan_outcome {
    bool stopped = false;
    std::int64_t lines = 0;
};

inline constexpr std::size_t scan_padding = 64;
inline constexpr std::size_t batch_records = 1024;

// Records handed over a batch at a time, so that a consumer runs a tight loop over them.
struct located_record {
    std::int64_t time;
    std::int32_t value;
    std::uint32_t offset_in_batch; // of the record's line, from the batch's base_offset
};
struct record_batch {
    const located_record* records;
    std::size_t size;
    std::int64_t base_offset;
    std::int64_t offset_of(std::size_t index) const { return base_offset + records[index].offset_in_batch; }
};

// Takes out of `records` those the log cannot hold (log_file::possible), counting them in
// `rejected`; the number left. Nearly always all are kept, which one pass finds.
namespace detail {
std::size_t drop_left_out_of(
    const log_file& log, located_record* records, std::size_t size, std::int64_t base_offset, rejected_lines& rejected);
}
inline std::size_t drop_left_out(
    const log_file& log, located_record* records, std::size_t size, std::int64_t base_offset, rejected_lines& rejected)
{
    bool all_possible = true;
    for (std::size_t i = 0; i < size; ++i)
        all_possible &= log.possible(records[i].time);
    return all_possible ? size : detail::drop_left_out_of(log, records, size, base_offset, rejected);
}

// Watches a reading's records, in file order, for a broken order: a record dated more than
// clock_step_tolerance before the latest one before it.
class order_watch {
public:
    // The index of the first record of `batch` that breaks the order (then where() says where),
    // else batch.size.
    std::size_t find(const record_batch& batch)
    {
        std::int64_t latest = latest_;
        for (std::size_t i = 0; i < batch.size; ++i) {
            const std::int64_t time = batch.records[i].time;
            if (time < latest - clock_step_tolerance) {
                latest_ = latest;
                where_ = order_break{batch.offset_of(i), latest, time};
                return i;
            }
            latest = std::max(latest, time);
        }
        latest_ = latest;
        return batch.size;
    }
    const order_break& where() const { return where_; }
    std::int64_t latest() const { return latest_; }

private:
    // Far enough from the limit that no difference overflows.
    std::int64_t latest_ = std::numeric_limits<std::int64_t>::min() / 4;
    order_break where_;
};

// Reads a log forward from an offset on a thread of its own, a few chunks ahead of the reader,
// so that copying the file's bytes overlaps with parsing them. Each chunk is followed by
// scan_padding readable bytes.
class read_ahead {
public:
    static constexpr std::size_t chunk_bytes = 128 * 1024;

    struct chunk {
        const char* data;
        std::size_t size;
        std::int64_t offset;
    };

    // Reads [from, end) (or to the file's end): each chunk when next() asks for it, or ahead of it
    // once start_thread() is called.
    read_ahead(const log_file& log, std::int64_t from, std::int64_t end);
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // Reads on a thread of its own, a few chunks ahead of next(). Before the first next().
    void start_thread();

    // The next chunk in file order (the one before is given back); nothing after the last.
    std::optional<chunk> next();

private:
    struct state;
    state* state_;
};

// Calls `on_batch(record_batch)` for the records of the lines from `start` to its end, in file
// order, until it returns false. Rejected lines go to `rejected`. `ahead`: read on a thread of
// its own, a little ahead of the parsing.
template <typename On_batch>
scan_outcome scan_batches(
    const log_file& log, scan_start start, rejected_lines& rejected, On_batch&& on_batch, bool ahead = true)
{
    // A line cut by the end of a chunk is put together here; past this length it is only
    // remembered by its start, to be named as rejected.
    constexpr std::size_t longest_carried = 64 * 1024;
    std::string carried;
    std::int64_t carried_offset = 0;
    bool carried_too_long = false;
    std::vector<located_record> batch(batch_records);
    std::int64_t line_number = start.line_number;
    const bool numbered = start.line_number > 0;
    line_parser parser;
    // The parser's shortcut, kept in a local so that the loop keeps it in registers.
    line_parser::shortcut quick = parser.current_shortcut();
    read_ahead reader(log, start.offset, start.end);
    if (ahead)
        reader.start_thread();

    while (const std::optional<read_ahead::chunk> chunk = reader.next()) {
        const char* line = chunk->data;
        const char* const chunk_end = chunk->data + chunk->size;
        if (!carried.empty() || carried_too_long) {
            const char* const newline = static_cast<const char*>(std::memchr(line, '\n', chunk->size));
            const char* const piece_end = newline == nullptr ? chunk_end : newline + 1;
            const std::size_t room = longest_carried - std::min(longest_carried, carried.size());
            carried.append(line, std::min<std::size_t>(room, static_cast<std::size_t>(piece_end - line)));
            carried_too_long = carried_too_long || static_cast<std::size_t>(piece_end - line) > room;
            if (newline == nullptr)
                continue;
            line = piece_end;
            if (carried_too_long) {
                rejected.add(numbered ? line_number : 0, carried_offset, carried);
            } else {
                const std::size_t length = carried.size();
                carried.append(scan_padding, '\n');
                record found;
                bool is_record = false;
                parser.parse(carried.data(), carried.data() + length, found, is_record);
                quick = parser.current_shortcut();
                if (is_record && !log.possible(found.time)) {
                    rejected.add_left_out(
                        found.time, carried_offset, day_of(log.first_possible()), day_of(log.possible_end() - 1));
                } else if (is_record) {
                    const located_record one{found.time, found.value, 0};
                    if (!on_batch(record_batch{&one, 1, carried_offset}))
                        return scan_outcome{true, line_number - start.line_number + 1};
                } else {
                    rejected.add(
                        numbered ? line_number : 0, carried_offset, line_text(carried.data(), carried.data() + length));
                }
            }
            ++line_number;
            carried.clear();
            carried_too_long = false;
        }
        const std::size_t last_newline = std::string_view(line, static_cast<std::size_t>(chunk_end - line)).rfind('\n');
        const char* const end = last_newline == std::string_view::npos ? line : line + last_newline + 1;
        std::size_t count = 0;
        while (line < end) {
            if (count == batch_records) {
                count = drop_left_out(log, batch.data(), count, chunk->offset, rejected);
                if (!on_batch(record_batch{batch.data(), count, chunk->offset}))
                    return scan_outcome{true, line_number - start.line_number};
                count = 0;
            }
            located_record& slot = batch[count];
            const auto offset_in_batch = static_cast<std::uint32_t>(line - chunk->data);
            if (const std::size_t length = line_parser::quick_parse(quick, line, slot.time, slot.value)) {
                slot.offset_in_batch = offset_in_batch;
                ++count;
                line += length;
            } else {
                record found;
                bool is_record = false;
                const char* const next = parser.parse(line, end, found, is_record);
                quick = parser.current_shortcut();
                if (is_record) {
                    slot = located_record{found.time, found.value, offset_in_batch};
                    ++count;
                } else {
                    rejected.add(
                        numbered ? line_number : 0, chunk->offset + (line - chunk->data), line_text(line, next));
                }
                line = next;
            }
            ++line_number;
        }
        if (count > 0)
            count = drop_left_out(log, batch.data(), count, chunk->offset, rejected);
        if (count > 0 && !on_batch(record_batch{batch.data(), count, chunk->offset}))
            return scan_outcome{true, line_number - start.line_number};
        // The start of a line the next chunk ends.
        carried_offset = chunk->offset + (end - chunk->data);
        carried.assign(end, static_cast<std::size_t>(chunk_end - end));
    }
    // What is left in `carried` is a last line still being written.
    return scan_outcome{false, line_number - start.line_number};
}

// Calls `on_record(record, line_offset)` for every record from `start` to the end of the file,
// in file order, until it returns false. Returns true when `on_record` stopped the reading.
template <typename On_record>
bool scan_forward(const log_file& log, scan_start start, rejected_lines& rejected, On_record&& on_record)
{
    return scan_batches(log, start, rejected, [&](const record_batch& batch) {
        for (std::size_t i = 0; i < batch.size; ++i)
            if (!on_record(record{batch.records[i].time, batch.records[i].value}, batch.offset_of(i)))
                return false;
        return true;
    }).stopped;
}

// A complete line met by a backward reading: where it starts, and its bytes with the '\n'
// (for a line too long to hold, only its first bytes and `whole` false).
struct backward_line {
    std::int64_t offset = 0;
    const char* begin = nullptr;
    const char* end = nullptr;
    bool whole = true;
};

// Calls `on_line` for every complete line that ends at or before `end`, newest first, until it
// returns false. With `end` the file's size, a last line without its line end is passed over.
// The bytes handed over stay valid during the call and may be parsed with a line_parser.
template <typename On_line> void scan_backward(const log_file& log, std::int64_t end, On_line&& on_line);

// Where to start reading for the records dated in [from, to). Found by a search that trusts the
// order of time stamps only coarsely: a bisection by file offset lands near `from`, then the
// reading starts at the last record before that place dated more than clock_step_tolerance before
// `from`. Records the log cannot hold (log_file::possible) are passed over.
struct stretch {
    scan_start start;
};
stretch find_stretch(const log_file& log, std::int64_t from, std::int64_t to);

// The one reading of the records dated in [from, to), which every command that reads some days
// takes: calls `on_batch(record_batch)` for the records of the stretch that holds them, in file
// order, with the records around them, until it returns false. The stretch starts where
// find_stretch says and ends once records_past_a_stretch records in a row are dated at or after
// `to`: a single wild time stamp or a clock that jumped ahead for a while does not end it.
//
// When the stretch breaks the log's order (see order_watch), or a reading of this run found it
// broken before (`rejected` says so), records of [from, to) may lie anywhere in the log: then
// `start_over()` is called, so that the consumer forgets what it took, and `on_batch` gets every
// record of the whole log, in file order. The place is noted in `rejected`, whose report() says
// it once.
template <typename On_batch, typename Start_over>
void scan_stretch_batches(const log_file& log, std::int64_t from, std::int64_t to, rejected_lines& rejected,
    On_batch&& on_batch, Start_over&& start_over, bool ahead = true)
{
    if (!rejected.order_broken()) {
        // The whole log's reading counts its own rejected lines.
        const rejected_lines before = rejected;
        order_watch watch;
        std::int64_t past = 0; // records in a row dated at or after `to`
        bool broken = false;
        scan_batches(
            log, find_stretch(log, from, to).start, rejected,
            [&](const record_batch& batch) {
                const std::size_t in_order = watch.find(batch);
                std::size_t size = 0;
                bool ended = false;
                while (size < in_order && !ended) {
                    past = batch.records[size].time >= to ? past + 1 : 0;
                    ended = past >= records_past_a_stretch;
                    ++size;
                }
                broken = !ended && in_order < batch.size;
                return !broken && on_batch(record_batch{batch.records, size, batch.base_offset}) && !ended;
            },
            ahead);
        if (!broken)
            return;
        rejected = before;
        rejected.note_order_break(watch.where());
    }
    start_over();
    scan_batches(log, scan_start{}, rejected, on_batch, ahead);
}

// The same a record at a time: `on_record(record, line_offset)`.
template <typename On_record, typename Start_over>
void scan_stretch(const log_file& log, std::int64_t from, std::int64_t to, rejected_lines& rejected,
    On_record&& on_record, Start_over&& start_over)
{
    scan_stretch_batches(
        log, from, to, rejected,
        [&](const record_batch& batch) {
            for (std::size_t i = 0; i < batch.size; ++i)
                if (!on_record(record{batch.records[i].time, batch.records[i].value}, batch.offset_of(i)))
                    return false;
            return true;
        },
        start_over);
}

// A line start near `offset` (the start of the first line that begins at or after it, or the
// file's size), for cutting a reading in parts.
std::int64_t line_start_from(const log_file& log, std::int64_t offset);

// The newest complete record the log can hold (the last in the file), if there is one.
std::optional<record> last_record(const log_file& log);

// Opens the log at `path`, keeping the days a station can have recorded by the run's clock `now`
// (log_file::keep_days_up_to), and finds its newest record; nothing, and a one-line reason in
// `error`, when it cannot be opened, is empty or holds no record.
std::optional<log_file> open_log_with_records(
    const std::filesystem::path& path, record& newest, std::string& error, std::int64_t now = 0);

// ---- scan_backward, defined here because it is a template.

namespace detail {
inline constexpr std::size_t backward_chunk_bytes = 64 * 1024;
// The offset just past the last '\n' before `before` (0 when there is none).
std::int64_t line_start_before(const log_file& log, std::int64_t before);
} // namespace detail

template <typename On_line> void scan_backward(const log_file& log, std::int64_t end, On_line&& on_line)
{
    std::int64_t line_end = std::min(end, log.size());
    if (line_end == log.size())
        line_end = detail::line_start_before(log, line_end); // drops a last line without its end
    std::vector<char> buffer(detail::backward_chunk_bytes + scan_padding, '\n');
    while (line_end > 0) {
        const std::int64_t chunk_start
            = std::max<std::int64_t>(0, line_end - static_cast<std::int64_t>(detail::backward_chunk_bytes));
        const std::size_t length = static_cast<std::size_t>(line_end - chunk_start);
        if (log.read_at(chunk_start, buffer.data(), length) != length)
            return; // the file was cut short meanwhile
        std::memset(buffer.data() + length, '\n', scan_padding);
        const std::string_view held(buffer.data(), length);
        std::size_t position = length; // end of the next line to hand over, inside the chunk
        bool handed_over = false;
        for (;;) {
            const std::size_t newline = position >= 2 ? held.rfind('\n', position - 2) : std::string_view::npos;
            if (newline == std::string_view::npos && chunk_start > 0) {
                if (handed_over) {
                    line_end = chunk_start + static_cast<std::int64_t>(position);
                    break;
                }
                // Longer than the chunk: hand over its start only.
                const std::int64_t line_start = detail::line_start_before(log, chunk_start);
                std::vector<char> head(80 + scan_padding, '\n');
                const std::size_t got = log.read_at(line_start, head.data(), 80);
                if (!on_line(backward_line{line_start, head.data(), head.data() + got, false}))
                    return;
                line_end = line_start;
                break;
            }
            const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
            if (!on_line(backward_line{chunk_start + static_cast<std::int64_t>(line_start), buffer.data() + line_start,
                    buffer.data() + position, true}))
                return;
            handed_over = true;
            position = line_start;
            if (line_start == 0) {
                line_end = chunk_start;
                break;
            }
        }
    }
}

} // namespace report
