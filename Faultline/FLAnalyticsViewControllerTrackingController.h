#pragma once
// Notices every view controller of the application appearing and disappearing, without the
// application's help, through the appearance notifications the platform's view layer posts
// after each controller's own viewDidAppear/viewDidDisappear, and tells its delegate (the
// analytics controller). Controllers whose exact class is black-listed are not reported.
// One shared instance per process; any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/NotificationCenter.h"

namespace faultline {

// The view controller as the platform describes it.
struct FLTrackedViewController {
    std::string className;
    std::optional<std::string> title;
};

class FLAnalyticsViewControllerTrackingController;

class FLAnalyticsViewControllerTrackingDelegate {
public:
    virtual ~FLAnalyticsViewControllerTrackingDelegate() = default;
    virtual void viewControllerTrackingControllerDidDetectAppearance(FLAnalyticsViewControllerTrackingController&,
                                                                     const FLTrackedViewController&) = 0;
    virtual void viewControllerTrackingControllerDidDetectDisappearance(FLAnalyticsViewControllerTrackingController&,
                                                                        const FLTrackedViewController&) = 0;
};

class FLAnalyticsViewControllerTrackingController final {
public:
    static FLAnalyticsViewControllerTrackingController& sharedInstance();
    FLAnalyticsViewControllerTrackingController() = default;
    ~FLAnalyticsViewControllerTrackingController();
    FLAnalyticsViewControllerTrackingController(const FLAnalyticsViewControllerTrackingController&) = delete;
    FLAnalyticsViewControllerTrackingController& operator=(const FLAnalyticsViewControllerTrackingController&) = delete;

    // Starting twice observes once.
    void startTracking();
    void stopTracking();
    bool isTracking() const;

    void addBlackListViewControllerClass(const std::string& className);
    void removeBlackListViewControllerClass(const std::string& className);
    bool isBlacklistedViewControllerClass(const std::string& className) const;

    void setDelegate(std::weak_ptr<FLAnalyticsViewControllerTrackingDelegate> delegate);

private:
    void handle(const pf::Notification& notification, bool appeared);

    mutable std::mutex mutex_;
    pf::NotificationCenter::ObserverToken appeared_;
    pf::NotificationCenter::ObserverToken disappeared_;
    bool tracking_ = false;
    std::set<std::string> blackList_;
    std::weak_ptr<FLAnalyticsViewControllerTrackingDelegate> delegate_;
};

} // namespace faultline
