// The program's entry: announces the logger, opens and identifies the unit, hands it to the
// acquisition loop and closes it. It owns the unit from open to close.
#pragma once

#include "device/drdaq.h"

// Exit statuses of the program.
constexpr int exit_normal = 0;
constexpr int exit_no_unit = 9;

// Runs the whole logger and returns the process exit status.
int run_logger();

// Prints the unit's seven identity texts, one request per row, whatever each request returns.
void print_unit_info(drdaq_handle handle);
