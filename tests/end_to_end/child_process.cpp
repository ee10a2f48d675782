// Starting, watching and ending the logger process; see child_process.h.
#include "end_to_end/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

extern char** environ;

namespace end_to_end {

namespace {

constexpr auto grace_period = 2s;
constexpr int poll_slice_ms = 20;

[[noreturn]] void fail_setup(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_close_on_exec(int fd)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// The parent's environment with DRDAQ_SIM and the `extra` entries in place of its own, as
// "NAME=value" strings.
std::vector<std::string> environment_with(const std::string& scenario, const std::vector<std::string>& extra)
{
    std::vector<std::string> replacing = extra;
    replacing.push_back("DRDAQ_SIM=" + scenario);
    const auto replaced = [&replacing](const char* entry) {
        for (const std::string& each : replacing) {
            const std::size_t name_end = each.find('=') + 1;
            if (std::strncmp(entry, each.c_str(), name_end) == 0)
                return true;
        }
        return false;
    };
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced(*entry))
            variables.emplace_back(*entry);
    variables.insert(variables.end(), replacing.begin(), replacing.end());
    return variables;
}

// In the new process, on its terminal, before the program starts: a child in a process group of
// its own takes the terminal's foreground, as a shell does once it has started a job with `&`, and
// waits; at SIGUSR1 it hands the foreground back, as `fg` does. It ends with the program. Returns
// once the stand-in holds the foreground. Only plain system calls: this runs between fork and exec.
void hand_foreground_to_a_stand_in()
{
    const pid_t program = getpid();
    sigset_t handover;
    sigemptyset(&handover);
    sigaddset(&handover, SIGUSR1);
    sigprocmask(SIG_BLOCK, &handover, nullptr);
    const pid_t stand_in = fork();
    if (stand_in < 0)
        _exit(126);
    if (stand_in == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != program)
            _exit(0);
        signal(SIGTTOU, SIG_IGN); // a background group may then still set the foreground
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        for (;;) {
            int received = 0;
            if (sigwait(&handover, &received) == 0 && received == SIGUSR1)
                tcsetpgrp(STDIN_FILENO, program);
        }
    }
    sigprocmask(SIG_UNBLOCK, &handover, nullptr);
    while (tcgetpgrp(STDIN_FILENO) == program)
        usleep(1000);
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

child_process::child_process(const launch_options& options)
{
    // Everything the new process needs is prepared before the fork: after it, only plain system calls.
    std::vector<std::string> argument_strings{options.program.string()};
    argument_strings.insert(argument_strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment_strings = environment_with(options.scenario, options.environment);
    std::vector<char*> argv = pointers_to(argument_strings);
    std::vector<char*> envp = pointers_to(environment_strings);
    const std::string directory = options.working_directory.string();

    int child_output = -1; // the pipe's writing end
    if (options.on_terminal && options.standard_output)
        throw std::invalid_argument("a program on a terminal writes to the terminal");
    if (options.standard_output) {
        child_output = *options.standard_output;
    } else if (options.on_terminal) {
        if (openpty(&output_fd_, &terminal_fd_, nullptr, nullptr, nullptr) != 0)
            fail_setup("openpty");
        set_close_on_exec(output_fd_);
        set_close_on_exec(terminal_fd_);
        // A terminal as an operator's would be, but with output processing off so the test sees
        // exactly the bytes the program writes.
        termios settings{};
        if (tcgetattr(terminal_fd_, &settings) != 0)
            fail_setup("tcgetattr");
        settings.c_lflag |= ICANON | ECHO | ISIG;
        if (options.in_background)
            settings.c_lflag |= TOSTOP;
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        if (tcsetattr(terminal_fd_, TCSANOW, &settings) != 0 || tcgetattr(terminal_fd_, &settings_at_start_) != 0)
            fail_setup("tcsetattr");
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            fail_setup("pipe2");
        output_fd_ = ends[0];
        child_output = ends[1];
    }

    pid_ = fork();
    if (pid_ < 0) {
        if (child_output >= 0 && !options.standard_output)
            close(child_output);
        fail_setup("fork");
    }
    if (pid_ == 0) {
        if (options.on_terminal) {
            if (login_tty(terminal_fd_) != 0)
                _exit(126);
            if (options.in_background)
                hand_foreground_to_a_stand_in();
        } else {
            const int null_input = open("/dev/null", O_RDONLY);
            if (null_input < 0 || dup2(null_input, STDIN_FILENO) < 0 || dup2(child_output, STDOUT_FILENO) < 0
                || dup2(child_output, STDERR_FILENO) < 0)
                _exit(126);
            setsid(); // no controlling terminal: like a service
        }
        for (const int signal_number : options.ignored_signals)
            signal(signal_number, SIG_IGN);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        static const char message[] = "end-to-end test: cannot execute the logger\n";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }

    if (child_output >= 0 && !options.standard_output)
        close(child_output);
    // The terminal holds this until the program reads it, as it would a key pressed during start-up.
    if (!options.early_input.empty())
        for (const char key : options.early_input)
            send_key(key);
}

child_process::~child_process()
{
    stop();
    if (output_fd_ >= 0)
        close(output_fd_);
    if (terminal_fd_ >= 0)
        close(terminal_fd_);
}

// Ends a process that is still running: SIGTERM, a grace period, then SIGKILL; always reaped.
void child_process::stop()
{
    if (pid_ <= 0 || wait_status_)
        return;
    kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + grace_period;
    while (!reap(WNOHANG) && std::chrono::steady_clock::now() < give_up) {
        collect_output(poll_slice_ms);
    }
    if (!wait_status_) {
        kill(pid_, SIGKILL);
        reap(0);
    }
}

bool child_process::reap(int flags)
{
    if (wait_status_)
        return true;
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid_, &status, flags);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid_) {
        wait_status_ = status;
        return true;
    }
    if (reaped < 0) { // not our child any more: nothing left to wait for
        wait_status_ = -1;
        return true;
    }
    return false;
}

void child_process::collect_output(int timeout_ms)
{
    if (output_fd_ < 0) { // the test reads the output itself: only the wait is left to do
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    pollfd readable{output_fd_, POLLIN, 0};
    while (poll(&readable, 1, timeout_ms) > 0) {
        if ((readable.revents & POLLIN) == 0)
            return; // hang-up or error with nothing left to read
        char buffer[4096];
        const ssize_t got = read(output_fd_, buffer, sizeof buffer);
        if (got <= 0)
            return;
        output_.append(buffer, static_cast<std::size_t>(got));
        timeout_ms = 0; // take whatever else is already there, then return
    }
}

bool child_process::read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done(output_))
            return true;
        if (reap(WNOHANG)) {
            collect_output(0); // whatever it wrote before exiting
            return done(output_);
        }
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        collect_output(poll_slice_ms);
    }
}

