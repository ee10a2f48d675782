// Parsing of the DRDAQ_SIM scenario list and of the values file it may name; see scenario.h.
#include "scenario.h"

#include "text_pieces.h"
#include "unit_identity.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace simulator {

namespace {

// A whole-string parse: no sign the type does not allow, no spaces, no trailing characters.
template <typename Number> std::optional<Number> parse_whole(std::string_view text)
{
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_count(std::string_view text)
{
    const auto count = parse_whole<std::uint64_t>(text);
    if (!count || *count == 0)
        return std::nullopt;
    return count;
}

std::optional<std::uint32_t> parse_info_code(std::string_view text)
{
    const auto code = parse_whole<std::uint32_t>(text);
    if (!code || *code >= info_code_count)
        return std::nullopt;
    return code;
}

std::optional<double> parse_speed(std::string_view text)
{
    const auto speed = parse_whole<double>(text);
    if (!speed || !std::isfinite(*speed) || *speed <= 0.0)
        return std::nullopt;
    return speed;
}

std::string quoted(std::string_view text)
{
    return concatenated({"\"", text, "\""});
}

std::string refused(std::string_view item, std::string_view what_it_needs)
{
    return concatenated({"scenario item ", quoted(item), " in DRDAQ_SIM ", what_it_needs});
}

std::string given_twice(std::string_view name)
{
    return concatenated({"scenario item ", quoted(name), " given twice in DRDAQ_SIM"});
}

// Applies one item to `result`; false with `reason` set when the item is not understood.
bool apply_item(std::string_view item, scenario& result, std::string& reason)
{
    if (item.empty()) {
        reason = "empty scenario item in DRDAQ_SIM (two commas, or a comma at an end)";
        return false;
    }
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? item.substr(equals + 1) : std::string_view{};

    if (name == "absent") {
        if (has_value) {
            reason = refused(item, "takes no value");
            return false;
        }
        if (result.absent) {
            reason = given_twice(name);
            return false;
        }
        result.absent = true;
        return true;
    }

    if (name == "unplug-after") {
        if (result.unplug_after_blocks) {
            reason = given_twice(name);
            return false;
        }
        result.unplug_after_blocks = parse_count(value);
        if (!has_value || !result.unplug_after_blocks) {
            reason = refused(item, "needs a whole number of blocks, at least 1");
            return false;
        }
        return true;
    }

    if (name == "fail-fetch") {
        const auto fetch = parse_count(value);
        if (!has_value || !fetch) {
            reason = refused(item, "needs a fetch number, at least 1");
            return false;
        }
        result.failing_fetches.insert(*fetch);
        return true;
    }

    if (name == "fail-info" || name == "info-unterminated") {
        const auto code = parse_info_code(value);
        if (!has_value || !code) {
            reason
                = refused(item, concatenated({"needs an info code from 0 to ", std::to_string(info_code_count - 1)}));
            return false;
        }
        auto& codes = name == "fail-info" ? result.failing_info_codes : result.unterminated_info_codes;
        codes.insert(*code);
        return true;
    }

    if (name == "values") {
        if (result.values_path) {
            reason = given_twice(name);
            return false;
        }
        if (!has_value || value.empty()) {
            reason = refused(item, "needs a file path");
            return false;
        }
        result.values_path = std::string(value);
        return true;
    }

    if (name == "speed") {
        if (result.speed) {
            reason = given_twice(name);
            return false;
        }
        result.speed = parse_speed(value);
        if (!has_value || !result.speed) {
            reason = refused(item, "needs a number greater than 0");
            return false;
        }
        return true;
    }

    if (name == "trace") {
        if (result.trace_path) {
            reason = given_twice(name);
            return false;
        }
        if (!has_value || value.empty()) {
            reason = refused(item, "needs a file path");
            return false;
        }
        result.trace_path = std::string(value);
        return true;
    }

    reason = concatenated({"unknown scenario item ", quoted(item), " in DRDAQ_SIM"});
    return false;
}

} // namespace

std::optional<std::vector<std::int16_t>> read_values_file(const std::string& path, std::string& reason)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        reason = concatenated({"cannot read values file ", quoted(path)});
        return std::nullopt;
    }
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        reason = concatenated({"cannot read values file ", quoted(path)});
        return std::nullopt;
    }

    std::vector<std::int16_t> values;
    std::size_t line_start = 0;
    std::size_t line_number = 0;
    while (line_start < content.size()) {
        std::size_t line_end = content.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = content.size();
        std::string_view line(content.data() + line_start, line_end - line_start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++line_number;

        const auto value = parse_whole<std::int16_t>(line);
        if (!value) {
            reason = concatenated({"values file ", quoted(path), " line ", std::to_string(line_number),
                " is not a whole number from -32768 to 32767: ", quoted(line)});
            return std::nullopt;
        }
        values.push_back(*value);
        line_start = line_end + 1;
    }
    if (values.empty()) {
        reason = concatenated({"values file ", quoted(path), " is empty"});
        return std::nullopt;
    }
    return values;
}

std::optional<scenario> parse_scenario(std::string_view items, std::string& reason)
{
    scenario result;
    if (items.empty())
        return result;

    std::size_t item_start = 0;
    while (true) {
        const std::size_t comma = items.find(',', item_start);
        const std::string_view item = items.substr(item_start, comma - item_start);
        if (!apply_item(item, result, reason))
            return std::nullopt;
        if (comma == std::string_view::npos)
            break;
        item_start = comma + 1;
    }

    if (result.values_path) {
        auto values = read_values_file(*result.values_path, reason);
        if (!values)
            return std::nullopt;
        result.first_sample_values = std::move(*values);
    }
    return result;
}

} // namespace simulator
