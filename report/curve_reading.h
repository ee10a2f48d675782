// Reading the log for a quiet-day curve: the records of the window's days, screened and reduced
// to each day's median in each sidereal bin as soon as a day's run of records ends (on a second
// thread where there is one), the days before the window when it holds too few quiet days, and
// the records of the day itself, kept for its intervals and judged against its curve. The
// curve's maths is in quiet_day_curve.h, the judging in sky_intervals.h.
#pragma once

#include "calibration.h"
#include "civil_time.h"
#include "log_reading.h"
#include "quiet_day_curve.h"
#include "recording_units.h"
#include "screening.h"
#include "sidereal.h"
#include "sky_intervals.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace report {

// One reading of the log for a day: the records of the window's days give each day's median in
// each sidereal bin after screening; the records of the day itself are kept for the caller.
// Records come nearly in time order, so a day's medians are worked out as soon as its run of
// records ends, and only a day whose records turn up in more than one place is read again at the
// end. Memory: one day's records at a time, and the day's own.
class quiet_day_reading {
public:
    using day_record = timed_value;

    using day_medians = report::day_medians;
    using window_day = report::window_day;
    // Window days by day number, as readings of other days worked them out.
    using known_days = std::map<std::int64_t, window_day>;

    // The reading for `day`, with the units of each day it reads, the window's first day first
    // (recording_units::of_window: each day's parts with their tables), and before them those of
    // the days it may reach back to.
    quiet_day_reading(std::int64_t day, qdc_window window, double longitude, std::vector<recording_units> day_units);
    ~quiet_day_reading();
    quiet_day_reading(const quiet_day_reading&) = delete;
    quiet_day_reading& operator=(const quiet_day_reading&) = delete;

    // One record of the reading, with the offset of its line: a batch of one, so that a record is
    // taken in one place whichever way it is read.
    void add(const record& found, std::int64_t offset)
    {
        const located_record one{found.time, found.value, 0};
        add_batch(record_batch{&one, 1, offset});
    }
    // Every record of the reading, in file order, in a loop that keeps the reading's bounds in
    // registers. False once more than most_records_a_day records are held.
    bool add_batch(const record_batch& batch)
    {
        const std::int64_t day_end = day_begin_ + seconds_per_day;
        for (std::size_t i = 0; i < batch.size; ++i) {
            const std::int64_t time = batch.records[i].time;
            if (time >= day_begin_ && time < day_end) {
                day_records_.push_back(
                    day_record{static_cast<std::int32_t>(time - day_begin_), batch.records[i].value});
            } else if (time >= first_begin_ && time < end_) {
                add_to_run(time, batch.records[i].value, batch.offset_of(i), batch.size);
            }
        }
        return !overflowed();
    }

    // Takes the window days already known from readings of other days (a day's medians depend on
    // its own records alone): their records are passed over, and first_needed_time() is the
    // start of the first day still to read. The days before the window that are known are kept
    // for reach_back(). Before the first record.
    void reuse(const known_days& known);
    // After finish(): the days this reading worked out, the day itself among them, for the
    // readings of the days after it.
    void hand_on(known_days& known);

    // Forgets the records taken of the days from `first` (0: the first read) to `last`, the day
    // itself among them when it lies there, as if they had not been read: for a reading of the
    // log that starts over (scan_stretch_batches). Days known already stay.
    void start_over(std::size_t first, std::size_t last);

    // True once more than most_records_a_day records are held; the reading should stop.
    bool overflowed() const { return run_.size() + day_records_.size() > most_records_a_day; }

    // Works out the window days' medians on a second thread while the reading goes on (on a machine
    // with more than one processor), until finish(). Before the first record.
    void start_second_thread();

    // Ends the reading: works out the medians of the last run and of the days found in more than
    // one place (reading their part of `log` once more), and screens the day's own records.
    void finish(const log_file& log);
    // After finish(): when the window leaves fewer than fewest_quiet_days quiet days, or more than
    // 2% of the bins with fewer than 3 days that agree (curve_is_enough), reads the days before the
    // window from `log` (back to farthest_reach_days before the day; those reuse() found known
    // are not read) and takes as many of them, newest first, as make enough (all of them when
    // none do). The curve is made in the table of
    // the unit that recorded most of the day.
    void reach_back(const log_file& log);

    // The first time stamp to read and the one after the last.
    std::int64_t first_time() const { return first_begin_; }
    // The first time stamp to read when some window days are known already (see reuse()).
    std::int64_t first_needed_time() const;
    std::int64_t end_time() const { return end_; }

    // The curve (in dBm when `table` is given), after finish(); nothing, and the reason, when
    // fewer than fewest_qdc_days of the days have data (see make_curve). The day's records are
    // judged against it (judge_day): day_marks() then gives what that found.
    std::optional<quiet_day_curve> curve(const calibration* table, std::string& error);

