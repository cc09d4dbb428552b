#pragma once
// The trevlin program reading its commands from a pipe the test holds, so that it stays until
// the test has seen what it waits for and tells it to quit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace pf::test {

class PipedApp {
public:
    // Runs trevlin --home `home` with `options`.
    PipedApp(const std::string& home, const std::vector<std::string>& options) : fifo_(home + "/commands") {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Read and write: opening does not wait for the app, and it sees no end until we close.
        fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the command pipe");
        std::vector<std::string> argv{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", fifo_, TREVLIN_APP,
                                      "--home", home};
        argv.insert(argv.end(), options.begin(), options.end());
        app_ = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    }
    ~PipedApp() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(fifo_.c_str());
    }
    PipedApp(const PipedApp&) = delete;
    PipedApp& operator=(const PipedApp&) = delete;

    void send(const std::string& lines) {
        if (::write(fd_, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
            throw std::runtime_error("cannot write to the command pipe");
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
    std::string fifo_;
    int fd_ = -1;
    std::unique_ptr<ChildProcess> app_;
};

} // namespace pf::test
