// The UTC calendar both programs share: the console's "YYYY-MM-DD HH:MM:SS", the report's day
// names and its reading of a YYYY-MM-DD argument, over the whole 64-bit range of time stamps.
#include "civil_calendar.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct time_case {
    const char* legend;
    std::int64_t seconds;
    const char* name;
};

void PrintTo(const time_case& row, std::ostream* out)
{
    *out << row.legend;
}

class time_names : public testing::TestWithParam<time_case> { };

// The day's name is the date part of the time's, so both spellings are checked by every row.
TEST_P(time_names, spell_the_utc_date_and_time_and_the_day_alike)
{
    const time_case& row = GetParam();
    EXPECT_STREQ(civil::time_name(row.seconds).c_str(), row.name);
    const std::string name(row.name);
    EXPECT_EQ(civil::day_name(civil::day_of(row.seconds)), name.substr(0, name.find(' ')));
}

constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(civil_calendar, time_names,
    testing::Values(time_case{"the epoch", 0, "1970-01-01 00:00:00"},
        time_case{"the second before the epoch", -1, "1969-12-31 23:59:59"},
        time_case{"a record of this era", 1765637000, "2025-12-13 14:43:20"},
        time_case{"2000 divides by 400 and has a leap day", 951782400, "2000-02-29 00:00:00"},
        time_case{"1900 divides by 100 and has none", -2203891200, "1900-03-01 00:00:00"},
        time_case{"the last second of February 1900", -2203891201, "1900-02-28 23:59:59"},
        time_case{"2100 divides by 100 and has none", 4107542400, "2100-03-01 00:00:00"},
        time_case{"the last second of February 2100", 4107542399, "2100-02-28 23:59:59"},
        time_case{"the last second of year 9999", 253402300799, "9999-12-31 23:59:59"},
        time_case{"year 10000 has five digits", 253402300800, "10000-01-01 00:00:00"},
        time_case{"year 0", -62167219200, "0000-01-01 00:00:00"},
        time_case{"year -1 has its sign in the four places", -62167219201, "-001-12-31 23:59:59"},
        time_case{"the first day of year -32767", -1096193779200, "-32767-01-01 00:00:00"},
        time_case{"the last second of year 32767", 971890963199, "32767-12-31 23:59:59"},
        time_case{"the first second of year 32768", 971890963200, "32768-01-01 00:00:00"},
        time_case{"far ahead", 1000000000000000, "31690708-07-05 01:46:40"},
        time_case{"far back", -99999999999999, "-3166904-02-24 14:13:21"},
        time_case{"the latest 64-bit time", latest, "292277026596-12-04 15:30:07"},
        time_case{"the earliest 64-bit time", earliest, "-292277022657-01-27 08:29:52"},
        time_case{
            "the earliest 64-bit time's last second of its day", earliest + 55807, "-292277022657-01-27 23:59:59"}),
    name_from_legend());

struct day_text_case {
    const char* legend;
    const char* text;
    std::optional<std::int64_t> day;
};

void PrintTo(const day_text_case& row, std::ostream* out)
{
    *out << row.legend;
}

class day_texts : public testing::TestWithParam<day_text_case> { };

TEST_P(day_texts, name_a_day_only_when_exactly_yyyy_mm_dd_and_a_real_date)
{
    const day_text_case& row = GetParam();
    const std::optional<std::int64_t> day = civil::parse_day(row.text);
    EXPECT_EQ(day, row.day);
    if (day) {
        EXPECT_EQ(civil::day_name(*day), row.text);
    }
}

INSTANTIATE_TEST_SUITE_P(civil_calendar, day_texts,
    testing::Values(day_text_case{"the epoch", "1970-01-01", 0},
        day_text_case{"a day of this era", "2025-12-13", 20435},
        day_text_case{"the leap day of 2000", "2000-02-29", 11016},
        day_text_case{"the leap day of 2400", "2400-02-29", 157113},
        day_text_case{"no leap day in 1900", "1900-02-29", std::nullopt},
        day_text_case{"no leap day in 2100", "2100-02-29", std::nullopt},
        day_text_case{"no leap day in 2025", "2025-02-29", std::nullopt},
        day_text_case{"April has 30 days", "2025-04-31", std::nullopt},
        day_text_case{"the first day there is", "0000-01-01", -719528},
        day_text_case{"the last day there is", "9999-12-31", 2932896},
        day_text_case{"month 13", "2025-13-01", std::nullopt}, day_text_case{"month 0", "2025-00-10", std::nullopt},
        day_text_case{"day 0", "2025-01-00", std::nullopt},
        day_text_case{"a month of one digit", "2025-1-01", std::nullopt},
        day_text_case{"a day of one digit", "2025-01-1", std::nullopt},
        day_text_case{"trailing text", "2025-01-01x", std::nullopt},
        day_text_case{"a trailing space", "2025-01-01 ", std::nullopt},
        day_text_case{"a time after the date", "2025-01-01 00:00:00", std::nullopt},
        day_text_case{"a leading space", " 2025-01-01", std::nullopt},
        day_text_case{"slashes", "2025/01/01", std::nullopt},
        day_text_case{"a year with a sign", "+025-01-01", std::nullopt},
        day_text_case{"a negative year", "-025-01-01", std::nullopt},
        day_text_case{"a five-digit year", "10000-01-01", std::nullopt}, day_text_case{"nothing", "", std::nullopt}),
    name_from_legend());

// The day after a date by the calendar's rules, read from and spelled as day_name spells it.
std::string next_date(const std::string& name)
{
    const std::size_t month_at = name.size() - 5;
    long long year = std::stoll(name.substr(0, month_at - 1));
    int month = std::stoi(name.substr(month_at, 2));
    int day = std::stoi(name.substr(month_at + 3, 2));
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int month_days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++day > month_days[month - 1]) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", year, month, day);
    return text;
}

// Day by day through stretches that cross the epoch, year 0 and both ends of the years <chrono>
// names, and far out: every day is the date after the one before, and starts where it should.
TEST(civil_calendar, consecutive_days_follow_the_calendar_and_start_a_day_apart)
{
    const struct {
        const char* legend;
        std::int64_t first_day;
    } stretches[] = {
        {"across the epoch and 2000", -800},
        {"across year 0", -719528 - 800},
        {"across 1900 and 2100", -25509 - 800},
        {"across the first year <chrono> names", -12687428 - 800},
        {"across the last year <chrono> names", 11248738 - 800},
        {"far ahead", 11574074074},
        {"far back", -1157407408},
    };
    for (const auto& stretch : stretches) {
        SCOPED_TRACE(stretch.legend);
        std::string name = civil::day_name(stretch.first_day);
        // Two 400-year cycles, so every place in the calendar's repeat is crossed.
        for (std::int64_t day = stretch.first_day + 1; day < stretch.first_day + 2 * 146097; ++day) {
            const std::string next = civil::day_name(day);
            ASSERT_EQ(next, next_date(name)) << "day " << day;
            ASSERT_EQ(civil::day_of(civil::day_start(day)), day);
            ASSERT_EQ(civil::day_of(civil::day_start(day) - 1), day - 1);
            name = next;
        }
    }
}

} // namespace
