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
    const int most = std::max(0, std::min(most_harmonics, (static_cast<int>(bins.size()) - 1) / 4));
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
    constexpr double penalty = 1e-7;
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

namespace {

// The days' values in each bin (NaN where a day has none), in the curve's unit.
using bin_values = std::vector<std::array<double, qdc_bins>>;

// A bin where screening took a good part of the records on nearly every day holds a feature of
// the sky: there every day's median of all its records is taken.
void mark_sky_features(const std::vector<window_day>& window_days, quiet_day_curve& curve)
{
    for (int bin = 0; bin < qdc_bins; ++bin) {
        int days = 0;
        int mostly_bursts = 0;
        for (const window_day& each : window_days) {
            const day_medians& found = each.medians;
            if (!each.seen || std::isnan(found.unscreened[static_cast<std::size_t>(bin)]))
                continue;
            ++days;
            mostly_bursts += found.burst_share[static_cast<std::size_t>(bin)] > 0.25f ? 1 : 0;
        }
        // Four days in five: a weekday carrier, tied to UTC, walks through a bin in about a week
        // and so is there on five days in seven at most.
        curve.sky_feature[static_cast<std::size_t>(bin)]
            = mostly_bursts >= fewest_days_in_a_bin && 5 * mostly_bursts >= 4 * days;
    }
}

// Each window day's median in each bin where it has enough records, calibrated when asked; the
// day itself takes no part. Which days have data; the others are noted in the curve.
void take_day_values(std::int64_t day, const qdc_window& window, const std::vector<window_day>& window_days,
    const calibration* table, quiet_day_curve& curve, bin_values& medians, std::vector<bool>& has_data)
{
    const std::size_t day_count = window_days.size();
    medians.assign(day_count, {});
    has_data.assign(day_count, false);
    for (std::size_t which = 0; which < day_count; ++which) {
        const std::int64_t date = day - window.before + static_cast<std::int64_t>(which);
        medians[which].fill(not_there);
        if (date == day)
            continue;
        for (int bin = 0; bin < qdc_bins; ++bin) {
            const day_medians& found = window_days[which].medians;
            double value = curve.sky_feature[static_cast<std::size_t>(bin)]
                ? found.unscreened[static_cast<std::size_t>(bin)]
                : found.screened[static_cast<std::size_t>(bin)];
            if (!window_days[which].seen)
                value = not_there;
            if (!std::isnan(value) && table != nullptr) {
                // Through the table of the unit that recorded the bin. A median the table does
                // not cover, or of a unit without a table, cannot take part.
                const calibration* const own = found.tables[static_cast<std::size_t>(bin)];
                const std::optional<double> power = own != nullptr ? own->dbm(value) : std::nullopt;
                value = power ? *power : not_there;
            }
            medians[which][static_cast<std::size_t>(bin)] = value;
            has_data[which] = has_data[which] || !std::isnan(value);
        }
        if (!has_data[which])
            curve.days_without_data.push_back(date);
    }
}

// The least scatter there can be: a count of the converter (medians of whole counts agree
// exactly on a steady sky), in the curve's unit at the sky's typical level.
double least_scatter_of(const std::vector<window_day>& window_days, const calibration* table)
{
    double least_scatter = 1.0;
    std::vector<double> raw;
    for (const window_day& state : window_days)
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
    return std::max(least_scatter, 1e-9);
}

// The envelope of every bin, the days' values less the gain's trend, as the rounds leave it.
struct envelope {
    std::array<double, qdc_bins> levels{};
    std::array<bin_level, qdc_bins> found{};
    std::vector<std::vector<bool>> taken_in = std::vector<std::vector<bool>>(qdc_bins); // each bin's days
    double scatter = 0;
    double trend_per_day = 0;
};

// The runs of days of one unit in the window, for the gain's trend, which is a unit's own: each
// day's run (the logger restarting on a unit does not end its run). A day without records joins
// the run of the day before it, or at the window's start the run after it.
std::vector<int> unit_runs(const std::vector<window_day>& window_days)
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

// The gain's trend: each day's offset from the envelope is the median over all its bins (a few
// hours of absorption barely move it), and a line through the offsets that the days of a
// polar-cap event, wholly low, cannot tip, relative to the day itself: the envelope is then the
// curve as of the day. A line for each run of days of one unit (`runs`), the level carried on
// across a change of unit (each unit's table says the power) and the slope taken up again from
// there. The slope of the day's own run; each day's offset in `offsets`.
double trend_offsets(const bin_values& medians, const qdc_window& window, const std::vector<int>& runs,
    const std::array<double, qdc_bins>& levels, std::vector<double>& deviations, std::vector<double>& offsets)
{
    std::vector<double> x;
    std::vector<double> y;
    for (std::size_t which = 0; which < medians.size(); ++which) {
        deviations.clear();
        for (int bin = 0; bin < qdc_bins; ++bin) {
            const double value = medians[which][static_cast<std::size_t>(bin)];
            if (!std::isnan(value) && !std::isnan(levels[static_cast<std::size_t>(bin)]))
                deviations.push_back(value - levels[static_cast<std::size_t>(bin)]);
        }
        if (deviations.size() >= qdc_bins / 6) {
            x.push_back(static_cast<double>(which) - window.before);
            y.push_back(median_of(deviations));
        }
    }
    // Each run's slope from its own days (none from fewer than 4), and where it reaches: from
    // half way after the last day of the run before to half way before the first of the next.
    struct run_line {
        double slope = 0;
        double from = -std::numeric_limits<double>::infinity();
        double to = std::numeric_limits<double>::infinity();
    };
    std::vector<run_line> lines(static_cast<std::size_t>(runs.back() + 1));
    for (std::size_t which = 1; which < runs.size(); ++which)
        if (runs[which] != runs[which - 1]) {
            const double between = static_cast<double>(which) - window.before - 0.5;
            lines[static_cast<std::size_t>(runs[which - 1])].to = between;
            lines[static_cast<std::size_t>(runs[which])].from = between;
        }
    std::vector<double> run_x;
    std::vector<double> run_y;
    for (std::size_t run = 0; run < lines.size(); ++run) {
        run_x.clear();
        run_y.clear();
        for (std::size_t point = 0; point < x.size(); ++point)
            if (runs[static_cast<std::size_t>(x[point] + window.before)] == static_cast<int>(run)) {
                run_x.push_back(x[point]);
                run_y.push_back(y[point]);
            }
        lines[run].slope = run_x.size() >= 4 ? robust_line_slope(run_x, run_y) : 0.0;
    }
    // A day's offset: the trend summed from the day itself to that day, each run's slope over its
    // part of the way.
    for (std::size_t which = 0; which < medians.size(); ++which) {
        const double at = static_cast<double>(which) - window.before;
        double offset = 0;
        for (const run_line& line : lines) {
            const double reach = at >= 0 ? std::min(at, line.to) - std::max(0.0, line.from)
                                         : std::max(at, line.from) - std::min(0.0, line.to);
            if (at >= 0 ? reach > 0 : reach < 0)
                offset += line.slope * reach;
        }
        offsets[which] = offset;
    }
    return lines[static_cast<std::size_t>(runs[static_cast<std::size_t>(window.before)])].slope;
}

// The envelope bin by bin, the days' values less the gain's trend; the trend from how far each
// day lies from the envelope; three rounds.
envelope envelope_with_trend(
    const bin_values& medians, const qdc_window& window, const std::vector<int>& runs, double least_scatter)
{
    const std::size_t day_count = medians.size();
    envelope made;
    std::vector<double> offsets(day_count, 0.0);
    std::vector<double> values(day_count);
    std::vector<double> sorted;
    std::vector<double> deviations;
    double& scatter = made.scatter;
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
                const bin_level guess = envelope_of(values, 0, 0, sorted, made.taken_in[static_cast<std::size_t>(bin)]);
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
                bin_level& here = made.found[static_cast<std::size_t>(bin)];
                here = envelope_of(
                    values, envelope_sigmas * scatter, scatter, sorted, made.taken_in[static_cast<std::size_t>(bin)]);
                made.levels[static_cast<std::size_t>(bin)] = here.level;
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
        made.trend_per_day = trend_offsets(medians, window, runs, made.levels, deviations, offsets);
    }
    return made;
}

