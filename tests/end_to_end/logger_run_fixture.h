// A run of the logger under test: a throwaway folder (`work` its working directory with RIOMETER-DATA,
// `aux` the simulated unit's values and trace), waits with deadlines and the checks every run shares.
// Used by the end-to-end tests and the fault table; owned by the tests.
#pragma once

#include "end_to_end/child_process.h"
#include "end_to_end/logger_output.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace end_to_end {

// How the logger under test is started.
struct run_options {
    std::string items = {}; // scenario items besides the trace
    bool traced = true;     // driver calls traced into the aux folder
    bool on_terminal = true;
    bool in_background = false; // on the terminal, as a job started with `&` (see launch_options)
    std::optional<std::filesystem::path> working_directory = {}; // instead of `work`
    std::vector<std::string> arguments = {};
    std::string early_input = {}; // typed on the terminal as soon as the process exists
    std::optional<rlim_t> file_size_limit = {};
    std::vector<std::string> environment = {}; // "NAME=value" entries for the logger's environment
    std::optional<int> standard_output = {};   // without a terminal: where the console goes instead of a pipe read here
    std::vector<int> ignored_signals = {};     // ignored from the start, as `nohup` does
};

class logger_run_fixture : public testing::Test {
public:
    logger_run_fixture();

    // Starts the logger built for the tests in the working directory, with these scenario items.
    std::unique_ptr<child_process> start(const run_options& how);
    std::unique_ptr<child_process> start(const std::string& items) { return start(run_options{.items = items}); }

    // The scenario item that makes sample 0 of the Nth block the Nth of `values` (cycling).
    std::string values_item(const std::vector<int>& values) const;

    // Waits until `done(output)` holds; if it never does, a failure saying `what` did not happen,
    // whether the logger had ended (and how) or was still running, and what its console shows.
    static bool wait_for(child_process& logger, const std::function<bool(const std::string&)>& done,
        const std::string& what, std::chrono::milliseconds limit = 20s);
    // Waits for `count` record lines on the console.
    static bool wait_for_records(child_process& logger, std::size_t count, std::chrono::milliseconds limit = 20s);
    // Waits for `count` console lines that start with `prefix`.
    static bool wait_for_lines(
        child_process& logger, const std::string& prefix, std::size_t count, std::chrono::milliseconds limit = 20s);

    // The exit status once the logger has ended; a failure (and -1) if it does not end in time or
    // was killed.
    int wait_for_exit(child_process& logger, std::chrono::milliseconds limit = 20s);

    // The console after the header of an opened unit; a failure if the header is not exact.
    static std::vector<std::string> lines_after_header(const child_process& logger);

    // The driver calls the simulated unit traced, one a line.
    std::vector<std::string> trace() const { return complete_lines(read_file(trace_file)); }
    std::string log() const { return read_file(log_file); }
    std::string snapshot() const { return read_file(snapshot_file); }

    // The run ended the way every run with an opened unit must: the unit stopped, then closed,
    // both on the same handle (the trace shows each call's handle after its name).
    void expect_unit_stopped_and_closed() const;
    // The logger left the terminal as it found it: line editing and echo on, local modes as at start.
    static void expect_terminal_restored(const child_process& logger);
    // Time stamps taken during the run and never going back; the first record finds no log to
    // copy (copy outcome 0), every later one refreshes the snapshot (1).
    void expect_records_consistent(const std::vector<record>& records) const;
    // The data folder holds exactly the log of these records and the snapshot of it taken before
    // the last one (no snapshot when the first record found no log to copy; no log without
    // records), and the unit history: a line for each time the simulated unit was opened.
    void expect_files_hold(const std::vector<record>& records) const;

    temporary_folder scratch;
    const std::filesystem::path work_folder = scratch.path() / "work";
    const std::filesystem::path aux_folder = scratch.path() / "aux";
    const std::filesystem::path data_folder = work_folder / "RIOMETER-DATA";
    const std::filesystem::path log_file = data_folder / "riometer_HLV.txt";
    const std::filesystem::path snapshot_file = data_folder / "riometer_HLV.out";
    const std::filesystem::path unit_history_file = data_folder / "riometer_HLV.units";
    const std::filesystem::path trace_file = aux_folder / "trace.txt";
    const std::filesystem::path values_file = aux_folder / "values.txt";
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
};

} // namespace end_to_end
