#include "platform/net/ReachabilityNetlinkWatcher.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace pf {

std::unique_ptr<ReachabilityNetlinkWatcher> ReachabilityNetlinkWatcher::start(std::function<void()> changed,
                                                                             RunLoop& loop, Error* error) {
    SocketFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (error) *error = Error::posix(errno);
        return nullptr;
    }
    return std::unique_ptr<ReachabilityNetlinkWatcher>(
        new ReachabilityNetlinkWatcher(std::move(fd), std::move(changed), loop));
}

ReachabilityNetlinkWatcher::ReachabilityNetlinkWatcher(SocketFd fd, std::function<void()> changed, RunLoop& loop)
    : fd_(std::move(fd)), changed_(std::move(changed)), loop_(loop) {
    // Removed in the destructor, on the loop's thread, so `this` outlives every call.
    source_ = loop_.addSource(fd_.get(), RunLoop::FdEvent::Read, [this] { readable(); });
}

ReachabilityNetlinkWatcher::~ReachabilityNetlinkWatcher() { loop_.removeSource(source_); }

void ReachabilityNetlinkWatcher::readable() {
    // The contents do not matter: any message means "look again". Drain, then tell once.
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
        break;
    }
    if (any) changed_();
}

} // namespace pf
