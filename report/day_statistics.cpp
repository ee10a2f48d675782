// Each UTC day's figures; see day_statistics.h.
#include "day_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

namespace report {

double coverage_percent(std::int64_t records)
{
    // A whole day at the nominal cadence holds 86400 / 1.1 ≈ 78545.5 records, so 39273 records
    // give about 50.0 and a day with a faster clock can go above 100.
    return static_cast<double>(records) * 100.0 / (static_cast<double>(seconds_per_day) / cadence_seconds);
}

std::string median_text(double median)
{
    char text[32];
    // A median is a whole value or the mean of two whole values, so one decimal always shows it
    // exactly: 12.0 prints as 12 and 12.5 as 12.5.
    if (median == std::floor(median))
        std::snprintf(text, sizeof text, "%.0f", median);
    else
        std::snprintf(text, sizeof text, "%.1f", median);
    return text;
}

std::string summary_header()
{
    char text[128];
    // The column widths here must match those of summary_line, so that each figure sits under its
    // name.
    std::snprintf(text, sizeof text, "%-10s %8s %16s %5s %13s %6s %8s %6s", "day", "records", "coverage_percent",
        "gaps", "longest_gap_s", "min", "median", "max");
    return text;
}

std::string summary_line(const day_figures& figures)
{
    char text[192];
    // A day without records still prints its gaps, but min, median and max mean nothing and show
    // as '-'.
    if (figures.records == 0) {
        std::snprintf(text, sizeof text, "%-10s %8d %16.1f %5lld %13lld %6s %8s %6s", day_name(figures.day).c_str(), 0,
            0.0, static_cast<long long>(figures.gaps), static_cast<long long>(figures.longest_gap), "-", "-", "-");
        return text;
    }
    std::snprintf(text, sizeof text, "%-10s %8lld %16.1f %5lld %13lld %6d %8s %6d", day_name(figures.day).c_str(),
        static_cast<long long>(figures.records), coverage_percent(figures.records),
        static_cast<long long>(figures.gaps), static_cast<long long>(figures.longest_gap), figures.min,
        median_text(figures.median).c_str(), figures.max);
    return text;
}

std::string summary_unit_header()
{
    return " unit         simulated";
}

std::string summary_unit_columns(std::string serial, bool simulated)
{
    if (serial.empty())
        serial = "-";
    // The unit history holds no control characters: a space is the only blank a serial can hold.
    std::replace(serial.begin(), serial.end(), ' ', '_');
    // Left-aligned under the header; the last column unpadded, so no line ends in blanks.
    if (serial.size() < 12)
        serial.append(12 - serial.size(), ' ');
    return " " + serial + " " + (simulated ? "SIMULATED" : "-");
}

double value_histogram::median(std::int64_t total, std::int32_t low, std::int32_t high) const
{
    // Worked example: total 4 with values 3, 5, 7, 9 gives ranks 1 and 2; the running count first
    // passes 1 at 5 and passes 2 at 7, so the result is 6. With an odd total both ranks are the
    // same and the middle value is returned whole.
    if (total <= 0)
        return 0;
    // The values at 0-based ranks (total - 1) / 2 and total / 2.
    const std::int64_t lower_rank = (total - 1) / 2;
    const std::int64_t upper_rank = total / 2;
    std::int64_t seen = 0;
    std::int32_t lower = low;
    bool lower_found = false;
    for (std::int32_t value = low; value <= high; ++value) {
        // The offset of 32768 maps the 16-bit range -32768..32767 onto the indices 0..65535.
        seen += counts_[static_cast<std::size_t>(value + 32768)];
        if (!lower_found && seen > lower_rank) {
            lower = value;
            lower_found = true;
        }
        if (seen > upper_rank)
            return (static_cast<double>(lower) + static_cast<double>(value)) / 2.0;
    }
    // Reached only when [low, high] holds fewer than `total` counts.
    return lower;
}

void value_histogram::clear(std::int32_t low, std::int32_t high)
{
    // An empty run still has min INT32_MAX and max INT32_MIN, which lands here and clears nothing.
    if (low > high)
        return;
    std::fill(counts_.begin() + (low + 32768), counts_.begin() + (high + 32768 + 1), 0u);
}

void day_table_builder::start_run(std::int64_t time, std::int64_t offset)
{
    // first_time_ is taken only from the very first record of the builder, for absorb() to measure
    // the gap at the join.
    if (days_.empty() && run_.records == 0)
        first_time_ = time;
    // The previous run has to be stored before run_ is overwritten; its values are still in the
    // histogram.
    close_run();
    const std::int64_t day = day_of(time);
    run_ = day_figures{
        day, 0, 0, 0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0};
    run_begin_ = day_start(day);
    run_end_ = day_start(day + 1);
    run_first_offset_ = offset;
}

void day_table_builder::close_run()
{
    // Nothing to store before the first record, when run_ is the empty initial run.
    if (run_.records == 0)
        return;
    const auto known = index_.find(run_.day);
    if (known == index_.end()) {
        // On overflow the run is dropped, but the histogram is still cleared below so the next run
        // starts from zero.
        if (days_.size() >= most_days) {
            overflowed_ = true;
        } else {
            day_entry entry;
            entry.figures = run_;
            // The histogram holds exactly this run's values here, so this is the day's exact
            // median.
            entry.figures.median = histogram_.median(run_.records, run_.min, run_.max);
            entry.first_offset = run_first_offset_;
            entry.last_offset = run_last_offset_;
            index_.emplace(run_.day, days_.size());
            days_.push_back(entry);
        }
    } else {
        // The day was met before: its counts merge, but its median needs all its values at once,
        // so finish() reads its part of the file again.
        day_entry& entry = days_[known->second];
        day_figures& figures = entry.figures;
        figures.records += run_.records;
        figures.gaps += run_.gaps;
        figures.longest_gap = std::max(figures.longest_gap, run_.longest_gap);
        figures.min = std::min(figures.min, run_.min);
        figures.max = std::max(figures.max, run_.max);
        entry.last_offset = run_last_offset_;
        entry.scattered = true;
    }
    // Clearing just [min, max] empties the histogram, since every value of the run lies in that
    // range.
    histogram_.clear(run_.min, run_.max);
    run_.records = 0;
}

void day_table_builder::note_gap(std::int64_t day, std::int64_t step)
{
    const auto known = index_.find(day);
    // A gap on a day not yet stored is dropped.
    if (known == index_.end())
        return;
    day_figures& figures = days_[known->second].figures;
    ++figures.gaps;
    figures.longest_gap = std::max(figures.longest_gap, step);
}

void day_table_builder::absorb(day_table_builder& later)
{
    // Both builders close their runs first, so that every record is in days_ before the days are
    // merged.
    close_run();
    later.close_run();
    if (!later.days_.empty() && !days_.empty()) {
        const std::int64_t step = later.first_time_ - previous_time_;
        if (step > gap_seconds) {
            // The gap at the join between the two parts is counted like any other: on its day, or
            // cut at midnight by finish() when it crosses one.
            if (day_of(later.first_time_) == day_of(previous_time_))
                note_gap(day_of(previous_time_), step);
            else
                midnight_gaps_.push_back({previous_time_, later.first_time_});
        }
    }
    midnight_gaps_.insert(midnight_gaps_.end(), later.midnight_gaps_.begin(), later.midnight_gaps_.end());
    for (const day_entry& entry : later.days_) {
        const auto known = index_.find(entry.figures.day);
        if (known == index_.end()) {
            if (days_.size() >= most_days) {
                overflowed_ = true;
                return;
            }
            index_.emplace(entry.figures.day, days_.size());
            days_.push_back(entry);
            continue;
        }
        day_entry& mine = days_[known->second];
        day_figures& figures = mine.figures;
        figures.records += entry.figures.records;
        figures.gaps += entry.figures.gaps;
        figures.longest_gap = std::max(figures.longest_gap, entry.figures.longest_gap);
        figures.min = std::min(figures.min, entry.figures.min);
        figures.max = std::max(figures.max, entry.figures.max);
        // The merged day spans both parts, from this part's first offset to the later part's last,
        // so the rereading in finish() covers every one of its records.
        mine.last_offset = entry.last_offset;
        mine.scattered = true;
    }
    if (!later.days_.empty())
        previous_time_ = later.previous_time_;
    overflowed_ = overflowed_ || later.overflowed_;
}

std::vector<day_figures> day_table_builder::finish(std::int64_t first_listed, std::int64_t last_listed)
{
    close_run();
    // The run goes back to its empty state, as at construction.
    run_begin_ = std::numeric_limits<std::int64_t>::max();
    run_end_ = std::numeric_limits<std::int64_t>::min();
    previous_time_ = std::numeric_limits<std::int64_t>::max() / 2;

    // Days found in more than one place: read from their first record to their last once more,
    // counting only their own values. Lines rejected here were counted the first time.
    for (day_entry& entry : days_) {
        if (!entry.scattered)
            continue;
        // The rereading's rejected lines go to a throwaway list, since they were already counted
        // on the first pass.
        rejected_lines counted_before;
        const std::int64_t day = entry.figures.day;
        scan_forward(
            log_, scan_start{entry.first_offset, 0}, counted_before, [&](const record& found, std::int64_t offset) {
                // Stops at the first line past the day's last record; the records of other days
                // met in between are skipped.
                if (offset > entry.last_offset)
                    return false;
                if (day_of(found.time) == day)
                    histogram_.add(found.value);
                return true;
            });
        // figures.records is the sum over all the day's runs, which is the number of values just
        // added.
        entry.figures.median = histogram_.median(entry.figures.records, entry.figures.min, entry.figures.max);
        histogram_.clear(entry.figures.min, entry.figures.max);
    }

    // Cutting the midnight gaps may itself set overflowed_, so it comes before the check.
    split_midnight_gaps(first_listed, last_listed);
    if (overflowed_)
        return {};

    std::vector<day_figures> table;
    table.reserve(days_.size());
    for (const day_entry& entry : days_)
        table.push_back(entry.figures);
    // days_ is in the order the days were first met, with days without records appended at the
    // end, hence the sort.
    std::sort(table.begin(), table.end(), [](const day_figures& a, const day_figures& b) { return a.day < b.day; });
    return table;
}

void day_table_builder::split_midnight_gaps(std::int64_t first_listed, std::int64_t last_listed)
{
    if (days_.empty())
        return;
    std::int64_t first_day = days_.front().figures.day;
    std::int64_t last_day = first_day;
    for (const day_entry& entry : days_) {
        first_day = std::min(first_day, entry.figures.day);
        last_day = std::max(last_day, entry.figures.day);
    }
    first_day = std::max(first_day, first_listed);
    last_day = std::min(last_day, last_listed);
    // Example: days 10 to 100009 span 100000 days and overflow, while days 10 to 100008 do not.
    if (last_day - first_day >= static_cast<std::int64_t>(most_days)) {
        overflowed_ = true;
        return;
    }
    // Days without records: listed all the same, their time is all gap.
    for (std::int64_t day = first_day; day <= last_day; ++day) {
        if (index_.contains(day))
            continue;
        day_entry entry;
        entry.figures = day_figures{day, 0, 0, 0, 0, 0, 0};
        index_.emplace(day, days_.size());
        days_.push_back(entry);
    }
    // Each day a gap touches counts the part of it that lies in that day; a part that ends at
    // midnight exactly leaves the next day untouched.
    for (const gap& each : midnight_gaps_) {
        const std::int64_t last = std::min(day_of(each.before), last_day);
        for (std::int64_t day = std::max(day_of(each.after), first_day); day <= last; ++day) {
            // Example: a gap from 23:00 on day 10 to 01:00 on day 12 gives 3600 s to day 10, 86400
            // s to day 11 and 3600 s to day 12. A gap ending at midnight exactly gives 0 to the
            // next day and is not noted.
            const std::int64_t part = std::min(each.before, day_start(day + 1)) - std::max(each.after, day_start(day));
            if (part > 0)
                note_gap(day, part);
        }
    }
    midnight_gaps_.clear();
}

std::optional<std::vector<day_figures>> summarise_whole_log(const log_file& log, rejected_lines& rejected)
{
    // Below this, one reader thread a little ahead of the parsing does as well.
    constexpr std::int64_t two_parts_from = 4 << 20;
    day_table_builder first(log);
    // Each part watches its own order; where the second starts is held against the first's end.
    struct part_order {
        order_watch watch;
        std::optional<order_break> broken;
        std::optional<located_record> first;
        std::int64_t first_offset = 0;
    };
    part_order first_order;
    part_order second_order;
    const auto into = [](day_table_builder& builder, part_order& order) {
        return [&builder, &order](const record_batch& batch) {
            if (!order.first && batch.size > 0) {
                order.first = batch.records[0];
                order.first_offset = batch.offset_of(0);
            }
            if (!order.broken && order.watch.find(batch) < batch.size)
                order.broken = order.watch.where();
            return builder.add_batch(batch);
        };
    };
    // A machine with one processor gains nothing from a second thread.
    if (log.size() < two_parts_from || std::thread::hardware_concurrency() == 1) {
        scan_batches(log, scan_start{}, rejected, into(first, first_order));
    } else {
        // The second part starts at a line start near the middle, so that no line is split between
        // the two threads.
        const std::int64_t middle = line_start_from(log, log.size() / 2);
        day_table_builder second(log);
        rejected_lines second_rejected;
        std::exception_ptr failure;
        std::thread other([&] {
            try {
                scan_batches(log, scan_start{middle, 1}, second_rejected, into(second, second_order), false);
            } catch (...) {
                // The thread stores the exception and the main thread rethrows it after join(),
                // since destroying a joinable std::thread calls std::terminate.
                failure = std::current_exception();
            }
        });
        scan_outcome outcome;
        try {
            outcome = scan_batches(log, scan_start{0, 1, middle}, rejected, into(first, first_order), false);
        } catch (...) {
            // The second thread must be joined before the first part's exception leaves this
            // scope.
            other.join();
            throw;
        }
        other.join();
        if (failure)
            std::rethrow_exception(failure);
        // The second part's rejected lines are taken with the first part's line count, so that
        // they are numbered as in the file.
        rejected.append(second_rejected, outcome.lines);
        first.absorb(second);
        // Each part watched only its own order, so a step back at the join is found here: the
        // second part's first time stamp lies more than clock_step_tolerance before the first
        // part's latest.
        if (!first_order.broken && second_order.first
            && second_order.first->time < first_order.watch.latest() - clock_step_tolerance)
            first_order.broken
                = order_break{second_order.first_offset, first_order.watch.latest(), second_order.first->time};
        // Breaks are tried in file order (first part, then the join, then the second part), so the
        // earliest break is the one kept.
        if (!first_order.broken)
            first_order.broken = second_order.broken;
    }
    if (first_order.broken)
        rejected.note_order_break(*first_order.broken);
    // add_batch stopped the reading on overflow; finish() is checked again because the span of
    // days it lists can overflow too.
    if (first.overflowed())
        return std::nullopt;
    std::vector<day_figures> table = first.finish();
    if (first.overflowed())
        return std::nullopt;
    return table;
}

} // namespace report
