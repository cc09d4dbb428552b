/*
 * Starts programs with fork and exec, reads their captured output by line or to the end, and reaps
 * them. Output and process end are both awaited with poll, the latter through a pidfd, which
 * becomes readable when the process ends. A deadline is fixed when a wait begins, so many small
 * reads cannot stretch it. Once the child is reaped its status is kept, and later waits and the
 * destructor go by that instead of using a pid the kernel may have given away again.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pf::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kEndTimeout{5000};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Clamped at 0 because poll takes a negative time-out as "wait forever". With 0 it still checks
// once, so data that is already there is found after the deadline.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool pollReadable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, remainingMs(deadline));
        // A hang-up counts as well as data; the read that follows then returns 0 and reports the
        // end.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) fail("poll");
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Output out, Output err) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray write end
    // would keep the reader from ever seeing the end of the stream. dup2 clears the flag on the
    // child's copies.
    if (out == Output::Capture && ::pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe2");
    if (err == Output::Capture && ::pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe2");
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) fail("open /dev/null");

    // Built before the fork, since the child may not allocate memory. The pointers lead into
    // argv's own strings, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // For Inherit the descriptor is duplicated onto itself, which leaves it as it was.
        // Standard input is /dev/null in each case.
        const int outFd = out == Output::Capture ? outPipe[1] : out == Output::Discard ? devNull : 1;
        const int errFd = err == Output::Capture ? errPipe[1] : err == Output::Discard ? devNull : 2;
        if (::dup2(devNull, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(devNull);
    // The parent gives up its write ends, or its reads would never return 0 after the child has
    // ended.
    if (out == Output::Capture) {
        ::close(outPipe[1]);
        out_.fd = outPipe[0];
    }
    if (err == Output::Capture) {
        ::close(errPipe[1]);
        err_.fd = errPipe[0];
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) fail("pidfd_open");
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(pid_, SIGTERM);
        if (!waitForExit(kEndTimeout)) {
            ::kill(pid_, SIGKILL);
            waitForExit(kEndTimeout);
        }
    }
    for (int fd : {out_.fd, err_.fd, pidfd_})
        if (fd >= 0) ::close(fd);
}

ChildProcess::Pipe& ChildProcess::pipeFor(Stream stream) {
    Pipe& pipe = stream == Stream::Out ? out_ : err_;
    if (pipe.fd < 0) throw std::logic_error("that stream of the child is not captured");
    return pipe;
}

bool ChildProcess::readMore(Pipe& pipe, Clock::time_point deadline) {
    if (!pollReadable(pipe.fd, deadline)) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(pipe.fd, chunk, sizeof chunk);
        if (n > 0) {
            pipe.buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            // False alone may also mean that the deadline passed; this flag is how readToEnd tells
            // the two apart.
            pipe.ended = true;
            return false;
        }
        if (errno != EINTR) fail("read from child");
    }
}

std::optional<std::string> ChildProcess::waitForLine(Stream stream, const std::string& fragment,
                                                     milliseconds timeout) {
    Pipe& pipe = pipeFor(stream);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t newline;
        // Lines already buffered are searched before more is read. With "a\nREADY 1\nb" and the
        // fragment "READY ", this returns "READY 1" and leaves "b" for the next call. A last piece
        // without a newline is never matched.
        while ((newline = pipe.buffer.find('\n')) != std::string::npos) {
            std::string line = pipe.buffer.substr(0, newline);
            pipe.buffer.erase(0, newline + 1);
            if (line.find(fragment) != std::string::npos) return line;
        }
        if (!readMore(pipe, deadline)) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::readToEnd(Stream stream, milliseconds timeout) {
    Pipe& pipe = pipeFor(stream);
    const auto deadline = Clock::now() + timeout;
    while (readMore(pipe, deadline)) {
    }
    // On a time-out the buffer is left alone, so a later call still returns what has arrived so
    // far.
    if (!pipe.ended) return std::nullopt;
    return std::exchange(pipe.buffer, {});
}

std::optional<int> ChildProcess::waitForExit(milliseconds timeout) {
    if (status_) return status_;
    if (!pollReadable(pidfd_, Clock::now() + timeout)) return std::nullopt;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    rawStatus_ = raw;
    // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::optional<int> ChildProcess::waitForStatus(milliseconds timeout) {
    if (!waitForExit(timeout)) return std::nullopt;
    return rawStatus_;
}

std::optional<int> exitStatusAsNobody(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(body());
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        fail("pidfd_open");
    }
    const bool ended = pollReadable(pidfd, Clock::now() + timeout);
    ::close(pidfd);
    // Killing first keeps the waitpid below from blocking on a body that runs on; the child is
    // reaped in either case.
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace pf::test
