// The quiet-day curve's maths; see quiet_day_curve.h.
#include "quiet_day_curve.h"

#include "civil_time.h"
#include "screening.h"
#include "sidereal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace report {

namespace {

constexpr double not_there = std::numeric_limits<double>::quiet_NaN();

} // namespace

qdc_window window_of(int days, bool centred)
{
    if (!centred)
        return qdc_window{days, 0};
    return qdc_window{(days + 1) / 2, days / 2};
}

namespace {

constexpr double two_pi = 6.283185307179586;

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

double quiet_day_curve::series_at(double lst_hours) const
{
    return sum_of_series(coefficients, two_pi * wrap_hours(lst_hours) / 24.0);
}

void quiet_day_curve::make_table()
{
    table.resize(fine_points + 1);
    for (int point = 0; point <= fine_points; ++point)
        table[static_cast<std::size_t>(point)] = series_at(24.0 * point / fine_points);
}

namespace {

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

// The smoothing of harmonic h by a bin's mean over its width: sinc(pi h / bins).
double bin_smoothing(int h)
{
    const double x = 3.141592653589793 * h / qdc_bins;
    return std::sin(x) / x;
}

// The series' least-squares problem: the bins with a weight, each one's row of basis values (each
// harmonic as the bin smooths it), and the normal equations with a faint penalty on the higher
// harmonics (growing as h^4), which keeps the series calm across wide holes, where no bin can say
// what it does.
struct series_problem {
    std::vector<int> bins;
    int most = 0;      // harmonics at most
    std::size_t n = 0; // basis values in a row: the mean, then cosine and sine of each harmonic
    std::vector<double> design;
    std::vector<double> normal; // n x n, the lower triangle filled
    std::vector<double> right;
};

series_problem problem_of(const std::array<double, qdc_bins>& values, const std::array<double, qdc_bins>& weights)
{
    series_problem problem;
    std::vector<int>& bins = problem.bins;
    double total_weight = 0;
    for (int bin = 0; bin < qdc_bins; ++bin)
        if (weights[static_cast<std::size_t>(bin)] > 0) {
            bins.push_back(bin);
            total_weight += weights[static_cast<std::size_t>(bin)];
        }
    const int most = std::max(0, std::min(most_harmonics, (static_cast<int>(bins.size()) - 1) / 3));
    const std::size_t n = static_cast<std::size_t>(2 * most + 1);
    problem.most = most;
    problem.n = n;
    // The design: each bin's row of basis values.
    std::vector<double>& design = problem.design;
    design.resize(bins.size() * n);
    for (std::size_t row = 0; row < bins.size(); ++row) {
        const double angle = two_pi * quiet_day_curve::bin_middle(bins[row]) / 24.0;
        design[row * n] = 1.0;
        for (int h = 1; h <= most; ++h) {
            const double smoothing = bin_smoothing(h);
            design[row * n + static_cast<std::size_t>(2 * h - 1)] = smoothing * std::cos(h * angle);
            design[row * n + static_cast<std::size_t>(2 * h)] = smoothing * std::sin(h * angle);
        }
    }
    std::vector<double>& normal = problem.normal;
    std::vector<double>& right = problem.right;
    normal.assign(n * n, 0.0);
    right.assign(n, 0.0);
    for (std::size_t row = 0; row < bins.size(); ++row) {
        const double weight = weights[static_cast<std::size_t>(bins[row])];
        const double value = values[static_cast<std::size_t>(bins[row])];
        for (std::size_t i = 0; i < n; ++i) {
            right[i] += weight * design[row * n + i] * value;
            for (std::size_t j = 0; j <= i; ++j)
                normal[i * n + j] += weight * design[row * n + i] * design[row * n + j];
        }
    }
    constexpr double penalty = 1e-9;
    for (int h = 1; h <= most; ++h)
        for (const int k : {2 * h - 1, 2 * h})
            normal[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(k)]
                += penalty * total_weight * std::pow(static_cast<double>(h), 4);
    return problem;
}

// The Cholesky factor of the normal equations, as far as each column adds something new: the
// number of columns it covers. The leading block of the factor is the factor of the leading
// block: one factorisation serves every number of harmonics.
std::size_t factor(const series_problem& problem, std::vector<double>& lower)
{
    const std::size_t n = problem.n;
    const std::vector<double>& normal = problem.normal;
    lower.assign(n * n, 0.0);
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
    return usable;
}

// The series of each number of harmonics the factor allows, and the fewest harmonics whose
// leave-one-out cross-validation error (the weighted sum of each bin's residual over 1 - its
// leverage) lies within 1% of the best: more would fit the noise.
fitted_series chosen_by_cross_validation(const series_problem& problem, const std::vector<double>& lower,
    std::size_t usable, const std::array<double, qdc_bins>& values, const std::array<double, qdc_bins>& weights)
{
    const std::vector<int>& bins = problem.bins;
    const std::vector<double>& design = problem.design;
    const std::size_t n = problem.n;
    const int most_usable = static_cast<int>((usable - 1) / 2);
    // Each bin's basis row through the factor, for the leverage of every size at once.
    std::vector<std::vector<double>> through(bins.size());
    for (std::size_t row = 0; row < bins.size(); ++row) {
        through[row].assign(design.begin() + static_cast<std::ptrdiff_t>(row * n),
            design.begin() + static_cast<std::ptrdiff_t>((row + 1) * n));
        forward_substitute(lower, n, usable, through[row]);
    }
    std::vector<double> projected = problem.right;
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
    for (int h = 0; h <= most_usable; ++h) {
        if (scores[static_cast<std::size_t>(h)] <= best_score * 1.01) {
            best.harmonics = h;
            best.coefficients = all_coefficients[static_cast<std::size_t>(h)];
            break;
        }
    }
    return best;
}

// The weighted least-squares Fourier series through the bins with a weight, its number of
// harmonics chosen by leave-one-out cross-validation. Each bin's value is the sky's mean over
// the bin, so each harmonic is fitted as the bin smooths it and kept whole.
fitted_series fit_series(const std::array<double, qdc_bins>& values, const std::array<double, qdc_bins>& weights)
{
    const series_problem problem = problem_of(values, weights);
    std::vector<double> lower;
    const std::size_t usable = factor(problem, lower);
    fitted_series best = chosen_by_cross_validation(problem, lower, usable, values, weights);
    // The fitted coefficients are of the smoothed basis; the curve itself is the unsmoothed sky.
    for (int h = 1; h <= best.harmonics; ++h) {
        const double smoothing = bin_smoothing(h);
        best.coefficients[static_cast<std::size_t>(2 * h - 1)] *= smoothing;
        best.coefficients[static_cast<std::size_t>(2 * h)] *= smoothing;
    }
    return best;
}

} // namespace

namespace {

// The days' values in each bin (NaN where a day has none), in the curve's unit.
using bin_values = std::vector<std::array<double, qdc_bins>>;

// The same sidereal time comes this much earlier in UTC each day.
constexpr double sidereal_minutes_a_day = (86400.0 - sidereal_day_seconds) / 60.0; // 3.93

// Which bins of which days hold bursts of the sky's: a narrow source in the beam, high enough to
// look like a burst, comes back at the same sidereal time on most days, and not at the same UTC
// time (a daily carrier does that, walking 3.93 minutes a day through sidereal time). For each
// burst minute of a day, the other days with a burst at the same sidereal time (a minute either
// way) and those with one at the same UTC minute: the sky's when the first are more, and are at
// least half of the days with records then (2 at least). A day's bursts in a bin are the sky's
// when at least half of its burst minutes there are.
std::vector<std::bitset<qdc_bins>> sky_bursts(
    std::span<const window_day> window_days, const std::vector<std::int64_t>& dates, std::int64_t day, double longitude)
{
    const std::size_t day_count = window_days.size();
    std::vector<std::bitset<qdc_bins>> sky(day_count);
    const auto taking_part = [&](std::size_t which) { return window_days[which].seen && dates[which] != day; };
    const auto burst_near = [](const std::bitset<minutes_per_day>& bursts, int minute) {
        for (int near = std::max(minute - 1, 0); near <= std::min(minute + 1, minutes_per_day - 1); ++near)
            if (bursts[static_cast<std::size_t>(near)])
                return true;
        return false;
    };
    for (std::size_t which = 0; which < day_count; ++which) {
        if (!taking_part(which) || window_days[which].medians.burst_minutes.none())
            continue;
        const day_medians& own = window_days[which].medians;
        std::array<std::uint8_t, qdc_bins> bursts{};
        std::array<std::uint8_t, qdc_bins> of_sky{};
        for (int minute = 0; minute < minutes_per_day; ++minute) {
            if (!own.burst_minutes[static_cast<std::size_t>(minute)])
                continue;
            int sidereal = 0;
            int utc = 0;
            int with_records = 0;
            for (std::size_t other = 0; other < day_count; ++other) {
                if (other == which || !taking_part(other))
                    continue;
                const day_medians& theirs = window_days[other].medians;
                utc += burst_near(theirs.burst_minutes, minute) ? 1 : 0;
                const int same_sky = static_cast<int>(
                    std::lround(minute - sidereal_minutes_a_day * static_cast<double>(dates[other] - dates[which])));
                if (same_sky < 0 || same_sky >= minutes_per_day || !theirs.minutes[static_cast<std::size_t>(same_sky)])
                    continue;
                ++with_records;
                sidereal += burst_near(theirs.burst_minutes, same_sky) ? 1 : 0;
            }
            const double at = lst_hours(static_cast<double>(day_start(dates[which]) + minute * 60 + 30), longitude);
            const auto bin = static_cast<std::size_t>(quiet_day_curve::bin_of(at));
            ++bursts[bin];
            if (sidereal > utc && sidereal >= 2 && 2 * sidereal >= with_records)
                ++of_sky[bin];
        }
        for (std::size_t bin = 0; bin < qdc_bins; ++bin)
            sky[which][bin] = of_sky[bin] > 0 && 2 * of_sky[bin] >= bursts[bin];
    }
    return sky;
}

// Each window day's median in each bin where it has enough records (of all its records where its
// bursts there are the sky's), calibrated when asked; the day itself takes no part. Which days
// have data; the window's days without are noted in the curve (`window_first`: the first of them).
void take_day_values(std::int64_t day, const std::vector<std::int64_t>& dates, std::size_t window_first,
    std::span<const window_day> window_days, const std::vector<std::bitset<qdc_bins>>& sky, const calibration* table,
    quiet_day_curve& curve, bin_values& medians, std::vector<bool>& has_data)
{
    const std::size_t day_count = window_days.size();
    medians.assign(day_count, {});
    has_data.assign(day_count, false);
    std::array<int, qdc_bins> sky_days{};
    std::array<int, qdc_bins> valued_days{};
    for (std::size_t which = 0; which < day_count; ++which) {
        medians[which].fill(not_there);
        if (dates[which] == day)
            continue;
        for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
            const day_medians& found = window_days[which].medians;
            double value = sky[which][bin] ? found.unscreened[bin] : found.screened[bin];
            if (!window_days[which].seen)
                value = not_there;
            if (!std::isnan(value) && table != nullptr) {
                // Through the table of the unit that recorded the bin. A median the table does
                // not cover, or of a unit without a table, cannot take part.
                const calibration* const own = found.tables[bin];
                const std::optional<double> power = own != nullptr ? own->dbm(value) : std::nullopt;
                value = power ? *power : not_there;
            }
            medians[which][bin] = value;
            has_data[which] = has_data[which] || !std::isnan(value);
            if (!std::isnan(value)) {
                ++valued_days[bin];
                sky_days[bin] += sky[which][bin] ? 1 : 0;
            }
        }
        if (!has_data[which] && which >= window_first)
            curve.days_without_data.push_back(dates[which]);
    }
    for (std::size_t bin = 0; bin < qdc_bins; ++bin)
        curve.sky_bins += sky_days[bin] > 0 && 2 * sky_days[bin] >= valued_days[bin] ? 1 : 0;
}

// The least scatter there can be: a count of the converter (medians of whole counts agree
// exactly on a steady sky), in the curve's unit at the sky's typical level.
double least_scatter_of(std::span<const window_day> window_days, const calibration* table)
{
    double least_scatter = 1.0;
    std::vector<double> raw;
    for (const window_day& state : window_days)
        if (state.seen)
            for (const double value : state.medians.screened)
                if (!std::isnan(value))
                    raw.push_back(value);
    if (!raw.empty())
        least_scatter = one_count(table, median_of(raw));
    return std::max(least_scatter, 1e-9);
}

// The quiet days' scatter in a bin, a first guess: two quiet days differ bin by bin by about
// sqrt(2) of it around their difference as a whole (a few hours of absorption or interference on
// either barely move the median). Of every two days' robust spreads, the lower quartile: quiet
// pairs are the tightest.
double first_scatter(const bin_values& values)
{
    std::vector<double> spreads;
    std::vector<double> differences;
    for (std::size_t first = 0; first < values.size(); ++first)
        for (std::size_t second = first + 1; second < values.size(); ++second) {
            differences.clear();
            for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
                const double difference = values[first][bin] - values[second][bin];
                if (!std::isnan(difference))
                    differences.push_back(difference);
            }
            if (differences.size() < qdc_bins / 6)
                continue;
            const double middle = median_of(differences);
            for (double& each : differences)
                each = std::abs(each - middle);
            spreads.push_back(1.4826 * median_of(differences) / std::sqrt(2.0));
        }
    if (spreads.empty())
        return 0.0;
    std::nth_element(spreads.begin(), spreads.begin() + static_cast<std::ptrdiff_t>(spreads.size() / 4), spreads.end());
    return spreads[spreads.size() / 4];
}

