// The quiet-day curve (QDC): the level the sky gives on quiet days at each local sidereal time,
// from the days around a given day, and the absorption of that day against it. Used by `qdc`,
// `absorption` and `plot --longitude`.
//
// The curve, step by step:
//  1. Each day's records are screened (screening.h): values at the converter's limits and bursts
//     above the local quiet level take no part. A bin where screening takes a good part of the
//     records on nearly every day holds a feature of the sky, not interference (which is not
//     tied to sidereal time): there the days' medians of all their records are taken.
//  2. The sidereal day is cut into 144 bins of 10 sidereal minutes; in each bin each day's median
//     of its remaining records, where it keeps at least half a bin's records.
//  3. An upper envelope across the days, bin by bin: the days' values (less a slow trend of the
//     receiver's gain, fitted across the days) are sorted, the tightest group of 40% of them
//     (the highest of equally tight ones) marks the quiet level, and the days within 3 times the
//     quiet days' scatter (never under a count) of it are averaged. Interference above and
//     absorption below stand outside that band, however many days they fall on, as long as the
//     quiet days are the tightest group.
//  4. A short Fourier series in local sidereal time is fitted to the bins where at least 3 days
//     took part, each weighted by how well it is known (its days over their scatter); the number
//     of harmonics (0 to 24) is the one that predicts left-out bins best (leave-one-out
//     cross-validation). The series bridges the bins with fewer days and is what the absorption
//     is measured against, at each record's sidereal time.
#pragma once

#include "calibration.h"
#include "civil_time.h"
#include "log_reading.h"
#include "screening.h"
#include "sidereal.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace report {

inline constexpr int qdc_bins = 144;
inline constexpr int fewest_qdc_days = 7;
inline constexpr int most_qdc_days = 30;
inline constexpr int default_qdc_days = 14;
inline constexpr int fewest_days_in_a_bin = 3;
inline constexpr int most_harmonics = 24;
inline constexpr double envelope_share = 0.4;
inline constexpr double envelope_sigmas = 3.0;

// The days a curve is made from: `before` days before the day and `after` days after it; never
// the day itself.
struct qdc_window {
    int before = default_qdc_days;
    int after = 0;
    int days() const { return before + after; }
};
// N days before the day, or, centred, half before and half after (the odd one before).
qdc_window window_of(int days, bool centred);

struct quiet_day_curve {
    struct day_use {
        std::int64_t day;
        int bins; // the bins where its value took part in the envelope
    };

    std::array<double, qdc_bins> values{};       // at the bins' middles: raw counts, or dBm with a calibration
    std::array<int, qdc_bins> days_in_bin{};     // the days whose value took part in each bin
    std::array<bool, qdc_bins> sky_feature{};    // bins where most days' records looked like a burst:
                                                 // the sky's own, and not screened there
    std::vector<day_use> days_used;              // the days that took part in at least one bin
    std::vector<day_use> days_with_data;         // the days with data, taking part or not
    std::vector<std::int64_t> days_without_data; // days of the window without half a bin's records anywhere
    int bins_interpolated = 0;                   // bins with fewer than 3 days: the series bridges them
    int harmonics = 0;                           // of the Fourier series
    double trend_per_day = 0;                    // the gain's trend across the days, in the curve's unit per day
    double scatter = 0;                          // the quiet days' typical spread in a bin, in the curve's unit
    std::vector<double> coefficients;            // mean, then cosine and sine of each harmonic
    std::vector<double> table;                   // the series at every sidereal minute, for at()

    // The middle of a bin, in hours of local sidereal time.
    static double bin_middle(int bin) { return (bin + 0.5) * 24.0 / qdc_bins; }
    static int bin_of(double lst_hours);
    // The curve at a local sidereal time (any number of hours; taken around the circle): linear
    // between the sidereal minutes, off by at most (2 pi h / 1440)^2 / 8 of harmonic h's amplitude.
    double at(double lst_hours) const;
    // The series itself, and the table made from it.
    double series_at(double lst_hours) const;
    void make_table();
    // Whether the curve rests on at least 3 days at that sidereal time.
    bool well_known(double lst_hours) const { return days_in_bin[static_cast<std::size_t>(bin_of(lst_hours))] >= 3; }
    bool feature_at(double lst_hours) const { return sky_feature[static_cast<std::size_t>(bin_of(lst_hours))]; }
};

// One reading of the log for a day: the records of the window's days give each day's median in
// each sidereal bin after screening; the records of the day itself are kept for the caller.
// Records come nearly in time order, so a day's medians are worked out as soon as its run of
// records ends, and only a day whose records turn up in more than one place is read again at the
// end. Memory: one day's records at a time, and the day's own.
class quiet_day_reading {
public:
    // More records than this held at once (a day's, and the day's own) cannot be the logger's,
    // which writes about 78,500 a day.
    static constexpr std::size_t most_records = 8000000;

    using day_record = timed_value;

    // A day's medians in each bin, raw; NaN where it has too few records. Besides the median of
    // the records screening left, the median of all but the clipped ones and the share of them
    // screening took for bursts: a feature of the sky narrow enough to look like a burst comes
    // back in the same bin every day, which interference does not.
    struct day_medians {
        std::array<double, qdc_bins> screened{};
        std::array<double, qdc_bins> unscreened{};
        std::array<float, qdc_bins> burst_share{};
    };
    // A day as a window day of a curve: whether it has records, and its medians.
    struct window_day {
        bool seen = false;
        day_medians medians;
    };
    // Window days by day number, as readings of other days worked them out.
    using known_days = std::map<std::int64_t, window_day>;

