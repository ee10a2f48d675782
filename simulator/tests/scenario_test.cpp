// The DRDAQ_SIM parser on its own: each item list it accepts and the scenario it makes of it, and
// each list it refuses with the exact line that says why. Files named in a list are written to
// a throwaway working folder first, so the lines name them as the rows give them.
#include "scenario.h"

#include "case_name.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace simulator {

// A failing comparison shows the scenario field by field.
void PrintTo(const scenario& s, std::ostream* out)
{
    auto show_optional = [out](const char* name, const auto& value) {
        *out << ' ' << name << '=';
        if (value)
            *out << *value;
        else
            *out << "none";
    };
    auto show_set = [out](const char* name, const auto& values) {
        *out << ' ' << name << "={";
        for (const auto value : values)
            *out << ' ' << value;
        *out << " }";
    };
    *out << "{absent=" << s.absent;
    show_optional("absent_for_seconds", s.absent_for_seconds);
    show_optional("unplug_after_blocks", s.unplug_after_blocks);
    show_optional("stall_after_blocks", s.stall_after_blocks);
    show_optional("replug_after_seconds", s.replug_after_seconds);
    show_set("failing_fetches", s.failing_fetches);
    show_set("failing_info_codes", s.failing_info_codes);
    show_set("unterminated_info_codes", s.unterminated_info_codes);
    show_optional("values_path", s.values_path);
    show_set("first_sample_values", s.first_sample_values);
    show_optional("speed", s.speed);
    show_optional("trace_path", s.trace_path);
    *out << " }";
}

} // namespace simulator

