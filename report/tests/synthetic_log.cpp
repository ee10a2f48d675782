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

// The raw value the fixture maps to `dbm` (linear between its pairs, clamped to its range).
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

std::vector<report::record> synthetic_records(const synthetic_sky& sky)
{
    std::mt19937_64 random(sky.seed);
    std::normal_distribution<double> noise(0.0, sky.noise_db);
    std::vector<report::record> records;
    const std::int64_t begin = report::day_start(sky.first_day);
    const std::int64_t end = report::day_start(sky.first_day + sky.days);
    records.reserve(static_cast<std::size_t>((end - begin) * 10 / 11 + 1));
    for (std::int64_t n = 0;; ++n) {
        const std::int64_t time = begin + n * 11 / 10;
        if (time >= end)
            break;
        const double jitter = noise(random);
        const bool in_gap = std::any_of(sky.gaps.begin(), sky.gaps.end(),
            [time](const auto& gap) { return time >= gap.first && time < gap.second; });
        if (in_gap)
            continue;
        const double power = sky.quiet_dbm(report::lst_hours(static_cast<double>(time), sky.longitude))
            - absorption_at(sky, time) + jitter;
        records.push_back({time, static_cast<std::int32_t>(std::lround(fixture_raw(power)))});
    }
    return records;
}

} // namespace report_test
