// Fault table rows of how a run ends when nobody types a key: the stop signals of a terminal and a
// service manager and every other signal that would end the process, a hang-up that `nohup` asked
// to ignore, signals that mean nothing to a logger, and a long run without a terminal ended by
// SIGTERM. The run ends after the block in progress, with the unit stopped and closed, exit status 0
// and a line naming the signal. Also what a paste on the terminal leaves for the shell: nothing.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <string.h> // sigabbrev_np

namespace faults {

namespace {

// A run a stop signal ended: its last line names the signal, every line before it is a record of
// the next block's value, the files hold those records, and the unit was stopped, then closed.
void expect_ended_by(
    fault_run& run, const child_process& logger, const std::vector<int>& values, const std::string& signal_name)
{
    std::vector<std::string> lines = run.lines_after_header(logger);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Stopped by " + signal_name);
    lines.pop_back();
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size(), lines.size()) << "every other line should be a record:\n" << logger.output();
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
    run.expect_unit_stopped_and_closed();
}

// A stop signal: every block up to it recorded, a closing line naming it, the unit stopped and
// closed, the terminal (if any) restored, exit status 0.
void stopped_by(fault_run& run, int signal_number, bool on_terminal, const std::string& name)
{
    const std::vector<int> values = distinct_values(20);
    const auto logger
        = run.start(run_options{.items = "speed=20," + run.values_item(values), .on_terminal = on_terminal});
    // Without a terminal, standard input at its end must not count as a key: the logging goes on.
    if (!run.wait_for_records(*logger, 3))
        return;
    logger->send_signal(signal_number);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    expect_ended_by(run, *logger, values, name);
    if (on_terminal)
        fault_run::expect_terminal_restored(*logger);
}

// Started as `nohup` starts it, with SIGHUP ignored: the hang-up of the terminal it came from does
// not end it, and SIGTERM still does.
void hangup_ignored_from_the_start(fault_run& run)
{
    const std::vector<int> values = distinct_values(50);
    const auto logger = run.start(
        run_options{.items = "speed=20," + run.values_item(values), .on_terminal = false, .ignored_signals = {SIGHUP}});
    if (!run.wait_for_records(*logger, 3))
        return;
    logger->send_signal(SIGHUP);
    // Counted in the log once the signal is sent: the console read so far may lag behind the logger.
    if (!run.wait_for_logged(*logger, parse_log(run.log()).size() + 4))
        return;
    logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    expect_ended_by(run, *logger, values, "SIGTERM");
}

// The signals besides SIGINT, SIGTERM and SIGHUP whose default would end the process where it
// stands: each, sent to a logger run as a service, ends the run the same clean way.
void other_ending_signals(fault_run& run)
{
    const std::pair<int, std::string> signals[] = {{SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
        {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"}, {SIGPWR, "SIGPWR"},
        {SIGSTKFLT, "SIGSTKFLT"}, {SIGRTMIN + 3, "SIGRTMIN+3"}};
    for (const auto& [signal_number, name] : signals) {
        SCOPED_TRACE(name);
        // Each in a data folder of its own, as a new run.
        std::filesystem::remove_all(run.data_folder);
        std::filesystem::create_directory(run.data_folder);
        std::filesystem::remove(run.trace_file);
        stopped_by(run, signal_number, false, name);
        if (testing::Test::HasFailure())
            return;
    }
}

// Signals that mean nothing to a logger, whose default would end (SIGALRM) or pause (SIGTSTP,
// SIGTTIN, SIGTTOU) a logger run as a service: each is sent in turn and the logging goes on; a
// SIGTERM after them still ends the run at once.
void signals_of_no_meaning(fault_run& run)
{
    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start(run_options{.items = "speed=20," + run.values_item(values), .on_terminal = false});
    if (!run.wait_for_records(*logger, 3))
        return;
    for (const int signal_number : {SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(std::string("SIG") + sigabbrev_np(signal_number));
        logger->send_signal(signal_number);
        // Counted in the log once the signal is sent: the console read so far may lag behind.
        if (!run.wait_for_logged(*logger, parse_log(run.log()).size() + 3))
            return;
    }
    logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger, 5s), 0) << "SIGTERM did not end the run at once";

    expect_ended_by(run, *logger, values, "SIGTERM");
}

// 4,000 characters pasted on the terminal, then a command: the first byte is a key that ends the
// run, and nothing of the rest is left for the shell, which would run it.
void pasted_text(fault_run& run)
{
    const std::vector<int> values = distinct_values(100);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 3))
        return;
    logger->send_keys(std::string(4000, 'x') + "echo PWNED\n");
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    EXPECT_EQ(logger->bytes_left_on_terminal(), 0) << "pasted bytes left for the shell to read";
    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size(), lines.size()) << "every line after the header should be a record:\n" << logger->output();
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    run.expect_records_consistent(records);
    run.expect_files_hold(records);
    run.expect_unit_stopped_and_closed();
    fault_run::expect_terminal_restored(*logger);
}

