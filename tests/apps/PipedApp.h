#pragma once
// The trevlin program reading its commands from a pipe the test holds, so that it stays until
// the test has seen what it waits for and tells it to quit.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace pf::test {

class PipedApp {
public:
    // How long the app may take to open its end of the pipe.
    static constexpr std::chrono::seconds kOpenLimit{30};

    // Runs trevlin --home `home` with `options`.
    PipedApp(const std::string& home, const std::vector<std::string>& options) : fifo_(home + "/commands") {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        try {
            std::vector<std::string> argv{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", fifo_,
                                          TREVLIN_APP, "--home", home};
            argv.insert(argv.end(), options.begin(), options.end());
            app_ = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
            fd_ = openOnceRead(fifo_);
        } catch (...) {
            ::unlink(fifo_.c_str());
            throw;
        }
    }
    ~PipedApp() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(fifo_.c_str());
    }
    PipedApp(const PipedApp&) = delete;
    PipedApp& operator=(const PipedApp&) = delete;

    void send(const std::string& lines) {
        // An app that has ended leaves no reader: the write fails with EPIPE instead of
        // ending the test program with SIGPIPE.
        sigset_t pipe, before;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &before);
        const ssize_t written = ::write(fd_, lines.data(), lines.size());
        if (written < 0 && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
            const timespec now{};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (written != static_cast<ssize_t>(lines.size())) throw std::runtime_error("cannot write to the command pipe");
    }
    // Quits the app: what it printed, and its exit status.
    std::pair<std::string, int> quit() {
        using namespace std::chrono_literals;
        send("quit\n");
        ::close(fd_);
        fd_ = -1;
        auto out = app_->readToEnd(ChildProcess::Stream::Out, 60s);
        return {out.value_or("<no end>"), app_->waitForExit(10s).value_or(-1)};
    }

private:
    // A pipe drops what it holds when its last writer closes before anyone has opened it
    // to read. Opening for writing alone returns once the app's end is open, and from then
    // on every line written waits in the pipe for the app.
    static int openOnceRead(const std::string& fifo) {
        auto opened = std::async(std::launch::async, [fifo] {
            int fd;
            do fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
            return fd;
        });
        if (opened.wait_for(kOpenLimit) != std::future_status::ready) {
            // Nobody came: a reader of our own lets the waiting open return.
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int fd = opened.get();
            if (fd >= 0) ::close(fd);
            if (reader >= 0) ::close(reader);
            throw std::runtime_error("the app has not opened its command pipe");
        }
        const int fd = opened.get();
        if (fd < 0) throw std::runtime_error("cannot open the command pipe");
        return fd;
    }

    std::string fifo_;
    int fd_ = -1;
    std::unique_ptr<ChildProcess> app_;
};

} // namespace pf::test
