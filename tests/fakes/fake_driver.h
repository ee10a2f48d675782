// A scripted stand-in for the unit's driver library, linked into the unit tests in place of the
// real one. It records every call with its arguments and plays back what the test scripted.
#pragma once

#include "device/drdaq.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct fake_driver {
    // --- script ---
    drdaq_status open_status = 0;
    drdaq_handle handle = 7;
    std::map<std::uint32_t, std::string> identity; // info code -> text (20 bytes: unterminated)
    std::set<std::uint32_t> failing_info;          // these codes fail and leave the buffer alone
    std::vector<std::int16_t> first_samples{100};  // sample 0 of block n is entry (n-1) % size
    int polls_until_ready = 3;                     // ready polls per block before it completes
    std::uint64_t ms_per_ready_poll = 1;           // how far each poll moves the fake clock
    // Keyed by pass (1 = the first UsbDrDaqRun):
    std::map<int, drdaq_status> run_status;
    std::map<int, drdaq_status> ready_status;
    std::map<int, drdaq_status> fetch_status;
    std::map<int, std::uint32_t> fetch_sample_count;
    std::set<int> never_ready;
    std::function<void(int pass)> during_pass; // called from UsbDrDaqRun, e.g. to press a key

    // --- record ---
    std::vector<std::string> calls; // "UsbDrDaqRun 7 1000 0": name, then every argument
    int passes = 0;                 // UsbDrDaqRun calls so far
};

// The one fake the driver functions talk to; reset before each test.
fake_driver& driver();
void reset_driver();

// The recorded calls of one operation, e.g. calls_named("UsbDrDaqStop").
std::vector<std::string> calls_named(const std::string& operation);
