/*
 * Turns the reports of a service browser into table rows, and a tap into one resolve at a time.
 * startSearching() browses for the type and domain stored beforehand; found and removed services
 * change services_, and the last report of a batch sorts and reloads the table. A tap goes through
 * resolveService(), which sets currentResolve_; a browser report or the time-out brings the
 * outcome, which goes on to the delegate. A successful result counts only if it matches
 * currentResolve_, and the spinner is drawn on that service's row. stopCurrentResolve() clears
 * this state together with its timers.
 */
#include "Classes/shell/BrowserViewController.h"

#include <algorithm>

#include "Classes/connection/DnsSdServiceBrowser.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

// These names key the delayed calls, so that one kind can be cancelled without the others: ending
// a resolve drops showWaiting and resolveTimedOut but leaves the initial wait running.
constexpr const char* kCallInitialWaitOver = "initialWaitOver";
constexpr const char* kCallShowWaiting = "showWaiting";
constexpr const char* kCallResolveTimedOut = "resolveTimedOut";
constexpr const char* kNetServicesErrorDomain = "NSNetServicesErrorDomain";
// The code reported when this screen's own timer ends a resolve. It reaches the log only; the
// delegate gets an empty text.
constexpr std::int64_t kDnsSdTimeout = -65568;

} // namespace

std::shared_ptr<BrowserViewController> BrowserViewController::create(const std::string& title,
                                                                     bool showDisclosureIndicators,
                                                                     bool showCancelButton, BrowserFactory makeBrowser) {
    auto screen = std::make_shared<BrowserViewController>(Key{}, title, showDisclosureIndicators, std::move(makeBrowser));
    // The button and the timer hold the screen weakly. A strong pointer in the Cancel closure
    // would form a cycle, since the screen's navigation item keeps the button.
    std::weak_ptr<BrowserViewController> weak = screen;
    if (showCancelButton) {
        screen->navigationItem().setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
            pf::BarButtonSystemItem::Cancel, [weak](pf::BarButtonItem&) {
                if (auto alive = weak.lock()) alive->cancelAction();
            }));
    }
    // The wait runs from creation, not from startSearching(), so a search started later than that
    // may show the placeholder at once.
    pf::RunLoop::main().performAfter(kInitialWait, weak, kCallInitialWaitOver, [weak] {
        if (auto alive = weak.lock()) alive->waitOver();
    });
    return screen;
}

BrowserViewController::BrowserViewController(Key, const std::string& title, bool showDisclosureIndicators,
                                             BrowserFactory makeBrowser)
    : pf::TableViewController(pf::TableViewStyle::Plain),
      showDisclosureIndicators_(showDisclosureIndicators),
      makeBrowser_(makeBrowser ? std::move(makeBrowser)
                               : BrowserFactory([]() -> std::shared_ptr<ServiceBrowser> {
                                     return std::make_shared<DnsSdServiceBrowser>();
                                 })) {
    setTitle(title);
}

// Drops all delayed calls, then stops resolves before browsing. The browser is shared and may
// outlive this screen, so letting go of the pointer alone would not be sure to end its work.
BrowserViewController::~BrowserViewController() {
    pf::RunLoop::main().cancelPerforms(this);
    if (netServiceBrowser_) {
        netServiceBrowser_->stopAllResolves();
        netServiceBrowser_->stopBrowsing();
    }
}

// --- Searching -----------------------------------------------------------------------------

bool BrowserViewController::searchForServicesOfType(const std::string& type, const std::string& domain) {
    searchType_ = type;
    searchDomain_ = domain;
    return true;
}

// Begins afresh each time: the old resolve, browse and list go first, then the factory makes a new
// browser. The delegate is set before browsing starts so that no early report is lost. If the
// factory returns null, the table is just reloaded with an empty list.
bool BrowserViewController::startSearching() {
    stopSearching();
    pf::logf(pf::LogLevel::Info, "Start Searching");
    netServiceBrowser_ = makeBrowser_();
    if (netServiceBrowser_) {
        netServiceBrowser_->setDelegate(sharedAs<BrowserViewController>());
        netServiceBrowser_->startBrowsing(searchType_, searchDomain_, false);
    }
    reloadTable();
    return true;
}

void BrowserViewController::stopSearching() {
    // The resolve has to end while services and browser are still in place. The browser itself is
    // kept, so resolveService() can use it again after a stop.
    stopCurrentResolve();
    if (netServiceBrowser_) netServiceBrowser_->stopBrowsing();
    services_.clear();
}

void BrowserViewController::setSearchingForServicesString(const std::optional<std::string>& text) {
    if (searchingForServicesString_ == text) return;
    searchingForServicesString_ = text;
    // The text shows only in the placeholder row, so a table with real services needs no reload.
    if (services_.empty()) reloadTable();
}

