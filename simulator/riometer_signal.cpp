// The riometer signal model; see riometer_signal.h.
#include "riometer_signal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace simulator {

namespace {

constexpr double two_pi = 6.283185307179586;

// The quiet-day curve: a mean level with the sky's daily and half-daily swing on it.
constexpr double quiet_mean_counts = 16500.0;
constexpr double daily_swing_counts = 2000.0;
constexpr double half_daily_swing_counts = 400.0;

// Absorption events: model time is cut into slots; each slot holds at most one event, placed,
// sized and timed by the slot's own draws, so that an event never needs its neighbours.
constexpr double event_slot_seconds = 3.0 * 3600.0;
constexpr double event_chance = 0.45;
constexpr double shortest_event_seconds = 5.0 * 60.0;
constexpr double longest_event_seconds = 40.0 * 60.0;
constexpr double shallowest_event_db = 0.3;
constexpr double deepest_event_db = 1.2;

// Receiver noise: a sum of four uniform draws, near enough to Gaussian, about this standard
// deviation.
constexpr double noise_sigma_counts = 40.0;

// Keeps the streams of slots and blocks apart even when their numbers coincide.
constexpr std::uint64_t event_stream = 0xA0761D6478BD642FULL;
constexpr std::uint64_t noise_stream = 0xE7037ED1A0B428DBULL;

double quiet_level(double seconds)
{
    const double sky_phase = two_pi * seconds / sidereal_day_seconds;
    return quiet_mean_counts + daily_swing_counts * std::sin(sky_phase + 0.7)
        + half_daily_swing_counts * std::sin(2.0 * sky_phase + 2.3);
}

// The absorption in dB at `seconds` (0 outside events). An event rises and falls smoothly.
double absorption_db(std::uint64_t seed, double seconds)
{
    const double slot = std::floor(seconds / event_slot_seconds);
    splitmix64 draws(seed ^ (event_stream * (static_cast<std::uint64_t>(slot) + 1)));
    const bool has_event = draws.next_unit() < event_chance;
    const double duration
        = shortest_event_seconds + draws.next_unit() * (longest_event_seconds - shortest_event_seconds);
    const double start = slot * event_slot_seconds + draws.next_unit() * (event_slot_seconds - duration);
    const double depth = shallowest_event_db + draws.next_unit() * (deepest_event_db - shallowest_event_db);
    if (!has_event || seconds < start || seconds >= start + duration)
        return 0.0;
    const double shape = std::sin(3.141592653589793 * (seconds - start) / duration);
    return depth * shape * shape;
}

double noise(splitmix64& draws)
{
    // Four 16-bit draws from one 64-bit word; their centred sum has standard deviation
    // 65536 * sqrt(4 / 12).
    const std::uint64_t word = draws.next();
    double sum = 0.0;
    for (int part = 0; part < 4; ++part)
        sum += static_cast<double>((word >> (16 * part)) & 0xFFFF);
    constexpr double sum_sigma = 37837.23;
    return (sum - 4.0 * 32767.5) * (noise_sigma_counts / sum_sigma);
}

std::int16_t to_counts(double level)
{
    const double clamped = std::clamp(level, static_cast<double>(std::numeric_limits<std::int16_t>::min()),
        static_cast<double>(std::numeric_limits<std::int16_t>::max()));
    return static_cast<std::int16_t>(std::lround(clamped));
}

} // namespace

std::uint64_t splitmix64::next()
{
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = state_;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31);
}

double splitmix64::next_unit()
{
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); // 53 bits over 2^53
}

void generate_block(std::uint64_t seed, std::uint64_t block_number, double block_start_seconds, double block_seconds,
    std::span<std::int16_t> samples)
{
    splitmix64 draws(seed ^ (noise_stream * (block_number + 1)));
    const double sample_spacing = samples.empty() ? 0.0 : block_seconds / static_cast<double>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double seconds = block_start_seconds + sample_spacing * static_cast<double>(i);
        const double received = quiet_level(seconds) * std::pow(10.0, -absorption_db(seed, seconds) / 10.0);
        samples[i] = to_counts(received + noise(draws));
    }
}

} // namespace simulator
