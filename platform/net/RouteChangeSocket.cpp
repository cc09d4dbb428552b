/*
 * Opens a non-blocking netlink socket joined to the link, address and route groups, and empties it
 * on request, telling only whether something came or was lost.
 */
#include "platform/net/RouteChangeSocket.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace pf {

std::optional<RouteChangeSocket> RouteChangeSocket::open(Error* error) {
    SocketFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // bind is skipped when there is no descriptor, so errno still belongs to whichever call
    // failed.
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (error) *error = Error::posix(errno);
        return std::nullopt;
    }
    return RouteChangeSocket(std::move(fd));
}

bool RouteChangeSocket::drain() {
    // The contents do not matter: any message means "look again".
    char buffer[8192];
    bool any = false;
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            any = true;
            continue;
        }
        // ENOBUFS: messages were lost, which is a change too.
        if (n < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Reached when the queue is empty (EAGAIN) or on an error not handled above: two messages
        // and then EAGAIN give true, EAGAIN at once gives false.
        return any;
    }
}

} // namespace pf
