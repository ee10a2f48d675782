// Synthetic station logs; see synthetic_log.h.
#include "synthetic_log.h"

#include "civil_time.h"
#include "sidereal.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace report_test {

namespace {

struct pair {
    double raw;
    double dbm;
};

const std::vector<pair>& fixture_pairs()
{
    static const std::vector<pair> pairs = [] {
        std::vector<pair> found;
        // dBm = -120 + 35 * (raw / 32767) ^ 0.7, every 2048 counts.
        const double raws[] = {0, 2048, 4096, 6144, 8192, 10240, 12288, 14336, 16384, 18432, 20480, 22528, 24576, 26624,
            28672, 30720, 32767};
        const double dbms[] = {-120.000, -114.974, -111.836, -109.156, -106.737, -104.495, -102.384, -100.377, -98.455,
            -96.603, -94.812, -93.074, -91.383, -89.734, -88.123, -86.545, -85.000};
        for (std::size_t i = 0; i < std::size(raws); ++i)
            found.push_back({raws[i], dbms[i]});
        return found;
    }();
    return pairs;
}

// The raw value the fixture maps to `dbm` (linear between its pairs, clamped to its range; beyond
// it, at the converter's limit).
double fixture_raw(double dbm)
{
    const std::vector<pair>& pairs = fixture_pairs();
    if (dbm <= pairs.front().dbm)
        return pairs.front().raw;
    for (std::size_t i = 1; i < pairs.size(); ++i)
        if (dbm <= pairs[i].dbm)
            return pairs[i - 1].raw
                + (dbm - pairs[i - 1].dbm) / (pairs[i].dbm - pairs[i - 1].dbm) * (pairs[i].raw - pairs[i - 1].raw);
    return pairs.back().raw;
}

} // namespace

const std::string& calibration_fixture()
{
    static const std::string text = [] {
        std::string table = "# Test receiver, a curved response like a real one's.\n\n# raw   dBm\n";
        for (const pair& each : fixture_pairs())
            table += std::to_string(static_cast<int>(each.raw)) + "\t" + std::to_string(each.dbm)
                + (each.raw == 16384 ? "   # half of full scale\n" : "\n");
        return table;
    }();
    return text;
}

double fixture_dbm(double raw)
{
    const std::vector<pair>& pairs = fixture_pairs();
    for (std::size_t i = 1; i < pairs.size(); ++i)
        if (raw <= pairs[i].raw)
            return pairs[i - 1].dbm
                + (raw - pairs[i - 1].raw) / (pairs[i].raw - pairs[i - 1].raw) * (pairs[i].dbm - pairs[i - 1].dbm);
    return pairs.back().dbm;
}

double absorption_at(const synthetic_sky& sky, std::int64_t time)
{
    double total = 0;
    for (const absorption_event& event : sky.events) {
        const double from_peak = static_cast<double>(time - event.peak);
        if (std::abs(from_peak) < event.duration / 2) {
            const double shape = std::cos(3.141592653589793 * from_peak / event.duration);
            total += event.depth_db * shape * shape;
        }
    }
    return total;
}

double drift_at(const synthetic_sky& sky, std::int64_t time)
{
    return sky.drift_db_per_day * static_cast<double>(time - report::day_start(sky.first_day)) / 86400.0;
}

namespace {

// 1970-01-01 was a Thursday: Monday is 0.
int weekday_of(std::int64_t day)
{
    return static_cast<int>(((day + 3) % 7 + 7) % 7);
}

// How many times the quiet power the added bursts bring at `time` (0: none).
double added_share(const synthetic_sky& sky, std::int64_t time, double flicker, bool& any)
{
    double share = 0;
    for (const added_power& burst : sky.bursts) {
        if (time < burst.from || time >= burst.to)
            continue;
        const double full = std::pow(10.0, burst.rise_db / 10.0) - 1.0;
        if (burst.decay > 0) {
            const double since = static_cast<double>(time - burst.from);
            const double shape = since < 60 ? since / 60 : std::exp(-(since - 60) / burst.decay);
            share += full * shape;
            any = any || full * shape > 0.06; // above a quarter of a dB
        } else {
            share += full * flicker;
            any = true;
        }
    }
    const std::int64_t day = report::day_of(time);
    const std::int64_t second = time - report::day_start(day);
    if (sky.weekday_carrier && weekday_of(day) < 5 && second >= 7 * 3600 + 1800 && second < 7 * 3600 + 3000) {
        share += std::pow(10.0, 0.3) - 1.0;
        any = true;
    }
    return share;
}

} // namespace

