// Reading the log for a quiet-day curve; see curve_reading.h.
#include "curve_reading.h"

#include "civil_time.h"
#include "day_statistics.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <span>
#include <thread>

namespace report {

namespace {

constexpr double not_there = std::numeric_limits<double>::quiet_NaN();

// A day takes part in a bin with at least half the records a bin holds at the nominal cadence.
bool enough_for_a_bin(std::size_t records)
{
    constexpr double bin_seconds = sidereal_day_seconds / qdc_bins;
    return static_cast<double>(records) * 2.0 * cadence_seconds >= bin_seconds;
}

} // namespace

// The second thread: days handed over as their run of records ends. While it is busy with one
// day and another waits, the reading works out the next day itself, so that both processors
// share the work and memory stays a few days' records.
class quiet_day_reading::day_worker {
public:
    explicit day_worker(const quiet_day_reading& reading) : reading_(reading) { }
    ~day_worker() { stop(); }
    day_worker(const day_worker&) = delete;
    day_worker& operator=(const day_worker&) = delete;

    // Starts the thread.
    void start()
    {
        thread_ = std::thread([this] { work(); });
    }

    // Takes `records` (leaving an empty vector with room in their place) to work out into
    // `medians`; false, taking nothing, when a day is already waiting.
    bool hand_over(std::vector<day_record>& records, std::int64_t date, const recording_units& units, window_day& known)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!waiting_.empty())
            return false;
        waiting_.push_back(job{std::move(records), date, &units, &known});
        if (!spare_.empty()) {
            records = std::move(spare_.back());
            spare_.pop_back();
        } else {
            records = std::vector<day_record>();
            records.reserve(waiting_.front().records.capacity());
        }
        changed_.notify_all();
        return true;
    }
    // Works out, with `room`, the days still waiting, beside the thread.
    void share_the_rest(day_room& room)
    {
        for (;;) {
            job next;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (waiting_.empty())
                    return;
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            reading_.medians_of_day(next.records, next.date, *next.units, *next.known, room);
        }
    }
    // Waits until every day handed over is worked out, and ends the thread.
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct job {
        std::vector<day_record> records;
        std::int64_t date;
        const recording_units* units;
        window_day* known;
    };
    void work()
    {
        day_room room;
        for (;;) {
            job next;
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty())
                    return;
                next = std::move(waiting_.front());
                waiting_.pop_front();
                changed_.notify_all();
            }
            reading_.medians_of_day(next.records, next.date, *next.units, *next.known, room);
            next.records.clear();
            std::lock_guard<std::mutex> guard(lock_);
            spare_.push_back(std::move(next.records));
        }
    }

    const quiet_day_reading& reading_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<job> waiting_;
    std::vector<std::vector<day_record>> spare_;
    bool stopping_ = false;
    std::thread thread_;
};

quiet_day_reading::quiet_day_reading(
    std::int64_t day, qdc_window window, double longitude, std::vector<recording_units> day_units)
    : day_(day), window_(window), first_day_(day - window.before), first_begin_(day_start(day - window.before)),
      day_begin_(day_start(day)), end_(day_start(day + window.after + 1)), longitude_(longitude),
      clock_(longitude, day_start(day - window.before)),
      bins_per_second_(sidereal_hours_per_solar_day / 86400.0 * qdc_bins / 24.0),
      states_(static_cast<std::size_t>(window.days() + 1)), days_(states_.size()), units_(std::move(day_units))
{
    // The units of the days before the window, which reach_back() may read.
    const std::size_t before = units_.size() - std::min(units_.size(), states_.size());
    units_before_.assign(std::make_move_iterator(units_.begin()),
        std::make_move_iterator(units_.begin() + static_cast<std::ptrdiff_t>(before)));
    units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(before));
    // Room for a day at the logger's cadence and some more, so that the vectors seldom grow.
    constexpr std::size_t a_day_of_records = 90000;
    run_.reserve(a_day_of_records);
    day_records_.reserve(a_day_of_records);
}

