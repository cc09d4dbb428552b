// libFuzzer entry for the settings a report server answers with, read as Faultline reads them:
// a property list or JSON, whichever the bytes are. No answer may crash the reader. A URL it
// hands out is one libcurl, which sends the API key there, takes as https to the reporting
// domain or a host below it. The attribute limit is the server's number within the count's
// range. Every answer is cached and reads back as it was given, less what a property list
// cannot hold, with an expiry that has not passed.

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Faultline/FLSettings.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Json.h"
#include "platform/values/Plist.h"
#include "tests/fuzz/PrivateHome.h"

namespace {

constexpr std::string_view kDomain = "reports.faultline.example";

struct Kit {
    Kit() {
        fuzz::usePrivateHome("settings-answer-fuzz");
        cachePath = pf::Directories::home() + "/settings.plist";
        defaults.emplace(pf::Directories::home() + "/com.faultline", pf::UserDefaults::standardUserDefaults());
    }
    std::string cachePath;
    std::optional<faultline::FLUserDefaults> defaults;
};

Kit& kit() {
    static Kit k;
    return k;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// As libcurl parses a URL it is given to fetch: nothing it would fetch may lie outside the
// domain. A URL it refuses, or whose host it cannot put in ASCII, is never fetched.
bool curlKeepsWithinDomain(const std::string& url) {
    CURLU* parsed = curl_url();
    bool within = true;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK) {
        const std::string name = lowered(host);
        const std::string suffix = "." + std::string(kDomain);
        within = lowered(scheme) == "https" &&
                 (name == kDomain || (name.size() > suffix.size() && name.ends_with(suffix)));
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return within;
}

void checkURL(const std::optional<std::string>& url) {
    if (url && !curlKeepsWithinDomain(*url)) std::abort();
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// What a property list can hold of a value inside `depth` containers: no null, no NUL in a
// string or key, no container at the writer's nesting limit.
std::optional<pf::Value> storable(const pf::Value& value, std::size_t depth) {
    if (value.isNil()) return std::nullopt;
    if (const auto* text = value.asString(); text && holdsNul(*text)) return std::nullopt;
    const bool container = value.asDictionary() != nullptr || value.asArray() != nullptr;
    if (container && depth >= pf::Plist::kMaxNesting) return std::nullopt;
    if (const auto* dictionary = value.asDictionary()) {
        pf::Dictionary kept;
        for (const auto& [key, item] : *dictionary) {
            if (holdsNul(key)) continue;
            if (auto form = storable(item, depth + 1)) kept.emplace(key, std::move(*form));
        }
        return kept;
    }
    if (const auto* array = value.asArray()) {
        pf::Array kept;
        for (const auto& item : *array) {
            if (auto form = storable(item, depth + 1)) kept.push_back(std::move(*form));
        }
        return kept;
    }
    return value;
}

void readEverything(const faultline::FLSettings& settings) {
    checkURL(settings.appURL());
    checkURL(settings.reportsURL());
    checkURL(settings.analyticsURL());
    checkURL(settings.betaUpdateEndpoint());
    const pf::Value limit = pf::Value(settings.dictionary())["session"]["max_custom_key_value_pairs"];
    const std::uint32_t expected =
        limit.asInteger() ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                *limit.asInteger(), 0, std::numeric_limits<std::uint32_t>::max()))
                          : faultline::FLSettings::kDefaultMaxCustomKeyValuePairs;
    if (settings.maxCustomKeyValuePairs() != expected) std::abort();
    // The rest must simply read, whatever type the server gave each key.
    (void)settings.isOutdated();
    (void)settings.shouldCollectCrashReports();
    (void)settings.shouldRequestPermissionToSubmit();
    (void)settings.appNeedsOnboarding();
    (void)settings.requiresUpdate();
    (void)settings.interactivePromptTitle();
    (void)settings.interactivePromptMessage();
    (void)settings.interactivePromptSendTitle();
    (void)settings.interactivePromptAlwaysSendTitle();
    (void)settings.interactivePromptCancelTitle();
    (void)settings.shouldIncludeInteractiveAlwaysSendOption();
    (void)settings.logBufferSize();
    (void)settings.shouldCollectAnalytics();
    (void)settings.shouldTrackViewControllers();
    (void)settings.shouldFlushAnalyticsOnBackground();
    (void)settings.flushIntervalSecs();
    (void)settings.maxByteSizePerFile();
    (void)settings.maxPendingSendFileCount();
    (void)settings.betaUpdateSuspendDurationSecs();
}

// What the cache must hold of an answer: what a property list can hold of it; its "settings" a
// dictionary (empty when the answer's was not one) without the expiry, which is checked apart.
pf::Value cachedForm(const pf::Dictionary& answer) {
    pf::Value expected = *storable(answer, 0);
    pf::Dictionary& top = *expected.asDictionary();
    const auto* sub = top["settings"].asDictionary();
    pf::Dictionary settings = sub ? *sub : pf::Dictionary{};
    settings.erase("valid_until");
    top["settings"] = settings;
    return expected;
}

void checkCache(const pf::Dictionary& answer) {
    // Every answer is cached, less what a property list cannot hold: one bad value does not
    // cost the rest (a refused answer would leave the kit without settings).
    if (!pf::Plist::isPropertyList(cachedForm(answer))) std::abort();
    if (!faultline::FLSettings::writeSettings(answer, kit().cachePath)) std::abort();
    const pf::Value given(answer);
    const auto* version = given["settings_version"].asInteger();
    const auto cached = faultline::FLSettings::initWithCachePath(kit().cachePath, std::string(kDomain), *kit().defaults);
    if (static_cast<bool>(cached) != (version && *version == faultline::FLSettings::kSettingsVersion)) std::abort();
    if (!cached) return;
    if (cached->isOutdated()) std::abort();
    pf::Value reread = cached->dictionary();
    (*reread.asDictionary())["settings"].asDictionary()->erase("valid_until");
    // Compared as encoded, since a NaN is not equal to itself, and after the one trip through
    // the file the cache made: a property list's dates may move by that trip (Plist.h).
    const auto binary = pf::Plist::Format::Binary;
    const auto trip = pf::Plist::dataWithPropertyList(cachedForm(answer), binary);
    const auto tripped = trip ? pf::Plist::propertyListWithData(*trip) : std::nullopt;
    const auto expected = tripped ? pf::Plist::dataWithPropertyList(*tripped, binary) : std::nullopt;
    const auto actual = pf::Plist::dataWithPropertyList(reread, binary);
    if (!expected || !actual || *expected != *actual) std::abort();
    readEverything(*cached);
}

std::optional<pf::Value> answerOf(const std::uint8_t* data, std::size_t size) {
    if (auto plist = pf::Plist::propertyListWithData(pf::Data(data, data + size))) return plist;
    return pf::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = answerOf(data, size);
    const auto* dictionary = answer ? answer->asDictionary() : nullptr;
    if (!dictionary) return 0;
    readEverything(faultline::FLSettings("", *dictionary, std::string(kDomain), *kit().defaults));
    checkCache(*dictionary);
    return 0;
}
