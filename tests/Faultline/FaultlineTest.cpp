/*
 * Takes a Faultline client through its two ways of starting, a key handed to initializeWithAPIKey
 * and a key that start finds in the kit info, and checks what the call leaves behind: started or
 * not, which key, which controller. Refusals arrive as pf::Exception and are told apart by name
 * and reason. Debug mode and Loom presence outlast a single client, so the fixtures put them back
 * after a case. The last test skips the start and hands settings straight to the client.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Faultline/Faultline.h"
#include "platform/device/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Exception.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

constexpr const char* kKey = "3c1f0a9be27d4856f0b1c2d3e4a5968778695a4b";

TEST(FaultlineTest, EmptyKeyRaisesTheNamedExceptionAndDoesNotStart) {
    Faultline client;
    try {
        client.initializeWithAPIKey("", Faultline::kDefaultStartDelay);
        // FAIL returns from the test body, so without an exception the isStarted check below is
        // not reached.
        FAIL() << "no exception";
    } catch (const pf::Exception& e) {
        EXPECT_EQ(e.name(), "FaultlineException");
        EXPECT_EQ(e.reason(), "Faultline cannot start with the API key ''");
    }
    EXPECT_FALSE(client.isStarted());
}

struct LaterCall {
    bool debugMode;
    bool logged;
};

class FaultlineLaterCallTest : public ::testing::TestWithParam<LaterCall> {
protected:
    // Debug mode is static: a case that turned it on would leave it on for later tests in the
    // process. TearDown runs even when an assertion ended the body early.
    void TearDown() override { Faultline::setDebugMode(false); }
    // No endpoint: the start reaches no server.
    pf::test::TempHome home_;
};

TEST_P(FaultlineLaterCallTest, IsIgnoredAndLoggedOnlyInDebugMode) {
    pf::ManualClock clock;
    auto client = std::make_shared<Faultline>();
    Faultline::setDebugMode(GetParam().debugMode);
    client->initializeWithAPIKey(kKey, Faultline::kDefaultStartDelay);
    const auto controller = client->controller();

    pf::test::LogCapture log;
    // The capture opens after the first start, so the lines examined come from this second call.
    // Had the call taken effect, "another" would show in apiKey.
    client->initializeWithAPIKey("another", 0.0);
    EXPECT_EQ(log.contains(Faultline::kCalledMoreThanOnce), GetParam().logged);
    EXPECT_FALSE(log.contains(kKey));
    EXPECT_EQ(client->apiKey(), kKey);
    EXPECT_EQ(client->controller(), controller);

    // An empty key is refused even on a started client, where "another" was merely ignored, and
    // the exception does not undo the start.
    EXPECT_THROW(client->initializeWithAPIKey("", 0.0), pf::Exception);
    EXPECT_TRUE(client->isStarted());
}

INSTANTIATE_TEST_SUITE_P(DebugMode, FaultlineLaterCallTest,
                         ::testing::Values(LaterCall{false, false}, LaterCall{true, true}),
                         [](const auto& info) { return std::string(info.param.debugMode ? "On" : "Off"); });

struct KitEntryCase {
    const char* name;
    pf::Dictionary kitInfo;
    bool loom;
    const char* exception;  // nullptr: starts
    const char* reason;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
    // messages instead of the struct's bytes.
    friend void PrintTo(const KitEntryCase& c, std::ostream* out) { *out << c.name; }
};

class FaultlineKitEntryTest : public testing::TestWithParam<KitEntryCase> {
protected:
    // The temporary client is gone at the end of the statement, so this reset relies on the flag
    // being shared between clients.
    void TearDown() override { Faultline().setLoomPresent(false); }
    pf::test::TempHome home_;
};

TEST_P(FaultlineKitEntryTest, StartsWithTheKitInfosKey) {
    pf::ManualClock clock;
    auto client = std::make_shared<Faultline>();
    // start takes no arguments, so what it works from has to be set on the client first.
    client->setKitInfo(GetParam().kitInfo);
    client->setLoomPresent(GetParam().loom);
    const std::map<std::string, std::string> versions{{"Faultline", Faultline::kVersion}, {"Tally", "3.1"}};
    client->setSDKKitVersions(versions);
    if (GetParam().exception == nullptr) {
        client->start();
        EXPECT_EQ(client->apiKey(), kKey);
        // What the registration of a new application reports.
        ASSERT_TRUE(client->controller() && client->controller()->settingsClient());
        EXPECT_EQ(client->controller()->settingsClient()->SDKKitVersions(), versions);
        return;
    }
    try {
        client->start();
        FAIL() << "no exception";
    } catch (const pf::Exception& e) {
        EXPECT_EQ(e.name(), GetParam().exception);
        EXPECT_EQ(e.reason(), GetParam().reason);
    }
    EXPECT_FALSE(client->isStarted());
}

// An empty dictionary counts as missing kit info, while {"other", 1} is kit info whose key reads
// as '' and so fails like an empty key. With Loom present that same dictionary changes both the
// exception's name and the product named in its reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultlineKitEntryTest,
    testing::Values(
        KitEntryCase{"WithKey", {{Faultline::kAPIKeyKitInfoKey, kKey}}, false, nullptr, nullptr},
        KitEntryCase{"NoKitInfo", {}, false, "NSInternalInconsistencyException", "Kit info missing for Faultline kit"},
        KitEntryCase{"NoKey", {{"other", 1}}, false, "FaultlineException", "Faultline cannot start with the API key ''"},
        KitEntryCase{"NoKeyAsLoom", {{"other", 1}}, true, "LoomException", "Loom cannot start with the API key ''"}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings that do not name the limit leave custom attributes on.
TEST(FaultlineTest, SettingsWithoutTheAttributeLimitKeepSixtyFour) {
    pf::test::TempHome home;
    FLUserDefaults defaults(home.path() + "/d", pf::UserDefaults::standardUserDefaults());
    Faultline client;
    auto controller = FLSDKController::create(defaults);
    // The session dictionary is present but empty, so 64 is the count that stands when no limit is
    // given.
    client.controllerDidLoadSettings(*controller, FLSettings("", {{"session", pf::Dictionary{}}}, "", defaults));
    EXPECT_EQ(client.attributesCount(), 64u);
    EXPECT_TRUE(client.isSettingsLoaded());
    // Loading again on the same client shows that a named limit replaces the 64 already in place.
    client.controllerDidLoadSettings(
        *controller,
        FLSettings("", {{"session", pf::Dictionary{{"max_custom_key_value_pairs", 8}, {"log_buffer_size", 65536}}}},
                   "", defaults));
    EXPECT_EQ(client.attributesCount(), 8u);
    EXPECT_EQ(client.logBufferSize(), 65536);
}

} // namespace
} // namespace faultline