void quiet_day_reading::start_over(std::size_t first, std::size_t last)
{
    // The second thread may still be working out a day of the reading that is forgotten.
    const bool with_thread = worker_ != nullptr;
    if (worker_) {
        worker_->stop();
        worker_.reset();
    }
    run_.clear();
    run_day_ = -1;
    for (std::size_t which = first; which < std::min(last, states_.size()); ++which) {
        if (states_[which].given)
            continue;
        states_[which] = day_state{};
        days_[which] = window_day{};
        if (which == own_index())
            day_records_.clear();
    }
    if (with_thread)
        start_second_thread();
}

void quiet_day_reading::start_second_thread()
{
    if (std::thread::hardware_concurrency() == 1 || worker_)
        return;
    worker_ = std::make_unique<day_worker>(*this);
    worker_->start();
}

quiet_day_reading::~quiet_day_reading() = default;

void quiet_day_reading::start_run(std::int64_t which, std::int64_t offset)
{
    close_run();
    run_day_ = which;
    run_given_ = states_[static_cast<std::size_t>(which)].given;
    run_first_offset_ = offset;
}

void quiet_day_reading::close_run()
{
    if (run_day_ < 0)
        return;
    day_state& state = states_[static_cast<std::size_t>(run_day_)];
    window_day& known = days_[static_cast<std::size_t>(run_day_)];
    const std::int64_t date = first_day_ + run_day_;
    if (state.given) {
        // Known already.
    } else if (!known.seen) {
        known.seen = true;
        state.first_offset = run_first_offset_;
        const recording_units& units = units_[static_cast<std::size_t>(run_day_)];
        if (!worker_ || !worker_->hand_over(run_, date, units, known))
            medians_of_day(run_, date, units, known, room_);
    } else {
        state.scattered = true;
    }
    state.last_offset = run_last_offset_;
    run_.clear();
    run_day_ = -1;
}

namespace {

void put_in_time_order(std::vector<timed_value>& records)
{
    if (!std::is_sorted(records.begin(), records.end(),
            [](const timed_value& a, const timed_value& b) { return a.second < b.second; }))
        std::stable_sort(records.begin(), records.end(),
            [](const timed_value& a, const timed_value& b) { return a.second < b.second; });
}

} // namespace

void quiet_day_reading::medians_of_day(std::vector<day_record>& records, std::int64_t date,
    const recording_units& units, window_day& known, day_room& room) const
{
    put_in_time_order(records);
    medians_of_records(records, date, units, known, room);
}

void quiet_day_reading::medians_of_records(const std::vector<day_record>& records, std::int64_t date,
    const recording_units& units, window_day& known, day_room& room) const
{
    // The unit that recorded most of the day.
    const std::int64_t begin = day_start(date);
    recording_units counted = units;
    counted.forget_counts();
    counted.count(records, begin);
    known.unit = counted.span(counted.main_part()).unit;
    // A window day only feeds the bins' medians: screened in runs of 5 records, at a fifth of the
    // work.
    runs_of(records, room.runs);
    screen_runs(room.runs, room.marks, room.screening);
    const std::vector<timed_value>& runs = room.runs;
    const std::vector<std::uint8_t>& marks = room.marks;
    // The runs of each run of parts with one table (a unit and its restarts, say) together; where
    // the table changes, each bin's medians from the run with more records there.
    day_medians& medians = known.medians;
    medians.minutes.reset();
    medians.burst_minutes.reset();
    std::array<std::size_t, qdc_bins> counted_in_bins{};
    std::size_t first = 0;
    std::size_t part = 0;
    bool first_run = true;
    while (part < units.parts()) {
        const calibration* const table = units.table(part);
        std::size_t next = part + 1;
        while (next < units.parts() && units.table(next) == table)
            ++next;
        std::size_t last = first;
        while (last < runs.size() && begin + runs[last].second < units.span(next - 1).end)
            ++last;
        if (next == units.parts())
            last = runs.size();
        if (first_run && last == runs.size()) {
            // One table for the whole day, as nearly always.
            medians_in_bins(runs, marks, first, last, date, medians, counted_in_bins, room);
            medians.tables.fill(table);
            return;
        }
        if (first_run) {
            medians.screened.fill(not_there);
            medians.unscreened.fill(not_there);
            medians.tables.fill(nullptr);
            first_run = false;
        }
        day_medians run;
        std::array<std::size_t, qdc_bins> in_bins{};
        medians_in_bins(runs, marks, first, last, date, run, in_bins, room);
        medians.minutes |= run.minutes;
        medians.burst_minutes |= run.burst_minutes;
        for (std::size_t bin = 0; bin < qdc_bins; ++bin)
            if (in_bins[bin] > counted_in_bins[bin]) {
                counted_in_bins[bin] = in_bins[bin];
                medians.screened[bin] = run.screened[bin];
                medians.unscreened[bin] = run.unscreened[bin];
                medians.tables[bin] = table;
            }
        first = last;
        part = next;
    }
}

