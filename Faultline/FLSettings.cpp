/*
 * Keeps the server's settings answer as a property list on disk and answers typed questions about
 * it, falling back to defaults where an entry is missing or of another type. writeSettings()
 * strips what the format cannot hold, stamps an expiry date and replaces the cache;
 * initWithCachePath() reads it back within a size limit and accepts only the current settings
 * version. isOutdated() then judges the stamp against the clock. Reporting and prompting combine
 * the server's switches with the user's own choices in the defaults store, which must outlive the
 * object. A server-given URL passes safeURLWithString() only with https and a host within the
 * reporting domain.
 */
#include "Faultline/FLSettings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "Faultline/FLLocalizedText.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"

namespace faultline {
namespace {

std::string lowered(std::string text) {
    // The detour through unsigned char is needed because tolower is undefined for negative values,
    // which bytes above 0x7f have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A property list holds no null, no NUL in a string or key, and no container nested past the
// writer's limit. Such an entry reads as a missing key, so it is left out rather than the
// whole answer refused. `depth`: the containers around `value`.
void dropUnwritable(pf::Value& value, std::size_t depth = 0) {
    // An item has one more container around it than `value` has, hence depth + 1. If the limit
    // were 3, containers at depths 0, 1 and 2 would stay and one at depth 3 would be dropped.
    const auto unwritable = [depth](const pf::Value& item) {
        if (item.isNil()) return true;
        if (const auto* text = item.asString()) return holdsNul(*text);
        return (item.asDictionary() != nullptr || item.asArray() != nullptr) && depth + 1 >= pf::Plist::kMaxNesting;
    };
    if (auto* dictionary = value.asDictionary()) {
        // Erasing comes before descending, so the recursion never enters a container past the
        // limit and its depth stays bounded.
        std::erase_if(*dictionary, [&](const auto& entry) { return holdsNul(entry.first) || unwritable(entry.second); });
        for (auto& [key, item] : *dictionary) dropUnwritable(item, depth + 1);
    } else if (auto* array = value.asArray()) {
        // Elements behind a dropped one move up: [1, null, 2] becomes [1, 2].
        std::erase_if(*array, unwritable);
        for (auto& item : *array) dropUnwritable(item, depth + 1);
    }
}

// The settings section's cache_duration; the default when 0, missing or not a number.
std::int64_t cacheDurationOf(const pf::Value& settings) {
    const auto* seconds = settings["cache_duration"].asInteger();
    // A negative duration also gives the default, so an answer cannot set an expiry in the past.
    return seconds && *seconds > 0 ? *seconds : static_cast<std::int64_t>(FLSettings::kDefaultCacheDuration);
}

} // namespace

// Cuts the authority out from after "://" to the first slash, question mark or hash, drops user
// information and port, and lowers the case: Api:8443 gives api. Without a scheme separator the
// result is nullopt.
std::optional<std::string> FLSettings::hostOf(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) return std::nullopt;
    // With no delimiter the count is computed from npos and is huge, and substr then stops at the
    // end of the text.
    std::string authority = url.substr(start + 3, url.find_first_of("/?#", start + 3) - (start + 3));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 host contains colons, so it must be cut at its bracket before the port rule
    // applies: [::1]:80 gives [::1]. Without a closing bracket, npos + 1 wraps to 0 and the host
    // is empty, which safeURLWithString() refuses.
    if (!authority.empty() && authority.front() == '[') return lowered(authority.substr(0, authority.find(']') + 1));
    return lowered(authority.substr(0, authority.find(':')));
}

bool FLSettings::writeSettings(const pf::Dictionary& settings, const std::string& path) {
    if (path.empty()) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Unable to construct settings");
        return false;
    }
    // The cleaning works on a copy, so the caller's dictionary keeps its entries.
    pf::Value cached = settings;
    dropUnwritable(cached);
    pf::Dictionary copy = std::move(*cached.asDictionary());
    // A settings section that is missing or not a dictionary is replaced by an empty one, so there
    // is always a place for the expiry.
    pf::Dictionary sub = copy["settings"].asDictionary() ? *copy["settings"].asDictionary() : pf::Dictionary{};
    const std::int64_t seconds = cacheDurationOf(pf::Value(sub));
    // A duration past the latest date the cache holds lasts till then.
    const double until = pf::Clock::timeIntervalSinceReferenceDate() + static_cast<double>(seconds);
    // With a cache_duration of 3600 written at time 1000, the stamp is 4600.
    sub["valid_until"] = pf::Date{std::min(until, pf::Plist::kLatestDate)};
    copy["settings"] = sub;
    std::error_code ec;
    // The old cache goes first, so a failed write leaves no cache at all instead of outdated
    // settings.
    std::filesystem::remove(path, ec);
    const auto data = pf::Plist::dataWithPropertyList(copy, pf::Plist::Format::Binary);
    if (!data || !pf::FileUtil::writeAtomically(path, *data)) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Could not write settings out to " + path);
        return false;
    }
    return true;
}

