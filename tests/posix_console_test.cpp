// The POSIX console against the real kernel: console text written to pipes, terminals, sockets,
// files and devices that take it, stall, or have gone; keys read from a terminal and from piped
// input; stop signals. Keyboard and signal state is process-wide, so those cases run in a child
// process each; the console writer under test is an object of its own in each case.
#include "platform/platform.h"
#include "platform/posix_console_output.h"

#include "case_name.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

std::chrono::milliseconds since(steady::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
}

// ---- Console output ---------------------------------------------------------------------------

// Everything waiting to be read on `fd`, without waiting for more.
std::string read_waiting(int fd)
{
    std::string got;
    char buffer[4096];
    pollfd input{fd, POLLIN, 0};
    while (poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

// What the logger wrote after the filler bytes that made its console stall.
std::string without_filler(const std::string& output)
{
    return output.substr(std::min(output.find_first_not_of('x'), output.size()));
}

// Writes filler into `fd` until it takes no more, through a non-blocking description of its own
// (the descriptor under test keeps its blocking one).
void fill(int fd, bool is_socket)
{
    const std::string filler(512, 'x');
    if (is_socket) {
        while (send(fd, filler.data(), filler.size(), MSG_DONTWAIT) > 0) { }
        return;
    }
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(own, 0) << std::strerror(errno);
    while (write(own, filler.data(), filler.size()) > 0) { }
    close(own);
}

enum class console_kind { pipe, terminal, socket };

struct output_case {
    const char* legend;
    console_kind kind;
    std::optional<console_write_way> forced; // none: the writer picks its way
    console_write_way expected_way;
};

void PrintTo(const output_case& each, std::ostream* out)
{
    *out << each.legend;
}

// A console of the given kind: the end the logger writes to and the end its reader reads from.
class console_output_test : public testing::TestWithParam<output_case> {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN); // as prepare_console() has it
        int ends[2] = {-1, -1};
        switch (GetParam().kind) {
        case console_kind::pipe:
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            fcntl(ends[1], F_SETPIPE_SZ, 4096); // a small pipe fills fast
            reader_ = ends[0];
            writer_ = ends[1];
            break;
        case console_kind::terminal: {
            ASSERT_EQ(openpty(&reader_, &writer_, nullptr, nullptr, nullptr), 0);
            termios raw{};
            tcgetattr(writer_, &raw);
            cfmakeraw(&raw); // the reader sees exactly the bytes written
            tcsetattr(writer_, TCSANOW, &raw);
            break;
        }
        case console_kind::socket:
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            reader_ = ends[1];
            writer_ = ends[0];
            break;
        }
    }
    void TearDown() override
    {
        for (const int fd : {reader_, writer_})
            if (fd >= 0)
                close(fd);
    }

    console_output make_output() const
    {
        const output_case& row = GetParam();
        return row.forced ? console_output(writer_, *row.forced) : console_output(writer_);
    }

    // The console stops taking output: a pipe or socket that nobody reads fills up; a terminal
    // has its output stopped, as Ctrl+S or a paused terminal window would.
    void stall()
    {
        if (GetParam().kind == console_kind::terminal)
            ASSERT_EQ(tcflow(writer_, TCOOFF), 0);
        else
            fill(writer_, GetParam().kind == console_kind::socket);
    }
    // The console takes output again; what it had taken so far is read and returned.
    std::string resume()
    {
        if (GetParam().kind == console_kind::terminal)
            tcflow(writer_, TCOON);
        std::string taken;
        for (std::string more = read_waiting(reader_); !more.empty(); more = read_waiting(reader_))
            taken += more;
        return taken;
    }
    // The console goes away: the pipe's reader ends, the terminal is hung up, the socket's peer closes.
    void hang_up()
    {
        close(reader_);
        reader_ = -1;
    }

    int reader_ = -1;
    int writer_ = -1;
};

TEST_P(console_output_test, picks_a_way_that_cannot_hold_the_logger_up)
{
    EXPECT_EQ(make_output().way(), GetParam().expected_way);
}

