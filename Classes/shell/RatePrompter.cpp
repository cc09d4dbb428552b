#include "Classes/shell/RatePrompter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Classes/shell/AppBundle.h"
#include "Classes/shell/ServerLinks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Executor.h"
#include "platform/http/HttpClient.h"
#include "platform/values/Log.h"
#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"

namespace trevlin {

namespace {

// The probe's answer is never read: no reason to take in a large page.
constexpr std::size_t kProbeMaxBytes = 64 * 1024;

// Only whether the request could start counts; it runs to its end or its time-out alone.
bool startPublicHostProbe() {
    const std::string url = pf::UserDefaults::standardUserDefaults()
                                .stringForKey(RatePrompter::kProbeURLKey)
                                .value_or(RatePrompter::kDefaultProbeURL);
    const bool web = (url.starts_with("http://") && url.size() > 7) || (url.starts_with("https://") && url.size() > 8);
    if (!web) {
        pf::Log::write(pf::LogLevel::Warning, "Network test: no request can be made to " + url);
        return false;
    }
    pf::HttpRequest request(url, RatePrompter::kProbeTimeout);
    request.maxResponseBytes = kProbeMaxBytes;
    pf::HttpClient::shared().start(std::move(request), pf::executorFor(pf::DispatchQueue::main()), {});
    return true;
}

void startOver(pf::UserDefaults& defaults, const std::string& version, double firstUse, long uses, long events) {
    defaults.setObject(version, RatePrompter::kCurrentVersionKey);
    defaults.setDouble(firstUse, RatePrompter::kFirstUseDateKey);
    defaults.setInteger(uses, RatePrompter::kUseCountKey);
    defaults.setInteger(events, RatePrompter::kSignificantEventCountKey);
    defaults.setBool(false, RatePrompter::kRatedCurrentVersionKey);
    defaults.setBool(false, RatePrompter::kDeclinedToRateKey);
    defaults.setDouble(0, RatePrompter::kReminderRequestDateKey);
}

// A clock set back a little since the first use is not a damaged store.
constexpr double kFirstUseClockSlack = 86400.0;

// A damaged or hand-edited store can hold any number here; one that cannot be when this
// version was first used counts as none (NaN would pass every "days since" test).
bool plausibleFirstUse(double firstUse, double now) {
    return std::isfinite(firstUse) && firstUse > 0 && firstUse <= now + kFirstUseClockSlack;
}

// "Remind me later" stores the time of the tap; a clock set back since may put it a little ahead.
// Further ahead, or not a number (which fails every "days since" test), it comes from a damaged
// store and would hold the prompt back for good.
bool plausibleReminder(double reminder, double now) {
    return std::isfinite(reminder) && reminder <= now + RatePrompter::kTimeBeforeReminding;
}

// Counts one of `countKey` for the current version, starting the counts over for a new one.
void count(const std::string& version, const char* countKey, bool significantEvent) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    const double now = pf::Clock::timeIntervalSince1970();
    auto stored = defaults.stringForKey(RatePrompter::kCurrentVersionKey);
    if (!stored) {
        defaults.setObject(version, RatePrompter::kCurrentVersionKey);
        stored = version;
    }
    if (*stored == version) {
        if (!plausibleFirstUse(defaults.doubleForKey(RatePrompter::kFirstUseDateKey), now)) {
            defaults.setDouble(now, RatePrompter::kFirstUseDateKey);
        }
        if (!plausibleReminder(defaults.doubleForKey(RatePrompter::kReminderRequestDateKey), now)) {
            defaults.setDouble(0, RatePrompter::kReminderRequestDateKey);
        }
        // A damaged store may hold the largest count already: it stays there.
        const std::int64_t counted = defaults.integerForKey(countKey);
        if (counted < std::numeric_limits<std::int64_t>::max()) defaults.setInteger(counted + 1, countKey);
    } else if (significantEvent) {
        startOver(defaults, version, 0, 0, 1);
    } else {
        startOver(defaults, version, now, 1, 0);
    }
    defaults.synchronize();
}

} // namespace

bool RatePrompter::connectedToNetwork() {
    const auto flags = pf::ReachabilityFlagsProvider::shared()->flagsForAddress(pf::SocketAddress::anyIPv4(0));
    if (!flags) {
        pf::Log::write(pf::LogLevel::Error, "Error. Could not recover network reachability flags");
        return false;
    }
    const bool created = startPublicHostProbe();
    const bool reachable = (*flags & pf::kReachabilityFlagReachable) != 0;
    const bool needsConnection = (*flags & pf::kReachabilityFlagConnectionRequired) != 0;
    const bool transient = (*flags & pf::kReachabilityFlagTransientConnection) != 0;
    return ((reachable && !needsConnection) || transient) && created;
}

std::shared_ptr<RatePrompter> RatePrompter::sharedInstance() {
    static const auto instance = create(Config{AppBundle::name(), AppBundle::version(), connectedToNetwork,
                                               pf::DispatchQueue::create("RatePrompter")});
    return instance;
}

