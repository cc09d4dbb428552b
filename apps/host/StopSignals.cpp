#include "apps/host/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace trevlin::host {

namespace {

// A closed terminal or a closed output (a pipe's reader gone) ends the run as a stop does:
// by default they would kill it before the run's settings are written.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::atomic<int> writeEnd{-1};
std::atomic<int> readEnd{-1};

void onSignal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    // A full pipe already holds a stop: this one adds nothing.
    [[maybe_unused]] const auto written = ::write(writeEnd.load(), &number, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> stop) : stop_(std::move(stop)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the stop signals");
    writeEnd = pipe_[1];
    readEnd = pipe_[0];
    source_ = pf::RunLoop::main().addSource(pipe_[0], pf::RunLoop::FdEvent::Read, [this] { readSignal(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
    for (const int signal : kSignals) ::signal(signal, SIG_DFL);
    writeEnd = -1;
    readEnd = -1;
    pf::RunLoop::main().removeSource(source_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

int StopSignals::pendingFd() { return readEnd.load(); }

void StopSignals::readSignal() {
    char number = 0;
    if (::read(pipe_[0], &number, 1) == 1) stop_(number);
}

} // namespace trevlin::host