// A group of the values that agree: those within `band` of a centre that is their mean.
struct value_group {
    double centre = not_there;
    int count = 0;
    double variance = 0;
};

// The highest group of at least `fewest` of `values` (NaN ones left out) that agree: from each
// value down from the highest, the centre moved to the mean of the values within `band` of it
// until it stays (the middle of the densest group near it), and of those whose group holds
// `fewest` or more, and one of the values `wanted` marks when it is given, the highest. `taken`
// says which values it holds. `sorted` and `sums` are room.
value_group upper_group(const std::vector<double>& values, double band, int fewest, std::vector<double>& sorted,
    std::vector<double>& sums, std::vector<bool>& taken, const std::vector<bool>* wanted = nullptr)
{
    value_group best;
    taken.assign(values.size(), false);
    sorted.clear();
    for (const double value : values)
        if (!std::isnan(value))
            sorted.push_back(value);
    if (sorted.empty() || !(band > 0))
        return best;
    std::sort(sorted.begin(), sorted.end());
    sums.assign(sorted.size() + 1, 0.0);
    for (std::size_t i = 0; i < sorted.size(); ++i)
        sums[i + 1] = sums[i] + sorted[i];
    const auto group_at = [&](double centre, std::size_t& from, std::size_t& to) {
        from = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), centre - band) - sorted.begin());
        to = static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), centre + band) - sorted.begin());
    };
    for (std::size_t seed = sorted.size(); seed-- > 0;) {
        double centre = sorted[seed];
        std::size_t from = 0;
        std::size_t to = 0;
        for (int round = 0; round < 30; ++round) {
            group_at(centre, from, to);
            const double mean = (sums[to] - sums[from]) / static_cast<double>(to - from);
            const bool settled = std::abs(mean - centre) <= 1e-9 * band;
            centre = mean;
            if (settled)
                break;
        }
        group_at(centre, from, to);
        bool holds_wanted = wanted == nullptr;
        for (std::size_t which = 0; which < values.size() && !holds_wanted; ++which)
            holds_wanted = (*wanted)[which] && std::abs(values[which] - centre) <= band;
        if (holds_wanted && static_cast<int>(to - from) >= fewest
            && (std::isnan(best.centre) || centre > best.centre)) {
            best.centre = centre;
            best.count = static_cast<int>(to - from);
        }
        // The values below the seed in its group would settle on it again.
        if (from < seed)
            seed = from;
    }
    if (std::isnan(best.centre))
        return best;
    double squares = 0;
    for (std::size_t which = 0; which < values.size(); ++which)
        if (!std::isnan(values[which]) && std::abs(values[which] - best.centre) <= band) {
            taken[which] = true;
            squares += (values[which] - best.centre) * (values[which] - best.centre);
        }
    best.variance = best.count > 1 ? squares / (best.count - 1) : 0.0;
    return best;
}

