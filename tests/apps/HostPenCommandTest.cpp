// The host's pen commands against the real pen simulator when an answer does not come on time:
// a late answer is not taken for the next command's, and Ctrl-C during "pen await", just
// before its wait, or while the control socket takes no connection, says the command was
// interrupted. A simulator gone and started again is reached by the next command.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>

#include "apps/host/StopSignals.h"
#include "apps/trevlin/host/PenControl.h"
#include "tests/support/AirProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerWait.h"
#include "tests/support/PenSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using trevlin::host::PenControl;
using namespace std::chrono_literals;

class HostPenCommand : public testing::Test {
protected:
    void SetUp() override { startPen(); }

    void startPen() {
        pen_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{pf::test::PenSim::programPath(), "--air", air_.path(), "--kind", "quill",
                                     "--control", control_, "--log", home_.path() + "/pen.log"},
            ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        ASSERT_TRUE(pen_->waitForLine(ChildProcess::Stream::Out, "READY", pf::test::kPeerWait));
    }
    // Killed: its socket's path stays behind, refusing connections.
    void killPen() {
        ASSERT_EQ(::kill(pen_->pid(), SIGKILL), 0);
        ASSERT_TRUE(pen_->waitForExit(pf::test::kPeerWait));
        pen_.reset();
    }

    pf::test::TempHome home_;
    pf::test::AirProcess air_;
    const std::string control_ = home_.path() + "/pen.control";
    std::unique_ptr<ChildProcess> pen_;
};

// A control socket of the test's own, for what the simulator does not do on cue.
class ControlListener {
public:
    ControlListener(const std::string& path, int backlog) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0) {
            throw std::runtime_error("cannot listen at " + path);
        }
    }
    ~ControlListener() { ::close(fd_); }
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    // A connection, or -1 when none came within 30 s.
    int accept() const {
        pollfd readable{fd_, POLLIN, 0};
        return ::poll(&readable, 1, 30000) == 1 ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
    // One line from `fd` without its newline; empty when none came within 30 s.
    static std::string readLine(int fd) {
        std::string line;
        for (char c = 0; c != '\n';) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 30000) != 1 || ::read(fd, &c, 1) != 1) return {};
            if (c != '\n') line.push_back(c);
        }
        return line;
    }

private:
    int fd_ = -1;
};

// The simulator held still past the host's answer time, then going on: each later command
// gets its own answer. A Quill pen refuses a Kestrel pen's input, so an "ok" and an error
// taken one command late show as the wrong outcome.
TEST_F(HostPenCommand, ALateAnswerIsNotTakenForTheNextCommands) {
    PenControl pen(control_, 1);
    ASSERT_EQ(pen.setPressure(PenControl::Kind::Quill, 0), std::nullopt);

    ASSERT_EQ(::kill(pen_->pid(), SIGSTOP), 0);
    const auto late = pen.setPressure(PenControl::Kind::Quill, 100);
    ASSERT_EQ(::kill(pen_->pid(), SIGCONT), 0);
    ASSERT_TRUE(late);
    EXPECT_NE(late->find("did not answer"), std::string::npos) << *late;

    const auto refused = pen.setButton(PenControl::Kind::Kestrel, 1, true);
    ASSERT_TRUE(refused) << "the late ok was taken for this command's answer";
    EXPECT_NE(refused->find("unknown command"), std::string::npos) << *refused;
    EXPECT_EQ(pen.setPressure(PenControl::Kind::Quill, 0), std::nullopt);
}

