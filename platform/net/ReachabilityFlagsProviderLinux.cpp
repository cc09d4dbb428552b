/*
 * Answers reachability questions from what the kernel shows of the local network. takeSnapshot()
 * gathers interfaces, addresses and default routes, and flagsFor() and flagsForName() work out
 * their flags from such a snapshot. Between them stands current(), which keeps the last snapshot
 * under mutex_ and takes a new one when its route socket reports a change or the last look was
 * incomplete. The reading helpers share the flag complete, which they may clear but never set
 * again. The process-wide provider is also kept here, a Linux one unless another was set.
 */
#include "platform/net/ReachabilityFlagsProviderLinux.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include "platform/storage/SystemText.h"
#include "platform/values/Log.h"
#include "platform/net/ReachabilityNetlinkWatcher.h"

namespace pf {

namespace {

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A file that is there but cannot be read (no descriptors left) makes the look incomplete.
std::optional<std::string> readOrAbsent(const std::string& path, bool& complete) {
    int failure = 0;
    auto text = SystemText::read(path, 1 << 20, &failure);
    // Absence is an answer, so ENOENT does not count as a failure. The && complete keeps an
    // earlier failure from being wiped out by a later success.
    complete = (text || failure == ENOENT) && complete;
    return text;
}

bool isCellular(const std::string& name, bool& complete) {
    const auto uevent = readOrAbsent("/sys/class/net/" + name + "/uevent", complete);
    bool wwan = false;
    if (uevent)
        SystemText::forEachLine(*uevent, [&](std::string_view line) {
            // Each line overwrites the result, so the walk has to end at the match; going on would
            // let the next line clear it.
            wwan = line == "DEVTYPE=wwan";
            return !wwan;
        });
    return wwan;
}

int prefixLengthOf(const sockaddr* mask) {
    if (!mask) return 0;
    const std::uint8_t* bytes;
    std::size_t length;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        length = 4;
    } else {
        bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        length = 16;
    }
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) bits += __builtin_popcount(bytes[i]);
    return bits;
}

// The raw address bytes (4 or 16) of an address.
std::string addressBytes(const SocketAddress& a) {
    // data() is laid out as a sockaddr: the IPv4 address follows 2 bytes of family and 2 of port,
    // the IPv6 address a further 4 bytes of flow information.
    const Data data = a.data();
    return a.isIPv4() ? std::string(data.begin() + 4, data.begin() + 8)
                      : std::string(data.begin() + 8, data.begin() + 24);
}

bool samePrefix(const SocketAddress& a, const SocketAddress& b, int prefixLength) {
    if (a.family() != b.family()) return false;
    const std::string x = addressBytes(a), y = addressBytes(b);
    for (int bit = 0; bit < prefixLength && bit < static_cast<int>(x.size()) * 8; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((x[bit / 8] & mask) != (y[bit / 8] & mask)) return false;
    }
    return true;
}

bool isLinkLocalIPv4(const SocketAddress& a) {
    const std::string bytes = addressBytes(a);
    return a.isIPv4() && static_cast<std::uint8_t>(bytes[0]) == 169 && static_cast<std::uint8_t>(bytes[1]) == 254;
}

std::vector<std::string> defaultRouteInterfaces(bool& complete) {
    std::vector<std::string> names;
    // IPv4: destination and mask 00000000.
    const auto v4 = SystemText::read("/proc/net/route");
    // Unlike the IPv6 table below, this one is expected to exist, so its absence too makes the
    // look incomplete.
    complete = v4.has_value() && complete;
    bool header = true;
    if (v4)
        SystemText::forEachLine(*v4, [&](std::string_view line) {
            std::string_view fields[8];
            if (!std::exchange(header, false) && SystemText::blankFields(line, fields, 8) == 8 &&
                fields[1] == "00000000" && fields[7] == "00000000")
                names.emplace_back(fields[0]);
            return true;
        });
    // IPv6: destination ::/0, interface in the last column. Absent where IPv6 is off.
    constexpr std::string_view kAnyIPv6 = "00000000000000000000000000000000";
    if (const auto v6 = readOrAbsent("/proc/net/ipv6_route", complete))
        SystemText::forEachLine(*v6, [&](std::string_view line) {
            std::string_view fields[10];
            if (SystemText::blankFields(line, fields, 10) == 10 && fields[0] == kAnyIPv6 && fields[1] == "00" &&
                fields[9] != "lo")
                names.emplace_back(fields[9]);
            return true;
        });
    return names;
}

