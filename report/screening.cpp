// Screening a day's records; see screening.h.
#include "screening.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace report {

namespace {

constexpr double not_there = std::numeric_limits<double>::quiet_NaN();
constexpr int blocks_per_day = 86400 / level_block_seconds;
constexpr int blocks_per_hour = 3600 / level_block_seconds;
constexpr int records_per_run = 5;
constexpr int fewest_runs_in_a_block = 3;
constexpr int fewest_on_a_side = 3; // groups
constexpr int level_group = 5;
constexpr double neighbour_sigmas = 2.0;
constexpr std::size_t neighbour_reach = 3;

// A line through (x, y) that a few wild points cannot tip, taken at x = 0: the Theil-Sen slope,
// then the median of what it leaves.
double trend_back_to_zero(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& slopes)
{
    const double slope = theil_sen_slope(x, y, slopes);
    slopes.clear();
    for (std::size_t i = 0; i < x.size(); ++i)
        slopes.push_back(y[i] - slope * x[i]);
    return median_of(slopes);
}

bool clipped(std::int32_t value)
{
    return value <= lowest_count || value >= highest_count;
}

// Each hour's noise: the standard deviation of one record (see measure_blocks).
using hour_noises = std::array<double, 24>;

// The noise of one record from the sizes of the steps between neighbouring records (`sizes`: a
// histogram of `count` whole counts): the median of the sizes (of an even count, the middle of
// the two middle ones) / 0.6745 / sqrt(2), the standard deviation of one record.
double noise_of_steps(const std::vector<std::uint32_t>& sizes, std::uint32_t count)
{
    const std::uint32_t lower_rank = (count - 1) / 2;
    const std::uint32_t upper_rank = count / 2;
    std::uint32_t seen = 0;
    double lower = -1;
    double upper = 0;
    for (std::size_t size = 0; size < sizes.size(); ++size) {
        seen += sizes[size];
        if (lower < 0 && seen > lower_rank)
            lower = static_cast<double>(size);
        if (seen > upper_rank) {
            upper = static_cast<double>(size);
            break;
        }
    }
    return (lower + upper) / 2.0 / 0.6745 / std::sqrt(2.0);
}

// One pass over the records, hour by hour and within each hour minute block by minute block:
// the marks of values at the converter's limits, each hour's noise and each block's middle, its
// clean records and where its records start (in `room`).
void measure_blocks(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, screening_room& room,
    hour_noises& hour_noise)
{
    // The noise, hour by hour: the spread of the differences of neighbouring records (a burst's
    // edges are a few differences among thousands), as the standard deviation of one record. The
    // differences are whole counts: the median of their sizes from a histogram (sizes past its
    // end counted in its last place, which only a median of bursts would reach).
    //
    // Each 1-minute block's middle: the median of the means of its runs of 5 clean records (known
    // as well as the median of its records, at a fraction of the work; a spike spoils only its
    // own run).
    marks.resize(records.size());
    std::vector<double>& ordered = room.ordered;
    constexpr std::int32_t largest_size = 1023;
    std::vector<std::uint32_t>& sizes = room.sizes;
    std::vector<double>& medians = room.block_medians;
    medians.assign(blocks_per_day, not_there);
    std::vector<int>& counts = room.block_counts;
    counts.assign(blocks_per_day, 0);
    std::vector<std::size_t>& block_starts = room.block_starts;
    block_starts.assign(blocks_per_day + 1, records.size());
    std::vector<double>& means = ordered;
    // The loop keeps the record before in registers: whether it was clean, in this hour, and
    // its time and value.
    const timed_value* const all = records.data();
    const std::size_t total = records.size();
    std::uint8_t* const marked = marks.data();
    std::size_t r = 0;
    for (int hour = 0; hour < 24; ++hour) {
        sizes.assign(largest_size + 1, 0);
        std::uint32_t* const size_counts = sizes.data();
        std::uint32_t count = 0;
        bool before_clean = false;
        std::int32_t before_second = 0;
        std::int32_t before_value = 0;
        for (int block = hour * blocks_per_hour; block < (hour + 1) * blocks_per_hour; ++block) {
            block_starts[static_cast<std::size_t>(block)] = r;
            means.clear();
            std::int64_t sum = 0;
            int in_run = 0;
            int clean = 0;
            const std::int32_t block_end = (block + 1) * level_block_seconds;
            for (; r < total && all[r].second < block_end; ++r) {
                const std::int32_t second = all[r].second;
                const std::int32_t value = all[r].value;
                if (clipped(value)) {
                    marked[r] = record_clipped;
                    before_clean = false;
                    continue;
                }
                marked[r] = record_clean;
                if (before_clean && second - before_second <= 5) {
                    ++size_counts[static_cast<std::size_t>(std::min(std::abs(value - before_value), largest_size))];
                    ++count;
                }
                before_clean = true;
                before_second = second;
                before_value = value;
                ++clean;
                sum += value;
                if (++in_run == records_per_run) {
                    means.push_back(static_cast<double>(sum) / records_per_run);
                    sum = 0;
                    in_run = 0;
                }
            }
            counts[static_cast<std::size_t>(block)] = clean;
            if (means.size() >= static_cast<std::size_t>(fewest_runs_in_a_block))
                medians[static_cast<std::size_t>(block)] = median_of(means);
        }
        hour_noise[hour] = count < 20 ? not_there : noise_of_steps(sizes, count);
    }
    block_starts[blocks_per_day] = r;
    // Records after the day's end (none in a day's records) take part in nothing.
    for (; r < records.size(); ++r)
        marks[r] = clipped(records[r].value) ? record_clipped : record_clean;
    ordered.clear();
    for (const double noise : hour_noise)
        if (!std::isnan(noise))
            ordered.push_back(noise);
    const double day_noise = ordered.empty() ? 1.0 : median_of(ordered);
    for (double& noise : hour_noise)
        noise = std::max(std::isnan(noise) ? day_noise : noise, 1.0); // a count: the converter's step
}

// The level at each block (in room.levels), leaving out the blocks marked `high`. Blocks in groups
// of level_group share a level: the median of the groups' middles (each the median of its blocks')
// on either side, reaching from the group's ends.
void work_out_levels(screening_room& room, const std::vector<bool>& high)
{
    const std::vector<double>& medians = room.block_medians;
    std::vector<double>& levels = room.levels;
    std::vector<double>& ordered = room.ordered;
    std::vector<double>& group_middles = room.group_middles;
    constexpr int groups = blocks_per_day / level_group;
    constexpr int reach_groups = level_reach_blocks / level_group;
    group_middles.assign(groups, not_there);
    for (int group = 0; group < groups; ++group) {
        ordered.clear();
        for (int block = group * level_group; block < (group + 1) * level_group; ++block)
            if (!std::isnan(medians[static_cast<std::size_t>(block)]) && !high[static_cast<std::size_t>(block)])
                ordered.push_back(medians[static_cast<std::size_t>(block)]);
        group_middles[static_cast<std::size_t>(group)] = ordered.size() >= 2 ? median_of(ordered) : not_there;
    }
    levels.assign(blocks_per_day, not_there);
    std::vector<double>& steps = room.steps;
    // The groups' middles on one side of `group` (0 before, 1 after) in `ordered`, and how far
    // each lies from it in `steps`; false when too few.
    const auto collect = [&](int group, int side) {
        ordered.clear();
        steps.clear();
        for (int step = 1; step <= reach_groups; ++step) {
            const int other = side == 0 ? group - step : group + step;
            if (other >= 0 && other < groups && !std::isnan(group_middles[static_cast<std::size_t>(other)])) {
                ordered.push_back(group_middles[static_cast<std::size_t>(other)]);
                steps.push_back(side == 0 ? -step : step);
            }
        }
        return ordered.size() >= static_cast<std::size_t>(fewest_on_a_side);
    };
    for (int group = 0; group < groups; ++group) {
        double side_levels[2] = {not_there, not_there};
        for (int side = 0; side < 2; ++side)
            if (collect(group, side))
                side_levels[side] = median_of(ordered);
        double level = not_there;
        if (!std::isnan(side_levels[0]) && !std::isnan(side_levels[1])) {
            level = std::max(side_levels[0], side_levels[1]);
        } else {
            // One side only (the day's edge, a hole): where the sky falls towards that side,
            // its median lies below here, so take that side's trend back to here as well.
            for (int side = 0; side < 2; ++side)
                if (!std::isnan(side_levels[side]) && collect(group, side))
                    level = std::max(side_levels[side], trend_back_to_zero(steps, ordered, room.slopes));
        }
        for (int block = group * level_group; block < (group + 1) * level_group; ++block)
            levels[static_cast<std::size_t>(block)] = level;
    }
}

// The blocks whose middle stands more than burst_sigmas noise above the level.
void find_high_blocks(const screening_room& room, const hour_noises& hour_noise, std::vector<bool>& high)
{
    const std::vector<double>& medians = room.block_medians;
    const std::vector<double>& levels = room.levels;
    const std::vector<int>& counts = room.block_counts;
    for (int block = 0; block < blocks_per_day; ++block) {
        const double median = medians[static_cast<std::size_t>(block)];
        const double level = levels[static_cast<std::size_t>(block)];
        if (std::isnan(median) || std::isnan(level))
            continue;
        // The median of n records is known to about 1.25 noise / sqrt(n).
        const double noise = hour_noise[block * level_block_seconds / 3600] * 1.2533
            / std::sqrt(static_cast<double>(counts[static_cast<std::size_t>(block)]));
        high[static_cast<std::size_t>(block)] = median > level + burst_sigmas * noise;
    }
}

// Each record against its block's level: more than burst_sigmas noise above it is a burst. A
// record at the converter's top limit far above the level is a burst as well as clipped. Block
// by block, with the block's mark worked out once.
void mark_bursts(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, const screening_room& room,
    const hour_noises& hour_noise)
{
    const std::vector<double>& levels = room.levels;
    const std::vector<std::size_t>& block_starts = room.block_starts;
    for (int block = 0; block < blocks_per_day; ++block) {
        const double level = levels[static_cast<std::size_t>(block)];
        if (std::isnan(level))
            continue;
        const double mark = level + burst_sigmas * hour_noise[block / blocks_per_hour];
        const std::size_t end = block_starts[static_cast<std::size_t>(block) + 1];
        for (std::size_t at = block_starts[static_cast<std::size_t>(block)]; at < end; ++at)
            if (records[at].value > mark)
                marks[at] |= record_burst;
    }
}

// The neighbours of a burst (within neighbour_reach records) that stand more than
// neighbour_sigmas noise above the level are bursts too: the edges of a burst stand out less.
void mark_tails(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, const screening_room& room,
    const hour_noises& hour_noise)
{
    const std::vector<double>& levels = room.levels;
    const auto level_at
        = [&](std::size_t i) { return levels[static_cast<std::size_t>(records[i].second / level_block_seconds)]; };
    const auto noise_at = [&](std::size_t i) { return hour_noise[records[i].second / 3600]; };
    // Going forward, a burst's slow tail is followed as long as it stays above the lower mark.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if ((marks[i] & record_burst) == 0)
            continue;
        const std::size_t from = i >= neighbour_reach ? i - neighbour_reach : 0;
        const std::size_t to = std::min(records.size(), i + neighbour_reach + 1);
        for (std::size_t other = from; other < to; ++other) {
            const double level = level_at(other);
            if (marks[other] == record_clean && !std::isnan(level)
                && records[other].value > level + neighbour_sigmas * noise_at(other))
                marks[other] = record_burst;
        }
    }
}

} // namespace

double median_of(std::vector<double>& values)
{
    if (values.empty())
        return not_there;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle))) / 2.0;
}

double theil_sen_slope(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& slopes)
{
    slopes.clear();
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j)
            if (x[j] != x[i])
                slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
    return slopes.empty() ? 0.0 : median_of(slopes);
}

void screen_day(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, screening_room& room)
{
    hour_noises hour_noise;
    measure_blocks(records, marks, room, hour_noise);
    // The level at each block, twice: the second time without the blocks the first found high.
    std::vector<bool> high(blocks_per_day, false);
    work_out_levels(room, high);
    find_high_blocks(room, hour_noise, high);
    work_out_levels(room, high);
    mark_bursts(records, marks, room, hour_noise);
    mark_tails(records, marks, room, hour_noise);
}

} // namespace report