std::optional<FLSettings> FLSettings::initWithCachePath(const std::string& path, std::string reportingDomain,
                                                        FLUserDefaults& defaults) {
    // Not blocking: a pipe in the cache's place would hold the start waiting for a writer.
    pf::Error error;
    const auto bytes = pf::FileUtil::readRegularFile(path, kMaxCacheBytes, &error);
    // Only these two codes lead to removal; after any other read error the path is left as it is.
    if (!bytes && error.domain() == pf::Error::kPOSIXDomain && (error.code() == EINVAL || error.code() == EFBIG)) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Damaged settings cache removed: " + path);
        pf::FileUtil::removeItem(path);
    }
    const auto plist = bytes ? pf::Plist::propertyListWithData(*bytes) : std::nullopt;
    // Unreadable, undecodable and wrong-version caches all give nullopt, so the caller sees them
    // as no settings.
    if (!plist || !plist->asDictionary()) return std::nullopt;
    const auto* version = (*plist)["settings_version"].asInteger();
    if (!version || *version != kSettingsVersion) return std::nullopt;
    return FLSettings(path, *plist->asDictionary(), std::move(reportingDomain), defaults);
}

// value_ is built from the member dictionary_, as the parameter has been moved from by then; this
// relies on dictionary_ being declared before value_. The domain is lowered once here, to match
// what hostOf() returns.
FLSettings::FLSettings(std::string cachePath, pf::Dictionary dictionary, std::string reportingDomain,
                       FLUserDefaults& defaults)
    : cachePath_(std::move(cachePath)),
      dictionary_(std::move(dictionary)),
      value_(dictionary_),
      reportingDomain_(lowered(std::move(reportingDomain))),
      defaults_(&defaults) {}

bool FLSettings::userDesiresReportsAlwaysBeSent(FLUserDefaults& defaults) { return defaults.boolForKey(kAlwaysSendKey); }

void FLSettings::setUserDesiresReportsAlwaysBeSent(bool always, FLUserDefaults& defaults) {
    pf::Log::write(pf::LogLevel::Info, std::string("[Faultline] [Settings] User has requested that reports ") +
                                           (always ? "always" : "not always") + " be sent. Recording.");
    defaults.setBool(always, kAlwaysSendKey);
    defaults.synchronize();
}

// A missing stamp counts as outdated. With a duration of 3600, 3600 seconds left is still current,
// while 0 or 5000 is not.
bool FLSettings::isOutdated() const {
    const pf::Value& settings = section("settings");
    const auto* validUntil = settings["valid_until"].asDate();
    if (!validUntil) return true;
    // An expiry further off than the duration was written while the clock ran ahead.
    const double left = validUntil->sinceReferenceDate - pf::Clock::timeIntervalSinceReferenceDate();
    return left <= 0 || left > static_cast<double>(cacheDurationOf(settings));
}

