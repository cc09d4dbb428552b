// The host's pen commands against the real pen simulator when an answer does not come on time:
// a late answer is not taken for the next command's, and Ctrl-C during "pen await" says the
// wait was interrupted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>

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
    void SetUp() override {
        pen_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{pf::test::PenSim::programPath(), "--air", air_.path(), "--kind", "quill",
                                     "--control", control_, "--log", home_.path() + "/pen.log"},
            ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        ASSERT_TRUE(pen_->waitForLine(ChildProcess::Stream::Out, "READY", pf::test::kPeerWait));
    }

    pf::test::TempHome home_;
    pf::test::AirProcess air_;
    const std::string control_ = home_.path() + "/pen.control";
    std::unique_ptr<ChildProcess> pen_;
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
    // A signal just before the host starts waiting for the answer is only seen once the wait
    // ends: a second one, a moment later, comes during it.
    std::optional<int> status;
    for (int tries = 0; tries < 10 && !status; ++tries) {
        ASSERT_EQ(::kill(app.pid(), SIGINT), 0);
        status = app.waitForStatus(1s);
    }
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGINT);
    const std::string rest = app.readToEnd(ChildProcess::Stream::Out, 10s).value_or("<no end>");
    EXPECT_NE(rest.find("pen await: interrupted"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("did not answer"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("> wait"), std::string::npos) << rest;
}

} // namespace
