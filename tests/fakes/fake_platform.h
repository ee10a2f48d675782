// A scripted stand-in for the platform layer, linked into the unit tests. Keys are a count the
// test sets, the clocks move only when told, and the snapshot copy is a real file copy unless the
// test makes it fail; so is the append. The data files lie in RIOMETER-DATA under the working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fake_platform {
    int keys_waiting = 0;
    bool copy_fails = false;
    int append_error = 0;                   // when set, appends fail with this error number and write nothing
    std::int64_t calendar_now = 1765637000; // moves one second per reading
    std::uint64_t monotonic_now = 0;

    std::vector<std::string> events; // "prepare_console", "read_key", "read_key (none waiting)", "pause 100"
    int copies = 0;
};

fake_platform& platform();
void reset_platform();

// Moves the monotonic clock on, as time passing inside a driver call would.
void advance_clock(std::uint64_t milliseconds);
