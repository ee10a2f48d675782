// Synthetic station logs; see synthetic_log.h.
#include "synthetic_log.h"

#include "civil_time.h"
#include "sidereal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// The second unit's: dBm = -117.5 + 33 * (raw / 32767) ^ 0.75, every 2048 counts.
const std::vector<pair>& second_fixture_pairs()
{
    static const std::vector<pair> pairs = [] {
        std::vector<pair> found;
        for (int step = 0; step <= 16; ++step) {
            const double raw = step == 16 ? 32767.0 : step * 2048.0;
            const double dbm = -117.5 + 33.0 * std::pow(raw / 32767.0, 0.75);
            found.push_back({raw, std::round(dbm * 1000.0) / 1000.0});
        }
        return found;
    }();
    return pairs;
}

// The raw value a table maps to `dbm` (linear between its pairs, clamped to its range; beyond
// it, at the converter's limit).
double raw_of(const std::vector<pair>& pairs, double dbm)
{
    if (dbm <= pairs.front().dbm)
        return pairs.front().raw;
    for (std::size_t i = 1; i < pairs.size(); ++i)
        if (dbm <= pairs[i].dbm)
            return pairs[i - 1].raw
                + (dbm - pairs[i - 1].dbm) / (pairs[i].dbm - pairs[i - 1].dbm) * (pairs[i].raw - pairs[i - 1].raw);
    return pairs.back().raw;
}

std::string table_text(const std::vector<pair>& pairs, const char* title)
{
    std::string table = std::string("# ") + title + "\n\n# raw   dBm\n";
    for (const pair& each : pairs)
        table += std::to_string(static_cast<int>(each.raw)) + "\t" + std::to_string(each.dbm)
            + (each.raw == 16384 ? "   # half of full scale\n" : "\n");
    return table;
}

} // namespace

const std::string& calibration_fixture()
{
    static const std::string text = table_text(fixture_pairs(), "Test receiver, a curved response like a real one's.");
    return text;
}

