// The block loop; see collect_blocks.h.
#include "acquisition/collect_blocks.h"

#include "platform/platform.h"
#include "recording/record_sample.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr std::int32_t collect_immediately = 0; // the run's collection method: one block, now

// The fetch's outputs: the samples and what the driver reports alongside them.
struct sample_block {
    std::int16_t samples[samples_per_block] = {};
    std::uint32_t overflow = 0;
    std::uint32_t trigger_index = 0;
};

// Says on the console why this pass makes no record. A record from a failed block would store
// whatever the buffer still holds under a fresh time stamp: a false measurement.
bool block_failed(const char* operation, drdaq_status status)
{
    std::printf("Block not recorded: %s failed with status %" PRIu32 "\n", operation, status);
    return false;
}

// Collects one block into `block`. True when its samples arrived; otherwise the console says
// which call failed and the unit is left able to start the next block.
bool collect_one_block(unit_state& unit, sample_block& block)
{
    drdaq_status status = UsbDrDaqRun(unit.handle, samples_per_block, collect_immediately);
    if (status != 0)
        return block_failed("UsbDrDaqRun", status);

    unit.ready = 0;
    const std::uint64_t give_up_at = monotonic_ms() + ready_timeout_ms;
    while (unit.ready == 0) {
        status = UsbDrDaqReady(unit.handle, &unit.ready);
        if (status != 0) {
            UsbDrDaqStop(unit.handle); // the block may still be running
            return block_failed("UsbDrDaqReady", status);
        }
        if (unit.ready == 0 && monotonic_ms() >= give_up_at) {
            UsbDrDaqStop(unit.handle);
            std::printf("Block not recorded: UsbDrDaqReady reported no complete block within %" PRIu64 " ms\n",
                ready_timeout_ms);
            return false;
        }
    }

    std::uint32_t sample_count = samples_per_block;
    status = UsbDrDaqGetValues(unit.handle, block.samples, &sample_count, &block.overflow, &block.trigger_index);
    if (status != 0)
        return block_failed("UsbDrDaqGetValues", status);
    if (sample_count == 0) {
        std::printf("Block not recorded: UsbDrDaqGetValues returned no samples\n");
        return false;
    }
    return true;
}

} // namespace

void collect_blocks(unit_state& unit)
{
    std::printf("Collect block immediate (channel %d)...\n", static_cast<int>(unit.channels[0]));

    UsbDrDaqSetTrigger(unit.handle, 0, 0, 0, 0, 0, 0, 0, 0);
    std::uint32_t block_duration = block_duration_us;
    UsbDrDaqSetInterval(unit.handle, &block_duration, samples_per_block, unit.channels, 1);

    sample_block block;
    while (!key_waiting()) {
        if (collect_one_block(unit, block))
            record_sample(block.samples[0]);
        std::fflush(stdout); // the console is often a pipe (a service's journal): show each pass now
        pause_ms(pause_between_blocks_ms);
    }

    UsbDrDaqStop(unit.handle);
    read_key(); // the key that ended the loop, so that nobody is asked for another
}