// Either side can switch collection off, neither can force it on: a stored false wins at once, and
// a stored true still leaves the decision to the server. The object is looked up first to tell a
// stored false from no choice at all.
bool FLSettings::shouldCollectCrashReports() const {
    const pf::Value stored = defaults_->objectForKey(kShouldCollectKey);
    if (!stored.isNil() && !defaults_->boolForKey(kShouldCollectKey)) return false;
    return boolAt("settings", "collect_reports", true);
}

bool FLSettings::shouldRequestPermissionToSubmit() const {
    return boolAt("features", "prompt_enabled") && !userDesiresReportsAlwaysBeSent(*defaults_);
}

std::optional<std::string> FLSettings::safeURLWithString(const pf::Value& text) const {
    const auto* url = text.asString();
    // The scheme is compared without regard to case, and a text shorter than eight characters
    // simply fails to match.
    if (!url || lowered(url->substr(0, 8)) != "https://") return std::nullopt;
    // libcurl reads a URL up to its first NUL, so the host checked below would not be the one
    // asked; it refuses other control bytes and spaces itself.
    const bool plain = std::none_of(url->begin(), url->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (!plain) return std::nullopt;
    const auto host = hostOf(*url);
    if (!host || host->empty() || reportingDomain_.empty()) return std::nullopt;
    // The suffix must follow a dot. For the domain x.test, api.x.test passes because the character
    // before the suffix is a dot, while foox.test fails. The size test also keeps the index in
    // range and refuses .x.test, which has nothing before the dot.
    const bool within = *host == reportingDomain_ ||
                        (host->size() > reportingDomain_.size() + 1 &&
                         host->compare(host->size() - reportingDomain_.size(), std::string::npos, reportingDomain_) == 0 &&
                         (*host)[host->size() - reportingDomain_.size() - 1] == '.');
    if (!within) return std::nullopt;
    return *url;
}

// The server's text takes the place of the built-in one as the default handed to
// flLocalizedText(), together with the localization key.
std::string FLSettings::promptText(const char* localizationKey, const char* settingsKey, const char* builtIn) const {
    const auto* server = section("prompt")[settingsKey].asString();
    return flLocalizedText(localizationKey, server ? *server : builtIn);
}

std::string FLSettings::interactivePromptTitle() const {
    return promptText("FaultlineCrashSubmissionPromptTitle", "title", "Send Crash Report?");
}

std::string FLSettings::interactivePromptMessage() const {
    return promptText("FaultlineCrashSubmissionPromptMessage", "message",
                      "Looks like we crashed! Please help us fix the problem by sending a crash report.");
}

std::string FLSettings::interactivePromptSendTitle() const {
    return promptText("FaultlineCrashSubmissionSendTitle", "send_button_title", "Send");
}

std::string FLSettings::interactivePromptAlwaysSendTitle() const {
    return promptText("FaultlineCrashSubmissionAlwaysSendTitle", "always_send_button_title", "Always Send");
}

std::string FLSettings::interactivePromptCancelTitle() const {
    return promptText("FaultlineCrashSubmissionCancelTitle", "cancel_button_title", "Don't Send");
}

bool FLSettings::appNeedsOnboarding() const {
    const auto* status = section("app")["status"].asString();
    return status && *status == "new";
}

// A negative limit becomes 0, and 4294967297 becomes 4294967295 where a plain cast would give 1.
std::uint32_t FLSettings::maxCustomKeyValuePairs() const {
    const auto* limit = section("session")["max_custom_key_value_pairs"].asInteger();
    if (!limit) return kDefaultMaxCustomKeyValuePairs;
    // A limit past what the count holds is no limit, not its low bits.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*limit, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A number or text as the platform reads them: a JSON answer may give a switch as "true".
bool FLSettings::boolAt(const std::string& name, const std::string& key, bool fallback) const {
    return section(name)[key].boolValue(fallback);
}

// A stored 0 is returned as 0; only a missing or non-integer entry gives the fallback.
std::int64_t FLSettings::integerAt(const std::string& name, const std::string& key, std::int64_t fallback) const {
    const auto* number = section(name)[key].asInteger();
    return number ? *number : fallback;
}

} // namespace faultline
