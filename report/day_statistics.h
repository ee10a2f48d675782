// The figures of each UTC day that `summary` prints and every plot's title and index carry:
// records, coverage, gaps, and the exact minimum, median and maximum of the raw values. Built
// from records in file order, whatever order their time stamps are in.
#pragma once

#include "civil_time.h"
#include "log_reading.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace report {

// The logger's nominal cadence: one record per block of 1 s and pause of 0.1 s.
inline constexpr double cadence_seconds = 1.1;

struct day_figures {
    std::int64_t day = 0;
    std::int64_t records = 0;
    // Neighbouring records more than gap_seconds apart make a gap; one that crosses midnight is
    // cut there and each day counts its own part, so a day without records has one gap of 86400 s.
    std::int64_t gaps = 0;
    std::int64_t longest_gap = 0; // seconds of the longest gap's part on this day
    std::int32_t min = 0;         // min, median and max mean nothing when records is 0
    std::int32_t max = 0;
    double median = 0; // of an even count, the mean of the two middle values
};

// Records as a percentage of the records a whole day at the nominal cadence holds.
double coverage_percent(std::int64_t records);

std::string summary_header();
std::string summary_line(const day_figures& figures);
// The two columns summary adds after a line when a unit history is known: the serial number of
// the unit that recorded the day ('mixed' for more than one, '-' when not known; any blank in it
// becomes '_', so that each column stays one word), then SIMULATED when some of the day's records
// came from the simulated unit, else '-'.
std::string summary_unit_header();
std::string summary_unit_columns(std::string serial, bool simulated);
// The median as summary prints it: whole, or with .5.
std::string median_text(double median);

// Counts of each 16-bit value; the exact median from them. Only the range of values a caller
// names is looked at or cleared, so a day with a narrow range costs little.
class value_histogram {
public:
    value_histogram() : counts_(65536, 0) { }
    void add(std::int32_t value) { ++counts_[static_cast<std::size_t>(value + 32768)]; }
    double median(std::int64_t total, std::int32_t low, std::int32_t high) const;
    void clear(std::int32_t low, std::int32_t high);
    std::uint32_t* counts() { return counts_.data(); }

private:
    std::vector<std::uint32_t> counts_;
};

// Takes the records of a reading in file order and gives each day's figures. A day whose records
// lie in more than one place in the file (the clock stepped back across midnight) has its median
// worked out at the end by reading its part of the file once more.
class day_table_builder {
public:
    // More distinct days than this (about 270 years) means time stamps the logger cannot have written.
    static constexpr std::size_t most_days = 100000;

    explicit day_table_builder(const log_file& log) : log_(log) { }

    // One record, with the offset of its line: a batch of one, so that a record is taken in one
    // place whichever way it is read.
    void add(const record& found, std::int64_t offset)
    {
        const located_record one{found.time, found.value, 0};
        add_batch(record_batch{&one, 1, offset});
    }

    // Records in file order, in a loop that keeps the run's figures in registers. False once the
    // records fell on more than most_days days.
    bool add_batch(const record_batch& batch)
    {
        std::int64_t previous = previous_time_;
        std::int64_t begin = run_begin_;
        std::int64_t end = run_end_;
        std::int64_t records = run_.records;
        std::int64_t gaps = run_.gaps;
        std::int64_t longest = run_.longest_gap;
        std::int32_t low = run_.min;
        std::int32_t high = run_.max;
        std::uint32_t* const counts = histogram_.counts();
        for (std::size_t i = 0; i < batch.size; ++i) {
            const std::int64_t time = batch.records[i].time;
            const std::int32_t value = batch.records[i].value;
            const std::int64_t step = time - previous;
            if (step > gap_seconds) {
                if (time < end) {
                    ++gaps;
                    longest = std::max(longest, step);
                } else {
                    midnight_gaps_.push_back({previous, time});
                }
            }
            if (time < begin || time >= end) {
                run_ = day_figures{run_.day, records, gaps, longest, low, high, 0};
                run_last_offset_ = i > 0 ? batch.offset_of(i - 1) : run_last_offset_;
                start_run(time, batch.offset_of(i));
                begin = run_begin_;
                end = run_end_;
                records = 0;
                gaps = 0;
                longest = 0;
                low = run_.min;
                high = run_.max;
            }
            ++counts[static_cast<std::uint32_t>(value + 32768)];
            ++records;
            low = std::min(low, value);
            high = std::max(high, value);
            previous = time;
        }
        run_ = day_figures{run_.day, records, gaps, longest, low, high, 0};
        if (batch.size > 0)
            run_last_offset_ = batch.offset_of(batch.size - 1);
        previous_time_ = previous;
        return !overflowed_;
    }

    // True once the records fell on more than most_days days; the reading should stop.
    bool overflowed() const { return overflowed_; }

    // Takes in the days of a builder that read the part of the file right after this one's:
    // the gap between this part's last record and that part's first counts too, and a day found
    // in both parts is treated as found in two places.
    void absorb(day_table_builder& later);

    // Every day from the earliest day seen to the latest, oldest first, also days without records;
    // days without records and parts of gaps only from `first_listed` to `last_listed` (a reading
    // of some days passes records of others). Nothing once those days are more than most_days
    // (overflowed() then says so).
    std::vector<day_figures> finish(std::int64_t first_listed = std::numeric_limits<std::int64_t>::min(),
        std::int64_t last_listed = std::numeric_limits<std::int64_t>::max());

private:
    struct day_entry {
        day_figures figures;
        std::int64_t first_offset = 0;
        std::int64_t last_offset = 0;
        bool scattered = false;
    };

    void start_run(std::int64_t time, std::int64_t offset);
    void close_run();
    void note_gap(std::int64_t day, std::int64_t step);
    void split_midnight_gaps(std::int64_t first_listed, std::int64_t last_listed);

    struct gap {
        std::int64_t after = 0;  // the time stamp of the record before it
        std::int64_t before = 0; // and of the record after it, on a later day
    };

    const log_file& log_;
    value_histogram histogram_;
    // The run: neighbouring records of one day. Nothing yet: no time stamp is in [begin, end).
    day_figures run_{0, 0, 0, 0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0};
    std::int64_t run_begin_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t run_end_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t run_first_offset_ = 0;
    std::int64_t run_last_offset_ = 0;
    // Far enough ahead that the first record makes no gap, far enough from the limits that no
    // difference with a time stamp overflows.
    std::int64_t previous_time_ = std::numeric_limits<std::int64_t>::max() / 2;
    std::int64_t first_time_ = std::numeric_limits<std::int64_t>::max() / 2; // of the first record, for absorb()
    std::vector<day_entry> days_;
    std::vector<gap> midnight_gaps_; // gaps that cross midnight, cut into days by finish()
    std::unordered_map<std::int64_t, std::size_t> index_;
    bool overflowed_ = false;
};

// The figures of every day in the whole log, oldest first; nothing when its time stamps fall on
// more than day_table_builder::most_days days. A log of some megabytes is read in two parts at
// once, on two threads, each reading and parsing its own half, so that two processors share the
// work evenly (not on a machine with one processor). `rejected` gets the lines that are not records, numbered as in the
// file.
std::optional<std::vector<day_figures>> summarise_whole_log(const log_file& log, rejected_lines& rejected);

} // namespace report