std::shared_ptr<RatePrompter> RatePrompter::create(Config config) {
    auto prompter = std::make_shared<RatePrompter>(Key{}, std::move(config));
    prompter->resignToken_ = pf::NotificationCenter::defaultCenter().addObserver(
        pf::kApplicationWillResignActiveNotification, nullptr,
        [weak = std::weak_ptr<RatePrompter>(prompter)](const pf::Notification&) {
            if (auto self = weak.lock()) {
                self->resigned_ = true;
                self->hideRatingAlert();
            }
        });
    prompter->activeToken_ = pf::NotificationCenter::defaultCenter().addObserver(
        pf::kApplicationDidBecomeActiveNotification, nullptr,
        [weak = std::weak_ptr<RatePrompter>(prompter)](const pf::Notification&) {
            if (auto self = weak.lock()) self->resigned_ = false;
        });
    return prompter;
}

RatePrompter::RatePrompter(Key, Config config) : config_(std::move(config)) {}

RatePrompter::~RatePrompter() {
    pf::NotificationCenter::defaultCenter().removeObserver(resignToken_);
    pf::NotificationCenter::defaultCenter().removeObserver(activeToken_);
}

void RatePrompter::appLaunched(bool canPromptForRating) { sharedInstance()->incrementAndRate(canPromptForRating); }

void RatePrompter::appEnteredForeground(bool canPromptForRating) {
    sharedInstance()->incrementAndRate(canPromptForRating);
}

void RatePrompter::userDidSignificantEvent(bool canPromptForRating) {
    sharedInstance()->incrementSignificantEventAndRate(canPromptForRating);
}

void RatePrompter::rateApp() { sharedInstance()->recordRated(); }

void RatePrompter::appWillResignActive() { sharedInstance()->hideRatingAlert(); }

void RatePrompter::incrementAndRate(bool canPromptForRating) {
    config_.worker->async([self = shared_from_this(), canPromptForRating] {
        self->incrementUseCount();
        self->rateIfDue(canPromptForRating);
    });
}

void RatePrompter::incrementSignificantEventAndRate(bool canPromptForRating) {
    config_.worker->async([self = shared_from_this(), canPromptForRating] {
        self->incrementSignificantEventCount();
        self->rateIfDue(canPromptForRating);
    });
}

void RatePrompter::incrementUseCount() { count(config_.appVersion, kUseCountKey, false); }

void RatePrompter::incrementSignificantEventCount() { count(config_.appVersion, kSignificantEventCountKey, true); }

bool RatePrompter::ratingConditionsHaveBeenMet() const {
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    const double now = pf::Clock::timeIntervalSince1970();
    if (now - defaults.doubleForKey(kFirstUseDateKey) < kTimeUntilPrompt) return false;
    if (defaults.integerForKey(kUseCountKey) <= kUsesUntilPrompt) return false;
    if (defaults.boolForKey(kDeclinedToRateKey) || defaults.boolForKey(kRatedCurrentVersionKey)) return false;
    return now - defaults.doubleForKey(kReminderRequestDateKey) >= kTimeBeforeReminding;
}

void RatePrompter::rateIfDue(bool canPromptForRating) {
    if (!canPromptForRating || !ratingConditionsHaveBeenMet()) return;
    if (config_.networkReachable && !config_.networkReachable()) return;
    pf::RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->showRatingAlert();
    });
}

void RatePrompter::recordRated() {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(true, kRatedCurrentVersionKey);
    defaults.synchronize();
    ServerLinks::launchReviewFrom(0);
}

void RatePrompter::showRatingAlert() {
    // Decided before the app went away: it would come up in the background, unseen.
    if (resigned_ || (ratingAlert_ && ratingAlert_->isVisible())) return;
    const auto& name = config_.appName;
    ratingAlert_ = std::make_shared<pf::AlertView>(
        "Rate " + name, "If you enjoy using " + name + ", please take a moment to rate it. Thanks for your support!",
        weak_from_this(), "No, Thanks", std::vector<std::string>{"Rate " + name, "Remind me later"});
    ratingAlert_->show();
}

void RatePrompter::hideRatingAlert() {
    if (ratingAlert_ && ratingAlert_->isVisible()) ratingAlert_->dismissWithClickedButtonIndex(-1, false);
    ratingAlert_.reset();
}

void RatePrompter::alertViewClickedButtonAtIndex(pf::AlertView&, int buttonIndex) {
    ratingAlert_.reset();
    // Written here and now: the app's end waits for nothing on the worker, and a quit right
    // after the tap would drop an answer still queued there and ask again next time.
    auto defaults = pf::UserDefaults::standardUserDefaults();
    switch (buttonIndex) {
        case kNoThanksButton: defaults.setBool(true, kDeclinedToRateKey); break;
        case kRateButton: recordRated(); return;
        case kRemindLaterButton: defaults.setDouble(pf::Clock::timeIntervalSince1970(), kReminderRequestDateKey); break;
        default: return;
    }
    defaults.synchronize();
}

} // namespace trevlin
