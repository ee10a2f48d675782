// The simulated unit driven through the nine driver operations, as the logger drives it: the
// scenario read at the open, handles, identity texts, the block cycle, the signal it delivers,
// the faults DRDAQ_SIM asks for (a unit unplugged and plugged back in, a unit that stalls), and
// the call trace. Each test runs in a throwaway working folder, where relative paths in
// DRDAQ_SIM land.
#include "device/drdaq.h"

#include "case_name.h"
#include "test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using steady_clock = std::chrono::steady_clock;
using testing::HasSubstr;

constexpr std::int16_t untouched_sample = -12345; // a value the model never produces
constexpr char untouched_char = '#';
constexpr drdaq_handle no_handle_written = -1;

// When this test process started, as near as its own code can tell: the simulated unit, loaded
// before it, counts absent-for from a moment no later than this.
const steady_clock::time_point test_process_started = steady_clock::now();

// Lets a 1-second block complete within a millisecond or two.
const std::string fast = "speed=1000";

// Low and high bounds of the healthy unit's counts: the quiet-day curve, absorption and noise.
constexpr std::int16_t lowest_plausible_count = 10000;
constexpr std::int16_t highest_plausible_count = 21000;

std::string text_of(drdaq_handle handle)
{
    return std::to_string(handle);
}

class simulated_unit : public testing::Test {
protected:
    void SetUp() override { unsetenv("DRDAQ_SIM"); }

    void TearDown() override
    {
        UsbDrDaqCloseUnit(handle_); // whatever the test left open
        // A healthy unit opened with another DRDAQ_SIM stands for another unit plugged in: no
        // later test finds a unit this one lost.
        unsetenv("DRDAQ_SIM");
        drdaq_handle healthy = no_handle_written;
        if (UsbDrDaqOpenUnit(&healthy) == 0)
            UsbDrDaqCloseUnit(healthy);
    }

    static void use_scenario(const std::string& items) { setenv("DRDAQ_SIM", items.c_str(), 1); }

    // Opens with these items; `handle_` becomes the handle of a successful open, `written_` is
    // what the open wrote (no_handle_written when nothing).
    drdaq_status open_with(const std::string& items)
    {
        use_scenario(items);
        return open_again();
    }

    // Opens with the scenario already set.
    drdaq_status open_again()
    {
        written_ = no_handle_written;
        const drdaq_status status = UsbDrDaqOpenUnit(&written_);
        if (status == 0)
            handle_ = written_;
        return status;
    }

    drdaq_status set_interval(std::uint32_t duration_us, std::uint32_t samples, drdaq_handle handle)
    {
        std::int32_t channels[1] = {4};
        return UsbDrDaqSetInterval(handle, &duration_us, samples, channels, 1);
    }
    drdaq_status set_interval(std::uint32_t duration_us, std::uint32_t samples)
    {
        return set_interval(duration_us, samples, handle_);
    }

    // Polls until the block is ready; false if a poll fails or the bound is reached. The bound
    // only keeps a broken unit from hanging the test.
    bool wait_ready(int most_polls = 10000)
    {
        for (int poll = 0; poll < most_polls; ++poll) {
            std::int16_t ready = 0;
            if (UsbDrDaqReady(handle_, &ready) != 0)
                return false;
            if (ready != 0)
                return true;
        }
        return false;
    }

    struct fetch_result {
        drdaq_status status = 0;
        std::vector<std::int16_t> samples; // the whole buffer, untouched_sample where not written
        std::uint32_t sample_count = 0;
        std::uint32_t overflow = 0;
        std::uint32_t trigger_index = 0;

        bool wrote_nothing(std::uint32_t asked) const
        {
            return samples == std::vector<std::int16_t>(samples.size(), untouched_sample) && sample_count == asked
                && overflow == 77 && trigger_index == 77;
        }
    };

    static fetch_result fetch_with(drdaq_handle handle, std::uint32_t asked, std::size_t buffer_size = 1000)
    {
        fetch_result result;
        result.samples.assign(std::max<std::size_t>(buffer_size, asked), untouched_sample);
        result.sample_count = asked;
        result.overflow = 77;
        result.trigger_index = 77;
        result.status = UsbDrDaqGetValues(
            handle, result.samples.data(), &result.sample_count, &result.overflow, &result.trigger_index);
        return result;
    }
    fetch_result fetch(std::uint32_t asked, std::size_t buffer_size = 1000) const
    {
        return fetch_with(handle_, asked, buffer_size);
    }

    // Runs one block with the interval already set, waits for it and fetches all its samples.
    std::vector<std::int16_t> collect_block(std::uint32_t samples = 1000)
    {
        EXPECT_EQ(UsbDrDaqRun(handle_, samples, 0), 0u);
        if (!wait_ready()) {
            ADD_FAILURE() << "the block never became ready";
            return {};
        }
        const fetch_result fetched = fetch(samples, samples);
        EXPECT_EQ(fetched.status, 0u);
        EXPECT_EQ(fetched.sample_count, samples);
        return fetched.samples;
    }

    // Collects `count` blocks in turn; how many came whole.
    int collect_blocks(int count)
    {
        int whole = 0;
        for (int block = 0; block < count; ++block)
            whole += collect_block().size() == 1000 ? 1 : 0;
        return whole;
    }

    static drdaq_status info_with(drdaq_handle handle, std::uint32_t code, std::array<char, 32>& text,
        std::int32_t& required, std::int32_t text_length = 20)
    {
        text.fill(untouched_char);
        required = -1;
        return UsbDrDaqGetUnitInfo(handle, text.data(), text_length, &required, code);
    }
    drdaq_status info(
        std::uint32_t code, std::array<char, 32>& text, std::int32_t& required, std::int32_t text_length = 20) const
    {
        return info_with(handle_, code, text, required, text_length);
    }