void quiet_day_reading::medians_in_bins(const std::vector<timed_value>& runs, const std::vector<std::uint8_t>& marks,
    std::size_t first, std::size_t last, std::int64_t date, day_medians& medians,
    std::array<std::size_t, qdc_bins>& counted, day_room& room) const
{
    medians.screened.fill(not_there);
    medians.unscreened.fill(not_there);
    // The bin grows linearly with the second of the day, from the day's start: the same for a
    // day whichever reading works it out. A run's bin is its first record's.
    const double at_start = lst_hours(static_cast<double>(day_start(date)), longitude_) * qdc_bins / 24.0;
    const auto bin_of_run = [&](const timed_value& each) {
        int bin = static_cast<int>(at_start + each.second * bins_per_second_);
        while (bin >= qdc_bins)
            bin -= qdc_bins;
        return bin;
    };
    // Counting sort of the runs by bin, carriers between steps left out: each bin's clean runs,
    // then its bursts. Each run's bin is kept from the counting to the placing. Each minute's runs
    // and bursts are counted on the way.
    static_assert(qdc_bins <= 256, "a bin fits a byte");
    std::array<std::size_t, qdc_bins> clean{};
    std::array<std::size_t, qdc_bins> bursts{};
    std::array<std::uint16_t, minutes_per_day> in_minute{};
    std::array<std::uint16_t, minutes_per_day> bursts_in_minute{};
    room.bins.resize(runs.size());
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t mark = marks[i];
        const auto bin = static_cast<std::uint8_t>(bin_of_run(runs[i]));
        room.bins[i] = bin;
        clean[bin] += mark == record_clean ? 1 : 0;
        bursts[bin] += mark == record_burst ? 1 : 0;
        const auto minute = static_cast<std::size_t>(std::clamp(runs[i].second / 60, 0, minutes_per_day - 1));
        ++in_minute[minute];
        bursts_in_minute[minute] += mark == record_burst ? 1 : 0;
    }
    for (std::size_t minute = 0; minute < minutes_per_day; ++minute) {
        medians.minutes[minute] = in_minute[minute] > 0;
        medians.burst_minutes[minute]
            = bursts_in_minute[minute] > 0 && 4 * bursts_in_minute[minute] >= in_minute[minute];
    }
    std::array<std::size_t, qdc_bins + 1> starts{};
    for (std::size_t bin = 0; bin < qdc_bins; ++bin)
        starts[bin + 1] = starts[bin] + clean[bin] + bursts[bin];
    room.ordered.resize(starts[qdc_bins]);
    std::array<std::size_t, qdc_bins> next_clean{};
    std::array<std::size_t, qdc_bins> next_burst{};
    for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
        next_clean[bin] = starts[bin];
        next_burst[bin] = starts[bin] + clean[bin];
    }
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t mark = marks[i];
        if (mark != record_clean && mark != record_burst)
            continue;
        const std::size_t bin = room.bins[i];
        room.ordered[mark == record_clean ? next_clean[bin]++ : next_burst[bin]++] = runs[i].value;
    }
    // The median of a bin's runs' sums (of an even count, the mean of the middle two), per record.
    const auto median_of_runs = [](std::int32_t* from, std::int32_t* to) {
        const auto count = static_cast<std::size_t>(to - from);
        std::int32_t* const middle = from + count / 2;
        std::nth_element(from, middle, to);
        const double upper = *middle;
        const double lower = count % 2 == 1 ? upper : *std::max_element(from, middle);
        return (lower + upper) / 2.0 / records_per_run;
    };
    for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
        std::int32_t* const from = room.ordered.data() + starts[bin];
        const std::size_t all = clean[bin] + bursts[bin];
        counted[bin] = all;
        if (enough_for_a_bin(clean[bin] * records_per_run))
            medians.screened[bin] = median_of_runs(from, from + clean[bin]);
        // All the runs only where screening took a good part of them; elsewhere they differ little.
        if (10 * bursts[bin] < all)
            medians.unscreened[bin] = medians.screened[bin];
        else if (enough_for_a_bin(all * records_per_run))
            medians.unscreened[bin] = median_of_runs(from, from + all);
    }
}