// Tens of records without a terminal, ended by SIGTERM: none lost, none repeated, none torn.
void short_soak(fault_run& run)
{
    constexpr std::size_t records_wanted = 30;
    const std::vector<int> values = distinct_values(100);
    const auto logger = run.start(
        run_options{.items = "speed=1000," + run.values_item(values), .traced = false, .on_terminal = false});
    if (!run.wait_for_records(*logger, records_wanted, 30s))
        return;
    logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    std::vector<std::string> lines = lines_after_start(logger->output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Stopped by SIGTERM");
    lines.pop_back();
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size(), lines.size())
        << "every other line should be a record; others: " << testing::PrintToString(unexpected_lines(lines));
    const std::string log = run.log();
    run.expect_whole_records(log, "the log");
    EXPECT_EQ(log, log_of(records)) << "the log against the console's records";
    const std::vector<log_line> logged = parse_log(log);
    EXPECT_GE(logged.size(), records_wanted);
    std::size_t in_order = 0;
    while (in_order < logged.size() && in_order < values.size() && logged[in_order].value == values[in_order])
        ++in_order;
    EXPECT_EQ(in_order, logged.size()) << "the log's values should be the values file's first " << logged.size()
                                       << " lines in order; the first difference is at record " << in_order + 1;
    expect_time_stamps_in_order(logged, run.started_at, run.ended_at);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(run.snapshot(), log_of({records.begin(), records.end() - 1}))
        << "the snapshot should be the log without its last record";
}

} // namespace

const std::vector<fault_row>& stop_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"SIGTERM on a terminal",
            "SIGTERM ends the run after the block in progress with \"Stopped by SIGTERM\" and status 0, the unit "
            "stopped then closed, the terminal restored, and the log and snapshot equal to the console's records.",
            [](fault_run& run) { stopped_by(run, SIGTERM, true, "SIGTERM"); }},
        {"SIGINT on a terminal",
            "SIGINT ends the run the same way, with \"Stopped by SIGINT\", the terminal restored and the files equal "
            "to the console's records.",
            [](fault_run& run) { stopped_by(run, SIGINT, true, "SIGINT"); }},
        {"SIGHUP on a terminal",
            "SIGHUP (the terminal hung up) ends the run the same way, with \"Stopped by SIGHUP\" and the files equal "
            "to the console's records.",
            [](fault_run& run) { stopped_by(run, SIGHUP, true, "SIGHUP"); }},
        {"SIGTERM without a terminal",
            "As a service manager runs it (standard input from /dev/null, output to a pipe) the logger logs until "
            "SIGTERM, then ends with \"Stopped by SIGTERM\", status 0, the unit stopped then closed.",
            [](fault_run& run) { stopped_by(run, SIGTERM, false, "SIGTERM"); }},
        {"SIGHUP ignored from the start, as nohup does",
            "Started with SIGHUP ignored, as nohup starts it, the logger is not ended by SIGHUP and logs on; SIGTERM "
            "then ends it with \"Stopped by SIGTERM\" (not SIGHUP), status 0, the unit stopped then closed and the "
            "files equal to the console's records.",
            hangup_ignored_from_the_start},
        {"every other signal that would end it",
            "SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and SIGRTMIN+3, each "
            "sent to a logger run as a service in a run of its own, end the run as SIGTERM does: after the block in "
            "progress, with \"Stopped by <signal>\" as the last line, status 0, the unit stopped then closed and "
            "the files equal to the console's records.",
            other_ending_signals},
        {"signals that mean nothing to a logger",
            "SIGALRM, SIGTSTP, SIGTTIN and SIGTTOU, sent in turn to a logger run as a service, neither end nor pause "
            "it: the log grows by three records after each, and a SIGTERM then ends the run within 5 s with "
            "\"Stopped by SIGTERM\", status 0, the unit stopped then closed and the files equal to the console's "
            "records.",
            signals_of_no_meaning},
        {"4,000 characters pasted on the terminal",
            "4,000 characters and then \"echo PWNED\" and Enter, pasted in one piece while the logger records on a "
            "terminal: the paste is a key that ends the run with status 0 after the block in progress, the terminal "
            "is put back, and not one byte of it is left for the shell to read and run.",
            pasted_text},
        {"short soak without a terminal",
            "Over 30 records without a terminal, ended by SIGTERM, the log holds every block's value exactly once and "
            "in order, whole, with time stamps that never go back, and the snapshot is the log without its last "
            "record.",
            short_soak},
    };
    return rows;
}

} // namespace faults
