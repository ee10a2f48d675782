// Command-line splitting and numbers; see command_line.h.
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace report {

bool parse_command_line(const std::vector<std::string>& arguments, const std::vector<std::string>& known,
    command_line& parsed, std::string& error, const std::vector<std::string>& switches)
{
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            parsed.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (std::find(switches.begin(), switches.end(), name) != switches.end()) {
            if (equals != std::string::npos) {
                error = name + " takes no value";
                return false;
            }
            if (!parsed.switches.insert(name).second) {
                error = name + " given twice";
                return false;
            }
            continue;
        }
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            error = "unknown option " + name;
            return false;
        }
        if (parsed.options.count(name) != 0) {
            error = name + " given twice";
            return false;
        }
        if (equals != std::string::npos) {
            parsed.options[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            parsed.options[name] = arguments[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || status != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view text, double low, double high)
{
    // Only digits, one point and a leading sign: no exponents, hex, inf or nan.
    std::size_t digits = 0;
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else if (!((c == '-' || c == '+') && i == 0))
            return std::nullopt;
    }
    if (digits == 0 || points > 1 || text.size() > 40)
        return std::nullopt;
    if (text[0] == '+')
        text.remove_prefix(1);
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (status != std::errc() || stop != end || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::string> option_value(const command_line& line, const char* name)
{
    const auto found = line.options.find(name);
    return found == line.options.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
}

} // namespace report
