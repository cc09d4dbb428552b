#pragma once
// A socket on the kernel's routing messages (NETLINK_ROUTE: links, IPv4/IPv6 addresses and
// routes). Any message that arrives, or the loss of some, means the network may have changed.

#include <optional>

#include "platform/net/SocketFd.h"
#include "platform/values/Error.h"

namespace pf {

class RouteChangeSocket final {
public:
    // Nothing, with *error set, when the socket cannot be made or bound.
    static std::optional<RouteChangeSocket> open(Error* error);

    int fd() const { return fd_.get(); }
    // Reads whatever waits, without blocking: true when anything did, or was lost.
    bool drain();

private:
    explicit RouteChangeSocket(SocketFd fd) : fd_(std::move(fd)) {}

    SocketFd fd_;
};

} // namespace pf
