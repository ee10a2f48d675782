// The quiet-day curve and the absorption; see quiet_day_curve.h.
#include "quiet_day_curve.h"

#include "civil_time.h"
#include "day_statistics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <numeric>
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

double exact_median(std::uint16_t* first, std::uint16_t* last, std::vector<std::uint32_t>& counts)
{
    const auto count = static_cast<std::size_t>(last - first);
    if (count == 0)
        return not_there;
    const auto [low, high] = std::minmax_element(first, last);
    const std::int32_t lowest = *low;
    const std::size_t span = static_cast<std::size_t>(*high - lowest) + 1;
    const std::size_t lower_rank = (count - 1) / 2;
    const std::size_t upper_rank = count / 2;
    double lower = 0;
    double upper = 0;
    if (span <= count + 256) {
        // A narrow range, as in a bin of a quiet sky: count each value.
        counts.assign(span, 0);
        for (const std::uint16_t* value = first; value != last; ++value)
            ++counts[static_cast<std::size_t>(*value - lowest)];
        std::size_t seen = 0;
        bool lower_found = false;
        for (std::size_t offset = 0; offset < span; ++offset) {
            seen += counts[offset];
            if (!lower_found && seen > lower_rank) {
                lower = static_cast<double>(lowest) + static_cast<double>(offset);
                lower_found = true;
            }
            if (seen > upper_rank) {
                upper = static_cast<double>(lowest) + static_cast<double>(offset);
                break;
            }
        }
    } else {
        std::nth_element(first, first + upper_rank, last);
        upper = first[upper_rank];
        lower = upper_rank == lower_rank ? upper : *std::max_element(first, first + upper_rank);
    }
    return (lower + upper) / 2.0 - 32768.0;
}

qdc_window window_of(int days, bool centred)
{
    if (!centred)
        return qdc_window{days, 0};
    return qdc_window{(days + 1) / 2, days / 2};
}

namespace {

constexpr double two_pi = 6.283185307179586;

constexpr int fine_points = 1440; // the curve kept at every sidereal minute for at()

double wrapped_hours(double lst_hours)
{
    // The usual cases without a division: taking 24 from hours under 48 is exact, as fmod is.
    if (lst_hours >= 0.0 && lst_hours < 24.0)
        return lst_hours;
    if (lst_hours >= 24.0 && lst_hours < 48.0)
        return lst_hours - 24.0;
    const double hours = std::fmod(lst_hours, 24.0);
    return hours < 0 ? hours + 24.0 : hours;
}

// The Fourier series with `coefficients` (mean, then cosine and sine of each harmonic) at an angle.
double sum_of_series(const std::vector<double>& coefficients, double angle)
{
    double sum = coefficients.empty() ? 0.0 : coefficients[0];
    const double step_cos = std::cos(angle);
    const double step_sin = std::sin(angle);
    double cos_h = 1.0;
    double sin_h = 0.0;
    for (std::size_t k = 1; k + 1 < coefficients.size(); k += 2) {
        const double next_cos = cos_h * step_cos - sin_h * step_sin;
        sin_h = sin_h * step_cos + cos_h * step_sin;
        cos_h = next_cos;
        sum += coefficients[k] * cos_h + coefficients[k + 1] * sin_h;
    }
    return sum;
}

} // namespace

int quiet_day_curve::bin_of(double lst_hours)
{
    const int bin = static_cast<int>(wrapped_hours(lst_hours) * qdc_bins / 24.0);
    return std::clamp(bin, 0, qdc_bins - 1);
}

double quiet_day_curve::series_at(double lst_hours) const
{
    return sum_of_series(coefficients, two_pi * wrapped_hours(lst_hours) / 24.0);
}

void quiet_day_curve::make_table()
{
    table.resize(fine_points + 1);
    for (int point = 0; point <= fine_points; ++point)
        table[static_cast<std::size_t>(point)] = series_at(24.0 * point / fine_points);
}

double quiet_day_curve::at(double lst_hours) const
{
    const double place = wrapped_hours(lst_hours) * fine_points / 24.0;
    const int below = std::min(static_cast<int>(place), fine_points - 1);
    const double share = place - below;
    return table[static_cast<std::size_t>(below)] * (1.0 - share) + table[static_cast<std::size_t>(below + 1)] * share;
}