TEST_P(console_output_test, lines_go_out_whole_and_in_order)
{
    console_output output = make_output();
    const std::string lines[] = {"USB DrDAQ riometer logger\n", "1765637000 15012  1|\n", "1765637001 -312  1|\n"};
    for (const std::string& line : lines)
        EXPECT_TRUE(output.write(line.data(), line.size(), 1000)) << line;
    EXPECT_EQ(read_waiting(reader_), lines[0] + lines[1] + lines[2]);
    // The descriptor's file description may be the shell's or a pipeline's: left as it was.
    EXPECT_EQ(fcntl(writer_, F_GETFL) & O_NONBLOCK, 0) << "the shared file description was made non-blocking";
}

TEST_P(console_output_test, a_stalled_console_loses_the_line_after_the_wait_and_later_lines_come_out_whole)
{
    console_output output = make_output();
    stall();
    const std::string stalled = "1765637000 15012  1|\n";
    const steady::time_point start = steady::now();
    EXPECT_FALSE(output.write(stalled.data(), stalled.size(), 100));
    // Waits for the console as long as it may, and not much longer (a generous margin for a busy machine).
    EXPECT_GE(since(start), 95ms);
    EXPECT_LT(since(start), 1500ms);

    std::string shown = resume();
    const std::string next = "1765637001 -312  1|\n";
    EXPECT_TRUE(output.write(next.data(), next.size(), 1000));
    shown = without_filler(shown + read_waiting(reader_));
    // Whatever part of the stalled line went out is ended before the next line.
    ASSERT_TRUE(shown.size() >= next.size() && shown.substr(shown.size() - next.size()) == next) << shown;
    const std::string before_next = shown.substr(0, shown.size() - next.size());
    EXPECT_TRUE(before_next.empty()
        || (before_next.back() == '\n' && stalled.starts_with(before_next.substr(0, before_next.size() - 1))))
        << "before the next line: " << before_next;
}

TEST_P(console_output_test, a_console_that_has_gone_fails_at_once)
{
    console_output output = make_output();
    hang_up();
    const std::string line = "1765637000 15012  1|\n";
    const steady::time_point start = steady::now();
    EXPECT_FALSE(output.write(line.data(), line.size(), 5000));
    EXPECT_LT(since(start), 1000ms);
}

INSTANTIATE_TEST_SUITE_P(posix, console_output_test,
    testing::Values(output_case{"pipe", console_kind::pipe, std::nullopt, console_write_way::own_nonblocking},
        output_case{
            "pipe written with a timer", console_kind::pipe, console_write_way::timed, console_write_way::timed},
        output_case{"terminal", console_kind::terminal, std::nullopt, console_write_way::own_nonblocking},
        output_case{"terminal written with a timer", console_kind::terminal, console_write_way::timed,
            console_write_way::timed},
        output_case{"socket", console_kind::socket, std::nullopt, console_write_way::socket}),
    name_from_legend());

// A line that only partly fits: a pipe with one page free takes the first 4096 bytes of a longer
// write. The rest of the line is lost, and the next text starts a line of its own.
class cut_line_test : public testing::TestWithParam<output_case> { };

TEST_P(cut_line_test, a_line_cut_part_way_is_ended_before_the_next_text)
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 16384);
    fill(ends[1], false);
    char page[4096];
    ASSERT_EQ(read(ends[0], page, sizeof page), static_cast<ssize_t>(sizeof page));

    {
        console_output output
            = GetParam().forced ? console_output(ends[1], *GetParam().forced) : console_output(ends[1]);
        ASSERT_EQ(output.way(), GetParam().expected_way);
        std::string long_line(10000, 'a');
        long_line.back() = '\n';
        EXPECT_FALSE(output.write(long_line.data(), long_line.size(), 100));
        const std::string taken = without_filler(read_waiting(ends[0]));
        ASSERT_FALSE(taken.empty()) << "the pipe should have taken part of the line";
        ASSERT_LT(taken.size(), long_line.size());

        const std::string next = "Stopped by SIGTERM\n";
        EXPECT_TRUE(output.write(next.data(), next.size(), 1000));
        EXPECT_EQ(read_waiting(ends[0]), "\n" + next);
    }
    close(ends[0]);
    close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(posix, cut_line_test,
    testing::Values(output_case{"pipe", console_kind::pipe, std::nullopt, console_write_way::own_nonblocking},
        output_case{
            "pipe written with a timer", console_kind::pipe, console_write_way::timed, console_write_way::timed}),
    name_from_legend());

