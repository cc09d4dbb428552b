/*
 * Holds the network state the analytics share: reachability, server address and last request
 * error, all behind one mutex. initNetworkReachability() picks the host to watch from the server
 * address and takes a first status; after that, reachability notifications pass through
 * updateNetworkStatus(), which refreshes the state and announces the change. An address set later
 * is stored, but the watched host changes only after cleanup() and a new initialisation.
 */
#include "analytics/TallyNetworkUtil.h"

#include <mutex>

#include "analytics/TallyReachability.h"
#include "analytics/TallyUtil.h"
#include "platform/device/Bundle.h"
#include "platform/dispatch/NotificationCenter.h"

namespace tally {

namespace {
struct NetworkState {
    std::mutex mutex;
    bool initialised = false;
    bool notReachable = false;
    int networkStatus = 0;
    std::shared_ptr<TallyReachability> hostReachability;
    pf::NotificationCenter::ObserverToken observer;
    std::optional<std::string> serverURL;  // none: the bundle's
    std::optional<pf::Error> lastError;
};

// Never destroyed: its watch and observer outlive anything that could still call in.
NetworkState& state() {
    static NetworkState& s = *new NetworkState;
    return s;
}

// Under the state's lock.
void applyStatus(NetworkState& s, int reachability) {
    // WWAN gives 3, WiFi 2 and anything else 0. The notReachable flag is kept apart, and only
    // kNotReachable sets it.
    s.networkStatus = reachability == TallyReachability::kReachableViaWWAN  ? 3
                      : reachability == TallyReachability::kReachableViaWiFi ? 2
                                                                             : 0;
    s.notReachable = reachability == TallyReachability::kNotReachable;
}

std::string withScheme(const std::string& url) {
    return url.empty() || url.find("://") != std::string::npos ? url : "https://" + url;
}

// Under the state's lock.
std::string resolvedServerURL(const NetworkState& s) {
    // A stored address wins even when it is empty; the bundle is asked only when none was set.
    if (s.serverURL) return *s.serverURL;
    const auto* named = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(TallyNetworkUtil::kServerURLInfoKey).asString();
    return named ? withScheme(*named) : std::string();
}

std::string hostOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of(":/?", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void updateNetworkStatus(const pf::Notification& notification) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // The observer is registered for every sender, so changes from other reachability objects
        // are filtered out here, as are those arriving after cleanup() took the watch away.
        if (!s.hostReachability || notification.object != s.hostReachability.get()) return;
        const int status = s.hostReachability->tallyCurrentReachabilityStatus();
        TallyUtil::logf(2, "updated network status [%d] ======== ", status);
        applyStatus(s, status);
    }
    // Posted after the lock is released: an observer may call isNetworkReachable() or
    // networkStatus(), which take the same non-recursive mutex.
    pf::NotificationCenter::defaultCenter().post(TallyNetworkUtil::kNetworkStatusChangedNotification);
}
} // namespace

void TallyNetworkUtil::initNetworkReachability() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initialised) return;
    // Registered before the notifier starts, so an early change is not missed. A callback on
    // another thread waits for the lock until the set-up is complete.
    s.observer = pf::NotificationCenter::defaultCenter().addObserver(
        TallyReachability::kReachabilityChangedNotification, nullptr, updateNetworkStatus);
    const std::string url = resolvedServerURL(s);
    s.hostReachability = url.empty() ? TallyReachability::tallyReachabilityForInternetConnection()
                                     : TallyReachability::tallyReachabilityWithHostName(hostOf(url));
    s.hostReachability->tallyStartNotifier();
    // The first status comes from the general internet connection, even when a host is being
    // watched; later ones come from the watched object.
    const int status = TallyReachability::tallyReachabilityForInternetConnection()->tallyCurrentReachabilityStatus();
    TallyUtil::logf(2, "initial network status [%d] ========= ", status);
    applyStatus(s, status);
    s.initialised = true;
}

bool TallyNetworkUtil::isNetworkReachable() {
    std::lock_guard lock(state().mutex);
    // Before initialisation this answers true although networkStatus() is 0, so requests are not
    // held back for want of a first status.
    return !state().notReachable;
}

int TallyNetworkUtil::networkStatus() {
    std::lock_guard lock(state().mutex);
    return state().networkStatus;
}

std::string TallyNetworkUtil::serverURL() {
    std::lock_guard lock(state().mutex);
    return resolvedServerURL(state());
}

void TallyNetworkUtil::setServerURL(const std::string& url) {
    std::lock_guard lock(state().mutex);
    state().serverURL = withScheme(url);
}

void TallyNetworkUtil::setLastNetworkOperationError(const std::optional<pf::Error>& error) {
    std::lock_guard lock(state().mutex);
    state().lastError = error;
}

std::optional<pf::Error> TallyNetworkUtil::lastNetworkOperationError() {
    std::lock_guard lock(state().mutex);
    return state().lastError;
}

void TallyNetworkUtil::cleanup() {
    auto& s = state();
    pf::NotificationCenter::ObserverToken observer;
    std::shared_ptr<TallyReachability> reachability;
    {
        std::lock_guard lock(s.mutex);
        // The observer and the watch are moved into locals, so that removing the one and releasing
        // the other happen after the mutex is free.
        observer = std::exchange(s.observer, {});
        reachability = std::move(s.hostReachability);
        s.initialised = false;
        s.notReachable = false;
        s.networkStatus = 0;
        s.serverURL.reset();
        s.lastError.reset();
    }
    // An id of 0 stands for no registered observer, as when cleanup() runs before initialisation
    // or twice.
    if (observer.id != 0) pf::NotificationCenter::defaultCenter().removeObserver(observer);
}

} // namespace tally