void quiet_day_reading::finish(const log_file& log)
{
    close_run();
    // The day's own records while the thread may still be at work.
    put_in_time_order(day_records_);
    screen_day(day_records_, own_marks_, room_.screening);
    day_marks_ = own_marks_;
    if (worker_) {
        worker_->share_the_rest(room_);
        worker_->stop();
        worker_.reset();
    }
    read_scattered(log);
    // The day's own units, and the one that recorded most of it: the gain's trend is its.
    recording_units& own = units_[own_index()];
    own.count(day_records_, day_begin_);
    if (!day_records_.empty())
        days_[own_index()].unit = own.span(own.main_part()).unit;
}

void quiet_day_reading::read_scattered(const log_file& log)
{
    // A day found in more than one place: read from its first record to its last once more.
    for (std::size_t which = 0; which < states_.size(); ++which) {
        day_state& state = states_[which];
        if (!state.scattered)
            continue;
        const std::int64_t begin = first_begin_ + static_cast<std::int64_t>(which) * seconds_per_day;
        rejected_lines counted_before;
        scan_forward(
            log, scan_start{state.first_offset, 0}, counted_before, [&](const record& found, std::int64_t offset) {
                if (offset > state.last_offset)
                    return false;
                if (found.time >= begin && found.time < begin + seconds_per_day)
                    run_.push_back(timed_value{static_cast<std::int32_t>(found.time - begin), found.value});
                return run_.size() <= most_records_a_day;
            });
        state.scattered = false;
        medians_of_day(run_, first_day_ + static_cast<std::int64_t>(which), units_[which], days_[which], room_);
        run_.clear();
    }
}