struct file_output_case {
    const char* legend;
    const char* path; // relative paths lie in the test's folder
    console_write_way expected_way;
    bool written;
};

class file_output_test : public testing::TestWithParam<file_output_case> {
protected:
    test_folder folder;
};

TEST_P(file_output_test, files_and_devices_take_the_text_or_fail_at_once)
{
    const file_output_case& row = GetParam();
    const int fd = open(row.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    {
        console_output output(fd);
        EXPECT_EQ(output.way(), row.expected_way);
        const steady::time_point start = steady::now();
        EXPECT_EQ(output.write("1765637000 15012  1|\n", 21, 5000), row.written);
        EXPECT_LT(since(start), 1000ms);
    }
    close(fd);
    if (row.path[0] != '/') {
        EXPECT_EQ(folder.read(row.path), "1765637000 15012  1|\n");
    }
}

INSTANTIATE_TEST_SUITE_P(posix, file_output_test,
    testing::Values(file_output_case{"regular file", "console.txt", console_write_way::plain, true},
        file_output_case{"dev null", "/dev/null", console_write_way::own_nonblocking, true},
        file_output_case{"full device", "/dev/full", console_write_way::own_nonblocking, false}),
    name_from_legend());

TEST(console_output, nothing_open_at_the_descriptor_fails_every_write)
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    console_output output(fd);
    EXPECT_EQ(output.way(), console_write_way::gone);
    EXPECT_FALSE(output.write("x\n", 2, 0));
}

