// The acquisition loop: configures the open unit for untriggered blocks of its one listed channel
// and records the first sample of each block until a key is pressed. It borrows the unit from the
// entry and leaves it stopped, with the key that ended the loop consumed.
#pragma once

#include "device/drdaq.h"

#include <cstdint>

constexpr std::uint32_t samples_per_block = 1000;
constexpr std::uint32_t block_duration_us = 1'000'000;
constexpr std::uint32_t pause_between_blocks_ms = 100;

// A unit that stops answering (unplugged mid-block) never reports a block ready. After this long
// the pass gives up, so the operator's key and the next block still get their turn.
constexpr std::uint32_t ready_timeout_blocks = 3;
constexpr std::uint64_t ready_timeout_ms = std::uint64_t{ready_timeout_blocks} * block_duration_us / 1000;

void collect_blocks(unit_state& unit);
