// Reading the logger's log; see log_reading.h.
#include "log_reading.h"

#include "text_file.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace report {

std::string too_many_records()
{
    return "more than " + std::to_string(most_records_a_day) + " records in a day: not the logger's cadence";
}

namespace {

bool is_digit(char c)
{
    // The subtraction wraps for bytes below '0', so one unsigned compare checks both bounds: '5'
    // gives 5, '/' gives 255.
    return static_cast<unsigned char>(c - '0') < 10;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A rejected line is shown this long at most.
constexpr std::size_t shown_characters = 60;

} // namespace

void rejected_lines::add(std::int64_t line_number, std::int64_t offset, std::string_view text)
{
    // Lines before counted_from_ were already counted by an overlapping reading.
    if (offset < counted_from_)
        return;
    ++count_;
    // count_ takes every rejected line, but the text of only the first named_at_most.
    if (named_.size() < named_at_most)
        named_.push_back(named_line{line_number, offset, quoted_piece(text, shown_characters)});
}

void rejected_lines::append(const rejected_lines& later, std::int64_t lines_before)
{
    count_ += later.count_;
    for (const named_line& line : later.named_)
        if (named_.size() < named_at_most)
            named_.push_back(
                named_line{line.line_number > 0 ? line.line_number + lines_before : 0, line.offset, line.text});
    left_out_ += later.left_out_;
    for (const std::int64_t day : later.left_out_days_)
        if (left_out_days_.size() < named_at_most
            && std::find(left_out_days_.begin(), left_out_days_.end(), day) == left_out_days_.end())
            left_out_days_.push_back(day);
    // The possible days are taken from the later reading only when it left records out; otherwise
    // this one's stay.
    if (later.left_out_ > 0) {
        possible_first_ = later.possible_first_;
        possible_last_ = later.possible_last_;
    }
    take_order_break(later);
}

void rejected_lines::add_left_out(std::int64_t time, std::int64_t offset, std::int64_t first_day, std::int64_t last_day)
{
    if (offset < counted_from_)
        return;
    ++left_out_;
    possible_first_ = first_day;
    possible_last_ = last_day;
    const std::int64_t day = day_of(time);
    // The same day is named once, whatever the number of records left out on it.
    if (left_out_days_.size() < named_at_most
        && std::find(left_out_days_.begin(), left_out_days_.end(), day) == left_out_days_.end())
        left_out_days_.push_back(day);
}

void rejected_lines::report(std::ostream& err) const
{
    for (const named_line& line : named_) {
        err << "riometer-report: rejected ";
        if (line.line_number > 0)
            err << "line " << line.line_number;
        else
            err << "the line at byte " << line.offset;
        err << ", not a record: \"" << line.text << "\"\n";
    }
    // The total follows only when some lines went unnamed, for example 7 rejected with 5 named.
    if (count_ > static_cast<std::int64_t>(named_.size()))
        err << "riometer-report: " << count_ << " lines rejected in all\n";
    if (left_out_ > 0) {
        std::string days;
        for (const std::int64_t day : left_out_days_)
            days += (days.empty() ? "" : ", ") + day_name(day);
        err << "riometer-report: " << left_out_ << (left_out_ == 1 ? " record" : " records") << " dated outside "
            << day_name(possible_first_) << " to " << day_name(possible_last_) << " left out (" << days
            << (left_out_days_.size() == named_at_most ? ", ..." : "") << ")\n";
    }
    if (order_break_)
        err << "riometer-report: the log's time stamps go back at byte " << order_break_->offset << ", from "
            << civil::time_name(order_break_->before).c_str() << " to " << civil::time_name(order_break_->after).c_str()
            << ": records were looked for in the whole log\n";
}

void log_file::keep_days_up_to(std::int64_t now)
{
    // A clock before first_possible_day leaves the bounds at the int64 limits, so every time is
    // possible.
    if (now < day_start(first_possible_day))
        return;
    possible_begin_ = day_start(first_possible_day);
    // The end is the start of day_of(now) + 2, so now's day and the day after it stay possible.
    possible_end_ = day_start(day_of(now) + 2);
}

namespace detail {

std::size_t drop_left_out_of(
    const log_file& log, located_record* records, std::size_t size, std::int64_t base_offset, rejected_lines& rejected)
{
    // Compacts in place and keeps file order: each kept record moves down to index `kept`.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (log.possible(records[i].time))
            records[kept++] = records[i];
        else
            rejected.add_left_out(records[i].time, base_offset + records[i].offset_in_batch,
                day_of(log.first_possible()), day_of(log.possible_end() - 1));
    }
    return kept;
}

} // namespace detail