const NetworkInterfaceState* find(const NetworkSnapshot& network, const std::string& name) {
    for (const auto& i : network.interfaces)
        if (i.name == name) return &i;
    return nullptr;
}

// The first usable interface decides, IPv4 routes before IPv6 ones. A name without an interface is
// passed over, which can happen since the routes are read after the interfaces.
ReachabilityFlags internetFlags(const NetworkSnapshot& network) {
    for (const auto& name : network.defaultRouteInterfaces) {
        const auto* i = find(network, name);
        if (i && i->usable()) return kReachabilityFlagReachable | (i->cellular ? kReachabilityFlagIsWWAN : 0);
    }
    return 0;
}

} // namespace

bool NetworkInterfaceState::usable() const {
    return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

bool NetworkInterfaceState::hasIPv4() const {
    for (const auto& a : addresses)
        if (a.address.isIPv4()) return true;
    return false;
}

NetworkSnapshot ReachabilityFlagsProviderLinux::snapshot() {
    bool complete = true;
    return takeSnapshot(complete);
}

NetworkSnapshot ReachabilityFlagsProviderLinux::takeSnapshot(bool& complete) {
    NetworkSnapshot network;
    ifaddrs* list = nullptr;
    complete = true;
    if (getifaddrs(&list) != 0) {
        complete = false;
    } else {
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            NetworkInterfaceState* state = nullptr;
            // getifaddrs gives an entry per address, so an interface can turn up several times. It
            // is looked up by name anew for each entry, because a push_back may move the vector
            // that state points into.
            for (auto& s : network.interfaces)
                if (s.name == i->ifa_name) state = &s;
            if (!state) {
                network.interfaces.push_back({i->ifa_name, i->ifa_flags, {}, false, false});
                state = &network.interfaces.back();
                const std::string sys = "/sys/class/net/" + state->name;
                state->wireless = exists(sys + "/wireless") || exists(sys + "/phy80211");
                state->cellular = isCellular(state->name, complete);
            }
            if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
            const socklen_t length = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            if (auto address = SocketAddress::fromSockaddr(i->ifa_addr, length)) {
                state->addresses.push_back({address->withPort(0), prefixLengthOf(i->ifa_netmask)});
            }
        }
        freeifaddrs(list);
    }
    network.defaultRouteInterfaces = defaultRouteInterfaces(complete);
    return network;
}

ReachabilityFlags ReachabilityFlagsProviderLinux::flagsFor(const SocketAddress& target, const NetworkSnapshot& network) {
    const SocketAddress address = target.withPort(0);
    constexpr ReachabilityFlags kLocal =
        kReachabilityFlagReachable | kReachabilityFlagIsLocalAddress | kReachabilityFlagIsDirect;
    if (address.isLoopback()) return kLocal;
    // Tested before the subnets: the machine's own address lies within its own subnet and would
    // otherwise lose the local flag.
    for (const auto& i : network.interfaces)
        for (const auto& a : i.addresses)
            if (a.address.withPort(0) == address) return kLocal;

    // A usable interface with some IPv4 address is enough here; it need not hold one from 169.254
    // itself.
    if (isLinkLocalIPv4(address)) {
        for (const auto& i : network.interfaces)
            if (i.usable() && i.hasIPv4()) return kReachabilityFlagReachable | kReachabilityFlagIsDirect;
        return 0;
    }
    for (const auto& i : network.interfaces) {
        if (!i.usable()) continue;
        for (const auto& a : i.addresses) {
            // A length of 0 would match the whole address family and make every such host look
            // directly attached.
            if (a.prefixLength > 0 && samePrefix(a.address, address, a.prefixLength)) {
                return kReachabilityFlagReachable | kReachabilityFlagIsDirect | (i.cellular ? kReachabilityFlagIsWWAN : 0);
            }
        }
    }
    return internetFlags(network);
}

