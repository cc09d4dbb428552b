#pragma once
// The settings the server returns, as the kit reads them: switches, URLs, limits and
// prompt texts, each with a fixed default when its key is missing, and the property-list
// cache they are kept in with an expiry time. URLs are handed out only when they are https
// and their host lies within the reporting domain, since requests to them carry the API
// key. Immutable; a new load makes a new instance.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Faultline/FLUserDefaults.h"
#include "platform/values/Value.h"

namespace faultline {

class FLSettings final {
public:
    static constexpr std::int64_t kSettingsVersion = 2;
    static constexpr std::uint64_t kDefaultCacheDuration = 3600;
    static constexpr std::uint32_t kDefaultMaxCustomKeyValuePairs = 64;
    // A cache past this (the answer it comes from is at most 1 MB) is damaged and not read.
    static constexpr std::size_t kMaxCacheBytes = 4 * 1024 * 1024;
    static constexpr const char* kAlwaysSendKey = "FaultlineAlwaysSendCrashReports";
    static constexpr const char* kShouldCollectKey = "FaultlineShouldCollectCrashReports";

    // The server's dictionary with settings.valid_until set cache_duration (3600 when 0 or
    // missing) seconds from now, or at the latest date the cache holds, written atomically.
    // Its nulls are left out.
    static bool writeSettings(const pf::Dictionary& settings, const std::string& path);
    // Nothing when the file is missing, unreadable or not of settings version 2. A cache that
    // is not a regular file or is past kMaxCacheBytes is removed, so the settings are fetched.
    static std::optional<FLSettings> initWithCachePath(const std::string& path, std::string reportingDomain,
                                                       FLUserDefaults& defaults);
    FLSettings(std::string cachePath, pf::Dictionary dictionary, std::string reportingDomain, FLUserDefaults& defaults);

    // The host of an absolute URL, lower-cased, without user information or port.
    static std::optional<std::string> hostOf(const std::string& url);

    static bool userDesiresReportsAlwaysBeSent(FLUserDefaults& defaults);
    static void setUserDesiresReportsAlwaysBeSent(bool always, FLUserDefaults& defaults);

    bool isOutdated() const;
    bool shouldCollectCrashReports() const;
    bool shouldRequestPermissionToSubmit() const;
    // https URLs whose host is the reporting domain or below it; nothing otherwise.
    std::optional<std::string> safeURLWithString(const pf::Value& text) const;

    bool appNeedsOnboarding() const;
    bool requiresUpdate() const { return boolAt("app", "update_required"); }
    std::optional<std::string> appURL() const { return safeURLWithString(section("app")["url"]); }
    std::optional<std::string> reportsURL() const { return safeURLWithString(section("app")["reports_url"]); }
    std::optional<std::string> analyticsURL() const { return safeURLWithString(section("analytics")["url"]); }
    std::optional<std::string> betaUpdateEndpoint() const { return safeURLWithString(section("beta")["update_endpoint"]); }
    // The application's "Faultline" strings table first, then the server's text, then the
    // built-in one.
    std::string interactivePromptTitle() const;
    std::string interactivePromptMessage() const;
    std::string interactivePromptSendTitle() const;
    std::string interactivePromptAlwaysSendTitle() const;
    std::string interactivePromptCancelTitle() const;
    bool shouldIncludeInteractiveAlwaysSendOption() const { return boolAt("prompt", "show_always_send_button"); }
    std::int64_t logBufferSize() const { return integerAt("session", "log_buffer_size", 0); }
    // 64 when the server does not say: custom attributes stay on.
    std::uint32_t maxCustomKeyValuePairs() const;
    bool shouldCollectAnalytics() const { return boolAt("features", "collect_analytics"); }
    bool shouldTrackViewControllers() const { return boolAt("analytics", "track_view_controllers"); }
    bool shouldFlushAnalyticsOnBackground() const { return boolAt("analytics", "flush_on_background"); }
    std::int64_t flushIntervalSecs() const { return integerAt("analytics", "flush_interval_secs", 0); }
    std::int64_t maxByteSizePerFile() const { return integerAt("analytics", "max_byte_size_per_file", 0); }
    std::int64_t maxPendingSendFileCount() const { return integerAt("analytics", "max_pending_send_file_count", 0); }
    std::int64_t betaUpdateSuspendDurationSecs() const { return integerAt("beta", "update_suspend_duration", 3600); }

    const pf::Dictionary& dictionary() const { return dictionary_; }
    const std::string& cachePath() const { return cachePath_; }

private:
    const pf::Value& section(const std::string& name) const { return value_[name]; }
    std::string promptText(const char* localizationKey, const char* settingsKey, const char* builtIn) const;
    bool boolAt(const std::string& name, const std::string& key, bool fallback = false) const;
    std::int64_t integerAt(const std::string& name, const std::string& key, std::int64_t fallback) const;

    std::string cachePath_;
    pf::Dictionary dictionary_;
    pf::Value value_;
    std::string reportingDomain_;
    FLUserDefaults* defaults_;
};

} // namespace faultline
