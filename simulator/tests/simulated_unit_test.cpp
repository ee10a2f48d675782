// Tests of the simulated unit through the nine driver operations: the DRDAQ_SIM scenario items,
// the block cycle, the identity texts, the trace, and the riometer signal it produces.
#include "device/drdaq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr drdaq_handle unit_handle = 1;
constexpr std::int16_t untouched_sample = -12345; // a value the model never produces
constexpr char untouched_char = '#';

// Lets a 1-second block complete within a millisecond or two.
const std::string fast = "speed=1000";

// Low and high bounds of the healthy unit's counts: the quiet-day curve, absorption and noise.
constexpr std::int16_t lowest_plausible_count = 10000;
constexpr std::int16_t highest_plausible_count = 21000;

std::string read_whole_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class SimulatedUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DRDAQ_SIM");
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("simulated_unit_") + test->test_suite_name() + "_" + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }

    void TearDown() override
    {
        UsbDrDaqCloseUnit(unit_handle); // whatever the test left open
        unsetenv("DRDAQ_SIM");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string path_of(const std::string& name) const { return (folder_ / name).string(); }

    std::string write_file(const std::string& name, const std::string& content) const
    {
        std::ofstream file(folder_ / name, std::ios::binary);
        file << content;
        return path_of(name);
    }

    static void use_scenario(const std::string& items) { setenv("DRDAQ_SIM", items.c_str(), 1); }

    drdaq_status open_with(const std::string& items)
    {
        use_scenario(items);
        handle_ = -1;
        return UsbDrDaqOpenUnit(&handle_);
    }

    drdaq_status set_interval(std::uint32_t duration_us, std::uint32_t samples)
    {
        std::int32_t channels[1] = {4};
        return UsbDrDaqSetInterval(handle_, &duration_us, samples, channels, 1);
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
    };

    fetch_result fetch(std::uint32_t asked, std::size_t buffer_size = 1000)
    {
        fetch_result result;
        result.samples.assign(std::max<std::size_t>(buffer_size, asked), untouched_sample);
        result.sample_count = asked;
        result.overflow = 77;
        result.trigger_index = 77;
        result.status = UsbDrDaqGetValues(
            handle_, result.samples.data(), &result.sample_count, &result.overflow, &result.trigger_index);
        return result;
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

    drdaq_status info(
        std::uint32_t code, std::array<char, 32>& text, std::int32_t& required, std::int32_t text_length = 20)
    {
        text.fill(untouched_char);
        required = -1;
        return UsbDrDaqGetUnitInfo(handle_, text.data(), text_length, &required, code);
    }

    static bool untouched(const std::array<char, 32>& text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return c == untouched_char; });
    }

    std::filesystem::path folder_;
    drdaq_handle handle_ = -1;
};

// ---- The scenario list ----

TEST_F(SimulatedUnit, OpensAHealthyUnitWhenDrdaqSimIsUnset)
{
    unsetenv("DRDAQ_SIM");
    handle_ = -1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UsbDrDaqOpenUnit(&handle_), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handle_, unit_handle);
    EXPECT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
}

