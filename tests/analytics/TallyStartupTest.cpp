// What start-up sets going besides the session: the heartbeat, the keyed cache, the launch
// options every report carries, and the first-start date older kits left behind.
#include <gtest/gtest.h>

#include "analytics/TallyArchive.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyFileCache.h"
#include "analytics/TallyHeartBeater.h"
#include "analytics/TallyLaunchOptions.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/TallyTestSupport.h"

namespace tally {
namespace {

// Each TEST_F body becomes a class derived from this one, so protected inheritance is enough for
// the tests to reach clock_ and delivery_ from the fixture.
class TallyStartupTest : public ::testing::Test, protected test::TallyFixture {};

TEST_F(TallyStartupTest, TheHeartBeatsOncePerIntervalUntilItGoes) {
    int beats = 0;
    const auto observer = pf::NotificationCenter::defaultCenter().addObserver(
        TallyHeartBeater::kHeartBeatNotification, nullptr, [&beats](const pf::Notification&) { ++beats; });
    // createAndStartInstance() hands back a beater that already exists, so one left by earlier
    // code would keep its own interval and spoil the counts below.
    TallyHeartBeater::cleanup();
    const auto* heart = TallyHeartBeater::createAndStartInstance(1.0).get();
    EXPECT_EQ(TallyHeartBeater::createAndStartInstance(0.1).get(), heart);  // the first interval stays
    struct Step {
        // The advance is relative to the step before, while beats is the running total since the
        // start.
        double advance;
        int beats;
    };
    // The clock reads 0.999, 1.0, 1.5, 4.0 and 4.0 after the steps. The beat falls exactly at 1.0,
    // and the single jump of 2.5 must deliver the three beats due at 2.0, 3.0 and 4.0, not just
    // one.
    for (const auto& step : std::vector<Step>{{0.999, 0}, {0.001, 1}, {0.5, 1}, {2.5, 4}, {0.0, 4}}) {
        clock_.advance(step.advance);
        EXPECT_EQ(beats, step.beats) << "after " << step.advance;
    }
    TallyHeartBeater::cleanup();
    EXPECT_FALSE(TallyHeartBeater::instance());
    // Three more intervals pass, so a timer that outlived cleanup() would bring the total to 7.
    clock_.advance(3.0);
    EXPECT_EQ(beats, 4);
    // The observer holds a reference to the local beats, so it has to go before this function
    // returns.
    pf::NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(TallyStartupTest, TheCacheKeepsValuesPerPrefixKeyAndVersion) {
    TallyFileCache::cleanup();
    const auto cache = TallyFileCache::createInstanceWithApiKey(test::kApiKey, "139");
    // As long as an instance exists, the arguments of a further call are ignored: the key and
    // version checked next are still those of the first call.
    EXPECT_EQ(TallyFileCache::createInstanceWithApiKey("OTHER", "140"), cache);
    EXPECT_EQ(cache->apiKey(), test::kApiKey);
    EXPECT_EQ(cache->agentVersion(), "139");

    const std::string dir = TallyUtil::filePathDirectory();
    EXPECT_EQ(cache->createFilePath("ads"), dir + "/tallyCache_ads_K7RM2XQ9PLT4WZ8NB3DV_139.archive");
    // Without the version its underscore stays, so the two forms of one prefix are separate files
    // and can hold different values side by side.
    EXPECT_EQ(cache->createFilePath("ads", false), dir + "/tallyCache_ads_K7RM2XQ9PLT4WZ8NB3DV_.archive");

    EXPECT_FALSE(cache->get("ads"));
    const pf::Value versioned(pf::Dictionary{{"n", 1}});
    const pf::Value plain(pf::Array{"a", "b"});
    EXPECT_EQ(cache->save(versioned, "ads"), cache->createFilePath("ads"));
    EXPECT_TRUE(cache->save(plain, "ads", false));
    EXPECT_EQ(cache->get("ads"), versioned);
    EXPECT_EQ(cache->get("ads", false), plain);
    // Removal also means the versioned file by default. The second call returns false because
    // nothing is left to remove, and the unversioned value survives both.
    EXPECT_TRUE(cache->remove("ads"));
    EXPECT_FALSE(cache->get("ads"));
    EXPECT_FALSE(cache->remove("ads"));
    EXPECT_EQ(cache->get("ads", false), plain);

    // A file that is no archive reads as nothing.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(cache->createFilePath("bad"), pf::dataFromString("TLYA?")));
    EXPECT_FALSE(cache->get("bad"));
    TallyFileCache::cleanup();
    EXPECT_FALSE(TallyFileCache::instance());
}

TEST_F(TallyStartupTest, LaunchOptionsBecomeTextsPerKey) {
    using Map = TallyLaunchOptions::Map;
    // A quarter of a second is exact in binary, so the expected text in milliseconds,
    // 1700000000250, involves no rounding.
    const pf::Date date = pf::Date::fromUnixTime(1700000000.25);
    struct Case {
        const char* name;
        pf::Value options;
        Map expected;
    };
    // Known keys come first, and the property list reading is used only when they gave nothing.
    // There, numbers and dates turn into text, while nested dictionaries and raw data are dropped:
    // the list of five keeps "a", "2" and "2.5". A key left without texts, such as "skipped" or
    // "empty", does not appear at all.
    const std::vector<Case> cases = {
        {"nil", pf::Value(), {}},
        {"url and source",
         pf::Dictionary{{"UIApplicationLaunchOptionsURLKey", "corvane://open"},
                        {"UIApplicationLaunchOptionsSourceApplicationKey", "com.example.mail"},
                        {"other", "ignored, the known keys gave something"}},
         {{"UIApplicationLaunchOptionsURLKey", {"corvane://open"}},
          {"UIApplicationLaunchOptionsSourceApplicationKey", {"com.example.mail"}}}},
        {"payloads under their flags",
         pf::Dictionary{{"UIApplicationLaunchOptionsRemoteNotificationKey", pf::Dictionary{{"aps", 1}}},
                        {"UIApplicationLaunchOptionsLocationKey", true}},
         {{"UIApplicationLaunchOptionsRemoteNotificationKeyFlag", {R"({"aps":1})"}},
          {"UIApplicationLaunchOptionsLocationKeyFlag", {"1"}}}},
        {"newsstand as it is",
         pf::Dictionary{{"UIApplicationLaunchOptionsNewsstandDownloadsKey", pf::Array{"issue1", "issue2"}}},
         {{"UIApplicationLaunchOptionsNewsstandDownloadsKey", {"issue1", "issue2"}}}},
        {"annotation read as a property list",
         pf::Dictionary{{"UIApplicationLaunchOptionsAnnotationKey", pf::Dictionary{{"page", 3}, {"when", date}}}},
         {{"page", {"3"}}, {"when", {"1700000000250"}}}},
        {"anything else read as a property list",
         pf::Dictionary{{"mode", "remote"},
                        {"list", pf::Array{"a", 2, 2.5, pf::Dictionary{}, pf::Data{1}}},
                        {"skipped", pf::Dictionary{{"x", 1}}},
                        {"empty", pf::Array{}}},
         {{"mode", {"remote"}}, {"list", {"a", "2", "2.5"}}}},
        {"an array of dictionaries", pf::Array{pf::Dictionary{{"a", "1"}}, "not a dictionary", pf::Dictionary{{"b", 2}}},
         {{"a", {"1"}}, {"b", {"2"}}}},
        {"a plain text", pf::Value("text"), {}},
    };
    for (const auto& c : cases) {
        // merge() adds to the map it is given, so each case needs an empty one of its own.
        Map map;
        TallyLaunchOptions::merge(c.options, map);
        EXPECT_EQ(map, c.expected) << c.name;
    }
    // Keys already there stay, and count as no change for the fallback.
    Map map = {{"kept", {"1"}}};
    TallyLaunchOptions::merge(pf::Dictionary{{"UIApplicationLaunchOptionsURLKey", "u"}}, map);
    EXPECT_EQ(map, (Map{{"kept", {"1"}}, {"UIApplicationLaunchOptionsURLKey", {"u"}}}));
}

TEST_F(TallyStartupTest, AFirstStartDateInTheOldDirectoryMovesToTheNewOne) {
    // This must match the name the session code builds from the key's hash, or the file planted
    // below would not be found.
    const std::string name = ".initialTimestamp" + std::to_string(TallyUtil::stringHash(test::kApiKey)) + ".archive";
    const std::string oldDir = TallyUtil::oldFilePathDirectoryUptilAgentVersion109();
    EXPECT_EQ(oldDir, pf::Directories::libraryDirectory() + "/TallyFiles");
    const std::string old = oldDir + "/" + name;
    const std::string moved = TallyUtil::filePathDirectory() + "/" + name;
    const pf::Date firstStart = pf::Date::fromUnixTime(1600000000.0);
    ASSERT_TRUE(TallyArchive::archiveToFile(pf::Value(firstStart), old));

    // Asking for the path is what moves the file, so this call has to precede the checks on both
    // places.
    EXPECT_EQ(TallySession::initialTimestampFilePath(test::kApiKey), moved);
    EXPECT_FALSE(pf::FileUtil::fileExists(old));
    EXPECT_EQ(TallyArchive::safeUnarchiveObjectWithFile(moved), pf::Value(firstStart));

    TallyAutoIncrement::sharedInstance().resetAll();
    const auto session = TallySession::sessionWithApiKey(test::kApiKey, pf::Clock::now(), delivery_);
    // The session was created with the current clock time, yet its first start is the stored date,
    // 1600000000.
    EXPECT_EQ(session->initialTimestamp(), firstStart);

    // Something that is no date is dropped, not moved.
    const std::string otherName = ".initialTimestamp" + std::to_string(TallyUtil::stringHash("OTHER")) + ".archive";
    // The archive itself is valid and holds a text, so it is the type of the value that gets it
    // rejected.
    ASSERT_TRUE(TallyArchive::archiveToFile(pf::Value("not a date"), oldDir + "/" + otherName));
    // A path comes back even though no file is there, so getting one does not prove that a date is
    // stored.
    const std::string otherPath = TallySession::initialTimestampFilePath("OTHER");
    EXPECT_FALSE(pf::FileUtil::fileExists(otherPath));
    EXPECT_FALSE(pf::FileUtil::fileExists(oldDir + "/" + otherName));
}

} // namespace
} // namespace tally
