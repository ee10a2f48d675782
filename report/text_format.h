// Numbers as text, quickly: fixed-point decimals without the cost of printf, for the thousands of
// lines `absorption` and `qdc` print and the rows of an exported CSV file; and the float that
// prints as a double does, for the exported files' columns.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace report {

inline constexpr double fixed_scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Appends `value` with `decimals` digits after the point (0 to 6), rounded half away from zero.
inline void append_fixed(std::string& out, double value, int decimals)
{
    const double scaled = std::round(std::abs(value) * fixed_scales[decimals]);
    if (!std::isfinite(scaled) || scaled > 9e15) {
        out += std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
        return;
    }
    auto units = static_cast<std::int64_t>(scaled);
    if (value < 0 && units != 0)
        out += '-';
    const auto divisor = static_cast<std::int64_t>(fixed_scales[decimals]);
    char digits[24];
    const auto whole = std::to_chars(digits, digits + sizeof digits, units / divisor);
    out.append(digits, whole.ptr);
    if (decimals > 0) {
        out += '.';
        std::int64_t rest = units % divisor;
        char fraction[8];
        for (int place = decimals - 1; place >= 0; --place) {
            fraction[place] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        out.append(fraction, static_cast<std::size_t>(decimals));
    }
}

// The float nearest `value` that append_fixed prints with `decimals` as it prints `value`: the
// nearest float itself, or one step from it toward `value` where the nearest lies across a
// rounding edge. A column kept as floats (an exported file's) then says, to the last digit
// printed, what a command printing the double says.
inline float float_printing_as(double value, int decimals)
{
    const float nearest = static_cast<float>(value);
    if (!std::isfinite(value))
        return nearest;
    // Mostly no rounding edge lies as near as the float: then it prints as the value, found
    // without rounding either (this runs at every value of an exported day).
    const double scaled = std::abs(value) * fixed_scales[decimals];
    if (scaled < 9e15) {
        const double from_edge = std::abs(scaled - static_cast<double>(static_cast<std::int64_t>(scaled)) - 0.5);
        if (from_edge > 4 * std::abs(static_cast<double>(nearest) - value) * fixed_scales[decimals] + 1e-6)
            return nearest;
    }
    const auto printed = [decimals](double number) {
        const double units = std::round(std::abs(number) * fixed_scales[decimals]);
        return number < 0 ? -units : units;
    };
    if (printed(nearest) == printed(value))
        return nearest;
    const float toward = std::nextafter(nearest, value > nearest ? HUGE_VALF : -HUGE_VALF);
    return printed(toward) == printed(value) ? toward : nearest;
}

inline std::string fixed(double value, int decimals)
{
    std::string text;
    append_fixed(text, value, decimals);
    return text;
}

} // namespace report
