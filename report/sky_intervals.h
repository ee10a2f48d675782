// A day against its quiet-day curve, the one way for every command: each record's flags, power
// (through its own unit's table), curve and absorption; the day's records in intervals of any
// length, each with its means and flags, and each interval's absorption in dB, its mean through
// the table of the unit that recorded most of it. Used by `absorption`, `plot` and `export`, so
// that what they show of a day is the same to the last digit printed.
#pragma once

#include "calibration.h"
#include "civil_time.h"
#include "quiet_day_curve.h"
#include "recording_units.h"
#include "screening.h"
#include "sidereal.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// A record's flags, by what judging the day against its curve marked in it (judge_day) and the
// curve at its sidereal time: c at the converter's limits (and i too when it is a burst as well),
// i for interference, q where the curve rests on fewer than 3 days. An interval's flags are those
// of its records, and p.
inline unsigned record_flags(std::uint8_t mark, const quiet_day_curve& curve, double lst_hours)
{
    const unsigned flags = curve.well_known(lst_hours) ? 0u : unsigned{flag_thin_curve};
    if ((mark & record_clipped) != 0)
        return flags | flag_clipped | ((mark & record_burst) != 0 ? unsigned{flag_interference} : 0u);
    if ((mark & record_burst) != 0)
        return flags | flag_interference;
    return flags;
}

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

// The local sidereal time through a day, from its hours at 00:00 UTC: it grows linearly, one
// multiplication and addition a record.
struct day_sidereal_time {
    double at_begin = 0;
    double at(std::int32_t second) const { return at_begin + second * (sidereal_hours_per_solar_day / 86400.0); }
};
day_sidereal_time sidereal_time_of(const screened_records& day);

// Judges a day's records against its curve, so that what the curve holds (the sky's features,
// the galactic centre's transit) is no burst, quiet sky coming back after absorption stands on an
// honest level, and a power steadily above the curve is interference however long it lasts.
// `records` are the day's in time order, `own_marks` its own screening's (screen_day: which lie
// at the converter's limits), `sidereal` its sidereal time; `distance[i]` is record i's power less the curve at its
// sidereal time, in the curve's unit (NaN where it has none), `quantum` a count in that unit. The records are screened
// once more on their distance (screen_values), a stretch between sharp steps that stood above the curve is a carrier,
// and so is what lies between two long stretches above the curve without settling at the quiet level. `judged` gets
// each record's marks: clipped (and burst) as the day's own screening found, else burst or clean.
void judge_day(const std::vector<timed_value>& records, std::span<const std::uint8_t> own_marks,
    const day_sidereal_time& sidereal, const std::vector<double>& distance, double quantum,
    const quiet_day_curve& curve, std::vector<std::uint8_t>& judged, screening_room& room);

// One record against the curve.
struct record_sky {
    double power = 0;      // dBm through its unit's table; NaN at the converter's limits and outside the table
    double qdc = 0;        // the curve at its sidereal time, dBm
    double absorption = 0; // qdc - power, dB; NaN where the power is
    unsigned flags = 0;    // record_flags
};

// Each of the day's records against the curve, handed to `take(index, record_sky)` in time order.
// A template, so that the loop over a day's records holds `take` inline.
template <typename Take>
void sky_of_records(const screened_records& day, const quiet_day_curve& curve, const record_powers& powers, Take&& take)
{
    const std::int64_t begin = day_start(day.day);
    const day_sidereal_time sidereal = sidereal_time_of(day);
    for (std::size_t i = 0; i < day.records.size(); ++i) {
        const timed_value& each = day.records[i];
        const double lst = sidereal.at(each.second);
        record_sky sky;
        sky.flags = record_flags(day.marks[i], curve, lst);
        sky.power = powers.power(begin + each.second, each.value);
        sky.qdc = curve.at(lst);
        sky.absorption = sky.qdc - sky.power;
        take(i, sky);
    }
}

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
// the mean raw value, its power through the table of the unit that recorded most of the interval
// (of `units`, with their tables and counted), the mean of the curve at each record's sidereal
// time, their difference, and the flags. Intervals without records are left out, and so are those
// whose mean lies outside the table or whose records all lie at the converter's limits.
absorption_outcome absorption_of(const screened_records& day, const quiet_day_curve& curve,
    const recording_units& units, std::int64_t resolution, const std::function<void(const absorption_interval&)>& take);

} // namespace report
