// Synthetic station logs for the quiet-day curve and absorption tests: a quiet sky that repeats
// every sidereal day (a function of local sidereal time, in dBm), receiver noise, absorption
// events of known depth and time, and gaps, turned into raw counts through the inverse of a
// calibration table, at the logger's cadence of 1.1 s. A realistic station adds what a real one
// meets: a slow drift of the gain, interference bursts, single-record spikes, a weekday carrier,
// a solar radio burst, scintillation, a polar-cap event, an outage and shorter holes, and values
// at the converter's limits during strong interference. Hard stations add harder skies: a sharp
// source in the beam, a gain that wobbles with the local solar time, carriers of hours and daily
// ones, bursts every hour, a saturating transmitter, days absorbed or lifted as a whole, a change
// of unit to one with another table. Each record comes with its truth.
#pragma once

#include "log_reading.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace report_test {

// A receiver's table from raw value to dBm, curved as real ones are (about 1000 counts per dB
// near -100 dBm), as the text of a calibration file.
const std::string& calibration_fixture();
// A second unit's table: at the same count it reads 0.5 to 0.7 dB higher, and its curve bends
// otherwise.
const std::string& second_calibration_fixture();

// An absorption event: zero at `peak - duration / 2`, rising as sin^2 to `depth_db` at `peak`,
// back to zero at `peak + duration / 2`. With `onset` > 0 it rises over `onset` seconds before
// the peak and falls over the rest of `duration` after it, as a substorm's does.
struct absorption_event {
    std::int64_t peak;
    double depth_db;
    double duration;
    double onset = 0;
};

// What kind of interference a record holds, one bit each, so that the figures can say how much
// of each was flagged.
enum interference_kind : std::uint16_t {
    kind_spike = 1,           // single records
    kind_burst = 2,           // bursts of minutes at random times, a solar radio burst
    kind_weekday_carrier = 4, // the 20-minute weekday carrier
    kind_long_carrier = 8,    // a carrier of hours, on some weekdays
    kind_daily_carrier = 16,  // a carrier at the same UTC time every day
    kind_hourly = 32,         // a short burst at the start of every UTC hour
    kind_transmitter = 64,    // a transmitter strong enough to saturate the receiver
    kind_lifted_day = 128,    // a whole day raised by broadband interference
};

// Power added on top of the sky, `rise_db` above the quiet level, over [from, to): a burst of
// interference (flat, flickering by a quarter record to record) or, with `decay` > 0, a solar
// radio burst (rising over its first minute, then dying away with that time constant). A
// `steady` one is a transmitter's: a fixed power, `rise_db` above a sky of -100 dBm whatever the
// sky does, without flicker.
struct added_power {
    std::int64_t from;
    std::int64_t to;
    double rise_db;
    double decay = 0;
    bool steady = false;
    std::uint16_t kind = kind_burst;
};

// Records held at one of the converter's limits over [from, to), whatever the sky does.
struct pinned_stretch {
    std::int64_t from;
    std::int64_t to;
    std::int32_t value;
};

// Scintillation over [from, to): the power flickers with this spread (dB) and a correlation
// time of about 15 s.
struct scintillation {
    std::int64_t from;
    std::int64_t to;
    double spread_db;
};

struct synthetic_sky {
    std::int64_t first_day; // day number
    int days;
    double longitude;
    std::function<double(double lst_hours)> quiet_dbm;
    double noise_db = 0.05; // standard deviation of each record's power
    std::vector<absorption_event> events;
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps; // [from, to): no records
    std::uint64_t seed = 1;
    // What a real station adds; none by default.
    double drift_db_per_day = 0;     // the gain's drift from 00:00 UTC of the first day
    std::vector<added_power> bursts; // interference and solar radio bursts
    double spikes_per_day = 0;       // single records 3 to 20 dB up
    bool weekday_carrier = false;    // +3 dB from 07:30 to 07:50 UTC, Monday to Friday
    std::vector<scintillation> scintillations;
    double overload_share = 0; // of records in bursts over 10 dB, at a converter's limit
    double wander_db = 0;      // the quiet level's own slow wander: a new random value every 6 hours
    // What a hard station adds; none by default.
    double largest_spike_db = 20; // spikes are 3 dB up to this
    double wobble_low_db = 0;     // the gain's daily wobble in local solar time, highest at 15:00,
    double wobble_high_db = 0;    // its amplitude drawn anew each day between these two
    std::function<double(std::int64_t time)> slow_absorption; // a polar-cap event, days absorbed whole
    std::vector<pinned_stretch> pinned;                       // records held at a limit
    double pinned_per_day = 0;                                // single records at a limit, at random
    std::int64_t unit_change = 0; // from this time on, the second unit with its own table (0: none)
};