TEST(console_output, a_reader_that_has_gone_never_ends_the_logger)
{
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0)
                std::_Exit(100);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]); // the reader, as `| head` does once it has its lines
            prepare_console();
            const bool written = write_console("USB DrDAQ riometer logger\n", 26, 1000);
            std::_Exit(written ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// ---- The keyboard -------------------------------------------------------------------------------

// Makes standard input the read end of a pipe holding `typed`; closes the write end if `ended`.
void feed_standard_input(const std::string& typed, bool ended)
{
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        std::_Exit(100);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    if (ended)
        close(ends[1]); // otherwise it stays open: no end of input
}

TEST(posix_keyboard, each_byte_of_piped_input_is_one_key)
{
    EXPECT_EXIT(
        {
            feed_standard_input("ab", false);
            prepare_console();
            const bool first = key_waiting() && key_waiting(); // looking does not consume
            read_key();
            const bool second = key_waiting();
            read_key();
            std::_Exit(first && second && !key_waiting() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(posix_keyboard, end_of_input_is_never_a_key_and_waiting_for_one_returns)
{
    EXPECT_EXIT(
        {
            feed_standard_input("", true);
            prepare_console();
            const bool waiting = key_waiting();
            read_key(); // would hang if it waited for a key that cannot come
            std::_Exit(waiting ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// A terminal of the test's own: `keyboard` types into it, and in a child process it becomes the
// controlling terminal and the standard input and output, as an operator's terminal would be.
class terminal_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&keyboard_, &terminal_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(terminal_, &at_start_), 0);
    }
    void TearDown() override
    {
        close(keyboard_);
        close(terminal_);
    }

    // In the child process: a session of its own with the terminal as its controlling terminal.
    void become_terminal_session() const
    {
        if (setsid() < 0 || ioctl(terminal_, TIOCSCTTY, 0) != 0 || dup2(terminal_, STDIN_FILENO) < 0
            || dup2(terminal_, STDOUT_FILENO) < 0)
            std::_Exit(100);
    }
    void type(const std::string& keys) const
    {
        if (!keys.empty() && write(keyboard_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            std::_Exit(101);
    }

    int keyboard_ = -1;
    int terminal_ = -1;
    termios at_start_{};
};

// Fails the child process, saying why on its error output, where the death test shows it.
[[noreturn]] void child_fails(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::_Exit(1);
}

bool key_arrives_within(std::chrono::milliseconds limit)
{
    const steady::time_point start = steady::now();
    while (!key_waiting()) {
        if (since(start) > limit)
            return false;
        pause_ms(5);
    }
    return true;
}

struct typed_key_case {
    const char* legend;
    std::string typed;
    std::string rest_on_its_way; // bytes of the same key typed only after the key was seen
};

void PrintTo(const typed_key_case& each, std::ostream* out)
{
    *out << each.legend;
}

class typed_keys : public terminal_test, public testing::WithParamInterface<typed_key_case> { };

TEST_P(typed_keys, are_one_key_each_raise_no_signal_and_leave_nothing_behind)
{
    const typed_key_case& row = GetParam();
    EXPECT_EXIT(
        {
            become_terminal_session();
            prepare_console();
            type(row.typed);
            if (!key_arrives_within(2s))
                child_fails("the key was never seen as a key");
            type(row.rest_on_its_way);
            read_key();
            int left = -1;
            if (ioctl(STDIN_FILENO, FIONREAD, &left) != 0 || left != 0)
                child_fails("bytes of the key were left for whoever reads the terminal next");
            if (key_waiting())
                child_fails("one key was taken for two");
            if (stop_request_name() != nullptr)
                child_fails("the key raised a signal");
            type("q");
            if (!key_arrives_within(2s))
                child_fails("a later key was not a key of its own");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(posix, typed_keys,
    testing::Values(typed_key_case{"letter", "a", ""}, typed_key_case{"arrow", "\x1b[A", ""},
        typed_key_case{"function key", "\x1b[15~", ""}, typed_key_case{"non ASCII letter", "\xc3\xa9", ""},
        typed_key_case{"arrow split on its way", "\x1b", "[A"},
        typed_key_case{"letter split on its way", "\xe2\x82", "\xac"}, typed_key_case{"Ctrl C", "\x03", ""},
        typed_key_case{"Ctrl backslash", "\x1c", ""}, typed_key_case{"Ctrl Z", "\x1a", ""},
        typed_key_case{"Ctrl S", "\x13", ""}, typed_key_case{"Ctrl Q", "\x11", ""},
        typed_key_case{"Ctrl D", "\x04", ""}),
    name_from_legend());

TEST_F(terminal_test, ctrl_s_does_not_stop_the_output)
{
    EXPECT_EXIT(
        {
            become_terminal_session();
            prepare_console();
            type("\x13");
            if (!key_arrives_within(2s))
                child_fails("Ctrl+S was not a key");
            if (!write_console("1765637000 15012  1|\n", 21, 1000))
                child_fails("the output stopped after Ctrl+S");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_waiting(keyboard_).find("1765637000 15012  1|"), 0u);
}

struct way_out_case {
    const char* legend;
    int stop_signal; // 0: a key ends the run
};

class terminal_ways_out : public terminal_test, public testing::WithParamInterface<way_out_case> { };

// Every way out puts the terminal's settings back and throws away what was typed or pasted and
// not read, so that none of it runs as a command in the shell that reads the terminal next.
TEST_P(terminal_ways_out, put_the_terminal_settings_back_and_leave_nothing_typed_for_the_shell)
{
    const way_out_case& row = GetParam();
    EXPECT_EXIT(
        {
            become_terminal_session();
            prepare_console();
            termios during{};
            tcgetattr(STDIN_FILENO, &during);
            if ((during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) != 0 || (during.c_iflag & IXON) != 0)
                child_fails("the terminal was not set up for single keys");
            if (row.stop_signal != 0)
                std::raise(row.stop_signal);
            else
                type("k");
            read_key();
            type("echo PWNED\n"); // the end of a paste, after the key was taken
            std::exit(0);         // the logger's way out: return from main
        },
        testing::ExitedWithCode(0), "");
    int left = -1;
    ASSERT_EQ(ioctl(terminal_, FIONREAD, &left), 0) << std::strerror(errno);
    EXPECT_EQ(left, 0) << "bytes typed while the logger ran were left for the shell";
    termios after{};
    ASSERT_EQ(tcgetattr(terminal_, &after), 0);
    EXPECT_EQ(after.c_lflag, at_start_.c_lflag);
    EXPECT_EQ(after.c_iflag, at_start_.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], at_start_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], at_start_.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(posix, terminal_ways_out,
    testing::Values(way_out_case{"key", 0}, way_out_case{"SIGTERM", SIGTERM}, way_out_case{"SIGHUP", SIGHUP},
        way_out_case{"SIGUSR1", SIGUSR1}),
    name_from_legend());

// ---- Stop signals ---------------------------------------------------------------------------------

struct stop_signal_case {
    const char* legend;
    int signal_number;
};

class stop_signals : public testing::TestWithParam<stop_signal_case> { };

TEST_P(stop_signals, stand_for_a_waiting_key_end_a_wait_for_one_and_are_named)
{
    const stop_signal_case& row = GetParam();
    EXPECT_EXIT(
        {
            feed_standard_input("", false);
            prepare_console();
            const bool before = key_waiting();
            std::raise(row.signal_number);
            const bool after = key_waiting();
            read_key(); // would hang: the pipe stays open and empty
            const steady::time_point pause_start = steady::now();
            pause_ms(10'000);
            if (since(pause_start) > 5s)
                child_fails("the pause went on after the stop request");
            const char* name = stop_request_name();
            std::_Exit(!before && after && name != nullptr && std::strcmp(name, row.legend) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_P(stop_signals, stay_ignored_when_they_were_ignored_at_start)
{
    const stop_signal_case& row = GetParam();
    EXPECT_EXIT(
        {
            feed_standard_input("", false);
            std::signal(row.signal_number, SIG_IGN); // as `nohup` or a shell's background job has it
            prepare_console();
            std::raise(row.signal_number);
            std::_Exit(!key_waiting() && stop_request_name() == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Every signal whose default would end the process where it stands.
INSTANTIATE_TEST_SUITE_P(posix, stop_signals,
    testing::Values(stop_signal_case{"SIGINT", SIGINT}, stop_signal_case{"SIGTERM", SIGTERM},
        stop_signal_case{"SIGHUP", SIGHUP}, stop_signal_case{"SIGQUIT", SIGQUIT}, stop_signal_case{"SIGUSR1", SIGUSR1},
        stop_signal_case{"SIGUSR2", SIGUSR2}, stop_signal_case{"SIGXCPU", SIGXCPU},
        stop_signal_case{"SIGVTALRM", SIGVTALRM}, stop_signal_case{"SIGPROF", SIGPROF},
        stop_signal_case{"SIGIO", SIGIO}, stop_signal_case{"SIGPWR", SIGPWR}, stop_signal_case{"SIGSTKFLT", SIGSTKFLT},
        stop_signal_case{"SIGRTMIN+0", SIGRTMIN}, stop_signal_case{"SIGRTMIN+3", SIGRTMIN + 3},
        stop_signal_case{"SIGRTMIN+30", SIGRTMAX}),
    name_from_legend());

class signals_of_no_meaning : public testing::TestWithParam<stop_signal_case> { };

// Signals whose default would end the process (SIGALRM, SIGPIPE, SIGXFSZ) or pause it (SIGTSTP,
// SIGTTIN, SIGTTOU) but that mean nothing to a logger: the process goes on, and no stop is asked.
TEST_P(signals_of_no_meaning, neither_end_nor_pause_the_logger)
{
    const stop_signal_case& row = GetParam();
    EXPECT_EXIT(
        {
            feed_standard_input("", false);
            prepare_console();
            std::raise(row.signal_number);
            std::_Exit(!key_waiting() && stop_request_name() == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(posix, signals_of_no_meaning,
    testing::Values(stop_signal_case{"SIGALRM", SIGALRM}, stop_signal_case{"SIGPIPE", SIGPIPE},
        stop_signal_case{"SIGXFSZ", SIGXFSZ}, stop_signal_case{"SIGTSTP", SIGTSTP},
        stop_signal_case{"SIGTTIN", SIGTTIN}, stop_signal_case{"SIGTTOU", SIGTTOU}),
    name_from_legend());

TEST(stop_signal, the_first_one_names_the_stop)
{
    EXPECT_EXIT(
        {
            feed_standard_input("", false);
            prepare_console();
            std::raise(SIGHUP);
            std::raise(SIGTERM);
            const char* name = stop_request_name();
            std::_Exit(name != nullptr && std::strcmp(name, "SIGHUP") == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
