// The launch after a crash, with the reporter's own pending log file on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "analytics/Source/TallyKLCrashReporter.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyError.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallySession.h"
#include "platform/dispatch/Clock.h"
#include "tests/analytics/TallyTestSupport.h"

namespace tally {
namespace {

using test::kApiKey;

class TallyCrashPendingLogTest : public ::testing::Test, protected test::TallyFixture {};

TEST_F(TallyCrashPendingLogTest, AnEmptyLogIsPurgedAndNotSentAsACrash) {
    auto reporter = std::make_shared<TallyKLCrashReporter>("com.trevlin/app", "1", TallyKLCrashReporterConfig{});
    std::string error;
    ASSERT_TRUE(reporter->populateCrashReportDirectory(&error)) << error;
    TallyGlobalVariableStorage::sharedInstance()->update([&](auto& f) {
        f.crashReportingEnabled = true;
        f.tallyCrashReporter = reporter;
    });
    TallyAutoIncrement::sharedInstance().resetAll();
    {
        auto former = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery_);
        former->recordError("io", "disk full", "nil", TallyError::kException, {});
    }  // never ended: it stays in the current-session file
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

} // namespace
} // namespace tally
