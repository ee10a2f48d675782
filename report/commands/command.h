// The commands of riometer-report, each in a file of its own in this folder, all with one entry:
// the context (command_context.h: the program's output, error and clock, and the command's name)
// and the arguments after the command's name, the exit status out. commands.cpp dispatches to them
// by name. Also what the commands read alike: the log, a day option.
#pragma once

#include "command_context.h"
#include "command_line.h"
#include "log_reading.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace report {

// A command's entry: its arguments after its name in, the exit status out (see commands.h).
using command_entry = int (*)(const command_context& here, const std::vector<std::string>& arguments);

int run_summary(const command_context& here, const std::vector<std::string>& arguments);
int run_plot(const command_context& here, const std::vector<std::string>& arguments);
int run_check(const command_context& here, const std::vector<std::string>& arguments);
int run_qdc(const command_context& here, const std::vector<std::string>& arguments);
int run_absorption(const command_context& here, const std::vector<std::string>& arguments);
int run_export(const command_context& here, const std::vector<std::string>& arguments);

// The log a command reads: its one operand, else the snapshot.
std::filesystem::path log_path_of(const command_line& line);

// A day option (YYYY-MM-DD) when given; a wrong one is said, and `status` set to 2.
std::optional<std::int64_t> day_option(
    const command_line& line, const std::string& name, const command_context& here, int& status);

// Opens the log and finds its newest record; says why not when it cannot.
std::optional<log_file> open_log(const command_context& here, const std::filesystem::path& path, record& newest);

// What a command says of a log whose time stamps fall on more days than the logger can have
// written.
inline constexpr const char* too_many_days
    = "the time stamps span more than 100000 days: this is not a log the logger wrote";

} // namespace report
