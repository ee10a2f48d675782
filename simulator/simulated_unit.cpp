// The simulated data-acquisition unit: the nine driver operations the logger imports, answered
// from the riometer signal model and disturbed by the faults that DRDAQ_SIM asks for, so that the
// logger can be run and tested with no unit attached.
//
// How the scenario items count:
//  - A block is started by UsbDrDaqRun and completes at the first UsbDrDaqReady or
//    UsbDrDaqGetValues call that finds its duration (divided by the speed) has passed since the
//    run. Completed blocks are numbered from 1 since the open. A block stopped or replaced by a
//    new run before it completed is not counted.
//  - Each successful open gives a new handle: 1 at the first open in the process, then 2, 3, ...
//    (after 32767, 1 again). A call with any other handle fails, the handle of an earlier open
//    included. While a handle is held (opened and not yet closed), lost or not, another open fails
//    as already open.
//  - Each open reads DRDAQ_SIM afresh. A unit that stopped answering (unplug-after, stall-after)
//    stays lost, past the close of its handle, for every open with the same DRDAQ_SIM text until
//    it is back (replug-after); an open with a different text stands for another unit being
//    plugged in and forgets the lost one.
//  - values=PATH: block number N of the signal has line N of the file as its sample 0, from the
//    top again after the last line. The signal's blocks are counted like completed blocks, but
//    from the open that started the signal afresh (see "comes back" below). The value belongs to
//    the block, so a fetch that fails and is retried gives the same value, and a block whose fetch
//    failed uses up its line.
//  - unplug-after=N: the cable comes out when the unit is asked to start another block after N
//    completed: that UsbDrDaqRun and every later call on its handle fail (UsbDrDaqReady also
//    writes 0), so the N blocks can still be fetched. UsbDrDaqCloseUnit fails too but releases
//    the handle. Without replug-after the cable never goes back in: every later open with the
//    same DRDAQ_SIM fails as with no unit.
//  - stall-after=N: the unit hangs without an error when it is asked to start another block
//    after N completed: that UsbDrDaqRun and every later run and ready poll succeed, but no block
//    completes again (ready stays 0, a fetch finds no complete block); the other calls answer as
//    usual and UsbDrDaqCloseUnit succeeds. Without replug-after the next open succeeds at once.
//  - absent-for=S: every open in the first S seconds of the process fails as with no unit (the
//    unit or its hub not yet powered when the station starts); from then on the unit opens. The
//    seconds count from when the process loaded the library, which is when it started.
//  - replug-after=S: the lost unit is back S seconds after the UsbDrDaqRun that unplugged or
//    stalled it. An open before then fails as with no unit; an open from then on succeeds.
//  - A unit that is back starts its counts again at the open (N blocks later it is lost again;
//    fail-fetch counts afresh) but carries its signal on: the values file and the signal model go
//    on from the last block completed before it was lost. Any other open starts the signal
//    afresh.
//  - fail-fetch=N: the Nth UsbDrDaqGetValues call on the open's handle since the open, whatever
//    its other arguments, fails and writes nothing. The block stays complete and can be fetched
//    again.
//  - fail-info=CODE / info-unterminated=CODE: UsbDrDaqGetUnitInfo for that code fails with the
//    buffer untouched / fills the whole buffer with no terminating zero and reports the buffer's
//    length as the length required. fail-info wins when both name the same code.
//  - The signal model's clock starts at 0 with the signal and each completed block advances it by
//    the block's nominal duration (not divided by the speed), so the same sequence of calls gives
//    the same samples on every run, and a high speed runs through simulated days quickly.
#include "device/drdaq.h"

#include "riometer_signal.h"
#include "scenario.h"
#include "text_pieces.h"
#include "unit_identity.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using simulator::spaced;
using steady_clock = std::chrono::steady_clock;