TEST_F(SimulatedUnit, AcceptsEveryWellFormedScenarioList)
{
    const std::string values = write_file("values.txt", "1\n-2\n");
    const std::string trace = path_of("trace.log");
    struct accepted_case {
        const char* label;
        std::string items;
    };
    const accepted_case cases[] = {
        {"empty list", ""},
        {"whole speed", "speed=1000"},
        {"fractional speed", "speed=0.25"},
        {"speed with exponent", "speed=2.5e3"},
        {"unplug after one block", "unplug-after=1"},
        {"one failing fetch", "fail-fetch=3"},
        {"two failing fetches", "fail-fetch=1,fail-fetch=4"},
        {"failing info, lowest code", "fail-info=0"},
        {"failing info, highest code", "fail-info=6"},
        {"two failing info codes", "fail-info=3,fail-info=4"},
        {"unterminated info", "info-unterminated=3"},
        {"values file", "values=" + values},
        {"trace file", "trace=" + trace},
        {"everything together", "speed=20,values=" + values + ",trace=" + trace + ",unplug-after=3"},
    };
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(open_with(c.items), 0u);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(handle_, unit_handle);
        EXPECT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, RefusesAMalformedScenarioListWithOneLineSayingWhy)
{
    const std::string empty = write_file("empty.txt", "");
    const std::string word = write_file("word.txt", "12\nlots\n");
    const std::string too_big = write_file("too_big.txt", "32768\n");
    const std::string blank_line = write_file("blank_line.txt", "1\n\n2\n");
    const std::string spaced = write_file("spaced.txt", " 5\n");
    const std::string missing = path_of("missing.txt");
    const std::string unopenable_trace = path_of("no/such/folder/trace.log");
    struct refused_case {
        const char* label;
        std::string items;
        std::string reason_mentions;
    };
    const refused_case cases[] = {
        {"unknown item", "foo", "unknown scenario item \"foo\" in DRDAQ_SIM"},
        {"name in capitals", "Speed=2", "unknown scenario item \"Speed=2\""},
        {"space before an item", "speed=2, fail-fetch=1", "unknown scenario item \" fail-fetch=1\""},
        {"two commas", "speed=2,,fail-fetch=1", "empty scenario item"},
        {"comma at the end", "speed=2,", "empty scenario item"},
        {"comma at the start", ",speed=2", "empty scenario item"},
        {"zero speed", "speed=0", "\"speed=0\""},
        {"negative speed", "speed=-1", "\"speed=-1\""},
        {"speed in words", "speed=fast", "\"speed=fast\""},
        {"speed with trailing junk", "speed=2x", "\"speed=2x\""},
        {"infinite speed", "speed=inf", "\"speed=inf\""},
        {"speed not a number", "speed=nan", "\"speed=nan\""},
        {"speed too large for a double", "speed=1e999", "\"speed=1e999\""},
        {"speed with no value", "speed=", "\"speed=\""},
        {"speed with no equals sign", "speed", "\"speed\""},
        {"speed twice", "speed=2,speed=3", "\"speed\" given twice"},
        {"unplug after zero blocks", "unplug-after=0", "\"unplug-after=0\""},
        {"unplug after negative blocks", "unplug-after=-2", "\"unplug-after=-2\""},
        {"unplug after a fraction", "unplug-after=2.5", "\"unplug-after=2.5\""},
        {"unplug count with plus sign", "unplug-after=+2", "\"unplug-after=+2\""},
        {"unplug twice", "unplug-after=2,unplug-after=3", "\"unplug-after\" given twice"},
        {"fetch number zero", "fail-fetch=0", "\"fail-fetch=0\""},
        {"fetch number missing", "fail-fetch=", "\"fail-fetch=\""},
        {"info code beyond the last", "fail-info=7", "\"fail-info=7\""},
        {"info code in words", "fail-info=model", "\"fail-info=model\""},
        {"unterminated code beyond the last", "info-unterminated=99", "\"info-unterminated=99\""},
        {"absent with a value", "absent=1", "\"absent=1\""},
        {"absent twice", "absent,absent", "\"absent\" given twice"},
        {"values file missing", "values=" + missing, "cannot read values file"},
        {"values file empty", "values=" + empty, "is empty"},
        {"values file with a word", "values=" + word, "line 2"},
        {"values file beyond 16 bits", "values=" + too_big, "line 1"},
        {"values file with a blank line", "values=" + blank_line, "line 2"},
        {"values file with a space", "values=" + spaced, "line 1"},
        {"values with no path", "values=", "\"values=\""},
        {"trace with no path", "trace=", "\"trace=\""},
        {"trace file cannot be opened", "trace=" + unopenable_trace, "cannot open trace file"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStderr();
        EXPECT_NE(open_with(c.items), 0u);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle_, -1) << "a failed open writes no handle";
        EXPECT_THAT(said, StartsWith("simulated unit: "));
        EXPECT_THAT(said, HasSubstr(c.reason_mentions));
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(said.ends_with('\n')) << said;
        EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u) << "no unit may be open after a refused list";
    }
}