// The runs of days of one unit in the window, for the gain's trend, which is a unit's own: each
// day's run (the logger restarting on a unit does not end its run). A day without records joins
// the run of the day before it, or at the window's start the run after it.
std::vector<int> unit_runs(std::span<const window_day> window_days)
{
    const std::size_t day_count = window_days.size();
    std::vector<std::optional<const unit_identity*>> units(day_count);
    for (std::size_t which = 0; which < day_count; ++which)
        units[which] = window_days[which].unit;
    for (std::size_t which = 1; which < day_count; ++which)
        if (!units[which])
            units[which] = units[which - 1];
    for (std::size_t which = day_count - 1; which-- > 0;)
        if (!units[which])
            units[which] = units[which + 1];
    std::vector<int> runs(day_count, 0);
    for (std::size_t which = 1; which < day_count; ++which)
        runs[which] = runs[which - 1]
            + (units[which] && units[which - 1] && !same_unit(*units[which], *units[which - 1]) ? 1 : 0);
    return runs;
}

// The gain's trend at each day (`x`: days from the day itself), relative to the day: each run of
// one unit's slope over its part of the way, from half way between its first day and the last of
// the run before to half way between its last and the first of the next. The level is carried
// on across a change of unit (each unit's table says the power) and the slope taken up again.
void trend_offsets(const std::vector<double>& x, const std::vector<int>& runs, const std::vector<double>& slopes,
    std::vector<double>& offsets)
{
    std::vector<double> from(slopes.size(), -std::numeric_limits<double>::infinity());
    std::vector<double> to(slopes.size(), std::numeric_limits<double>::infinity());
    for (std::size_t which = 1; which < runs.size(); ++which)
        if (runs[which] != runs[which - 1]) {
            const double between = x[which] - 0.5;
            to[static_cast<std::size_t>(runs[which - 1])] = between;
            from[static_cast<std::size_t>(runs[which])] = between;
        }
    offsets.assign(x.size(), 0.0);
    for (std::size_t which = 0; which < x.size(); ++which) {
        const double at = x[which];
        for (std::size_t run = 0; run < slopes.size(); ++run) {
            const double reach = at >= 0 ? std::min(at, to[run]) - std::max(0.0, from[run])
                                         : std::max(at, from[run]) - std::min(0.0, to[run]);
            if (at >= 0 ? reach > 0 : reach < 0)
                offsets[which] += slopes[run] * reach;
        }
    }
}

