// The nine operations of the data-acquisition unit's driver library, and the unit state that the
// entry and the acquisition loop share. The program imports these by name; the simulated unit
// (simulator/) and the test fakes export the same names.
#pragma once

#include "platform/driver_call.h" // DRDAQ_CALL: stdcall on 32-bit Windows

#include <cstdint>

using drdaq_handle = std::int16_t;  // written by the open, passed by value to everything else
using drdaq_status = std::uint32_t; // 0 means success

// Out-parameters whose width the driver does not promise are 32 bits wide here, so that a driver
// writing 16 bits into them can never write past what we pass.
extern "C" {
drdaq_status DRDAQ_CALL UsbDrDaqOpenUnit(drdaq_handle* handle);
drdaq_status DRDAQ_CALL UsbDrDaqGetUnitInfo(
    drdaq_handle handle, char* text, std::int32_t text_length, std::int32_t* required_length, std::uint32_t info_code);
drdaq_status DRDAQ_CALL UsbDrDaqCloseUnit(drdaq_handle handle);

drdaq_status DRDAQ_CALL UsbDrDaqSetTrigger(drdaq_handle handle, std::uint32_t enabled, std::uint32_t auto_trigger,
    std::uint32_t auto_ms, std::uint32_t channel, std::uint32_t direction, std::uint32_t threshold,
    std::uint32_t hysteresis, std::uint32_t delay);
drdaq_status DRDAQ_CALL UsbDrDaqSetInterval(drdaq_handle handle, std::uint32_t* block_duration_us,
    std::uint32_t samples_per_block, std::int32_t* channels, std::int32_t channel_count);
drdaq_status DRDAQ_CALL UsbDrDaqRun(drdaq_handle handle, std::uint32_t value_count, std::int32_t method);
drdaq_status DRDAQ_CALL UsbDrDaqReady(drdaq_handle handle, std::int16_t* ready);
drdaq_status DRDAQ_CALL UsbDrDaqGetValues(drdaq_handle handle, std::int16_t* samples, std::uint32_t* sample_count,
    std::uint32_t* overflow, std::uint32_t* trigger_index);
drdaq_status DRDAQ_CALL UsbDrDaqStop(drdaq_handle handle);
}

// The one record of the unit that the run shares between the entry, which owns it from open to
// close, and the acquisition loop, which borrows it.
struct unit_state {
    std::int32_t channels[1] = {0}; // the channel list handed to the driver: one channel
    std::int16_t ready = 0;         // set nonzero by the driver when a block is complete
    drdaq_handle handle = 0;        // valid from a successful open until the close
};
