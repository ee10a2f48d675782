// Screening a day's records before they are binned: days of a noisy sky with one disturbance
// each, and which records screening marks. Bursts above the local level are marked whole; what
// the sky and absorption do is not; the converter's limits always are.
#include "case_name.h"
#include "screening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using report::timed_value;

constexpr double two_pi = 6.283185307179586;

struct screening_case {
    const char* legend;
    // What is added to a sky of 15000 counts with noise of 50 (about 0.05 dB) at a second of the day.
    std::function<double(int second)> added;
    // Which records must be marked a burst (true), which must not (false), which may go either way.
    std::function<std::optional<bool>(int second, double added)> burst_wanted;
};

void PrintTo(const screening_case& each, std::ostream* out)
{
    *out << each.legend;
}

class screening : public testing::TestWithParam<screening_case> { };

// A solar radio burst at noon: up 6000 counts (about 6 dB) in a minute, dying away in 300 s.
double solar_radio_burst(int second)
{
    const double since = second - 43200.0;
    if (since < 0)
        return 0.0;
    return since < 60 ? 6000.0 * since / 60 : 6000.0 * std::exp(-(since - 60) / 300.0);
}

TEST_P(screening, marks_bursts_and_leaves_the_sky)
{
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 50.0);
    std::vector<timed_value> records;
    std::vector<double> added;
    for (int n = 0;; ++n) {
        const int second = n * 11 / 10;
        if (second >= 86400)
            break;
        added.push_back(GetParam().added(second));
        records.push_back({second, static_cast<std::int32_t>(std::lround(15000 + added.back() + noise(random)))});
    }
    std::vector<std::uint8_t> marks;
    report::screening_room room;
    report::screen_day(records, marks, room);
    ASSERT_EQ(marks.size(), records.size());
    int missed = 0;
    int wrong = 0;
    int wanted = 0;
    int clean = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::optional<bool> burst = GetParam().burst_wanted(records[i].second, added[i]);
        if (!burst)
            continue;
        const bool marked = (marks[i] & report::record_burst) != 0;
        if (*burst) {
            ++wanted;
            missed += marked ? 0 : 1;
        } else {
            ++clean;
            wrong += marked ? 1 : 0;
        }
    }
    EXPECT_LE(missed, wanted / 100) << missed << " of " << wanted << " burst records not marked";
    EXPECT_LE(wrong, clean / 1000 + 1) << wrong << " of " << clean << " quiet records marked";
}

INSTANTIATE_TEST_SUITE_P(report, screening,
    testing::Values(screening_case{"a 20 minute carrier of 3 dB is marked whole",
                        [](int second) { return second >= 27000 && second < 28200 ? 3000.0 : 0.0; },
                        [](int, double added) { return std::optional<bool>(added > 0); }},
        screening_case{"single spikes are marked and their neighbours not",
            [](int second) { return second % 3607 == 0 && second > 0 ? 8000.0 : 0.0; },
            [](int, double added) { return std::optional<bool>(added > 0); }},
        screening_case{"a solar radio burst is followed down its tail", solar_radio_burst,
            [](int, double added) {
                // Above 6 noise it must be found; below 2 noise it need not.
                return added > 300 ? std::optional<bool>(true)
                    : added > 0    ? std::optional<bool>()
                                   : std::optional<bool>(false);
            }},
        screening_case{"a solar radio burst's tail is followed down below the burst mark", solar_radio_burst,
            [](int, double added) {
                // Between 4 and 5 noise a record stands below the mark of a burst of its own: only
                // following the tail from the burst's peak finds it.
                return added > 200 ? std::optional<bool>(true)
                    : added > 0    ? std::optional<bool>()
                                   : std::optional<bool>(false);
            }},
        screening_case{"the end of a deep absorption event is not a burst",
            [](int second) {
                const double from_peak = (second - 9000.0) / 3600.0;
                return std::abs(from_peak) < 0.5 ? -5000.0 * std::pow(std::cos(3.141592653589793 * from_peak), 2) : 0.0;
            },
            [](int, double) { return std::optional<bool>(false); }},
        screening_case{"a sky swinging 1.5 dB twice a day is not a burst",
            [](int second) {
                return 1500.0 * std::sin(two_pi * second / 86164.0) + 600.0 * std::sin(2 * two_pi * second / 86164.0);
            },
            [](int, double) { return std::optional<bool>(false); }}),
    name_from_legend{});

TEST(report_screening, values_at_the_converter_s_limits_are_marked_clipped)
{
    std::vector<timed_value> records;
    for (int second = 0; second < 86400; second += 2)
        records.push_back({second, second == 1000 ? -32768 : second == 2000 ? 32767 : 15000 + (second / 2) % 7});
    std::vector<std::uint8_t> marks;
    report::screening_room room;
    report::screen_day(records, marks, room);
    EXPECT_EQ(marks[500], report::record_clipped) << "the lower limit";
    EXPECT_EQ(marks[1000], report::record_clipped | report::record_burst) << "the upper limit, far above the sky";
    EXPECT_EQ(marks[501], report::record_clean);
    EXPECT_EQ(marks[999], report::record_clean);
}

} // namespace