bool child_process::read_until_text(const std::string& text, std::chrono::milliseconds limit)
{
    return read_until([&text](const std::string& output) { return output.find(text) != std::string::npos; }, limit);
}

void child_process::send_key(char key)
{
    send_keys(std::string(1, key));
}

void child_process::send_keys(const std::string& bytes)
{
    ASSERT_GE(terminal_fd_, 0) << "keys can only be typed on the terminal";
    ssize_t written;
    do {
        written = write(output_fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    ASSERT_EQ(written, static_cast<ssize_t>(bytes.size())) << "typing a key on the terminal: " << std::strerror(errno);
}

void child_process::pause_terminal_output(bool paused)
{
    ASSERT_GE(terminal_fd_, 0) << "only a terminal's output can be paused";
    ASSERT_EQ(tcflow(terminal_fd_, paused ? TCOOFF : TCOON), 0)
        << (paused ? "stopping" : "restarting") << " the terminal's output: " << std::strerror(errno);
}

void child_process::discard_typed_input()
{
    ASSERT_GE(terminal_fd_, 0) << "only a terminal's input can be discarded";
    ASSERT_EQ(tcflush(terminal_fd_, TCIFLUSH), 0) << std::strerror(errno);
}

void child_process::bring_to_foreground()
{
    ASSERT_GE(output_fd_, 0);
    const pid_t foreground = tcgetpgrp(output_fd_);
    ASSERT_GT(foreground, 0) << "the terminal's foreground: " << std::strerror(errno);
    if (foreground != pid_) {
        ASSERT_EQ(kill(foreground, SIGUSR1), 0) << "the stand-in for the shell: " << std::strerror(errno);
    }
}

int child_process::bytes_left_on_terminal() const
{
    int waiting = -1;
    EXPECT_EQ(ioctl(terminal_fd_, FIONREAD, &waiting), 0) << "FIONREAD on the terminal: " << std::strerror(errno);
    return waiting;
}

void child_process::send_signal(int signal_number)
{
    ASSERT_FALSE(wait_status_.has_value()) << "the logger had already exited before signal " << signal_number;
    ASSERT_EQ(kill(pid_, signal_number), 0) << std::strerror(errno);
}

std::optional<int> child_process::wait_exit(std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= give_up)
            return std::nullopt;
        collect_output(poll_slice_ms);
    }
    collect_output(0);
    return wait_status_;
}

termios child_process::terminal_settings() const
{
    termios settings{};
    EXPECT_EQ(tcgetattr(terminal_fd_, &settings), 0) << std::strerror(errno);
    return settings;
}

int exit_code(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        ADD_FAILURE() << "the logger was killed by signal " << WTERMSIG(wait_status);
    else
        ADD_FAILURE() << "the logger ended with wait status " << wait_status;
    return -1;
}

} // namespace end_to_end
