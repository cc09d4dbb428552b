/*
 * Builds and parses frames of four big-endian 32-bit words (version, type, tag, payload size)
 * followed by the payload. Outgoing data ends in write(); incoming bytes are gathered by fill()
 * into buffer_ and cut up by takeFrame(), so a frame may arrive in pieces or several at once.
 * readFrame() and waitClosed() repeat this under pumpUntil() until they have their answer or the
 * time is up.
 */
#include "tests/connection/FramePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/RunUntil.h"

namespace trevlin::test {

namespace {

// Needs four bytes from `offset` on. The unsigned cast keeps a byte of 0x80 or more from
// sign-extending: 00 00 01 80 gives 384.
std::uint32_t readBigEndian(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

} // namespace

FramePeer::FramePeer(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // fd_ keeps its -1 here, which is what valid() tests.
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fd_ = fd;
}

FramePeer::~FramePeer() {
    if (fd_ >= 0) ::close(fd_);
}

std::string FramePeer::bigEndian(std::uint32_t value) {
    std::string bytes(4, '\0');
    // Filled from the last byte back: 258 becomes 00 00 01 02.
    for (int i = 3; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    return bytes;
}

std::string FramePeer::header(std::uint32_t version, std::uint32_t type, std::uint32_t tag, std::uint32_t size) {
    return bigEndian(version) + bigEndian(type) + bigEndian(tag) + bigEndian(size);
}

void FramePeer::write(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only a part, hence the loop. MSG_NOSIGNAL makes a closed connection an
        // error to throw on rather than a SIGPIPE that ends the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) throw std::runtime_error("send failed");
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
}

void FramePeer::sendFrame(std::uint32_t type, std::uint32_t tag, const std::string& payload) {
    write(header(1, type, tag, static_cast<std::uint32_t>(payload.size())) + payload);
}

void FramePeer::sendText(const std::string& record, std::optional<std::uint32_t> claimedLength) {
    // Only the inner length can be falsified: "abc" claimed as 10 still travels in a frame of size
    // 7.
    sendFrame(101, 0, bigEndian(claimedLength.value_or(static_cast<std::uint32_t>(record.size()))) + record);
}

int FramePeer::fill() {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout, so that the recv() below never waits and the run loop keeps turning.
    if (::poll(&p, 1, 0) <= 0) return 0;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return 1;
}

std::optional<PeerFrame> FramePeer::takeFrame() {
    // The first test guards the second, which reads the size at offset 12. A payload of 5 needs 21
    // bytes in the buffer.
    if (buffer_.size() < 16 || buffer_.size() < 16 + readBigEndian(buffer_, 12)) return std::nullopt;
    PeerFrame frame{readBigEndian(buffer_, 0), readBigEndian(buffer_, 4), readBigEndian(buffer_, 8),
                    buffer_.substr(16, readBigEndian(buffer_, 12))};
    // Bytes of the next frame stay for the next call.
    buffer_.erase(0, 16 + frame.payload.size());
    return frame;
}

std::optional<PeerFrame> FramePeer::readFrame(std::chrono::milliseconds timeout) {
    std::optional<PeerFrame> frame;
    pf::test::pumpUntil(
        [&] {
            while (fill() > 0) {
            }
            // Tried even after fill() reports the end, so a frame sent just before closing is
            // still returned.
            frame = takeFrame();
            return frame.has_value();
        },
        timeout);
    return frame;
}

bool FramePeer::waitClosed(std::chrono::milliseconds timeout) {
    return pf::test::pumpUntil(
        [&] {
            int got;
            while ((got = fill()) > 0) buffer_.clear();
            return got < 0;
        },
        timeout);
}

} // namespace trevlin::test
