/*
 * Derives event tokens by hashing and wraps them in dictionaries ready to send. eventArray()
 * drives this: it takes the install token from the user defaults or makes and stores one, then
 * computes the activation token afresh. Tokens need a ready context, so an earlier call yields at
 * most an install event stored before. The static readers supply facts of the kind the constructor
 * takes, and a timer on the object's own queue asks for settings separately.
 */
#include "Faultline/FLConversionTracking.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Faultline/FLDebugLog.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"

#include "platform/dispatch/Clock.h"
#include "platform/values/Crypto.h"

namespace faultline {

static_assert(FLConversionTracking::kSalt.size() == 64);

FLConversionTracking::FLConversionTracking(const FLContext* context, FLConversionFacts facts, FLUserDefaults& defaults)
    : context_(context), facts_(std::move(facts)), defaults_(defaults), queue_(pf::DispatchQueue::create(kQueueLabel)) {}

FLConversionTracking::~FLConversionTracking() {
    if (timer_) timer_->cancel();
}

std::optional<std::string> FLConversionTracking::tokenOfEventType(const std::string& type) const {
    if (!context_ || !context_->isReady() || !facts_.advertisingIdentifier || facts_.conversionIdentifier == 0) {
        return std::nullopt;
    }
    // The parts are joined without separators, so with conversion identifier 42 the hashed text
    // ends in "42Install". Changing the order or the salt changes the tokens.
    const std::string text = *facts_.advertisingIdentifier + std::string(kSalt) +
                             std::to_string(facts_.conversionIdentifier) + type;
    return pf::hexDigest(pf::DigestAlgorithm::SHA1, text);
}

pf::Dictionary FLConversionTracking::event(const std::string& token, const char* type) const {
    std::string bundle = facts_.bundleIdentifier;
    std::replace(bundle.begin(), bundle.end(), '/', '_');
    // The time is that of this call, so a stored install token goes out with a new time while its
    // key stays the same.
    return {{"key", token},
            {"event_type", type},
            {"app_id", static_cast<std::int64_t>(facts_.conversionIdentifier)},
            {"happened_at", pf::Clock::timeIntervalSince1970()},
            {"bundle_identifier", bundle}};
}

pf::Array FLConversionTracking::eventArray() {
    pf::Array events;
    std::optional<std::string> install = defaults_.stringForKey(kInstallEventKey);
    if (!install && facts_.newInstall) {
        install = tokenOfEventType(kInstall);
        if (install) {
            // Stored and synchronized before use: a later run has newInstall false and could not
            // make the token again.
            defaults_.setString(*install, kInstallEventKey);
            defaults_.synchronize();
        }
    }
    if (install) events.push_back(event(*install, kInstall));
    if (auto activation = tokenOfEventType(kActivation)) events.push_back(event(*activation, kActivation));
    return events;
}

void FLConversionTracking::removeInstallEventKey() {
    defaults_.removeObjectForKey(kInstallEventKey);
    defaults_.synchronize();
}

std::optional<std::string> FLConversionTracking::advertisingIdentifier() {
    std::ifstream file(pf::Directories::preferencesDirectory() + "/" + kAdvertisingIdentifierFileName);
    std::string identifier;
    // A missing file fails getline too, so it needs no check of its own.
    if (!std::getline(file, identifier) || identifier.empty()) return std::nullopt;
    return identifier;
}

bool FLConversionTracking::enabledInBundle(const pf::Bundle& bundle) {
    return bundle.objectForInfoDictionaryKey(kConversionTrackingKey).boolValue();
}

std::uint64_t FLConversionTracking::conversionIdentifierOfBundle(const pf::Bundle& bundle) {
    const auto positive = [](const pf::Value& value) -> std::uint64_t {
        const auto* number = value.asInteger();
        return number != nullptr && *number > 0 ? static_cast<std::uint64_t>(*number) : 0;
    };
    const std::string metadataPath =
        (std::filesystem::path(bundle.bundlePath()).parent_path() / kStoreMetadataFileName).string();
    // With an empty bundle path the metadata path would be a bare file name, looked up in the
    // working directory.
    const auto bytes = bundle.bundlePath().empty() ? std::nullopt : pf::FileUtil::readFile(metadataPath);
    if (bytes) {
        if (const auto metadata = pf::Plist::propertyListWithData(*bytes)) {
            flDebugLog("[CT] iTunesMetadata loaded.");
            const std::uint64_t item = positive((*metadata)["itemId"]);
            flDebugLog("[CT] itemId " + std::to_string(item) + ".");
            return item;
        }
    }
    // Reached when the metadata file cannot be read or parsed.
    const pf::Value configured = bundle.objectForInfoDictionaryKey(kConversionIdKey);
    flDebugLog(std::string("[CT] Checking value of ") + kConversionIdKey + ".");
    return positive(configured);
}

void FLConversionTracking::startHourlyTimer(std::function<void()> loadSettings) {
    if (timer_) timer_->cancel();
    timer_ = pf::DispatchSource::makeTimerSource(queue_);
    // The handler belongs to the timer, so a strong pointer in it would keep the timer alive
    // through itself.
    std::weak_ptr<pf::DispatchSource> weakTimer = timer_;
    timer_->setEventHandler([weakTimer, loadSettings = std::move(loadSettings)] {
        // Rearmed before the callback, so the time loadSettings takes does not push the next call
        // back.
        if (auto timer = weakTimer.lock()) timer->setTimer(kSettingsInterval, kSettingsInterval);
        if (loadSettings) loadSettings();
    });
    timer_->setTimer(kSettingsInterval, kSettingsInterval);
    timer_->resume();
}

} // namespace faultline
