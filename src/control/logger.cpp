// The run from banner to exit status; see logger.h.
#include "control/logger.h"

#include "acquisition/collect_blocks.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t logged_channel = 4;
constexpr std::int32_t identity_length = 20;

struct identity_row {
    std::uint32_t info_code;
    const char* format;
};

// The identity report, in the order it is printed.
constexpr identity_row identity_rows[] = {
    {3, "Model:\t\t\t %s\n"},
    {4, "Serial Number:\t\t %s\n"},
    {5, "Calibration Date:\t %s\n\n"},
    {1, "%s\n"},
    {2, "Hardware version %s\n"},
    {0, "USBDrDAQ.dll version %s\n"},
    {6, "%s\n"},
};

} // namespace

void print_unit_info(drdaq_handle handle)
{
    // One buffer for every row: a failed request leaves the row showing whatever the buffer holds.
    char identity[identity_length] = {};
    std::int32_t required_length = 0;
    for (const identity_row& row : identity_rows) {
        UsbDrDaqGetUnitInfo(handle, identity, identity_length, &required_length, row.info_code);
        // The driver may fill the buffer without a terminating zero; print no further than its end.
        char text[identity_length + 1] = {};
        std::memcpy(text, identity, identity_length);
        std::printf(row.format, text);
    }
}

int run_logger()
{
    prepare_console();

    std::printf("USB DrDAQ riometer logger\n");
    std::printf("Version 1.0\n\n");
    std::printf("\n\nOpening the device...\n");
    std::fflush(stdout);

    unit_state unit;
    if (UsbDrDaqOpenUnit(&unit.handle) != 0) {
        std::printf("Unable to open device\nPress any key\n");
        std::fflush(stdout);
        read_key();
        return exit_no_unit;
    }
    std::printf("Device opened successfully\n\n");
    print_unit_info(unit.handle);

    unit.channels[0] = logged_channel;
    collect_blocks(unit);

    UsbDrDaqCloseUnit(unit.handle);
    return exit_normal;
}