// Zero is success; the callers rely on nothing else. Distinct values show, where a caller reports
// the status of a failed call, which check refused it.
enum : drdaq_status {
    status_ok = 0,
    status_no_unit = 1, // "absent", "absent-for", a lost unit not back, or the scenario list was refused
    status_already_open = 2,
    status_invalid_handle = 3,
    status_null_pointer = 4,
    status_invalid_argument = 5,
    status_no_block = 6, // nothing running, or the block is not complete yet
    status_unplugged = 7,
    status_injected_fault = 8, // fail-fetch, fail-info
};

constexpr drdaq_handle highest_handle = std::numeric_limits<drdaq_handle>::max();
constexpr std::uint32_t max_samples_per_block = 8192;
constexpr std::int32_t max_channels = 16;
constexpr std::uint64_t signal_seed = 0x52494F4D45544552ULL;

// When the process started, as near as the library can tell: it is loaded before the program's
// own code runs. absent-for counts from here.
const steady_clock::time_point process_started = steady_clock::now();

// A ready poll costs about one USB round trip, so that polling in a tight loop does not spin a core.
constexpr auto ready_poll_delay = std::chrono::milliseconds(1);

enum class block_phase { none, running, complete };

// Whether the unit answers the calls made on its handle.
enum class unit_condition { answering, unplugged, stalled };

// A unit that stopped answering, remembered past the close of its handle until an open finds it
// back or another DRDAQ_SIM stands for another unit.
struct lost_unit {
    std::string items;                        // the DRDAQ_SIM it was opened with
    steady_clock::time_point since;           // the UsbDrDaqRun that lost it
    std::optional<double> back_after_seconds; // none: never back
};

struct simulated_unit {
    std::mutex guard;        // the logger calls from one thread; this only keeps misuse from crashing
    bool open = false;       // `handle` is held: from a successful open until its close
    drdaq_handle handle = 0; // given by the latest successful open
    unit_condition condition = unit_condition::answering;
    std::optional<lost_unit> lost;
    std::string items; // the DRDAQ_SIM of the latest successful open
    simulator::scenario faults;
    std::ofstream trace; // stays open from the open that set it up until the next open

    // The acquisition settings of the last UsbDrDaqSetInterval.
    bool interval_set = false;
    std::uint32_t interval_us = 0;
    std::uint32_t interval_samples = 0;

    // The current block.
    block_phase phase = block_phase::none;
    steady_clock::time_point block_started{};
    std::uint32_t block_us = 0;
    std::uint32_t block_sample_count = 0;
    std::vector<std::int16_t> block_samples; // filled when the block completes

    // Counted since the open.
    std::uint64_t completed_blocks = 0;
    std::uint64_t fetch_calls = 0;

    // The signal, counted since the open that started it afresh; a unit that is back carries it on.
    std::uint64_t signal_blocks = 0;
    double model_seconds = 0.0; // signal-model time at which the next block starts
};

simulated_unit& unit()
{
    static simulated_unit instance;
    return instance;
}

void report(const std::string& reason)
{
    std::cerr << "simulated unit: " << reason << '\n' << std::flush;
}

// Appends one line for a call; flushed at once so that a killed process leaves whole lines.
void trace_call(simulated_unit& state, const std::string& line)
{
    if (!state.trace.is_open())
        return;
    state.trace << line << '\n';
    state.trace.flush();
}

// A pointer that carries a value into the call is shown by that value.
template <typename Number> std::string shown(const Number* value)
{
    return value ? std::to_string(*value) : "null";
}

std::string shown_channels(const std::int32_t* channels, std::int32_t channel_count)
{
    if (!channels)
        return "null";
    std::string list = "[";
    const std::int32_t listed = std::clamp(channel_count, std::int32_t{0}, max_channels);
    for (std::int32_t i = 0; i < listed; ++i) {
        if (i > 0)
            list += ",";
        list += std::to_string(channels[i]);
    }
    if (channel_count > max_channels)
        list += ",...";
    list += "]";
    return list;
}

