#include <gtest/gtest.h>

#include "Faultline/Faultline.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Exception.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/LogCapture.h"

namespace faultline {
namespace {

constexpr const char* kKey = "3c1f0a9be27d4856f0b1c2d3e4a5968778695a4b";

TEST(FaultlineTest, EmptyKeyRaisesTheNamedExceptionAndDoesNotStart) {
    Faultline client;
    try {
        client.initializeWithAPIKey("", Faultline::kDefaultStartDelay);
        FAIL() << "no exception";
    } catch (const pf::Exception& e) {
        EXPECT_EQ(e.name(), "FaultlineException");
        EXPECT_EQ(e.reason(), "Faultline cannot start with the API key ''");
    }
    EXPECT_FALSE(client.isStarted());
}

TEST(FaultlineTest, StartupFlowBeginsAfterTheDelay) {
    pf::ManualClock clock;
    auto client = std::make_shared<Faultline>();
    client->initializeWithAPIKey(kKey, Faultline::kDefaultStartDelay);
    EXPECT_TRUE(client->isStarted());

    clock.advance(0.99);
    pf::RunLoop::main().runOnce();
    EXPECT_FALSE(client->hasBegunStartupFlow());
    clock.advance(0.01);
    pf::RunLoop::main().runOnce();
    EXPECT_TRUE(client->hasBegunStartupFlow());
}

struct LaterCall {
    bool debugMode;
    bool logged;
};

class FaultlineLaterCallTest : public ::testing::TestWithParam<LaterCall> {};

TEST_P(FaultlineLaterCallTest, IsIgnoredAndLoggedOnlyInDebugMode) {
    pf::ManualClock clock;
    auto client = std::make_shared<Faultline>();
    client->setDebugMode(GetParam().debugMode);
    client->initializeWithAPIKey(kKey, Faultline::kDefaultStartDelay);

    pf::test::LogCapture log;
    client->initializeWithAPIKey(kKey, 0.0);
    // The ignored call schedules nothing of its own: only the first delay counts.
    pf::RunLoop::main().runOnce();
    EXPECT_FALSE(client->hasBegunStartupFlow());
    EXPECT_EQ(log.contains(Faultline::kCalledMoreThanOnce), GetParam().logged);
    EXPECT_FALSE(log.contains(kKey));

    EXPECT_THROW(client->initializeWithAPIKey("", 0.0), pf::Exception);
    EXPECT_TRUE(client->isStarted());
}

INSTANTIATE_TEST_SUITE_P(DebugMode, FaultlineLaterCallTest,
                         ::testing::Values(LaterCall{false, false}, LaterCall{true, true}),
                         [](const auto& info) { return std::string(info.param.debugMode ? "On" : "Off"); });

TEST(FaultlineTest, ClassStartAnswersTheSharedInstance) {
    pf::ManualClock clock;
    EXPECT_EQ(Faultline::startWithAPIKey(kKey), Faultline::sharedInstance());
    EXPECT_TRUE(Faultline::sharedInstance()->isStarted());
}

} // namespace
} // namespace faultline
