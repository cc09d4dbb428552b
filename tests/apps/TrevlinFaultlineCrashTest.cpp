// The shipped app crashing on purpose with both crash reporters started as the app starts
// them: Faultline's record and Tally's log are both left, and the next launch turns the record
// into a session file that protoc decodes with the schema.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLCrashFile.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;
namespace fs = std::filesystem;

class TrevlinFaultlineCrashTest : public testing::Test {
protected:
    TrevlinFaultlineCrashTest() { pf::test::rememberNobody(); }
    int runScript(const std::string& script) {
        const std::string path = home.path() + "/crash.script";
        std::ofstream(path) << script;
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:use_sigaltstack=0");
        ChildProcess app({TREVLIN_APP, "--home", home.path(), "--script", path}, ChildProcess::Output::Discard,
                         ChildProcess::Output::Discard);
        return app.waitForStatus(60s).value_or(-1);
    }
    // Files with the extension anywhere under the home.
    std::vector<fs::path> filesEndingIn(const std::string& extension) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            if (entry.path().extension() == extension) found.push_back(entry.path());
        }
        return found;
    }
    bool tallyLogPending() const {
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            if (entry.path().filename() == tally::TallyKLCrashReporter::kPendingReportName) return true;
        }
        return false;
    }

    pf::test::TempHome home;
};

TEST_F(TrevlinFaultlineCrashTest, BothReportersWriteAndTheRelaunchMakesASessionFile) {
    const int crashed = runScript("crash SIGSEGV\n");
    ASSERT_TRUE(WIFSIGNALED(crashed)) << crashed;
    EXPECT_EQ(WTERMSIG(crashed), SIGSEGV);
    EXPECT_TRUE(tallyLogPending()) << "Tally's crash log was not written";
    const auto records = filesEndingIn(".flrecord");
    ASSERT_EQ(records.size(), 1u);
    faultline::FLCrashFile record(records[0].string());
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.crashData()["signal"]["name"], pf::Value("SIGSEGV"));
    EXPECT_EQ(record.crashData()["signal"]["preexisting_handlers"], pf::Value(true));
    // The app's start followed the device into the context: its battery level was taken.
    const auto* battery = record.crashData()["host"]["battery_level"].asString();
    ASSERT_TRUE(battery);
    EXPECT_NE(*battery, "(null)");
    const auto* threads = record.crashData()["threads"].asArray();
    ASSERT_TRUE(threads);
    EXPECT_FALSE(threads->empty());
    struct stat info{};
    ASSERT_EQ(::stat(records[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const int relaunched = runScript("wait 1\n");
    EXPECT_TRUE(WIFEXITED(relaunched) && WEXITSTATUS(relaunched) == 0) << relaunched;
    const auto sessions = filesEndingIn(".fl");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].parent_path().filename(), "prepared");
    EXPECT_EQ(sessions[0].stem(), record.identifier());
    const std::string text = sessions[0].string() + ".txt";
    const std::string decode = "protoc --proto_path='" TREVLIN_SOURCE_ROOT "' --decode=Faultline.Session "
                               "Faultline/Session.proto < '" + sessions[0].string() + "' > '" + text + "'";
    ASSERT_EQ(pf::test::runCommand({"bash", "-c", decode}), 0);
    std::stringstream decoded;
    decoded << std::ifstream(text).rdbuf();
    EXPECT_NE(decoded.str().find("name: \"SIGSEGV\""), std::string::npos) << decoded.str();
    EXPECT_NE(decoded.str().find("symbol: "), std::string::npos) << "no frame was symbolicated\n" << decoded.str();
    // The record of the crashed run is gone; the relaunch's own is not written until it crashes.
    EXPECT_TRUE(filesEndingIn(".flrecord").empty());
}

} // namespace
