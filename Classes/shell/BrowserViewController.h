#pragma once
// A table screen that browses the local network for services of one DNS-SD type, lists them
// by name (sorted case-insensitively, the device's own service left out), resolves the one
// the user taps and hands the result to its delegate. It marks one name with a check mark,
// shows a placeholder row once a second has passed with nothing found, and a spinner on a
// row whose resolve takes longer than a second. Resolving one service stops the previous
// resolve.
//
// Ownership: made by create(); owns its browser (through the factory it is given, the
// platform's DNS-SD by default) and its delayed calls; the delegate is not owned. Browse and
// resolve reports and both timers arrive on the main run loop. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/ServiceBrowser.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/TableViewController.h"
#include "platform/values/Text.h"

namespace trevlin {

class BrowserViewController;

// Every call is made without asking whether the delegate wants it.
class BrowserViewControllerDelegate {
public:
    virtual ~BrowserViewControllerDelegate() = default;
    // The user picked a real row (not the placeholder).
    virtual void browserViewControllerDidSelectServer() = 0;
    virtual void browserViewControllerAttemptingResolve() = 0;
    // The resolve failed; the text is empty.
    virtual void browserViewControllerDidNotResolve(const std::string& reason) = 0;
    // A service resolved; nothing means the user cancelled.
    virtual void browserViewController(BrowserViewController& browser,
                                       const std::optional<pf::DnsSdResolvedService>& resolved) = 0;
    // A service other than the device's own was found.
    virtual void didFindService(const pf::DnsSdService& service, bool moreComing) = 0;
};

class BrowserViewController final : public pf::TableViewController, public ServiceBrowserDelegate {
    struct Key {};

public:
    using BrowserFactory = std::function<std::shared_ptr<ServiceBrowser>()>;
    static constexpr const char* kCellIdentifier = "UITableViewCell";
    static constexpr pf::TimeInterval kInitialWait = 1.0;
    static constexpr pf::TimeInterval kSpinnerDelay = 1.0;
    static constexpr double kSpinnerSize = 20;

    // Starts the one-second wait before the placeholder may show. With `showCancelButton` the
    // navigation item's right button is Cancel (cancelAction). An empty factory takes the
    // platform's DNS-SD.
    static std::shared_ptr<BrowserViewController> create(const std::string& title, bool showDisclosureIndicators,
                                                         bool showCancelButton, BrowserFactory makeBrowser = {});
    BrowserViewController(Key, const std::string& title, bool showDisclosureIndicators, BrowserFactory makeBrowser);
    ~BrowserViewController() override;

    void setDelegate(std::weak_ptr<BrowserViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Stores what startSearching() browses for; browses nothing yet.
    bool searchForServicesOfType(const std::string& type, const std::string& domain);
    bool startSearching();
    void stopSearching();

    const std::optional<std::string>& searchingForServicesString() const { return searchingForServicesString_; }
    void setSearchingForServicesString(const std::optional<std::string>& text);
    const std::optional<std::string>& ownName() const { return ownName_; }
    void setOwnName(const std::optional<std::string>& name);
    const std::optional<std::string>& selectedServiceName() const { return selectedServiceName_; }
    void setSelectedServiceName(const std::optional<std::string>& name) { selectedServiceName_ = name; }
    bool showDisclosureIndicators() const { return showDisclosureIndicators_; }
    const std::vector<pf::DnsSdService>& getServices() const { return services_; }
    const std::optional<pf::DnsSdService>& currentResolve() const { return currentResolve_; }
    bool needsActivityIndicator() const { return needsActivityIndicator_; }
    bool initialWaitOver() const { return initialWaitOver_; }
    void reloadTable();

    void cancelAction();
    // A time-out of 0 waits without limit.
    void resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout);
    void stopCurrentResolve();
    static pf::ComparisonResult localizedCaseInsensitiveCompareByName(const pf::DnsSdService& a,
                                                                      const pf::DnsSdService& b);

    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::string tableViewTitleForHeaderInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    std::optional<pf::IndexPath> tableViewWillSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;

    void browserDidFindService(const pf::DnsSdService& service, bool moreComing) override;
    void browserDidRemoveService(const pf::DnsSdService& service, bool moreComing) override;
    void browserDidResolveService(const pf::DnsSdResolvedService& resolved) override;
    void browserDidNotResolveService(const pf::DnsSdService& service, const pf::Error& error) override;

private:
    void waitOver();
    void showWaiting(const pf::DnsSdService& service);
    void sortAndReload();
    void stopBrowser();

    std::weak_ptr<BrowserViewControllerDelegate> delegate_;
    std::optional<std::string> searchingForServicesString_;
    std::optional<std::string> ownName_;
    std::optional<pf::DnsSdService> ownEntry_;
    const bool showDisclosureIndicators_;
    std::vector<pf::DnsSdService> services_;
    const BrowserFactory makeBrowser_;
    std::shared_ptr<ServiceBrowser> netServiceBrowser_;
    std::optional<pf::DnsSdService> currentResolve_;
    bool needsActivityIndicator_ = false;
    bool initialWaitOver_ = false;
    std::optional<std::string> selectedServiceName_;
    std::string searchDomain_;
    std::string searchType_;
};

} // namespace trevlin
