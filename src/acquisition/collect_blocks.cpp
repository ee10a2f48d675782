// The block loop; see collect_blocks.h.
#include "acquisition/collect_blocks.h"

#include "console/console.h"
#include "platform/platform.h"
#include "recording/record_sample.h"

#include <cinttypes>

namespace {

constexpr std::int32_t collect_immediately = 0; // the run's collection method: one block, now

// The fetch's outputs: the samples and what the driver reports alongside them.
struct sample_block {
    std::int16_t samples[samples_per_block] = {};
    std::uint32_t overflow = 0;
    std::uint32_t trigger_index = 0;
};

enum class block_outcome {
    collected,
    unit_failed, // a driver call failed or the block never became ready: the unit may be gone
    no_samples,  // the unit answered, but with nothing to record
};

// Says on the console why this pass makes no record, unless the loop is quiet. A record from a
// failed block would store whatever the buffer still holds under a fresh time stamp: a false
// measurement.
block_outcome block_failed(bool quiet, const char* operation, drdaq_status status)
{
    if (!quiet)
        console_print("Block not recorded: %s failed with status %" PRIu32 "\n", operation, status);
    return block_outcome::unit_failed;
}

// Collects one block into `block`; otherwise the console says which call failed (unless quiet)
// and the unit is left able to start the next block.
block_outcome collect_one_block(unit_state& unit, sample_block& block, bool quiet)
{
    drdaq_status status = UsbDrDaqRun(unit.handle, samples_per_block, collect_immediately);
    if (status != 0)
        return block_failed(quiet, "UsbDrDaqRun", status);

    unit.ready = 0;
    const std::uint64_t give_up_at = monotonic_ms() + ready_timeout_ms;
    while (unit.ready == 0) {
        status = UsbDrDaqReady(unit.handle, &unit.ready);
        if (status != 0) {
            UsbDrDaqStop(unit.handle); // the block may still be running
            return block_failed(quiet, "UsbDrDaqReady", status);
        }
        if (unit.ready == 0 && monotonic_ms() >= give_up_at) {
            UsbDrDaqStop(unit.handle);
            if (!quiet)
                console_print("Block not recorded: UsbDrDaqReady reported no complete block within %" PRIu64 " ms\n",
                    ready_timeout_ms);
            return block_outcome::unit_failed;
        }
    }

    std::uint32_t sample_count = samples_per_block;
    status = UsbDrDaqGetValues(unit.handle, block.samples, &sample_count, &block.overflow, &block.trigger_index);
    if (status != 0)
        return block_failed(quiet, "UsbDrDaqGetValues", status);
    if (sample_count == 0) {
        if (!quiet)
            console_print("Block not recorded: UsbDrDaqGetValues returned no samples\n");
        return block_outcome::no_samples;
    }
    return block_outcome::collected;
}

} // namespace

acquisition_end collect_blocks(unit_state& unit, newest_record& newest, acquisition_voice& voice)
{
    if (voice.announce)
        console_print("Collect block immediate (channel %d)...\n", static_cast<int>(unit.channels[0]));

    UsbDrDaqSetTrigger(unit.handle, 0, 0, 0, 0, 0, 0, 0, 0);
    std::uint32_t block_duration = block_duration_us;
    UsbDrDaqSetInterval(unit.handle, &block_duration, samples_per_block, unit.channels, 1);

    sample_block block;
    int failed_in_a_row = 0;
    while (!key_waiting()) {
        if (failed_in_a_row == failed_blocks_until_lost) {
            UsbDrDaqStop(unit.handle);
            return acquisition_end::unit_lost;
        }
        const bool quiet = monotonic_ms() < voice.quiet_until_ms;
        const block_outcome outcome = collect_one_block(unit, block, quiet);
        if (quiet && outcome != block_outcome::collected)
            ++voice.failed_blocks_unsaid;
        switch (outcome) {
        case block_outcome::collected:
            newest.time_stamp = record_sample(block.samples[0]);
            newest.made_at_ms = monotonic_ms();
            failed_in_a_row = 0;
            break;
        case block_outcome::unit_failed:
            ++failed_in_a_row;
            break;
        case block_outcome::no_samples:
            failed_in_a_row = 0;
            break;
        }
        pause_ms(pause_between_blocks_ms);
    }

    UsbDrDaqStop(unit.handle);
    read_key(); // the key that ended the loop, so that nobody is asked for another
    return acquisition_end::key_pressed;
}
