// The program's entry: announces the logger, opens and identifies the unit (waiting for one when
// none is there at start and a key can come), notes each unit opened in the unit history, hands it
// to the acquisition loop and closes it; when the unit is lost, closes it and opens one again. It
// owns the unit from every open to its close, and is the only place that opens or closes it.
#pragma once

#include "device/drdaq.h"

#include <cstdint>

// Exit statuses of the program.
constexpr int exit_normal = 0;
constexpr int exit_no_unit = 9;
// Another logger already records into the data folder: this one opened no unit and wrote nothing.
constexpr int exit_folder_taken = 10;

// Opening a lost unit again: the first try after about a second, each later wait twice the one
// before, up to this long.
constexpr std::uint64_t first_reopen_delay_ms = 1000;
constexpr std::uint64_t longest_reopen_delay_ms = 30'000;
// While the unit stays away, the console says so this often.
constexpr std::uint64_t still_away_note_ms = 60'000;
// A unit lost again this soon after it came back is taken to be coming and going (a loose plug, a
// failing hub): the wait before each try to open it goes on growing from where it was, and the
// console sums it up once a minute instead of telling every loss.
constexpr std::uint64_t unsteady_window_ms = 10 * 60'000;
// What one pass takes when all goes well, to count the blocks an outage cost.
constexpr std::uint64_t pass_length_ms = 1100;

// Runs the whole logger and returns the process exit status.
int run_logger();

// Prints the unit's seven identity texts, one request per row, whatever each request returns; a
// row whose request fails shows an empty text.
void print_unit_info(drdaq_handle handle);
