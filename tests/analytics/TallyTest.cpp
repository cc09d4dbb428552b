#include <gtest/gtest.h>

#include "analytics/Tally.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyImpl.h"
#include "tests/analytics/TallyTestSupport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/support/LogCapture.h"

namespace tally {
namespace {

class TallyTest : public ::testing::Test, protected test::TallyFixture {
protected:
    void TearDown() override { Tally::shutdown(); }

    // Whether the runner holds a session that has not ended.
    static bool sessionRunning() {
        const auto runner = TallyImpl::existingInstance();
        return runner && runner->answer<bool>([](const TallySession& s) { return !s.endTime(); }, false);
    }

    static std::shared_ptr<TallyGlobalVariableStorage> settings() {
        return TallyGlobalVariableStorage::sharedInstance();
    }
};

TEST_F(TallyTest, StartsOnceAndOnlyLogsLaterCalls) {
    pf::test::LogCapture log(pf::LogLevel::Info);
    Tally::setCrashReportingEnabled(true);
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");

    EXPECT_TRUE(sessionRunning());
    EXPECT_EQ(settings()->apiKey(), "K7RM2XQ9PLT4WZ8NB3DV");
    EXPECT_FALSE(log.contains(Tally::kStartSessionCalledAlready));

    const std::size_t before = log.lines().size();
    Tally::startSession("AAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(settings()->apiKey(), "K7RM2XQ9PLT4WZ8NB3DV");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find(Tally::kStartSessionCalledAlready), std::string::npos);
}

TEST_F(TallyTest, NeverLogsTheKey) {
    pf::test::LogCapture log(pf::LogLevel::Debug);
    Tally::setCrashReportingEnabled(true);
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");
    EXPECT_FALSE(log.contains("K7RM2XQ9PLT4WZ8NB3DV"));
}

TEST_F(TallyTest, CrashReportingSetBeforeStartIsKept) {
    Tally::setCrashReportingEnabled(true);
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");
    EXPECT_TRUE(settings()->crashReportingEnabled());
    Tally::setCrashReportingEnabled(false);
    EXPECT_FALSE(settings()->crashReportingEnabled());
}

TEST_F(TallyTest, TerminationEndsTheSessionWithoutAllowingASecondStart) {
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillTerminateNotification);
    EXPECT_FALSE(sessionRunning());

    pf::test::LogCapture log(pf::LogLevel::Info);
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");
    EXPECT_FALSE(sessionRunning());
    EXPECT_TRUE(log.contains(Tally::kStartSessionCalledAlready));
}

TEST_F(TallyTest, ShutdownAcceptsANewStart) {
    Tally::startSession("K7RM2XQ9PLT4WZ8NB3DV");
    Tally::shutdown();
    pf::test::LogCapture log(pf::LogLevel::Info);
    Tally::startSession("Q1W2E3R4T5Y6U7I8O9P0");
    EXPECT_FALSE(log.contains(Tally::kStartSessionCalledAlready));
    EXPECT_EQ(settings()->apiKey(), "Q1W2E3R4T5Y6U7I8O9P0");
}

TEST_F(TallyTest, SpacesInTheKeyAreDropped) {
    Tally::startSession(" K7RM 2XQ9PLT4WZ8NB3DV ");
    EXPECT_EQ(settings()->apiKey(), "K7RM2XQ9PLT4WZ8NB3DV");
}

} // namespace
} // namespace tally