// The second thread: days handed over as their run of records ends. While it is busy with one
// day and another waits, the reading works out the next day itself, so that both processors
// share the work and memory stays a few days' records.
class quiet_day_reading::day_worker {
public:
    explicit day_worker(const quiet_day_reading& reading) : reading_(reading), thread_([this] { work(); }) { }
    ~day_worker() { stop(); }
    day_worker(const day_worker&) = delete;
    day_worker& operator=(const day_worker&) = delete;

    // Takes `records` (leaving an empty vector with room in their place) to work out into
    // `medians`; false, taking nothing, when a day is already waiting.
    bool hand_over(std::vector<day_record>& records, std::int64_t date, day_medians& medians)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!waiting_.empty())
            return false;
        waiting_.push_back(job{std::move(records), date, &medians});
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
            reading_.medians_of_day(next.records, next.date, *next.medians, room);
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
        day_medians* medians;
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
            reading_.medians_of_day(next.records, next.date, *next.medians, room);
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
    std::thread thread_; // last: started once everything above is ready
};

quiet_day_reading::quiet_day_reading(std::int64_t day, qdc_window window, double longitude)
    : day_(day), window_(window), first_begin_(day_start(day - window.before)), day_begin_(day_start(day)),
      end_(day_start(day + window.after + 1)), longitude_(longitude), clock_(longitude, day_start(day - window.before)),
      bins_per_second_(sidereal_hours_per_solar_day / 86400.0 * qdc_bins / 24.0),
      states_(static_cast<std::size_t>(window.days() + 1))
{
    // Room for a day at the logger's cadence and some more, so that the vectors seldom grow.
    constexpr std::size_t a_day_of_records = 90000;
    run_.reserve(a_day_of_records);
    day_records_.reserve(a_day_of_records);
    if (std::thread::hardware_concurrency() != 1)
        worker_ = std::make_unique<day_worker>(*this);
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
    const std::int64_t date = day_ - window_.before + run_day_;
    if (state.given) {
        // Known already.
    } else if (!state.seen) {
        state.seen = true;
        state.first_offset = run_first_offset_;
        if (!worker_ || !worker_->hand_over(run_, date, state.medians))
            medians_of_day(run_, date, state.medians, room_);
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

void quiet_day_reading::medians_of_day(
    std::vector<day_record>& records, std::int64_t date, day_medians& medians, day_room& room) const
{
    put_in_time_order(records);
    screen_day(records, room.marks, room.screening);
    medians_of_screened(records, room.marks, date, medians, room);
}

void quiet_day_reading::medians_of_screened(const std::vector<day_record>& records,
    const std::vector<std::uint8_t>& marks, std::int64_t date, day_medians& medians, day_room& room) const
{
    medians.screened.fill(not_there);
    medians.unscreened.fill(not_there);
    medians.burst_share.fill(0.0f);
    // The bin grows linearly with the second of the day, from the day's start: the same for a
    // day whichever reading works it out.
    const double at_start = lst_hours(static_cast<double>(day_start(date)), longitude_) * qdc_bins / 24.0;
    const auto bin_of_record = [&](const timed_value& each) {
        int bin = static_cast<int>(at_start + each.second * bins_per_second_);
        while (bin >= qdc_bins)
            bin -= qdc_bins;
        return bin;
    };
    // Counting sort of the records by bin, clipped ones left out: each bin's clean values, then
    // its bursts'.
    // Each record's bin is kept from the counting to the placing.
    static_assert(qdc_bins <= 256, "a bin fits a byte");
    std::array<std::size_t, qdc_bins> clean{};
    std::array<std::size_t, qdc_bins> bursts{};
    room.bins.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t mark = marks[i];
        const auto bin = static_cast<std::uint8_t>(bin_of_record(records[i]));
        room.bins[i] = bin;
        if (mark == record_clean)
            ++clean[bin];
        else if (mark == record_burst)
            ++bursts[bin];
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
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t mark = marks[i];
        if (mark != record_clean && mark != record_burst)
            continue;
        const std::size_t bin = room.bins[i];
        room.ordered[mark == record_clean ? next_clean[bin]++ : next_burst[bin]++]
            = static_cast<std::uint16_t>(records[i].value + 32768);
    }
    for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
        std::uint16_t* const from = room.ordered.data() + starts[bin];
        const std::size_t all = clean[bin] + bursts[bin];
        if (all > 0)
            medians.burst_share[bin] = static_cast<float>(bursts[bin]) / static_cast<float>(all);
        if (enough_for_a_bin(clean[bin]))
            medians.screened[bin] = exact_median(from, from + clean[bin], room.counts);
        // All the records only where screening took a good part of them; elsewhere they differ little.
        if (medians.burst_share[bin] < 0.1f)
            medians.unscreened[bin] = medians.screened[bin];
        else if (enough_for_a_bin(all))
            medians.unscreened[bin] = exact_median(from, from + all, room.counts);
    }
}