TEST_F(SimulatedUnit, RefusedScenarioListTracesNothing)
{
    const std::string trace = path_of("trace.log");
    ::testing::internal::CaptureStderr();
    EXPECT_NE(open_with("trace=" + trace + ",foo"), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u);
    EXPECT_EQ(read_whole_file(trace), "");
}

TEST_F(SimulatedUnit, AbsentUnitFailsTheOpenAndTracesIt)
{
    const std::string trace = path_of("trace.log");
    EXPECT_NE(open_with("absent,trace=" + trace), 0u);
    EXPECT_EQ(handle_, -1);
    std::array<char, 32> text{};
    std::int32_t required = 0;
    EXPECT_NE(info(3, text, required), 0u) << "nothing answers after a failed open";
    EXPECT_TRUE(untouched(text));
    EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u);
    EXPECT_EQ(read_whole_file(trace),
        "UsbDrDaqOpenUnit -\n"
        "UsbDrDaqGetUnitInfo - 20 - 3\n"
        "UsbDrDaqCloseUnit\n");
}

// ---- Open and close ----

TEST_F(SimulatedUnit, SecondOpenFailsAndLeavesTheFirstWorking)
{
    ASSERT_EQ(open_with(fast), 0u);
    drdaq_handle second = -1;
    EXPECT_NE(UsbDrDaqOpenUnit(&second), 0u);
    EXPECT_EQ(second, -1);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_EQ(collect_block().size(), 1000u);
    EXPECT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
}

TEST_F(SimulatedUnit, CloseAnswersOnlyTheOpenHandle)
{
    ASSERT_EQ(open_with(""), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(2), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(0), 0u);
    EXPECT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u) << "already closed";
    EXPECT_EQ(open_with(""), 0u) << "a closed unit can be opened again";
}

