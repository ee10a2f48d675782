// The UTC calendar both programs spell time with: the day a time stamp falls in, the time stamp a
// day starts at, and the names "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DDTHH:MM:SSZ". Days are counted from
// 1970-01-01 (day 0) on the proleptic Gregorian calendar. Platform-free; shared by src/ and report/.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace civil {

inline constexpr std::int64_t seconds_per_day = 86400;

// The UTC day a time stamp falls in (negative before 1970), for every 64-bit time stamp.
constexpr std::int64_t day_of(std::int64_t seconds)
{
    const std::chrono::sys_seconds when{std::chrono::seconds{seconds}};
    return std::chrono::floor<std::chrono::days>(when).time_since_epoch().count();
}

constexpr std::int64_t day_start(std::int64_t day)
{
    const std::chrono::sys_seconds start = std::chrono::sys_days{std::chrono::days{day}};
    return start.time_since_epoch().count();
}

// YYYY-MM-DD (the year with more digits, or a sign, outside 0000 to 9999).
std::string day_name(std::int64_t day);

// The day a YYYY-MM-DD text names; nothing unless it is exactly that form and a real date.
std::optional<std::int64_t> parse_day(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" of a time stamp, held in place: the logger spells time without the heap.
struct time_text {
    char chars[32]; // room for the longest, "-292277022657-01-27 08:29:52", and its end
    const char* c_str() const { return chars; }
};

// The UTC date and time of seconds since 1970-01-01 00:00:00, for every 64-bit time stamp.
time_text time_name(std::int64_t seconds);

// The same in ISO 8601, as files for other programs carry it: "2026-05-01T23:59:59Z".
std::string iso_time(std::int64_t seconds);

} // namespace civil