namespace {

using simulator::scenario;

// What a row writes to values.txt in the working folder before the parse; none: no such file.
using values_file = std::optional<std::string>;

struct accepted_case {
    const char* legend;
    std::string items;
    scenario expected;
    values_file values_txt = {};
};

void PrintTo(const accepted_case& row, std::ostream* out)
{
    *out << row.legend;
}

// A healthy unit's scenario with the row's changes.
scenario with(void (*change)(scenario&))
{
    scenario changed;
    change(changed);
    return changed;
}

class accepted_lists : public testing::TestWithParam<accepted_case> {
protected:
    test_folder folder;
};

TEST_P(accepted_lists, give_the_scenario_they_spell)
{
    const accepted_case& row = GetParam();
    if (row.values_txt)
        folder.write("values.txt", *row.values_txt);
    std::string reason = "untouched";
    const std::optional<scenario> parsed = simulator::parse_scenario(row.items, reason);
    ASSERT_TRUE(parsed.has_value()) << reason;
    EXPECT_EQ(*parsed, row.expected);
    EXPECT_EQ(reason, "untouched") << "an accepted list gives no reason";
}

INSTANTIATE_TEST_SUITE_P(scenario, accepted_lists,
    testing::Values(accepted_case{"empty list a healthy unit", "", {}},
        accepted_case{"absent", "absent", with([](scenario& s) { s.absent = true; })},
        accepted_case{"absent for a fraction of a second", "absent-for=0.5",
            with([](scenario& s) { s.absent_for_seconds = 0.5; })},
        accepted_case{"absent for a minute beside other items", "speed=10,absent-for=60", with([](scenario& s) {
                          s.speed = 10.0;
                          s.absent_for_seconds = 60.0;
                      })},
        accepted_case{"whole speed", "speed=1000", with([](scenario& s) { s.speed = 1000.0; })},
        accepted_case{"fractional speed", "speed=0.25", with([](scenario& s) { s.speed = 0.25; })},
        accepted_case{"speed with exponent", "speed=2.5e3", with([](scenario& s) { s.speed = 2500.0; })},
        accepted_case{"unplug after one block", "unplug-after=1", with([](scenario& s) { s.unplug_after_blocks = 1; })},
        accepted_case{"unplug after the most blocks 64 bits hold", "unplug-after=18446744073709551615",
            with([](scenario& s) { s.unplug_after_blocks = 18446744073709551615u; })},
        accepted_case{"stall after three blocks", "stall-after=3", with([](scenario& s) { s.stall_after_blocks = 3; })},
        accepted_case{"replug after a fraction of a second with unplug", "unplug-after=2,replug-after=0.05",
            with([](scenario& s) {
                s.unplug_after_blocks = 2;
                s.replug_after_seconds = 0.05;
            })},
        accepted_case{"replug given before the unplug", "replug-after=2,unplug-after=3", with([](scenario& s) {
                          s.unplug_after_blocks = 3;
                          s.replug_after_seconds = 2.0;
                      })},
        accepted_case{"replug after a stall", "stall-after=1,replug-after=40", with([](scenario& s) {
                          s.stall_after_blocks = 1;
                          s.replug_after_seconds = 40.0;
                      })},
        accepted_case{"one failing fetch", "fail-fetch=3", with([](scenario& s) { s.failing_fetches = {3}; })},
        accepted_case{"two failing fetches", "fail-fetch=1,fail-fetch=4", with([](scenario& s) {
                          s.failing_fetches = {1, 4};
                      })},
        accepted_case{"the same failing fetch twice", "fail-fetch=2,fail-fetch=2",
            with([](scenario& s) { s.failing_fetches = {2}; })},
        accepted_case{"failing info lowest code", "fail-info=0", with([](scenario& s) { s.failing_info_codes = {0}; })},
        accepted_case{
            "failing info highest code", "fail-info=6", with([](scenario& s) { s.failing_info_codes = {6}; })},
        accepted_case{"two failing info codes", "fail-info=3,fail-info=4", with([](scenario& s) {
                          s.failing_info_codes = {3, 4};
                      })},
        accepted_case{
            "unterminated info", "info-unterminated=3", with([](scenario& s) { s.unterminated_info_codes = {3}; })},
        accepted_case{"values file with Windows line ends", "values=values.txt", with([](scenario& s) {
                          s.values_path = "values.txt";
                          s.first_sample_values = {120, -3};
                      }),
            "120\r\n-3\r\n"},
        accepted_case{"values file with the extremes and no final line end", "values=values.txt", with([](scenario& s) {
                          s.values_path = "values.txt";
                          s.first_sample_values = {32767, -32768};
                      }),
            "32767\n-32768"},
        accepted_case{"trace file not opened by the parser", "trace=no/such/folder/trace.log",
            with([](scenario& s) { s.trace_path = "no/such/folder/trace.log"; })},
        accepted_case{
            "path holding an equals sign", "trace=a=b.log", with([](scenario& s) { s.trace_path = "a=b.log"; })},
        accepted_case{"everything together",
            "speed=20,values=values.txt,trace=trace.log,unplug-after=3,replug-after=2,fail-fetch=2,fail-info=1,"
            "info-unterminated=4",
            with([](scenario& s) {
                s.unplug_after_blocks = 3;
                s.replug_after_seconds = 2.0;
                s.failing_fetches = {2};
                s.failing_info_codes = {1};
                s.unterminated_info_codes = {4};
                s.values_path = "values.txt";
                s.first_sample_values = {7};
                s.speed = 20.0;
                s.trace_path = "trace.log";
            }),
            "7\n"}),
    name_from_legend{});

struct refused_case {
    const char* legend;
    std::string items;
    std::string reason;
    values_file values_txt = {};
};

void PrintTo(const refused_case& row, std::ostream* out)
{
    *out << row.legend;
}

class refused_lists : public testing::TestWithParam<refused_case> {
protected:
    test_folder folder;
};

TEST_P(refused_lists, give_nothing_and_one_line_saying_why)
{
    const refused_case& row = GetParam();
    if (row.values_txt)
        folder.write("values.txt", *row.values_txt);
    std::string reason;
    EXPECT_EQ(simulator::parse_scenario(row.items, reason), std::nullopt);
    EXPECT_EQ(reason, row.reason);
}

const std::string speed_needs = " in DRDAQ_SIM needs a number greater than 0";
const std::string blocks_needed = " in DRDAQ_SIM needs a whole number of blocks, at least 1";
const std::string seconds_needed = " in DRDAQ_SIM needs a number of seconds greater than 0";
const std::string info_code_needed = " in DRDAQ_SIM needs an info code from 0 to 6";
const std::string empty_item = "empty scenario item in DRDAQ_SIM (two commas, or a comma at an end)";
const std::string replug_alone
    = R"(scenario item "replug-after" in DRDAQ_SIM needs "unplug-after" or "stall-after" beside it)";
const std::string stall_with_unplug = R"(scenario item "stall-after" in DRDAQ_SIM cannot be given with "unplug-after")";
const std::string not_a_value = R"(values file "values.txt" line )";

INSTANTIATE_TEST_SUITE_P(scenario, refused_lists,
    testing::Values(refused_case{"unknown item", "foo", R"(unknown scenario item "foo" in DRDAQ_SIM)"},
        refused_case{"name in capitals", "Speed=2", R"(unknown scenario item "Speed=2" in DRDAQ_SIM)"},
        refused_case{
            "space before an item", "speed=2, fail-fetch=1", R"(unknown scenario item " fail-fetch=1" in DRDAQ_SIM)"},
        refused_case{"first of two bad items named", "foo,speed=0", R"(unknown scenario item "foo" in DRDAQ_SIM)"},
        refused_case{"bad item after good ones", "speed=2,absent,unplug-after=0",
            R"(scenario item "unplug-after=0")" + blocks_needed},
        refused_case{"two commas", "speed=2,,fail-fetch=1", empty_item},
        refused_case{"comma at the end", "speed=2,", empty_item},
        refused_case{"comma at the start", ",speed=2", empty_item}, refused_case{"only a comma", ",", empty_item},
        refused_case{"zero speed", "speed=0", R"(scenario item "speed=0")" + speed_needs},
        refused_case{"negative speed", "speed=-1", R"(scenario item "speed=-1")" + speed_needs},
        refused_case{"speed in words", "speed=fast", R"(scenario item "speed=fast")" + speed_needs},
        refused_case{"speed with trailing junk", "speed=2x", R"(scenario item "speed=2x")" + speed_needs},
        refused_case{"infinite speed", "speed=inf", R"(scenario item "speed=inf")" + speed_needs},
        refused_case{"speed not a number", "speed=nan", R"(scenario item "speed=nan")" + speed_needs},
        refused_case{"speed too large for a double", "speed=1e999", R"(scenario item "speed=1e999")" + speed_needs},
        refused_case{"speed with no value", "speed=", R"(scenario item "speed=")" + speed_needs},
        refused_case{"speed with no equals sign", "speed", R"(scenario item "speed")" + speed_needs},
        refused_case{"speed twice", "speed=2,speed=3", R"(scenario item "speed" given twice in DRDAQ_SIM)"},
        refused_case{"unplug after zero blocks", "unplug-after=0", R"(scenario item "unplug-after=0")" + blocks_needed},
        refused_case{
            "unplug after negative blocks", "unplug-after=-2", R"(scenario item "unplug-after=-2")" + blocks_needed},
        refused_case{
            "unplug after a fraction", "unplug-after=2.5", R"(scenario item "unplug-after=2.5")" + blocks_needed},
        refused_case{
            "unplug count with plus sign", "unplug-after=+2", R"(scenario item "unplug-after=+2")" + blocks_needed},
        refused_case{"unplug count beyond 64 bits", "unplug-after=18446744073709551616",
            R"(scenario item "unplug-after=18446744073709551616")" + blocks_needed},
        refused_case{"unplug twice", "unplug-after=2,unplug-after=3",
            R"(scenario item "unplug-after" given twice in DRDAQ_SIM)"},
        refused_case{"stall after zero blocks", "stall-after=0", R"(scenario item "stall-after=0")" + blocks_needed},
        refused_case{"stall with no value", "stall-after", R"(scenario item "stall-after")" + blocks_needed},
        refused_case{"stall after a fraction", "stall-after=1.5", R"(scenario item "stall-after=1.5")" + blocks_needed},
        refused_case{
            "stall twice", "stall-after=2,stall-after=2", R"(scenario item "stall-after" given twice in DRDAQ_SIM)"},
        refused_case{"stall with unplug", "unplug-after=1,stall-after=2", stall_with_unplug},
        refused_case{"stall with unplug and replug", "stall-after=1,unplug-after=1,replug-after=1", stall_with_unplug},
        refused_case{"replug after zero seconds", "unplug-after=1,replug-after=0",
            R"(scenario item "replug-after=0")" + seconds_needed},
        refused_case{"replug after negative seconds", "unplug-after=1,replug-after=-0.5",
            R"(scenario item "replug-after=-0.5")" + seconds_needed},
        refused_case{"replug in words", "unplug-after=1,replug-after=soon",
            R"(scenario item "replug-after=soon")" + seconds_needed},
        refused_case{
            "replug never", "unplug-after=1,replug-after=inf", R"(scenario item "replug-after=inf")" + seconds_needed},
        refused_case{"replug with no value",
            "unplug-after=1,replug-after=", R"(scenario item "replug-after=")" + seconds_needed},
        refused_case{"replug twice", "unplug-after=1,replug-after=1,replug-after=2",
            R"(scenario item "replug-after" given twice in DRDAQ_SIM)"},
        refused_case{"replug alone", "replug-after=2", replug_alone},
        refused_case{"replug beside other items only", "speed=10,replug-after=0.5,fail-fetch=1", replug_alone},
        refused_case{"fetch number zero", "fail-fetch=0",
            R"(scenario item "fail-fetch=0" in DRDAQ_SIM needs a fetch number, at least 1)"},
        refused_case{"fetch number missing",
            "fail-fetch=", R"(scenario item "fail-fetch=" in DRDAQ_SIM needs a fetch number, at least 1)"},
        refused_case{"info code beyond the last", "fail-info=7", R"(scenario item "fail-info=7")" + info_code_needed},
        refused_case{"info code in words", "fail-info=model", R"(scenario item "fail-info=model")" + info_code_needed},
        refused_case{"info code missing", "fail-info", R"(scenario item "fail-info")" + info_code_needed},
        refused_case{"unterminated code beyond the last", "info-unterminated=99",
            R"(scenario item "info-unterminated=99")" + info_code_needed},
        refused_case{"absent with a value", "absent=1", R"(scenario item "absent=1" in DRDAQ_SIM takes no value)"},
        refused_case{"absent with an empty value", "absent=", R"(scenario item "absent=" in DRDAQ_SIM takes no value)"},
        refused_case{"absent twice", "absent,absent", R"(scenario item "absent" given twice in DRDAQ_SIM)"},
        refused_case{"absent for zero seconds", "absent-for=0", R"(scenario item "absent-for=0")" + seconds_needed},
        refused_case{"absent for no time given", "absent-for", R"(scenario item "absent-for")" + seconds_needed},
        refused_case{"absent for ever", "absent-for=inf", R"(scenario item "absent-for=inf")" + seconds_needed},
        refused_case{
            "absent for twice", "absent-for=1,absent-for=2", R"(scenario item "absent-for" given twice in DRDAQ_SIM)"},
        refused_case{"absent for beside absent", "absent,absent-for=1",
            R"(scenario item "absent-for" in DRDAQ_SIM cannot be given with "absent")"},
        refused_case{"values with no path", "values=", R"(scenario item "values=" in DRDAQ_SIM needs a file path)"},
        refused_case{"values twice", "values=values.txt,values=values.txt",
            R"(scenario item "values" given twice in DRDAQ_SIM)", "1\n"},
        refused_case{"values file missing", "values=values.txt", R"(cannot read values file "values.txt")"},
        refused_case{"values file read after every item", "values=values.txt,speed=0",
            R"(scenario item "speed=0")" + speed_needs},
        refused_case{"values file empty", "values=values.txt", R"(values file "values.txt" is empty)", ""},
        refused_case{"values file with a word", "values=values.txt",
            not_a_value + R"(2 is not a whole number from -32768 to 32767: "lots")", "12\nlots\n"},
        refused_case{"values file beyond 16 bits", "values=values.txt",
            not_a_value + R"(1 is not a whole number from -32768 to 32767: "32768")", "32768\n"},
        refused_case{"values file with a blank line", "values=values.txt",
            not_a_value + R"(2 is not a whole number from -32768 to 32767: "")", "1\n\n2\n"},
        refused_case{"values file with a space", "values=values.txt",
            not_a_value + R"(1 is not a whole number from -32768 to 32767: " 5")", " 5\n"},
        refused_case{"trace with no path", "trace=", R"(scenario item "trace=" in DRDAQ_SIM needs a file path)"},
        refused_case{"trace twice", "trace=a.log,trace=b.log", R"(scenario item "trace" given twice in DRDAQ_SIM)"}),
    name_from_legend{});

} // namespace