// The quiet days and the gain's trend through them. Each day's level as a whole (`levels`, NaN
// for a day with too few bins) less the trend: the quiet days are the highest group of them
// that agree (2 at least: a day lifted by interference stands alone above them, days absorbed all
// day lie below); the trend is, for each run of one unit, the line through its quiet days (Theil
// and Sen's: a day absorbed a little that slipped in cannot tip it), flat with fewer than 3 quiet
// days or less than 3 days between the first and the last. Four rounds, each line taking in the
// days it comes to agree with, from a flat trend and from the Theil-Sen line through all the days
// (which most days being quiet makes right at once, where a flat start finds only the days at one
// end of a drifting gain). Of the two, the one with fewer days above it (a line tilted through a
// few absorbed days has the quiet days above it), then the one with more quiet days. A trend is
// never steeper than `steepest` a day: a receiver's gain drifts by a fraction of a dB a month; a
// line that wants to be steeper goes through days absorbed more and more, and is no trend.
struct quiet_fit {
    std::vector<bool> quiet;
    int count = 0;
    std::vector<double> slopes;  // each run's
    std::vector<double> offsets; // each day's
    int above = 0;               // days above the quiet days' band
    bool steepest = false;       // a run's slope held at the steepest
};

quiet_fit quiet_days_of(const std::vector<double>& x, const std::vector<double>& levels, const std::vector<int>& runs,
    double band, double steepest)
{
    const std::size_t run_count = static_cast<std::size_t>(runs.back() + 1);
    std::vector<double> less_trend(levels.size());
    std::vector<double> sorted;
    std::vector<double> sums;
    std::vector<double> run_x;
    std::vector<double> run_levels;
    std::vector<double> room;
    // The Theil-Sen line through the days of each run that `take` takes.
    const auto lines_through = [&](const auto& take, std::vector<double>& slopes, bool& held) {
        for (std::size_t run = 0; run < run_count; ++run) {
            run_x.clear();
            run_levels.clear();
            for (std::size_t which = 0; which < levels.size(); ++which)
                if (runs[which] == static_cast<int>(run) && take(which)) {
                    run_x.push_back(x[which]);
                    run_levels.push_back(levels[which]);
                }
            const auto [first, last] = std::minmax_element(run_x.begin(), run_x.end());
            const double slope
                = run_x.size() >= 3 && *last - *first >= 3 ? theil_sen_slope(run_x, run_levels, room) : 0.0;
            slopes[run] = std::clamp(slope, -steepest, steepest);
            held = held || std::abs(slope) >= steepest;
        }
    };
    const auto from_slopes = [&](std::vector<double> slopes) {
        quiet_fit fit;
        fit.slopes = std::move(slopes);
        value_group group;
        for (int round = 0; round < 4; ++round) {
            trend_offsets(x, runs, fit.slopes, fit.offsets);
            for (std::size_t which = 0; which < levels.size(); ++which)
                less_trend[which] = levels[which] - fit.offsets[which];
            group = upper_group(less_trend, band, 2, sorted, sums, fit.quiet);
            fit.count = group.count;
            bool held = false;
            lines_through([&](std::size_t which) { return static_cast<bool>(fit.quiet[which]); }, fit.slopes, held);
        }
        trend_offsets(x, runs, fit.slopes, fit.offsets);
        for (std::size_t which = 0; which < levels.size(); ++which)
            fit.above += levels[which] - fit.offsets[which] - group.centre > band ? 1 : 0;
        return fit;
    };
    const quiet_fit flat = from_slopes(std::vector<double>(run_count, 0.0));
    std::vector<double> all_slopes(run_count, 0.0);
    bool held = false;
    lines_through([&](std::size_t which) { return !std::isnan(levels[which]); }, all_slopes, held);
    quiet_fit sloped = from_slopes(all_slopes);
    for (const double slope : sloped.slopes)
        sloped.steepest = sloped.steepest || std::abs(slope) >= steepest;
    if (sloped.steepest)
        return flat;
    if (flat.count < 2)
        return sloped;
    if (flat.above != sloped.above)
        return flat.above < sloped.above ? flat : sloped;
    return sloped.count > flat.count ? sloped : flat;
}

