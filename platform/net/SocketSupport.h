#pragma once
// What every socket class stands on: name and interface lookup with the rules the socket
// classes share, non-blocking close-on-exec descriptors, options, and sends that never raise
// SIGPIPE (Linux has no SO_NOSIGPIPE, so every send here passes MSG_NOSIGNAL).
//
// Errors: system calls fail with Error::posix(errno) (domain NSPOSIXErrorDomain, code the
// Linux errno, see pf::errnoName); the resolver fails with kNetDBErrorDomain, code the Linux
// EAI_* value (negative, e.g. EAI_NONAME = -2), description gai_strerror's text, and for
// EAI_SYSTEM the POSIX error as the underlying error.
//
// All functions are thread-safe; the lookups block the calling thread (getaddrinfo), so call
// them off the main thread unless the host is numeric or one of the shortcuts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/values/Error.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketFd.h"

namespace pf {

inline constexpr const char* kNetDBErrorDomain = "kCFStreamErrorDomainNetDB";

Error netDBError(int eaiCode);

enum class AddressPurpose { Bind, Connect };

struct AddressLookup {
    std::vector<SocketAddress> addresses;  // in the resolver's order
    std::optional<Error> error;            // set when nothing was found

    std::optional<SocketAddress> firstIPv4() const;
    std::optional<SocketAddress> firstIPv6() const;
};

// Addresses for `host`:`port` (socketType SOCK_STREAM or SOCK_DGRAM):
//   - empty host: for Bind the IPv4 and IPv6 any-addresses; for Connect the error EAI_NONAME;
//   - "localhost" or "loopback": 127.0.0.1 and ::1, without asking the resolver;
//   - numeric text: that address;
//   - anything else: getaddrinfo (AI_PASSIVE for Bind, AI_ADDRCONFIG for Connect).
AddressLookup lookupAddresses(std::string_view host, std::uint16_t port, AddressPurpose purpose,
                              int socketType);

struct InterfaceAddress {
    std::string name;    // "lo", "eth0"
    unsigned flags = 0;  // IFF_UP, IFF_RUNNING, IFF_LOOPBACK...
    SocketAddress address;
};

// The IPv4 and IPv6 addresses of the machine's interfaces (getifaddrs), port 0. Empty, with
// the system's error in `error`, when they cannot be listed.
std::vector<InterfaceAddress> interfaceAddresses(Error* error = nullptr);

// Local addresses to bind to for `interface` with `port`: empty gives the any-addresses,
// "localhost"/"loopback" the loopback addresses, an interface name ("eth0") its addresses,
// a numeric address only when an interface has it. Unknown: an empty result with error
// EAI_NONAME; when the interfaces cannot be listed, the system's error. Never asks the
// resolver.
AddressLookup lookupInterface(std::string_view interface, std::uint16_t port);

// A new socket with O_NONBLOCK and FD_CLOEXEC; invalid with *error set on failure.
SocketFd openSocket(int family, int type, Error* error);
// For descriptors made elsewhere; false with *error set on failure.
bool setNonBlocking(int fd, Error* error);
bool setCloseOnExec(int fd, Error* error);
bool setSocketOption(int fd, int level, int option, int value, Error* error);
// TCP_NODELAY.
bool setNoDelay(int fd, bool on, Error* error);

// The socket's pending error (SO_ERROR), cleared by reading it; null when there is none.
std::optional<Error> takePendingError(int fd);

std::optional<SocketAddress> localAddress(int fd);
std::optional<SocketAddress> peerAddress(int fd);

// One non-blocking send with MSG_NOSIGNAL; returns send's result (errno set on -1, EINTR
// retried).
ssize_t sendBytes(int fd, const void* bytes, std::size_t length);
ssize_t sendDatagram(int fd, const void* bytes, std::size_t length, const SocketAddress& to);

} // namespace pf
