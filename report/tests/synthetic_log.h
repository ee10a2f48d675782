// Synthetic station logs for the quiet-day curve and absorption tests: a quiet sky that repeats
// every sidereal day (a function of local sidereal time, in dBm), receiver noise, absorption
// events of known depth and time, and gaps, turned into raw counts through the inverse of a
// calibration table, at the logger's cadence of 1.1 s. A realistic station adds what a real one
// meets: a slow drift of the gain, interference bursts, single-record spikes, a weekday carrier,
// a solar radio burst, scintillation, a polar-cap event, an outage and shorter holes, and values
// at the converter's limits during strong interference; each record comes with its truth.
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

// An absorption event: zero at `peak - duration / 2`, rising as sin^2 to `depth_db` at `peak`,
// back to zero at `peak + duration / 2`.
struct absorption_event {
    std::int64_t peak;
    double depth_db;
    double duration;
};

// Power added on top of the sky, `rise_db` above the quiet level, over [from, to): a burst of
// interference (flat, flickering by a quarter record to record) or, with `decay` > 0, a solar
// radio burst (rising over its first minute, then dying away with that time constant).
struct added_power {
    std::int64_t from;
    std::int64_t to;
    double rise_db;
    double decay = 0;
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
};

// The truth about one record.
struct record_truth {
    double quiet_dbm = 0;      // the quiet sky with the gain's drift
    double absorption_db = 0;  // what the events take away
    bool interference = false; // a burst, spike or the carrier adds to it
    bool scintillating = false;
    bool clipped = false; // at the converter's limits
};

// The absorption the events add up to at `time`.
double absorption_at(const synthetic_sky& sky, std::int64_t time);

// The records of the sky, at the logger's cadence from 00:00 UTC of its first day.
std::vector<report::record> synthetic_records(const synthetic_sky& sky);

// The same, one at a time with its truth.
void synthetic_records(
    const synthetic_sky& sky, const std::function<void(const report::record&, const record_truth&)>& take);

// The gain's drift at `time`, dB.
double drift_at(const synthetic_sky& sky, std::int64_t time);

// A station as a real one's log shows it, from `first_day` for `days` days at `longitude`:
// a sky of a few harmonics, nightly absorption events of 1 to 6 dB, a polar-cap event of 2 to
// 3 dB over three days from day 10, scintillation, spikes, bursts of 1 to 20 minutes, a solar
// radio burst, the weekday carrier, a drift of 0.5 dB a month, overload, a 5-day outage from
// day `outage_day` (none when negative) and shorter holes, among them a 2.5-hour hole at the
// same time on four days in a row. The same seed gives the same station.
synthetic_sky realistic_station(std::int64_t first_day, int days, double longitude, int outage_day, std::uint64_t seed);

// The fixture's power for a raw value (the same table, interpolated).
double fixture_dbm(double raw);

} // namespace report_test