// The envelope of every bin, the days' values less the gain's trend, as the rounds leave it.
struct envelope {
    std::array<double, qdc_bins> levels{};
    std::array<value_group, qdc_bins> found{};
    std::vector<std::vector<bool>> taken_in = std::vector<std::vector<bool>>(qdc_bins); // each bin's days
    quiet_fit quiet;
    double scatter = 0;
    double trend_per_day = 0;
};

// Rounds: each day's level as a whole against the bins' levels (at first the days' medians); the
// quiet days and the gain's trend through them; then each bin's highest group that agrees, its
// days less the trend. The scatter from the days the groups took, so that a first guess too
// narrow widens to the quiet days' real spread.
envelope envelope_of_days(const bin_values& medians, const std::vector<double>& x, const std::vector<int>& runs,
    std::size_t own, double least_scatter, double steepest)
{
    const std::size_t day_count = medians.size();
    envelope made;
    const double first_guess = std::max(first_scatter(medians), least_scatter);
    double& scatter = made.scatter;
    scatter = first_guess;
    std::array<double, qdc_bins>& levels = made.levels;
    std::vector<double> values(day_count);
    std::vector<double> sorted;
    std::vector<double> sums;
    std::vector<double> deviations;
    for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
        values.clear();
        for (std::size_t which = 0; which < day_count; ++which)
            if (!std::isnan(medians[which][bin]))
                values.push_back(medians[which][bin]);
        levels[bin] = median_of(values);
    }
    values.resize(day_count);
    quiet_fit& quiet = made.quiet;
    std::vector<double> day_levels(day_count);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t which = 0; which < day_count; ++which) {
            deviations.clear();
            for (std::size_t bin = 0; bin < qdc_bins; ++bin)
                if (!std::isnan(medians[which][bin]) && !std::isnan(levels[bin]))
                    deviations.push_back(medians[which][bin] - levels[bin]);
            day_levels[which] = deviations.size() >= qdc_bins / 6 ? median_of(deviations) : not_there;
        }
        quiet = quiet_days_of(x, day_levels, runs, envelope_sigmas * scatter, steepest);
        // Each bin's highest group; then the scatter as the quiet days' spread around the bins'
        // levels, robustly (a substorm on a quiet day leaves it be), and the groups once more with
        // it. It is never more than twice the first guess: a band as wide as absorbed days lie
        // apart takes them in, and the spread of what it took widens it further.
        for (int pass = 0; pass < 2; ++pass) {
            deviations.clear();
            for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
                int quiet_here = 0;
                for (std::size_t which = 0; which < day_count; ++which) {
                    values[which] = medians[which][bin] - quiet.offsets[which];
                    quiet_here += quiet.quiet[which] && !std::isnan(values[which]) ? 1 : 0;
                }
                const int fewest = std::max(2, static_cast<int>(std::ceil(envelope_share * quiet_here - 1e-9)));
                // A group of days none of which is quiet (two days absorbed alike) is no quiet level.
                value_group& here = made.found[bin];
                here = upper_group(
                    values, envelope_sigmas * scatter, fewest, sorted, sums, made.taken_in[bin], &quiet.quiet);
                if (std::isnan(here.centre) && fewest > 2)
                    here = upper_group(
                        values, envelope_sigmas * scatter, 2, sorted, sums, made.taken_in[bin], &quiet.quiet);
                levels[bin] = here.centre;
                if (std::isnan(here.centre))
                    continue;
                for (std::size_t which = 0; which < day_count; ++which)
                    if (quiet.quiet[which] && !std::isnan(values[which]))
                        deviations.push_back(std::abs(values[which] - here.centre));
            }
            if (pass == 0 && !deviations.empty())
                scatter = std::clamp(1.4826 * median_of(deviations), least_scatter, 2.0 * first_guess);
        }
    }
    made.trend_per_day = quiet.slopes[static_cast<std::size_t>(runs[own])];
    return made;
}

