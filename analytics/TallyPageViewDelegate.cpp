/*
 * Turns a watched controller's did-show or did-select notification into a page view on the current
 * session. The controller's class picks the notification, and a watcher subscribes in its
 * constructor and unsubscribes in its destructor, so its place in the list keeps the counting
 * going. The list is guarded by listMutex, which the notification callback does not take.
 */
#include "analytics/TallyPageViewDelegate.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "analytics/TallyImpl.h"
#include "analytics/TallyUtil.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace tally {

namespace {
std::mutex listMutex;
std::vector<std::unique_ptr<TallyPageViewDelegate>>& delegates() {
    // Allocated once and not deleted, so no static destructor calls removeObserver while the
    // process exits.
    static auto& list = *new std::vector<std::unique_ptr<TallyPageViewDelegate>>;
    return list;
}

void countPageView(const char* what) {
    TallyUtil::logf(2, "TallyPageViewDelegate: %s, incremented pageViewCount", what);
    try {
        // Without an existing TallyImpl the view is dropped, not queued. An exception ends here
        // and does not pass into the notification's poster.
        if (auto runner = TallyImpl::existingInstance()) runner->perform([](TallySession& s) { s.maybeIncrementPageView(); });
    } catch (...) {
        TallyUtil::handleException(std::current_exception());
    }
}
} // namespace

void TallyPageViewDelegate::createDelegateOnTarget(const std::shared_ptr<pf::ViewController>& controller) {
    const char* notification = nullptr;
    if (std::dynamic_pointer_cast<pf::NavigationController>(controller)) {
        notification = pf::NavigationController::kDidShowViewControllerNotification;
    } else if (std::dynamic_pointer_cast<pf::TabBarController>(controller)) {
        notification = pf::TabBarController::kDidSelectViewControllerNotification;
    } else {
        return;
    }
    // Subscribing happens before listMutex is taken, so the notification center is not entered
    // with it held.
    auto watcher = std::make_unique<TallyPageViewDelegate>(Key{}, controller, notification);
    std::lock_guard lock(listMutex);
    auto& list = delegates();
    // A second watcher would go on counting after the one stop the app makes. The unused one
    // ends its observation once the lock is released.
    if (std::any_of(list.begin(), list.end(), [&](const auto& d) { return d->target() == controller; })) return;
    TallyUtil::logf(2, "TallyPageViewDelegate: delegate[%p] created", static_cast<const void*>(controller.get()));
    list.push_back(std::move(watcher));
}

void TallyPageViewDelegate::destroyDelegateOnTarget(const std::shared_ptr<pf::ViewController>& controller) {
    if (!controller) return;
    // Declared before the lock and so destroyed after it: removeObserver and the release of the
    // controller run with listMutex free.
    std::unique_ptr<TallyPageViewDelegate> gone;
    std::lock_guard lock(listMutex);
    auto& list = delegates();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d->target() == controller; });
    if (it == list.end()) return;
    TallyUtil::logf(2, "TallyPageViewDelegate: delegate[%p] destroyed", static_cast<const void*>(controller.get()));
    gone = std::move(*it);
    list.erase(it);
}

TallyPageViewDelegate::TallyPageViewDelegate(Key, std::shared_ptr<pf::ViewController> target, const char* notification)
    : target_(std::move(target)) {
    // The string_view operand makes this a comparison of text, not of pointers.
    const bool navigation = notification == std::string_view(pf::NavigationController::kDidShowViewControllerNotification);
    observer_ = pf::NotificationCenter::defaultCenter().addObserver(
        notification, target_.get(), [navigation](const pf::Notification&) {
            countPageView(navigation ? "Navigation View" : "tabBarController");
        });
}

TallyPageViewDelegate::~TallyPageViewDelegate() { pf::NotificationCenter::defaultCenter().removeObserver(observer_); }

} // namespace tally
