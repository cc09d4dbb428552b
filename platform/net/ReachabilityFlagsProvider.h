#pragma once
// Where the reachability classes get their facts: the platform's reachability flags for a
// host name or a socket address (0.0.0.0 asks for the internet, 169.254.0.0 for the local
// link), and notice when the network changes. One interface, a Linux provider
// (ReachabilityFlagsProviderLinux.h) and a fake for tests (ReachabilityFlagsProviderFake.h);
// shared() is the one the process uses, the Linux provider unless a test set another.
// Turning flags into statuses is the reachability classes' job, not this one's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"

namespace pf {

using ReachabilityFlags = std::uint32_t;

inline constexpr ReachabilityFlags kReachabilityFlagTransientConnection = 0x1;
inline constexpr ReachabilityFlags kReachabilityFlagReachable = 0x2;
inline constexpr ReachabilityFlags kReachabilityFlagConnectionRequired = 0x4;
inline constexpr ReachabilityFlags kReachabilityFlagConnectionOnTraffic = 0x8;
inline constexpr ReachabilityFlags kReachabilityFlagInterventionRequired = 0x10;
inline constexpr ReachabilityFlags kReachabilityFlagConnectionOnDemand = 0x20;
inline constexpr ReachabilityFlags kReachabilityFlagIsLocalAddress = 0x10000;
inline constexpr ReachabilityFlags kReachabilityFlagIsDirect = 0x20000;
inline constexpr ReachabilityFlags kReachabilityFlagIsWWAN = 0x40000;

// A running watch for network changes; destroying it stops the calls.
class ReachabilityObservation {
public:
    virtual ~ReachabilityObservation() = default;
};

class ReachabilityFlagsProvider {
public:
    virtual ~ReachabilityFlagsProvider() = default;

    // The flags now; null when they cannot be read. Never blocks on the network.
    virtual std::optional<ReachabilityFlags> flagsForHostName(const std::string& hostName) = 0;
    virtual std::optional<ReachabilityFlags> flagsForAddress(const SocketAddress& address) = 0;

    // Calls `changed` on `loop`'s thread after each change of the network (the flags may or
    // may not differ); null when changes cannot be watched. Call on `loop`'s thread.
    virtual std::unique_ptr<ReachabilityObservation> observe(std::function<void()> changed, RunLoop& loop) = 0;

    static std::shared_ptr<ReachabilityFlagsProvider> shared();
    // Replaces the shared provider (tests install a fake); null restores the Linux one.
    static void setShared(std::shared_ptr<ReachabilityFlagsProvider> provider);
};

} // namespace pf
