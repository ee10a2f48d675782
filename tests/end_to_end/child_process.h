// The logger run as a separate process, the way an operator or a service manager runs it: either
// on a pseudo-terminal (its keyboard and console) or with standard input from /dev/null and its
// output into a pipe (read here, or one the test reads itself). Every wait has a deadline, and the
// process is killed and reaped whatever way the test leaves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

namespace end_to_end {

using namespace std::chrono_literals;

struct launch_options {
    std::filesystem::path program;
    std::filesystem::path working_directory;
    std::string scenario;               // the simulated unit's DRDAQ_SIM
    std::vector<std::string> arguments; // after the program name
    // "NAME=value" entries set in the new process's environment, replacing the test's own.
    std::vector<std::string> environment;
    bool on_terminal = true; // false: stdin is /dev/null, stdout and stderr a pipe
    // On the terminal, but as a job a shell started with `&`: a stand-in for the shell, in a process
    // group of its own, holds the terminal's foreground, and the terminal stops a background job
    // that writes to it (`stty tostop`). bring_to_foreground() hands the terminal over, as `fg` does.
    bool in_background = false;
    // Without a terminal: stdout and stderr go to this descriptor instead of a pipe read here, and
    // output() stays empty; the test reads it (or leaves it unread) itself.
    std::optional<int> standard_output;
    // Signals set to be ignored in the new process before the program starts, as `nohup` does.
    std::vector<int> ignored_signals;
    std::string early_input; // typed on the terminal as soon as the process exists
    // RLIMIT_FSIZE set in the new process before the program starts: how far any file it writes
    // may grow, as a quota or a resource limit set by a service manager would have it.
    std::optional<rlim_t> file_size_limit;
};

class child_process {
public:
    explicit child_process(const launch_options& options);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Everything the process has written so far. On the terminal the output processing is off,
    // so line ends arrive as the program wrote them.
    const std::string& output() const { return output_; }

    // Collects output until `done(output())` holds (true), the process has exited without it
    // holding, or `limit` has passed (false).
    bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 20s);
    bool read_until_text(const std::string& text, std::chrono::milliseconds limit = 20s);

    // Types one key on the terminal; `send_keys` types the bytes of one key that arrives as
    // several (an arrow, a non-ASCII letter) in one piece, as a terminal delivers them.
    void send_key(char key);
    void send_keys(const std::string& bytes);
    void send_signal(int signal_number);

    // Stops or restarts the terminal's output (tcflow TCOOFF / TCOON), as a paused terminal does:
    // while stopped, whatever the program writes to it waits.
    void pause_terminal_output(bool paused);
    // Throws away what was typed on the terminal and not read, as a shell reading it would.
    void discard_typed_input();
    // Gives the terminal's foreground to the program, as `fg` does for a background job.
    void bring_to_foreground();
    // How many typed bytes wait on the terminal unread: what the shell would read next.
    int bytes_left_on_terminal() const;

    // Waits for the process to end, collecting its output; its wait status, or nothing if it is
    // still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);

    // The terminal's current settings, as the program left them (the test keeps its own
    // descriptor of the terminal, so they can be read after the process has gone).
    termios terminal_settings() const;
    const termios& settings_at_start() const { return settings_at_start_; }

    pid_t pid() const { return pid_; }

private:
    // Reads what is waiting, waiting at most `timeout_ms` for something to arrive.
    void collect_output(int timeout_ms);
    bool reap(int flags);
    void stop();

    pid_t pid_ = -1;
    int output_fd_ = -1;   // terminal master or the pipe's reading end
    int terminal_fd_ = -1; // the terminal's slave end, kept to read its settings
    termios settings_at_start_{};
    std::optional<int> wait_status_;
    std::string output_;
};

// The exit status of a wait status from a normal exit; -1 (and a failure message) otherwise.
int exit_code(int wait_status);

} // namespace end_to_end