    static bool untouched(const std::array<char, 32>& text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return c == untouched_char; });
    }

    // Every operation made with `handle`, as a lost or wrong handle would be used: each must fail
    // and write nothing but the ready indicator's 0. Closes the handle last.
    static void expect_every_call_fails_with(drdaq_handle handle)
    {
        std::array<char, 32> text{};
        std::int32_t required = 0;
        EXPECT_NE(info_with(handle, 3, text, required), 0u);
        EXPECT_TRUE(untouched(text));
        EXPECT_EQ(required, -1);
        EXPECT_NE(UsbDrDaqSetTrigger(handle, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
        std::uint32_t duration = 1'000'000;
        std::int32_t channels[1] = {4};
        EXPECT_NE(UsbDrDaqSetInterval(handle, &duration, 1000, channels, 1), 0u);
        EXPECT_NE(UsbDrDaqRun(handle, 1000, 0), 0u);
        for (int poll = 0; poll < 3; ++poll) {
            std::int16_t ready = 1;
            EXPECT_NE(UsbDrDaqReady(handle, &ready), 0u);
            EXPECT_EQ(ready, 0);
        }
        const fetch_result fetched = fetch_with(handle, 1000);
        EXPECT_NE(fetched.status, 0u);
        EXPECT_TRUE(fetched.wrote_nothing(1000));
        EXPECT_NE(UsbDrDaqStop(handle), 0u);
        EXPECT_NE(UsbDrDaqCloseUnit(handle), 0u);
    }

    // The status of a ready poll, checking it wrote 0.
    drdaq_status ready_poll_expecting_not_ready()
    {
        std::int16_t ready = 1;
        const drdaq_status status = UsbDrDaqReady(handle_, &ready);
        EXPECT_EQ(ready, 0);
        return status;
    }

    test_folder folder;
    drdaq_handle handle_ = no_handle_written;
    drdaq_handle written_ = no_handle_written;
};

// ---- The scenario at the open ----

TEST_F(simulated_unit, opens_a_healthy_unit_when_drdaq_sim_is_unset)
{
    unsetenv("DRDAQ_SIM");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_again(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(handle_, 0);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
}

struct accepted_case {
    const char* legend;
    std::string items;
};

void PrintTo(const accepted_case& row, std::ostream* out)
{
    *out << row.legend;
}

class accepted_lists : public simulated_unit, public testing::WithParamInterface<accepted_case> { };

TEST_P(accepted_lists, open_a_unit_and_say_nothing)
{
    folder.write("values.txt", "1\n-2\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_with(GetParam().items), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(handle_, 0);
    EXPECT_EQ(set_interval(1'000'000, 1000), 0u) << "the unit answers";
    EXPECT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, accepted_lists,
    testing::Values(accepted_case{"empty list", ""},
        accepted_case{"unplug and replug", "unplug-after=2,replug-after=0.5"},
        accepted_case{"stall and replug", "stall-after=1,replug-after=3"},
        accepted_case{"everything together",
            "speed=20,values=values.txt,trace=trace.log,unplug-after=3,replug-after=2,fail-fetch=2,fail-info=1,"
            "info-unterminated=4"}),
    name_from_legend{});

struct refused_case {
    const char* legend;
    std::string items;
    std::string said; // on standard error
};

void PrintTo(const refused_case& row, std::ostream* out)
{
    *out << row.legend;
}

class refused_lists : public simulated_unit, public testing::WithParamInterface<refused_case> { };

TEST_P(refused_lists, fail_the_open_with_one_line_saying_why_and_leave_no_unit_open)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_with(GetParam().items), 1u) << "as with no unit";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().said);
    EXPECT_EQ(written_, no_handle_written) << "a failed open writes no handle";

    unsetenv("DRDAQ_SIM");
    EXPECT_EQ(open_again(), 0u) << "no unit may be left open by a refused list";
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, refused_lists,
    testing::Values(
        refused_case{"unknown item", "speed=2,foo", "simulated unit: unknown scenario item \"foo\" in DRDAQ_SIM\n"},
        refused_case{"replug alone", "replug-after=2",
            "simulated unit: scenario item \"replug-after\" in DRDAQ_SIM needs \"unplug-after\" or \"stall-after\" "
            "beside it\n"},
        refused_case{"stall with unplug", "stall-after=1,unplug-after=1",
            "simulated unit: scenario item \"stall-after\" in DRDAQ_SIM cannot be given with \"unplug-after\"\n"},
        refused_case{
            "values file missing", "values=missing.txt", "simulated unit: cannot read values file \"missing.txt\"\n"},
        refused_case{"trace file cannot be opened", "trace=no/such/folder/trace.log",
            "simulated unit: cannot open trace file \"no/such/folder/trace.log\" named in DRDAQ_SIM\n"}),
    name_from_legend{});

