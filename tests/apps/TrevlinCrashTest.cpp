// The shipped app crashing on purpose ("crash SIGNAL") and launched again: the crash reporter
// the analytics switch enables leaves its log, and the next launch takes it up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "analytics/Source/TallyKLCrashReport.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;

// Both launches of a test share one home, which is how the second finds what the first left
// behind.
class TrevlinCrashTest : public testing::Test {
protected:
    TrevlinCrashTest() { pf::test::rememberNobody(); }
    struct Run {
        std::string out;
        // The undecoded wait status, to be taken apart with the W... macros. The -1 used when
        // there is none has 127 in its low seven bits, so it counts neither as an exit nor as
        // death by a signal, and checks for either fail.
        int rawStatus = -1;
    };
    Run runScript(const std::string& script) {
        const std::string path = home.path() + "/crash.script";
        std::ofstream(path) << script;
        // The sanitizers' handlers stay out of the way of the app's own.
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:use_sigaltstack=0");
        // Started while the ScopedEnv above is still alive, since a child takes its environment at
        // launch.
        ChildProcess app({TREVLIN_APP, "--home", home.path(), "--script", path}, ChildProcess::Output::Capture,
                         ChildProcess::Output::Discard);
        Run result;
        // Output is read to its end before the status is asked for: a child blocked on a full pipe
        // would never exit.
        result.out = app.readToEnd(ChildProcess::Stream::Out, 60s).value_or("<no end>");
        result.rawStatus = app.waitForStatus(10s).value_or(-1);
        return result;
    }
    // The one pending crash log under the home (the reporter's folder is named after the app).
    std::optional<std::string> pendingLog() const {
        const std::string data = home.path() + "/Library/Caches/" + tally::TallyKLCrashReporter::kDataDirectoryName;
        // No readable data folder means that nothing is pending, the same answer as folders
        // without a log. The app's folder name is not assumed; each entry is tried and the first
        // log found is returned.
        const auto apps = pf::FileUtil::contentsOfDirectory(data);
        if (!apps) return std::nullopt;
        for (const auto& app : *apps) {
            const std::string log = data + "/" + app + "/" + tally::TallyKLCrashReporter::kPendingReportName;
            if (pf::FileUtil::fileExists(log)) return log;
        }
        return std::nullopt;
    }

    pf::test::TempHome home;
};

TEST_F(TrevlinCrashTest, TheAppCrashesForRealAndTheNextLaunchTakesTheLogUp) {
    const Run crashed = runScript("crash SIGSEGV\n");
    EXPECT_NE(crashed.out.find("crash: SIGSEGV"), std::string::npos) << crashed.out;
    // The process must die of the signal itself. A reporter that caught it and then called exit
    // would leave a log but fail here.
    ASSERT_TRUE(WIFSIGNALED(crashed.rawStatus)) << crashed.rawStatus;
    EXPECT_EQ(WTERMSIG(crashed.rawStatus), SIGSEGV);

    const auto log = pendingLog();
    ASSERT_TRUE(log);
    struct stat info{};
    ASSERT_EQ(::stat(log->c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 lets only the owner read
    // or write the log.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto bytes = pf::FileUtil::readFile(*log);
    ASSERT_TRUE(bytes);
    pf::Error error;
    const auto report = tally::TallyKLCrashReport::initWithData(*bytes, &error);
    ASSERT_TRUE(report) << error.localizedDescription();
    EXPECT_EQ(report->signalInfo().name, "SIGSEGV");
    ASSERT_TRUE(report->processInfo());
    EXPECT_NE(report->processInfo()->processPath.value_or("").find("trevlin"), std::string::npos);
    // The loop skips threads not marked as crashed, so without this flag a report that marked none
    // would pass unchecked.
    bool crashedThread = false;
    for (const auto& thread : report->threads()) {
        if (!thread.crashed) continue;
        crashedThread = true;
        EXPECT_EQ(thread.registers.size(), 18u);
        ASSERT_GE(thread.stackFrames.size(), 3u);
        // Frame 1, one step up from where the thread stopped, must fall inside the app's own
        // executable. That takes both a correct stack walk and a correct list of loaded images;
        // the image is recognised by its name being the process path.
        const auto* image = report->imageForAddress(thread.stackFrames[1].instructionPointer);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->imageName, report->processInfo()->processPath.value_or(""));
    }
    EXPECT_TRUE(crashedThread);

    // The same home with a harmless script: this launch must end normally with status 0, and the
    // log that was pending before it must be gone.
    const Run relaunched = runScript("wait 1\n");
    EXPECT_TRUE(WIFEXITED(relaunched.rawStatus) && WEXITSTATUS(relaunched.rawStatus) == 0) << relaunched.out;
    EXPECT_FALSE(pendingLog()) << "the relaunch left the crash log pending";
}

TEST_F(TrevlinCrashTest, AnUnknownSignalIsRefusedAndTheAppGoesOn) {
    const Run refused = runScript("crash SIGUSR1\n");
    EXPECT_NE(refused.out.find("crash: SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP or exception, got: SIGUSR1"),
              std::string::npos)
        << refused.out;
    // A refused command ends the run through an ordinary exit with status 1. No signal was raised,
    // so there must be no log either.
    ASSERT_TRUE(WIFEXITED(refused.rawStatus));
    EXPECT_EQ(WEXITSTATUS(refused.rawStatus), 1);
    EXPECT_FALSE(pendingLog());
}

} // namespace