void quiet_day_reading::finish(const log_file& log)
{
    close_run();
    // The day's own records while the thread may still be at work.
    put_in_time_order(day_records_);
    screen_day(day_records_, day_marks_, room_.screening);
    if (worker_) {
        worker_->share_the_rest(room_);
        worker_->stop();
    }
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
                return run_.size() <= most_records;
            });
        medians_of_day(run_, day_ - window_.before + static_cast<std::int64_t>(which), state.medians, room_);
        run_.clear();
    }
}

void quiet_day_reading::reuse(const known_days& known)
{
    for (std::size_t which = 0; which < states_.size(); ++which) {
        const std::int64_t date = day_ - window_.before + static_cast<std::int64_t>(which);
        const auto found = known.find(date);
        if (date == day_ || found == known.end())
            continue;
        day_state& state = states_[which];
        state.given = true;
        state.seen = found->second.seen;
        state.medians = found->second.medians;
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
        const std::int64_t date = day_ - window_.before + static_cast<std::int64_t>(which);
        const day_state& state = states_[which];
        if (date != day_ && !state.given)
            known[date] = window_day{state.seen, state.medians};
    }
    window_day& own = known[day_];
    own.seen = !day_records_.empty();
    if (own.seen)
        medians_of_screened(day_records_, day_marks_, day_, own.medians, room_);
}