    quiet_day_reading(std::int64_t day, qdc_window window, double longitude);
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
    // registers. False once more than most_records records are held.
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

    // True once more than most_records records are held; the reading should stop.
    bool overflowed() const { return run_.size() + day_records_.size() > most_records; }

    // Ends the reading: works out the medians of the last run and of the days found in more than
    // one place (reading their part of `log` once more), and screens the day's own records.
    void finish(const log_file& log);

    // The first time stamp to read and the one after the last.
    std::int64_t first_time() const { return first_begin_; }
    // The first time stamp to read when some window days are known already (see reuse()).
    std::int64_t first_needed_time() const;
    std::int64_t end_time() const { return end_; }

    // The curve (in dBm when `table` is given), after finish(); nothing, and the reason, when
    // fewer than fewest_qdc_days of the days have data.
    std::optional<quiet_day_curve> curve(const calibration* table, std::string& error) const;

    std::int64_t day() const { return day_; }
    const qdc_window& window() const { return window_; }
    // The day's records in time order, and what screening found in each, after finish().
    const std::vector<day_record>& day_records() const { return day_records_; }
    const std::vector<std::uint8_t>& day_marks() const { return day_marks_; }
    const sidereal_clock& clock() const { return clock_; }

private:
    struct day_state {
        bool seen = false;
        bool scattered = false;
        bool given = false; // worked out by an earlier reading (reuse()): its records are passed over
        std::int64_t first_offset = 0;
        std::int64_t last_offset = 0;
        day_medians medians;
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
    // Screens `records` (those of day `date`, put in time order) and takes each bin's median of
    // what is left, NaN where there are too few. Touches nothing but its arguments, so that a
    // second thread can work out one day while the next is read.
    void medians_of_day(
        std::vector<day_record>& records, std::int64_t date, day_medians& medians, day_room& room) const;
    // The same for records in time order already screened, with their marks.
    void medians_of_screened(const std::vector<day_record>& records, const std::vector<std::uint8_t>& marks,
        std::int64_t date, day_medians& medians, day_room& room) const;

    std::int64_t day_;
    qdc_window window_;
    std::int64_t first_begin_;
    std::int64_t day_begin_;
    std::int64_t end_;
    double longitude_;
    sidereal_clock clock_;
    double bins_per_second_;
    std::vector<day_state> states_; // one for each day from the first, the day's own unused
    std::vector<day_record> run_;   // the current run's records
    std::int64_t run_day_ = -1;
    bool run_given_ = false; // the run's day is known already: its records are not kept
    std::int64_t run_first_offset_ = 0;
    std::int64_t run_last_offset_ = 0;
    std::vector<day_record> day_records_;
    std::vector<std::uint8_t> day_marks_;
    day_room room_;
    // Works out each day's medians on a second thread while the reading goes on; none on a
    // machine with one processor.
    std::unique_ptr<day_worker> worker_;
};

// The exact median of 16-bit values stored as value + 32768 (of an even count, the mean of the
// two middle ones); the values are reordered, `counts` is room the function may reuse.
double exact_median(std::uint16_t* first, std::uint16_t* last, std::vector<std::uint32_t>& counts);

// Why an interval's number is less than clean, one bit each.
enum interval_flag : unsigned {
    flag_clipped = 1,      // c: a record at the converter's limits
    flag_interference = 2, // i: a spike or burst
    flag_partial = 4,      // p: fewer than half the records the logger writes in the interval
    flag_thin_curve = 8,   // q: the curve there rests on fewer than 3 days
};
// "0", or a letter for each flag: c, i, p, q.
std::string flags_text(unsigned flags);

// An interval of the day: its records' sums and its flags.
struct day_interval {
    std::int64_t start = 0; // seconds since 00:00 UTC of the day
    std::int64_t used = 0;  // records in the means: the clean ones, or when none, the bursts'
    double raw_mean = 0;
    double curve_mean = 0; // the curve at the records' sidereal times
    unsigned flags = 0;
};

// A day's records as the reading screened them, which its intervals are made of: a view of the
// reading's, or of copies taken along to another thread.
struct screened_records {
    std::int64_t day = 0;
    sidereal_clock clock;
    std::span<const timed_value> records; // seconds since 00:00 UTC of the day, in time order
    std::span<const std::uint8_t> marks;  // each record's
};
screened_records screened_records_of(const quiet_day_reading& reading);

// The day in intervals of `resolution` seconds, each with records at the converter's limits
// left out, handed to `take` in time order; intervals with no other record are left out, and
// their number returned.
std::int64_t intervals_of(const screened_records& day, const quiet_day_curve& curve, std::int64_t resolution,
    const std::function<void(const day_interval&)>& take);

struct absorption_interval {
    std::int64_t start = 0; // seconds since 00:00 UTC of the day
    double raw_mean = 0;
    double power_dbm = 0;
    double qdc_dbm = 0;
    double absorption_db = 0;
    unsigned flags = 0;
};

struct absorption_outcome {
    std::int64_t outside = 0;     // intervals whose mean lies outside the calibration
    std::int64_t all_clipped = 0; // intervals whose every record lies at the converter's limits
};

// The day's absorption in intervals of `resolution` seconds, each handed to `take` in time order:
// the mean raw value, its power, the mean of the curve at each record's sidereal time, their
// difference, and the flags. Intervals without records are left out, and so are those whose
// mean lies outside the calibration or whose records all lie at the converter's limits.
absorption_outcome absorption_of(const screened_records& day, const quiet_day_curve& curve, const calibration& table,
    std::int64_t resolution, const std::function<void(const absorption_interval&)>& take);

} // namespace report
