// The healthy unit's signal: what a riometer's receiver output looks like in raw 16-bit counts.
// A quiet-day curve that repeats every sidereal day as the antenna beam sweeps the sky, now and
// then an absorption event that pulls the level down by a fraction of a dB to a couple of dB for
// some minutes, and receiver noise on top. Everything follows from the seed and the model time,
// so the same blocks come out on every run and on every platform.
#pragma once

#include <cstdint>
#include <span>

namespace simulator {

inline constexpr double sidereal_day_seconds = 86164.0905;

// A small self-contained generator, so that the numbers do not depend on which standard library
// the simulated unit was built with.
class splitmix64 {
public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) { }
    std::uint64_t next();
    double next_unit(); // uniform in [0, 1)

private:
    std::uint64_t state_;
};

// Fills `samples` with one block: sample i at model time
// block_start_seconds + i * block_seconds / samples.size(). `block_number` picks the block's noise.
void generate_block(std::uint64_t seed, std::uint64_t block_number, double block_start_seconds, double block_seconds,
    std::span<std::int16_t> samples);

} // namespace simulator