TEST_F(simulated_unit, refused_scenario_list_traces_nothing)
{
    testing::internal::CaptureStderr();
    EXPECT_NE(open_with("trace=trace.log,foo"), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(UsbDrDaqCloseUnit(1), 0u);
    EXPECT_EQ(folder.read("trace.log"), "");
}

TEST_F(simulated_unit, absent_unit_fails_the_open_and_traces_it)
{
    EXPECT_EQ(open_with("absent,trace=trace.log"), 1u);
    EXPECT_EQ(written_, no_handle_written);
    std::array<char, 32> text{};
    std::int32_t required = 0;
    EXPECT_NE(info_with(1, 3, text, required), 0u) << "nothing answers after a failed open";
    EXPECT_TRUE(untouched(text));
    EXPECT_NE(UsbDrDaqCloseUnit(1), 0u);
    EXPECT_EQ(folder.read("trace.log"),
        "UsbDrDaqOpenUnit -\n"
        "UsbDrDaqGetUnitInfo 1 - 20 - 3\n"
        "UsbDrDaqCloseUnit 1\n");
}

TEST_F(simulated_unit, absent_for_fails_every_open_until_that_long_after_the_process_started)
{
    // Half a second from now, counted from the start of the process.
    const std::chrono::duration<double> until = steady_clock::now() - test_process_started + 0.5s;
    const std::string items = fast + ",absent-for=" + std::to_string(until.count()) + ",trace=trace.log";

    EXPECT_EQ(open_with(items), 1u) << "as with no unit";
    EXPECT_EQ(written_, no_handle_written);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(open_again(), 1u) << "still within the first S seconds";

    std::this_thread::sleep_until(
        test_process_started + std::chrono::duration_cast<steady_clock::duration>(until) + 50ms);
    ASSERT_EQ(open_again(), 0u) << "S seconds after the process started";
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_blocks(1), 1) << "a healthy unit from then on";
    const std::vector<std::string> calls = complete_lines(folder.read("trace.log"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UsbDrDaqOpenUnit -"), 3) << "every open traced";
}

// ---- Handles, open and close ----

TEST_F(simulated_unit, second_open_fails_and_leaves_the_first_working)
{
    ASSERT_EQ(open_with(fast), 0u);
    drdaq_handle second = no_handle_written;
    EXPECT_EQ(UsbDrDaqOpenUnit(&second), 2u) << "already open";
    EXPECT_EQ(second, no_handle_written);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_block().size(), 1000u);
    EXPECT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
}

TEST_F(simulated_unit, close_answers_only_the_open_handle)
{
    ASSERT_EQ(open_with(""), 0u);
    const drdaq_handle first = handle_;
    EXPECT_NE(UsbDrDaqCloseUnit(static_cast<drdaq_handle>(first + 1)), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(0), 0u);
    EXPECT_EQ(UsbDrDaqCloseUnit(first), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(first), 0u) << "already closed";
    EXPECT_EQ(open_with(""), 0u) << "a closed unit can be opened again";
    EXPECT_NE(handle_, first) << "with a new handle";
    expect_every_call_fails_with(first);
    EXPECT_EQ(set_interval(1'000'000, 1000), 0u) << "calls with the old handle leave the new one working";
}

TEST_F(simulated_unit, calls_with_another_handle_fail)
{
    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    expect_every_call_fails_with(static_cast<drdaq_handle>(handle_ + 1));
    expect_every_call_fails_with(0);
    EXPECT_EQ(collect_block().size(), 1000u) << "the open handle still works";
}

// More opens than 16 bits of handle hold: every handle positive and new to the one before, and
// all of 1 to 32767 used before any comes round again.
TEST_F(simulated_unit, each_open_gives_a_new_positive_handle_through_the_16_bit_range)
{
    ASSERT_EQ(open_with(""), 0u);
    ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
    std::set<drdaq_handle> seen;
    drdaq_handle previous = handle_;
    for (int open = 0; open < 32767; ++open) {
        ASSERT_EQ(open_again(), 0u) << "open " << open;
        ASSERT_GT(handle_, 0) << "open " << open;
        ASSERT_NE(handle_, previous) << "open " << open;
        seen.insert(handle_);
        previous = handle_;
        ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
    }
    EXPECT_EQ(seen.size(), 32767u);
}

TEST_F(simulated_unit, null_pointers_fail_without_crashing)
{
    unsetenv("DRDAQ_SIM");
    EXPECT_NE(UsbDrDaqOpenUnit(nullptr), 0u);
    EXPECT_EQ(open_again(), 0u) << "a null handle pointer opens nothing";
    ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);

    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());

    std::array<char, 32> text{};
    std::int32_t required = 0;
    std::uint32_t duration = 1'000'000;
    std::int32_t channels[1] = {4};
    std::vector<std::int16_t> samples(1000, untouched_sample);
    std::uint32_t count = 1000;
    std::uint32_t overflow = 0;
    std::uint32_t trigger_index = 0;
    struct null_case {
        const char* label;
        drdaq_status status;
    };
    const null_case cases[] = {
        {"info text", UsbDrDaqGetUnitInfo(handle_, nullptr, 20, &required, 3)},
        {"info required length", UsbDrDaqGetUnitInfo(handle_, text.data(), 20, nullptr, 3)},
        {"interval duration", UsbDrDaqSetInterval(handle_, nullptr, 1000, channels, 1)},
        {"interval channels", UsbDrDaqSetInterval(handle_, &duration, 1000, nullptr, 1)},
        {"ready indicator", UsbDrDaqReady(handle_, nullptr)},
        {"fetch samples", UsbDrDaqGetValues(handle_, nullptr, &count, &overflow, &trigger_index)},
        {"fetch count", UsbDrDaqGetValues(handle_, samples.data(), nullptr, &overflow, &trigger_index)},
        {"fetch overflow", UsbDrDaqGetValues(handle_, samples.data(), &count, nullptr, &trigger_index)},
        {"fetch trigger index", UsbDrDaqGetValues(handle_, samples.data(), &count, &overflow, nullptr)},
    };
    for (const null_case& c : cases)
        EXPECT_NE(c.status, 0u) << c.label;
    EXPECT_EQ(samples, std::vector<std::int16_t>(1000, untouched_sample));
    EXPECT_EQ(fetch(1000).status, 0u) << "the block is still there to fetch";
}

// ---- Identity ----

struct identity_case {
    const char* legend;
    std::uint32_t code;
    bool says_simulated;
};

void PrintTo(const identity_case& row, std::ostream* out)
{
    *out << row.legend;
}

class identity_texts : public simulated_unit, public testing::WithParamInterface<identity_case> { };

TEST_P(identity_texts, fit_the_buffer_and_say_the_unit_is_simulated)
{
    ASSERT_EQ(open_with(""), 0u);
    std::array<char, 32> text{};
    std::int32_t required = 0;
    ASSERT_EQ(info(GetParam().code, text, required), 0u);
    const std::size_t length = strnlen(text.data(), 20);
    ASSERT_LT(length, 20u) << "terminated within the 20 bytes";
    EXPECT_GT(length, 0u);
    EXPECT_EQ(required, static_cast<std::int32_t>(length + 1));
    EXPECT_EQ(text[20], untouched_char) << "nothing written past the buffer";
    if (GetParam().says_simulated) {
        std::string upper(text.data(), length);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
        EXPECT_THAT(upper, HasSubstr("SIM"));
    }
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, identity_texts,
    testing::Values(identity_case{"driver version", 0, true}, identity_case{"USB version", 1, true},
        identity_case{"hardware version", 2, false}, identity_case{"model", 3, true},
        identity_case{"serial number", 4, true}, identity_case{"calibration date", 5, false},
        identity_case{"description", 6, true}),
    name_from_legend{});

TEST_F(simulated_unit, identity_text_is_cut_to_the_buffer)
{
    ASSERT_EQ(open_with(""), 0u);
    std::array<char, 32> full{};
    std::int32_t full_required = 0;
    ASSERT_EQ(info(3, full, full_required), 0u);
    const std::string model(full.data());
    ASSERT_GT(model.size(), 4u);

    std::array<char, 32> text{};
    std::int32_t required = 0;
    ASSERT_EQ(info(3, text, required, 5), 0u);
    EXPECT_EQ(std::string(text.data(), 5), model.substr(0, 4) + '\0');
    EXPECT_EQ(text[5], untouched_char);
    EXPECT_EQ(required, static_cast<std::int32_t>(model.size() + 1)) << "the length the whole text needs";

    EXPECT_NE(info(3, text, required, 0), 0u) << "no room even for the zero";
    EXPECT_TRUE(untouched(text));
}

