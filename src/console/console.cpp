// The console's lines; see console.h.
#include "console/console.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr char shortened_mark[] = "...";
constexpr std::size_t mark_size = sizeof shortened_mark - 1;
// Room for the text of a line, one byte staying free for its line end.
constexpr std::size_t line_room = longest_console_line - 1;
// Of a line too long to show, its first bytes; the mark and its last bytes follow them.
constexpr std::size_t start_kept = line_room - mark_size - console_line_end_kept;

// Formatting room for one call: a message naming two full paths fits whole.
constexpr std::size_t formatted_room = 8192;

struct console_lines {
    // The line not yet ended: its text; for a line too long to show, its start, the mark, and the
    // latest bytes of its end.
    char pending[longest_console_line] = {};
    std::size_t pending_size = 0;
    bool shortened = false;      // the line is too long to show whole
    bool stalled = false;        // the last line could not be shown
    unsigned long long lost = 0; // lines not shown since the console stalled
};

console_lines console;

// Shows one whole line. While the console is stalled nothing waits for it: a line either goes out
// at once, after the note of what was lost, or is counted as lost too.
void show(const char* line, std::size_t size)
{
    if (console.stalled) {
        char note[96];
        const int note_size
            = std::snprintf(note, sizeof note, "Console was not taking output: %llu lines not shown\n", console.lost);
        if (!write_console(note, static_cast<std::size_t>(note_size), 0)) {
            ++console.lost;
            return;
        }
        console.stalled = false;
        console.lost = 0;
    }
    if (!write_console(line, size, console_patience_ms)) {
        console.stalled = true;
        ++console.lost;
    }
}

// Adds text without a line end to the pending line. Once the line is too long to show, its start
// stays, the mark follows it, and only its latest end is kept after the mark.
void add_to_line(const char* text, std::size_t size)
{
    if (!console.shortened) {
        const std::size_t taken = std::min(size, line_room - console.pending_size);
        std::memcpy(console.pending + console.pending_size, text, taken);
        console.pending_size += taken;
        text += taken;
        size -= taken;
        if (size == 0)
            return;
        // The room is full: the bytes after the start already are the line's latest end.
        std::memcpy(console.pending + start_kept, shortened_mark, mark_size);
        console.shortened = true;
    }
    char* const end = console.pending + start_kept + mark_size;
    if (size >= console_line_end_kept) {
        std::memcpy(end, text + size - console_line_end_kept, console_line_end_kept);
        return;
    }
    std::memmove(end, end + size, console_line_end_kept - size);
    std::memcpy(end + console_line_end_kept - size, text, size);
}

void end_line()
{
    console.pending[console.pending_size] = '\n';
    show(console.pending, console.pending_size + 1);
    console.pending_size = 0;
    console.shortened = false;
}

} // namespace

void console_print(const char* format, ...)
{
    char text[formatted_room];
    std::va_list arguments;
    va_start(arguments, format);
    const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (formatted <= 0)
        return;
    std::size_t size = std::min(static_cast<std::size_t>(formatted), sizeof text - 1);
    if (static_cast<std::size_t>(formatted) >= sizeof text) {
        // Longer than the room to format it: shortened visibly, and ended, so that nothing printed
        // after it is glued onto it.
        std::memcpy(text + size - mark_size - 1, "...\n", mark_size + 1);
    }

    const char* next = text;
    while (size > 0) {
        const void* line_end = std::memchr(next, '\n', size);
        const std::size_t before_end
            = line_end == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(line_end) - next);
        add_to_line(next, before_end);
        if (line_end == nullptr)
            break;
        end_line();
        next += before_end + 1;
        size -= before_end + 1;
    }
}

void reset_console()
{
    console = console_lines{};
}

const char* failure_reason(int error)
{
    if (error == not_a_regular_file)
        return "Not a regular file";
    if (error == symbolic_link)
        return "A symbolic link, which the logger does not follow";
    return std::strerror(error);
}

process_name other_logger_named(long process_id)
{
    process_name name = {};
    if (process_id > 0)
        std::snprintf(name.text, sizeof name.text, " (process %ld)", process_id);
    return name;
}