    std::int64_t day() const { return day_; }
    const qdc_window& window() const { return window_; }
    // The day's records in time order, and what screening found in each, after finish().
    const std::vector<day_record>& day_records() const { return day_records_; }
    // The units of the day itself, counted over its records, after finish().
    const recording_units& day_units() const { return units_[own_index()]; }
    const std::vector<std::uint8_t>& day_marks() const { return day_marks_; }
    const sidereal_clock& clock() const { return clock_; }

private:
    // Where a window day's records were met; its medians are in days_.
    struct day_state {
        bool scattered = false;
        bool given = false; // worked out by an earlier reading (reuse()): its records are passed over
        std::int64_t first_offset = 0;
        std::int64_t last_offset = 0;
    };

    // What working out a day's medians reuses from day to day.
    struct day_room {
        std::vector<timed_value> runs; // of 5 records
        std::vector<std::uint8_t> marks;
        screening_room screening;
        std::vector<std::uint8_t> bins; // each run's
        std::vector<std::int32_t> ordered;
    };
    class day_worker;

    void start_run(std::int64_t which, std::int64_t offset);
    void close_run();
    // A record of a window day (`time` within the reading's days, not the day itself's).
    void add_to_run(std::int64_t time, std::int32_t value, std::int64_t offset, std::size_t batch_size)
    {
        const std::int64_t since = time - first_begin_;
        const std::int64_t which = since / seconds_per_day;
        if (which != run_day_) {
            start_run(which, offset);
            run_.reserve(batch_size);
        }
        if (!run_given_)
            run_.push_back(day_record{static_cast<std::int32_t>(since - which * seconds_per_day), value});
        run_last_offset_ = offset;
    }
    // Reads once more, from its first record to its last, each day found in more than one place.
    void read_scattered(const log_file& log);
    // The place of the day itself among the days read.
    std::size_t own_index() const { return static_cast<std::size_t>(read_back_ + window_.before); }
    // The curve from the window and `reach` days before it (of those read back): whole, or but for
    // its series (enough to say whether it is enough).
    enum class curve_part { whole, before_series };
    std::optional<quiet_day_curve> curve_reaching(
        int reach, const calibration* table, std::string& error, curve_part part = curve_part::whole) const;
    // Screens `records` (those of day `date`, recorded by `units`) in runs of 5, after putting them
    // in time order, and takes each bin's median of what is left, NaN where there are too few, and
    // the unit that recorded most. Touches nothing but its arguments, so that a second thread can
    // work out one day while the next is read.
    void medians_of_day(std::vector<day_record>& records, std::int64_t date, const recording_units& units,
        window_day& known, day_room& room) const;
    // The same for records in time order already.
    void medians_of_records(const std::vector<day_record>& records, std::int64_t date, const recording_units& units,
        window_day& known, day_room& room) const;
    // Each bin's medians of the runs [first, last) (all of one table), the runs in each bin that
    // take part, and the minutes with runs and with bursts.
    void medians_in_bins(const std::vector<timed_value>& runs, const std::vector<std::uint8_t>& marks,
        std::size_t first, std::size_t last, std::int64_t date, day_medians& medians,
        std::array<std::size_t, qdc_bins>& counted, day_room& room) const;

    std::int64_t day_;
    qdc_window window_;
    std::int64_t first_day_;   // the day of states_[0]
    int read_back_ = 0;        // days read before the window (reach_back())
    int reach_ = 0;            // of those, the days the curve takes
    std::int64_t first_begin_; // the start of first_day_
    std::int64_t day_begin_;
    std::int64_t end_;
    double longitude_;
    sidereal_clock clock_;
    double bins_per_second_;
    std::vector<day_state> states_;                       // one for each day from the first, the day's own unused
    std::vector<window_day> days_;                        // the same days' medians, for the curve
    std::vector<recording_units> units_;                  // the same days' units
    std::vector<recording_units> units_before_;           // the units of the days reach_back() may read, oldest first
    std::vector<std::optional<window_day>> known_before_; // the same days as reuse() found them known
    std::vector<day_record> run_;                         // the current run's records
    std::int64_t run_day_ = -1;
    bool run_given_ = false; // the run's day is known already: its records are not kept
    std::int64_t run_first_offset_ = 0;
    std::int64_t run_last_offset_ = 0;
    std::vector<day_record> day_records_;
    std::vector<std::uint8_t> own_marks_; // as the day's own screening found them
    std::vector<std::uint8_t> day_marks_; // as judging the day against its curve found them
    day_room room_;
    // Works out each day's medians on a second thread while the reading goes on (see
    // start_second_thread()); none on a machine with one processor.
    std::unique_ptr<day_worker> worker_;
};

// Reads what `reading` needs from the log, from first_needed_time() (window days known already
// are passed over) to end_time(), finishes it and reaches back when the window holds too few
// quiet days. False, and the reason in `error`, when the days
// hold more records than the logger can have written. `last_offset` gets the offset of the last
// record line read.
bool read_for_curve(const log_file& log, quiet_day_reading& reading, rejected_lines& rejected,
    std::int64_t& last_offset, std::string& error);

// A day's records as the reading screened them, for its intervals.
screened_records screened_records_of(const quiet_day_reading& reading);

} // namespace report