TEST_F(simulated_unit, unknown_info_code_fails_and_leaves_the_buffer_alone)
{
    ASSERT_EQ(open_with(""), 0u);
    for (const std::uint32_t code : {7u, 100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        std::array<char, 32> text{};
        std::int32_t required = 0;
        EXPECT_NE(info(code, text, required), 0u);
        EXPECT_TRUE(untouched(text));
        EXPECT_EQ(required, -1);
    }
}

TEST_F(simulated_unit, fail_info_fails_only_that_code)
{
    for (std::uint32_t failing = 0; failing < 7; ++failing) {
        SCOPED_TRACE("fail-info=" + std::to_string(failing));
        ASSERT_EQ(open_with("fail-info=" + std::to_string(failing)), 0u);
        for (std::uint32_t code = 0; code < 7; ++code) {
            std::array<char, 32> text{};
            std::int32_t required = 0;
            if (code == failing) {
                EXPECT_NE(info(code, text, required), 0u);
                EXPECT_TRUE(untouched(text));
                EXPECT_EQ(required, -1);
            } else {
                EXPECT_EQ(info(code, text, required), 0u) << "code " << code;
            }
        }
        ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
    }
}

TEST_F(simulated_unit, info_unterminated_fills_the_whole_buffer_without_a_zero)
{
    for (const std::uint32_t unterminated : {0u, 3u, 6u}) {
        SCOPED_TRACE("info-unterminated=" + std::to_string(unterminated));
        ASSERT_EQ(open_with("info-unterminated=" + std::to_string(unterminated)), 0u);
        for (std::uint32_t code = 0; code < 7; ++code) {
            std::array<char, 32> text{};
            std::int32_t required = 0;
            ASSERT_EQ(info(code, text, required), 0u);
            const bool has_zero = std::find(text.begin(), text.begin() + 20, '\0') != text.begin() + 20;
            EXPECT_EQ(has_zero, code != unterminated) << "code " << code;
            EXPECT_EQ(text[20], untouched_char) << "code " << code;
        }
        std::array<char, 32> text{};
        std::int32_t required = 0;
        ASSERT_EQ(info(unterminated, text, required), 0u);
        EXPECT_TRUE(std::none_of(text.begin(), text.begin() + 20, [](char c) { return c == untouched_char; }));
        EXPECT_EQ(required, 20);
        ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
    }
}

TEST_F(simulated_unit, fail_info_wins_over_unterminated_for_the_same_code)
{
    ASSERT_EQ(open_with("info-unterminated=3,fail-info=3"), 0u);
    std::array<char, 32> text{};
    std::int32_t required = 0;
    EXPECT_NE(info(3, text, required), 0u);
    EXPECT_TRUE(untouched(text));
}

// ---- The block cycle ----

struct interval_case {
    const char* legend;
    std::uint32_t duration_us;
    std::uint32_t samples;
    std::int32_t channel_count;
    bool accepted;
};

void PrintTo(const interval_case& row, std::ostream* out)
{
    *out << row.legend;
}

class interval_settings : public simulated_unit, public testing::WithParamInterface<interval_case> { };

TEST_P(interval_settings, are_accepted_only_where_the_unit_can_collect_them)
{
    const interval_case& row = GetParam();
    ASSERT_EQ(open_with(fast), 0u);
    std::array<std::int32_t, 17> channels{};
    channels.fill(4);
    std::uint32_t duration = row.duration_us;
    EXPECT_EQ(
        UsbDrDaqSetInterval(handle_, &duration, row.samples, channels.data(), row.channel_count) == 0, row.accepted);
    EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0) == 0, row.accepted) << "a run needs accepted settings";
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, interval_settings,
    testing::Values(interval_case{"usual settings", 1'000'000, 1000, 1, true},
        interval_case{"one sample", 1'000'000, 1, 1, true}, interval_case{"most samples", 1'000'000, 8192, 1, true},
        interval_case{"several channels", 1'000'000, 1000, 3, true}, interval_case{"zero duration", 0, 1000, 1, false},
        interval_case{"no samples", 1'000'000, 0, 1, false},
        interval_case{"too many samples", 1'000'000, 8193, 1, false},
        interval_case{"no channels", 1'000'000, 1000, 0, false},
        interval_case{"negative channel count", 1'000'000, 1000, -1, false},
        interval_case{"too many channels", 1'000'000, 1000, 17, false}),
    name_from_legend{});

