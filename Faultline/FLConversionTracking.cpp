#include "Faultline/FLConversionTracking.h"

#include <algorithm>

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
    const std::string text = *facts_.advertisingIdentifier + std::string(kSalt) +
                             std::to_string(facts_.conversionIdentifier) + type;
    return pf::hexDigest(pf::DigestAlgorithm::SHA1, text);
}

pf::Dictionary FLConversionTracking::event(const std::string& token, const char* type) const {
    std::string bundle = facts_.bundleIdentifier;
    std::replace(bundle.begin(), bundle.end(), '/', '_');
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
            defaults_.setString(*install, kInstallEventKey);
            defaults_.synchronize();
        }
    }
    if (install) events.push_back(event(*install, kInstall));
    if (auto activation = tokenOfEventType(kActivation)) events.push_back(event(*activation, kActivation));
    return events;
}

void FLConversionTracking::startHourlyTimer(std::function<void()> loadSettings) {
    if (timer_) timer_->cancel();
    timer_ = pf::DispatchSource::makeTimerSource(queue_);
    std::weak_ptr<pf::DispatchSource> weakTimer = timer_;
    timer_->setEventHandler([weakTimer, loadSettings = std::move(loadSettings)] {
        if (auto timer = weakTimer.lock()) timer->setTimer(kSettingsInterval, kSettingsInterval);
        if (loadSettings) loadSettings();
    });
    timer_->setTimer(kSettingsInterval, kSettingsInterval);
    timer_->resume();
}

} // namespace faultline
