#pragma once
// A test peer run as a real child process, on plain POSIX (no run loop, no platform sockets).
//
// ChildProcess starts a program and owns it until it is reaped: its destructor sends SIGTERM,
// waits a bounded time, then SIGKILL, and reaps. The child also gets SIGTERM if the thread that
// started it dies first. Every wait takes a deadline. Use it from one thread.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pf::test {

class ChildProcess final {
public:
    enum class Output { Inherit, Capture, Discard };
    enum class Stream { Out, Err };

    // Starts argv[0] (a path, or a name looked up in PATH) with argv as its arguments.
    // Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, Output out, Output err);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The first whole line of a captured stream containing `fragment`, without its newline;
    // earlier lines are consumed. Nothing when the stream ends or the time runs out first.
    std::optional<std::string> waitForLine(Stream stream, const std::string& fragment,
                                           std::chrono::milliseconds timeout);
    // Everything a captured stream still delivers until it ends; nothing when the time runs out.
    std::optional<std::string> readToEnd(Stream stream, std::chrono::milliseconds timeout);
    // The exit status (128 + signal number when killed by a signal), once the child has
    // ended; nothing when it is still running after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // The raw wait status (WIFSIGNALED, WTERMSIG, WCOREDUMP ...), which tells a death by a
    // signal apart from an exit with 128 + its number; nothing while still running.
    std::optional<int> waitForStatus(std::chrono::milliseconds timeout);

private:
    struct Pipe {
        int fd = -1;
        bool ended = false;
        std::string buffer;
    };
    // Reads what arrives on the pipe within the time left; false at its end or the deadline.
    bool readMore(Pipe& pipe, std::chrono::steady_clock::time_point deadline);
    Pipe& pipeFor(Stream stream);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
    int rawStatus_ = 0;
    Pipe out_;
    Pipe err_;
};

// Runs `body` in a forked child switched to user and group 65534 (nobody), for what another
// user of the machine meets; needs root. The child's exit status (what `body` returned; 3 when
// the switch failed), or nothing when it is still running after `timeout` (it is then killed).
std::optional<int> exitStatusAsNobody(const std::function<int()>& body, std::chrono::milliseconds timeout);

// Waits until fd is readable or the deadline passes; true when readable (or at its end).
// Throws std::runtime_error when poll fails.
bool pollReadable(int fd, std::chrono::steady_clock::time_point deadline);

} // namespace pf::test
