/*
 * Checks the analytics events from their making to their bytes on disk, and the metadata sent
 * beside them. Factories on FLAnalyticsEvent pick a key, a priority and a JSON payload; the event
 * then encodes itself as one tab-separated line, which the log file appends. Most expectations are
 * exact strings, so a change of field order, separator or key name fails here. The metadata test
 * first sets up a context, since the controller takes its keys and identifiers from there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Faultline/FLAnalyticsEvent.h"
#include "Faultline/FLAnalyticsMetadataController.h"
#include "Faultline/FLEventLog/FLEventLogFile.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/Application.h"
#include "platform/values/Json.h"
#include "tests/support/TempHome.h"

using faultline::FLAnalyticsEvent;
using faultline::FLEventLogEvent;

namespace {

std::string text(const pf::Data& data) { return std::string(data.begin(), data.end()); }
pf::Data bytes(std::string_view s) { return pf::Data(s.begin(), s.end()); }

// A missing payload is read as empty bytes, and text that does not parse gives a default value.
// Either way the caller's comparison with a dictionary fails, instead of this helper throwing.
pf::Value payloadJSON(const FLEventLogEvent& event) {
    return pf::Json::parse(text(event.payload().value_or(pf::Data{}))).value_or(pf::Value());
}

TEST(FLEventLogEventTest, LineEncoding) {
    // Eight characters plus 32 make the 40 that the encoded line must state. The tab and newline
    // inside show that the stated length, not a separator, marks where the payload ends.
    const std::string forty = "ab\tcd\nef" + std::string(32, 'x');
    const struct {
        std::uint64_t timestamp;
        // No payload and an empty payload are different lines: the first ends straight after the
        // key, the second still writes a length of 0 and the tab after it.
        std::optional<pf::Data> payload;
        std::string line;
    } cases[] = {
        {1700000000123, std::nullopt, "1700000000123\tapp_launched\n"},
        {1700000000123, bytes(forty), "1700000000123\tapp_launched\t40\t" + forty + "\n"},
        {0, pf::Data{}, "0\tapp_launched\t0\t\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(FLEventLogEvent(1, c.timestamp, "app_launched", c.payload).eventData()), c.line);
    }
    // 13 digits, a tab, 12 characters of key and a newline make 27; the priority 1 takes no room
    // because it is not written.
    EXPECT_EQ(FLEventLogEvent(1, 1700000000123, "app_launched").eventData().size(), 27u);
}

TEST(FLEventLogEventTest, EqualityFollowsAllFields) {
    const FLEventLogEvent base(1, 5, "k", bytes("p"));
    EXPECT_EQ(base, FLEventLogEvent(1, 5, "k", bytes("p")));
    EXPECT_EQ(base.hash(), FLEventLogEvent(1, 5, "k", bytes("p")).hash());
    // Each of these differs from the base in one field, the last by having no payload at all.
    // Hashes are compared for equal events alone, as unequal ones may collide.
    for (const auto& other : {FLEventLogEvent(2, 5, "k", bytes("p")), FLEventLogEvent(1, 6, "k", bytes("p")),
                              FLEventLogEvent(1, 5, "j", bytes("p")), FLEventLogEvent(1, 5, "k", bytes("q")),
                              FLEventLogEvent(1, 5, "k")}) {
        EXPECT_FALSE(base == other) << other.key() << other.priority() << other.timestamp();
    }
}

TEST(FLAnalyticsEventTest, ApplicationNotificationsGiveTheirKindAndPriority) {
    const struct {
        const char* notification;
        // Decides the priority of resigning active: 1 when false, 0 when true. Entering the
        // background keeps priority 1 even with the flag set.
        bool highOnBackground;
        const char* key;
        std::uint32_t priority;
    } cases[] = {
        {pf::kApplicationWillTerminateNotification, false, "app_terminated", 1},
        {pf::kApplicationDidReceiveMemoryWarningNotification, false, "app_memory_warning", 1},
        {pf::kApplicationDidEnterBackgroundNotification, true, "app_entered_background", 1},
        {pf::kApplicationWillEnterForegroundNotification, false, "app_entered_foreground", 1},
        {pf::kApplicationWillResignActiveNotification, false, "app_became_inactive", 1},
        {pf::kApplicationWillResignActiveNotification, true, "app_became_inactive", 0},
        {pf::kApplicationDidBecomeActiveNotification, false, "app_became_active", 0},
    };
    for (const auto& c : cases) {
        const auto event = FLAnalyticsEvent::withApplicationNotificationName(c.notification, 9, "E-1", c.highOnBackground);
        ASSERT_TRUE(event) << c.notification;
        EXPECT_EQ(event->key(), c.key);
        EXPECT_EQ(event->priority(), c.priority) << c.key;
        EXPECT_EQ(text(event->payload().value()), R"({"eventId":"E-1"})");
    }
    // A notification outside the table gives no event, so callers must test the result before
    // using it.
    EXPECT_FALSE(FLAnalyticsEvent::withApplicationNotificationName(pf::kApplicationDidFinishLaunchingNotification, 9,
                                                                   "E", false));
    EXPECT_EQ(FLAnalyticsEvent::applicationInstalled(1, "E").priority(), 0u);
    EXPECT_EQ(FLAnalyticsEvent::applicationCrashed(1, "E").key(), "app_crashed");
}

TEST(FLAnalyticsEventTest, ViewControllerPayloadIsJSONWhateverTheTitle) {
    const struct {
        // The quotes, backslash and newline would break JSON put together without escaping. A
        // missing title becomes an empty string, so the key is present in both cases.
        std::optional<std::string> title;
        std::string expected;
    } cases[] = {{"Say \"hi\"\\\n", "Say \"hi\"\\\n"}, {std::nullopt, ""}};
    for (const auto& c : cases) {
        const auto event = FLAnalyticsEvent::withEventForViewController(
            "SettingsViewController", c.title, FLAnalyticsEvent::kViewControllerAppeared, 3, "E-2");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->priority(), 2u);
        // Compared after parsing, so neither key order nor the style of escaping matters, only the
        // values that come back.
        EXPECT_EQ(payloadJSON(*event), pf::Value(pf::Dictionary{{"eventId", "E-2"},
                                                                {"view_controller_class", "SettingsViewController"},
                                                                {"view_controller_title", c.expected}}));
    }
    // The class name is required: an empty one gives no event, although the title is filled in.
    EXPECT_FALSE(FLAnalyticsEvent::withEventForViewController("", "t", FLAnalyticsEvent::kViewControllerAppeared, 3, "E"));
}

TEST(FLAnalyticsEventTest, EventsAppendAsLinesToTheLogFile) {
    pf::test::TempHome dir;
    auto file = faultline::FLEventLogFile::open(dir.path() + "/0.log");
    ASSERT_TRUE(file);
    const auto installed = FLAnalyticsEvent::applicationInstalled(10, "A");
    const FLEventLogEvent plain(0, 11, "metadata");
    ASSERT_TRUE(file->appendEvent(installed));
    ASSERT_TRUE(file->appendEvent(plain));
    // {"eventId":"A"} is 15 bytes, hence the length field; the second event has no payload and so
    // no length. Lines stand in the order of the appends.
    const std::string expected = "10\tapp_installed\t15\t{\"eventId\":\"A\"}\n11\tmetadata\n";
    // Read while the log file object is still open, so an append must have reached the file by the
    // time it returns.
    EXPECT_EQ(text(pf::FileUtil::readFile(dir.path() + "/0.log").value()), expected);
    EXPECT_EQ(file->fileSize(), expected.size());
}

TEST(FLAnalyticsMetadataTest, MetadataPairsTheOSBoundsStraightAndLeavesMissingValuesOut) {
    pf::test::TempHome dir;
    faultline::FLContextConfig config;
    config.apiKey = "KEY";
    config.sessionIdentifier = "SESSION";
    config.recordPath = dir.path() + "/r.flrecord";
    config.markerPath = dir.path() + "/marker";
    config.storagePath = dir.path();
    config.installIdentifier = "INSTALL";
    // The last two numbers are the lowest and highest OS version, given by position. Distinct
    // values, 11 and 17, make a swap visible below.
    config.build = {"Release", "clang", false, true, 11, 17};
    faultline::FLContext* context = faultline::FLContext::setUp(config);
    ASSERT_TRUE(context);

    const auto controller = faultline::FLAnalyticsMetadataController::create(
        context, {{"CFBundleIdentifier", "com.example"}, {"CFBundleVersion", "7"}}, "BUILD-ID");
    ASSERT_TRUE(controller);
    const pf::Value metadata(controller->metadata());
    EXPECT_EQ(metadata["os_min"], pf::Value(11));
    EXPECT_EQ(metadata["os_max"], pf::Value(17));
    EXPECT_EQ(metadata["api_key"], pf::Value("KEY"));
    EXPECT_EQ(metadata["session_id"], pf::Value("SESSION"));
    EXPECT_EQ(metadata["install_id"], pf::Value("INSTALL"));
    EXPECT_EQ(metadata["bundle_id"], pf::Value("com.example"));
    EXPECT_EQ(metadata["instance_id"], pf::Value("BUILD-ID"));
    EXPECT_EQ(metadata["generator"], pf::Value("Faultline iOS SDK/2.2.10"));
    // The bundle dictionary above has no short version and the configuration sets no device
    // identifier. Such keys must be absent, not present with an empty value.
    EXPECT_FALSE(controller->metadata().contains("bundle_short_version"));
    EXPECT_FALSE(controller->metadata().contains("device_id"));
    // The serialized form must carry the same content as the dictionary, so the two accessors
    // cannot drift apart.
    EXPECT_EQ(pf::Json::parse(text(controller->metadataJSONData())), metadata);

    // Without a context there is nothing to describe, and creation fails instead of giving a
    // half-filled controller.
    EXPECT_FALSE(faultline::FLAnalyticsMetadataController::create(nullptr, {}, "X"));
}

} // namespace