void synthetic_records(
    const synthetic_sky& sky, const std::function<void(const report::record&, const record_truth&)>& take)
{
    std::mt19937_64 random(sky.seed);
    std::normal_distribution<double> noise(0.0, sky.noise_db);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const std::int64_t begin = report::day_start(sky.first_day);
    const std::int64_t end = report::day_start(sky.first_day + sky.days);
    const double spike_chance = sky.spikes_per_day * 1.1 / 86400.0;
    double scintillation_state = 0; // a slowly varying unit fluctuation
    // The wander's values every 6 hours, with one more at the end.
    std::vector<double> wander(static_cast<std::size_t>(sky.days) * 4 + 1);
    {
        std::mt19937_64 wander_random(sky.seed ^ 0x5741u);
        std::normal_distribution<double> wander_step(0.0, sky.wander_db);
        for (double& value : wander)
            value = sky.wander_db > 0 ? wander_step(wander_random) : 0.0;
    }
    for (std::int64_t n = 0;; ++n) {
        const std::int64_t time = begin + n * 11 / 10;
        if (time >= end)
            break;
        const double jitter = noise(random);
        const double flicker = 1.0 + 0.25 * unit(random);
        const double chance = uniform(random);
        const double spike_size = uniform(random);
        const double overload = uniform(random);
        scintillation_state = scintillation_state * 0.93 + std::sqrt(1 - 0.93 * 0.93) * unit(random);
        const bool in_gap = std::any_of(sky.gaps.begin(), sky.gaps.end(),
            [time](const auto& gap) { return time >= gap.first && time < gap.second; });
        if (in_gap)
            continue;
        record_truth truth;
        truth.quiet_dbm
            = sky.quiet_dbm(report::lst_hours(static_cast<double>(time), sky.longitude)) + drift_at(sky, time);
        truth.absorption_db = absorption_at(sky, time);
        const double quarter = static_cast<double>(time - begin) / 21600.0;
        const std::size_t before = static_cast<std::size_t>(quarter);
        const double within = quarter - static_cast<double>(before);
        double power = truth.quiet_dbm - truth.absorption_db + jitter + wander[before] * (1 - within)
            + wander[std::min(before + 1, wander.size() - 1)] * within;
        for (const scintillation& each : sky.scintillations)
            if (time >= each.from && time < each.to) {
                power += each.spread_db * scintillation_state;
                truth.scintillating = true;
            }
        bool any = false;
        double share = added_share(sky, time, std::max(flicker, 0.2), any);
        if (chance < spike_chance) {
            share += std::pow(10.0, (3.0 + 17.0 * spike_size) / 10.0) - 1.0;
            any = true;
        }
        truth.interference = any;
        // The bursts add to what reaches the receiver: quiet power times (1 + share), the
        // absorbed sky beneath it.
        if (share > 0) {
            const double quiet_linear = std::pow(10.0, truth.quiet_dbm / 10.0);
            power = 10.0 * std::log10(std::pow(10.0, power / 10.0) + quiet_linear * share);
        }
        std::int32_t value = static_cast<std::int32_t>(std::lround(fixture_raw(power)));
        if (share > 9.0 && overload < sky.overload_share)
            value = overload < sky.overload_share / 4 ? -32768 : 32767;
        value = std::clamp<std::int32_t>(value, -32768, 32767);
        truth.clipped = value == -32768 || value == 32767;
        take({time, value}, truth);
    }
}

std::vector<report::record> synthetic_records(const synthetic_sky& sky)
{
    std::vector<report::record> records;
    records.reserve(static_cast<std::size_t>(sky.days) * 86400 * 10 / 11 + 1); // one a 1.1 s
    synthetic_records(sky, [&records](const report::record& each, const record_truth&) { records.push_back(each); });
    return records;
}