// How well each bin is known, for the series: its days over their spread, that spread drawn
// towards the common scatter, since a few days say little about it; 0 for a bin with fewer than
// `fitted_from` days, which the series bridges. The days each bin rests on, the bins each day took
// part in, and the curve's uncertainty in each bin.
std::array<double, qdc_bins> bin_weights(
    const envelope& made, int fitted_from, quiet_day_curve& curve, std::vector<int>& bins_of_day)
{
    std::array<double, qdc_bins> weights{};
    for (std::size_t bin = 0; bin < qdc_bins; ++bin) {
        const value_group& here = made.found[bin];
        curve.days_in_bin[bin] = here.count;
        for (std::size_t which = 0; which < bins_of_day.size(); ++which)
            if (made.taken_in[bin][which])
                ++bins_of_day[which];
        constexpr double prior_days = 3.0;
        const double spread = ((std::max(here.count, 1) - 1) * here.variance + prior_days * made.scatter * made.scatter)
            / (std::max(here.count, 1) - 1 + prior_days);
        curve.uncertainty[bin] = here.count > 0 ? std::sqrt(spread / here.count) : made.scatter;
        if (here.count >= fitted_from)
            weights[bin] = here.count / spread;
        else
            ++curve.bins_interpolated;
    }
    return weights;
}

} // namespace

