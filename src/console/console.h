// The logger's console text. Every line the logger shows goes through here and reaches the
// platform's console whole, with its line end: a line too long to show is shortened in the middle,
// visibly, so its end (where a message gives the reason) stays. A console that stops taking output
// loses lines instead of holding up the measuring; once it takes output again, one line says how
// many it lost. This module owns the line being put together and the count of lines lost.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define CONSOLE_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define CONSOLE_PRINTF_FORMAT
#endif

// How long a console that is taking output may take for one line before the line is given up.
constexpr std::uint32_t console_patience_ms = 200;

// The longest line shown, its line end included. A longer line shows its first bytes, "...", and
// its last console_line_end_kept bytes.
constexpr std::size_t longest_console_line = 1024;
constexpr std::size_t console_line_end_kept = 300;

// Formats like printf and shows the text; each completed line is written as soon as it is whole.
void console_print(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// Forgets the line being put together and the lines lost, as at the start of a run.
void reset_console();

// The reason a file operation failed, as the console gives it: the system's message for an error
// number, "Not a regular file", or that the file's name is a symbolic link.
const char* failure_reason(int error);

// " (process <id>)" naming another logger's process where its id is known, else empty.
struct process_name {
    char text[32];
};
process_name other_logger_named(long process_id);
