// The report's UTC days: the day number of a time stamp, the time stamp a day starts at, the
// YYYY-MM-DD spelling used on the command line, in the summary and in file names, and the ISO 8601
// time of the headers and exported files. The calendar itself is the one the logger spells its
// console times with (common/civil_calendar.h).
#pragma once

#include "civil_calendar.h"

namespace report {

using civil::day_name;
using civil::day_of;
using civil::day_start;
using civil::iso_time;
using civil::parse_day;
using civil::seconds_per_day;

} // namespace report