TEST_F(simulated_unit, run_needs_an_interval_and_values_to_collect)
{
    ASSERT_EQ(open_with(fast), 0u);
    EXPECT_NE(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_NE(UsbDrDaqRun(handle_, 0, 0), 0u) << "no values asked for";
    EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
}

// Every way there can be no complete block: a ready poll says not ready (and answers while a
// block is under way), and a fetch fails and writes nothing.
class no_complete_block;

struct no_block_case {
    const char* legend;
    std::string items;
    void (*bring_about)(no_complete_block& test); // from a fresh open with the usual interval set
    bool block_under_way;                         // a ready poll answers (not ready) rather than fails
};

void PrintTo(const no_block_case& row, std::ostream* out)
{
    *out << row.legend;
}

class no_complete_block : public simulated_unit, public testing::WithParamInterface<no_block_case> {
public:
    // The steps that the rows put together.
    void run() { ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u); }
    void stop() { ASSERT_EQ(UsbDrDaqStop(handle_), 0u); }
    void collect() { ASSERT_EQ(collect_block().size(), 1000u); }
    void set_long_blocks() { ASSERT_EQ(set_interval(4'000'000'000u, 1000), 0u); } // over an hour at speed 1000
};

TEST_P(no_complete_block, leaves_ready_at_0_and_fetch_failing_without_writing)
{
    const no_block_case& row = GetParam();
    ASSERT_EQ(open_with(row.items), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    row.bring_about(*this);
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(5ms); // a 1-second block at speed 1000 would be complete by now

    for (int poll = 0; poll < 3; ++poll)
        EXPECT_EQ(ready_poll_expecting_not_ready() == 0, row.block_under_way) << "poll " << poll + 1;
    const fetch_result fetched = fetch(1000);
    EXPECT_NE(fetched.status, 0u);
    EXPECT_TRUE(fetched.wrote_nothing(1000));
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, no_complete_block,
    testing::Values(no_block_case{"nothing run since the open", fast, [](no_complete_block&) {}, false},
        no_block_case{"block still running", fast,
            [](no_complete_block& unit) {
                unit.set_long_blocks();
                unit.run();
            },
            true},
        no_block_case{"block stopped before it completed", fast,
            [](no_complete_block& unit) {
                unit.set_long_blocks();
                unit.run();
                unit.stop();
            },
            false},
        no_block_case{"complete block replaced by a new run", fast,
            [](no_complete_block& unit) {
                unit.collect();
                unit.set_long_blocks();
                unit.run();
            },
            true},
        no_block_case{"stalled unit", fast + ",stall-after=1",
            [](no_complete_block& unit) {
                unit.collect();
                unit.run();
            },
            true},
        no_block_case{"stalled unit after a stop and a new run", fast + ",stall-after=1",
            [](no_complete_block& unit) {
                unit.collect();
                unit.run();
                unit.stop();
                unit.run();
            },
            true}),
    name_from_legend{});

struct speed_case {
    const char* legend;
    std::string items;
    std::uint32_t duration_us;
    bool ready_at_first_poll;
};

void PrintTo(const speed_case& row, std::ostream* out)
{
    *out << row.legend;
}

class speeds : public simulated_unit, public testing::WithParamInterface<speed_case> { };

TEST_P(speeds, scale_how_long_a_block_lasts)
{
    ASSERT_EQ(open_with(GetParam().items), 0u);
    ASSERT_EQ(set_interval(GetParam().duration_us, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    std::int16_t ready = 0;
    EXPECT_EQ(UsbDrDaqReady(handle_, &ready), 0u);
    EXPECT_EQ(ready != 0, GetParam().ready_at_first_poll);
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, speeds,
    testing::Values(speed_case{"normal speed one hour block", "", 3'600'000'000u, false},
        speed_case{"slowed a millionfold one second block", "speed=1e-6", 1'000'000, false},
        speed_case{"sped up a billionfold one second block", "speed=1e9", 1'000'000, true}),
    name_from_legend{});

TEST_F(simulated_unit, complete_block_fills_every_sample_with_plausible_counts)
{
    ASSERT_EQ(open_with(fast), 0u);
    EXPECT_EQ(UsbDrDaqSetTrigger(handle_, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    std::int16_t ready = 0;
    EXPECT_EQ(UsbDrDaqReady(handle_, &ready), 0u);
    EXPECT_EQ(ready, 1) << "a complete block stays ready";

    const fetch_result fetched = fetch(1000);
    ASSERT_EQ(fetched.status, 0u);
    EXPECT_EQ(fetched.sample_count, 1000u);
    EXPECT_EQ(fetched.overflow, 0u);
    EXPECT_EQ(fetched.trigger_index, 0u);
    for (std::size_t i = 0; i < fetched.samples.size(); ++i) {
        EXPECT_GE(fetched.samples[i], lowest_plausible_count) << "sample " << i;
        EXPECT_LE(fetched.samples[i], highest_plausible_count) << "sample " << i;
    }
    const std::set<std::int16_t> distinct(fetched.samples.begin(), fetched.samples.end());
    EXPECT_GT(distinct.size(), 50u) << "receiver noise varies the samples";
    EXPECT_EQ(UsbDrDaqStop(handle_), 0u);
    EXPECT_EQ(fetch(1000).samples, fetched.samples) << "a complete block survives the stop";
}

struct count_case {
    const char* legend;
    std::uint32_t asked;
    std::uint32_t written;
};

void PrintTo(const count_case& row, std::ostream* out)
{
    *out << row.legend;
}

class fetch_counts : public simulated_unit, public testing::WithParamInterface<count_case> { };

TEST_P(fetch_counts, write_at_most_the_block_and_at_most_what_was_asked_for)
{
    const count_case& row = GetParam();
    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    const std::vector<std::int16_t> block = fetch(1000).samples;

    const fetch_result fetched = fetch(row.asked);
    ASSERT_EQ(fetched.status, 0u);
    EXPECT_EQ(fetched.sample_count, row.written);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + row.written, fetched.samples.begin()));
    EXPECT_TRUE(std::all_of(fetched.samples.begin() + row.written, fetched.samples.end(),
        [](std::int16_t s) { return s == untouched_sample; }));
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, fetch_counts,
    testing::Values(count_case{"nothing", 0, 0}, count_case{"one sample", 1, 1},
        count_case{"part of the block", 100, 100}, count_case{"the whole block", 1000, 1000},
        count_case{"more than the block", 5000, 1000}),
    name_from_legend{});

// ---- The signal ----

TEST_F(simulated_unit, same_calls_give_the_same_samples_after_each_open)
{
    auto first_blocks = [this] {
        std::vector<std::vector<std::int16_t>> blocks;
        EXPECT_EQ(open_with(fast), 0u);
        EXPECT_EQ(set_interval(1'000'000, 1000), 0u);
        for (int block = 0; block < 3; ++block)
            blocks.push_back(collect_block());
        EXPECT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
        return blocks;
    };
    const auto first_run = first_blocks();
    const auto second_run = first_blocks();
    ASSERT_EQ(first_run.size(), 3u);
    EXPECT_EQ(first_run, second_run);
    EXPECT_NE(first_run[0], first_run[1]) << "each block has its own noise";
}

// Runs a few sidereal days in blocks that tile each day, and compares each block with the same
// part of the other days: most agree to within the noise (the sky repeats every sidereal day),
// and some lie well below (absorption events). At a speed of a billion the unit's clock must
// still move by each block's nominal duration for this to hold.
TEST_F(simulated_unit, signal_repeats_every_sidereal_day_with_absorption_events_now_and_then)
{
    constexpr int blocks_per_day = 21;
    constexpr int days = 4;
    constexpr std::uint32_t block_us = 4'103'051'929; // a sidereal day / 21, to 9 us a day
    constexpr std::uint32_t samples = 8192;
    ASSERT_EQ(open_with("speed=1e9"), 0u);
    ASSERT_EQ(set_interval(block_us, samples), 0u);

    std::vector<std::vector<double>> means(days, std::vector<double>(blocks_per_day));
    for (int day = 0; day < days; ++day) {
        for (int part = 0; part < blocks_per_day; ++part) {
            const std::vector<std::int16_t> block = collect_block(samples);
            ASSERT_EQ(block.size(), samples);
            double sum = 0.0;
            for (const std::int16_t sample : block) {
                ASSERT_GE(sample, lowest_plausible_count);
                ASSERT_LE(sample, highest_plausible_count);
                sum += sample;
            }
            means[day][part] = sum / samples;
        }
    }

    std::vector<double> quiet(blocks_per_day, 0.0); // the least absorbed day for each part
    for (int part = 0; part < blocks_per_day; ++part)
        for (int day = 0; day < days; ++day)
            quiet[part] = std::max(quiet[part], means[day][part]);
    const auto [lowest_quiet, highest_quiet] = std::minmax_element(quiet.begin(), quiet.end());
    EXPECT_GT(*highest_quiet - *lowest_quiet, 3000.0) << "the sky swings the level over the day";

    int matching_quiet = 0;
    int absorbed = 0;
    for (int day = 0; day < days; ++day) {
        for (int part = 0; part < blocks_per_day; ++part) {
            const double below_quiet = quiet[part] - means[day][part];
            matching_quiet += below_quiet < 3.0 ? 1 : 0;
            absorbed += below_quiet > 30.0 ? 1 : 0;
        }
    }
    EXPECT_GT(matching_quiet, days * blocks_per_day / 2);
    EXPECT_GE(absorbed, 1);
    EXPECT_LT(absorbed, days * blocks_per_day / 2);
}

// ---- A unit unplugged, and plugged back in ----

struct unplug_case {
    const char* legend;
    int blocks;
};

void PrintTo(const unplug_case& row, std::ostream* out)
{
    *out << row.legend;
}

class unplug_after : public simulated_unit, public testing::WithParamInterface<unplug_case> { };

TEST_P(unplug_after, lets_exactly_that_many_blocks_through_then_every_call_fails)
{
    const int blocks = GetParam().blocks;
    ASSERT_EQ(open_with(fast + ",unplug-after=" + std::to_string(blocks)), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    for (int block = 0; block < blocks; ++block)
        EXPECT_EQ(collect_block().size(), 1000u) << "block " << block + 1;
    EXPECT_EQ(fetch(1000).status, 0u) << "the last block can still be fetched again";

    EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 7u) << "unplugged";
    expect_every_call_fails_with(handle_);
    EXPECT_NE(UsbDrDaqCloseUnit(handle_), 0u) << "released by the close before";
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, unplug_after,
    testing::Values(
        unplug_case{"after one block", 1}, unplug_case{"after two blocks", 2}, unplug_case{"after three blocks", 3}),
    name_from_legend{});

TEST_F(simulated_unit, without_replug_after_an_unplugged_unit_never_comes_back)
{
    const std::string items = fast + ",unplug-after=1,trace=trace.log";
    ASSERT_EQ(open_with(items), 0u);
    const drdaq_handle lost = handle_;
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(collect_block().size(), 1000u);
    ASSERT_EQ(UsbDrDaqRun(lost, 1000, 0), 7u);
    EXPECT_EQ(UsbDrDaqCloseUnit(lost), 7u) << "fails, but gives the handle up";

    for (int attempt = 0; attempt < 3; ++attempt) {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(open_again(), 1u) << "as with no unit, attempt " << attempt + 1;
        EXPECT_EQ(written_, no_handle_written);
    }
    const std::vector<std::string> trace = folder.lines("trace.log");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "UsbDrDaqOpenUnit -"), 4) << "every attempt traced";

    use_scenario(fast + ",unplug-after=1");
    ASSERT_EQ(open_again(), 0u) << "another DRDAQ_SIM stands for another unit plugged in";
    EXPECT_NE(handle_, lost);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_block().size(), 1000u) << "its blocks counted afresh";
    EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 7u);
}

TEST_F(simulated_unit, replugged_unit_opens_with_a_new_handle_and_the_lost_handle_keeps_failing)
{
    ASSERT_EQ(open_with(fast + ",unplug-after=2,replug-after=0.05"), 0u);
    const drdaq_handle lost = handle_;
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_blocks(2), 2);
    ASSERT_EQ(UsbDrDaqRun(lost, 1000, 0), 7u);

    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(open_again(), 2u) << "the lost handle is still held: already open";
    EXPECT_EQ(UsbDrDaqCloseUnit(lost), 7u);
    ASSERT_EQ(open_again(), 0u) << "back after 0.05 s, once the lost handle is given up";
    EXPECT_GT(handle_, 0);
    EXPECT_NE(handle_, lost);

    expect_every_call_fails_with(lost);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u) << "the calls on the lost handle left the new unit alone";
    EXPECT_EQ(collect_blocks(2), 2);
    EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 7u) << "two blocks after the new open, unplugged again";
}

