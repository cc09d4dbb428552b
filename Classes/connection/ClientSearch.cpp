// The Client's DNS-SD search: browsing for servers, the match rule, resolving, and the
// search time-out.
#include <algorithm>

#include "Classes/connection/Client.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

using pf::LogLevel;

constexpr const char* kNetServicesErrorDomain = "NSNetServicesErrorDomain";
constexpr std::int64_t kDnsSdTimeout = -65568;

} // namespace

void Client::startBonjourSearch() {
    currentResolve_.reset();
    hasPeerToPeerConnection_ = false;
    serverUsesPeerToPeer_ = false;
    services_.clear();
    stopSearchingresolving();
    performingInitialServerSearch_ = true;
    foundService_ = false;
    reportBonjourStatus(BonjourStatus::Searching);
    startSearchingWithResolve(true);
}

void Client::startSearchingWithResolve(bool resolve) {
    cancel(kCallResumeSearch);
    loadSettings();
    bonjourIsBrowsingOnly_ = !resolve;
    stopBrowsing();
    stopAllResolves();
    services_.clear();
    tookService_ = false;
    reportBonjourStatus(BonjourStatus::Searching);
    netServiceBrowser_.reset();
    if (environment_.makeServiceBrowser) netServiceBrowser_ = environment_.makeServiceBrowser();
    if (netServiceBrowser_) {
        netServiceBrowser_->setDelegate(weak_from_this());
        // Peer-to-peer links are set up over Bluetooth.
        if (settings_.includesPeerToPeer && resolve && !bluetoothHasSubscribers()) startBluetooth();
        netServiceBrowser_->startBrowsing(kServiceType, kServiceDomain, settings_.includesPeerToPeer);
    } else {
        pf::logf(LogLevel::Warning, "No DNS-SD browser; searching finds nothing");
    }
    if (resolve) {
        searchUnfinished_ = true;
        performAfter(kSearchTimeout, kCallEndSearching, &Client::endSearching);
    } else {
        // A browse that only lists (the settings') replaces a resolving one: that search's
        // time-out would report its failure over the list, and stop the list's browse.
        cancel(kCallEndSearching);
    }
}

void Client::stopSearching() {
    reportBonjourStatus(BonjourStatus::Done);
    stopBrowsing();
    // The settings' list is closing over a search it cut short. Taken up on the next pass: the
    // list may start over at once, and a typed address is applied after this call.
    if (bonjourIsBrowsingOnly_ && searchUnfinished_) performAfter(0, kCallResumeSearch, &Client::resumeSearch);
}

void Client::resumeSearch() {
    searchUnfinished_ = false;
    // A server picked or an address typed in the settings goes on by itself.
    if (isConnected_ || foundService_ || tookService_) return;
    const ClientSettings settings = ClientSettings::load();
    if (settings.hasFixedAddress() || settings.connectWithBluetooth) return;
    startBonjourSearch();
}

void Client::stopSearchingresolving() {
    stopSearching();
    stopAllResolves();
}

void Client::abandonSearch() {
    cancel(kCallEndSearching);
    cancel(kCallResumeSearch);
    // A try waiting out its pause after dropped links would search again, and so would the
    // wait for a cable.
    cancel(kCallReconnectAfterDrop);
    cancel(kCallTimeoutUSBConnection);
    searchUnfinished_ = false;
    performingInitialServerSearch_ = false;
    stopSearchingresolving();
}

void Client::stopBrowsing() {
    if (netServiceBrowser_) netServiceBrowser_->stopBrowsing();
}

void Client::stopAllResolves() {
    for (const auto& service : pendingResolves_) {
        pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut, pf::Value(service.name));
    }
    pendingResolves_.clear();
    currentResolve_.reset();
    if (netServiceBrowser_) netServiceBrowser_->stopAllResolves();
}

void Client::stopResolve(const pf::DnsSdService& service) {
    pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut, pf::Value(service.name));
    std::erase(pendingResolves_, service);
    if (currentResolve_ == service) currentResolve_.reset();
    if (netServiceBrowser_) netServiceBrowser_->stopResolve(service);
}

void Client::resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout) {
    setPreferredConnectionBT(false);
    reportBonjourStatus(BonjourStatus::Resolving);
    currentResolve_ = service;
    tookService_ = true;
    if (!netServiceBrowser_ && environment_.makeServiceBrowser) {
        netServiceBrowser_ = environment_.makeServiceBrowser();
        if (netServiceBrowser_) netServiceBrowser_->setDelegate(weak_from_this());
    }
    if (!netServiceBrowser_) return;
    if (std::find(pendingResolves_.begin(), pendingResolves_.end(), service) == pendingResolves_.end()) {
        pendingResolves_.push_back(service);
    }
    netServiceBrowser_->resolve(service);
    std::weak_ptr<Client> weak = weak_from_this();
    pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut, pf::Value(service.name));
    pf::RunLoop::main().performAfter(
        timeout, weak, kCallResolveTimedOut,
        [weak, service] {
            if (auto self = weak.lock()) self->resolveTimedOut(service);
        },
        pf::Value(service.name));
}

