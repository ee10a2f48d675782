// Fault table rows of the console: whatever reads the logger's output stops reading (a stuck
// journal, `| less` left paused), goes away (`| head`), or is a terminal whose output is paused.
// The measuring never waits for the console: records reach the log a pass at a time, the lines the
// console could not take are counted and said once it takes output again, and the run ends cleanly.
#include "fault_table/fault_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <string.h> // sigabbrev_np
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace faults {

namespace {

const std::regex lines_lost_pattern(R"(Console was not taking output: (\d+) lines not shown)");

// The console lines of a run with a unit: the header's, before any record.
std::size_t header_line_count()
{
    return static_cast<std::size_t>(std::count(opened_header.begin(), opened_header.end(), '\n'));
}

// A pipe standing for what reads the logger's console: a journal, `| less`, `| head`. The logger
// writes into it; the row reads it, or stops reading it, or closes it.
class console_pipe {
public:
    console_pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        reader_ = ends[0];
        writer_ = ends[1];
    }
    ~console_pipe()
    {
        close_writer();
        close_reader();
    }
    console_pipe(const console_pipe&) = delete;
    console_pipe& operator=(const console_pipe&) = delete;

    int writer() const { return writer_; }
    // Once the logger has its own copy of the writing end, the row's goes.
    void close_writer() { close_end(writer_); }
    // The reader goes away: from then on a write into the pipe fails (with SIGPIPE, unless ignored).
    void close_reader() { close_end(reader_); }

    // Shrinks the pipe to one page and fills it, as a reader that stopped reading leaves it. The
    // filling goes through a non-blocking description of the row's own, so the writing end the
    // logger gets stays as a shell would hand it over: blocking. The bytes it now holds.
    std::size_t fill()
    {
        if (fcntl(writer_, F_SETPIPE_SZ, 4096) < 0)
            throw std::runtime_error(std::string("F_SETPIPE_SZ: ") + std::strerror(errno));
        const int own = open(("/proc/self/fd/" + std::to_string(writer_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own < 0)
            throw std::runtime_error(std::string("opening the pipe anew: ") + std::strerror(errno));
        const std::string filler(4096, 'f');
        std::size_t held = 0;
        for (ssize_t written; (written = write(own, filler.data(), filler.size())) > 0;)
            held += static_cast<std::size_t>(written);
        close(own);
        return held;
    }

    // Bytes written and not yet read.
    int unread() const
    {
        int waiting = -1;
        EXPECT_EQ(ioctl(reader_, FIONREAD, &waiting), 0) << std::strerror(errno);
        return waiting;
    }

    // Reads what arrives until `done(everything read)` holds (true) or the pipe ends or `limit`
    // passes (whether `done` holds then).
    bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 20s)
    {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!done(text_) && std::chrono::steady_clock::now() < give_up) {
            pollfd readable{reader_, POLLIN, 0};
            if (poll(&readable, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(reader_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text_.append(buffer, static_cast<std::size_t>(got));
        }
        return done(text_);
    }

    // Everything read from the pipe so far.
    const std::string& text() const { return text_; }

private:
    static void close_end(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    int reader_ = -1;
    int writer_ = -1;
    std::string text_;
};

// The number in a "Console was not taking output" line; nothing if the line is not one.
std::optional<std::size_t> lines_lost_in(const std::string& line)
{
    std::smatch count;
    if (!std::regex_match(line, count, lines_lost_pattern))
        return std::nullopt;
    return std::stoul(count[1]);
}

// The log holds every block's value once and in order, whole records; its records.
std::vector<log_line> expect_log_of_every_block(const fault_run& run, const std::vector<int>& values)
{
    const std::string log = run.log();
    run.expect_whole_records(log, "the log");
    const std::vector<log_line> logged = parse_log(log);
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(logged[i].value, values[i % values.size()]) << "logged record " << i + 1;
    return logged;
}

// A service's journal or a pager that stopped reading: the pipe is full before the logger starts.
void stalled_pipe_reader(fault_run& run)
{
    console_pipe console;
    const std::size_t filler = console.fill();
    ASSERT_GT(filler, 0u);
    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start(run_options{.items = "speed=20," + run.values_item(values),
        .traced = false,
        .on_terminal = false,
        .standard_output = console.writer()});
    console.close_writer();

    // Nothing can be shown, and the measuring goes on a record a pass all the same.
    if (!run.wait_for_logged(*logger, 10))
        return;
    EXPECT_EQ(console.unread(), static_cast<int>(filler))
        << "the logger wrote into the full pipe: a line it cannot show whole must not be shown at all";

    // The reader reads again: the filler, then the line saying what was lost, then records.
    const auto shown_lines = [filler](const std::string& text) {
        return complete_lines(text.size() > filler ? text.substr(filler) : std::string());
    };
    const bool flowing
        = console.read_until([&](const std::string& text) { return shown_lines(text).size() >= 3; }, 10s);
    EXPECT_TRUE(flowing) << "no output once the pipe was read again; it holds:\n" << visible(console.text());
    logger->send_signal(SIGTERM);
    EXPECT_EQ(run.wait_for_exit(*logger), 0);
    console.read_until([](const std::string&) { return false; }, 5s); // to the end of the pipe

    const std::string& text = console.text();
    ASSERT_GE(text.size(), filler);
    EXPECT_EQ(text.substr(0, filler), std::string(filler, 'f'));
    EXPECT_TRUE(text.ends_with('\n')) << "the console ended in a part of a line: " << visible(text.substr(filler));
    std::vector<std::string> lines = shown_lines(text);
    ASSERT_GE(lines.size(), 3u) << visible(text.substr(filler));
    const std::optional<std::size_t> lost = lines_lost_in(lines.front());
    ASSERT_TRUE(lost.has_value()) << "the first line shown once the pipe is read again: \"" << lines.front() << "\"";
    EXPECT_EQ(lines.back(), "Stopped by SIGTERM");
    lines.pop_back();
    lines.erase(lines.begin());
    EXPECT_EQ(unexpected_lines(lines), std::vector<std::string>{}) << "lines that are not records";
    const std::vector<record> shown = records_in(lines);

    const std::vector<log_line> logged = expect_log_of_every_block(run, values);
    ASSERT_GE(logged.size(), shown.size());
    EXPECT_TRUE(run.log().ends_with(log_of(shown))) << "the records shown once the pipe was read are the log's last";
    const std::size_t records_not_shown = logged.size() - shown.size();
    EXPECT_GE(records_not_shown, 10u);
    EXPECT_EQ(*lost, header_line_count() + records_not_shown)
        << "the lines lost should be the header's " << header_line_count() << " and the " << records_not_shown
        << " records the log holds that the console never showed";
}

// `| head`: the reader takes a few lines and exits. The logger is not killed by SIGPIPE, logs on
// without a console, and a stop signal still ends it normally.
void reader_exits(fault_run& run)
{
    console_pipe console;
    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start(run_options{
        .items = "speed=20," + run.values_item(values), .on_terminal = false, .standard_output = console.writer()});
    console.close_writer();
    const bool read
        = console.read_until([](const std::string& text) { return records_in(complete_lines(text)).size() >= 3; }, 20s);
    ASSERT_TRUE(read) << "three records never came through the pipe; it holds:\n" << console.text();
    console.close_reader();

    // A record reaches the console just before the log: the log may not hold the last one shown yet.
    const std::vector<record> shown = records_in(complete_lines(console.text()));
    if (!run.wait_for_logged(*logger, shown.size() + 5))
        return;
    logger->send_signal(SIGTERM);
    const std::optional<int> status = logger->wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "the logger did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the logger should exit with status 0, not "
        << (WIFSIGNALED(*status) ? std::string("be killed by ") + sigabbrev_np(WTERMSIG(*status))
                                 : "exit with status " + std::to_string(WEXITSTATUS(*status)));

    const std::vector<log_line> logged = expect_log_of_every_block(run, values);
    EXPECT_TRUE(run.log().starts_with(log_of(shown))) << "the records the reader saw are the log's first";
    EXPECT_GE(logged.size(), shown.size() + 5);
    run.expect_snapshot_a_prefix_of(run.log());
    run.expect_unit_stopped_and_closed();
}

// A terminal whose output is paused (flow control from the terminal's side): the records go on
// into the log, and once the terminal takes output again one line says how many were not shown.
void paused_terminal(fault_run& run)
{
    const std::vector<int> values = distinct_values(200);
    const auto logger = run.start("speed=20," + run.values_item(values));
    if (!run.wait_for_records(*logger, 3))
        return;
    logger->pause_terminal_output(true);
    const std::size_t logged_at_pause = parse_log(run.log()).size();
    const bool went_on = run.wait_for_logged(*logger, logged_at_pause + 8);
    logger->pause_terminal_output(false);
    if (!went_on)
        return;
    const auto said_and_two_records = [](const std::string& output) {
        const std::size_t said = output.find("Console was not taking output: ");
        return said != std::string::npos && records_in(complete_lines(output.substr(said))).size() >= 2;
    };
    if (!fault_run::wait_for(*logger, said_and_two_records, "the lost lines said and two records after", 10s))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const auto said = std::find_if(
        lines.begin(), lines.end(), [](const std::string& line) { return lines_lost_in(line).has_value(); });
    ASSERT_NE(said, lines.end()) << logger->output();
    const std::vector<record> before = records_in({lines.begin(), said});
    const std::vector<record> after = records_in({said + 1, lines.end()});
    EXPECT_EQ(before.size() + 1 + after.size(), lines.size())
        << "besides the one line saying what was lost, only records:\n"
        << logger->output();
    const std::size_t lost = *lines_lost_in(*said);
    EXPECT_GE(lost, 5u);

    const std::vector<log_line> logged = expect_log_of_every_block(run, values);
    const std::string log = run.log();
    EXPECT_TRUE(log.starts_with(log_of(before))) << "the records shown before the pause are the log's first";
    EXPECT_TRUE(log.ends_with(log_of(after))) << "the records shown after the pause are the log's last";
    EXPECT_EQ(logged.size(), before.size() + lost + after.size())
        << "every line lost while the terminal was paused is a record in the log";
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

} // namespace

const std::vector<fault_row>& console_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"console pipe nobody reads",
            "With its output a full pipe whose reader has stopped, the logger logs a record a pass and writes "
            "nothing into the pipe; once the pipe is read its first line is \"Console was not taking output: N lines "
            "not shown\", N being the header's lines and every record the log holds that was not shown, then "
            "records, and SIGTERM ends it with status 0 and \"Stopped by SIGTERM\".",
            stalled_pipe_reader},
        {"console reader exits",
            "The reader of the output pipe takes three records and exits: the logger is not killed by SIGPIPE, logs "
            "on, every block's value once and in order, and SIGTERM ends it with status 0, the unit stopped then "
            "closed.",
            reader_exits},
        {"terminal output paused",
            "With the terminal's output stopped (TCOOFF) the log grows by eight records; once it is restarted one "
            "line says how many lines were not shown, which is exactly the records the log holds and the console "
            "did not show, and a key ends the run with status 0 and the terminal restored.",
            paused_terminal},
    };
    return rows;
}

} // namespace faults