namespace {

// The upper envelope of one bin: the mean of the days within `band` of the quiet level, which is
// the middle of the tightest group of `envelope_share` of the values (the highest of the groups
// no wider than the tightest and `tolerance`). Gives the level, the days taken (as a mask over
// `values`) and their spread.
struct bin_level {
    double level = not_there;
    double quiet_guess = not_there;
    int days = 0;
    double variance = 0;
};

bin_level envelope_of(const std::vector<double>& values, double band, double tolerance, std::vector<double>& sorted,
    std::vector<bool>& taken)
{
    bin_level found;
    taken.assign(values.size(), false);
    sorted.clear();
    for (const double value : values)
        if (!std::isnan(value))
            sorted.push_back(value);
    if (sorted.empty())
        return found;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t count = sorted.size();
    const std::size_t group = std::min(count,
        std::max<std::size_t>(fewest_days_in_a_bin, static_cast<std::size_t>(std::ceil(envelope_share * count))));
    double tightest = std::numeric_limits<double>::infinity();
    for (std::size_t first = 0; first + group <= count; ++first)
        tightest = std::min(tightest, sorted[first + group - 1] - sorted[first]);
    std::size_t chosen = 0;
    for (std::size_t first = 0; first + group <= count; ++first)
        if (sorted[first + group - 1] - sorted[first] <= tightest + tolerance)
            chosen = first;
    double centre = std::accumulate(sorted.begin() + static_cast<std::ptrdiff_t>(chosen),
                        sorted.begin() + static_cast<std::ptrdiff_t>(chosen + group), 0.0)
        / static_cast<double>(group);
    found.quiet_guess = centre;
    if (!(band > 0)) {
        found.level = centre;
        return found;
    }
    // Twice: the days within the band of the level, and their mean as the level.
    for (int round = 0; round < 2; ++round) {
        double sum = 0;
        int days = 0;
        for (const double value : values)
            if (!std::isnan(value) && std::abs(value - centre) <= band) {
                sum += value;
                ++days;
            }
        if (days == 0)
            break;
        centre = sum / days;
    }
    double squares = 0;
    for (std::size_t which = 0; which < values.size(); ++which) {
        if (!std::isnan(values[which]) && std::abs(values[which] - centre) <= band) {
            taken[which] = true;
            ++found.days;
            squares += (values[which] - centre) * (values[which] - centre);
        }
    }
    found.level = centre;
    found.variance = found.days > 1 ? squares / (found.days - 1) : 0.0;
    return found;
}

// Solves the lower triangular system L z = b in place (L row-major, n x n, leading part of size m).
void forward_substitute(const std::vector<double>& lower, std::size_t n, std::size_t m, std::vector<double>& b)
{
    for (std::size_t row = 0; row < m; ++row) {
        double sum = b[row];
        for (std::size_t column = 0; column < row; ++column)
            sum -= lower[row * n + column] * b[column];
        b[row] = sum / lower[row * n + row];
    }
}

void backward_substitute(const std::vector<double>& lower, std::size_t n, std::size_t m, std::vector<double>& b)
{
    for (std::size_t row = m; row-- > 0;) {
        double sum = b[row];
        for (std::size_t column = row + 1; column < m; ++column)
            sum -= lower[column * n + row] * b[column];
        b[row] = sum / lower[row * n + row];
    }
}

struct fitted_series {
    std::vector<double> coefficients;
    int harmonics = 0;
};

// The weighted least-squares Fourier series through the bins with a weight, its number of
// harmonics chosen by leave-one-out cross-validation. Each bin's value is the sky's mean over
// the bin, so each harmonic is fitted as the bin smooths it (by sinc(pi h / bins)) and kept
// whole. A faint penalty on the higher harmonics (growing as h^4) keeps the series calm across
// wide holes, where no bin can say what it does.
fitted_series fit_series(const std::array<double, qdc_bins>& values, const std::array<double, qdc_bins>& weights)
{
    std::vector<int> bins;
    double total_weight = 0;
    for (int bin = 0; bin < qdc_bins; ++bin)
        if (weights[static_cast<std::size_t>(bin)] > 0) {
            bins.push_back(bin);
            total_weight += weights[static_cast<std::size_t>(bin)];
        }
    const int most = std::max(0, std::min(most_harmonics, (static_cast<int>(bins.size()) - 1) / 4));
    const std::size_t n = static_cast<std::size_t>(2 * most + 1);
    // The design: each bin's row of basis values.
    std::vector<double> design(bins.size() * n);
    for (std::size_t row = 0; row < bins.size(); ++row) {
        const double angle = two_pi * quiet_day_curve::bin_middle(bins[row]) / 24.0;
        design[row * n] = 1.0;
        for (int h = 1; h <= most; ++h) {
            const double x = 3.141592653589793 * h / qdc_bins;
            const double smoothing = std::sin(x) / x;
            design[row * n + static_cast<std::size_t>(2 * h - 1)] = smoothing * std::cos(h * angle);
            design[row * n + static_cast<std::size_t>(2 * h)] = smoothing * std::sin(h * angle);
        }
    }
    // Normal equations, penalty, Cholesky factor. The leading block of the factor is the factor
    // of the leading block: one factorisation serves every number of harmonics.
    std::vector<double> normal(n * n, 0.0);
    std::vector<double> right(n, 0.0);
    for (std::size_t row = 0; row < bins.size(); ++row) {
        const double weight = weights[static_cast<std::size_t>(bins[row])];
        const double value = values[static_cast<std::size_t>(bins[row])];
        for (std::size_t i = 0; i < n; ++i) {
            right[i] += weight * design[row * n + i] * value;
            for (std::size_t j = 0; j <= i; ++j)
                normal[i * n + j] += weight * design[row * n + i] * design[row * n + j];
        }
    }
    constexpr double penalty = 1e-7;
    for (int h = 1; h <= most; ++h)
        for (const int k : {2 * h - 1, 2 * h})
            normal[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(k)]
                += penalty * total_weight * std::pow(static_cast<double>(h), 4);
    std::vector<double> lower(n * n, 0.0);
    std::size_t usable = n;
    for (std::size_t i = 0; i < n && usable == n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = normal[i * n + j];
            for (std::size_t k = 0; k < j; ++k)
                sum -= lower[i * n + k] * lower[j * n + k];
            if (i == j) {
                if (!(sum > 1e-12 * (normal[i * n + i] + 1e-300))) {
                    usable = i; // this column adds nothing new: stop before it
                    break;
                }
                lower[i * n + i] = std::sqrt(sum);
            } else {
                lower[i * n + j] = sum / lower[j * n + j];
            }
        }
    }
    const int most_usable = static_cast<int>((usable - 1) / 2);
    // Each bin's basis row through the factor, for the leverage of every size at once.
    std::vector<std::vector<double>> through(bins.size());
    for (std::size_t row = 0; row < bins.size(); ++row) {
        through[row].assign(design.begin() + static_cast<std::ptrdiff_t>(row * n),
            design.begin() + static_cast<std::ptrdiff_t>((row + 1) * n));
        forward_substitute(lower, n, usable, through[row]);
    }
    std::vector<double> projected = right;
    forward_substitute(lower, n, usable, projected);