std::optional<log_file> log_file::open(const std::filesystem::path& path, std::string& error)
{
    log_file log;
    std::string reason;
    if (!log.file_.open(path, reason)) {
        error = "cannot open " + path.string() + ": " + reason;
        return std::nullopt;
    }
    log.path_ = path;
    // The size is fixed here. Every later read_at is clamped to it, so growth after opening is
    // never seen.
    log.size_ = log.file_.current_size();
    return log;
}

std::size_t log_file::read_at(std::int64_t offset, char* into, std::size_t length) const
{
    // Reading at or past the opened size gives 0 bytes, not an error.
    if (offset >= size_)
        return 0;
    length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), size_ - offset));
    const std::size_t got = file_.read_at(offset, into, length);
    // A short read inside the opened size tells a file that shrank apart from a failed read.
    if (got < length) {
        // Whatever was read so far would mix the log as it was with the log as it is now.
        if (file_.current_size() < size_)
            throw std::runtime_error(path_.string() + " was cut short while it was read (" + std::to_string(size_)
                + " bytes when opened, " + std::to_string(file_.current_size()) + " now)");
        throw std::runtime_error("cannot read " + path_.string() + " at byte " + std::to_string(offset + got));
    }
    return got;
}

namespace {

// Read buffers (a chunk and its padding of '\n') kept from one reading for the next: a run of
// readings, as the export of many days makes, would otherwise take fresh memory from the system
// for each, paying a page fault for every page and filling it. A few are kept; the rest freed.
class buffer_pool {
public:
    // Each buffer has scan_padding bytes past a full chunk, so the parser may read past the data
    // of any chunk.
    static constexpr std::size_t size = read_ahead::chunk_bytes + scan_padding;

    static std::unique_ptr<char[]> take()
    {
        {
            // The lock is released before a fresh buffer is allocated, so allocation and memset
            // run outside it.
            std::lock_guard<std::mutex> guard(lock());
            if (!kept().empty()) {
                std::unique_ptr<char[]> buffer = std::move(kept().back());
                kept().pop_back();
                return buffer;
            }
        }
        std::unique_ptr<char[]> buffer(new char[size]);
        // Reads fill at most chunk_bytes, so the padding set to '\n' here stays '\n' when the
        // buffer is reused.
        std::memset(buffer.get(), '\n', size);
        return buffer;
    }
    static void give(std::unique_ptr<char[]> buffer)
    {
        // A buffer given back beyond six is freed when `buffer` goes out of scope.
        constexpr std::size_t most_kept = 6;
        std::lock_guard<std::mutex> guard(lock());
        if (kept().size() < most_kept)
            kept().push_back(std::move(buffer));
    }

private:
    static std::mutex& lock()
    {
        // Function-local statics are built on first use; since C++11 their construction is
        // thread-safe.
        static std::mutex the_lock;
        return the_lock;
    }
    static std::vector<std::unique_ptr<char[]>>& kept()
    {
        static std::vector<std::unique_ptr<char[]>> buffers;
        return buffers;
    }
};

} // namespace

// Three buffers: one being parsed, one filled and waiting, one being filled.
struct read_ahead::state {
    static constexpr int buffers = 3;

    const log_file& log;
    std::int64_t next_offset;
    std::int64_t end;
    std::unique_ptr<char[]> storage[buffers];
    std::size_t sizes[buffers] = {};
    std::int64_t offsets[buffers] = {};
    int filled = 0;       // buffers filled and not yet taken
    int taken = -1;       // the buffer the parser holds, or -1
    int next_to_take = 0; // the oldest filled buffer
    bool ended = false;   // the reading thread has read its last buffer
    bool stopping = false;
    std::exception_ptr failure; // a read that failed; handed to the parser after what came before
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;

    state(const log_file& file, std::int64_t from, std::int64_t until)
        : log(file), next_offset(from), end(std::min(until, file.size()))
    {
        for (std::unique_ptr<char[]>& buffer : storage)
            buffer = buffer_pool::take();
    }
    ~state()
    {
        for (std::unique_ptr<char[]>& buffer : storage)
            buffer_pool::give(std::move(buffer));
    }