void Client::resolveTimedOut(const pf::DnsSdService& service) {
    browserDidNotResolveService(service, pf::Error(kNetServicesErrorDomain, kDnsSdTimeout));
}

void Client::browserDidFindService(const pf::DnsSdService& service, bool moreComing) {
    // A service seen again on another interface is the same server.
    const bool known = std::find(services_.begin(), services_.end(), service) != services_.end();
    // The remembered server is still taken past the bound: others cannot crowd it out.
    const bool remembered = !serverName_.empty() && service.name == serverName_;
    if (!known && services_.size() >= kMaxServices && !remembered) {
        pf::logf(LogLevel::Debug, "Ignored a server found past the first %zu", kMaxServices);
    } else if (!known) {
        services_.push_back(service);
        if (!bonjourIsBrowsingOnly_) {
            if (serverName_.empty()) {
                resolveService(service, kResolveTimeout);
            } else if (service.name == serverName_) {
                performingInitialServerSearch_ = false;
                resolveService(service, kResolveTimeout);
            }
        }
    }
    if (!moreComing) {
        if (auto delegate = delegate_.lock()) delegate->bonjourDidUpdateServices();
    }
}

void Client::browserDidRemoveService(const pf::DnsSdService& service, bool moreComing) {
    // Any of several resolves side by side, not only the last started.
    const bool resolving =
        std::find(pendingResolves_.begin(), pendingResolves_.end(), service) != pendingResolves_.end();
    if (resolving || currentResolve_ == service) {
        stopResolve(service);
        // Gone with nothing else resolving: the search's time-out takes one still there.
        if (pendingResolves_.empty()) {
            tookService_ = false;
            reportBonjourStatus(BonjourStatus::Done);
        }
    }
    std::erase(services_, service);
    if (!moreComing) {
        if (auto delegate = delegate_.lock()) delegate->bonjourDidUpdateServices();
    }
}

void Client::browserDidNotResolveService(const pf::DnsSdService& service, const pf::Error& error) {
    if (std::find(pendingResolves_.begin(), pendingResolves_.end(), service) == pendingResolves_.end()) return;
    pf::logf(LogLevel::Warning, "Resolve failed: %lld", static_cast<long long>(error.code()));
    reportBonjourStatus(BonjourStatus::Done);
    stopResolve(service);
    showConnectionError(kMsgUnableToResolve, kTitleUnableToConnect);
}

void Client::browserDidResolveService(const pf::DnsSdResolvedService& resolved) {
    // Only the first of several resolves connects; the others are stopped here, and one that
    // reports anyway is not pending any more.
    if (std::find(pendingResolves_.begin(), pendingResolves_.end(), resolved.service) == pendingResolves_.end()) {
        return;
    }
    cancel(kCallEndSearching);
    foundService_ = true;
    searchUnfinished_ = false;
    hasPeerToPeerConnection_ = false;
    reportBonjourStatus(BonjourStatus::Done);
    serverPort_ = resolved.port;
    connectedHostName_ = resolved.service.name;
    passwordServer_ = PasswordServer::service(resolved.service.name);
    stopAllResolves();
    stopBrowsing();
    serverUsesPeerToPeer_ = false;
    const auto txt = pf::TxtRecord::dictionaryFromTXTRecordData(resolved.txtRecord);
    if (txt.contains(kPeerToPeerTxtKey)) {
        serverUsesPeerToPeer_ = true;
        if (settings_.includesPeerToPeer) hasPeerToPeerConnection_ = true;
    }
    resolvedService_ = resolved;
    connectToService(resolved);
}

void Client::endSearching() {
    performingInitialServerSearch_ = false;
    if (isConnected_ || foundService_) return;
    if (services_.empty()) {
        searchUnfinished_ = false;
        stopSearchingresolving();
        if (isReconnecting_) {
            showConnectionError(kMsgNoOriginalServer, kTitleUnableToReconnect);
        } else {
            showConnectionError(localWiFiReachable() ? kMsgNoServer : kMsgNoServerNoWiFi, kTitleUnableToConnect);
        }
    } else if (!tookService_) {
        // None carried the remembered name: take the first one found.
        const pf::DnsSdService first = services_.front();
        resolveService(first, kResolveTimeout);
    }
}

} // namespace trevlin