    fitted_series best;
    double best_score = std::numeric_limits<double>::infinity();
    std::vector<double> scores;
    std::vector<std::vector<double>> all_coefficients;
    for (int h = 0; h <= most_usable; ++h) {
        const std::size_t m = static_cast<std::size_t>(2 * h + 1);
        std::vector<double> coefficients(projected.begin(), projected.begin() + static_cast<std::ptrdiff_t>(m));
        backward_substitute(lower, n, m, coefficients);
        double score = 0;
        for (std::size_t row = 0; row < bins.size(); ++row) {
            const double weight = weights[static_cast<std::size_t>(bins[row])];
            double fitted = 0;
            double leverage = 0;
            for (std::size_t k = 0; k < m; ++k) {
                fitted += design[row * n + k] * coefficients[k];
                leverage += through[row][k] * through[row][k];
            }
            leverage *= weight;
            const double left_out
                = (values[static_cast<std::size_t>(bins[row])] - fitted) / std::max(1.0 - leverage, 1e-6);
            score += weight * left_out * left_out;
        }
        scores.push_back(score);
        all_coefficients.push_back(std::move(coefficients));
        best_score = std::min(best_score, score);
    }
    // The fewest harmonics that predict within 1% of the best: more would fit the noise.
    for (int h = 0; h <= most_usable; ++h) {
        if (scores[static_cast<std::size_t>(h)] <= best_score * 1.01) {
            best.harmonics = h;
            best.coefficients = all_coefficients[static_cast<std::size_t>(h)];
            break;
        }
    }
    // The fitted coefficients are of the smoothed basis; the curve itself is the unsmoothed sky.
    for (int h = 1; h <= best.harmonics; ++h) {
        const double x = 3.141592653589793 * h / qdc_bins;
        const double smoothing = std::sin(x) / x;
        best.coefficients[static_cast<std::size_t>(2 * h - 1)] *= smoothing;
        best.coefficients[static_cast<std::size_t>(2 * h)] *= smoothing;
    }
    return best;
}

// The slope of a line through (x, y) that a few wild points cannot tip: Theil and Sen's, then
// least squares through the points that lie within 3 robust deviations of that line.
double robust_line_slope(const std::vector<double>& x, const std::vector<double>& y)
{
    std::vector<double> room;
    const double slope = theil_sen_slope(x, y, room);
    std::vector<double> residuals;
    for (std::size_t i = 0; i < x.size(); ++i)
        residuals.push_back(y[i] - slope * x[i]);
    std::vector<double> ordered = residuals;
    const double middle = median_of(ordered);
    for (double& each : ordered)
        each = std::abs(each - middle);
    const double spread = 1.4826 * median_of(ordered);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(residuals[i] - middle) > 3.0 * spread + 1e-9)
            continue;
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
        ++count;
    }
    const double denominator = count * sxx - sx * sx;
    if (count < 3 || !(std::abs(denominator) > 0))
        return slope;
    return (count * sxy - sx * sy) / denominator;
}

} // namespace