    // Reads the next chunk into a buffer: its size, short at the end.
    std::size_t read_into(int slot)
    {
        // `left` clamps at 0 when the reading has passed `end`, so the read is skipped.
        const std::int64_t left = std::max<std::int64_t>(0, end - next_offset);
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, chunk_bytes));
        return wanted == 0 ? 0 : log.read_at(next_offset, storage[slot].get(), wanted);
    }

    void run()
    {
        int slot = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                // The worker waits while all three buffers are filled or held; the one the parser
                // holds counts as used.
                changed.wait(guard, [&] { return stopping || filled + (taken >= 0 ? 1 : 0) < buffers; });
                if (stopping)
                    return;
            }
            std::size_t got = 0;
            std::exception_ptr problem;
            // A failed read is kept and handed over under the lock. next() rethrows it only after
            // the buffers filled before it.
            try {
                got = read_into(slot);
            } catch (...) {
                problem = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(lock);
            if (problem) {
                failure = problem;
                ended = true;
                changed.notify_all();
                return;
            }
            sizes[slot] = got;
            offsets[slot] = next_offset;
            next_offset += static_cast<std::int64_t>(got);
            // An empty read ends the reading without counting a buffer, so next() never hands over
            // an empty chunk.
            if (got > 0)
                ++filled;
            // A short chunk means the end, or a file cut short that read_at did not catch.
            if (got < chunk_bytes)
                ended = true; // the end of the file, or it was cut short meanwhile
            changed.notify_all();
            if (ended)
                return;
            // Slots are filled round-robin and next() takes them in the same order via
            // next_to_take, which keeps file order.
            slot = (slot + 1) % buffers;
        }
    }
};

read_ahead::read_ahead(const log_file& log, std::int64_t from, std::int64_t end) : state_(new state(log, from, end))
{
}

void read_ahead::start_thread()
{
    // The thread captures `this`. The destructor joins it before deleting state_, so the state
    // outlives it.
    state_->worker = std::thread([this] { state_->run(); });
}

read_ahead::~read_ahead()
{
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        // `stopping` is set under the lock, so a worker waiting in run() sees it when woken.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->worker.joinable())
        state_->worker.join();
    // Deleting the state gives its buffers back to the pool.
    delete state_;
}

std::optional<read_ahead::chunk> read_ahead::next()
{
    // Without a thread, each call reads into slot 0, which overwrites the chunk handed out before.
    if (!state_->worker.joinable()) {
        // No thread: read here, into the one buffer.
        if (state_->ended)
            return std::nullopt;
        const std::int64_t at = state_->next_offset;
        const std::size_t got = state_->read_into(0);
        state_->next_offset += static_cast<std::int64_t>(got);
        state_->ended = got < chunk_bytes;
        if (got == 0)
            return std::nullopt;
        return chunk{state_->storage[0].get(), got, at};
    }
    std::unique_lock<std::mutex> guard(state_->lock);
    // The chunk handed out before is given back here, and its slot becomes free for the worker. So
    // the previous chunk's data must not be used after this call.
    if (state_->taken >= 0) {
        state_->taken = -1;
        state_->changed.notify_all();
    }
    state_->changed.wait(guard, [&] { return state_->filled > 0 || state_->ended; });
    // Filled buffers are delivered first; only once none is left does a failure get rethrown, or
    // the end is reported.
    if (state_->filled == 0) {
        if (state_->failure)
            std::rethrow_exception(state_->failure);
        return std::nullopt;
    }
    const int slot = state_->next_to_take;
    state_->next_to_take = (slot + 1) % state::buffers;
    --state_->filled;
    state_->taken = slot;
    return chunk{state_->storage[slot].get(), state_->sizes[slot], state_->offsets[slot]};
}

