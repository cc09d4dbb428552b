#pragma once
// The server's end of a USB frame link for tests, on plain POSIX sockets: connects to a
// loopback port, writes raw bytes or frames, and reads frames back with its own minimal
// big-endian reader. Reads run the main run loop while they wait (the app's channel lives
// there), up to a deadline; the socket closes with the object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace trevlin::test {

struct PeerFrame {
    std::uint32_t version = 0;
    std::uint32_t type = 0;
    std::uint32_t tag = 0;
    std::string payload;
};

class FramePeer final {
public:
    // Connects to 127.0.0.1:`port`; valid() is false when nobody listens.
    explicit FramePeer(std::uint16_t port);
    ~FramePeer();
    FramePeer(const FramePeer&) = delete;
    FramePeer& operator=(const FramePeer&) = delete;

    bool valid() const { return fd_ >= 0; }
    void write(const std::string& bytes);
    void sendFrame(std::uint32_t type, std::uint32_t tag, const std::string& payload);
    // A text frame: the 4-byte length of the record (or `claimedLength`), then the record.
    void sendText(const std::string& record, std::optional<std::uint32_t> claimedLength = std::nullopt);

    std::optional<PeerFrame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True once the app closed the connection (after any frames still unread are skipped).
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static std::string header(std::uint32_t version, std::uint32_t type, std::uint32_t tag, std::uint32_t size);
    static std::string bigEndian(std::uint32_t value);

private:
    // Reads what is there now: 1 for bytes, 0 for none yet, -1 at the end or on error.
    int fill();
    std::optional<PeerFrame> takeFrame();

    int fd_ = -1;
    std::string buffer_;
};

} // namespace trevlin::test
