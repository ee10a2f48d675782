// A day against its quiet-day curve; see sky_intervals.h.
#include "sky_intervals.h"

#include "civil_time.h"
#include "day_statistics.h"

#include <algorithm>
#include <vector>

namespace report {

std::string flags_text(unsigned flags)
{
    if (flags == 0)
        return "0";
    std::string text;
    const std::pair<unsigned, char> letters[]
        = {{flag_clipped, 'c'}, {flag_interference, 'i'}, {flag_partial, 'p'}, {flag_thin_curve, 'q'}};
    for (const auto& [flag, letter] : letters)
        if ((flags & flag) != 0)
            text += letter;
    return text;
}

day_sidereal_time sidereal_time_of(const screened_records& day)
{
    return day_sidereal_time{day.clock.hours(day_start(day.day))};
}

std::int64_t intervals_of(const screened_records& day, const quiet_day_curve& curve, std::int64_t resolution,
    const std::function<void(const day_interval&)>& take)
{
    const std::size_t intervals = static_cast<std::size_t>((seconds_per_day + resolution - 1) / resolution);
    struct sums {
        double clean_raw = 0;
        double clean_curve = 0;
        std::int64_t clean = 0;
        double burst_raw = 0;
        double burst_curve = 0;
        std::int64_t bursts = 0;
        std::int64_t records = 0; // all of them, clipped too
        unsigned flags = 0;
    };
    std::vector<sums> in(intervals);
    const day_sidereal_time sidereal = sidereal_time_of(day);
    const std::span<const timed_value> records = day.records;
    const std::span<const std::uint8_t> marks = day.marks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        sums& interval = in[static_cast<std::size_t>(records[i].second / resolution)];
        const double lst = sidereal.at(records[i].second);
        ++interval.records;
        const unsigned flags = record_flags(marks[i], curve, lst);
        interval.flags |= flags;
        if ((flags & flag_clipped) != 0) {
            // Not in the means: its power is not known.
        } else if ((flags & flag_interference) != 0) {
            interval.burst_raw += records[i].value;
            interval.burst_curve += curve.at(lst);
            ++interval.bursts;
        } else {
            interval.clean_raw += records[i].value;
            interval.clean_curve += curve.at(lst);
            ++interval.clean;
        }
    }
    std::int64_t all_clipped = 0;
    for (std::size_t which = 0; which < intervals; ++which) {
        const sums& interval = in[which];
        if (interval.clean == 0 && interval.bursts == 0) {
            all_clipped += (interval.flags & flag_clipped) != 0 ? 1 : 0;
            continue;
        }
        day_interval result;
        result.start = static_cast<std::int64_t>(which) * resolution;
        result.flags = interval.flags;
        const bool clean = interval.clean > 0;
        result.used = clean ? interval.clean : interval.bursts;
        result.raw_mean = (clean ? interval.clean_raw : interval.burst_raw) / static_cast<double>(result.used);
        result.curve_mean = (clean ? interval.clean_curve : interval.burst_curve) / static_cast<double>(result.used);
        const std::int64_t length = std::min(resolution, seconds_per_day - result.start);
        if (static_cast<double>(interval.records) * 2.0 * cadence_seconds < static_cast<double>(length))
            result.flags |= flag_partial;
        take(result);
    }
    return all_clipped;
}

absorption_outcome absorption_of(const screened_records& day, const quiet_day_curve& curve,
    const recording_units& units, std::int64_t resolution, const std::function<void(const absorption_interval&)>& take)
{
    const std::int64_t begin = day_start(day.day);
    absorption_outcome outcome;
    outcome.all_clipped = intervals_of(day, curve, resolution, [&](const day_interval& interval) {
        const calibration* const table
            = units.table(units.main_part_of(day.records, begin, interval.start, interval.start + resolution));
        const std::optional<double> power = table != nullptr ? table->dbm(interval.raw_mean) : std::nullopt;
        if (!power) {
            ++outcome.outside;
            return;
        }
        absorption_interval result;
        result.start = interval.start;
        result.raw_mean = interval.raw_mean;
        result.power_dbm = *power;
        result.qdc_dbm = interval.curve_mean;
        result.absorption_db = result.qdc_dbm - result.power_dbm;
        result.flags = interval.flags;
        take(result);
    });
    return outcome;
}

} // namespace report