// When the unit was lost lies between the start and the end of the UsbDrDaqRun that lost it, so
// an open that ends less than S after that run started must fail, and one that starts S after the
// run ended must succeed.
struct replug_case {
    const char* legend;
    std::string items; // S is 0.3 seconds, lost after one block
    drdaq_status losing_run_status;
};

void PrintTo(const replug_case& row, std::ostream* out)
{
    *out << row.legend;
}

class replug_after : public simulated_unit, public testing::WithParamInterface<replug_case> { };

TEST_P(replug_after, lets_the_lost_unit_open_only_once_it_has_passed)
{
    constexpr std::chrono::duration<double> replug_seconds(0.3);
    ASSERT_EQ(open_with(GetParam().items), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_blocks(1), 1);
    const steady_clock::time_point run_started = steady_clock::now();
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), GetParam().losing_run_status);
    const steady_clock::time_point run_ended = steady_clock::now();
    UsbDrDaqCloseUnit(handle_);

    const drdaq_status early = open_again();
    ASSERT_LT(steady_clock::now() - run_started, replug_seconds) << "this machine took too long to try early";
    EXPECT_EQ(early, 1u) << "before S seconds, as with no unit";
    EXPECT_EQ(written_, no_handle_written);

    std::this_thread::sleep_until(run_ended + std::chrono::duration_cast<steady_clock::duration>(replug_seconds));
    EXPECT_EQ(open_again(), 0u) << "S seconds after the unit was lost";
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, replug_after,
    testing::Values(replug_case{"unplugged unit", fast + ",unplug-after=1,replug-after=0.3", 7},
        replug_case{"stalled unit", fast + ",stall-after=1,replug-after=0.3", 0}),
    name_from_legend{});

TEST_F(simulated_unit, unplug_and_replug_repeat_for_several_cycles_each_with_a_new_handle)
{
    ASSERT_EQ(open_with(fast + ",unplug-after=2,replug-after=0.05"), 0u);
    std::set<drdaq_handle> handles = {handle_};
    for (int cycle = 1; cycle <= 4; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        EXPECT_EQ(collect_blocks(2), 2);
        EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 7u) << "lost after exactly two blocks";
        const drdaq_handle lost = handle_;
        EXPECT_EQ(UsbDrDaqCloseUnit(lost), 7u);

        const steady_clock::time_point deadline = steady_clock::now() + 5s;
        while (open_again() != 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(handle_, lost) << "the unit never came back";
        EXPECT_TRUE(handles.insert(handle_).second) << "handle " << handle_ << " given before";
        expect_every_call_fails_with(lost);
    }
}

// The unit that is back starts its counts again (unplug-after, fail-fetch), while calls on the
// lost handle count for nothing, and carries its signal on: values and samples continue from
// the last block before it was lost, as a healthy unit's would.
TEST_F(simulated_unit, unit_that_is_back_counts_afresh_and_carries_its_signal_on)
{
    folder.write("values.txt", "10\n20\n30\n40\n50\n60\n");
    ASSERT_EQ(open_with(fast + ",values=values.txt"), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    std::vector<std::vector<std::int16_t>> healthy;
    for (int block = 0; block < 6; ++block)
        healthy.push_back(collect_block());
    ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);

    ASSERT_EQ(open_with(fast + ",values=values.txt,unplug-after=2,replug-after=0.05,fail-fetch=1"), 0u);
    std::vector<std::vector<std::int16_t>> cycled;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
        ASSERT_TRUE(wait_ready());
        EXPECT_NE(fetch(1000).status, 0u) << "fail-fetch=1: the first fetch after each open fails";
        const fetch_result retried = fetch(1000);
        EXPECT_EQ(retried.status, 0u);
        cycled.push_back(retried.samples);
        cycled.push_back(collect_block());
        const drdaq_handle lost = handle_;
        EXPECT_EQ(UsbDrDaqRun(lost, 1000, 0), 7u);
        UsbDrDaqCloseUnit(lost);
        std::this_thread::sleep_for(60ms);
        ASSERT_EQ(open_again(), 0u);
        EXPECT_NE(fetch_with(lost, 1000).status, 0u) << "a fetch on the lost handle";
    }
    EXPECT_EQ(cycled, healthy);
}

