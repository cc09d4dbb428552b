/*
 * Sends raw bytes or whole records to the simulator and cuts what comes back into records, marked
 * blocks or the way the stream ended. The reading methods share one buffer: each looks there first
 * and calls fill for more until its deadline, and what it doesn't use stays for the next call.
 * Records and file blocks can therefore be read in turn from one stream. Before asking how the
 * stream ended, a caller has to read everything that came ahead of the end.
 */
#include "tests/tools/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pf::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Tells whether a read would return at once. The time left is worked out again after each signal,
// so interruptions cannot stretch the wait. Past the deadline it still polls with zero, so bytes
// already there are found. A closed or reset connection counts as readable too, and recv then
// tells which.
bool readable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n >= 0) return n > 0;
        if (errno != EINTR) fail("poll");
    }
}

} // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fail("connect");
    }
}

LoopbackClient::~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackClient::write(const std::string& bytes) {
    std::size_t sent = 0;
    // One send may take only part of the bytes, so the loop goes on from there; a call broken off
    // by a signal is simply repeated.
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) fail("send");
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
}

void LoopbackClient::sendRecord(const Record& fields) { write(join(fields) + '\x04'); }

void LoopbackClient::reset() {
    // Lingering switched on with a time of zero makes close drop unsent data and send RST instead
    // of the usual FIN.
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    // Keeps the destructor from closing a number that may belong to another descriptor by then.
    fd_ = -1;
}

std::optional<LoopbackClient::Record> LoopbackClient::readRecord(std::chrono::milliseconds timeout) {
    auto bytes = readThrough("\x04", timeout);
    if (!bytes) return std::nullopt;
    // Takes off the 0x04. A terminator on its own leaves an empty text, which split turns into one
    // empty field.
    bytes->pop_back();
    return split(*bytes);
}

std::optional<std::string> LoopbackClient::readThrough(const std::string& marker,
                                                       std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Searches the whole buffer each time, so a marker that was split between two reads is
        // found.
        const auto at = buffer_.find(marker);
        if (at != std::string::npos) {
            std::string bytes = buffer_.substr(0, at + marker.size());
            buffer_.erase(0, at + marker.size());
            return bytes;
        }
        const auto got = fill(deadline);
        if (!got || *got <= 0) return std::nullopt;
    }
}

std::optional<int> LoopbackClient::readEnd(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!buffer_.empty()) throw std::runtime_error("unread bytes before the end: " + buffer_);
        const auto got = fill(deadline);
        if (!got) return std::nullopt;
        // fill gives an error as a negative errno, so the sign is turned: -ECONNRESET becomes
        // ECONNRESET and an orderly end stays 0.
        if (*got <= 0) return -*got;
    }
}

std::optional<int> LoopbackClient::fill(Clock::time_point deadline) {
    if (!readable(fd_, deadline)) return std::nullopt;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return 1;
        }
        if (n == 0) return 0;
        if (errno != EINTR) return -errno;
    }
}

std::string LoopbackClient::join(const Record& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) text += '\x1e';
        text += fields[i];
    }
    return text;
}

LoopbackClient::Record LoopbackClient::split(const std::string& record) {
    Record fields;
    std::size_t start = 0;
    for (;;) {
        const auto sep = record.find('\x1e', start);
        // At the last field sep is npos and the count is huge, which substr cuts to the end of the
        // text. "a" with a separator after it thus gives "a" and an empty field.
        fields.push_back(record.substr(start, sep - start));
        if (sep == std::string::npos) return fields;
        start = sep + 1;
    }
}

} // namespace pf::test
