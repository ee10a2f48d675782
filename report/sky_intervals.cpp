// A day against its quiet-day curve; see sky_intervals.h.
#include "sky_intervals.h"

#include "civil_time.h"
#include "day_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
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

void judge_day(const std::vector<timed_value>& records, std::span<const std::uint8_t> own_marks,
    const day_sidereal_time& sidereal, const std::vector<double>& distance, double quantum,
    const quiet_day_curve& curve, std::vector<std::uint8_t>& judged, screening_room& screening)
{
    const std::size_t count = records.size();
    std::vector<std::uint8_t> marks;
    screen_values(records, distance, quantum, marks, screening);

    // The day's own quiet level against the curve, hour by hour: the median of the blocks' middles
    // over the 7 hours around it, up to 3 times the quiet days' scatter above the curve (a day's
    // level wanders that much and slowly; interference all day is no quiet level) and never below
    // it (the hours around may be absorbed, and a day lying low is never above the curve anyway).
    std::array<double, 24> hour_level{};
    {
        std::array<double, 24> hour_middle{};
        std::vector<double> middles;
        for (int hour = 0; hour < 24; ++hour) {
            middles.clear();
            for (int block = hour * 60; block < (hour + 1) * 60; ++block)
                if (!std::isnan(screening.block_medians[static_cast<std::size_t>(block)]))
                    middles.push_back(screening.block_medians[static_cast<std::size_t>(block)]);
            hour_middle[static_cast<std::size_t>(hour)] = median_of(middles);
        }
        const double reach = envelope_sigmas * curve.scatter;
        for (int hour = 0; hour < 24; ++hour) {
            middles.clear();
            for (int other = std::max(hour - 3, 0); other <= std::min(hour + 3, 23); ++other)
                if (!std::isnan(hour_middle[static_cast<std::size_t>(other)]))
                    middles.push_back(hour_middle[static_cast<std::size_t>(other)]);
            hour_level[static_cast<std::size_t>(hour)]
                = middles.empty() ? 0.0 : std::clamp(median_of(middles), 0.0, reach);
        }
    }
    // Each minute block: its middle's distance from the day's quiet level, and how far above it a
    // steady power is no longer the sky's there.
    std::array<double, blocks_per_day> from_quiet{};
    std::array<double, blocks_per_day> allowed{};
    std::array<bool, blocks_per_day> above{};
    for (int block = 0; block < blocks_per_day; ++block) {
        const auto at = static_cast<std::size_t>(block);
        // The block's middle is known to about 1.25 noise / sqrt(its records).
        const double noise = screening.hour_noise[block * level_block_seconds / 3600] * 1.2533
            / std::sqrt(std::max(screening.block_counts[at], 1));
        allowed[at] = std::hypot(curve.above_curve(sidereal.at(block * level_block_seconds + level_block_seconds / 2)),
            above_curve_sigmas * noise);
        from_quiet[at] = screening.block_medians[at] - hour_level[static_cast<std::size_t>(block / 60)];
        above[at] = !std::isnan(from_quiet[at]) && from_quiet[at] > allowed[at];
    }
    const auto block_of
        = [&](std::size_t i) { return static_cast<std::size_t>(records[i].second / level_block_seconds); };
    // A stretch between sharp steps is a carrier where it stood above the curve at either end
    // (the median of its first and of its last three blocks): quiet sky between two absorption
    // events with sharp edges does not.
    for (std::size_t i = 0; i < count;) {
        if ((marks[i] & record_stepped) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < count && (marks[end] & record_stepped) != 0)
            ++end;
        const std::size_t first = block_of(i) + 1;
        const std::size_t last = block_of(end - 1);
        bool carrier = false;
        if (last > first) {
            std::vector<double> edge;
            for (const std::size_t from : {first, last >= 3 ? last - 3 : 0}) {
                edge.clear();
                for (std::size_t block = from; block < std::min(from + 3, last); ++block)
                    if (!std::isnan(from_quiet[block]))
                        edge.push_back(from_quiet[block] - allowed[block]);
                carrier = carrier || (!edge.empty() && median_of(edge) > 0);
            }
        }
        for (std::size_t at = i; at < end; ++at) {
            marks[at] &= static_cast<std::uint8_t>(~record_stepped);
            if (carrier)
                marks[at] |= record_burst;
        }
        if (carrier)
            for (std::size_t block = first; block < last; ++block)
                above[block] = true;
        i = end;
    }
    // Between two long stretches above the curve (10 minutes or more), a stretch that never settles
    // at the quiet level for 10 minutes is the same interference over absorption: a carrier does
    // not stop for a substorm beneath it. Up to 3 hours.
    constexpr std::size_t long_stretch = 10;
    std::array<bool, blocks_per_day> bridged{};
    std::size_t previous_end = 0; // one past the last long stretch above
    bool any_before = false;
    for (std::size_t block = 0; block < blocks_per_day;) {
        if (!above[block]) {
            ++block;
            continue;
        }
        std::size_t end = block;
        while (end < blocks_per_day && above[end])
            ++end;
        if (end - block >= long_stretch) {
            if (any_before && block - previous_end <= 180) {
                std::size_t settled = 0;
                bool quiet = false;
                for (std::size_t gap = previous_end; gap < block && !quiet; ++gap) {
                    settled
                        = !std::isnan(from_quiet[gap]) && std::abs(from_quiet[gap]) <= allowed[gap] ? settled + 1 : 0;
                    quiet = settled >= long_stretch;
                }
                if (!quiet)
                    for (std::size_t gap = previous_end; gap < block; ++gap)
                        bridged[gap] = true;
            }
            previous_end = end;
            any_before = true;
        }
        block = end;
    }
    // A burst against the local level that lies at the quiet level itself, for 10 minutes or more,
    // is the quiet sky between two absorption events (both sides of it absorbed): no burst. A
    // shorter one is a burst that happened to lift absorbed sky that far.
    std::vector<bool> at_quiet_level(count, false);
    for (std::size_t i = 0; i < count;) {
        const auto quiet_burst = [&](std::size_t at) {
            const std::size_t block = block_of(at);
            return (marks[at] & record_burst) != 0 && std::abs(distance[at] - hour_level[block / 60]) <= allowed[block];
        };
        if (!quiet_burst(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < count && quiet_burst(end))
            ++end;
        if (records[end - 1].second - records[i].second >= 600)
            std::fill(at_quiet_level.begin() + static_cast<std::ptrdiff_t>(i),
                at_quiet_level.begin() + static_cast<std::ptrdiff_t>(end), true);
        i = end;
    }
    // The record's marks: its own screening's at the converter's limits; else a burst against the
    // curve's level, or in a block above the curve.
    judged.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if ((own_marks[i] & record_clipped) != 0) {
            judged[i] = own_marks[i] & (record_clipped | record_burst);
            continue;
        }
        const std::size_t block = block_of(i);
        const bool burst = (marks[i] & record_burst) != 0 && !at_quiet_level[i];
        judged[i] = burst || above[block] || bridged[block] ? record_burst : record_clean;
    }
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
