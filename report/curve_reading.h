// Reading the log for a quiet-day curve: the records of the window's days, screened and reduced
// to each day's median in each sidereal bin as soon as a day's run of records ends (on a second
// thread where there is one), and the records of the day itself, screened, kept for its
// intervals. The curve's maths is in quiet_day_curve.h.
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
    // (recording_units::of_window: each day's parts with their tables).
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
                const std::int64_t since = time - first_begin_;
                const std::int64_t which = since / seconds_per_day;
                if (which != run_day_) {
                    start_run(which, batch.offset_of(i));
                    run_.reserve(batch.size);
                }
                if (!run_given_)
                    run_.push_back(
                        day_record{static_cast<std::int32_t>(since - which * seconds_per_day), batch.records[i].value});
                run_last_offset_ = batch.offset_of(i);
            }
        }
        return !overflowed();
    }

    // Takes the window days already known from readings of other days (a day's medians depend on
    // its own records alone): their records are passed over, and first_needed_time() is the
    // start of the first day still to read. Before the first record.
    void reuse(const known_days& known);
    // After finish(): the days this reading worked out, the day itself among them, for the
    // readings of the days after it.
    void hand_on(known_days& known);

    // True once more than most_records_a_day records are held; the reading should stop.
    bool overflowed() const { return run_.size() + day_records_.size() > most_records_a_day; }

    // Works out the window days' medians on a second thread while the reading goes on (on a machine
    // with more than one processor), until finish(). Before the first record.
    void start_second_thread();

    // Ends the reading: works out the medians of the last run and of the days found in more than
    // one place (reading their part of `log` once more), and screens the day's own records.
    void finish(const log_file& log);

    // The first time stamp to read and the one after the last.
    std::int64_t first_time() const { return first_begin_; }
    // The first time stamp to read when some window days are known already (see reuse()).
    std::int64_t first_needed_time() const;
    std::int64_t end_time() const { return end_; }

    // The curve (in dBm when `table` is given), after finish(); nothing, and the reason, when
    // fewer than fewest_qdc_days of the days have data (see make_curve).
    std::optional<quiet_day_curve> curve(const calibration* table, std::string& error) const;

    std::int64_t day() const { return day_; }
    const qdc_window& window() const { return window_; }
    // The day's records in time order, and what screening found in each, after finish().
    const std::vector<day_record>& day_records() const { return day_records_; }
    // The units of the day itself, counted over its records, after finish().
    const recording_units& day_units() const { return units_[static_cast<std::size_t>(window_.before)]; }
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
        std::vector<std::uint8_t> marks;
        screening_room screening;
        std::vector<std::uint8_t> bins; // each record's
        std::vector<std::uint16_t> ordered;
        std::vector<std::uint32_t> counts;
    };
    class day_worker;

    void start_run(std::int64_t which, std::int64_t offset);
    void close_run();
    // Screens `records` (those of day `date`, recorded by `units`, put in time order) and takes
    // each bin's median of what is left, NaN where there are too few, and the unit that recorded
    // most. Touches nothing but its arguments, so that a second thread can work out one day while
    // the next is read.
    void medians_of_day(std::vector<day_record>& records, std::int64_t date, const recording_units& units,
        window_day& known, day_room& room) const;
    // The same for records in time order already screened, with their marks.
    void medians_of_screened(const std::vector<day_record>& records, const std::vector<std::uint8_t>& marks,
        std::int64_t date, const recording_units& units, window_day& known, day_room& room) const;
    // Each bin's medians of the records [first, last) (all of one table), and the records in each
    // bin that are not clipped.
    void medians_in_bins(const std::vector<day_record>& records, const std::vector<std::uint8_t>& marks,
        std::size_t first, std::size_t last, std::int64_t date, day_medians& medians,
        std::array<std::size_t, qdc_bins>& counted, day_room& room) const;

    std::int64_t day_;
    qdc_window window_;
    std::int64_t first_begin_;
    std::int64_t day_begin_;
    std::int64_t end_;
    double longitude_;
    sidereal_clock clock_;
    double bins_per_second_;
    std::vector<day_state> states_;      // one for each day from the first, the day's own unused
    std::vector<window_day> days_;       // the same days' medians, for the curve
    std::vector<recording_units> units_; // the same days' units
    std::vector<day_record> run_;        // the current run's records
    std::int64_t run_day_ = -1;
    bool run_given_ = false; // the run's day is known already: its records are not kept
    std::int64_t run_first_offset_ = 0;
    std::int64_t run_last_offset_ = 0;
    std::vector<day_record> day_records_;
    std::vector<std::uint8_t> day_marks_;
    day_room room_;
    // Works out each day's medians on a second thread while the reading goes on (see
    // start_second_thread()); none on a machine with one processor.
    std::unique_ptr<day_worker> worker_;
};

// The exact median of 16-bit values stored as value + 32768 (of an even count, the mean of the
// two middle ones); the values are reordered, `counts` is room the function may reuse.
double exact_median(std::uint16_t* first, std::uint16_t* last, std::vector<std::uint32_t>& counts);

// Reads what `reading` needs from the log, from first_needed_time() (window days known already
// are passed over) to end_time(), and finishes it. False, and the reason in `error`, when the days
// hold more records than the logger can have written. `last_offset` gets the offset of the last
// record line read.
bool read_for_curve(const log_file& log, quiet_day_reading& reading, rejected_lines& rejected,
    std::int64_t& last_offset, std::string& error);

// A day's records as the reading screened them, for its intervals.
screened_records screened_records_of(const quiet_day_reading& reading);

} // namespace report
