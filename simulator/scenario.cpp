// Parsing of the DRDAQ_SIM scenario list and of the values file it may name; see scenario.h.
#include "scenario.h"

#include "text_pieces.h"
#include "unit_identity.h"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

namespace simulator {

namespace {

// A whole-string parse: no sign the type does not allow, no spaces, no trailing characters.
template <typename Number> std::optional<Number> parse_whole(std::string_view text)
{
    // value starts at zero, but it is returned only when the whole text was consumed, so the
    // starting value never leaks out.
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Empty text, a leading space or '+', trailing characters like "12x", and values out of the
    // type's range all give nothing. A '-' fails for unsigned types. For double, "1e3" and "inf"
    // both parse.
    if (text.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

std::string quoted(std::string_view text)
{
    return concatenated({"\"", text, "\""});
}

// What an item's value parses to; which alternative depends on the item.
using item_value = std::variant<std::monostate, std::uint64_t, std::uint32_t, double, std::string>;

// The text after the item's "=", or nothing when the item has no "=".
using given_value = std::optional<std::string_view>;

// The kinds of value an item takes; each gives nothing when the value is not of its kind.
std::optional<item_value> no_value(given_value value)
{
    // Only a bare "absent" is accepted. "absent=" carries an empty value, which still counts as
    // given and is refused.
    if (value)
        return std::nullopt;
    return item_value{};
}

std::optional<item_value> count_value(given_value value) // a whole number, at least 1
{
    // Zero is refused because blocks and fetches are counted from 1, so "fail-fetch=0" could never
    // match a call.
    const auto count = value ? parse_whole<std::uint64_t>(*value) : std::nullopt;
    if (!count || *count == 0)
        return std::nullopt;
    return item_value{*count};
}

std::optional<item_value> info_code_value(given_value value)
{
    const auto code = value ? parse_whole<std::uint32_t>(*value) : std::nullopt;
    // The upper bound comes from info_code_count, so the codes accepted are 0 to 6 while the
    // static_assert below holds.
    if (!code || *code >= info_code_count)
        return std::nullopt;
    return item_value{*code};
}

std::optional<item_value> positive_number_value(given_value value) // may be fractional
{
    // The isfinite check is needed because from_chars accepts "inf" and "nan". "0.5" and "1e-3"
    // pass, while "0" and "-2" are refused.
    const auto number = value ? parse_whole<double>(*value) : std::nullopt;
    if (!number || !std::isfinite(*number) || *number <= 0.0)
        return std::nullopt;
    return item_value{*number};
}

std::optional<item_value> path_value(given_value value)
{
    // The view points into the DRDAQ_SIM text, so the path is copied into an owned string before
    // it is stored in the scenario.
    if (!value || value->empty())
        return std::nullopt;
    return item_value{std::string(*value)};
}

// One scenario item: its name, the value it takes, what a malformed value is told, whether it
// may be given more than once, how it goes into the scenario, and which other items it needs
// beside it or cannot stand beside.
struct item_rule {
    // The item's name, matched exactly against the text before the first '='.
    std::string_view name;
    std::optional<item_value> (*parse)(given_value);
    // A phrase appended to the refusal of a malformed value, so it reads as the end of a sentence.
    std::string_view needs;
    bool repeatable;
    void (*apply)(scenario&, const item_value&);
    // At least one of the non-empty names here must also be given; empty slots are skipped, and an
    // all-empty array asks for nothing.
    std::array<std::string_view, 2> needs_one_of{};
    // A single item that must not be given together with this one. The check runs only from the
    // side of the item that names it.
    std::string_view excludes{};
};

constexpr bool once = false;
constexpr bool repeatable = true;

// The refusal texts in the table spell out "from 0 to 6", so this assert stops them drifting from
// the real count.
static_assert(info_code_count == 7, "the refusal of fail-info and info-unterminated names the codes");

// Every item the simulated unit understands; docs/simulated-unit.md says what each does.
constexpr item_rule item_rules[] = {
    {"absent", no_value, "takes no value", once, [](scenario& s, const item_value&) { s.absent = true; }},
    {"absent-for", positive_number_value, "needs a number of seconds greater than 0", once,
        [](scenario& s, const item_value& v) { s.absent_for_seconds = std::get<double>(v); }, {}, "absent"},
    {"unplug-after", count_value, "needs a whole number of blocks, at least 1", once,
        [](scenario& s, const item_value& v) { s.unplug_after_blocks = std::get<std::uint64_t>(v); }},
    {"stall-after", count_value, "needs a whole number of blocks, at least 1", once,
        [](scenario& s, const item_value& v) { s.stall_after_blocks = std::get<std::uint64_t>(v); }, {},
        "unplug-after"},
    {"replug-after", positive_number_value, "needs a number of seconds greater than 0", once,
        [](scenario& s, const item_value& v) { s.replug_after_seconds = std::get<double>(v); },
        {"unplug-after", "stall-after"}},
    {"fail-fetch", count_value, "needs a fetch number, at least 1", repeatable,
        [](scenario& s, const item_value& v) { s.failing_fetches.insert(std::get<std::uint64_t>(v)); }},
    {"fail-info", info_code_value, "needs an info code from 0 to 6", repeatable,
        [](scenario& s, const item_value& v) { s.failing_info_codes.insert(std::get<std::uint32_t>(v)); }},
    {"info-unterminated", info_code_value, "needs an info code from 0 to 6", repeatable,
        [](scenario& s, const item_value& v) { s.unterminated_info_codes.insert(std::get<std::uint32_t>(v)); }},
    {"values", path_value, "needs a file path", once,
        [](scenario& s, const item_value& v) { s.values_path = std::get<std::string>(v); }},
    {"speed", positive_number_value, "needs a number greater than 0", once,
        [](scenario& s, const item_value& v) { s.speed = std::get<double>(v); }},
    {"trace", path_value, "needs a file path", once,
        [](scenario& s, const item_value& v) { s.trace_path = std::get<std::string>(v); }},
};

// A linear search through the table. Names are unique, so the first match is the only one.
const item_rule* rule_named(std::string_view name)
{
    for (const item_rule& rule : item_rules)
        if (rule.name == name)
            return &rule;
    return nullptr;
}

// Applies one item to `result` and adds its name to `given`; false with `reason` set when the
// item is not understood.
bool apply_item(std::string_view item, scenario& result, std::set<std::string_view>& given, std::string& reason)
{
    // An empty item comes from ",," or from a comma at either end. For example, "absent," yields
    // "absent" and then "".
    if (item.empty()) {
        reason = "empty scenario item in DRDAQ_SIM (two commas, or a comma at an end)";
        return false;
    }
    // The split is at the first '=', so "trace=a=b" gives the path "a=b". No '=' at all leaves the
    // value absent, which differs from an empty value.
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const given_value value = equals == std::string_view::npos ? given_value{} : item.substr(equals + 1);

    const item_rule* const rule = rule_named(name);
    if (!rule) {
        reason = concatenated({"unknown scenario item ", quoted(item), " in DRDAQ_SIM"});
        return false;
    }
    // The set holds the table's own name view, which outlives the DRDAQ_SIM text. The repeat check
    // comes before parsing, so "speed=1,speed=x" is refused as given twice.
    if (!given.insert(rule->name).second && !rule->repeatable) {
        reason = concatenated({"scenario item ", quoted(name), " given twice in DRDAQ_SIM"});
        return false;
    }
    // The refusal quotes the whole item, e.g. "scenario item "speed=0" in DRDAQ_SIM needs a number
    // greater than 0".
    const std::optional<item_value> parsed = rule->parse(value);
    if (!parsed) {
        reason = concatenated({"scenario item ", quoted(item), " in DRDAQ_SIM ", rule->needs});
        return false;
    }
    // Repeatable items insert into sets, so "fail-fetch=3,fail-fetch=3" is accepted and keeps 3
    // once.
    rule->apply(result, *parsed);
    return true;
}

// Checks the items given together against what each needs beside it or cannot stand beside.
bool check_combination(const std::set<std::string_view>& given, std::string& reason)
{
    // This runs after every item is applied, so order in the list does not matter:
    // "replug-after=5,unplug-after=2" passes. When several rules are broken, the first in table
    // order is the one reported.
    for (const item_rule& rule : item_rules) {
        if (!given.contains(rule.name))
            continue;
        bool needs_any = false;
        bool has_one = false;
        std::string alternatives;
        for (const std::string_view needed : rule.needs_one_of) {
            if (needed.empty())
                continue;
            needs_any = true;
            has_one = has_one || given.contains(needed);
            // For replug-after this builds ""unplug-after" or "stall-after"".
            alternatives += concatenated({alternatives.empty() ? "" : " or ", quoted(needed)});
        }
        if (needs_any && !has_one) {
            reason = concatenated(
                {"scenario item ", quoted(rule.name), " in DRDAQ_SIM needs ", alternatives, " beside it"});
            return false;
        }
        // For example, "absent,absent-for=3" is refused on absent-for's row, since absent-for
        // names absent.
        if (!rule.excludes.empty() && given.contains(rule.excludes)) {
            reason = concatenated(
                {"scenario item ", quoted(rule.name), " in DRDAQ_SIM cannot be given with ", quoted(rule.excludes)});
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<std::int16_t>> read_values_file(const std::string& path, std::string& reason)
{
    // Binary mode keeps any '\r' bytes, so Windows line ends are removed below by hand rather than
    // by the stream.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        reason = concatenated({"cannot read values file ", quoted(path)});
        return std::nullopt;
    }
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Only badbit counts as a read error here; reaching the end of the file is the expected way to
    // stop.
    if (file.bad()) {
        reason = concatenated({"cannot read values file ", quoted(path)});
        return std::nullopt;
    }

    std::vector<std::int16_t> values;
    std::size_t line_start = 0;
    std::size_t line_number = 0;
    // The loop stops once line_start passes the end, so a final '\n' adds no empty line: "5\n7\n"
    // gives two values. An empty line in the middle, as in "5\n\n7", is refused.
    while (line_start < content.size()) {
        std::size_t line_end = content.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = content.size();
        std::string_view line(content.data() + line_start, line_end - line_start);
        // Only one '\r' is removed, the one a Windows line end leaves before the '\n'.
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
        // On the last line without '\n', line_end + 1 is past the end, and the loop condition ends
        // the reading.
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
    // An empty list, which is also what an unset variable arrives as, gives the default scenario:
    // a healthy unit.
    if (items.empty())
        return result;

    std::set<std::string_view> given;
    std::size_t item_start = 0;
    while (true) {
        // On the last item comma is npos. The length npos - item_start is then huge, and substr
        // clamps it to the rest of the text.
        const std::size_t comma = items.find(',', item_start);
        const std::string_view item = items.substr(item_start, comma - item_start);
        if (!apply_item(item, result, given, reason))
            return std::nullopt;
        if (comma == std::string_view::npos)
            break;
        item_start = comma + 1;
    }
    // The combination is checked before the values file is read, so a bad list is refused without
    // touching the file.
    if (!check_combination(given, reason))
        return std::nullopt;

    // reason is already set by read_values_file when this fails. The file's lines become the first
    // samples of successive blocks.
    if (result.values_path) {
        auto values = read_values_file(*result.values_path, reason);
        if (!values)
            return std::nullopt;
        result.first_sample_values = std::move(*values);
    }
    return result;
}

} // namespace simulator