// Whether the unit answers calls made with `handle`.
drdaq_status check_answering(const simulated_unit& state, drdaq_handle handle)
{
    if (!state.open || handle != state.handle)
        return status_invalid_handle;
    if (state.condition == unit_condition::unplugged)
        return status_unplugged;
    return status_ok;
}

void complete_block_if_due(simulated_unit& state)
{
    if (state.phase != block_phase::running || state.condition == unit_condition::stalled)
        return;
    const std::chrono::duration<double> elapsed = steady_clock::now() - state.block_started;
    const double block_seconds = state.block_us / 1e6;
    if (elapsed.count() * state.faults.speed.value_or(1.0) < block_seconds)
        return;

    ++state.completed_blocks;
    ++state.signal_blocks;
    state.block_samples.assign(state.block_sample_count, 0);
    simulator::generate_block(
        signal_seed, state.signal_blocks, state.model_seconds, block_seconds, state.block_samples);
    state.model_seconds += block_seconds;
    const auto& values = state.faults.first_sample_values;
    if (!values.empty())
        state.block_samples[0] = values[(state.signal_blocks - 1) % values.size()];
    state.phase = block_phase::complete;
}

// The unit stops answering now: unplugged, or stalled.
void lose_unit(simulated_unit& state, unit_condition how)
{
    state.condition = how;
    const auto& replug_after = state.faults.replug_after_seconds;
    // A stalled unit answers again as soon as it is opened anew, unless replug-after says later.
    const std::optional<double> back_after
        = how == unit_condition::stalled ? std::optional<double>(replug_after.value_or(0.0)) : replug_after;
    state.lost = lost_unit{state.items, steady_clock::now(), back_after};
}

bool is_back(const lost_unit& lost)
{
    const std::chrono::duration<double> away = steady_clock::now() - lost.since;
    return lost.back_after_seconds && away.count() >= *lost.back_after_seconds;
}

// Fresh per-open state; the trace and the scenario are set by the caller. The signal goes on
// where it stood when the unit is one that came back.
void reset_acquisition(simulated_unit& state, bool signal_goes_on)
{
    state.condition = unit_condition::answering;
    state.interval_set = false;
    state.interval_us = 0;
    state.interval_samples = 0;
    state.phase = block_phase::none;
    state.block_samples.clear();
    state.completed_blocks = 0;
    state.fetch_calls = 0;
    if (!signal_goes_on) {
        state.signal_blocks = 0;
        state.model_seconds = 0.0;
    }
}

void fill_unterminated(char* text, std::int32_t text_length)
{
    constexpr std::string_view pattern = "SIMULATED-UNTERMINATED-";
    for (std::int32_t i = 0; i < text_length; ++i)
        text[i] = pattern[static_cast<std::size_t>(i) % pattern.size()];
}

} // namespace

extern "C" {

drdaq_status DRDAQ_CALL UsbDrDaqOpenUnit(drdaq_handle* handle)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    if (state.open) {
        trace_call(state, "UsbDrDaqOpenUnit -");
        return status_already_open;
    }

    // Each open reads the scenario afresh; the trace of an earlier open ends here, and goes on
    // in the same file when the scenario names it again.
    state.trace.close();
    const char* const variable = std::getenv("DRDAQ_SIM");
    const std::string items = variable ? variable : "";
    std::string reason;
    auto faults = simulator::parse_scenario(items, reason);
    if (!faults) {
        report(reason);
        return status_no_unit;
    }
    if (faults->trace_path) {
        state.trace.open(*faults->trace_path, std::ios::out | std::ios::app | std::ios::binary);
        if (!state.trace) {
            state.trace.close();
            report(
                simulator::concatenated({"cannot open trace file \"", *faults->trace_path, "\" named in DRDAQ_SIM"}));
            return status_no_unit;
        }
    }
    trace_call(state, "UsbDrDaqOpenUnit -");

    if (faults->absent)
        return status_no_unit;
    const std::chrono::duration<double> since_start = steady_clock::now() - process_started;
    if (faults->absent_for_seconds && since_start.count() < *faults->absent_for_seconds)
        return status_no_unit;
    if (!handle)
        return status_null_pointer;
    const bool comes_back = state.lost && state.lost->items == items;
    if (comes_back && !is_back(*state.lost))
        return status_no_unit;

    state.lost.reset();
    state.items = items;
    state.faults = std::move(*faults);
    reset_acquisition(state, comes_back);
    state.open = true;
    state.handle = static_cast<drdaq_handle>(state.handle % highest_handle + 1);
    *handle = state.handle;
    return status_ok;
}

