#pragma once
// A plain datagram socket on loopback for the UDP tests: sends raw bytes to a port and waits
// (with a deadline, on poll) for what arrives.

#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/SocketAddress.h"
#include "platform/values/Data.h"

namespace kestrel::test {

class UdpTestPeer final {
public:
    // Bound to `host` (numeric loopback) on `port` (0: any).
    explicit UdpTestPeer(const std::string& host = "127.0.0.1", std::uint16_t port = 0)
        : address_(*pf::SocketAddress::fromNumericHost(host, port)) {
        fd_ = ::socket(address_.family(), SOCK_DGRAM, 0);
        if (address_.isIPv6()) {
            int on = 1;
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        ::bind(fd_, address_.sockaddrPointer(), address_.length());
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        address_ = *pf::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    }
    ~UdpTestPeer() { ::close(fd_); }
    UdpTestPeer(const UdpTestPeer&) = delete;
    UdpTestPeer& operator=(const UdpTestPeer&) = delete;

    std::uint16_t port() const { return address_.port(); }
    const pf::SocketAddress& address() const { return address_; }

    bool sendTo(const pf::SocketAddress& to, const pf::Data& bytes) const {
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, to.sockaddrPointer(), to.length()) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool sendTo(std::uint16_t port, const std::string& text) const {
        return sendTo(address_.withPort(port), pf::dataFromString(text));
    }

    // The next datagram, or none within `timeoutMs`; `fromPort` gets its sender's port.
    std::optional<std::string> receive(int timeoutMs = 5000, std::uint16_t* fromPort = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        char buffer[65536];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        if (fromPort) *fromPort = pf::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), length)->port();
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    pf::SocketAddress address_;
    int fd_ = -1;
};

} // namespace kestrel::test
