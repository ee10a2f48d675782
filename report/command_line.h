// Splitting a command's arguments into options with values, the log's path and --help, and
// reading the numbers and days they hold. Used by the commands in commands.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct command_line {
    std::map<std::string, std::string> options; // "--day" -> "2025-03-14"
    std::vector<std::string> operands;
    std::set<std::string> switches; // "--centred": options without a value
    bool help = false;
};

// Accepts "--name value" and "--name=value" for each name in `known` (each takes a value),
// "--name" alone for each name in `switches`, "--help" and "-h", and "--" before operands that
// start with '-'. False with a message on an unknown or repeated option or a missing value.
bool parse_command_line(const std::vector<std::string>& arguments, const std::vector<std::string>& known,
    command_line& parsed, std::string& error, const std::vector<std::string>& switches = {});

// The value of an option, when given.
std::optional<std::string> option_value(const command_line& line, const char* name);

// A whole decimal number within [low, high]; nothing for anything else.
std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t low, std::int64_t high);
// A decimal number (digits, an optional sign and point) within [low, high].
std::optional<double> parse_decimal(std::string_view text, double low, double high);

} // namespace report
