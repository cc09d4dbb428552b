#pragma once
// Reachability flags from the kernel's view of the network: interfaces and addresses from
// getifaddrs, wireless and cellular facts from /sys/class/net/<if>, default routes from
// /proc/net/route and /proc/net/ipv6_route; change notices from a NETLINK_ROUTE socket
// (link, address and route groups) on the caller's run loop. A provider answers from its last
// snapshot until its own such socket says something changed.
//
// The answers (flagsFor), for a snapshot of the network:
//   - loopback or one of our own addresses: reachable, local address, direct;
//   - 169.254.0.0/16 (the local link): reachable and direct when an interface is up,
//     running, not loopback and has an IPv4 address; else nothing;
//   - an address on the subnet of such an interface: reachable and direct (plus WWAN when
//     the interface is cellular);
//   - anything else, 0.0.0.0 and :: included: reachable when a default route leaves through
//     an up and running interface (plus WWAN when that one is cellular); else nothing.
// Host names: numeric text is its address, "localhost" the loopback, names under "local"
// the local link, other names the internet answer (looking them up would block).
// Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/net/RouteChangeSocket.h"

namespace pf {

struct NetworkInterfaceState {
    std::string name;
    unsigned flags = 0;  // IFF_UP, IFF_RUNNING, IFF_LOOPBACK
    struct Address {
        SocketAddress address;
        int prefixLength;
    };
    std::vector<Address> addresses;
    bool wireless = false;  // /sys/class/net/<if>/wireless or phy80211 exists
    bool cellular = false;  // DEVTYPE=wwan in /sys/class/net/<if>/uevent

    bool usable() const;  // up, running, not loopback
    bool hasIPv4() const;
};

struct NetworkSnapshot {
    std::vector<NetworkInterfaceState> interfaces;
    std::vector<std::string> defaultRouteInterfaces;
};

class ReachabilityFlagsProviderLinux final : public ReachabilityFlagsProvider {
public:
    static NetworkSnapshot snapshot();
    static ReachabilityFlags flagsFor(const SocketAddress& address, const NetworkSnapshot& network);
    static ReachabilityFlags flagsForName(const std::string& hostName, const NetworkSnapshot& network);

    std::optional<ReachabilityFlags> flagsForHostName(const std::string& hostName) override;
    std::optional<ReachabilityFlags> flagsForAddress(const SocketAddress& address) override;
    std::unique_ptr<ReachabilityObservation> observe(std::function<void()> changed, RunLoop& loop) override;

private:
    // The network as it is now: the last snapshot while no routing message has come since.
    std::shared_ptr<const NetworkSnapshot> current();
    // `complete` is false when some part could not be read.
    static NetworkSnapshot takeSnapshot(bool& complete);

    std::mutex mutex_;
    std::optional<RouteChangeSocket> changes_;
    bool changesUnavailable_ = false;
    std::shared_ptr<const NetworkSnapshot> last_;
    bool incomplete_ = false;  // last_ is not what the last look saw: look again
};

} // namespace pf
