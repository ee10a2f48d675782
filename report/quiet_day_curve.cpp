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

constexpr int fine_points = 1440; // the curve kept at every sidereal minute for at()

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
    const int bin = static_cast<int>(wrap_hours(lst_hours) * qdc_bins / 24.0);
    return std::clamp(bin, 0, qdc_bins - 1);
}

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

double quiet_day_curve::at(double lst_hours) const
{
    const double place = wrap_hours(lst_hours) * fine_points / 24.0;
    const int below = std::min(static_cast<int>(place), fine_points - 1);
    const double share = place - below;
    return table[static_cast<std::size_t>(below)] * (1.0 - share) + table[static_cast<std::size_t>(below + 1)] * share;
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

std::optional<quiet_day_curve> make_curve(std::int64_t day, const qdc_window& window,
    const std::vector<window_day>& window_days, const calibration* table, std::string& error)
{
    // Each day's median in each bin where it has enough records, calibrated when asked.
    const std::size_t day_count = window_days.size();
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
            const day_medians& found = window_days[which].medians;
            if (!window_days[which].seen || std::isnan(found.unscreened[static_cast<std::size_t>(bin)]))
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
    const std::string where = window.after == 0 ? " days before " : " days around ";
    if (with_data < fewest_qdc_days) {
        error = "only " + std::to_string(with_data) + " of the " + std::to_string(window.days()) + where + day_name(day)
            + " have data, at least " + std::to_string(fewest_qdc_days)
            + " are needed (a day has data with half a bin's records in some 10-minute bin of sidereal time)";
        return std::nullopt;
    }

    // The least scatter there can be: a count of the converter (medians of whole counts agree
    // exactly on a steady sky), in the curve's unit at the sky's typical level.
    double least_scatter = 1.0;
    {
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
                x.push_back(static_cast<double>(which) - window.before);
                y.push_back(median_of(deviations));
            }
        }
        // Relative to the day itself: the envelope is then the curve as of the day.
        const double slope = x.size() >= 4 ? robust_line_slope(x, y) : 0.0;
        curve.trend_per_day = slope;
        for (std::size_t which = 0; which < day_count; ++which)
            offsets[which] = slope * (static_cast<double>(which) - window.before);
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

    const fitted_series series = fit_series(levels, weights);
    curve.coefficients = series.coefficients;
    curve.harmonics = series.harmonics;
    curve.make_table();
    for (int bin = 0; bin < qdc_bins; ++bin)
        curve.values[static_cast<std::size_t>(bin)] = curve.series_at(quiet_day_curve::bin_middle(bin));
    return curve;
}

} // namespace report
