// The launch after a crash, with the reporter's own pending log file on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "analytics/Source/TallyKLCrashBufferedFile.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyError.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallySession.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/TallyTestSupport.h"

namespace tally {
namespace {

using test::kApiKey;

class TallyCrashPendingLogTest : public ::testing::Test, protected test::TallyFixture {
protected:
    // The reporter of crash reporting switched on, and a former session holding one error
    // that never ended: it stays in the current-session file.
    std::shared_ptr<TallyKLCrashReporter> formerSessionAndReporter() {
        auto reporter = std::make_shared<TallyKLCrashReporter>("com.trevlin/app", "1", TallyKLCrashReporterConfig{});
        std::string error;
        EXPECT_TRUE(reporter->populateCrashReportDirectory(&error)) << error;
        TallyGlobalVariableStorage::sharedInstance()->update([&](auto& f) {
            f.crashReportingEnabled = true;
            f.tallyCrashReporter = reporter;
        });
        TallyAutoIncrement::sharedInstance().resetAll();
        auto former = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery_);
        former->recordError("io", "disk full", "nil", TallyError::kException, {});
        return reporter;
    }
};

TEST_F(TallyCrashPendingLogTest, AnEmptyLogIsPurgedAndNotSentAsACrash) {
    const auto reporter = formerSessionAndReporter();
    // What a crash handler leaves when the process ends before it writes.
    const int fd = ::open(reporter->crashReportPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    auto next = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery_);
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    const auto decoded = pf::test::decodeTallyReport(next->dataForSessions(TallySession::savedSessions(kApiKey)));
    ASSERT_TRUE(decoded);
    const auto& sessions = *(*decoded)["sessions"].asArray();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["totalErrors"].integerValue(), 1);
    ASSERT_EQ(sessions[0]["errors"].asArray()->size(), 1u);
    EXPECT_EQ(sessions[0]["errors"].at(0)["errorId"], pf::Value("io"));
}

// The crash writer never writes past its limit: what lies there otherwise is no log of ours,
// and a FIFO would hold the start until a writer came.
TEST_F(TallyCrashPendingLogTest, WhatIsNoCrashLogOfOursIsPurgedAtOnceAndTheSessionKept) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a file past the limit",
         [](const std::string& path) {
             ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::Data(TallyKLCrashBufferedFile::kReportLimit + 1, 0x0a)));
         }},
        // Left, it would also keep every later crash from writing its log.
        {"links in a loop", [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : {TallySession::sessionsFilePath(kApiKey), TallySession::currentSessionFilePath(kApiKey)})
            pf::FileUtil::removeItem(file);
        const auto reporter = formerSessionAndReporter();
        const std::string path = reporter->crashReportPath();
        c.make(path);
        auto started = std::async(std::launch::async, [this] { return TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery_); });
        const bool done = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!done) {
            // Lets the held read go on to the end of the FIFO.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        const auto next = started.get();
        EXPECT_TRUE(done);
        EXPECT_FALSE(reporter->hasPendingCrashReport());
        struct stat st;
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << "still in the log's place";
        const auto decoded = pf::test::decodeTallyReport(next->dataForSessions(TallySession::savedSessions(kApiKey)));
        ASSERT_TRUE(decoded);
        const auto& sessions = *(*decoded)["sessions"].asArray();
        ASSERT_EQ(sessions.size(), 1u);
        ASSERT_EQ(sessions[0]["errors"].asArray()->size(), 1u);
        EXPECT_EQ(sessions[0]["errors"].at(0)["errorId"], pf::Value("io"));
    }
}

} // namespace
} // namespace tally
