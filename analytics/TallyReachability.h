#pragma once
// A thin watch of the platform's reachability for one host, address, the internet or the
// local link, turning its flags into the analytics' status: 0 not reachable, 1 Wi-Fi or
// local, 2 cellular. A started notifier posts kReachabilityChangedNotification with this
// object on the loop that started it. Create, start and destroy on that loop's thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/net/ReachabilityFlagsProvider.h"

namespace tally {

class TallyReachability final : public std::enable_shared_from_this<TallyReachability> {
    struct Key {};

public:
    static constexpr const char* kReachabilityChangedNotification = "TallyReachabilityChangedNotification";
    static constexpr const char* kInternetKey = "InternetConnection";
    static constexpr const char* kLocalWiFiKey = "LocalWiFiConnection";

    enum Status : int { kNotReachable = 0, kReachableViaWiFi = 1, kReachableViaWWAN = 2 };

    static std::shared_ptr<TallyReachability> tallyReachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<TallyReachability> tallyReachabilityForInternetConnection();
    static std::shared_ptr<TallyReachability> tallyReachabilityForLocalWiFi();

    TallyReachability(Key, std::string key, std::optional<std::string> hostName, std::optional<pf::SocketAddress> address);

    const std::string& key() const { return key_; }
    bool tallyStartNotifier();
    void tallyStopNotifier();
    std::optional<pf::ReachabilityFlags> tallyReachabilityFlags() const;
    Status tallyCurrentReachabilityStatus() const;
    Status tallyNetworkStatusForFlags(pf::ReachabilityFlags flags) const;
    bool isTallyReachable() const { return tallyCurrentReachabilityStatus() != kNotReachable; }

private:
    static std::shared_ptr<TallyReachability> forAddress(const char* ip, const char* key);

    const std::string key_;
    const std::optional<std::string> hostName_;
    const std::optional<pf::SocketAddress> address_;
    std::unique_ptr<pf::ReachabilityObservation> observation_;
};

} // namespace tally