TEST_F(SimulatedUnit, CallsWithAnotherHandleFail)
{
    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    const drdaq_handle wrong = 2;
    std::uint32_t duration = 1'000'000;
    std::int32_t channels[1] = {4};
    std::int16_t ready = 1;
    std::array<char, 32> text{};
    text.fill(untouched_char);
    std::int32_t required = -1;
    EXPECT_NE(UsbDrDaqGetUnitInfo(wrong, text.data(), 20, &required, 3), 0u);
    EXPECT_TRUE(untouched(text));
    EXPECT_NE(UsbDrDaqSetTrigger(wrong, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_NE(UsbDrDaqSetInterval(wrong, &duration, 1000, channels, 1), 0u);
    EXPECT_NE(UsbDrDaqRun(wrong, 1000, 0), 0u);
    EXPECT_NE(UsbDrDaqReady(wrong, &ready), 0u);
    EXPECT_EQ(ready, 0);
    EXPECT_NE(UsbDrDaqStop(wrong), 0u);
}

TEST_F(SimulatedUnit, NullPointersFailWithoutCrashing)
{
    unsetenv("DRDAQ_SIM");
    EXPECT_NE(UsbDrDaqOpenUnit(nullptr), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u) << "a null handle pointer opens nothing";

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

TEST_F(SimulatedUnit, IdentityTextsFitAndSayTheUnitIsSimulated)
{
    ASSERT_EQ(open_with(""), 0u);
    struct identity_case {
        const char* label;
        std::uint32_t code;
        bool says_simulated;
    };
    const identity_case cases[] = {
        {"driver version", 0, true},
        {"USB version", 1, true},
        {"hardware version", 2, false},
        {"model", 3, true},
        {"serial number", 4, true},
        {"calibration date", 5, false},
        {"description", 6, true},
    };
    for (const identity_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::array<char, 32> text{};
        std::int32_t required = 0;
        ASSERT_EQ(info(c.code, text, required), 0u);
        const std::size_t length = strnlen(text.data(), 20);
        ASSERT_LT(length, 20u) << "terminated within the 20 bytes";
        EXPECT_GT(length, 0u);
        EXPECT_EQ(required, static_cast<std::int32_t>(length + 1));
        EXPECT_EQ(text[20], untouched_char) << "nothing written past the buffer";
        if (c.says_simulated) {
            std::string upper(text.data(), length);
            std::transform(
                upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
            EXPECT_THAT(upper, HasSubstr("SIM"));
        }
    }
}

TEST_F(SimulatedUnit, IdentityTextIsCutToTheBuffer)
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

TEST_F(SimulatedUnit, UnknownInfoCodeFailsAndLeavesTheBufferAlone)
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

TEST_F(SimulatedUnit, FailInfoFailsOnlyThatCode)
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
        ASSERT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, InfoUnterminatedFillsTheWholeBufferWithoutAZero)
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
        ASSERT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, FailInfoWinsOverUnterminatedForTheSameCode)
{
    ASSERT_EQ(open_with("info-unterminated=3,fail-info=3"), 0u);
    std::array<char, 32> text{};
    std::int32_t required = 0;
    EXPECT_NE(info(3, text, required), 0u);
    EXPECT_TRUE(untouched(text));
}

// ---- The block cycle ----

TEST_F(SimulatedUnit, SetIntervalRefusesSettingsTheUnitCannotCollect)
{
    ASSERT_EQ(open_with(""), 0u);
    struct interval_case {
        const char* label;
        std::uint32_t duration_us;
        std::uint32_t samples;
        std::int32_t channel_count;
        bool accepted;
    };
    const interval_case cases[] = {
        {"usual settings", 1'000'000, 1000, 1, true},
        {"one sample", 1'000'000, 1, 1, true},
        {"most samples", 1'000'000, 8192, 1, true},
        {"several channels", 1'000'000, 1000, 3, true},
        {"zero duration", 0, 1000, 1, false},
        {"no samples", 1'000'000, 0, 1, false},
        {"too many samples", 1'000'000, 8193, 1, false},
        {"no channels", 1'000'000, 1000, 0, false},
        {"negative channel count", 1'000'000, 1000, -1, false},
        {"too many channels", 1'000'000, 1000, 17, false},
    };
    std::array<std::int32_t, 17> channels{};
    channels.fill(4);
    for (const interval_case& c : cases) {
        std::uint32_t duration = c.duration_us;
        const drdaq_status status
            = UsbDrDaqSetInterval(handle_, &duration, c.samples, channels.data(), c.channel_count);
        EXPECT_EQ(status == 0, c.accepted) << c.label;
    }
}

TEST_F(SimulatedUnit, RunNeedsAnInterval)
{
    ASSERT_EQ(open_with(fast), 0u);
    EXPECT_NE(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_NE(UsbDrDaqRun(handle_, 0, 0), 0u) << "no values asked for";
    EXPECT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
}

TEST_F(SimulatedUnit, ReadyAndFetchWithoutABlockFail)
{
    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    std::int16_t ready = 1;
    EXPECT_NE(UsbDrDaqReady(handle_, &ready), 0u);
    EXPECT_EQ(ready, 0);
    const fetch_result fetched = fetch(1000);
    EXPECT_NE(fetched.status, 0u);
    EXPECT_EQ(fetched.samples, std::vector<std::int16_t>(1000, untouched_sample));
    EXPECT_EQ(fetched.sample_count, 1000u);
}

TEST_F(SimulatedUnit, FetchBeforeTheBlockCompletesWritesNothing)
{
    ASSERT_EQ(open_with(""), 0u);
    ASSERT_EQ(set_interval(4'000'000'000u, 1000), 0u); // over an hour at normal speed
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    std::int16_t ready = 1;
    EXPECT_EQ(UsbDrDaqReady(handle_, &ready), 0u);
    EXPECT_EQ(ready, 0);
    const fetch_result fetched = fetch(1000);
    EXPECT_NE(fetched.status, 0u);
    EXPECT_EQ(fetched.samples, std::vector<std::int16_t>(1000, untouched_sample));
    EXPECT_EQ(fetched.sample_count, 1000u);
    EXPECT_EQ(fetched.overflow, 77u);

    EXPECT_EQ(UsbDrDaqStop(handle_), 0u);
    EXPECT_NE(UsbDrDaqReady(handle_, &ready), 0u) << "the stopped block is gone";
    EXPECT_EQ(ready, 0);
}

TEST_F(SimulatedUnit, SpeedScalesHowLongABlockLasts)
{
    struct speed_case {
        const char* label;
        std::string items;
        bool ready_at_first_poll;
    };
    const speed_case cases[] = {
        {"normal speed, one-hour block", "", false},
        {"slowed a millionfold, one-second block", "speed=1e-6", false},
        {"sped up a billionfold, one-second block", "speed=1e9", true},
    };
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(open_with(c.items), 0u);
        ASSERT_EQ(set_interval(c.items.empty() ? 3'600'000'000u : 1'000'000u, 1000), 0u);
        ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
        std::int16_t ready = 0;
        EXPECT_EQ(UsbDrDaqReady(handle_, &ready), 0u);
        EXPECT_EQ(ready != 0, c.ready_at_first_poll);
        ASSERT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, CompleteBlockFillsEverySampleWithPlausibleCounts)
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

TEST_F(SimulatedUnit, FetchWritesAtMostTheBlockAndAtMostWhatWasAskedFor)
{
    ASSERT_EQ(open_with(fast), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    const std::vector<std::int16_t> block = fetch(1000).samples;

    struct count_case {
        const char* label;
        std::uint32_t asked;
        std::uint32_t written;
    };
    const count_case cases[] = {
        {"nothing", 0, 0},
        {"one sample", 1, 1},
        {"part of the block", 100, 100},
        {"the whole block", 1000, 1000},
        {"more than the block", 5000, 1000},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.label);
        const fetch_result fetched = fetch(c.asked);
        ASSERT_EQ(fetched.status, 0u);
        EXPECT_EQ(fetched.sample_count, c.written);
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + c.written, fetched.samples.begin()));
        EXPECT_TRUE(std::all_of(fetched.samples.begin() + c.written, fetched.samples.end(),
            [](std::int16_t s) { return s == untouched_sample; }));
    }
}

TEST_F(SimulatedUnit, NewRunReplacesTheCompleteBlock)
{
    ASSERT_EQ(open_with(""), 0u);
    ASSERT_EQ(set_interval(1, 1000), 0u); // one microsecond: complete by the first poll
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(set_interval(4'000'000'000u, 1000), 0u);
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    EXPECT_NE(fetch(1000).status, 0u) << "the earlier block went with the new run";
}

// ---- The signal ----

TEST_F(SimulatedUnit, SameCallsGiveTheSameSamplesAfterEachOpen)
{
    auto first_blocks = [this] {
        std::vector<std::vector<std::int16_t>> blocks;
        EXPECT_EQ(open_with(fast), 0u);
        EXPECT_EQ(set_interval(1'000'000, 1000), 0u);
        for (int block = 0; block < 3; ++block)
            blocks.push_back(collect_block());
        EXPECT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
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
// and some lie well below (absorption events).
TEST_F(SimulatedUnit, SignalRepeatsEverySiderealDayWithAbsorptionEventsNowAndThen)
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

// ---- Faults ----

TEST_F(SimulatedUnit, UnplugAfterLetsExactlyThatManyBlocksThrough)
{
    for (const int blocks : {1, 2, 3}) {
        SCOPED_TRACE("unplug-after=" + std::to_string(blocks));
        const std::string items = fast + ",unplug-after=" + std::to_string(blocks);
        ASSERT_EQ(open_with(items), 0u);
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        for (int block = 0; block < blocks; ++block)
            EXPECT_EQ(collect_block().size(), 1000u) << "block " << block + 1;
        EXPECT_EQ(fetch(1000).status, 0u) << "the last block can still be fetched again";

        EXPECT_NE(UsbDrDaqRun(handle_, 1000, 0), 0u);
        for (int poll = 0; poll < 3; ++poll) {
            std::int16_t ready = 1;
            EXPECT_NE(UsbDrDaqReady(handle_, &ready), 0u);
            EXPECT_EQ(ready, 0);
        }
        const fetch_result fetched = fetch(1000);
        EXPECT_NE(fetched.status, 0u);
        EXPECT_EQ(fetched.samples, std::vector<std::int16_t>(1000, untouched_sample));
        std::array<char, 32> text{};
        std::int32_t required = 0;
        EXPECT_NE(info(3, text, required), 0u);
        EXPECT_TRUE(untouched(text));
        EXPECT_NE(UsbDrDaqSetTrigger(handle_, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_NE(set_interval(1'000'000, 1000), 0u);
        EXPECT_NE(UsbDrDaqRun(handle_, 1000, 0), 0u);
        EXPECT_NE(UsbDrDaqStop(handle_), 0u);
        EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u);

        ASSERT_EQ(open_with(items), 0u) << "plugged back in, the unit opens afresh";
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        EXPECT_EQ(collect_block().size(), 1000u);
        ASSERT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, FailFetchFailsThoseFetchCallsOnly)
{
    struct fail_fetch_case {
        const char* label;
        std::string items;
        std::set<int> failing_calls;
    };
    const fail_fetch_case cases[] = {
        {"first fetch", "fail-fetch=1", {1}},
        {"third fetch", "fail-fetch=3", {3}},
        {"two fetches in a row", "fail-fetch=2,fail-fetch=3", {2, 3}},
        {"two fetches apart", "fail-fetch=1,fail-fetch=4", {1, 4}},
    };
    for (const fail_fetch_case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(open_with(fast + "," + c.items), 0u);
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        bool need_block = true;
        for (int call = 1; call <= 6; ++call) {
            if (need_block) {
                ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
                ASSERT_TRUE(wait_ready());
            }
            const fetch_result fetched = fetch(1000);
            const bool should_fail = c.failing_calls.contains(call);
            EXPECT_EQ(fetched.status != 0, should_fail) << "call " << call;
            if (should_fail) {
                EXPECT_EQ(fetched.samples, std::vector<std::int16_t>(1000, untouched_sample)) << "call " << call;
                EXPECT_EQ(fetched.sample_count, 1000u);
                EXPECT_EQ(fetched.overflow, 77u);
            }
            need_block = !should_fail; // a failed fetch is retried on the same block
        }
        ASSERT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, FailFetchCountsEveryFetchCallIncludingFailedOnes)
{
    ASSERT_EQ(open_with(fast + ",fail-fetch=2"), 0u);
    ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
    EXPECT_NE(fetch(1000).status, 0u) << "call 1: no block yet";
    ASSERT_EQ(UsbDrDaqRun(handle_, 1000, 0), 0u);
    ASSERT_TRUE(wait_ready());
    EXPECT_NE(fetch(1000).status, 0u) << "call 2: the injected failure";
    EXPECT_EQ(fetch(1000).status, 0u) << "call 3";
}

TEST_F(SimulatedUnit, ValuesFileGivesSampleZeroOfEachBlockInTurn)
{
    struct values_case {
        const char* label;
        std::string content;
        std::vector<std::int16_t> first_samples; // of blocks 1 to 6
    };
    const values_case cases[] = {
        {"lines ending in a line end", "5\n-7\n32767\n-32768\n", {5, -7, 32767, -32768, 5, -7}},
        {"windows line ends", "120\r\n-3\r\n", {120, -3, 120, -3, 120, -3}},
        {"no line end after the last", "42\n-42", {42, -42, 42, -42, 42, -42}},
        {"a single line", "-1\n", {-1, -1, -1, -1, -1, -1}},
        {"more lines than blocks", "1\n2\n3\n4\n5\n6\n7\n8\n", {1, 2, 3, 4, 5, 6}},
    };
    for (const values_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string values = write_file("values.txt", c.content);
        ASSERT_EQ(open_with(fast + ",values=" + values), 0u);
        ASSERT_EQ(set_interval(1'000'000, 1000), 0u);
        std::vector<std::int16_t> first_samples;
        for (int block = 0; block < 6; ++block) {
            const std::vector<std::int16_t> samples = collect_block();
            ASSERT_EQ(samples.size(), 1000u);
            first_samples.push_back(samples[0]);
            EXPECT_GE(samples[1], lowest_plausible_count) << "the other samples come from the model";
            EXPECT_LE(samples[999], highest_plausible_count);
        }
        EXPECT_EQ(first_samples, c.first_samples);
        ASSERT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    }
}

TEST_F(SimulatedUnit, ValuesLineBelongsToTheCompletedBlock)
{
    const std::string values = write_file("values.txt", "10\n20\n30\n40\n");
    ASSERT_EQ(open_with(fast + ",fail-fetch=2,fail-fetch=4,values=" + values), 0u);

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

TEST_F(SimulatedUnit, TraceShowsEveryCallInItsFixedForm)
{
    const std::string trace = write_file("trace.log", "earlier line\n");
    ASSERT_EQ(open_with(fast + ",trace=" + trace), 0u);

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
    EXPECT_EQ(UsbDrDaqCloseUnit(unit_handle), 0u);
    EXPECT_NE(UsbDrDaqCloseUnit(unit_handle), 0u);

    std::vector<std::string> expected = {
        "earlier line",
        "UsbDrDaqOpenUnit -",
        "UsbDrDaqGetUnitInfo - 20 - 3",
        "UsbDrDaqSetTrigger 0 0 0 0 0 0 0 0",
        "UsbDrDaqSetTrigger 1 2 3 4 5 6 7 8",
        "UsbDrDaqSetInterval 1000000 1000 [4,5] 2",
        "UsbDrDaqSetInterval null 1000 [4] 1",
        "UsbDrDaqSetInterval 1000000 1000 [4] 1",
        "UsbDrDaqRun 1000 0",
    };
    expected.insert(expected.end(), polls, "UsbDrDaqReady -");
    expected.insert(expected.end(),
        {
            "UsbDrDaqGetValues - 1000 - -",
            "UsbDrDaqStop",
            "UsbDrDaqCloseUnit",
            "UsbDrDaqCloseUnit",
        });
    const std::string written = read_whole_file(trace);
    EXPECT_EQ(lines_of(written), expected);
    EXPECT_EQ(written.find('\r'), std::string::npos);
}

TEST_F(SimulatedUnit, TraceShowsTheCountAskedForAndTheSecondOpen)
{
    const std::string trace = path_of("trace.log");
    ASSERT_EQ(open_with(fast + ",trace=" + trace), 0u);
    drdaq_handle second = -1;
    EXPECT_NE(UsbDrDaqOpenUnit(&second), 0u);
    EXPECT_NE(fetch(250).status, 0u);
    std::int16_t ready = 0;
    EXPECT_NE(UsbDrDaqReady(handle_, &ready), 0u);
    EXPECT_NE(UsbDrDaqRun(handle_, 7, 1), 0u) << "no interval yet";
    EXPECT_EQ(read_whole_file(trace),
        "UsbDrDaqOpenUnit -\n"
        "UsbDrDaqOpenUnit -\n"
        "UsbDrDaqGetValues - 250 - -\n"
        "UsbDrDaqReady -\n"
        "UsbDrDaqRun 7 1\n");
}

} // namespace