// How well each bin is known, for the series: its days over their spread, that spread drawn
// towards the common scatter, since a few days say little about it; 0 for a bin with fewer than
// fewest_days_in_a_bin days, which the series bridges. The days each bin rests on, and the bins
// each day took part in.
std::array<double, qdc_bins> bin_weights(const envelope& made, quiet_day_curve& curve, std::vector<int>& bins_of_day)
{
    std::array<double, qdc_bins> weights{};
    for (int bin = 0; bin < qdc_bins; ++bin) {
        const bin_level& here = made.found[static_cast<std::size_t>(bin)];
        curve.days_in_bin[static_cast<std::size_t>(bin)] = here.days;
        for (std::size_t which = 0; which < bins_of_day.size(); ++which)
            if (made.taken_in[static_cast<std::size_t>(bin)][which])
                ++bins_of_day[which];
        if (here.days >= fewest_days_in_a_bin) {
            constexpr double prior_days = 3.0;
            const double spread = ((here.days - 1) * here.variance + prior_days * made.scatter * made.scatter)
                / (here.days - 1 + prior_days);
            weights[static_cast<std::size_t>(bin)] = here.days / spread;
        } else {
            ++curve.bins_interpolated;
        }
    }
    return weights;
}

} // namespace

std::optional<quiet_day_curve> make_curve(std::int64_t day, const qdc_window& window,
    const std::vector<window_day>& window_days, const calibration* table, std::string& error)
{
    const std::size_t day_count = window_days.size();
    quiet_day_curve curve;
    mark_sky_features(window_days, curve);
    bin_values medians;
    std::vector<bool> has_data;
    take_day_values(day, window, window_days, table, curve, medians, has_data);
    const auto with_data = std::count(has_data.begin(), has_data.end(), true);
    const std::string where = window.after == 0 ? " days before " : " days around ";
    if (with_data < fewest_qdc_days) {
        error = "only " + std::to_string(with_data) + " of the " + std::to_string(window.days()) + where + day_name(day)
            + " have data, at least " + std::to_string(fewest_qdc_days)
            + " are needed (a day has data with half a bin's records in some 10-minute bin of sidereal time)";
        return std::nullopt;
    }

    const envelope made
        = envelope_with_trend(medians, window, unit_runs(window_days), least_scatter_of(window_days, table));
    curve.scatter = made.scatter;
    curve.trend_per_day = made.trend_per_day;
    std::vector<int> bins_of_day(day_count, 0);
    const std::array<double, qdc_bins> weights = bin_weights(made, curve, bins_of_day);
    if (curve.bins_interpolated == qdc_bins) {
        error = "no 10-minute bin of sidereal time has 3 days with data in the " + std::to_string(window.days()) + where
            + day_name(day);
        return std::nullopt;
    }
    for (std::size_t which = 0; which < day_count; ++which) {
        const quiet_day_curve::day_use use{day - window.before + static_cast<std::int64_t>(which), bins_of_day[which]};
        if (has_data[which])
            curve.days_with_data.push_back(use);
        if (use.bins > 0)
            curve.days_used.push_back(use);
    }

    const fitted_series series = fit_series(made.levels, weights);
    curve.coefficients = series.coefficients;
    curve.harmonics = series.harmonics;
    curve.make_table();
    for (int bin = 0; bin < qdc_bins; ++bin)
        curve.values[static_cast<std::size_t>(bin)] = curve.series_at(quiet_day_curve::bin_middle(bin));
    return curve;
}

} // namespace report