std::optional<quiet_day_curve> quiet_day_reading::curve(const calibration* table, std::string& error) const
{
    // Each day's median in each bin where it has enough records, calibrated when asked.
    const std::size_t day_count = states_.size();
    std::vector<std::array<double, qdc_bins>> medians(day_count);
    std::vector<bool> has_data(day_count, false);
    quiet_day_curve curve;
    int with_data = 0;
    // A bin where screening took a good part of the records on nearly every day holds a feature
    // of the sky: there every day's median of all its records is taken.
    for (int bin = 0; bin < qdc_bins; ++bin) {
        int days = 0;
        int mostly_bursts = 0;
        for (std::size_t which = 0; which < day_count; ++which) {
            const day_medians& found = states_[which].medians;
            if (!states_[which].seen || std::isnan(found.unscreened[static_cast<std::size_t>(bin)]))
                continue;
            ++days;
            mostly_bursts += found.burst_share[static_cast<std::size_t>(bin)] > 0.25f ? 1 : 0;
        }
        // Four days in five: a weekday carrier, tied to UTC, walks through a bin in about a week
        // and so is there on five days in seven at most.
        curve.sky_feature[static_cast<std::size_t>(bin)]
            = mostly_bursts >= fewest_days_in_a_bin && 5 * mostly_bursts >= 4 * days;
    }
    for (std::size_t which = 0; which < day_count; ++which) {
        const std::int64_t date = day_ - window_.before + static_cast<std::int64_t>(which);
        medians[which].fill(not_there);
        if (date == day_)
            continue;
        for (int bin = 0; bin < qdc_bins; ++bin) {
            const day_medians& found = states_[which].medians;
            double value = curve.sky_feature[static_cast<std::size_t>(bin)]
                ? found.unscreened[static_cast<std::size_t>(bin)]
                : found.screened[static_cast<std::size_t>(bin)];
            if (!states_[which].seen)
                value = not_there;
            if (!std::isnan(value) && table != nullptr) {
                // A median the calibration does not cover cannot take part.
                const std::optional<double> power = table->dbm(value);
                value = power ? *power : not_there;
            }
            medians[which][static_cast<std::size_t>(bin)] = value;
            has_data[which] = has_data[which] || !std::isnan(value);
        }
        if (has_data[which])
            ++with_data;
        else
            curve.days_without_data.push_back(date);
    }
    const std::string where = window_.after == 0 ? " days before " : " days around ";
    if (with_data < fewest_qdc_days) {
        error = "only " + std::to_string(with_data) + " of the " + std::to_string(window_.days()) + where
            + day_name(day_) + " have data, at least " + std::to_string(fewest_qdc_days)
            + " are needed (a day has data with half a bin's records in some 10-minute bin of sidereal time)";
        return std::nullopt;
    }

    // The least scatter there can be: a count of the converter (medians of whole counts agree
    // exactly on a steady sky), in the curve's unit at the sky's typical level.
    double least_scatter = 1.0;
    {
        std::vector<double> raw;
        for (const day_state& state : states_)
            if (state.seen)
                for (const double value : state.medians.screened)
                    if (!std::isnan(value))
                        raw.push_back(value);
        if (table != nullptr && !raw.empty()) {
            const double typical = median_of(raw);
            const std::optional<double> low = table->dbm(typical);
            const std::optional<double> high = table->dbm(typical + 1.0);
            const std::optional<double> below = table->dbm(typical - 1.0);
            least_scatter = low && high ? *high - *low : low && below ? *low - *below : 1e-3;
        }
        least_scatter = std::max(least_scatter, 1e-9);
    }
    // The envelope bin by bin, the days' values less the gain's trend; the trend from how far
    // each day lies from the envelope; three rounds.
    std::vector<double> offsets(day_count, 0.0);
    std::array<double, qdc_bins> levels{};
    std::vector<std::vector<bool>> taken_in(qdc_bins);
    std::vector<double> values(day_count);
    std::vector<double> sorted;
    std::vector<double> deviations;
    double scatter = 0;
    std::array<bin_level, qdc_bins> found{};
    for (int round = 0; round < 3; ++round) {
        const auto day_values = [&](int bin) {
            for (std::size_t which = 0; which < day_count; ++which)
                values[which] = medians[which][static_cast<std::size_t>(bin)] - offsets[which];
        };
        if (round == 0) {
            // A first guess of the quiet days' scatter from the values above each bin's quiet
            // level: quiet days, seldom anything else once screened.
            deviations.clear();
            for (int bin = 0; bin < qdc_bins; ++bin) {
                day_values(bin);
                const bin_level guess = envelope_of(values, 0, 0, sorted, taken_in[static_cast<std::size_t>(bin)]);
                for (const double value : values)
                    if (!std::isnan(value) && value >= guess.quiet_guess)
                        deviations.push_back(value - guess.quiet_guess);
            }
            scatter = std::max(deviations.empty() ? 0.0 : median_of(deviations) / 0.6745, least_scatter);
        }
        // The envelope with the band the scatter gives, and the scatter of the days it took;
        // a few times, so that a first guess too narrow widens to the quiet days' real spread.
        for (int pass = 0; pass < 4; ++pass) {
            double squares = 0;
            double freedom = 0;
            for (int bin = 0; bin < qdc_bins; ++bin) {
                day_values(bin);
                bin_level& here = found[static_cast<std::size_t>(bin)];
                here = envelope_of(
                    values, envelope_sigmas * scatter, scatter, sorted, taken_in[static_cast<std::size_t>(bin)]);
                levels[static_cast<std::size_t>(bin)] = here.level;
                if (here.days > 1) {
                    squares += here.variance * (here.days - 1);
                    freedom += here.days - 1;
                }
            }
            if (pass < 3 && freedom > 0)
                scatter = std::max(std::sqrt(squares / freedom), least_scatter);
        }
        if (round == 2)
            break;
        // Each day's offset from the envelope: the median over all its bins (a few hours of
        // absorption barely move it), and a line through the offsets that the days of a
        // polar-cap event, wholly low, cannot tip.
        std::vector<double> x;
        std::vector<double> y;
        for (std::size_t which = 0; which < day_count; ++which) {
            deviations.clear();
            for (int bin = 0; bin < qdc_bins; ++bin) {
                const double value = medians[which][static_cast<std::size_t>(bin)];
                if (!std::isnan(value) && !std::isnan(levels[static_cast<std::size_t>(bin)]))
                    deviations.push_back(value - levels[static_cast<std::size_t>(bin)]);
            }
            if (deviations.size() >= qdc_bins / 6) {
                x.push_back(static_cast<double>(which) - window_.before);
                y.push_back(median_of(deviations));
            }
        }
        // Relative to the day itself: the envelope is then the curve as of the day.
        const double slope = x.size() >= 4 ? robust_line_slope(x, y) : 0.0;
        curve.trend_per_day = slope;
        for (std::size_t which = 0; which < day_count; ++which)
            offsets[which] = slope * (static_cast<double>(which) - window_.before);
    }
    curve.scatter = scatter;

    // The days each bin rests on, and the bins each day took part in.
    std::vector<int> bins_of_day(day_count, 0);
    std::array<double, qdc_bins> weights{};
    int known = 0;
    for (int bin = 0; bin < qdc_bins; ++bin) {
        const bin_level& here = found[static_cast<std::size_t>(bin)];
        curve.days_in_bin[static_cast<std::size_t>(bin)] = here.days;
        for (std::size_t which = 0; which < day_count; ++which)
            if (taken_in[static_cast<std::size_t>(bin)][which])
                ++bins_of_day[which];
        if (here.days >= fewest_days_in_a_bin) {
            // How well the bin is known: its days over their spread, that spread drawn towards
            // the common scatter, since a few days say little about it.
            constexpr double prior_days = 3.0;
            const double spread
                = ((here.days - 1) * here.variance + prior_days * scatter * scatter) / (here.days - 1 + prior_days);
            weights[static_cast<std::size_t>(bin)] = here.days / spread;
            ++known;
        } else {
            ++curve.bins_interpolated;
        }
    }
    if (known == 0) {
        error = "no 10-minute bin of sidereal time has 3 days with data in the " + std::to_string(window_.days())
            + where + day_name(day_);
        return std::nullopt;
    }
    for (std::size_t which = 0; which < day_count; ++which) {
        const quiet_day_curve::day_use use{
            day_ - window_.before + static_cast<std::int64_t>(which), bins_of_day[which]};
        if (has_data[which])
            curve.days_with_data.push_back(use);
        if (use.bins > 0)
            curve.days_used.push_back(use);
    }

    const fitted_series series = fit_series(levels, weights);
    curve.coefficients = series.coefficients;
    curve.harmonics = series.harmonics;
    curve.make_table();
    for (int bin = 0; bin < qdc_bins; ++bin)
        curve.values[static_cast<std::size_t>(bin)] = curve.series_at(quiet_day_curve::bin_middle(bin));
    return curve;
}