// The truth about one record.
struct record_truth {
    double quiet_dbm = 0;      // the quiet sky as the receiver gives it then: with the gain's drift and wobble
    double absorption_db = 0;  // what the events take away
    bool interference = false; // a burst, spike or the carrier adds to it
    std::uint16_t kinds = 0;   // which kinds of interference (interference_kind)
    bool scintillating = false;
    bool clipped = false; // at the converter's limits
};

// The absorption the events add up to at `time`.
double absorption_at(const synthetic_sky& sky, std::int64_t time);

// The quiet sky as the receiver gives it on day `day` (a day number) at the local sidereal time
// `lst_hours`: the sky there with the gain as it is at that moment of the day. What a quiet-day
// curve for that day should say.
double quiet_truth(const synthetic_sky& sky, std::int64_t day, double lst_hours);

// The records of the sky, at the logger's cadence from 00:00 UTC of its first day.
std::vector<report::record> synthetic_records(const synthetic_sky& sky);

// The same, one at a time with its truth.
void synthetic_records(
    const synthetic_sky& sky, const std::function<void(const report::record&, const record_truth&)>& take);

// The gain's drift at `time`, dB.
double drift_at(const synthetic_sky& sky, std::int64_t time);
// The gain at `time` as a whole: the drift and the daily wobble, dB.
double gain_at(const synthetic_sky& sky, std::int64_t time);

// A station as a real one's log shows it, from `first_day` for `days` days at `longitude`:
// a sky of a few harmonics, nightly absorption events of 1 to 6 dB, a polar-cap event of 2 to
// 3 dB over three days from day 10, scintillation, spikes, bursts of 1 to 20 minutes, a solar
// radio burst, the weekday carrier, a drift of 0.5 dB a month, overload, a 5-day outage from
// day `outage_day` (none when negative) and shorter holes, among them a 2.5-hour hole at the
// same time on four days in a row. The same seed gives the same station.
synthetic_sky realistic_station(std::int64_t first_day, int days, double longitude, int outage_day, std::uint64_t seed);

// The receiver of a hard station: its noise, the quiet level's own wander, a gain wobbling 0.05 to
// 0.1 dB a day in local solar time, spikes of up to 25 dB.
void give_hard_receiver(synthetic_sky& sky);

// A station at 108.5 W as hard as a real one gets, over 40 days from `first_day`: a sky of a few
// harmonics with the galactic centre's sharp peak (0.7 dB, half an hour wide) fixed in sidereal
// time; a gain drifting 0.3 dB over the days and wobbling 0.05 to 0.1 dB a day in local solar
// time; a carrier from 08:00 to 16:00 UTC on 8 weekdays; a burst at the start of every UTC hour;
// 25 spikes a day of up to 25 dB; random bursts; a transmitter that saturates the receiver on 5
// days; records pinned at the converter's limits; 45 substorms of 0.5 to 3 dB; a polar-cap event
// of up to 5 dB over three days; a 6-hour outage; a day without records; and from day 28 the
// second unit, whose table differs.
synthetic_sky hard_station(std::int64_t first_day, std::uint64_t seed);
// The days of hard_station: its outage, its empty day and its change of unit.
inline constexpr int hard_station_days = 40;
inline constexpr int hard_station_outage_day = 12;
inline constexpr int hard_station_empty_day = 25;
inline constexpr int hard_station_unit_change_day = 28;

// A station at 147 W through a stormy season, over 52 days from `first_day`: the sky and the gain
// of a hard station without the sharp peak; a carrier of an hour at 10:00 UTC every day from
// day 10 for a month; 14 days from day 16 whose whole level scatters (all but three absorbed all
// day by 0.1 to 0.7 dB, one lifted 0.5 dB by interference); a polar-cap event of up to 5 dB over
// four days from day 33 and then a 5-day outage; substorms, spikes, bursts.
synthetic_sky storm_station(std::int64_t first_day, std::uint64_t seed);
inline constexpr int storm_station_days = 52;
inline constexpr int storm_station_outage_day = 37;

// The serial numbers of the two units of a station with a change of unit, and the history the
// logger would write for it, and the station file beside the log naming each unit's table.
inline constexpr const char* first_unit_serial = "AB123/456";
inline constexpr const char* second_unit_serial = "CD789";
std::string unit_history_of(const synthetic_sky& sky);
std::string station_file_of(const synthetic_sky& sky, const std::string& first_table, const std::string& second_table);

// The fixture's power for a raw value (the same table, interpolated).
double fixture_dbm(double raw);

} // namespace report_test