// ---- A unit that stalls ----

TEST_F(simulated_unit, stalled_unit_answers_but_completes_no_block_until_it_is_opened_again)
{
    ASSERT_EQ(open_with(fast + ",stall-after=2"), 0u);
    std::set<drdaq_handle> handles = {handle_};
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        EXPECT_EQ(collect_blocks(2), 2);

        ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u) << "the stall gives no error";
        for (int poll = 0; poll < 20; ++poll)
            ASSERT_EQ(ready_poll_expecting_not_ready(), 0u) << "poll " << poll + 1;
        const fetch_result fetched = fetch(1000);
        EXPECT_NE(fetched.status, 0u);
        EXPECT_TRUE(fetched.wrote_nothing(1000));
        EXPECT_EQ(UsbDrDaqStop(handle_), 0u);
        std::array<char, 32> text{};
        std::int32_t required = 0;
        EXPECT_EQ(info(3, text, required), 0u);
        EXPECT_EQ(UsbDrDaqSetTrigger(handle_, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(set_interval(1'000'000, 1000), 0u);
        EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(ready_poll_expecting_not_ready(), 0u) << "still stalled after a stop and a new run";

        drdaq_handle second = no_handle_written;
        EXPECT_EQ(UsbDrDaqOpenUnit(&second), 2u) << "a stalled unit is still open";
        const drdaq_handle stalled = handle_;
        EXPECT_EQ(UsbDrDaqCloseUnit(stalled), 0u);
        ASSERT_EQ(open_again(), 0u) << "without replug-after, back at once";
        EXPECT_TRUE(handles.insert(handle_).second) << "handle " << handle_ << " given before";
        expect_every_call_fails_with(stalled);
    }
}

TEST_F(simulated_unit, stalled_unit_closed_and_opened_with_another_drdaq_sim_is_a_fresh_unit)
{
    ASSERT_EQ(open_with(fast + ",stall-after=1,replug-after=600"), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_blocks(1), 1);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
    EXPECT_EQ(open_again(), 1u) << "ten minutes to go";
    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_blocks(3), 3) << "another unit, which never stalls";
}

// ---- Failing fetches and scripted values ----

struct fail_fetch_case {
    const char* legend;
    std::string items;
    std::set<int> failing_calls;
};

void PrintTo(const fail_fetch_case& row, std::ostream* out)
{
    *out << row.legend;
}

class fail_fetch : public simulated_unit, public testing::WithParamInterface<fail_fetch_case> { };

