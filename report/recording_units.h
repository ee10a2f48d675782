// Which units recorded the records of a stretch of time (a UTC day, the hours of a plot): each part
// of the stretch with its unit (by the unit history) and its calibration table, how many of the
// stretch's records each part holds, the part that recorded most, and whether the simulated unit
// recorded any. Counted over records, never over opens: a unit opened in a hole that recorded
// nothing is no unit of the stretch. summary, check, plot, qdc, absorption and export all ask here.
#pragma once

#include "calibration.h"
#include "log_reading.h"
#include "screening.h"
#include "unit_history.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace report {

class station_setup;

class recording_units {
public:
    // The parts of [from, end) as the unit history has them (one part without a unit when there
    // is no history), each with its calibration table (nullptr without one); nothing counted yet.
    // Nothing, and the reason, when a table cannot be read.
    static std::optional<recording_units> with_tables(
        station_setup& setup, std::int64_t from, std::int64_t end, std::string& error);
    // The units of each UTC day a reading of `day`'s quiet-day curve reads (its window's, by the
    // setup, and its own, and before them the days it may reach back to for want of quiet days, to
    // farthest_reach_days before the day), first day first, with their tables.
    static std::optional<std::vector<recording_units>> of_window(
        station_setup& setup, std::int64_t day, std::string& error);
    // The same without the tables, for what only names the units.
    static recording_units without_tables(const station_setup& setup, std::int64_t from, std::int64_t end);

    // Sets every part's count back to none.
    void forget_counts() { records_.assign(records_.size(), 0); }
    // Counts a record of the stretch.
    void count(std::int64_t time) { ++records_[part_of(time)]; }
    // Counts records in time order, each `second` after `base`.
    void count(std::span<const timed_value> records, std::int64_t base);
    // Finds the parts that hold a record by reading each part of `log` up to its first record, for
    // a stretch not read whole (summary, a plot's title): the work is per change of unit, not per
    // record. A stretch of one unit, however often the logger restarted on it, is not read. Each
    // part then counts 1 record or none.
    void find_recording_parts(const log_file& log);

    std::size_t parts() const { return spans_.size(); }
    // The part a time falls in (the first or last for a time outside the stretch).
    std::size_t part_of(std::int64_t time) const;
    const unit_span& span(std::size_t part) const { return spans_[part]; }
    const calibration* table(std::size_t part) const { return tables_[part]; }
    // The file of a part's table, when it has one.
    const std::optional<std::filesystem::path>& table_file(std::size_t part) const { return table_files_[part]; }
    std::size_t records(std::size_t part) const { return records_[part]; }

    // The part that recorded most; of parts with as many, the longer. Its table is the one a day's
    // quiet-day curve is made in.
    std::size_t main_part() const;
    const calibration* main_table() const { return tables_[main_part()]; }
    // The part that recorded most of `records` (in time order, each `second` after `base`) from
    // `from` to `end` seconds after `base`: whose table an interval's mean goes through.
    std::size_t main_part_of(
        std::span<const timed_value> records, std::int64_t base, std::int64_t from, std::int64_t end) const;
    // Every part that recorded has a table.
    bool calibrated() const;
    // Why the records of `stretch` (a day's name, ...) cannot all be calibrated: the first part that
    // recorded without a table, named by its unit; "" when every one has its table.
    std::string missing_table(const std::string& stretch) const;
    // The serial number of the one unit that recorded, "mixed" for more than one, "" when none is
    // known.
    std::string serial_text() const;
    // Some of the records came from the logger's simulated unit.
    bool simulated() const;
    // The files of the tables of the parts that recorded, each once, in the order met.
    std::vector<std::filesystem::path> sources() const;

private:
    std::vector<unit_span> spans_;
    std::vector<const calibration*> tables_;
    std::vector<std::optional<std::filesystem::path>> table_files_;
    std::vector<std::size_t> records_;
};

// Each record's power through the table of the unit that recorded it, looked up in that table's
// power of every raw value (calibration::power_of_every_value): NaN at the converter's limits,
// outside the table, and in a part without a table. Made by station_setup::powers_of.
class record_powers {
public:
    record_powers() = default;
    record_powers(const recording_units& units, std::vector<const std::vector<double>*> by_part);

    double power(std::int64_t time, std::int32_t raw) const
    {
        const std::vector<double>* table = by_part_[part_of(time)];
        return table == nullptr ? std::numeric_limits<double>::quiet_NaN()
                                : (*table)[static_cast<std::size_t>(raw + 32768)];
    }

private:
    std::size_t part_of(std::int64_t time) const
    {
        return part_ends_.size() == 1
            ? 0
            : std::min(static_cast<std::size_t>(
                           std::upper_bound(part_ends_.begin(), part_ends_.end(), time) - part_ends_.begin()),
                part_ends_.size() - 1);
    }

    std::vector<std::int64_t> part_ends_;
    std::vector<const std::vector<double>*> by_part_;
};

} // namespace report
