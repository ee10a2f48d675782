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
constexpr int blocks_per_hour = 3600 / level_block_seconds;
constexpr int fewest_runs_in_a_block = 3;
constexpr int fewest_on_a_side = 3; // groups
constexpr int level_group = 5;
constexpr double neighbour_sigmas = 2.0;
constexpr std::size_t neighbour_reach = 3;
constexpr std::size_t step_window = 20; // clean records on either side of a place, twice over
constexpr double step_sigmas = 8.0;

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

// Raw counts, as the log holds them: whole numbers summed as such.
// The records by pointer, not through their vector: a store to a mark (a byte, which may alias
// anything) would make the compiler read the vector's data pointer again at every record.
struct raw_counts {
    using number = std::int32_t;
    using sum = std::int64_t;
    static constexpr std::size_t group = records_per_run; // samples to a run of 5 records
    static constexpr std::int32_t next_to = 5;            // seconds: neighbours nearer than this
    const timed_value* records;
    static constexpr double quantum = 1.0; // the least noise there is: a count
    static constexpr double unit = 1.0;    // of size_of()
    bool missing(std::size_t i) const { return clipped(records[i].value); }
    number value(std::size_t i) const { return records[i].value; }
    static std::int32_t size_of(number difference) { return std::abs(difference); }
};

// Values worked out from the records, NaN where a record has none.
struct worked_values {
    using number = double;
    using sum = double;
    static constexpr std::size_t group = records_per_run;
    static constexpr std::int32_t next_to = 5;
    const double* values;
    double quantum;
    double unit; // the same
    bool missing(std::size_t i) const { return std::isnan(values[i]); }
    number value(std::size_t i) const { return values[i]; }
    std::int32_t size_of(number difference) const
    {
        return static_cast<std::int32_t>(std::min(std::abs(difference) / quantum + 0.5, 1e9));
    }
};

// Runs of 5 records (runs_of()), each a sample: its second and the sum of its values, in counts
// of the sum (one count of a record is 5 of them).
struct run_sums {
    using number = std::int32_t;
    using sum = std::int64_t;
    static constexpr std::size_t group = 1;
    static constexpr std::int32_t next_to = 10; // a run lasts 5.5 s at the logger's cadence
    const timed_value* runs;
    static constexpr double quantum = records_per_run;
    static constexpr double unit = 1.0;
    static bool missing(std::size_t) { return false; }
    number value(std::size_t i) const { return runs[i].value; }
    static std::int32_t size_of(number difference) { return std::abs(difference); }
};

// The noise of one record from the sizes of the steps between neighbouring records (`sizes`: a
// histogram of `count` whole counts): the median of the sizes (of an even count, the middle of
// the two middle ones) / 0.6745 / sqrt(2), the standard deviation of one record.
double noise_of_steps(const std::vector<std::uint32_t>& sizes, std::uint32_t count, double unit)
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
    return (lower + upper) / 2.0 * unit / 0.6745 / std::sqrt(2.0);
}