TEST_P(fail_fetch, fails_those_fetch_calls_only)
{
    const fail_fetch_case& row = GetParam();
    ASSERT_EQ(open_with(fast + "," + row.items), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    bool need_block = true;
    for (int call = 1; call <= 6; ++call) {
        if (need_block) {
            ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
            ASSERT_TRUE(wait_ready());
        }
        const fetch_result fetched = fetch(1000);
        const bool should_fail = row.failing_calls.contains(call);
        EXPECT_EQ(fetched.status != 0, should_fail) << "call " << call;
        if (should_fail) {
            EXPECT_TRUE(fetched.wrote_nothing(1000)) << "call " << call;
        }
        need_block = !should_fail; // a failed fetch is retried on the same block
    }
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, fail_fetch,
    testing::Values(fail_fetch_case{"first fetch", "fail-fetch=1", {1}},
        fail_fetch_case{"third fetch", "fail-fetch=3", {3}},
        fail_fetch_case{"two fetches in a row", "fail-fetch=2,fail-fetch=3", {2, 3}},
        fail_fetch_case{"two fetches apart", "fail-fetch=1,fail-fetch=4", {1, 4}}),
    name_from_legend{});

TEST_F(simulated_unit, fail_fetch_counts_every_fetch_call_including_failed_ones)
{
    ASSERT_EQ(open_with(fast + ",fail-fetch=2"), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_NE(fetch(1000).status, 0u) << "call 1: no block yet";
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    EXPECT_NE(fetch(1000).status, 0u) << "call 2: the injected failure";
    EXPECT_EQ(fetch(1000).status, 0u) << "call 3";
}

struct values_case {
    const char* legend;
    std::string content;
    std::vector<std::int16_t> first_samples; // of blocks 1 to 6
};

void PrintTo(const values_case& row, std::ostream* out)
{
    *out << row.legend;
}

class values_file : public simulated_unit, public testing::WithParamInterface<values_case> { };

TEST_P(values_file, gives_sample_0_of_each_block_in_turn)
{
    folder.write("values.txt", GetParam().content);
    ASSERT_EQ(open_with(fast + ",values=values.txt"), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    std::vector<std::int16_t> first_samples;
    for (int block = 0; block < 6; ++block) {
        const std::vector<std::int16_t> samples = collect_block();
        ASSERT_EQ(samples.size(), 1000u);
        first_samples.push_back(samples[0]);
        EXPECT_GE(samples[1], lowest_plausible_count) << "the other samples come from the model";
        EXPECT_LE(samples[999], highest_plausible_count);
    }
    EXPECT_EQ(first_samples, GetParam().first_samples);
}

INSTANTIATE_TEST_SUITE_P(simulated_unit, values_file,
    testing::Values(values_case{"lines ending in a line end", "5\n-7\n32767\n-32768\n", {5, -7, 32767, -32768, 5, -7}},
        values_case{"Windows line ends", "120\r\n-3\r\n", {120, -3, 120, -3, 120, -3}},
        values_case{"no line end after the last", "42\n-42", {42, -42, 42, -42, 42, -42}},
        values_case{"a single line", "-1\n", {-1, -1, -1, -1, -1, -1}},
        values_case{"more lines than blocks", "1\n2\n3\n4\n5\n6\n7\n8\n", {1, 2, 3, 4, 5, 6}}),
    name_from_legend{});

TEST_F(simulated_unit, values_line_belongs_to_the_completed_block)
{
    folder.write("values.txt", "10\n20\n30\n40\n");
    ASSERT_EQ(open_with(fast + ",fail-fetch=2,fail-fetch=4,values=values.txt"), 0u);

    // A block stopped before it completed takes no line.
    ASSERT_EQ(set_interval(4'000'000'000u, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_EQ(UsbDrDaqStop(handle_), 0u);

    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_block()[0], 10); // fetch call 1

    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    EXPECT_NE(fetch(1000).status, 0u); // call 2 fails...
    const fetch_result retried = fetch(1000);
    ASSERT_EQ(retried.status, 0u);
    EXPECT_EQ(retried.samples[0], 20) << "...and the retry gets the same block";

    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    EXPECT_NE(fetch(1000).status, 0u); // call 4 fails and the block is given up
    EXPECT_EQ(collect_block()[0], 40) << "the abandoned block used up line 3";
}

// ---- The trace ----

TEST_F(simulated_unit, trace_shows_every_call_in_its_fixed_form)
{
    folder.write("trace.log", "earlier line\n");
    ASSERT_EQ(open_with(fast + ",trace=trace.log"), 0u);
    const std::string h = text_of(handle_);

    std::array<char, 32> text{};
    std::int32_t required = 0;
    EXPECT_EQ(info(3, text, required), 0u);
    EXPECT_EQ(UsbDrDaqSetTrigger(handle_, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(UsbDrDaqSetTrigger(handle_, 1, 2, 3, 4, 5, 6, 7, 8), 0u);
    std::uint32_t duration = 1'000'000;
    std::int32_t two_channels[2] = {4, 5};
    EXPECT_EQ(UsbDrDaqSetInterval(handle_, &duration, 1000, two_channels, 2), 0u);
    EXPECT_NE(UsbDrDaqSetInterval(handle_, nullptr, 1000, two_channels, 1), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    int polls = 0;
    std::int16_t ready = 0;
    while (ready == 0 && polls < 10000) {
        ASSERT_EQ(UsbDrDaqReady(handle_, &ready), 0u);
        ++polls;
    }
    EXPECT_EQ(fetch(1000).status, 0u);
    EXPECT_EQ(UsbDrDaqStop(handle_), 0u);
    EXPECT_EQ(UsbDrDaqCloseUnit(handle_), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(handle_), 0u);

    std::vector<std::string> expected = {
        "earlier line",
        "UsbDrDaqOpenUnit -",
        "UsbDrDaqGetUnitInfo " + h + " - 20 - 3",
        "UsbDrDaqSetTrigger " + h + " 0 0 0 0 0 0 0 0",
        "UsbDrDaqSetTrigger " + h + " 1 2 3 4 5 6 7 8",
        "UsbDrDaqSetInterval " + h + " 1000000 1000 [4,5] 2",
        "UsbDrDaqSetInterval " + h + " null 1000 [4] 1",
        "UsbDrDaqSetInterval " + h + " 1000000 1000 [4] 1",
        "UsbDrDaqRun " + h + " 1000 0",
    };
    expected.insert(expected.end(), polls, "UsbDrDaqReady " + h + " -");
    expected.insert(expected.end(),
        {
            "UsbDrDaqGetValues " + h + " - 1000 - -",
            "UsbDrDaqStop " + h,
            "UsbDrDaqCloseUnit " + h,
            "UsbDrDaqCloseUnit " + h,
        });
    const std::string written = folder.read("trace.log");
    EXPECT_EQ(folder.lines("trace.log"), expected);
    EXPECT_TRUE(written.ends_with('\n'));
    EXPECT_EQ(written.find('\r'), std::string::npos);
}

TEST_F(simulated_unit, trace_shows_the_count_asked_for_the_handle_given_and_the_second_open)
{
    ASSERT_EQ(open_with(fast + ",trace=trace.log"), 0u);
    const std::string h = text_of(handle_);
    drdaq_handle second = no_handle_written;
    EXPECT_NE(UsbDrDaqOpenUnit(&second), 0u);
    EXPECT_NE(fetch(250).status, 0u);
    std::int16_t ready = 0;
    EXPECT_NE(UsbDrDaqReady(handle_, &ready), 0u);
    EXPECT_NE(UsbDrDaqRun(handle_, 7, 1), 0u) << "no interval yet";
    EXPECT_NE(UsbDrDaqStop(-5), 0u);
    EXPECT_EQ(folder.lines("trace.log"),
        (std::vector<std::string>{"UsbDrDaqOpenUnit -", "UsbDrDaqOpenUnit -", "UsbDrDaqGetValues " + h + " - 250 - -",
            "UsbDrDaqReady " + h + " -", "UsbDrDaqRun " + h + " 7 1", "UsbDrDaqStop -5"}));
}

// One file through an unplugging and a replugging: the calls on the lost handle, its close, the
// open that came too early, and every call after the new open made on the new handle.
TEST_F(simulated_unit, trace_goes_on_across_closes_and_reopens_showing_each_calls_handle)
{
    ASSERT_EQ(open_with(fast + ",unplug-after=1,replug-after=0.3,trace=trace.log"), 0u);
    const drdaq_handle lost = handle_;
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(lost, 1000, 0), 0u);
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(fetch(1000).status, 0u);
    ASSERT_EQ(UsbDrDaqRun(lost, 1000, 0), 7u);
    EXPECT_NE(UsbDrDaqStop(lost), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(lost), 0u);
    EXPECT_EQ(open_again(), 1u) << "too early";
    std::this_thread::sleep_for(350ms);
    ASSERT_EQ(open_again(), 0u);
    EXPECT_NE(UsbDrDaqRun(lost, 1000, 0), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqStop(handle_), 0u);
    ASSERT_EQ(UsbDrDaqCloseUnit(handle_), 0u);

    const std::string l = text_of(lost);
    const std::string n = text_of(handle_);
    EXPECT_NE(l, n);
    EXPECT_EQ(folder.lines("trace.log"),
        (std::vector<std::string>{"UsbDrDaqOpenUnit -", "UsbDrDaqSetInterval " + l + " 1000000 1000 [4] 1",
            "UsbDrDaqRun " + l + " 1000 0", "UsbDrDaqGetValues " + l + " - 1000 - -", "UsbDrDaqRun " + l + " 1000 0",
            "UsbDrDaqStop " + l, "UsbDrDaqCloseUnit " + l, "UsbDrDaqOpenUnit -", "UsbDrDaqOpenUnit -",
            "UsbDrDaqRun " + l + " 1000 0", "UsbDrDaqSetInterval " + n + " 1000000 1000 [4] 1", "UsbDrDaqStop " + n,
            "UsbDrDaqCloseUnit " + n}));
}

} // namespace
