// A day against its quiet-day curve: the day's records in intervals of any length, each with its
// means and the flags that say why its number is less than clean, and the absorption in dB of
// each interval. Used by `absorption`, `plot` and `export`.
#pragma once

#include "calibration.h"
#include "quiet_day_curve.h"
#include "screening.h"
#include "sidereal.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace report {

// Why an interval's number is less than clean, one bit each.
enum interval_flag : unsigned {
    flag_clipped = 1,      // c: a record at the converter's limits
    flag_interference = 2, // i: a spike or burst
    flag_partial = 4,      // p: fewer than half the records the logger writes in the interval
    flag_thin_curve = 8,   // q: the curve there rests on fewer than 3 days
};
// "0", or a letter for each flag: c, i, p, q.
std::string flags_text(unsigned flags);

// An interval of the day: its records' sums and its flags.
struct day_interval {
    std::int64_t start = 0; // seconds since 00:00 UTC of the day
    std::int64_t used = 0;  // records in the means: the clean ones, or when none, the bursts'
    double raw_mean = 0;
    double curve_mean = 0; // the curve at the records' sidereal times
    unsigned flags = 0;
};

// A day's records as the reading screened them, which its intervals are made of: a view of the
// reading's, or of copies taken along to another thread.
struct screened_records {
    std::int64_t day = 0;
    sidereal_clock clock;
    std::span<const timed_value> records; // seconds since 00:00 UTC of the day, in time order
    std::span<const std::uint8_t> marks;  // each record's
};

// The day in intervals of `resolution` seconds, each with records at the converter's limits
// left out, handed to `take` in time order; intervals with no other record are left out, and
// their number returned.
std::int64_t intervals_of(const screened_records& day, const quiet_day_curve& curve, std::int64_t resolution,
    const std::function<void(const day_interval&)>& take);

struct absorption_interval {
    std::int64_t start = 0; // seconds since 00:00 UTC of the day
    double raw_mean = 0;
    double power_dbm = 0;
    double qdc_dbm = 0;
    double absorption_db = 0;
    unsigned flags = 0;
};

struct absorption_outcome {
    std::int64_t outside = 0;     // intervals whose mean lies outside the calibration
    std::int64_t all_clipped = 0; // intervals whose every record lies at the converter's limits
};

// The day's absorption in intervals of `resolution` seconds, each handed to `take` in time order:
// the mean raw value, its power, the mean of the curve at each record's sidereal time, their
// difference, and the flags. Intervals without records are left out, and so are those whose
// mean lies outside the calibration or whose records all lie at the converter's limits.
absorption_outcome absorption_of(const screened_records& day, const quiet_day_curve& curve, const calibration& table,
    std::int64_t resolution, const std::function<void(const absorption_interval&)>& take);

} // namespace report
