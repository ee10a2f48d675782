// Sidereal time; see sidereal.h.
#include "sidereal.h"

#include <cmath>

namespace report {

namespace {

// Days from the epoch J2000.0 (2000-01-01 12:00 UT) to 1970-01-01 00:00 UT.
constexpr double j2000_from_1970_days = 10957.5;
// GMST at J2000.0, hours.
constexpr double gmst_at_j2000 = 18.697374558;

} // namespace

double gmst_hours(double seconds)
{
    // Whole days and the fraction apart, so the large part loses no precision.
    const double days = std::floor(seconds / 86400.0);
    const double fraction = (seconds - days * 86400.0) / 86400.0;
    const double whole_part = std::fmod((days - j2000_from_1970_days) * sidereal_hours_per_solar_day, 24.0);
    return wrap_hours(gmst_at_j2000 + whole_part + fraction * sidereal_hours_per_solar_day);
}

double lst_hours(double seconds, double longitude_degrees)
{
    return wrap_hours(gmst_hours(seconds) + longitude_degrees / 15.0);
}

sidereal_clock::sidereal_clock(double longitude_degrees, std::int64_t reference)
    : reference_(reference), hours_at_reference_(lst_hours(static_cast<double>(reference), longitude_degrees))
{
}

double sidereal_clock::hours(std::int64_t seconds) const
{
    return wrap_hours(
        hours_at_reference_ + static_cast<double>(seconds - reference_) * (sidereal_hours_per_solar_day / 86400.0));
}

int sidereal_clock::part(std::int64_t seconds, int parts) const
{
    const int found = static_cast<int>(hours(seconds) * parts / 24.0);
    return found >= parts ? parts - 1 : found;
}

} // namespace report
