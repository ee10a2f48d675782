// Screening a day's records before they are binned: values at the converter's limits (the input
// clipped) and short bursts above the quiet level (interference, spikes, solar radio bursts,
// scintillation peaks) are marked, so that they take no part in the quiet-day curve and the
// absorption says where they were. Used by the quiet-day curve for every day it reads.
//
// A burst is found per record against a robust local level and the noise: the day is cut into
// 1-minute blocks and each block's middle taken (the median of the means of its runs of 5
// records), then each 5-minute group's (the median of its blocks'); the level at a group is the
// higher of the medians of the groups' middles in the 45 minutes before it and in the 45 minutes
// after it (blocks found high in a first round left out); where only one side has records (the
// day's edge, a hole), the higher of that side's median and its trend carried back. A burst of
// up to about 20 minutes stands above both sides; the end of an absorption event (the signal
// back up to the quiet level) does not, because the side after it is just as high. The noise is
// the spread of the differences of neighbouring records, hour by hour. A record more than
// `burst_sigmas` noise above the level is a burst, and so is a neighbour of one (within 3
// records, and on along a slow tail) more than 2 noise above it.
#pragma once

#include <cstdint>
#include <vector>

namespace report {

inline constexpr std::int32_t lowest_count = -32768;
inline constexpr std::int32_t highest_count = 32767;
inline constexpr double burst_sigmas = 5.0;
inline constexpr int level_block_seconds = 60;
inline constexpr int level_reach_blocks = 45; // the level's reach on either side, in blocks

// What screening found in a record: nothing, or either mark or both.
enum record_mark : std::uint8_t {
    record_clean = 0,
    record_clipped = 1, // at the converter's limits
    record_burst = 2,   // a spike or burst above the local quiet level
};

// A record of one UTC day: seconds since its 00:00 UTC, and the raw value.
struct timed_value {
    std::int32_t second;
    std::int32_t value;
};

// Room reused from day to day.
struct screening_room {
    std::vector<double> block_medians;
    std::vector<int> block_counts;
    std::vector<double> levels;
    std::vector<double> group_middles;
    std::vector<double> steps;
    std::vector<double> slopes;
    std::vector<double> ordered;
    std::vector<std::uint32_t> sizes;
    std::vector<std::size_t> block_starts; // each block's first record, and one past the last
};

// Robust statistics, shared with the quiet-day curve. The median of `values` (reordered; of an
// even count, the mean of the middle two), NaN when empty.
double median_of(std::vector<double>& values);
// The slope of a line through (x, y) that a few wild points cannot tip: the median of the slopes
// between every two points (Theil and Sen). `slopes` is room it may reuse.
double theil_sen_slope(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& slopes);

// Marks each of `records` (one day's, in time order) in `marks`.
void screen_day(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, screening_room& room);

} // namespace report
