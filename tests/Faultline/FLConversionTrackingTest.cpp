/*
 * Checks which conversion events are built from an advertising identifier, a conversion identifier
 * and the new-install flag, and when the hourly callback fires. Tokens are compared with a SHA-1
 * computed in Python, except an install token already kept in the user defaults, which must come
 * back as stored. The fixture gives each test its own defaults folder and a manual clock, so times
 * can be compared exactly and hours pass at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLContext.h"
#include "Faultline/FLConversionTracking.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/RunCommand.h"
#include "tests/Faultline/ReadyContext.h"
#include "tests/support/TempHome.h"

using faultline::FLConversionFacts;
using faultline::FLConversionTracking;

namespace {

using faultline::test::readyContext;

// The token as Python's hashlib computes it from the documented text.
bool pythonAgrees(const std::string& token, const std::string& advertising, std::uint64_t conversion,
                  const std::string& type) {
    const std::string script =
        "import hashlib, sys\n"
        "text = sys.argv[1] + sys.argv[2] + sys.argv[3] + sys.argv[4]\n"
        "sys.exit(0 if hashlib.sha1(text.encode()).hexdigest() == sys.argv[5] else 1)\n";
    // With -c, sys.argv[0] is "-c" itself, so the advertising identifier is argv[1] and the token
    // argv[5]. The four parts are joined with no separator, so their order alone shapes the text.
    return pf::test::runCommand({"python3", "-c", script, advertising, std::string(FLConversionTracking::kSalt),
                                 std::to_string(conversion), type, token}) == 0;
}

class FLConversionTrackingTest : public ::testing::Test {
protected:
    FLConversionTrackingTest() : defaults_(home_.path() + "/defaults", pf::UserDefaults::standardUserDefaults()) {}

    // Declared before defaults_, whose constructor argument uses its path: members are built in
    // this order.
    pf::test::TempHome home_;
    pf::ManualClock clock_;
    faultline::FLUserDefaults defaults_;
};

TEST_F(FLConversionTrackingTest, EventListFollowsTheIdentifiersAndTheStoredInstallToken) {
    const struct {
        const char* what;
        std::optional<std::string> advertising;
        std::uint64_t conversion;
        bool newInstall;
        std::optional<std::string> stored;
        std::vector<std::string> types;
        bool storesInstall;
    } cases[] = {
        {"no advertising identifier", std::nullopt, 42, true, std::nullopt, {}, false},
        {"first launch", "AD-1", 42, true, std::nullopt, {"Install", "Activation"}, true},
        {"later launch, token kept", "AD-1", 42, false, "KEPT", {"Install", "Activation"}, false},
        {"later launch, token removed", "AD-1", 42, false, std::nullopt, {"Activation"}, false},
        {"conversion identifier 0", "AD-1", 0, true, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        // The cases share one defaults store, so the token saved by the first launch would
        // otherwise turn up in later ones.
        defaults_.removeAllObjects();
        if (c.stored) defaults_.setString(*c.stored, FLConversionTracking::kInstallEventKey);
        FLConversionTracking tracking(readyContext(), {c.advertising, c.conversion, "com.example/app", c.newInstall},
                                      defaults_);
        const pf::Array events = tracking.eventArray();
        std::vector<std::string> types;
        for (const auto& event : events) types.push_back(*event["event_type"].asString());
        EXPECT_EQ(types, c.types) << c.what;
        const auto install = tracking.tokenOfEventType("Install");
        const auto stored = defaults_.stringForKey(FLConversionTracking::kInstallEventKey);
        if (c.storesInstall) {
            EXPECT_EQ(stored, install) << c.what;
        } else {
            // Nothing may be written here: the store still holds what the case put there, "KEPT"
            // or nothing.
            EXPECT_EQ(stored, c.stored) << c.what;
        }
        for (const auto& event : events) {
            const std::string type = *event["event_type"].asString();
            EXPECT_EQ(event["app_id"], pf::Value(static_cast<std::int64_t>(c.conversion))) << c.what;
            EXPECT_EQ(event["bundle_identifier"], pf::Value("com.example_app")) << c.what;
            EXPECT_EQ(event["happened_at"], pf::Value(pf::Clock::timeIntervalSince1970())) << c.what;
            // "KEPT" is no digest, so finding it in the event shows that the stored token was used
            // and not computed anew.
            if (type == "Install" && c.stored) {
                EXPECT_EQ(event["key"], pf::Value(*c.stored)) << c.what;
            } else {
                EXPECT_TRUE(pythonAgrees(*event["key"].asString(), *c.advertising, c.conversion, type)) << c.what;
            }
        }
    }
}

TEST_F(FLConversionTrackingTest, SettingsAreAskedForEveryHourAfterTheLastFiring) {
    FLConversionTracking tracking(readyContext(), {"AD-1", 42, "com.example.app", false}, defaults_);
    std::atomic<int> calls{0};
    tracking.startHourlyTimer([&calls] { ++calls; });
    // Added up, the clock has moved 3599, 3600, 7199, 7200 and 10800 seconds, so the callback is
    // due at each full hour and not a second before.
    const struct {
        pf::TimeInterval advance;
        int calls;
    } steps[] = {{3599, 0}, {1, 1}, {3599, 1}, {1, 2}, {3600, 3}};
    for (const auto& step : steps) {
        clock_.advance(step.advance);
        // Waits for work already on the queue, so that a firing is counted before the check reads
        // it.
        tracking.queue()->sync([] {});
        EXPECT_EQ(calls.load(), step.calls) << "after " << step.advance;
    }
}

} // namespace