synthetic_sky realistic_station(std::int64_t first_day, int days, double longitude, int outage_day, std::uint64_t seed)
{
    synthetic_sky sky;
    sky.first_day = first_day;
    sky.days = days;
    sky.longitude = longitude;
    sky.seed = seed;
    const double phase = longitude / 57.29577951308232;
    sky.quiet_dbm = [phase](double lst) {
        const double angle = 6.283185307179586 * lst / 24.0;
        return -100.0 + 1.5 * std::sin(angle + 0.3 + phase) + 0.6 * std::sin(2 * angle + 1.1)
            + 0.3 * std::sin(3 * angle + 2.0 - phase) + 0.15 * std::sin(5 * angle + 0.4);
    };
    sky.noise_db = 0.05;
    sky.drift_db_per_day = 0.5 / 30.0;
    sky.spikes_per_day = 20;
    sky.weekday_carrier = true;
    sky.overload_share = 0.05;
    sky.wander_db = 0.03;
    std::mt19937_64 random(seed * 7919 + 17);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto at = [first_day](int day, double hours) {
        return report::day_start(first_day + day) + static_cast<std::int64_t>(hours * 3600.0);
    };
    // Local midnight in UTC hours at this longitude.
    const double midnight = std::fmod(24.0 - longitude / 15.0 + 48.0, 24.0);
    for (int day = 0; day < days; ++day) {
        // One or two absorption events a night, of 1 to 6 dB, 30 minutes to 2 hours long.
        const int events = 1 + (uniform(random) < 0.5 ? 1 : 0);
        for (int event = 0; event < events; ++event) {
            const double hours = midnight - 4.0 + 8.0 * uniform(random);
            sky.events.push_back({at(day, hours), 1.0 + 5.0 * uniform(random), 1800 + 5400 * uniform(random)});
        }
        // Up to three bursts of interference of 1 to 20 minutes, 2 to 12 dB.
        const int bursts = static_cast<int>(uniform(random) * 4);
        for (int burst = 0; burst < bursts; ++burst) {
            const std::int64_t from = at(day, 24.0 * uniform(random));
            const double minutes = 1.0 + 19.0 * uniform(random);
            sky.bursts.push_back({from, from + static_cast<std::int64_t>(minutes * 60), 2.0 + 10.0 * uniform(random)});
        }
        // A hole of 10 to 60 minutes now and then.
        if (uniform(random) < 0.3) {
            const std::int64_t from = at(day, 24.0 * uniform(random));
            sky.gaps.push_back({from, from + static_cast<std::int64_t>(600 + 3000 * uniform(random))});
        }
    }
    // Bursts on two days in the same sidereal bin: day 3 and day 4, 3 min 56 s apart in UTC.
    sky.bursts.push_back({at(3, 15.0), at(3, 15.25), 6.0});
    sky.bursts.push_back({at(4, 15.0) - 236, at(4, 15.25) - 236, 5.0});
    // A solar radio burst around local noon on day 12.
    sky.bursts.push_back(
        {at(12, std::fmod(midnight + 12.0, 24.0)), at(12, std::fmod(midnight + 12.0, 24.0)) + 2400, 9.0, 400.0});
    // A polar-cap event of 2 to 3 dB from day 10 for three days, rising over three hours.
    for (int day = 10; day < 13 && day < days; ++day)
        for (int piece = 0; piece < 12; ++piece)
            sky.events.push_back({at(day, piece * 2.0 + 1.0), 1.25 + 0.25 * std::sin(piece + day), 4.0 * 3600});
    // Scintillation on three nights.
    for (const int day : {6, 16, 28})
        if (day < days)
            sky.scintillations.push_back({at(day, midnight - 1.0), at(day, midnight + 1.0), 0.3});
    // A daily stop of 2.5 hours at the same UTC time on four days in a row, and the outage.
    for (int day = 5; day < 9 && day < days; ++day)
        sky.gaps.push_back({at(day, 14.0), at(day, 16.5)});
    if (outage_day >= 0)
        sky.gaps.push_back({at(outage_day, 0), at(outage_day + 5, 0)});
    return sky;
}

} // namespace report_test
