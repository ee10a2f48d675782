// A scripted stand-in for the platform layer, linked into the unit tests in place of the real one.
// Keys come when the test says (now, or when the clock reaches a time), the clocks are the
// fake_clock it is handed, the console is a string the test reads, and the data files are real
// files in RIOMETER-DATA under the working directory; the test can make the copy or the append fail.
// Constructing one installs it as the platform the logger talks to, until it is destroyed.
#pragma once

#include "fakes/fake_clock.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct fake_platform {
    explicit fake_platform(fake_clock& clock);
    ~fake_platform();
    fake_platform(const fake_platform&) = delete;
    fake_platform& operator=(const fake_platform&) = delete;

    fake_clock& clock;

    // --- script ---
    int keys_waiting = 0;
    std::vector<std::uint64_t> keys_at_ms;   // a key arrives when the clock reaches each of these
    const char* stop_request = nullptr;      // what stop_request_name() answers
    bool keys_can_come = true;               // false: no console to type into, as for a service
    bool console_takes_output = true;        // false: every console write fails, as on a stalled pipe
    std::uint32_t console_ms_per_write = 0;  // a slow console: each write takes this long, or fails if not waited for
    std::int64_t calendar_step_per_read = 0; // the calendar clock moves this far after each read, as a second ticking
    int copy_error = 0;                      // when set, full copies fail with this error number
    std::int64_t free_space = -1;            // what free_bytes() answers
    int append_error = 0;                    // when set, appends fail with this error number and write nothing
    bool in_background = false;              // what console_in_background() answers
    folder_lock lock = folder_lock::taken;   // what every lock_data_folder() answers
    long lock_holder = 0;                    // the other logger's process id it gives with held_by_another
    std::uint64_t snapshot_place = 0;        // what place_fingerprint() answers: change it to say the place changed

    // --- record ---
    std::string console;             // every console write that succeeded, in order
    std::vector<std::string> events; // "prepare_console", "read_key", "read_key (none waiting)", "pause 100"
    int copies = 0;                  // full copies tried
    int lock_calls = 0;              // lock_data_folder() calls
    int calendar_reads = 0;          // calendar_seconds() calls
};

// The platform installed now; the test must have one.
fake_platform& platform();