double one_count(const calibration* table, double typical)
{
    if (table == nullptr)
        return 1.0;
    const std::optional<double> low = table->dbm(typical);
    const std::optional<double> high = table->dbm(typical + 1.0);
    const std::optional<double> below = table->dbm(typical - 1.0);
    return low && high ? *high - *low : low && below ? *low - *below : 1e-3;
}

double quiet_day_curve::above_curve(double lst_hours) const
{
    const double known = uncertainty[static_cast<std::size_t>(bin_of(lst_hours))];
    return above_curve_sigmas * std::sqrt(scatter * scatter + known * known);
}

bool curve_is_enough(const quiet_day_curve& curve)
{
    return curve.quiet_days >= fewest_quiet_days && curve.bins_interpolated <= qdc_bins / 50;
}

namespace {

// A curve but for its Fourier series, and what the series is fitted to.
struct unfitted_curve {
    quiet_day_curve curve;
    std::array<double, qdc_bins> levels{};
    std::array<double, qdc_bins> weights{};
};

std::optional<unfitted_curve> curve_before_series(std::int64_t day, const qdc_window& window, int reached_back,
    double longitude, std::span<const window_day> window_days, const calibration* table, std::string& error)
{
    const std::size_t day_count = window_days.size();
    const std::int64_t first_day = day - window.before - reached_back;
    std::vector<std::int64_t> dates(day_count);
    std::vector<double> x(day_count);
    for (std::size_t which = 0; which < day_count; ++which) {
        dates[which] = first_day + static_cast<std::int64_t>(which);
        x[which] = static_cast<double>(dates[which] - day);
    }
    unfitted_curve unfitted;
    quiet_day_curve& curve = unfitted.curve;
    curve.reached_back = reached_back;
    // Bursts that come back at the same sidereal time are the sky's: that day's median of all its
    // records there.
    const std::vector<std::bitset<qdc_bins>> sky = sky_bursts(window_days, dates, day, longitude);
    bin_values medians;
    std::vector<bool> has_data;
    const auto window_first = static_cast<std::size_t>(reached_back);
    take_day_values(day, dates, window_first, window_days, sky, table, curve, medians, has_data);
    const auto with_data
        = std::count(has_data.begin() + static_cast<std::ptrdiff_t>(window_first), has_data.end(), true);
    const std::string where = window.after == 0 ? " days before " : " days around ";
    if (with_data < fewest_qdc_days) {
        error = "only " + std::to_string(with_data) + " of the " + std::to_string(window.days()) + where + day_name(day)
            + " have data, at least " + std::to_string(fewest_qdc_days)
            + " are needed (a day has data with half a bin's records in some 10-minute bin of sidereal time)";
        return std::nullopt;
    }

    const envelope made = envelope_of_days(medians, x, unit_runs(window_days), window_first + window.before,
        least_scatter_of(window_days, table),
        table != nullptr ? steepest_trend_db : std::numeric_limits<double>::infinity());
    curve.scatter = made.scatter;
    curve.trend_per_day = made.trend_per_day;
    curve.quiet_days = made.quiet.count;
    // The series is fitted to the bins where 3 days took part, or as many as there are quiet days
    // when they are fewer (2 quiet days that agree are the quiet level, and the curve rests on
    // them, flagged q).
    const int fitted_from = std::clamp(made.quiet.count, 2, fewest_days_in_a_bin);
    std::vector<int> bins_of_day(day_count, 0);
    unfitted.weights = bin_weights(made, fitted_from, curve, bins_of_day);
    if (curve.bins_interpolated == qdc_bins) {
        error = "no 10-minute bin of sidereal time has " + std::to_string(fitted_from) + " days with data in the "
            + std::to_string(window.days()) + where + day_name(day);
        return std::nullopt;
    }
    for (std::size_t which = 0; which < day_count; ++which) {
        const quiet_day_curve::day_use use{dates[which], bins_of_day[which]};
        if (has_data[which])
            curve.days_with_data.push_back(use);
        if (use.bins > 0)
            curve.days_used.push_back(use);
    }
    unfitted.levels = made.levels;
    return unfitted;
}

} // namespace

