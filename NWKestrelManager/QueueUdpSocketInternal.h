#pragma once
// What the QueueUdpSocket source files share: state and option bits, error makers and the
// send queue's packets. For QueueUdpSocket's own files and their tests only.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace kestrel::udp {

enum Flag : std::uint32_t {
    kSocketsCreated = 0x1,
    kBound = 0x2,
    kConnecting = 0x4,
    kConnected = 0x8,
    kReceiveOnce = 0x10,
    kReceiveContinuous = 0x20,
    kIPv4Deactivated = 0x40,
    kIPv6Deactivated = 0x80,
    kSend4SourceSuspended = 0x100,
    kSend6SourceSuspended = 0x200,
    kReceive4SourceSuspended = 0x400,
    kReceive6SourceSuspended = 0x800,
    kSocket4CanAcceptBytes = 0x1000,
    kSocket6CanAcceptBytes = 0x2000,
    kCloseAfterSends = 0x8000,
    kFlipFlop = 0x10000,
    kAddedStreamListener = 0x20000,
};

enum Config : std::uint16_t {
    kIPv4Disabled = 0x1,
    kIPv6Disabled = 0x2,
    kPreferIPv4 = 0x4,
    kPreferIPv6 = 0x8,
};

inline pf::Error socketError(int code, const std::string& text) {
    return pf::Error(QueueUdpSocket::kErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, text}});
}
inline pf::Error badConfigError(const std::string& text) { return socketError(QueueUdpSocket::BadConfigError, text); }
inline pf::Error badParamError(const std::string& text) { return socketError(QueueUdpSocket::BadParamError, text); }
inline pf::Error otherError(const std::string& text) { return socketError(QueueUdpSocket::OtherError, text); }
inline pf::Error sendTimeoutError() { return socketError(QueueUdpSocket::SendTimeoutError, "Send operation timed out"); }
inline pf::Error closedError() { return socketError(QueueUdpSocket::ClosedError, "Socket closed"); }
inline pf::Error errnoError(int err, const std::string& reason) {
    return pf::Error(pf::Error::kPOSIXDomain, err,
                     {{pf::Error::kLocalizedDescriptionKey, std::strerror(err)}, {"NSLocalizedFailureReason", reason}});
}

inline constexpr const char* kNilHost = "The host param is nil. Should be domain name or IP address string.";
inline constexpr const char* kBothDisabled = "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.";
inline constexpr const char* kUnknownInterface =
    "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.";

// Why an interface lookup found no address: the system's error when the interfaces could not
// be listed (no descriptors left), else an interface that is not there.
inline pf::Error interfaceLookupError(const pf::AddressLookup& lookup) {
    if (lookup.error && lookup.error->domain() == pf::Error::kPOSIXDomain) return *lookup.error;
    return badParamError(kUnknownInterface);
}

// The family the receive step reads: a connected socket reads its IPv4 socket when it has
// one; with datagrams known to wait on both, the families take turns (kFlipFlop toggles).
bool chooseIPv4ForReceive(std::uint32_t& flags, bool hasIPv4Socket, unsigned long available4,
                          unsigned long available6);

// Errors that concern one destination or one datagram, not the socket: a full device queue, a
// datagram too long, one a firewall rule forbids or a broadcast not allowed, or an ICMP answer
// (refused, unreachable) that a connected socket hands to its next send or read. The socket
// stays usable, so they never close it.
inline bool isPassingError(int err) {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN || err == ENOBUFS ||
           err == EMSGSIZE || err == EPERM || err == EACCES;
}

// Failed on the socket queue's own logic: a programming error.
[[noreturn]] void invalidLogic(const char* what);

} // namespace kestrel::udp

namespace kestrel {

struct QueueUdpSendPacket {
    QueueUdpSendPacket(pf::Data data, double t, long g) : buffer(std::move(data)), timeout(t), tag(g) {}
    pf::Data buffer;
    double timeout = -1;
    long tag = 0;
    bool resolveInProgress = false;
    bool filterInProgress = false;
    std::vector<pf::Data> resolvedAddresses;
    std::optional<pf::Error> resolveError;
    pf::Data address;
    int addressFamily = 0;
};

// A connect request: waits in the send queue so that it keeps its place among the sends.
struct QueueUdpSpecialPacket {
    bool resolveInProgress = false;
    std::vector<pf::Data> addresses;
    std::optional<pf::Error> error;
};

} // namespace kestrel