// One pass over the records, hour by hour and within each hour minute block by minute block:
// the marks of values at the converter's limits, each hour's noise and each block's middle, its
// clean records and where its records start (in `room`).
template <typename Source>
void measure_blocks(const std::vector<timed_value>& records, const Source& source, std::vector<std::uint8_t>& marks,
    screening_room& room)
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
    double* const hour_noise = room.hour_noise;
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
    using number = typename Source::number;
    std::uint8_t* const marked = marks.data();
    std::size_t r = 0;
    for (int hour = 0; hour < 24; ++hour) {
        sizes.assign(largest_size + 1, 0);
        std::uint32_t* const size_counts = sizes.data();
        std::uint32_t count = 0;
        bool before_clean = false;
        std::int32_t before_second = 0;
        number before_value = 0;
        for (int block = hour * blocks_per_hour; block < (hour + 1) * blocks_per_hour; ++block) {
            block_starts[static_cast<std::size_t>(block)] = r;
            means.clear();
            typename Source::sum sum = 0;
            int in_run = 0;
            int clean = 0;
            const std::int32_t block_end = (block + 1) * level_block_seconds;
            for (; r < total && all[r].second < block_end; ++r) {
                const std::int32_t second = all[r].second;
                if (source.missing(r)) {
                    marked[r] = record_clipped;
                    before_clean = false;
                    continue;
                }
                const number value = source.value(r);
                marked[r] = record_clean;
                if (before_clean && second - before_second <= Source::next_to) {
                    ++size_counts[static_cast<std::size_t>(
                        std::min(source.size_of(value - before_value), largest_size))];
                    ++count;
                }
                before_clean = true;
                before_second = second;
                before_value = value;
                ++clean;
                sum += value;
                if (++in_run == static_cast<int>(Source::group)) {
                    means.push_back(static_cast<double>(sum) / Source::group);
                    sum = 0;
                    in_run = 0;
                }
            }
            counts[static_cast<std::size_t>(block)] = clean;
            if (means.size() >= static_cast<std::size_t>(fewest_runs_in_a_block))
                medians[static_cast<std::size_t>(block)] = median_of(means);
        }
        hour_noise[hour] = count < 20 ? not_there : noise_of_steps(sizes, count, source.unit);
    }
    block_starts[blocks_per_day] = r;
    // Records after the day's end (none in a day's records) take part in nothing.
    for (; r < records.size(); ++r)
        marks[r] = source.missing(r) ? record_clipped : record_clean;
    ordered.clear();
    for (int hour = 0; hour < 24; ++hour)
        if (!std::isnan(hour_noise[hour]))
            ordered.push_back(hour_noise[hour]);
    const double day_noise = ordered.empty() ? source.quantum : median_of(ordered);
    for (int hour = 0; hour < 24; ++hour) // at least a count: the converter's step
        hour_noise[hour] = std::max(std::isnan(hour_noise[hour]) ? day_noise : hour_noise[hour], source.quantum);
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
void find_high_blocks(const screening_room& room, std::vector<bool>& high)
{
    const double* const hour_noise = room.hour_noise;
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
template <typename Source>
void mark_bursts(const Source& source, std::vector<std::uint8_t>& marks, const screening_room& room)
{
    const double* const hour_noise = room.hour_noise;
    const std::vector<double>& levels = room.levels;
    const std::vector<std::size_t>& block_starts = room.block_starts;
    for (int block = 0; block < blocks_per_day; ++block) {
        const double level = levels[static_cast<std::size_t>(block)];
        if (std::isnan(level))
            continue;
        const double mark = level + burst_sigmas * hour_noise[block / blocks_per_hour];
        const std::size_t end = block_starts[static_cast<std::size_t>(block) + 1];
        for (std::size_t at = block_starts[static_cast<std::size_t>(block)]; at < end; ++at)
            if (source.value(at) > mark)
                marks[at] |= record_burst;
    }
}

// The neighbours of a burst (within neighbour_reach records) that stand more than
// neighbour_sigmas noise above the level are bursts too: the edges of a burst stand out less.
template <typename Source>
void mark_tails(const std::vector<timed_value>& records, const Source& source, std::vector<std::uint8_t>& marks,
    const screening_room& room)
{
    const double* const hour_noise = room.hour_noise;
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
                && source.value(other) > level + neighbour_sigmas * noise_at(other))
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

namespace {

// Marks a sharp rise followed by a sharp fall of about its size, and what lies between. The records
// looked at are all but the clipped ones and the short bursts (10 records or fewer: spikes, whose
// size says nothing of a level): a longer burst has edges of its own, and a carrier often switches
// when one starts. At each place between two of them, the means of the 20 before and the 20 after
// it, and of the 20 before those and the 20 after those: a step is the jump between the inner two
// less what the outer ones lead up to (a smooth change, absorption or the sky's, leaves nearly
// nothing), known to sqrt(5 / 20) of the noise. A place is a step where that passes 8 times its
// uncertainty (and 8 counts) and is the largest of its run; its four stretches may hold a hole of
// 5 minutes at most. A rise and a later fall of about its size within 30 minutes are a burst:
// they count as one step of what they leave (a burst on top of a carrier switched on leaves the
// carrier). Then each rise is paired with the last fall of 0.5 to 2 times its size before the
// next rise of half its size or more (absorption's sharp onsets, under a carrier, in between).
template <typename Source>
void mark_steps(const std::vector<timed_value>& records, const Source& source, std::vector<std::uint8_t>& marks,
    screening_room& room)
{
    // The records looked at, in runs of 5 (as steady as 5 records, at a fifth of the work): each
    // run's first record, the second it starts at, and the running sum of the runs' means.
    constexpr std::size_t run = Source::group;
    std::vector<std::uint32_t>& starts = room.clean;
    std::vector<std::int32_t>& seconds = room.kept_seconds;
    std::vector<double>& sums = room.sums;
    const std::size_t total = records.size();
    starts.resize(total / run + 1);
    seconds.resize(total / run + 1);
    sums.resize(total / run + 2);
    std::uint32_t* const start_of = starts.data();
    std::int32_t* const second_of_run = seconds.data();
    double* const summed = sums.data();
    const timed_value* const all = records.data();
    const std::uint8_t* const marked = marks.data();
    summed[0] = 0.0;
    std::size_t runs = 0; // whole runs; a last part run left out
    typename Source::sum run_sum = 0;
    std::size_t in_run = 0;
    const auto take = [&](std::size_t i) {
        if (in_run == 0) {
            start_of[runs] = static_cast<std::uint32_t>(i);
            second_of_run[runs] = all[i].second;
        }
        run_sum += source.value(i);
        if (++in_run == run) {
            summed[runs + 1] = summed[runs] + static_cast<double>(run_sum) / run;
            ++runs;
            run_sum = 0;
            in_run = 0;
        }
    };
    constexpr std::size_t shortest_burst
        = (11 + records_per_run / Source::group - 1) / (records_per_run / Source::group);
    for (std::size_t i = 0; i < total;) {
        const std::uint8_t mark = marked[i];
        if ((mark & record_burst) == 0) {
            if ((mark & record_clipped) == 0)
                take(i);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < total && (marked[end] & record_burst) != 0)
            ++end;
        if (end - i >= shortest_burst)
            for (std::size_t at = i; at < end; ++at)
                if ((marked[at] & record_clipped) == 0)
                    take(at);
        i = end;
    }
    constexpr std::size_t k = step_window / records_per_run; // runs of 5 records
    if (runs < 4 * k + 1)
        return;
    const auto mean = [&sums](std::size_t from, std::size_t to) {
        return (sums[to] - sums[from]) / static_cast<double>(to - from);
    };
    // Each hour's mark for the jump times k (never less than a count: a staircase of whole counts
    // without noise is no carrier).
    double marks_by_hour[24];
    for (int hour = 0; hour < 24; ++hour)
        marks_by_hour[hour] = step_sigmas * std::max(room.hour_noise[hour] * std::sqrt(5.0 / (k * run)), source.quantum)
            * static_cast<double>(k);
    // The four stretches span what the logger's cadence takes and a hole of 5 minutes at most;
    // what the sky does over a longer hole is not known.
    constexpr std::int32_t longest_span = static_cast<std::int32_t>(4 * step_window * 11 / 10 + 300);
    struct step {
        std::size_t place; // in the runs
        double size;
    };
    std::vector<step> found;
    step best{0, 0.0};
    const auto close_run = [&] {
        if (best.size != 0.0)
            found.push_back(best);
        best = step{0, 0.0};
    };
    const double* const sum = sums.data();
    const std::int32_t* const second = seconds.data();
    for (std::size_t place = 2 * k; place + 2 * k <= runs; ++place) {
        // k times (after - before) - ((before - first) + (last - after)) / 2, from the sums.
        double jump = 2.0 * (sum[place + k] + sum[place - k]) - 3.0 * sum[place]
            - 0.5 * (sum[place - 2 * k] + sum[place + 2 * k]);
        if (std::abs(jump) < marks_by_hour[std::clamp(second[place] / 3600, 0, 23)]
            || second[place + 2 * k - 1] - second[place - 2 * k] > longest_span)
            jump = 0;
        // A run of places past the mark, one sign: its largest is the step.
        if (jump == 0.0) {
            if (best.size != 0.0)
                close_run();
            continue;
        }
        jump /= static_cast<double>(k);
        if (best.size != 0.0 && (jump > 0) != (best.size > 0))
            close_run();
        if (std::abs(jump) > std::abs(best.size))
            best = step{place, jump};
    }
    close_run();
    // A step of size C also gives -C/2 at 4 runs on either side (where the outer means see it):
    // those are not steps of their own.
    std::vector<step> steps;
    for (std::size_t at = 0; at < found.size(); ++at) {
        bool echo = false;
        for (std::size_t other = at > 2 ? at - 2 : 0; other < std::min(found.size(), at + 3); ++other)
            echo = echo
                || ((found[other].size > 0) != (found[at].size > 0)
                    && std::abs(static_cast<double>(found[other].place) - static_cast<double>(found[at].place))
                        <= static_cast<double>(k + 1)
                    && std::abs(found[other].size) >= 1.5 * std::abs(found[at].size));
        if (!echo)
            steps.push_back(found[at]);
    }
    found.swap(steps);
    // A burst: a rise and, within 30 minutes, a fall of 0.5 to 2 times its size (what lies between,
    // a flickering burst's ups and downs, left aside). It counts as one step of what it leaves: the
    // level of the 20 records after it less that of the 20 before it, a run away from its edges (a
    // burst on top of a carrier switched on leaves the carrier).
    const auto second_of = [&](const step& each) { return second[each.place]; };
    const auto noise_at = [&](const step& each) {
        return std::max(
            room.hour_noise[std::clamp(second_of(each) / 3600, 0, 23)] * std::sqrt(5.0 / (k * run)), source.quantum);
    };
    const auto matches = [](double rise, double fall) { return -fall >= 0.5 * rise && -fall <= 2.0 * rise; };
    std::vector<step> merged;
    std::vector<std::size_t> open; // rises in `merged` not yet closed
    for (const step& each : found) {
        if (each.size > 0) {
            open.push_back(merged.size());
            merged.push_back(each);
            continue;
        }
        std::size_t depth = open.size();
        while (depth > 0 && second_of(each) - second_of(merged[open[depth - 1]]) <= 1800
            && !matches(merged[open[depth - 1]].size, each.size))
            --depth;
        if (depth == 0 || second_of(each) - second_of(merged[open[depth - 1]]) > 1800) {
            merged.push_back(each);
            continue;
        }
        const step rise = merged[open[depth - 1]];
        merged.resize(open[depth - 1]);
        open.resize(depth - 1);
        // A run away from either edge, which a run may straddle.
        const std::size_t before_end = rise.place >= 1 ? rise.place - 1 : 0;
        const std::size_t before = before_end >= k ? before_end - k : 0;
        const std::size_t after_start = std::min(each.place + 1, runs);
        const std::size_t after = std::min(after_start + k, runs);
        if (before >= before_end || after_start >= after)
            continue;
        const double left = mean(after_start, after) - mean(before, before_end);
        if (std::abs(left) >= step_sigmas * noise_at(rise)) {
            if (left > 0)
                open.push_back(merged.size());
            merged.push_back(step{rise.place, left});
        }
    }
    for (std::size_t rise = 0; rise < merged.size(); ++rise) {
        if (merged[rise].size <= 0)
            continue;
        std::size_t fall = merged.size();
        for (std::size_t other = rise + 1;
             other < merged.size() && (merged[other].size < 0 || merged[other].size < 0.5 * merged[rise].size); ++other)
            if (matches(merged[rise].size, merged[other].size))
                fall = other;
        if (fall == merged.size())
            continue;
        for (std::uint32_t i = starts[merged[rise].place]; i < starts[merged[fall].place]; ++i)
            marks[i] |= record_stepped;
    }
}

template <typename Source>
void screen(const std::vector<timed_value>& records, const Source& source, std::vector<std::uint8_t>& marks,
    screening_room& room)
{
    measure_blocks(records, source, marks, room);
    // The level at each block, twice: the second time without the blocks the first found high.
    std::vector<bool> high(blocks_per_day, false);
    work_out_levels(room, high);
    find_high_blocks(room, high);
    work_out_levels(room, high);
    mark_bursts(source, marks, room);
    mark_tails(records, source, marks, room);
    mark_steps(records, source, marks, room);
}

} // namespace

void screen_day(const std::vector<timed_value>& records, std::vector<std::uint8_t>& marks, screening_room& room)
{
    screen(records, raw_counts{records.data()}, marks, room);
}

void screen_values(const std::vector<timed_value>& records, const std::vector<double>& values, double quantum,
    std::vector<std::uint8_t>& marks, screening_room& room)
{
    screen(records, worked_values{values.data(), quantum, quantum}, marks, room);
}

void runs_of(const std::vector<timed_value>& records, std::vector<timed_value>& runs)
{
    runs.clear();
    runs.reserve(records.size() / records_per_run + 1);
    std::int32_t sum = 0;
    int in_run = 0;
    std::int32_t first = 0;
    std::int32_t before = 0;
    for (const timed_value& record : records) {
        if (clipped(record.value)) {
            in_run = 0;
            continue;
        }
        if (in_run > 0 && record.second - before > raw_counts::next_to)
            in_run = 0; // a hole: the part run is left out
        if (in_run == 0) {
            first = record.second;
            sum = 0;
        }
        sum += record.value;
        before = record.second;
        if (++in_run == records_per_run) {
            runs.push_back(timed_value{first, sum});
            in_run = 0;
        }
    }
}

void screen_runs(const std::vector<timed_value>& runs, std::vector<std::uint8_t>& marks, screening_room& room)
{
    screen(runs, run_sums{runs.data()}, marks, room);
}

} // namespace report