std::optional<quiet_day_curve> make_curve(std::int64_t day, const qdc_window& window, int reached_back,
    double longitude, std::span<const window_day> window_days, const calibration* table, std::string& error)
{
    std::optional<unfitted_curve> unfitted
        = curve_before_series(day, window, reached_back, longitude, window_days, table, error);
    if (!unfitted)
        return std::nullopt;
    quiet_day_curve& curve = unfitted->curve;
    const fitted_series series = fit_series(unfitted->levels, unfitted->weights);
    curve.coefficients = series.coefficients;
    curve.harmonics = series.harmonics;
    curve.make_table();
    for (int bin = 0; bin < qdc_bins; ++bin) {
        const auto at = static_cast<std::size_t>(bin);
        curve.values[at] = curve.series_at(quiet_day_curve::bin_middle(bin));
        // Where the series misses the bin's level, the curve is known only that well.
        if (!std::isnan(unfitted->levels[at]))
            curve.uncertainty[at] = std::hypot(curve.uncertainty[at], curve.values[at] - unfitted->levels[at]);
    }
    return std::move(curve);
}

std::optional<quiet_day_curve> make_curve_unfitted(std::int64_t day, const qdc_window& window, int reached_back,
    double longitude, std::span<const window_day> window_days, const calibration* table, std::string& error)
{
    std::optional<unfitted_curve> unfitted
        = curve_before_series(day, window, reached_back, longitude, window_days, table, error);
    if (!unfitted)
        return std::nullopt;
    return std::move(unfitted->curve);
}

} // namespace report
