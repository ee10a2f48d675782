// The UTC calendar; see civil_calendar.h. <chrono> does the calendar; this file stretches it over
// the whole 64-bit range and spells the results.
#include "civil_calendar.h"

#include <cstdio>

namespace civil {

namespace {

struct civil_date {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// <chrono>'s dates span the years -32767 to 32767, but a log's time stamp may lie anywhere in 64
// bits. The Gregorian calendar repeats every 400 years, 146097 days, so whole cycles are taken
// off before <chrono> names the date and their years added back after: exact for any day.
civil_date date_of(std::int64_t day)
{
    constexpr std::int64_t cycle_days = 146097;
    std::int64_t cycles = day / cycle_days;
    std::int64_t rest = day % cycle_days;
    if (rest < 0) {
        rest += cycle_days;
        --cycles;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{rest}}};
    return {static_cast<int>(date.year()) + cycles * 400, static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day())};
}

int digit_at(std::string_view text, std::size_t position)
{
    const char c = text[position];
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

} // namespace

std::string day_name(std::int64_t day)
{
    const civil_date date = date_of(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
    return text;
}

std::optional<std::int64_t> parse_day(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int digits[8];
    const std::size_t places[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    for (int i = 0; i < 8; ++i) {
        digits[i] = digit_at(text, places[i]);
        if (digits[i] < 0)
            return std::nullopt;
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const unsigned month = static_cast<unsigned>(digits[4] * 10 + digits[5]);
    const unsigned day = static_cast<unsigned>(digits[6] * 10 + digits[7]);
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // Not a real date: month 13, or a day past the month's end (2025-02-29).
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

time_text time_name(std::int64_t seconds)
{
    // The time of day as a remainder, not as `seconds` less the day's start, which would leave
    // 64 bits for the earliest day.
    std::chrono::seconds of_day = std::chrono::seconds{seconds} % std::chrono::days{1};
    if (of_day < std::chrono::seconds::zero())
        of_day += std::chrono::days{1};
    const std::chrono::hh_mm_ss clock{of_day};
    const civil_date date = date_of(day_of(seconds));
    time_text text;
    std::snprintf(text.chars, sizeof text.chars, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(date.year),
        date.month, date.day, static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()));
    return text;
}

std::string iso_time(std::int64_t seconds)
{
    std::string text = time_name(seconds).c_str();
    text[text.find(' ')] = 'T';
    return text + 'Z';
}

} // namespace civil
