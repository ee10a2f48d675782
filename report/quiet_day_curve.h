// The quiet-day curve (QDC), its maths: the level the sky gives on quiet days at each local
// sidereal time, made from the medians of the days around a given day (curve_reading.h reads
// them from the log). Used by `qdc`, `absorption`, `plot --longitude` and `export`.
//
// Absorption only lowers the sky's power and interference only raises it; the sky comes back at
// the same sidereal time each day, man-made interference at the same UTC time. The curve, step
// by step:
//  1. Each day's records are screened (screening.h): values at the converter's limits, bursts
//     above the local quiet level and carriers between sharp steps take no part. A burst that
//     comes back at the same sidereal time on most days, and not at the same UTC time, is a
//     feature of the sky (a narrow source in the beam): there that day's median of all its
//     records is taken.
//  2. The sidereal day is cut into 144 bins of 10 sidereal minutes; in each bin each day's median
//     of its remaining records, where it keeps at least half a bin's records.
//  3. The quiet days: each day's level as a whole (the median over its bins of its distance from
//     the bins' levels) less a slow trend of the receiver's gain; the quiet days are the highest
//     group of days whose levels agree, and the trend is the line through them. Days absorbed all
//     day lie below them, a day lifted by interference alone above. With fewer than 5 quiet days
//     the window reaches further back, up to 30 days before the day (curve_reading.h).
//  4. An upper envelope across the days, bin by bin: of the days' values less the trend, the
//     highest group that agrees (days within 3 times the quiet days' scatter of their mean, as
//     many as a third of the quiet days there, 2 at least), averaged. Interference above and
//     absorption below stand outside that band however many days they fall on; a polar-cap
//     event's days, flat and so tight, lie below it.
//  5. A Fourier series in local sidereal time is fitted to the bins where at least 3 days took
//     part, each weighted by how well it is known (its days over their scatter); the number of
//     harmonics (0 to 40) is the one that predicts left-out bins best (leave-one-out
//     cross-validation). The series bridges the bins with fewer days and is what the absorption
//     is measured against, at each record's sidereal time.
// The day itself is then judged against the curve (sky_intervals.h, judge_day).
#pragma once

#include "calibration.h"
#include "sidereal.h"
#include "unit_history.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace report {

inline constexpr int qdc_bins = 144;
inline constexpr int minutes_per_day = 1440;
inline constexpr int fewest_qdc_days = 7;
inline constexpr int most_qdc_days = 30;
inline constexpr int default_qdc_days = 14;
inline constexpr int fewest_days_in_a_bin = 3;
inline constexpr int most_harmonics = 40;
inline constexpr double envelope_share = 1.0 / 3.0; // of the quiet days, the least group in a bin
inline constexpr double envelope_sigmas = 3.0;
inline constexpr int fewest_quiet_days = 5;       // fewer, and the window reaches further back
inline constexpr int farthest_reach_days = 30;    // how far back it may reach, from the day
inline constexpr double above_curve_sigmas = 4.0; // a power this far above the curve is no sky
inline constexpr double steepest_trend_db = 0.03; // a day: a gain drifting faster is no drift

// The days a curve is made from: `before` days before the day and `after` days after it; never
// the day itself.
struct qdc_window {
    int before = default_qdc_days;
    int after = 0;
    int days() const { return before + after; }
};
// N days before the day, or, centred, half before and half after (the odd one before).
qdc_window window_of(int days, bool centred);

struct quiet_day_curve {
    struct day_use {
        std::int64_t day;
        int bins; // the bins where its value took part in the envelope
    };

    std::array<double, qdc_bins> values{};       // at the bins' middles: raw counts, or dBm with a calibration
    std::array<int, qdc_bins> days_in_bin{};     // the days whose value took part in each bin
    std::array<double, qdc_bins> uncertainty{};  // how well the curve is known there: the days' spread / sqrt(days)
    int sky_bins = 0;                            // bins where bursts came back at the same sidereal time
                                                 // on most days: taken as the sky's own
    std::vector<day_use> days_used;              // the days that took part in at least one bin
    std::vector<day_use> days_with_data;         // the days with data, taking part or not
    std::vector<std::int64_t> days_without_data; // days of the window without half a bin's records anywhere
    int quiet_days = 0;                          // days whose whole level agreed with the highest group
    int reached_back = 0;                        // days before the window taken for want of quiet days
    int bins_interpolated = 0;                   // bins with fewer than 3 days: the series bridges them
    int harmonics = 0;                           // of the Fourier series
    double trend_per_day = 0;                    // the gain's trend across the days, in the curve's unit per day
    double scatter = 0;                          // the quiet days' typical spread in a bin, in the curve's unit
    std::vector<double> coefficients;            // mean, then cosine and sine of each harmonic
    std::vector<double> table;                   // the series at every sidereal minute, for at()