// Moves entries between services_ and ownEntry_. Changing the name from "A" to "B" puts the held
// entry of "A" back into the list and takes the first service called "B" out of it. With no name,
// nothing is held back.
void BrowserViewController::setOwnName(const std::optional<std::string>& name) {
    if (ownName_ == name) return;
    ownName_ = name;
    if (ownEntry_) services_.push_back(*std::exchange(ownEntry_, std::nullopt));
    if (name) {
        const auto at = std::find_if(services_.begin(), services_.end(),
                                     [&](const pf::DnsSdService& s) { return s.name == *name; });
        if (at != services_.end()) {
            ownEntry_ = *at;
            services_.erase(at);
        }
    }
    reloadTable();
}

void BrowserViewController::reloadTable() {
    if (isViewLoaded()) tableView()->reloadData();
}

void BrowserViewController::waitOver() {
    initialWaitOver_ = true;
    // Row counts depend on the wait only while the list is empty; otherwise the reload would
    // change nothing.
    if (services_.empty()) reloadTable();
}

pf::ComparisonResult BrowserViewController::localizedCaseInsensitiveCompareByName(const pf::DnsSdService& a,
                                                                                  const pf::DnsSdService& b) {
    return pf::localizedCaseInsensitiveCompare(a.name, b.name);
}

void BrowserViewController::sortAndReload() {
    // A stable sort keeps services whose names compare equal in their present order, so they do
    // not swap rows on each reload. "beta", "Alpha" becomes "Alpha", "beta".
    std::stable_sort(services_.begin(), services_.end(), [](const pf::DnsSdService& a, const pf::DnsSdService& b) {
        return localizedCaseInsensitiveCompareByName(a, b) == pf::ComparisonResult::Ascending;
    });
    reloadTable();
}

// --- Resolving -----------------------------------------------------------------------------

void BrowserViewController::cancelAction() {
    if (auto delegate = delegate_.lock()) delegate->browserViewController(*this, std::nullopt);
}

// Starts resolving `service` in place of whatever was being resolved. The delegate hears of the
// attempt first, even if no browser can then be made.
void BrowserViewController::resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout) {
    if (auto delegate = delegate_.lock()) delegate->browserViewControllerAttemptingResolve();
    stopCurrentResolve();
    // Must follow stopCurrentResolve(), which empties this field and would otherwise stop the new
    // service instead of the old one.
    currentResolve_ = service;
    // A resolve may be asked for without any search before it, in which case there is no browser
    // yet.
    if (!netServiceBrowser_) netServiceBrowser_ = makeBrowser_();
    if (!netServiceBrowser_) return;
    netServiceBrowser_->setDelegate(sharedAs<BrowserViewController>());
    netServiceBrowser_->resolve(service);
    if (timeout > 0) {
        std::weak_ptr<BrowserViewController> weak = sharedAs<BrowserViewController>();
        // A time-out takes the same path as a failure reported by the browser. The service is
        // captured by value, since the caller's reference may be gone when the timer fires.
        pf::RunLoop::main().performAfter(timeout, weak, kCallResolveTimedOut, [weak, service] {
            if (auto alive = weak.lock()) {
                alive->browserDidNotResolveService(service, pf::Error(kNetServicesErrorDomain, kDnsSdTimeout));
            }
        });
    }
}

// Safe to call with nothing in progress. It tells the delegate nothing and does not reload the
// table, so a caller that needs the spinner gone from view has to reload.
void BrowserViewController::stopCurrentResolve() {
    needsActivityIndicator_ = false;
    pf::RunLoop::main().cancelPerforms(this, kCallShowWaiting);
    pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut);
    // The browser needs to know which service to stop, so the field is emptied only afterwards.
    if (currentResolve_ && netServiceBrowser_) netServiceBrowser_->stopResolve(*currentResolve_);
    currentResolve_.reset();
}

