/*
 * Checks FLSettings in its two forms: read back from a cache file and built directly from a
 * dictionary. The cache tests write an answer with writeSettings, load it with initWithCachePath,
 * and look at its expiry, at what was left out, and at which files are refused. The others ask the
 * accessors how they treat missing keys, out-of-range numbers, switches sent as text, stored user
 * choices and server-given URLs. Time comes from a manual clock and stored choices live in a
 * temporary home, so no test has to wait or touch real preferences.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>

#include "Faultline/FLSettings.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/TempHome.h"

using faultline::FLSettings;

namespace {

// The code under test is given no clock, yet it follows clock_: while a ManualClock exists, it
// sets the time that is read. The defaults are built from the temporary home's path, so home_ has
// to be declared before them.
class FLSettingsTest : public ::testing::Test {
protected:
    std::string cachePath() const { return home_.path() + "/settings.plist"; }
    // Builds settings straight from a dictionary with no cache file involved. They carry no
    // expiry, so isOutdated is true for them.
    FLSettings settings(pf::Dictionary dictionary) { return FLSettings("", std::move(dictionary), "reports.example", defaults_); }

    pf::test::TempHome home_;
    pf::ManualClock clock_;
    faultline::FLUserDefaults defaults_{home_.path() + "/com.faultline", pf::UserDefaults::standardUserDefaults()};
};

// A missing duration and a duration of 0 both give 3600 seconds, and 600 is taken as it is. A
// duration of 2^40 seconds would pass the last date that a property list can hold, so the expiry
// stops at that date.
TEST_F(FLSettingsTest, CacheExpiresAfterItsDuration) {
    const struct {
        std::optional<std::int64_t> duration;
        std::optional<double> expiresAfter;  // nothing: at the latest date the cache holds
    } cases[] = {{std::nullopt, 3600}, {0, 3600}, {600, 600}, {std::int64_t{1} << 40, std::nullopt}};
    for (const auto& c : cases) {
        pf::Dictionary sub;
        if (c.duration) sub["cache_duration"] = *c.duration;
        // Worked out anew for each case, because the clock has moved on: by the fourth case the
        // earlier ones have advanced it by 3600 + 3600 + 600 = 7800 seconds.
        const double expiresAfter =
            c.expiresAfter.value_or(pf::Plist::kLatestDate - pf::Clock::timeIntervalSinceReferenceDate());
        ASSERT_TRUE(FLSettings::writeSettings({{"settings_version", 2}, {"settings", sub}}, cachePath()));
        const auto cached = FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_);
        ASSERT_TRUE(cached);
        // Tests both sides of the limit: one second before it the cache is still good, and at the
        // exact second it is already outdated.
        clock_.advance(expiresAfter - 1);
        EXPECT_FALSE(cached->isOutdated()) << expiresAfter;
        clock_.advance(1);
        EXPECT_TRUE(cached->isOutdated()) << expiresAfter;
    }
}

TEST_F(FLSettingsTest, CacheWrittenWhileTheClockRanAheadIsOutdated) {
    {
        // Same uptime, but a date 365 days ahead, in force only inside this block. The cache then
        // expires a year and an hour from the real now, so its expiry alone would keep it valid
        // for all that time.
        pf::ManualClock ahead(clock_.uptime(), clock_.timeIntervalSince1970() + 365 * 86400.0);
        ASSERT_TRUE(FLSettings::writeSettings(
            {{"settings_version", 2}, {"settings", pf::Dictionary{{"cache_duration", 3600}}}}, cachePath()));
    }
    const auto cached = FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->isOutdated());
}

// Nulls are dropped at every depth: at the top, in a nested dictionary and in an array, where the
// gap closes and 1, null, 2 becomes 1, 2. One null must not cost the rest of the answer.
TEST_F(FLSettingsTest, AnAnswersNullsAreLeftOutOfTheCache) {
    const pf::Dictionary answer{
        {"settings_version", 2},
        {"features", pf::Value()},
        {"app", pf::Dictionary{{"reports_url", "https://r.reports.example/reports"}, {"url", pf::Value()}}},
        {"limits", pf::Array{1, pf::Value(), 2}}};
    ASSERT_TRUE(FLSettings::writeSettings(answer, cachePath()));
    const auto cached = FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->reportsURL(), "https://r.reports.example/reports");
    // The key itself is gone, not stored with some empty value, so lookups treat it as missing.
    EXPECT_EQ(cached->dictionary().count("features"), 0u);
    EXPECT_EQ(pf::Value(cached->dictionary())["app"], (pf::Dictionary{{"reports_url", "https://r.reports.example/reports"}}));
    EXPECT_EQ(pf::Value(cached->dictionary())["limits"], (pf::Array{1, 2}));
}

// Nor does what else a property list cannot hold refuse the answer: text holding NUL, in a
// value or a key, and containers nested past the writer's limit are left out; the rest stays.
TEST_F(FLSettingsTest, WhatAPropertyListCannotHoldIsLeftOutOfTheCache) {
    using namespace std::string_literals;
    // `depth` arrays, one inside the other.
    const auto nested = [](std::size_t depth) {
        // The starting array counts as the first level, so the loop begins at 1: a depth of 1
        // gives one empty array and a depth of 3 gives [[[]]].
        pf::Value value = pf::Array{};
        for (std::size_t i = 1; i < depth; ++i) value = pf::Array{std::move(value)};
        return value;
    };
    // "extra" lies two containers deep: the answer and its own dictionary.
    const std::size_t deepest = pf::Plist::kMaxNesting - 2;
    // What the server gives and what the cache must hold. The s suffix keeps the text after a NUL,
    // so "a\0b"s has three characters. One level too many loses only the innermost array: its
    // parent stays as an empty array, which is why nested(deepest + 1) comes back as
    // nested(deepest).
    const struct {
        const char* name;
        pf::Value given;
        pf::Value kept;
    } cases[] = {
        {"NUL in a string", pf::Dictionary{{"title", "a\0b"s}, {"message", "m"}}, pf::Dictionary{{"message", "m"}}},
        {"NUL in a key", pf::Dictionary{{"ti\0tle"s, "t"}, {"message", "m"}}, pf::Dictionary{{"message", "m"}}},
        {"NUL in an element", pf::Array{"\0"s, 1}, pf::Array{1}},
        {"deepest nesting", nested(deepest), nested(deepest)},
        {"nesting past it", nested(deepest + 1), nested(deepest)},
    };
    for (const auto& c : cases) {
        const pf::Dictionary answer{{"settings_version", 2},
                                    {"app", pf::Dictionary{{"reports_url", "https://r.reports.example/reports"}}},
                                    {"prompt", pf::Dictionary{{"extra", c.given}}}};
        ASSERT_TRUE(FLSettings::writeSettings(answer, cachePath())) << c.name;
        const auto cached = FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_);
        ASSERT_TRUE(cached) << c.name;
        // The damage stays local: a value in another section of the same answer is still there.
        EXPECT_EQ(cached->reportsURL(), "https://r.reports.example/reports") << c.name;
        EXPECT_EQ(pf::Value(cached->dictionary())["prompt"]["extra"], c.kept) << c.name;
    }
}

TEST_F(FLSettingsTest, CacheOfAnotherVersionOrWithoutExpiryIsNotTrusted) {
    // No file has been written yet, and that gives no settings.
    EXPECT_FALSE(FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_));
    // Writing does not look at the version, so this succeeds; it is the load that refuses version
    // 1.
    ASSERT_TRUE(FLSettings::writeSettings({{"settings_version", 1}}, cachePath()));
    EXPECT_FALSE(FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_));
    EXPECT_TRUE(settings({{"settings_version", 2}}).isOutdated());
}

// A damaged cache is removed, so the next answer can be stored, rather than read: a pipe
// would hold the start waiting for a writer, a huge file would be taken whole into memory.
TEST_F(FLSettingsTest, CacheThatIsNoPlainFileOrPastTheCapIsRemovedUnread) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"directory", [](const std::string& path) { ASSERT_TRUE(pf::FileUtil::createDirectory(path + "/inner")); }},
        {"past the cap",
         [](const std::string& path) {
             // Growing an empty file sets its length without writing the data, so one byte past
             // the cap costs almost nothing to make.
             ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::Data{}));
             std::filesystem::resize_file(path, FLSettings::kMaxCacheBytes + 1);
         }},
    };
    for (const auto& c : cases) {
        c.make(cachePath());
        // The load runs on another thread so that the wait can be limited. Opening a pipe for
        // reading blocks until a writer appears, which would otherwise hang the whole test.
        auto read = std::async(std::launch::async, [&] {
            return FLSettings::initWithCachePath(cachePath(), "reports.example", defaults_).has_value();
        });
        const bool returned = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // Lets a read stuck on the pipe go on, so that the test ends.
            const int writer = ::open(cachePath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Opening and closing the writing end wakes a blocked reader and gives it an end of
            // file. The open does not block either: with no reader on the pipe it fails at once.
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(returned) << c.name;
        EXPECT_FALSE(read.get()) << c.name;
        std::error_code ec;
        // The status is taken without following links, so it is the entry itself that must be
        // gone. The directory case holds an inner folder, so removing it takes a recursive delete.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(cachePath(), ec))) << c.name;
        // Clears whatever a failed case left behind, so that the next one can create its own entry
        // at the same path.
        std::filesystem::remove_all(cachePath(), ec);
    }
}

TEST_F(FLSettingsTest, MissingKeysGiveTheirDefaults) {
    // An empty dictionary lacks whole sections and not just single keys, so the accessors must
    // reach their defaults through a missing section too.
    const FLSettings empty = settings({});
    EXPECT_EQ(empty.maxCustomKeyValuePairs(), 64u);
    EXPECT_EQ(empty.betaUpdateSuspendDurationSecs(), 3600);
    EXPECT_TRUE(empty.shouldCollectCrashReports());
    EXPECT_FALSE(empty.shouldRequestPermissionToSubmit());
    EXPECT_FALSE(empty.appNeedsOnboarding());
    EXPECT_TRUE(settings({{"app", pf::Dictionary{{"status", "new"}}}}).appNeedsOnboarding());
}

TEST_F(FLSettingsTest, TheAttributeLimitIsTheServersNumberWithinTheCountsRange) {
    // The server's number is 64 bits wide and the limit 32, unsigned. Negative numbers become 0
    // and anything too large becomes the greatest limit: 2^32 + 5 merely cut to 32 bits would give
    // 5. A 0 from the server is kept and does not fall back to the default of 64.
    const struct {
        std::int64_t server;
        std::uint32_t limit;
    } cases[] = {{0, 0},
                 {10, 10},
                 {-3, 0},
                 {std::int64_t{1} << 32, std::numeric_limits<std::uint32_t>::max()},
                 {(std::int64_t{1} << 32) + 5, std::numeric_limits<std::uint32_t>::max()},
                 {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint32_t>::max()}};
    for (const auto& c : cases) {
        const FLSettings server = settings({{"session", pf::Dictionary{{"max_custom_key_value_pairs", c.server}}}});
        EXPECT_EQ(server.maxCustomKeyValuePairs(), c.limit) << c.server;
    }
}

TEST_F(FLSettingsTest, StoredChoicesOverrideTheServer) {
    const FLSettings server = settings({{"settings", pf::Dictionary{{"collect_reports", true}}},
                                        {"features", pf::Dictionary{{"prompt_enabled", true}}}});
    EXPECT_TRUE(server.shouldCollectCrashReports());
    EXPECT_TRUE(server.shouldRequestPermissionToSubmit());
    // The choices are stored after the settings object was made and still change its answers, so
    // the accessors read the defaults at each call. A stored refusal to collect beats the server's
    // true, and always sending leaves no permission to ask for.
    defaults_.setBool(false, FLSettings::kShouldCollectKey);
    FLSettings::setUserDesiresReportsAlwaysBeSent(true, defaults_);
    EXPECT_FALSE(server.shouldCollectCrashReports());
    EXPECT_FALSE(server.shouldRequestPermissionToSubmit());
    EXPECT_TRUE(FLSettings::userDesiresReportsAlwaysBeSent(defaults_));
}

// A switch the server sends as text or as a real number, or a choice stored as text, reads as
// the platform reads it, not as its missing key's default.
TEST_F(FLSettingsTest, SwitchesGivenAsTextOrRealsReadAsThePlatformReadsThem) {
    // Both outcomes are needed for each switch. Collecting defaults to true and the prompt to
    // false, so a value wrongly treated as missing would slip through if only one of them were
    // tried.
    const struct {
        const char* name;
        pf::Value server;
        bool read;
    } cases[] = {
        {"text YES", pf::Value("YES"), true}, {"text true", pf::Value("true"), true}, {"text 1", pf::Value("1"), true},
        {"text NO", pf::Value("NO"), false},  {"text false", pf::Value("false"), false},
        {"real 1", pf::Value(1.0), true},     {"real 0", pf::Value(0.0), false},
    };
    for (const auto& c : cases) {
        // The same value goes into seven switches across five sections, so one pass checks that
        // each accessor reads it alike.
        const FLSettings server = settings({{"settings", pf::Dictionary{{"collect_reports", c.server}}},
                                            {"features", pf::Dictionary{{"prompt_enabled", c.server},
                                                                        {"collect_analytics", c.server}}},
                                            {"prompt", pf::Dictionary{{"show_always_send_button", c.server}}},
                                            {"app", pf::Dictionary{{"update_required", c.server}}},
                                            {"analytics", pf::Dictionary{{"track_view_controllers", c.server},
                                                                         {"flush_on_background", c.server}}}});
        EXPECT_EQ(server.shouldCollectCrashReports(), c.read) << c.name;
        EXPECT_EQ(server.shouldRequestPermissionToSubmit(), c.read) << c.name;
        EXPECT_EQ(server.shouldCollectAnalytics(), c.read) << c.name;
        EXPECT_EQ(server.shouldIncludeInteractiveAlwaysSendOption(), c.read) << c.name;
        EXPECT_EQ(server.requiresUpdate(), c.read) << c.name;
        EXPECT_EQ(server.shouldTrackViewControllers(), c.read) << c.name;
        EXPECT_EQ(server.shouldFlushAnalyticsOnBackground(), c.read) << c.name;
    }
    // Stored choices a migration brought over as text.
    const FLSettings server = settings({{"features", pf::Dictionary{{"prompt_enabled", true}}}});
    // Both keys are overwritten in every round. The server has the prompt switched on here, so
    // permission is asked for exactly when the stored always-send choice reads as false.
    for (const auto& c : cases) {
        defaults_.setObject(c.server, FLSettings::kShouldCollectKey);
        defaults_.setObject(c.server, FLSettings::kAlwaysSendKey);
        EXPECT_EQ(server.shouldCollectCrashReports(), c.read) << c.name;
        EXPECT_EQ(FLSettings::userDesiresReportsAlwaysBeSent(defaults_), c.read) << c.name;
        EXPECT_EQ(server.shouldRequestPermissionToSubmit(), !c.read) << c.name;
    }
}

// Server-given URLs carry the API key: only https within the reporting domain.
TEST_F(FLSettingsTest, URLsOutsideTheReportingDomainAreRefused) {
    // The host must be the domain itself, in any letter case, or a name below it after a dot;
    // ending in the same letters is not enough. A port is allowed. Text before an @ is user
    // information, so the host is what follows it, and a domain placed before the @ or after a #
    // does not count.
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://reports.example/spi/v1/apps", true},
        {"https://api.Reports.example:8443/x?y=1", true},
        {"HTTPS://reports.example/", true},
        {"http://reports.example/spi", false},
        {"ftp://reports.example/", false},
        {"https://evilreports.example/", false},
        {"https://reports.example.evil/", false},
        {"https://reports.example@evil.test/", false},
        {"https://api@.reports.example/", false},  // no name below the domain, only its dot
        {"https://evil.test#@reports.example/", false},
        {"https://evil.test\\@reports.example/", true},  // libcurl takes the backslash as user information
        {"reports.example/x", false},
    };
    // What libcurl reads of a URL ends at a NUL: the host after it is not the one asked.
    const std::string beyondNul = std::string("https://evil.test") + '\0' + ".reports.example/";
    // Like the string with the NUL, this one ends in a dot and the reporting domain, so a check of
    // the ending alone would accept both.
    const std::string withSpace = "https://evil.test .reports.example/";
    for (const auto& c : cases) {
        // The same address is given to three settings, because each accessor has to apply the rule
        // for itself.
        const FLSettings s = settings({{"app", pf::Dictionary{{"reports_url", c.url}}},
                                       {"analytics", pf::Dictionary{{"url", c.url}}},
                                       {"beta", pf::Dictionary{{"update_endpoint", c.url}}}});
        EXPECT_EQ(s.reportsURL().has_value(), c.accepted) << c.url;
        EXPECT_EQ(s.analyticsURL().has_value(), c.accepted) << c.url;
        EXPECT_EQ(s.betaUpdateEndpoint().has_value(), c.accepted) << c.url;
    }
    for (const auto& url : {beyondNul, withSpace}) {
        EXPECT_FALSE(settings({{"app", pf::Dictionary{{"reports_url", url}}}}).reportsURL()) << url;
    }
    // A number where text is expected gives no address, not a converted one.
    EXPECT_FALSE(settings({{"app", pf::Dictionary{{"url", 5}}}}).appURL());
}

} // namespace