// The walks have no end checks: the buffer guarantees a '\n' at or after the line, and every scan
// stops at it.
const char* line_parser::parse_any(const char* line, const char* end, record& out, bool& is_record)
{
    // Walks the line's fields; makes_a_record judges them.
    line_fields fields;
    const char* at = line;
    while (is_blank(*at))
        ++at;
    const char* const time_stamp = at;
    const bool time_negative = *at == '-';
    if (time_negative)
        ++at;
    const char* digits = at;
    std::int64_t time = 0;
    // Digits past longest_time_stamp are walked but not added. time_digits still counts them, so
    // makes_a_record refuses the line and `time` cannot overflow.
    for (; is_digit(*at); ++at)
        if (at - digits < longest_time_stamp)
            time = time * 10 + (*at - '0');
    fields.time_digits = at - digits;
    fields.separated = is_blank(*at);
    while (is_blank(*at))
        ++at;
    fields.value_negative = *at == '-';
    if (fields.value_negative)
        ++at;
    digits = at;
    // The same for the value: at most five digits enter fields.value, so it stays within 99999.
    for (; is_digit(*at); ++at)
        if (at - digits < longest_value)
            fields.value = fields.value * 10 + static_cast<std::uint64_t>(*at - '0');
    fields.value_digits = at - digits;
    while (is_blank(*at))
        ++at;
    if (*at == '\r')
        ++at;
    fields.ended = *at == '\n';
    if (!makes_a_record(fields)) {
        is_record = false;
        // A refused line is skipped to its '\n', searched from where the walk stopped.
        return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))) + 1;
    }

    // A plain ten-digit time stamp at the line's start lends its first eight digits to the lines after it.
    if (time_stamp == line && !time_negative && fields.time_digits == 10) {
        std::memcpy(&shortcut_.word, line, sizeof shortcut_.word);
        // The last two digits are dropped: 1765637012 gives base 1765637000.
        shortcut_.base = time / 100 * 100;
        shortcut_.known = true;
    }
    // The rule has capped fields.value at 32768, so the cast is exact; 32768 negated gives -32768.
    const auto value = static_cast<std::int32_t>(fields.value);
    out.time = time_negative ? -time : time;
    out.value = fields.value_negative ? -value : value;
    is_record = true;
    return at + 1;
}

std::string_view line_text(const char* line, const char* next_line)
{
    std::size_t length = static_cast<std::size_t>(next_line - line);
    // Strips an LF and then a CR, so both line ends leave just the text.
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return {line, length};
}

namespace detail {

std::int64_t line_start_before(const log_file& log, std::int64_t before)
{
    std::vector<char> chunk(backward_chunk_bytes);
    while (before > 0) {
        const std::int64_t chunk_start = std::max<std::int64_t>(0, before - static_cast<std::int64_t>(chunk.size()));
        const std::size_t length = static_cast<std::size_t>(before - chunk_start);
        // A short read gives 0, as if no line break were found.
        if (log.read_at(chunk_start, chunk.data(), length) != length)
            return 0;
        const std::size_t newline = std::string_view(chunk.data(), length).rfind('\n');
        if (newline != std::string_view::npos)
            return chunk_start + static_cast<std::int64_t>(newline) + 1;
        before = chunk_start;
    }
    return 0;
}

} // namespace detail

namespace {

// The first record that starts at or after `from` (the line containing `from` is passed over
// unless `from` is 0) and before `before`: its time stamp and the offset of the line after it.
struct probe {
    std::int64_t time;
    std::int64_t next_line;
};

std::optional<probe> first_record_after(const log_file& log, std::int64_t from, std::int64_t before)
{
    constexpr std::size_t probe_bytes = 4096;
    // The buffer is padded with '\n' past probe_bytes, as the parser requires.
    std::vector<char> buffer(probe_bytes + scan_padding, '\n');
    std::int64_t offset = from;
    // Starting mid-file, `from` may fall inside a line, so the probe begins at the next line.
    bool skip_partial = from > 0;
    line_parser parser;
    while (offset < log.size() && offset < before) {
        const std::size_t got = log.read_at(offset, buffer.data(), probe_bytes);
        if (got == 0)
            return std::nullopt;
        const std::string_view held(buffer.data(), got);
        std::size_t position = 0;
        if (skip_partial) {
            const std::size_t newline = held.find('\n');
            // No line end in this read: the whole read lies inside the partial line, so the probe
            // moves on.
            if (newline == std::string_view::npos) {
                offset += static_cast<std::int64_t>(got);
                continue;
            }
            position = newline + 1;
            skip_partial = false;
        }
        const std::size_t last_newline = held.rfind('\n');
        if (last_newline == std::string_view::npos || last_newline < position) {
            // A short read with no complete line means only an unfinished last line is left.
            if (got < probe_bytes)
                return std::nullopt; // only a last line still being written
            if (position == 0) {
                skip_partial = true; // a line longer than a read: pass over it
                offset += static_cast<std::int64_t>(got);
            } else {
                // Reads again from that line's start, so the line comes whole in the next read of
                // probe_bytes.
                offset += static_cast<std::int64_t>(position); // read again from that line's start
            }
            continue;
        }
        const char* const end = buffer.data() + last_newline + 1;
        for (const char* line = buffer.data() + position; line < end;) {
            // A line starting at or after `before` is out of range, so the probe finds nothing.
            if (offset + (line - buffer.data()) >= before)
                return std::nullopt;
            record found;
            bool is_record = false;
            const char* const next = parser.parse(line, end, found, is_record);
            // A record the log cannot hold is passed over, like a non-record.
            if (is_record && log.possible(found.time))
                return probe{found.time, offset + (next - buffer.data())};
            line = next;
        }
        offset += static_cast<std::int64_t>(last_newline + 1);
    }
    return std::nullopt;
}

} // namespace