// Runs when a tapped service is still unresolved after kSpinnerDelay. The row loses its selection,
// and the spinner appears through the reload if that service is still the current one.
void BrowserViewController::showWaiting(const pf::DnsSdService& service) {
    if (const auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRowAtIndexPath(*selected, true);
    if (currentResolve_ == service) {
        needsActivityIndicator_ = true;
        reloadTable();
    }
}

void BrowserViewController::browserDidResolveService(const pf::DnsSdResolvedService& resolved) {
    // Drops results of a resolve that was replaced or given up. An empty currentResolve_ differs
    // from every service, so nothing passes after a stop.
    if (currentResolve_ != resolved.service) return;
    // Kept across stopCurrentResolve(), which lets go of the service.
    const pf::DnsSdResolvedService result = resolved;
    stopCurrentResolve();
    if (auto delegate = delegate_.lock()) delegate->browserViewController(*this, result);
}

void BrowserViewController::browserDidNotResolveService(const pf::DnsSdService& service, const pf::Error& error) {
    pf::logf(pf::LogLevel::Warning, "Resolve error: %lld %s", static_cast<long long>(error.code()),
             service.name.c_str());
    // The delegate is called before the resolve is cleared, so during this call currentResolve()
    // may still name a service. The reload at the end takes the spinner off the row.
    if (auto delegate = delegate_.lock()) delegate->browserViewControllerDidNotResolve("");
    stopCurrentResolve();
    reloadTable();
}

// --- Browsing ------------------------------------------------------------------------------

void BrowserViewController::browserDidFindService(const pf::DnsSdService& service, bool moreComing) {
    // The device's own service is put aside instead of dropped, so that setOwnName() can list it
    // later. The delegate is not told of it.
    if (ownName_ && service.name == *ownName_) {
        ownEntry_ = service;
    } else if (std::find(services_.begin(), services_.end(), service) == services_.end()) {
        pf::logf(pf::LogLevel::Info, "Added service %s", service.name.c_str());
        services_.push_back(service);
        if (auto delegate = delegate_.lock()) delegate->didFindService(service, moreComing);
    }
    // With several services reported in a row as true, true, false, the list is sorted and the
    // table reloaded once, at the last. Duplicates count here too: a repeated service is not
    // added, but it can still end the batch.
    if (!moreComing) sortAndReload();
}

void BrowserViewController::browserDidRemoveService(const pf::DnsSdService& service, bool moreComing) {
    if (currentResolve_ == service) stopCurrentResolve();
    std::erase(services_, service);
    if (ownEntry_ == service) ownEntry_.reset();
    if (!moreComing) sortAndReload();
}

// --- Table ---------------------------------------------------------------------------------

int BrowserViewController::tableViewNumberOfRowsInSection(pf::TableView&, int) {
    // Two services give 2 rows. An empty list gives 1 placeholder row if a text is set and the
    // wait is over, and otherwise 0.
    if (!services_.empty()) return static_cast<int>(services_.size());
    return searchingForServicesString_ && initialWaitOver_ ? 1 : 0;
}

std::string BrowserViewController::tableViewTitleForHeaderInSection(pf::TableView&, int) { return title(); }

std::shared_ptr<pf::TableViewCell> BrowserViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                         pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
    if (services_.empty() && searchingForServicesString_) {
        cell->textLabel()->setText(*searchingForServicesString_);
        cell->textLabel()->setTextColor(pf::Color::white(0.5, 0.5));
        // Cells are reused, so a check mark or spinner left from a service row has to be cleared.
        cell->setAccessoryType(pf::TableViewCellAccessoryType::None);
        cell->setAccessoryView(nullptr);
        cell->setAccessibilityLabel(*searchingForServicesString_);
        return cell;
    }
    // The list can shrink during a batch before the table is reloaded, so a row may point past its
    // end.
    if (path.row < 0 || path.row >= static_cast<int>(services_.size())) return cell;
    const pf::DnsSdService& service = services_[static_cast<std::size_t>(path.row)];
    cell->textLabel()->setText(service.name);
    cell->textLabel()->setTextColor(pf::Color::black());
    cell->setAccessibilityLabel(service.name);
    cell->setAccessoryType(selectedServiceName_ && *selectedServiceName_ == service.name
                               ? pf::TableViewCellAccessoryType::Checkmark
                               : pf::TableViewCellAccessoryType::None);
    if (needsActivityIndicator_ && currentResolve_ == service) {
        // A reused cell that already has a spinner keeps it, rather than getting a new one at
        // every reload.
        if (!cell->accessoryView()) {
            auto spinner = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorViewStyle::Gray);
            spinner->setFrame({0, 0, kSpinnerSize, kSpinnerSize});
            spinner->startAnimating();
            spinner->sizeToFit();
            spinner->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                                         pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleBottomMargin);
            cell->setAccessoryView(spinner);
        }
    } else {
        cell->setAccessoryView(nullptr);
    }
    return cell;
}

std::optional<pf::IndexPath> BrowserViewController::tableViewWillSelectRowAtIndexPath(pf::TableView& table,
                                                                                       pf::IndexPath path) {
    // The placeholder is recognised by the text its cell shows. Without a placeholder text, each
    // row counts as a real one.
    const auto cell = table.cellForRowAtIndexPath(path);
    const std::string text = cell ? cell->textLabel()->text() : std::string{};
    if (!searchingForServicesString_ || text != *searchingForServicesString_) {
        if (auto delegate = delegate_.lock()) delegate->browserViewControllerDidSelectServer();
    }
    // With no services, the only row there can be is the placeholder, and its selection is
    // refused.
    if (services_.empty()) return std::nullopt;
    return path;
}

void BrowserViewController::tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) {
    if (path.row < 0 || path.row >= static_cast<int>(services_.size())) return;
    // Copied, because resolveService() calls out to the delegate, which may change the list a
    // reference would point into.
    const pf::DnsSdService service = services_[static_cast<std::size_t>(path.row)];
    resolveService(service, 0.0);
    pf::logf(pf::LogLevel::Info, "%d %d", static_cast<int>(services_.size()), path.row);
    std::weak_ptr<BrowserViewController> weak = sharedAs<BrowserViewController>();
    pf::RunLoop::main().cancelPerforms(this, kCallShowWaiting);
    // Has to come after resolveService(), whose stopCurrentResolve() cancels any pending
    // showWaiting. A resolve that ends within the delay cancels it the same way, so quick ones
    // show no spinner.
    pf::RunLoop::main().performAfter(kSpinnerDelay, weak, kCallShowWaiting, [weak, service] {
        if (auto alive = weak.lock()) alive->showWaiting(service);
    });
    reloadTable();
}

} // namespace trevlin
