// The acquisition loop: configures the open unit for untriggered blocks of its one listed channel
// and records the first sample of each block until a key is pressed or the unit is lost. It
// borrows the unit from the entry and leaves it stopped; after a key, that key is consumed.
#pragma once

#include "device/drdaq.h"

#include <cstdint>
#include <optional>

constexpr std::uint32_t samples_per_block = 1000;
constexpr std::uint32_t block_duration_us = 1'000'000;
constexpr std::uint32_t pause_between_blocks_ms = 100;

// A unit that stops answering (unplugged mid-block) never reports a block ready. After this long
// the pass gives up, so the operator's key and the next block still get their turn.
constexpr std::uint32_t ready_timeout_blocks = 3;
constexpr std::uint64_t ready_timeout_ms = std::uint64_t{ready_timeout_blocks} * block_duration_us / 1000;

// This many passes in a row whose block failed in the driver (a failed call, or no block within
// the ready timeout) mean the unit is lost. A lone failed block is only a hole in the data.
constexpr int failed_blocks_until_lost = 3;

enum class acquisition_end { key_pressed, unit_lost };

// The newest record of the run, which the entry names when the unit is lost and counts from when
// it comes back. Owned by the entry for the whole run; filled in by the loop.
struct newest_record {
    std::optional<std::int64_t> time_stamp; // calendar seconds; none before the first record
    std::uint64_t made_at_ms = 0;           // on the monotonic clock
};

// How the loop speaks, set by the entry for each unit it hands over. Normally the loop announces
// the channel and says why each failed block made no record. While a unit keeps coming and going
// the console would fill with the same lines, so up to `quiet_until_ms` (monotonic) the loop says
// neither and only counts the failed blocks, which the entry sums up once a minute.
struct acquisition_voice {
    bool announce = true;
    std::uint64_t quiet_until_ms = 0;
    std::uint64_t failed_blocks_unsaid = 0;
};

// Runs blocks until a key (or stop request) is waiting or the unit is lost, and says which.
acquisition_end collect_blocks(unit_state& unit, newest_record& newest, acquisition_voice& voice);
