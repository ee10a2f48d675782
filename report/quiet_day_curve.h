// The quiet-day curve (QDC), its maths: the level the sky gives on quiet days at each local
// sidereal time, made from the medians of the days around a given day (curve_reading.h reads
// them from the log). Used by `qdc`, `absorption`, `plot --longitude` and `export`.
//
// The curve, step by step:
//  1. Each day's records are screened (screening.h): values at the converter's limits and bursts
//     above the local quiet level take no part. A bin where screening takes a good part of the
//     records on nearly every day holds a feature of the sky, not interference (which is not
//     tied to sidereal time): there the days' medians of all their records are taken.
//  2. The sidereal day is cut into 144 bins of 10 sidereal minutes; in each bin each day's median
//     of its remaining records, where it keeps at least half a bin's records.
//  3. An upper envelope across the days, bin by bin: the days' values (less a slow trend of the
//     receiver's gain, fitted across the days) are sorted, the tightest group of 40% of them
//     (the highest of equally tight ones) marks the quiet level, and the days within 3 times the
//     quiet days' scatter (never under a count) of it are averaged. Interference above and
//     absorption below stand outside that band, however many days they fall on, as long as the
//     quiet days are the tightest group.
//  4. A short Fourier series in local sidereal time is fitted to the bins where at least 3 days
//     took part, each weighted by how well it is known (its days over their scatter); the number
//     of harmonics (0 to 24) is the one that predicts left-out bins best (leave-one-out
//     cross-validation). The series bridges the bins with fewer days and is what the absorption
//     is measured against, at each record's sidereal time.
#pragma once

#include "calibration.h"
#include "sidereal.h"
#include "unit_history.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace report {

inline constexpr int qdc_bins = 144;
inline constexpr int fewest_qdc_days = 7;
inline constexpr int most_qdc_days = 30;
inline constexpr int default_qdc_days = 14;
inline constexpr int fewest_days_in_a_bin = 3;
inline constexpr int most_harmonics = 24;
inline constexpr double envelope_share = 0.4;
inline constexpr double envelope_sigmas = 3.0;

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
    std::array<bool, qdc_bins> sky_feature{};    // bins where most days' records looked like a burst:
                                                 // the sky's own, and not screened there
    std::vector<day_use> days_used;              // the days that took part in at least one bin
    std::vector<day_use> days_with_data;         // the days with data, taking part or not
    std::vector<std::int64_t> days_without_data; // days of the window without half a bin's records anywhere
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
    bool feature_at(double lst_hours) const { return sky_feature[static_cast<std::size_t>(bin_of(lst_hours))]; }
};

// A day's medians in each bin, raw; NaN where it has too few records. Besides the median of
// the records screening left, the median of all but the clipped ones and the share of them
// screening took for bursts: a feature of the sky narrow enough to look like a burst comes
// back in the same bin every day, which interference does not. Each bin's medians are of the
// records of one unit's table (the calibration is monotonic, so the median of the raw values
// through the table is the median of the powers); where the table changed within a bin, of the
// part with more records there.
struct day_medians {
    std::array<double, qdc_bins> screened{};
    std::array<double, qdc_bins> unscreened{};
    std::array<float, qdc_bins> burst_share{};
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

// The curve of `day` from the days of its window: `window_days[i]` is the day
// `day - window.before + i`, the day's own among them (it takes no part but for its unit). With
// `table` (the table of the unit that recorded most of the day) the curve is in dBm, each window
// day's medians through their own unit's table, so that a change of unit moves nothing; without,
// in raw counts. The gain's trend is a unit's own: it starts again at a change of unit. Nothing,
// and the reason, when fewer than fewest_qdc_days of the days have data.
std::optional<quiet_day_curve> make_curve(std::int64_t day, const qdc_window& window,
    const std::vector<window_day>& window_days, const calibration* table, std::string& error);

} // namespace report
