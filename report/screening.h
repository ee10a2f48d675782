// Screening a day's records before they are binned: values at the converter's limits (the input
// clipped), short bursts above the quiet level (interference, spikes, solar radio bursts,
// scintillation peaks) and stretches between a sharp rise and a sharp fall (a carrier switched on
// and off) are marked, so that they take no part in the quiet-day curve and the absorption says
// where they were. Used by the quiet-day curve for every day it reads, on raw counts, and for the
// day itself once more on its distance from the curve.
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
//
// A step is a jump between the means of the 20 records either side of a place that the records
// further out do not lead up to: the sky and absorption change smoothly, a transmitter switches.
// A sharp rise followed by a sharp fall of about its size marks what lies between as stepped:
// a carrier of any length, which the local level (made of the carrier itself in its middle)
// cannot see. Whether it stood above the quiet sky only the curve can tell.
#pragma once

#include <cstdint>
#include <vector>

namespace report {

inline constexpr std::int32_t lowest_count = -32768;
inline constexpr std::int32_t highest_count = 32767;
inline constexpr double burst_sigmas = 5.0;
inline constexpr int level_block_seconds = 60;
inline constexpr int level_reach_blocks = 45; // the level's reach on either side, in blocks
inline constexpr int blocks_per_day = 86400 / level_block_seconds;

// What screening found in a record: nothing, or any of these.
enum record_mark : std::uint8_t {
    record_clean = 0,
    record_clipped = 1, // at the converter's limits
    record_burst = 2,   // a spike or burst above the local quiet level
    record_stepped = 4, // between a sharp rise and a sharp fall back: perhaps a carrier
};

// A record of one UTC day: seconds since its 00:00 UTC, and the raw value.
struct timed_value {
    std::int32_t second;
    std::int32_t value;
};

// Room reused from day to day, and what a screening leaves for its caller: each 1-minute block's
// middle (NaN without enough records) and the local level there.
struct screening_room {
    std::vector<double> block_medians;
    std::vector<int> block_counts;
    std::vector<double> levels;
    std::vector<double> group_middles;
    std::vector<double> steps;
    std::vector<double> slopes;
    std::vector<double> ordered;
    std::vector<std::uint32_t> sizes;
    std::vector<std::size_t> block_starts;  // each block's first record, and one past the last
    std::vector<std::uint32_t> clean;       // the records' places the steps look at
    std::vector<double> sums;               // their values' running sums
    std::vector<std::int32_t> kept_seconds; // and seconds
    double hour_noise[24] = {};             // the noise of a record, hour by hour
};

// Robust statistics, shared with the quiet-day curve. The median of `values` (reordered; of an
// even count, the mean of the middle two), NaN when empty.
double median_of(std::vector<double>& values);
// The slope of a line through (x, y) that a few wild points cannot tip: the median of the slopes
// between every two points (Theil and Sen). `slopes` is room it may reuse.
double theil_sen_slope(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& slopes);

// Marks each of `records` (one day's, in time order) in `marks`: clipped, burst, stepped.
void screen_day(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, screening_room& room);

// A day that only makes a quiet-day curve needs no mark on each record: it is screened in runs of 5
// records, each run a sample (its first record's second, and the sum of its 5 values), at a fifth
// of the work. A run is made of records in a row, none at the converter's limits and none more
// than 5 s after the one before; what is left over at a hole or a limit makes no run.
inline constexpr int records_per_run = 5;
void runs_of(const std::vector<timed_value>& records, std::vector<timed_value>& runs);
// Marks each run as screen_day marks a record (never clipped): the level, the noise and the steps
// as of runs; a run holding a spike is a burst.
void screen_runs(const std::vector<timed_value>& runs, std::vector<std::uint8_t>& marks, screening_room& room);

// The same for values worked out from the records (their distance from the quiet-day curve, say):
// `values[i]` is record i's, NaN where it has none (clipped), `quantum` the smallest step the
// values take (one count in their unit), the least noise there can be. Marks clipped, burst and
// stepped as screen_day does; `room` keeps the blocks' middles and levels and the hours' noise.
void screen_values(const std::vector<timed_value>& records, const std::vector<double>& values, double quantum,
    std::vector<std::uint8_t>& marks, screening_room& room);

} // namespace report
