// A crash and the launch after it, each a child process with the real start-up: the first
// starts the analytics with crash reporting and dies of a fault; the second finds the crash
// log, reports the former session as crashed with the log inside, and purges the log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "analytics/Source/TallyKLCrashReporter.h"
#include "analytics/Tally.h"
#include "analytics/TallyImpl.h"
#include "platform/crashtime/DeliberateFault.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/CrashLogText.h"
#include "tests/analytics/TallyTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace tally {
namespace {

constexpr const char* kUrlVariable = "TALLY_NEXT_LAUNCH_URL";
constexpr const char* kHoldVariable = "TALLY_NEXT_LAUNCH_HOLD";  // a FIFO the relaunch waits on

void startAnalytics() {
    Tally::setServerURL(std::getenv(kUrlVariable));
    TallyKLCrashReporter::install();
    Tally::setCrashReportingEnabled(true);
    Tally::startSession(test::kApiKey);
    // The session is on disk once the queue ran what start-up gave it.
    TallyImpl::instance()->answer<bool>([](const TallySession&) { return true; });
}

TEST(TallyCrashNextLaunchChildProcess, CrashAfterStart) {
    startAnalytics();
    pf::raiseDeliberateFault(SIGSEGV);
}

TEST(TallyCrashNextLaunchChildProcess, Relaunch) {
    startAnalytics();
    // Uploads run on the main loop: it runs until the test, done reading what the server
    // got, closes its end of the FIFO.
    const int hold = ::open(std::getenv(kHoldVariable), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    bool released = false;
    auto& loop = pf::RunLoop::main();
    const auto source = loop.addSource(hold, pf::RunLoop::FdEvent::Read, [&] {
        char byte;
        if (::read(hold, &byte, 1) <= 0) released = true;
    });
    pf::test::runUntil([&] { return released; }, std::chrono::seconds(60));
    loop.removeSource(source);
    ::close(hold);
}

class TallyCrashNextLaunchTest : public ::testing::Test, protected test::TallyFixture {
protected:
    std::unique_ptr<pf::test::ChildProcess> launch(const std::string& body) {
        return std::make_unique<pf::test::ChildProcess>(
            std::vector<std::string>{"/proc/self/exe", "--gtest_filter=TallyCrashNextLaunchChildProcess." + body},
            pf::test::ChildProcess::Output::Discard, pf::test::ChildProcess::Output::Discard);
    }
};

TEST_F(TallyCrashNextLaunchTest, TheFormerSessionIsReportedCrashedWithItsLog) {
    pf::test::ScopedEnv home("TREVLIN_HOME", home_.path().c_str());
    pf::test::ScopedEnv url(kUrlVariable, server_.httpUrl("/report").c_str());
    pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:use_sigaltstack=0");
    const std::string fifo = home_.path() + "/hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pf::test::ScopedEnv hold(kHoldVariable, fifo.c_str());

    const auto crashed = launch("CrashAfterStart")->waitForStatus(std::chrono::seconds(60));
    ASSERT_TRUE(crashed);
    ASSERT_TRUE(WIFSIGNALED(*crashed));
    EXPECT_EQ(WTERMSIG(*crashed), SIGSEGV);
    const std::string logPath = TallyKLCrashReporter().crashReportPath();  // the children's, in the same home
    const auto log = pf::FileUtil::readFile(logPath);
    ASSERT_TRUE(log) << logPath;

    auto relaunch = launch("Relaunch");
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // until the relaunch is up
    // The relaunch may send more than one report, over connections of its own and in any
    // order: read each arrival until one carries the crash log.
    std::optional<pf::Array> reports;
    const pf::Value* crashReport = nullptr;
    while (!crashReport && server_.waitFor("/report", std::chrono::seconds(30))) {
        reports = pf::test::receivedTallyReports(server_);
        if (!reports) break;
        for (const auto& report : *reports)
            for (const auto& session : *report["sessions"].asArray())
                for (const auto& error : *session["errors"].asArray())
                    if (error["type"].integerValue() == 3) crashReport = &error["report"];
    }
    ::close(writer);
    relaunch->waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(reports);
    ASSERT_NE(crashReport, nullptr) << "no session came with a crash log";
    EXPECT_EQ(*crashReport, pf::Value(test::hexOf(pf::stringFromData(*log))));
    EXPECT_FALSE(pf::FileUtil::fileExists(logPath));
}

} // namespace
} // namespace tally