std::string flags_text(unsigned flags)
{
    if (flags == 0)
        return "0";
    std::string text;
    const std::pair<unsigned, char> letters[]
        = {{flag_clipped, 'c'}, {flag_interference, 'i'}, {flag_partial, 'p'}, {flag_thin_curve, 'q'}};
    for (const auto& [flag, letter] : letters)
        if ((flags & flag) != 0)
            text += letter;
    return text;
}

screened_records screened_records_of(const quiet_day_reading& reading)
{
    return {reading.day(), reading.clock(), reading.day_records(), reading.day_marks()};
}

std::int64_t intervals_of(const screened_records& day, const quiet_day_curve& curve, std::int64_t resolution,
    const std::function<void(const day_interval&)>& take)
{
    const std::int64_t begin = day_start(day.day);
    const std::size_t intervals = static_cast<std::size_t>((seconds_per_day + resolution - 1) / resolution);
    struct sums {
        double clean_raw = 0;
        double clean_curve = 0;
        std::int64_t clean = 0;
        double burst_raw = 0;
        double burst_curve = 0;
        std::int64_t bursts = 0;
        std::int64_t records = 0; // all of them, clipped too
        unsigned flags = 0;
    };
    std::vector<sums> in(intervals);
    // The sidereal time grows linearly through the day.
    const double hours_at_begin = day.clock.hours(begin);
    constexpr double hours_per_second = sidereal_hours_per_solar_day / 86400.0;
    const std::span<const timed_value> records = day.records;
    const std::span<const std::uint8_t> marks = day.marks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        sums& interval = in[static_cast<std::size_t>(records[i].second / resolution)];
        const double lst = hours_at_begin + records[i].second * hours_per_second;
        ++interval.records;
        if (!curve.well_known(lst))
            interval.flags |= flag_thin_curve;
        if ((marks[i] & record_clipped) != 0) {
            interval.flags |= flag_clipped | ((marks[i] & record_burst) != 0 ? flag_interference : 0u);
        } else if (marks[i] == record_burst && !curve.feature_at(lst)) {
            interval.flags |= flag_interference;
            interval.burst_raw += records[i].value;
            interval.burst_curve += curve.at(lst);
            ++interval.bursts;
        } else {
            interval.clean_raw += records[i].value;
            interval.clean_curve += curve.at(lst);
            ++interval.clean;
        }
    }
    std::int64_t all_clipped = 0;
    for (std::size_t which = 0; which < intervals; ++which) {
        const sums& interval = in[which];
        if (interval.clean == 0 && interval.bursts == 0) {
            all_clipped += (interval.flags & flag_clipped) != 0 ? 1 : 0;
            continue;
        }
        day_interval result;
        result.start = static_cast<std::int64_t>(which) * resolution;
        result.flags = interval.flags;
        const bool clean = interval.clean > 0;
        result.used = clean ? interval.clean : interval.bursts;
        result.raw_mean = (clean ? interval.clean_raw : interval.burst_raw) / static_cast<double>(result.used);
        result.curve_mean = (clean ? interval.clean_curve : interval.burst_curve) / static_cast<double>(result.used);
        const std::int64_t length = std::min(resolution, seconds_per_day - result.start);
        if (static_cast<double>(interval.records) * 2.0 * cadence_seconds < static_cast<double>(length))
            result.flags |= flag_partial;
        take(result);
    }
    return all_clipped;
}

absorption_outcome absorption_of(const screened_records& day, const quiet_day_curve& curve, const calibration& table,
    std::int64_t resolution, const std::function<void(const absorption_interval&)>& take)
{
    absorption_outcome outcome;
    outcome.all_clipped = intervals_of(day, curve, resolution, [&](const day_interval& interval) {
        const std::optional<double> power = table.dbm(interval.raw_mean);
        if (!power) {
            ++outcome.outside;
            return;
        }
        absorption_interval result;
        result.start = interval.start;
        result.raw_mean = interval.raw_mean;
        result.power_dbm = *power;
        result.qdc_dbm = interval.curve_mean;
        result.absorption_db = result.qdc_dbm - result.power_dbm;
        result.flags = interval.flags;
        take(result);
    });
    return outcome;
}

} // namespace report