ReachabilityFlags ReachabilityFlagsProviderLinux::flagsForName(const std::string& hostName, const NetworkSnapshot& network) {
    if (auto numeric = SocketAddress::fromNumericHost(hostName, 0)) return flagsFor(*numeric, network);
    if (hostName == "localhost") return flagsFor(SocketAddress::loopbackIPv4(0), network);
    std::string name = hostName;
    // A final dot marks a fully qualified name, so "printer.local." is handled as "printer.local".
    // The size test below leaves out a bare ".local", as 6 is not greater than 6.
    if (!name.empty() && name.back() == '.') name.pop_back();
    const std::string localSuffix = ".local";
    if (name.size() > localSuffix.size() && name.compare(name.size() - localSuffix.size(), localSuffix.size(), localSuffix) == 0) {
        return flagsFor(*SocketAddress::fromNumericHost("169.254.0.0", 0), network);
    }
    return internetFlags(network);
}

// A start asks several times over, and each snapshot is a netlink dump and a dozen files.
std::shared_ptr<const NetworkSnapshot> ReachabilityFlagsProviderLinux::current() {
    std::lock_guard lock(mutex_);
    // Opened before the first snapshot, so that changes from then on are caught. A failed attempt
    // is remembered and not repeated.
    if (!changes_ && !changesUnavailable_) {
        changes_ = RouteChangeSocket::open(nullptr);
        changesUnavailable_ = !changes_;
    }
    // Without the socket nothing would tell of a change: each answer looks afresh.
    if (!changes_) return std::make_shared<const NetworkSnapshot>(snapshot());
    // Drained first, so that a change made while the snapshot is taken is seen next time.
    if (changes_->drain() || incomplete_ || !last_) {
        bool complete = true;
        auto network = std::make_shared<const NetworkSnapshot>(takeSnapshot(complete));
        // A look the system cut short (no descriptors left) is not kept as the network: the
        // next question looks again, and meanwhile the last whole one answers.
        incomplete_ = !complete;
        // An incomplete look is stored only when there is nothing older; incomplete_ then still
        // forces a new look at the next question.
        if (complete || !last_) last_ = std::move(network);
    }
    return last_;
}

std::optional<ReachabilityFlags> ReachabilityFlagsProviderLinux::flagsForHostName(const std::string& hostName) {
    if (hostName.empty()) return std::nullopt;
    return flagsForName(hostName, *current());
}

std::optional<ReachabilityFlags> ReachabilityFlagsProviderLinux::flagsForAddress(const SocketAddress& address) {
    return flagsFor(address, *current());
}

std::unique_ptr<ReachabilityObservation> ReachabilityFlagsProviderLinux::observe(std::function<void()> changed,
                                                                                RunLoop& loop) {
    Error error;
    auto watcher = ReachabilityNetlinkWatcher::start(std::move(changed), loop, &error);
    if (!watcher) {
        logf(LogLevel::Warning, "Reachability: cannot watch network changes: %s (%s)",
             error.localizedDescription().c_str(), errnoName(static_cast<int>(error.code())).c_str());
    }
    return watcher;
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<ReachabilityFlagsProvider>& sharedSlot() {
    static std::shared_ptr<ReachabilityFlagsProvider> provider;
    return provider;
}
} // namespace

std::shared_ptr<ReachabilityFlagsProvider> ReachabilityFlagsProvider::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<ReachabilityFlagsProviderLinux>();
    return slot;
}

void ReachabilityFlagsProvider::setShared(std::shared_ptr<ReachabilityFlagsProvider> provider) {
    std::lock_guard lock(sharedMutex);
    // Callers holding the former provider keep it alive. If this was the last reference, it is
    // destroyed under sharedMutex, so its destructor must not call shared().
    sharedSlot() = std::move(provider);
}

} // namespace pf
