// The report's UTC days: the day number of a time stamp, the time stamp a day starts at, and the
// YYYY-MM-DD spelling used on the command line, in the summary and in file names. The calendar
// itself is the one the logger spells its console times with (common/civil_calendar.h).
#pragma once

#include "civil_calendar.h"

namespace report {

using civil::day_name;
using civil::day_of;
using civil::day_start;
using civil::parse_day;
using civil::seconds_per_day;

} // namespace report