drdaq_status DRDAQ_CALL UsbDrDaqGetUnitInfo(
    drdaq_handle handle, char* text, std::int32_t text_length, std::int32_t* required_length, std::uint32_t info_code)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state,
        spaced({"UsbDrDaqGetUnitInfo", std::to_string(handle), "-", std::to_string(text_length), "-",
            std::to_string(info_code)}));

    if (const drdaq_status status = check_answering(state, handle); status != status_ok)
        return status;
    if (!text || !required_length)
        return status_null_pointer;
    if (info_code >= simulator::info_code_count)
        return status_invalid_argument;
    if (state.faults.failing_info_codes.contains(info_code))
        return status_injected_fault;
    if (state.faults.unterminated_info_codes.contains(info_code)) {
        if (text_length < 1)
            return status_invalid_argument;
        fill_unterminated(text, text_length);
        *required_length = text_length;
        return status_ok;
    }

    const std::string_view identity = simulator::identity_texts[info_code];
    *required_length = static_cast<std::int32_t>(identity.size() + 1);
    if (text_length < 1)
        return status_invalid_argument;
    const std::size_t copied = std::min(identity.size(), static_cast<std::size_t>(text_length - 1));
    std::memcpy(text, identity.data(), copied);
    text[copied] = '\0';
    return status_ok;
}

drdaq_status DRDAQ_CALL UsbDrDaqCloseUnit(drdaq_handle handle)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state, spaced({"UsbDrDaqCloseUnit", std::to_string(handle)}));

    const drdaq_status status = check_answering(state, handle);
    if (status == status_invalid_handle)
        return status;
    // An unplugged unit cannot be told, but the handle is given up all the same.
    state.open = false;
    state.phase = block_phase::none;
    state.block_samples.clear();
    return status;
}

drdaq_status DRDAQ_CALL UsbDrDaqSetTrigger(drdaq_handle handle, std::uint32_t enabled, std::uint32_t auto_trigger,
    std::uint32_t auto_ms, std::uint32_t channel, std::uint32_t direction, std::uint32_t threshold,
    std::uint32_t hysteresis, std::uint32_t delay)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state,
        spaced({"UsbDrDaqSetTrigger", std::to_string(handle), std::to_string(enabled), std::to_string(auto_trigger),
            std::to_string(auto_ms), std::to_string(channel), std::to_string(direction), std::to_string(threshold),
            std::to_string(hysteresis), std::to_string(delay)}));

    // The simulated unit always collects at once; the trigger settings are accepted and unused.
    return check_answering(state, handle);
}

drdaq_status DRDAQ_CALL UsbDrDaqSetInterval(drdaq_handle handle, std::uint32_t* block_duration_us,
    std::uint32_t samples_per_block, std::int32_t* channels, std::int32_t channel_count)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state,
        spaced(
            {"UsbDrDaqSetInterval", std::to_string(handle), shown(block_duration_us), std::to_string(samples_per_block),
                shown_channels(channels, channel_count), std::to_string(channel_count)}));

    if (const drdaq_status status = check_answering(state, handle); status != status_ok)
        return status;
    if (!block_duration_us || !channels)
        return status_null_pointer;
    if (*block_duration_us == 0 || samples_per_block < 1 || samples_per_block > max_samples_per_block
        || channel_count < 1 || channel_count > max_channels)
        return status_invalid_argument;

    state.interval_set = true;
    state.interval_us = *block_duration_us;
    state.interval_samples = samples_per_block;
    return status_ok;
}