stretch find_stretch(const log_file& log, std::int64_t from, std::int64_t)
{
    // Bisection by offset: `low` is a line start with (as far as the probes saw) earlier records
    // before it; `high` has records dated at or after `from` at and after it.
    constexpr std::int64_t close_enough = 16 * 1024;
    std::int64_t low = 0;
    std::int64_t high = log.size();
    // Halves [low, high) until it is at most 16 KiB wide. For a 1 MiB log that takes about six
    // probes.
    while (high - low > close_enough) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::optional<probe> found = first_record_after(log, middle, high);
        if (found && found->time < from)
            low = found->next_line;
        else
            high = middle;
    }

    // Back from there to a record dated well before `from`: no record before that one can be
    // dated at or after `from` unless the clock stepped back by more than the tolerance.
    const std::int64_t well_before = from - clock_step_tolerance;
    scan_start start{0, 1};
    line_parser parser;
    scan_backward(log, low, [&](const backward_line& line) {
        if (!line.whole)
            return true;
        record found;
        bool is_record = false;
        parser.parse(line.begin, line.end, found, is_record);
        if (is_record && log.possible(found.time) && found.time < well_before) {
            // The line number is known only when the start is offset 0; otherwise it is 0, and
            // rejected lines are named by byte offset.
            start = scan_start{line.offset, line.offset == 0 ? 1 : 0};
            return false;
        }
        return true;
    });
    return stretch{start};
}

std::int64_t line_start_from(const log_file& log, std::int64_t offset)
{
    if (offset <= 0)
        return 0;
    std::vector<char> buffer(4096);
    // Searching from offset - 1 returns `offset` itself when it already starts a line: with a '\n'
    // at byte 9, offset 10 gives 10.
    for (std::int64_t at = offset - 1; at < log.size();) {
        const std::size_t got = log.read_at(at, buffer.data(), buffer.size());
        if (got == 0)
            break;
        const std::size_t newline = std::string_view(buffer.data(), got).find('\n');
        if (newline != std::string_view::npos)
            return at + static_cast<std::int64_t>(newline) + 1;
        at += static_cast<std::int64_t>(got);
    }
    // No line starts at or after `offset` within the file.
    return log.size();
}

std::optional<record> last_record(const log_file& log)
{
    std::optional<record> newest;
    line_parser parser;
    scan_backward(log, log.size(), [&](const backward_line& line) {
        if (!line.whole)
            return true;
        record found;
        bool is_record = false;
        parser.parse(line.begin, line.end, found, is_record);
        const bool held = is_record && log.possible(found.time);
        if (held)
            newest = found;
        // Stops at the first record met from the end that the log can hold, which is the newest.
        return !held;
    });
    return newest;
}

std::optional<log_file> open_log_with_records(
    const std::filesystem::path& path, record& newest, std::string& error, std::int64_t now)
{
    std::optional<log_file> log = log_file::open(path, error);
    if (!log)
        return std::nullopt;
    // The day bounds are set before last_record, so records dated on impossible days are passed
    // over there.
    log->keep_days_up_to(now);
    if (log->size() == 0) {
        error = path.string() + " is empty";
        return std::nullopt;
    }
    const std::optional<record> last = last_record(*log);
    if (!last) {
        // The end stays at the int64 maximum only when keep_days_up_to left the bounds unset; then
        // the message does not name days.
        const bool bounded = log->possible_end() != std::numeric_limits<std::int64_t>::max();
        error = path.string()
            + (bounded ? " holds no record dated from " + day_name(first_possible_day) + " to "
                        + day_name(day_of(log->possible_end() - 1))
                       : std::string(" holds no record: none of its lines is one"));
        return std::nullopt;
    }
    newest = *last;
    return log;
}

} // namespace report