void quiet_day_reading::reach_back(const log_file& log)
{
    const calibration* const table = units_[own_index()].main_table();
    std::string error;
    // Whether a curve is enough is known before its series is fitted: the curve itself is made
    // once, by curve().
    const std::optional<quiet_day_curve> found = curve_reaching(0, table, error, curve_part::before_series);
    int with_data = 0;
    for (std::size_t which = 0; which < states_.size(); ++which)
        with_data += days_[which].seen && which != own_index() ? 1 : 0;
    // Too few days with data in the window is said as it is; too few days that agree, or none, is
    // what the days before it can mend.
    if ((found && curve_is_enough(*found)) || (!found && with_data < fewest_qdc_days) || units_before_.empty()
        || read_back_ > 0)
        return;
    // The days before the window go first; their records are read (on this thread: the rare case)
    // as the window's were.
    const auto days = static_cast<std::ptrdiff_t>(units_before_.size());
    read_back_ = static_cast<int>(days);
    states_.insert(states_.begin(), static_cast<std::size_t>(days), day_state{});
    days_.insert(days_.begin(), static_cast<std::size_t>(days), window_day{});
    units_.insert(
        units_.begin(), std::make_move_iterator(units_before_.begin()), std::make_move_iterator(units_before_.end()));
    units_before_.clear();
    first_day_ -= days;
    first_begin_ = day_start(first_day_);
    // Days that readings of the days before worked out are taken as they are, and the log is read
    // from the first one still to work out (not at all when a run of days knows them all).
    std::int64_t first_to_read = days;
    for (std::int64_t which = 0; which < days; ++which) {
        const auto at = static_cast<std::size_t>(which);
        if (at < known_before_.size() && known_before_[at]) {
            states_[at].given = true;
            days_[at] = *known_before_[at];
        } else {
            first_to_read = std::min(first_to_read, which);
        }
    }
    known_before_.clear();
    const std::int64_t window_begin = day_start(day_ - window_.before);
    rejected_lines elsewhere; // the reading of the window counted the rejected lines
    if (first_to_read < days)
        scan_stretch_batches(
            log, first_begin_ + first_to_read * seconds_per_day, window_begin, elsewhere,
            [&](const record_batch& batch) {
                for (std::size_t i = 0; i < batch.size; ++i) {
                    const std::int64_t time = batch.records[i].time;
                    if (time >= first_begin_ && time < window_begin)
                        add_to_run(time, batch.records[i].value, batch.offset_of(i), batch.size);
                }
                return !overflowed();
            },
            [&] { start_over(0, static_cast<std::size_t>(read_back_)); });
    close_run();
    read_scattered(log);
    // The days before the window, newest first, until there are enough; a day without records
    // adds nothing to try. Each trial only reads what the reading holds: where there are two
    // processors, two are made at once, the newer one taken first when both are enough.
    std::vector<int> reaches;
    for (int reach = 1; reach <= read_back_; ++reach)
        if (days_[static_cast<std::size_t>(read_back_ - reach)].seen)
            reaches.push_back(reach);
    const auto enough_reaching = [this, table](int reach) {
        std::string why;
        const std::optional<quiet_day_curve> wider = curve_reaching(reach, table, why, curve_part::before_series);
        return wider && curve_is_enough(*wider);
    };
    const std::size_t at_once = std::thread::hardware_concurrency() > 1 ? 2 : 1;
    for (std::size_t next = 0; next < reaches.size(); next += at_once) {
        std::future<bool> second;
        if (at_once == 2 && next + 1 < reaches.size())
            second = std::async(std::launch::async, enough_reaching, reaches[next + 1]);
        const bool first_enough = enough_reaching(reaches[next]);
        const bool second_enough = second.valid() && second.get();
        if (first_enough || second_enough) {
            reach_ = reaches[first_enough ? next : next + 1];
            return;
        }
    }
    reach_ = reaches.empty() ? 0 : reaches.back(); // none make enough: all there are
}

void quiet_day_reading::reuse(const known_days& known)
{
    for (std::size_t which = 0; which < states_.size(); ++which) {
        const std::int64_t date = first_day_ + static_cast<std::int64_t>(which);
        const auto found = known.find(date);
        if (date == day_ || found == known.end())
            continue;
        states_[which].given = true;
        days_[which] = found->second;
    }
    // The days before the window that reach_back() may read, oldest first.
    const auto before = static_cast<std::int64_t>(units_before_.size());
    known_before_.clear();
    for (std::int64_t date = first_day_ - before; date < first_day_; ++date) {
        const auto found = known.find(date);
        known_before_.push_back(found == known.end() ? std::nullopt : std::optional<window_day>(found->second));
    }
}

