/*
 * Turns the platform's appearance notifications into calls on a delegate. Starting registers two
 * observers that lead to the same handler and differ only in a flag; the handler drops
 * black-listed classes, looks up the delegate and reports to it. One mutex guards the tracking
 * flag, the observer tokens, the black list and the delegate, and it is released before the
 * delegate is called.
 */
#include "Faultline/FLAnalyticsViewControllerTrackingController.h"

#include "platform/ui/ViewAppearance.h"

namespace faultline {

FLAnalyticsViewControllerTrackingController& FLAnalyticsViewControllerTrackingController::sharedInstance() {
    static FLAnalyticsViewControllerTrackingController instance;
    return instance;
}

// The observers hold a plain pointer to this object, so they are removed before its members go.
FLAnalyticsViewControllerTrackingController::~FLAnalyticsViewControllerTrackingController() { stopTracking(); }

void FLAnalyticsViewControllerTrackingController::startTracking() {
    std::lock_guard lock(mutex_);
    // A second registration would overwrite the tokens, leaving the first pair impossible to
    // remove and each appearance reported twice.
    if (tracking_) return;
    tracking_ = true;
    auto& center = pf::NotificationCenter::defaultCenter();
    appeared_ = center.addObserver(pf::kViewDidAppearNotification, nullptr,
                                   [this](const pf::Notification& n) { handle(n, true); });
    disappeared_ = center.addObserver(pf::kViewDidDisappearNotification, nullptr,
                                      [this](const pf::Notification& n) { handle(n, false); });
}

void FLAnalyticsViewControllerTrackingController::stopTracking() {
    std::lock_guard lock(mutex_);
    if (!tracking_) return;
    tracking_ = false;
    auto& center = pf::NotificationCenter::defaultCenter();
    center.removeObserver(appeared_);
    center.removeObserver(disappeared_);
}

bool FLAnalyticsViewControllerTrackingController::isTracking() const {
    std::lock_guard lock(mutex_);
    return tracking_;
}

void FLAnalyticsViewControllerTrackingController::addBlackListViewControllerClass(const std::string& className) {
    std::lock_guard lock(mutex_);
    blackList_.insert(className);
}

void FLAnalyticsViewControllerTrackingController::removeBlackListViewControllerClass(const std::string& className) {
    std::lock_guard lock(mutex_);
    blackList_.erase(className);
}

// Takes the mutex itself, and std::mutex is not recursive: code that already holds it must not
// call this.
bool FLAnalyticsViewControllerTrackingController::isBlacklistedViewControllerClass(const std::string& className) const {
    std::lock_guard lock(mutex_);
    return blackList_.contains(className);
}

void FLAnalyticsViewControllerTrackingController::setDelegate(
    std::weak_ptr<FLAnalyticsViewControllerTrackingDelegate> delegate) {
    // The delegate is held weakly, so its owner decides how long it lives; an empty pointer turns
    // reporting off.
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void FLAnalyticsViewControllerTrackingController::handle(const pf::Notification& notification, bool appeared) {
    const std::string* className = notification.userInfo["class"].asString();
    if (!className || isBlacklistedViewControllerClass(*className)) return;
    std::shared_ptr<FLAnalyticsViewControllerTrackingDelegate> delegate;
    {
        // The strong pointer taken here keeps the delegate alive through the call below. The lock
        // ends with this block, so the delegate may call back into this object, for instance to
        // change the black list, without a deadlock.
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    FLTrackedViewController controller{*className, std::nullopt};
    // An empty title is reported as no title.
    if (const std::string* title = notification.userInfo["title"].asString(); title && !title->empty()) {
        controller.title = *title;
    }
    if (appeared) {
        delegate->viewControllerTrackingControllerDidDetectAppearance(*this, controller);
    } else {
        delegate->viewControllerTrackingControllerDidDetectDisappearance(*this, controller);
    }
}

} // namespace faultline