const std::string& second_calibration_fixture()
{
    static const std::string text = table_text(second_fixture_pairs(), "The second unit, which reads higher.");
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
    double total = sky.slow_absorption ? sky.slow_absorption(time) : 0.0;
    for (const absorption_event& event : sky.events) {
        const double from_peak = static_cast<double>(time - event.peak);
        if (event.onset > 0) {
            // A substorm's: up over `onset`, down over the rest.
            const double fall = event.duration - event.onset;
            if (from_peak > -event.onset && from_peak < fall) {
                const double shape = std::cos(1.5707963267948966 * from_peak / (from_peak < 0 ? event.onset : fall));
                total += event.depth_db * shape * shape;
            }
        } else if (std::abs(from_peak) < event.duration / 2) {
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

// The wobble's amplitude on each UTC day, and one day more, drawn from the seed.
std::vector<double> wobble_amplitudes(const synthetic_sky& sky)
{
    std::vector<double> amplitudes(static_cast<std::size_t>(sky.days) + 1, 0.0);
    if (sky.wobble_high_db <= 0)
        return amplitudes;
    std::mt19937_64 random(sky.seed ^ 0x574F42424C45ull);
    std::uniform_real_distribution<double> uniform(sky.wobble_low_db, sky.wobble_high_db);
    for (double& amplitude : amplitudes)
        amplitude = uniform(random);
    return amplitudes;
}

// The wobble at `time`: a sine of the local solar time, highest at 15:00, its amplitude going
// smoothly from each day's middle to the next's.
double wobble_at(const synthetic_sky& sky, const std::vector<double>& amplitudes, std::int64_t time)
{
    if (sky.wobble_high_db <= 0)
        return 0.0;
    const double days = static_cast<double>(time - report::day_start(sky.first_day)) / 86400.0 - 0.5;
    const double before = std::clamp(std::floor(days), 0.0, static_cast<double>(sky.days - 1));
    const double within = std::clamp(days - before, 0.0, 1.0);
    const double amplitude = amplitudes[static_cast<std::size_t>(before)] * (1 - within)
        + amplitudes[static_cast<std::size_t>(before) + 1] * within;
    const double local_hours = std::fmod(static_cast<double>(time) / 3600.0 + sky.longitude / 15.0, 24.0);
    return amplitude * std::sin(6.283185307179586 * (local_hours - 9.0) / 24.0);
}

} // namespace

double gain_at(const synthetic_sky& sky, std::int64_t time)
{
    return drift_at(sky, time) + wobble_at(sky, wobble_amplitudes(sky), time);
}

double quiet_truth(const synthetic_sky& sky, std::int64_t day, double lst_hours)
{
    // The moment of the day at that sidereal time (the first, for the few minutes that come twice).
    const std::int64_t begin = report::day_start(day);
    const double ahead
        = std::fmod(lst_hours - report::lst_hours(static_cast<double>(begin), sky.longitude) + 48.0, 24.0);
    const auto time = begin + static_cast<std::int64_t>(ahead / (report::sidereal_hours_per_solar_day / 86400.0));
    return sky.quiet_dbm(lst_hours) + gain_at(sky, time);
}

namespace {

// The time `hours` into day `day` of a station whose first day is `first_day`.
auto hours_into_day(std::int64_t first_day)
{
    return [first_day](int day, double hours) {
        return report::day_start(first_day + day) + static_cast<std::int64_t>(hours * 3600.0);
    };
}

// 1970-01-01 was a Thursday: Monday is 0.
int weekday_of(std::int64_t day)
{
    return static_cast<int>(((day + 3) % 7 + 7) % 7);
}

// The bursts of each UTC day of the sky, so that a record looks only at its own day's.
std::vector<std::vector<const added_power*>> bursts_by_day(const synthetic_sky& sky)
{
    std::vector<std::vector<const added_power*>> days(static_cast<std::size_t>(sky.days));
    const std::int64_t begin = report::day_start(sky.first_day);
    for (const added_power& burst : sky.bursts) {
        const std::int64_t first = std::max<std::int64_t>(0, (burst.from - begin) / 86400);
        const std::int64_t last = std::min<std::int64_t>(sky.days - 1, (burst.to - 1 - begin) / 86400);
        for (std::int64_t day = first; day <= last; ++day)
            days[static_cast<std::size_t>(day)].push_back(&burst);
    }
    return days;
}

// What the bursts add at `time`: as a share of the quiet power (`relative`) and as a share of a
// sky of -100 dBm (`steady`); the kinds of those that count as interference.
void added_share(const synthetic_sky& sky, const std::vector<const added_power*>& today, std::int64_t time,
    double flicker, double& relative, double& steady, std::uint16_t& kinds)
{
    for (const added_power* burst : today) {
        if (time < burst->from || time >= burst->to)
            continue;
        const double full = std::pow(10.0, burst->rise_db / 10.0) - 1.0;
        if (burst->steady) {
            steady += full;
            kinds |= burst->kind;
        } else if (burst->decay > 0) {
            const double since = static_cast<double>(time - burst->from);
            const double shape = since < 60 ? since / 60 : std::exp(-(since - 60) / burst->decay);
            relative += full * shape;
            if (full * shape > 0.06) // above a quarter of a dB
                kinds |= burst->kind;
        } else {
            relative += full * flicker;
            kinds |= burst->kind;
        }
    }
    const std::int64_t day = report::day_of(time);
    const std::int64_t second = time - report::day_start(day);
    if (sky.weekday_carrier && weekday_of(day) < 5 && second >= 7 * 3600 + 1800 && second < 7 * 3600 + 3000) {
        relative += std::pow(10.0, 0.3) - 1.0;
        kinds |= kind_weekday_carrier;
    }
}

} // namespace

void synthetic_records(
    const synthetic_sky& sky, const std::function<void(const report::record&, const record_truth&)>& take)
{
    std::mt19937_64 random(sky.seed);
    std::normal_distribution<double> noise(0.0, sky.noise_db);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // What only hard stations have draws from a stream of its own, so that the others' records
    // stay what they were.
    std::mt19937_64 pinning(sky.seed ^ 0x50494E4E4544ull);
    const std::int64_t begin = report::day_start(sky.first_day);
    const std::int64_t end = report::day_start(sky.first_day + sky.days);
    const double spike_chance = sky.spikes_per_day * 1.1 / 86400.0;
    const double pinned_chance = sky.pinned_per_day * 1.1 / 86400.0;
    const std::vector<std::vector<const added_power*>> bursts = bursts_by_day(sky);
    const std::vector<double> amplitudes = wobble_amplitudes(sky);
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
        const double pin = pinned_chance > 0 ? std::uniform_real_distribution<double>(0.0, 1.0)(pinning) : 1.0;
        const bool in_gap = std::any_of(sky.gaps.begin(), sky.gaps.end(),
            [time](const auto& gap) { return time >= gap.first && time < gap.second; });
        if (in_gap)
            continue;
        record_truth truth;
        const double gain = drift_at(sky, time) + wobble_at(sky, amplitudes, time);
        const double sky_dbm = sky.quiet_dbm(report::lst_hours(static_cast<double>(time), sky.longitude));
        truth.quiet_dbm = sky_dbm + gain;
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
        double relative = 0;
        double steady = 0;
        added_share(sky, bursts[static_cast<std::size_t>((time - begin) / 86400)], time, std::max(flicker, 0.2),
            relative, steady, truth.kinds);
        if (chance < spike_chance) {
            relative += std::pow(10.0, (3.0 + (sky.largest_spike_db - 3.0) * spike_size) / 10.0) - 1.0;
            truth.kinds |= kind_spike;
        }
        truth.interference = truth.kinds != 0;
        // The bursts add to what reaches the receiver: quiet power times (1 + share), the
        // absorbed sky beneath it; a steady transmitter's power is fixed, the gain's apart.
        const double share = relative + steady * std::pow(10.0, (-100.0 - sky_dbm) / 10.0);
        if (share > 0) {
            const double quiet_linear = std::pow(10.0, truth.quiet_dbm / 10.0);
            power = 10.0 * std::log10(std::pow(10.0, power / 10.0) + quiet_linear * share);
        }
        const bool second_unit = sky.unit_change != 0 && time >= sky.unit_change;
        std::int32_t value = static_cast<std::int32_t>(
            std::lround(raw_of(second_unit ? second_fixture_pairs() : fixture_pairs(), power)));
        if (share > 9.0 && overload < sky.overload_share)
            value = overload < sky.overload_share / 4 ? -32768 : 32767;
        for (const pinned_stretch& stretch : sky.pinned)
            if (time >= stretch.from && time < stretch.to)
                value = stretch.value;
        if (pin < pinned_chance)
            value = pin < pinned_chance / 2 ? -32768 : 32767;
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
    const auto at = hours_into_day(first_day);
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

namespace {

constexpr double two_pi = 6.283185307179586;

// A polar-cap event from `start`: up over two hours, then dying away (e-folding in a day and a
// half) and gone after `days`, deeper by day than by night (the sunlit ionosphere absorbs more),
// up to about `depth_db`.
std::function<double(std::int64_t)> polar_cap_event(std::int64_t start, double days, double depth_db, double longitude)
{
    return [=](std::int64_t time) {
        const double since = static_cast<double>(time - start);
        const double length = days * 86400.0;
        if (since <= 0 || since >= length)
            return 0.0;
        const double rise = since < 7200 ? std::pow(std::sin(1.5707963267948966 * since / 7200), 2) : 1.0;
        const double taper_from = length - 43200;
        const double taper
            = since > taper_from ? std::pow(std::cos(1.5707963267948966 * (since - taper_from) / 43200), 2) : 1.0;
        const double local_hours = std::fmod(static_cast<double>(time) / 3600.0 + longitude / 15.0 + 48.0, 24.0);
        const double sunlit = 0.55 + 0.45 * std::max(0.0, std::cos(two_pi * (local_hours - 12.0) / 24.0));
        return 1.16 * depth_db * rise * taper * std::exp(-since / (1.5 * 86400.0)) * sunlit;
    };
}

// Substorms in the local night of random days: 0.5 to 3 dB, sharp at their onset (1 to 5
// minutes), slow to recover (15 to 60 minutes).
void add_substorms(synthetic_sky& sky, int count, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double midnight = std::fmod(24.0 - sky.longitude / 15.0 + 48.0, 24.0);
    for (int each = 0; each < count; ++each) {
        const int day = static_cast<int>(uniform(random) * sky.days);
        const double hours = midnight - 5.0 + 9.0 * uniform(random);
        const double depth = 0.5 + 2.5 * uniform(random);
        const double onset = 60.0 + 240.0 * uniform(random);
        const double recovery = 900.0 + 2700.0 * uniform(random);
        sky.events.push_back({report::day_start(sky.first_day + day) + static_cast<std::int64_t>(hours * 3600.0), depth,
            onset + recovery, onset});
    }
}

// Up to three bursts a day of 1 to 20 minutes, 2 to 12 dB, at random times.
void add_random_bursts(synthetic_sky& sky, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int day = 0; day < sky.days; ++day) {
        const int bursts = static_cast<int>(uniform(random) * 4);
        for (int burst = 0; burst < bursts; ++burst) {
            const std::int64_t from
                = report::day_start(sky.first_day + day) + static_cast<std::int64_t>(86400.0 * uniform(random));
            const double minutes = 1.0 + 19.0 * uniform(random);
            sky.bursts.push_back({from, from + static_cast<std::int64_t>(minutes * 60), 2.0 + 10.0 * uniform(random)});
        }
    }
}

} // namespace

void give_hard_receiver(synthetic_sky& sky)
{
    sky.noise_db = 0.05;
    sky.wander_db = 0.03;
    sky.wobble_low_db = 0.05;
    sky.wobble_high_db = 0.1;
    sky.largest_spike_db = 25;
}

synthetic_sky hard_station(std::int64_t first_day, std::uint64_t seed)
{
    synthetic_sky sky;
    sky.first_day = first_day;
    sky.days = hard_station_days;
    sky.longitude = -108.5;
    sky.seed = seed;
    sky.quiet_dbm = [](double lst) {
        const double angle = two_pi * lst / 24.0;
        // The galactic centre, at 17 h 46 min of right ascension: 0.7 dB, 30 minutes wide at half height.
        const double from_centre = std::fmod(lst - 17.76 + 36.0, 24.0) - 12.0;
        constexpr double width = 0.5 / 2.3548; // hours, its standard deviation
        return -100.0 + 1.2 * std::sin(angle + 0.8) + 0.5 * std::sin(2 * angle + 2.1) + 0.25 * std::sin(3 * angle + 0.3)
            + 0.1 * std::sin(4 * angle + 1.7) + 0.7 * std::exp(-from_centre * from_centre / (2 * width * width));
    };
    give_hard_receiver(sky);
    sky.drift_db_per_day = 0.3 / 35.0;
    sky.spikes_per_day = 25;
    sky.overload_share = 0.05;
    sky.pinned_per_day = 3;
    std::mt19937_64 random(seed * 7919 + 101);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto at = hours_into_day(first_day);
    add_substorms(sky, 45, random);
    add_random_bursts(sky, random);
    // A carrier from 08:00 to 16:00 UTC on the first 8 weekdays from day 5, 0.6 dB over a sky of
    // -100 dBm; a burst of 90 s at the start of every UTC hour, 2.5 dB over such a sky.
    int carrier_days = 0;
    for (int day = 5; day < sky.days && carrier_days < 8; ++day)
        if (weekday_of(first_day + day) < 5) {
            sky.bursts.push_back({at(day, 8), at(day, 16), 0.6, 0, true, kind_long_carrier});
            ++carrier_days;
        }
    for (int day = 0; day < sky.days; ++day)
        for (int hour = 0; hour < 24; ++hour)
            sky.bursts.push_back({at(day, hour), at(day, hour) + 90, 2.5, 0, true, kind_hourly});
    // A transmitter that drives the receiver past its range, 10 to 25 minutes on five days.
    for (const int day : {3, 9, 17, 30, 36}) {
        const std::int64_t from = at(day, 24.0 * uniform(random));
        sky.bursts.push_back(
            {from, from + static_cast<std::int64_t>(600 + 900 * uniform(random)), 22.0, 0, true, kind_transmitter});
    }
    // The converter pinned at its lower limit for 2 to 8 minutes on three days.
    for (const int day : {7, 22, 33}) {
        const std::int64_t from = at(day, 24.0 * uniform(random));
        sky.pinned.push_back({from, from + static_cast<std::int64_t>(120 + 360 * uniform(random)), -32768});
    }
    sky.slow_absorption = polar_cap_event(at(20, 14.0), 3.5, 5.0, sky.longitude);
    sky.gaps.push_back({at(hard_station_outage_day, 3), at(hard_station_outage_day, 9)});
    sky.gaps.push_back({at(hard_station_empty_day, 0), at(hard_station_empty_day + 1, 0)});
    sky.unit_change = at(hard_station_unit_change_day, 12);
    return sky;
}

synthetic_sky storm_station(std::int64_t first_day, std::uint64_t seed)
{
    synthetic_sky sky;
    sky.first_day = first_day;
    sky.days = storm_station_days;
    sky.longitude = -147.0;
    sky.seed = seed;
    sky.quiet_dbm = [](double lst) {
        const double angle = two_pi * lst / 24.0;
        return -100.0 + 1.4 * std::sin(angle + 2.2) + 0.7 * std::sin(2 * angle + 0.4) + 0.3 * std::sin(3 * angle + 1.5)
            + 0.12 * std::sin(5 * angle + 2.9);
    };
    give_hard_receiver(sky);
    sky.drift_db_per_day = -0.4 / 52.0;
    sky.spikes_per_day = 20;
    sky.overload_share = 0.05;
    sky.pinned_per_day = 2;
    std::mt19937_64 random(seed * 7919 + 202);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto at = hours_into_day(first_day);
    add_substorms(sky, 60, random);
    add_random_bursts(sky, random);
    // A carrier of an hour at 10:00 UTC every day for a month, 1 dB over a sky of -100 dBm.
    for (int day = 10; day < 40; ++day)
        sky.bursts.push_back({at(day, 10), at(day, 11), 1.0, 0, true, kind_daily_carrier});
    // Days 16 to 29: all but days 20 and 26 absorbed all day by 0.1 to 0.7 dB, day 23 lifted 0.5 dB
    // by broadband interference.
    std::vector<double> whole_day(static_cast<std::size_t>(sky.days), 0.0);
    for (int day = 16; day < 30; ++day)
        whole_day[static_cast<std::size_t>(day)]
            = day == 20 || day == 26 || day == 23 ? 0.0 : 0.1 + 0.6 * uniform(random);
    sky.bursts.push_back({at(23, 0), at(24, 0), 0.5, 0, true, kind_lifted_day});
    const std::int64_t begin = report::day_start(first_day);
    const auto polar_cap = polar_cap_event(at(33, 6.0), 4.0, 5.0, sky.longitude);
    sky.slow_absorption = [whole_day, begin, polar_cap](std::int64_t time) {
        // Each day's level, going over to the next day's in the hour either side of midnight.
        const double days = static_cast<double>(time - begin) / 86400.0;
        const auto level = [&whole_day](double day) {
            const auto index = static_cast<std::ptrdiff_t>(std::floor(day));
            return index >= 0 && index < static_cast<std::ptrdiff_t>(whole_day.size())
                ? whole_day[static_cast<std::size_t>(index)]
                : 0.0;
        };
        const double nearest_midnight = std::round(days);
        const double from_midnight = (days - nearest_midnight) * 24.0; // hours
        double absorbed = level(days);
        if (std::abs(from_midnight) < 1.0) {
            const double share = (from_midnight + 1.0) / 2.0;
            absorbed = level(nearest_midnight - 0.5) * (1 - share) + level(nearest_midnight + 0.5) * share;
        }
        return absorbed + polar_cap(time);
    };
    sky.gaps.push_back({at(storm_station_outage_day, 0), at(storm_station_outage_day + 5, 0)});
    return sky;
}

std::string unit_history_of(const synthetic_sky& sky)
{
    const auto line = [](std::int64_t time, const char* serial) {
        return std::to_string(time) + " STATION ADC\t" + serial + "\t01Jan25\tUSB 2.0\t1\t2.1\tStation receiver\r\n";
    };
    std::string text = line(report::day_start(sky.first_day) - 86400, first_unit_serial);
    if (sky.unit_change != 0)
        text += line(sky.unit_change, second_unit_serial);
    return text;
}

std::string station_file_of(const synthetic_sky& sky, const std::string& first_table, const std::string& second_table)
{
    char longitude[32];
    std::snprintf(longitude, sizeof longitude, "%.4f", sky.longitude);
    return std::string("code = SYN\nname = Synthetic station\nlongitude = ") + longitude + "\ncalibration."
        + first_unit_serial + " = " + first_table + "\ncalibration." + second_unit_serial + " = " + second_table + "\n";
}

} // namespace report_test
