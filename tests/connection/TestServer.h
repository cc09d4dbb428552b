#pragma once
// A hand-driven server on loopback for the cases the simulator cannot show: one that never
// answers, sends raw bytes, or answers on UDP from a chosen port. Listens on 127.0.0.1 (TCP,
// port P) and holds a UDP socket on P + 1 plus a second UDP socket on another port. Every
// wait takes a deadline; sockets close with the object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace trevlin::test {

class TestServer final {
public:
    // `backlog` 0 with two unaccepted connections fills the queue, so later connects hang.
    explicit TestServer(int backlog = 8);
    // Listens on exactly this TCP port, with no UDP socket on P + 1 (which 65535 has not);
    // throws std::runtime_error when the port is taken.
    struct FixedPort {
        std::uint16_t port;
    };
    explicit TestServer(FixedPort fixed);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Accepts the next connection; false on time-out.
    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next record's text (bytes up to 0x04) on the accepted connection.
    std::optional<std::string> readRecord(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void write(const std::string& bytes);
    void closeConnection();
    // Fills the listen queue with connections nobody accepts.
    void fillBacklog(int count);

    // The next datagram on UDP port P + 1 and where it came from.
    std::optional<std::string> receiveDatagram(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends to the sender of the last datagram, from P + 1 or from the other port.
    void replyDatagram(const std::string& bytes, bool fromOtherPort);

private:
    int listen_ = -1;
    int conn_ = -1;
    int udp_ = -1;
    int otherUdp_ = -1;
    int filler_[4] = {-1, -1, -1, -1};
    std::uint16_t port_ = 0;
    std::string buffer_;
    std::uint16_t lastSenderPort_ = 0;
};

} // namespace trevlin::test