    static constexpr int fine_points = 1440; // the curve kept at every sidereal minute for at()

    // The middle of a bin, in hours of local sidereal time.
    static double bin_middle(int bin) { return (bin + 0.5) * 24.0 / qdc_bins; }
    static int bin_of(double lst_hours)
    {
        const int bin = static_cast<int>(wrap_hours(lst_hours) * qdc_bins / 24.0);
        return std::clamp(bin, 0, qdc_bins - 1);
    }
    // The curve at a local sidereal time (any number of hours; taken around the circle): linear
    // between the sidereal minutes, off by at most (2 pi h / 1440)^2 / 8 of harmonic h's amplitude.
    // Worked out at every record of a day: here, to be inlined.
    double at(double lst_hours) const
    {
        const double place = wrap_hours(lst_hours) * fine_points / 24.0;
        const int below = std::min(static_cast<int>(place), fine_points - 1);
        const double share = place - below;
        return table[static_cast<std::size_t>(below)] * (1.0 - share)
            + table[static_cast<std::size_t>(below + 1)] * share;
    }
    // The series itself, and the table made from it.
    double series_at(double lst_hours) const;
    void make_table();
    // Whether the curve rests on at least 3 days at that sidereal time.
    bool well_known(double lst_hours) const { return days_in_bin[static_cast<std::size_t>(bin_of(lst_hours))] >= 3; }
    // How far above the curve a steady power is no longer the sky's, at a local sidereal time:
    // 4 times the quiet days' scatter and the curve's uncertainty there together.
    double above_curve(double lst_hours) const;
};

// A day's medians in each bin, raw; NaN where it has too few records. Besides the median of
// the records screening left, the median of those and its bursts (where they were a tenth of
// the records or more), and the minutes of the UTC day with records and with bursts: a feature
// of the sky narrow enough to look like a burst comes back at the same sidereal time every
// day, interference at the same UTC time or at random. Each bin's medians are of the
// records of one unit's table (the calibration is monotonic, so the median of the raw values
// through the table is the median of the powers); where the table changed within a bin, of the
// part with more records there.
struct day_medians {
    std::array<double, qdc_bins> screened{};
    std::array<double, qdc_bins> unscreened{};
    std::bitset<minutes_per_day> minutes;              // with records
    std::bitset<minutes_per_day> burst_minutes;        // a quarter of the records or more bursts
    std::array<const calibration*, qdc_bins> tables{}; // each bin's table; nullptr without one
};
// A day as a window day of a curve: whether it has records, its medians, and the unit that
// recorded most of it (its gain's trend is that unit's): nothing without records, nullptr for
// records before the unit history's first line. The day the curve is for has its unit only.
struct window_day {
    bool seen = false;
    day_medians medians;
    std::optional<const unit_identity*> unit;
};

// The curve of `day` at a station at `longitude` from the days of its window and `reached_back`
// days before it:
// `window_days[i]` is the day `day - window.before - reached_back + i`, the day's own among them
// (it takes no part but for its unit). With
// `table` (the table of the unit that recorded most of the day) the curve is in dBm, each window
// day's medians through their own unit's table, so that a change of unit moves nothing; without,
// in raw counts. The gain's trend is a unit's own: it starts again at a change of unit. Nothing,
// and the reason, when fewer than fewest_qdc_days of the window's days have data.
std::optional<quiet_day_curve> make_curve(std::int64_t day, const qdc_window& window, int reached_back,
    double longitude, std::span<const window_day> window_days, const calibration* table, std::string& error);
// The same curve but for its Fourier series (no coefficients, values or table; the uncertainty
// without the series' misfit): whether it is enough (curve_is_enough) at a fraction of the work,
// for trying how many days before the window a curve needs.
std::optional<quiet_day_curve> make_curve_unfitted(std::int64_t day, const qdc_window& window, int reached_back,
    double longitude, std::span<const window_day> window_days, const calibration* table, std::string& error);
// A count of the converter in the curve's unit at a typical raw value: in dB through `table`, 1
// without one; the least scatter or noise there can be.
double one_count(const calibration* table, double typical);
// Whether a curve rests on enough: quiet days enough, and few bins (2% of them) where too few
// days agree. When not, the days before the window can mend it.
bool curve_is_enough(const quiet_day_curve& curve);

} // namespace report
