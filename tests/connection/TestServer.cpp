/*
 * Plays the server's side of a link over loopback sockets, one TCP connection at a time. Accepting
 * replaces the connection and empties the buffer, from which records are then cut at each 0x04
 * byte. Waits for input go through one poll helper, so a silent peer costs a time-out and not a
 * hang. A datagram must be received before one is sent back, since the reply goes to the port
 * noted from the last sender.
 */
#include "tests/connection/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace trevlin::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// True means the next call on the socket will not block, which an end or an error of the link
// brings about too. A descriptor of -1 is ignored by poll, so the wait just times out.
bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

int udpSocket(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto a = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TestServer::TestServer(int backlog) {
    // The UDP port must be the TCP port + 1: retry until both are free.
    for (int attempt = 0; attempt < 50 && udp_ < 0; ++attempt) {
        // The last attempt's UDP port was taken, so its TCP port is given up and the kernel picks
        // another.
        if (listen_ >= 0) ::close(listen_);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = loopback(0);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Binding to port 0 leaves the choice to the kernel; getsockname tells which port it was.
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // 65535 has no port above it, so udp_ stays -1 and the loop tries again.
        if (port_ < 0xFFFF) udp_ = udpSocket(static_cast<std::uint16_t>(port_ + 1));
    }
    if (udp_ < 0 || ::listen(listen_, backlog) != 0) throw std::runtime_error("TestServer: no ports");
    otherUdp_ = udpSocket(0);
}

// udp_ stays -1 here, so receiveDatagram() can only time out.
TestServer::TestServer(FixedPort fixed) : port_(fixed.port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(fixed.port);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0) {
        ::close(listen_);
        throw std::runtime_error("TestServer: port taken");
    }
    otherUdp_ = udpSocket(0);
}

TestServer::~TestServer() {
    for (int fd : {listen_, conn_, udp_, otherUdp_, filler_[0], filler_[1], filler_[2], filler_[3]}) {
        if (fd >= 0) ::close(fd);
    }
}

bool TestServer::accept(std::chrono::milliseconds timeout) {
    if (!waitReadable(listen_, timeout)) return false;
    // Reached only with a new connection waiting; a time-out leaves the old one open.
    closeConnection();
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    // A half-read record of the old connection must not become the start of the new one's first.
    buffer_.clear();
    return conn_ >= 0;
}

std::optional<std::string> TestServer::readRecord(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the socket, as one read may bring several records: of "A\x04B\x04" the
        // first call returns A and the next returns B without waiting.
        if (auto end = buffer_.find('\x04'); end != std::string::npos) {
            std::string record = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return record;
        }
        // Counted from a fixed deadline, so bytes trickling in do not prolong the wait. It is held
        // at 0 below, because poll takes a negative time-out as no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!waitReadable(conn_, std::max(left, std::chrono::milliseconds(0)))) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void TestServer::write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error, thrown here, where SIGPIPE would
    // end the test process.
    if (::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("TestServer: short write");
    }
}

void TestServer::closeConnection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
}

void TestServer::fillBacklog(int count) {
    for (int i = 0; i < count && i < 4; ++i) {
        // Non-blocking, so that connect returns at once even when the queue is full.
        filler_[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        auto a = loopback(port_);
        ::connect(filler_[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
}

std::optional<std::string> TestServer::receiveDatagram(std::chrono::milliseconds timeout) {
    if (!waitReadable(udp_, timeout)) return std::nullopt;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Only a negative count is a failure: 0 is an empty datagram, returned as an empty string.
    if (n < 0) return std::nullopt;
    lastSenderPort_ = ntohs(from.sin_port);
    return std::string(buffer, static_cast<std::size_t>(n));
}

void TestServer::replyDatagram(const std::string& bytes, bool fromOtherPort) {
    auto to = loopback(lastSenderPort_);
    ::sendto(fromOtherPort ? otherUdp_ : udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

} // namespace trevlin::test
