// The built logger run with the simulated unit, as an operator runs it on a terminal: what it
// prints (banner, identity, records), which keys end it and how, what it writes to its data
// folder, which driver calls it makes, and that it leaves the terminal as it found it. The faults
// (a unit that fails, files that cannot be written, signals, kills) are the fault table's.
#include "end_to_end/child_process.h"
#include "end_to_end/logger_output.h"
#include "end_to_end/logger_run_fixture.h"

#include "case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace end_to_end;

const std::vector<int> scripted_values = {5, -7, 32767, -32768};

class end_to_end_run : public logger_run_fixture { };

// ---- A healthy unit logged for a few blocks, then a key. Any key ends the run the same way,
// whatever it is on a terminal (the control keys that a terminal would otherwise turn into a
// signal or a pause of its output, a key that arrives as several bytes), and command-line
// arguments change nothing.

struct key_case {
    const char* legend;
    std::string key; // the bytes the terminal delivers for it, all at once
    std::vector<std::string> arguments;
};

void PrintTo(const key_case& each, std::ostream* out)
{
    *out << each.legend;
}

class key_ends_run : public end_to_end_run, public testing::WithParamInterface<key_case> { };

TEST_P(key_ends_run, records_every_block_then_stops_and_closes_the_unit)
{
    const auto logger
        = start(run_options{.items = "speed=1000," + values_item(scripted_values), .arguments = GetParam().arguments});
    ASSERT_TRUE(wait_for_records(*logger, 3));

    const termios while_running = logger->terminal_settings();
    EXPECT_EQ(while_running.c_lflag & (ICANON | ECHO), 0u) << "keys should count without Enter and without echo";

    logger->send_keys(GetParam().key);
    EXPECT_EQ(wait_for_exit(*logger), 0);

    // The key is neither echoed nor followed by anything but the passes already under way: no
    // line saying a signal stopped the run.
    const std::vector<std::string> lines = lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size(), lines.size()) << "every line after the header should be a record:\n" << logger->output();
    ASSERT_GE(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].value, scripted_values[i % scripted_values.size()]) << "value of record " << i + 1;
    expect_records_consistent(records);
    expect_files_hold(records);

    // One fetch per record, each block set up and run the same way, on the handle of the first open.
    const std::vector<std::string> calls = trace();
    EXPECT_THAT(calls, testing::Contains("UsbDrDaqSetTrigger 1 0 0 0 0 0 0 0 0"));
    EXPECT_THAT(calls, testing::Contains("UsbDrDaqSetInterval 1 1000000 1000 [4] 1"));
    EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "UsbDrDaqGetValues 1 - 1000 - -")),
        records.size());
    for (const std::string& call : calls) {
        if (call.starts_with("UsbDrDaqRun")) {
            EXPECT_EQ(call, "UsbDrDaqRun 1 1000 0");
        }
    }
    expect_unit_stopped_and_closed();
    expect_terminal_restored(*logger);
    // The whole key was the logger's: none of its bytes is left for the shell to read next.
    EXPECT_EQ(logger->bytes_left_on_terminal(), 0) << "bytes of the key left unread on the terminal";
}

INSTANTIATE_TEST_SUITE_P(end_to_end, key_ends_run,
    testing::Values(key_case{"no arguments", "q", {}},
        key_case{"arguments ignored", "q", {"--help", "-x", "RIOMETER-DATA", "5"}},
        key_case{"Ctrl C typed on the terminal", "\x03", {}}, key_case{"Ctrl S, output flow off", "\x13", {}},
        key_case{"Ctrl Q, output flow on", "\x11", {}}, key_case{"Ctrl Z, suspend", "\x1a", {}},
        key_case{"Ctrl backslash, quit", "\x1c", {}}, key_case{"arrow key, three bytes", "\x1b[A", {}},
        key_case{"non ASCII letter, two bytes of UTF 8", "\xc3\xa9", {}}),
    name_from_legend{});

// ---- A key already typed when the program starts ends it before the first block.

TEST_F(end_to_end_run, key_typed_before_start_ends_the_run_before_any_block)
{
    const auto logger = start(run_options{.items = "speed=20," + values_item(scripted_values), .early_input = "k"});
    EXPECT_EQ(wait_for_exit(*logger), 0);

    // The terminal may have echoed the key before the program turned echo off.
    const std::string& output = logger->output();
    EXPECT_TRUE(output == opened_header || output == "k" + opened_header) << "console shows:\n" << output;
    expect_files_hold({});
    EXPECT_THAT(trace(), testing::Contains("UsbDrDaqSetTrigger 1 0 0 0 0 0 0 0 0"));
    EXPECT_THAT(trace(), testing::Contains("UsbDrDaqSetInterval 1 1000000 1000 [4] 1"));
    for (const std::string& call : trace())
        EXPECT_FALSE(call.starts_with("UsbDrDaqRun")) << "a block was started after the key: " << call;
    expect_unit_stopped_and_closed();
    expect_terminal_restored(*logger);
}

// ---- An identity text that fills the driver's buffer without a terminating zero.

TEST_F(end_to_end_run, identity_text_without_terminating_zero_is_printed_to_the_buffer_end)
{
    // Blocks sped up: the key ends the run after the block in progress, which takes 1.1 s at the unit's pace.
    const auto logger = start("speed=1000,info-unterminated=3");
    ASSERT_TRUE(logger->read_until_text(collect_announcement)) << "console shows:\n" << logger->output();
    logger->send_key('q');
    EXPECT_EQ(wait_for_exit(*logger), 0);

    // The simulated unit fills all 20 bytes of the buffer with printable text.
    const std::string expected_prefix = banner + "Device opened successfully\n\n";
    const std::string& output = logger->output();
    ASSERT_EQ(output.substr(0, expected_prefix.size()), expected_prefix) << output;
    const std::string rest = output.substr(expected_prefix.size());
    const std::regex model_row(R"(Model:\t\t\t [ -~]{20}\n)");
    std::smatch row;
    ASSERT_TRUE(std::regex_search(rest, row, model_row, std::regex_constants::match_continuous))
        << "the model row should hold exactly the 20 bytes of the buffer:\n"
        << output;
    EXPECT_EQ(rest.substr(0, rest.find(collect_announcement) + collect_announcement.size()),
        identity_rows(row.str()) + collect_announcement);
    expect_unit_stopped_and_closed();
    expect_terminal_restored(*logger);
}

} // namespace