// Ctrl-C while the pen's frame is awaited ends the run at once, and the wait is reported as
// interrupted rather than as a pen that did not answer.
TEST_F(HostPenCommand, CtrlCDuringPenAwaitIsReportedAsInterrupted) {
    const std::string script = home_.path() + "/await.script";
    std::ofstream(script) << "pen await NOTHING\nwait 30\n";
    ChildProcess app({TREVLIN_APP, "--home", home_.path() + "/app", "--air", air_.path(), "--pen-control", control_,
                      "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, "> pen await", 60s));
    ASSERT_EQ(::kill(app.pid(), SIGINT), 0);
    // Far less than the frame's time limit.
    const auto status = app.waitForStatus(20s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGINT);
    const std::string rest = app.readToEnd(ChildProcess::Stream::Out, 10s).value_or("<no end>");
    EXPECT_NE(rest.find("pen await: interrupted"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("did not answer"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("> wait"), std::string::npos) << rest;
}

// The simulator gone (killed, its socket left behind) and started again at the same path: the
// next command reaches the new one, whether the old socket's end was found by a command's
// send or while a command waited for its answer; without one there, the command says so.
TEST_F(HostPenCommand, AClosedControlSocketIsOpenedAgainByTheNextCommand) {
    PenControl pen(control_);
    ASSERT_EQ(pen.setPressure(PenControl::Kind::Quill, 0), std::nullopt);

    // Found by the send: the command goes to the new simulator at once.
    killPen();
    startPen();
    EXPECT_EQ(pen.setPressure(PenControl::Kind::Quill, 100), std::nullopt);

    killPen();
    const auto gone = pen.setPressure(PenControl::Kind::Quill, 0);
    ASSERT_TRUE(gone);
    EXPECT_NE(gone->find("no pen at " + control_), std::string::npos) << *gone;
    startPen();
    EXPECT_EQ(pen.setPressure(PenControl::Kind::Quill, 0), std::nullopt);
    killPen();

    // Found while waiting for the answer: a control socket that takes a command and closes,
    // then answers the next connection's.
    ::unlink(control_.c_str());
    ControlListener listener(control_, 4);
    auto peer = std::async(std::launch::async, [&listener] {
        const int first = listener.accept();
        const std::string taken = ControlListener::readLine(first);
        ::close(first);
        const int second = listener.accept();
        const std::string answered = ControlListener::readLine(second);
        const bool wrote = ::write(second, "ok\n", 3) == 3;
        ::close(second);
        return !taken.empty() && !answered.empty() && wrote;
    });
    const auto closed = pen.setPressure(PenControl::Kind::Quill, 100);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->find("closed"), std::string::npos) << *closed;
    EXPECT_EQ(pen.setPressure(PenControl::Kind::Quill, 0), std::nullopt);
    EXPECT_TRUE(peer.get());
}

// A connection to `path` that fills a queue of one: later connects are held until the test
// accepts.
int fillQueue(const std::string& path) {
    const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (filler < 0 || ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot fill the queue at " + path);
    }
    return filler;
}

// Ctrl-C while the host is held in its connect (the control socket's queue of connections is
// full and nobody accepts) ends the run at once and says the pen command was interrupted.
TEST(HostPenCommandStop, CtrlCWhileTheControlSocketTakesNoConnectionEndsTheRun) {
    pf::test::TempHome home;
    pf::test::AirProcess air;
    const std::string control = home.path() + "/pen.control";
    ControlListener listener(control, 0);
    const int filler = fillQueue(control);

    const std::string script = home.path() + "/await.script";
    std::ofstream(script) << "pen await NOTHING\nwait 30\n";
    ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--air", air.path(), "--pen-control", control,
                      "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, "> pen await", 60s));
    ASSERT_EQ(::kill(app.pid(), SIGINT), 0);
    // Far less than the frame's time limit.
    const auto status = app.waitForStatus(20s);
    ::close(filler);
    ASSERT_TRUE(status) << "the connect went on after Ctrl-C";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGINT);
    const std::string rest = app.readToEnd(ChildProcess::Stream::Out, 10s).value_or("<no end>");
    EXPECT_NE(rest.find("pen await: interrupted"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("> wait"), std::string::npos) << rest;
}

// With no stop signal, a control socket that never takes the connection fails the command
// after the answer time, saying so.
TEST(HostPenCommandStop, AControlSocketThatTakesNoConnectionFailsAfterTheAnswerTime) {
    pf::test::TempHome home;
    const std::string control = home.path() + "/pen.control";
    std::future<std::optional<std::string>> outcome;
    // Closed first: a connect still held then fails instead of keeping the test.
    ControlListener listener(control, 0);
    const int filler = fillQueue(control);
    outcome = std::async(std::launch::async, [&control] {
        PenControl pen(control, 1);
        return pen.setPressure(PenControl::Kind::Quill, 0);
    });
    const bool ended = outcome.wait_for(20s) == std::future_status::ready;
    ::close(filler);
    ASSERT_TRUE(ended) << "the connect was held past the answer time";
    const auto problem = outcome.get();
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "the pen at " + control + " took no connection in 1 s: its queue of connections stays full");
}

// Ctrl-C that came after the command was sent on an open connection and before its answer
// was awaited: the wait sees it at once instead of at the frame's time limit.
TEST_F(HostPenCommand, AStopSignalThatCameBeforeTheWaitEndsItAtOnce) {
    PenControl pen(control_);
    ASSERT_EQ(pen.setPressure(PenControl::Kind::Quill, 0), std::nullopt);
    trevlin::host::StopSignals signals([](int) {});
    ASSERT_EQ(::raise(SIGINT), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pen.awaitFrame("NOTHING"), std::optional<std::string>("interrupted"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(PenControl::kFrameWait));
}

} // namespace