drdaq_status DRDAQ_CALL UsbDrDaqRun(drdaq_handle handle, std::uint32_t value_count, std::int32_t method)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(
        state, spaced({"UsbDrDaqRun", std::to_string(handle), std::to_string(value_count), std::to_string(method)}));

    if (const drdaq_status status = check_answering(state, handle); status != status_ok)
        return status;
    const auto& unplug_after = state.faults.unplug_after_blocks;
    if (unplug_after && state.completed_blocks >= *unplug_after) {
        lose_unit(state, unit_condition::unplugged);
        state.phase = block_phase::none;
        state.block_samples.clear();
        return status_unplugged;
    }
    if (!state.interval_set || value_count == 0)
        return status_invalid_argument;
    const auto& stall_after = state.faults.stall_after_blocks;
    if (stall_after && state.completed_blocks >= *stall_after && state.condition == unit_condition::answering)
        lose_unit(state, unit_condition::stalled);

    // The block has the sample count set by UsbDrDaqSetInterval; a new run replaces any earlier block.
    state.phase = block_phase::running;
    state.block_started = steady_clock::now();
    state.block_us = state.interval_us;
    state.block_sample_count = state.interval_samples;
    state.block_samples.clear();
    return status_ok;
}

drdaq_status DRDAQ_CALL UsbDrDaqReady(drdaq_handle handle, std::int16_t* ready)
{
    std::this_thread::sleep_for(ready_poll_delay);

    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state, spaced({"UsbDrDaqReady", std::to_string(handle), "-"}));

    if (!ready)
        return status_null_pointer;
    *ready = 0;
    if (const drdaq_status status = check_answering(state, handle); status != status_ok)
        return status;
    if (state.phase == block_phase::none)
        return status_no_block;
    complete_block_if_due(state);
    *ready = state.phase == block_phase::complete ? 1 : 0;
    return status_ok;
}

drdaq_status DRDAQ_CALL UsbDrDaqGetValues(drdaq_handle handle, std::int16_t* samples, std::uint32_t* sample_count,
    std::uint32_t* overflow, std::uint32_t* trigger_index)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state, spaced({"UsbDrDaqGetValues", std::to_string(handle), "-", shown(sample_count), "-", "-"}));

    if (state.open && handle == state.handle)
        ++state.fetch_calls;
    if (const drdaq_status status = check_answering(state, handle); status != status_ok)
        return status;
    if (state.faults.failing_fetches.contains(state.fetch_calls))
        return status_injected_fault;
    if (!samples || !sample_count || !overflow || !trigger_index)
        return status_null_pointer;
    complete_block_if_due(state);
    if (state.phase != block_phase::complete)
        return status_no_block;

    const std::uint32_t written = std::min(*sample_count, static_cast<std::uint32_t>(state.block_samples.size()));
    std::copy_n(state.block_samples.begin(), written, samples);
    *sample_count = written;
    *overflow = 0;
    *trigger_index = 0;
    return status_ok;
}

drdaq_status DRDAQ_CALL UsbDrDaqStop(drdaq_handle handle)
{
    simulated_unit& state = unit();
    const std::lock_guard lock(state.guard);
    trace_call(state, spaced({"UsbDrDaqStop", std::to_string(handle)}));

    if (const drdaq_status status = check_answering(state, handle); status != status_ok)
        return status;
    // A block still running is abandoned; a complete one can still be fetched.
    if (state.phase == block_phase::running)
        state.phase = block_phase::none;
    return status_ok;
}

} // extern "C"
