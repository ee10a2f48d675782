// Sidereal time: Greenwich mean sidereal time from UTC by the USNO approximation of the IAU 1982
// formula (good to about 0.1 s a century), and the local sidereal time of a station east of
// Greenwich. Used by the quiet-day curve and the absorption.
#pragma once

#include <cmath>
#include <cstdint>

namespace report {

inline constexpr double sidereal_hours_per_solar_day = 24.06570982441908;
inline constexpr double sidereal_day_seconds = 86400.0 * 24.0 / sidereal_hours_per_solar_day; // 86164.09 s

// Hours of sidereal time taken around the circle into [0, 24). The usual cases without a division,
// at every record of an export: taking 24 from hours under 48 is exact, as fmod is.
inline double wrap_hours(double hours)
{
    if (hours >= 0.0 && hours < 24.0)
        return hours;
    if (hours >= 24.0 && hours < 48.0)
        return hours - 24.0;
    hours = std::fmod(hours, 24.0);
    return hours < 0 ? hours + 24.0 : hours >= 24.0 ? 0.0 : hours;
}

// Greenwich mean sidereal time in hours, in [0, 24), at `seconds` since 1970 UTC (taken as UT1).
double gmst_hours(double seconds);

// Local mean sidereal time in hours, in [0, 24), at a longitude in degrees east (west negative).
double lst_hours(double seconds, double longitude_degrees);

// The local sidereal time of many instants near a reference one, cheaply: the sidereal time grows
// linearly with the time stamp, so one multiplication and addition give it.
class sidereal_clock {
public:
    sidereal_clock(double longitude_degrees, std::int64_t reference);
    // Hours in [0, 24).
    double hours(std::int64_t seconds) const;
    // Which of `parts` equal parts of the sidereal day `seconds` falls in.
    int part(std::int64_t seconds, int parts) const;

private:
    std::int64_t reference_;
    double hours_at_reference_;
};

} // namespace report