std::int64_t quiet_day_reading::first_needed_time() const
{
    for (std::size_t which = 0; which < states_.size(); ++which)
        if (!states_[which].given)
            return first_begin_ + static_cast<std::int64_t>(which) * seconds_per_day;
    return day_begin_; // the day itself is never given
}

void quiet_day_reading::hand_on(known_days& known)
{
    for (std::size_t which = 0; which < states_.size(); ++which) {
        const std::int64_t date = first_day_ + static_cast<std::int64_t>(which);
        if (date != day_ && !states_[which].given)
            known[date] = days_[which];
    }
    window_day& own = known[day_];
    own = window_day{};
    own.seen = !day_records_.empty();
    if (own.seen)
        medians_of_records(day_records_, day_, units_[own_index()], own, room_);
}

std::optional<quiet_day_curve> quiet_day_reading::curve_reaching(
    int reach, const calibration* table, std::string& error, curve_part part) const
{
    const std::span<const window_day> days = std::span(days_).subspan(static_cast<std::size_t>(read_back_ - reach));
    return part == curve_part::whole ? make_curve(day_, window_, reach, longitude_, days, table, error)
                                     : make_curve_unfitted(day_, window_, reach, longitude_, days, table, error);
}

std::optional<quiet_day_curve> quiet_day_reading::curve(const calibration* table, std::string& error)
{
    std::optional<quiet_day_curve> made = curve_reaching(reach_, table, error);
    if (!made)
        return made;
    // Each record's distance from the curve, in the curve's unit: through its own unit's table when
    // the curve is in dBm; none at the converter's limits or outside the table.
    const recording_units& units = units_[own_index()];
    std::vector<std::vector<double>> powers(units.parts());
    if (table != nullptr)
        for (std::size_t part = 0; part < units.parts(); ++part)
            if (units.table(part) != nullptr)
                powers[part] = units.table(part)->power_of_every_value();
    const day_sidereal_time sidereal{clock_.hours(day_begin_)};
    std::vector<double> distance(day_records_.size());
    std::vector<double> raw;
    for (std::size_t i = 0; i < day_records_.size(); ++i) {
        const std::int32_t value = day_records_[i].value;
        double power = not_there;
        if ((own_marks_[i] & record_clipped) == 0) {
            if (table == nullptr) {
                power = value;
            } else {
                const std::vector<double>& own = powers[units.part_of(day_begin_ + day_records_[i].second)];
                power = own.empty() ? not_there : own[static_cast<std::size_t>(value + 32768)];
            }
        }
        distance[i] = power - made->at(sidereal.at(day_records_[i].second));
        if (i % 97 == 0 && !std::isnan(power))
            raw.push_back(value);
    }
    // A count in the curve's unit, at the day's typical level.
    const double quantum = raw.empty() ? 1.0 : std::max(one_count(table, median_of(raw)), 1e-6);
    judge_day(day_records_, own_marks_, sidereal, distance, quantum, *made, day_marks_, room_.screening);
    return made;
}

bool read_for_curve(const log_file& log, quiet_day_reading& reading, rejected_lines& rejected,
    std::int64_t& last_offset, std::string& error)
{
    // Both processors share the work: the window days' medians on a second thread, the reading here.
    reading.start_second_thread();
    scan_stretch_batches(
        log, reading.first_needed_time(), reading.end_time(), rejected,
        [&](const record_batch& batch) {
            if (batch.size > 0)
                last_offset = batch.offset_of(batch.size - 1);
            return reading.add_batch(batch);
        },
        [&] { reading.start_over(0, std::numeric_limits<std::size_t>::max()); });
    if (!reading.overflowed()) {
        reading.finish(log);
        reading.reach_back(log);
    }
    if (reading.overflowed()) {
        error = too_many_records();
        return false;
    }
    return true;
}

screened_records screened_records_of(const quiet_day_reading& reading)
{
    return {reading.day(), reading.clock(), reading.day_records(), reading.day_marks()};
}

} // namespace report
