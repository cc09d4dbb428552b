// The simulator's end of the USB frame link against an independent device side: a plain
// POSIX listener with its own big-endian frame reader, standing where the app listens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/PeerWait.h"
#include "tests/tools/ScriptFile.h"

namespace pf::test {
namespace {

using namespace std::chrono_literals;

// The braces make a string of exactly four bytes, zeros included; be32(16) is 00 00 00 10. A C
// string would end at the first zero.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The string must hold four bytes from `at` on. The cast to unsigned char matters: where char is
// signed, a byte of 0x80 or more would be widened with ones and overwrite the bytes already
// gathered.
std::uint32_t be32At(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

struct Frame {
    std::uint32_t type, tag;
    std::string payload;
};

// The device side: listens on a loopback port and takes the simulator's one connection.
// Made with Listen::Later, the port is held but refuses connections until listen().
class Device final {
public:
    enum class Listen { Now, Later };

    explicit Device(Listen when = Listen::Now) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so bind takes a free one, and getsockname then reads back
        // which it was for port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        if (when == Listen::Now) listen();
    }
    void listen() { ::listen(listen_, 1); }
    ~Device() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_);
    }
    std::uint16_t port() const { return port_; }
    // Waits at most ten seconds, so a simulator that never connects fails the test instead of
    // hanging it. The other methods use the connection stored here and need this to have
    // succeeded.
    bool accept() {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        conn_ = ::accept(listen_, nullptr, nullptr);
        return conn_ >= 0;
    }
    // A frame is a header of 16 bytes, made of the version 1, the type, the tag and the payload's
    // size, with the payload after it. MSG_NOSIGNAL turns a closed peer into a failed assertion,
    // where SIGPIPE would end the whole test program.
    void send(std::uint32_t type, std::uint32_t tag, const std::string& payload) {
        const std::string frame = be32(1) + be32(type) + be32(tag) + be32(static_cast<std::uint32_t>(payload.size())) + payload;
        ASSERT_EQ(::send(conn_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // Text has a length of its own inside the payload: the six bytes of "AFTER\x04" become a
    // payload of 10 and a frame of 26.
    void sendText(const std::string& records) { send(101, 0, be32(static_cast<std::uint32_t>(records.size())) + records); }
    // Returns one whole frame, or nullopt on a time-out, an error or the end of the stream. Bytes
    // of an unfinished frame stay in the buffer.
    std::optional<Frame> read() {
        const auto deadline = std::chrono::steady_clock::now() + pf::test::kPeerWait;
        // The first test has to come first: the size stands at bytes 12 to 15 and may be read only
        // once the full header is there.
        while (buffer_.size() < 16 || buffer_.size() < 16 + be32At(buffer_, 12)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{conn_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(be32At(buffer_, 0), 1u) << "version";
        Frame f{be32At(buffer_, 4), be32At(buffer_, 8), buffer_.substr(16, be32At(buffer_, 12))};
        // One recv can bring several frames, so only this one is removed and the rest is left for
        // the next call.
        buffer_.erase(0, 16 + f.payload.size());
        return f;
    }

private:
    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::string buffer_;
};

TEST(DesktopSimUsbTest, PlaysTheComputersEndOfTheFrameLink) {
    Device device;
    DesktopSim::Options options;
    options.computerName = "Cable";
    // The test takes frames in strict order, and one sent on a timer could be mistaken for a
    // reply; hence the interval of 0.
    options.extraArgs = {"--usb-port", std::to_string(device.port()), "--usb-ping-interval", "0"};
    DesktopSim sim(options);
    ASSERT_TRUE(device.accept());

    auto advertise = device.read();
    ASSERT_TRUE(advertise);
    EXPECT_EQ(advertise->type, 101u);
    // The inner length counts the record with its separator and its end: 9 + 1 + 5 + 1 = 16.
    EXPECT_EQ(advertise->payload, be32(16) + "ADVERTISE\x1e" "Cable\x04");

    // The tag of 7 has to come back in the answer, as that is what ties a pong to its ping.
    device.send(102, 7, "");
    auto pong = device.read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, 103u);
    EXPECT_EQ(pong->tag, 7u);
    EXPECT_EQ(pong->payload, "");

    // A login split over two frames, and a record after it in the same frame.
    device.sendText("CONNECT\x1e\x1eid\x1e");
    // The login goes on in the middle of its fields. Each frame's inner length must be taken off
    // before the pieces are joined, or it would end up inside the record.
    device.sendText("Phone\x1e" "2\x1e" "2\x04" "KEY\x1e" "a\x04");
    auto reply = device.read();
    ASSERT_TRUE(reply);
    // Skips the four bytes of inner length and checks only the beginning, because more fields
    // follow the computer's name.
    EXPECT_EQ(reply->payload.substr(4).rfind("CONNECTED\x1eYES\x1eMAC\x1e" "Cable\x1e", 0), 0u) << reply->payload;
    EXPECT_TRUE(sim.waitFor({"@usb", "KEY", "a"}));
    device.sendText("MOVE\x1e" "1\x04");
    EXPECT_TRUE(sim.waitFor({"@usb", "MOVE", "1"}));
    EXPECT_FALSE(sim.hasReceived({"@tcp", "..."}));

    sim.command("usb-send MODE 2");
    auto mode = device.read();
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->payload, be32(7) + "MODE\x1e" "2\x04");

    sim.command("usb-ping 9");
    auto ping = device.read();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type, 102u);
    EXPECT_EQ(ping->tag, 9u);
    // The answer to the simulator's own ping is filed on a channel of its own, with the tag as its
    // one field.
    device.send(103, 9, "");
    EXPECT_TRUE(sim.waitFor({"@usb-pong", "9"}));

    // A frame whose length overruns its payload is dropped, not read past.
    device.send(101, 0, be32(50) + "LOST\x04");
    // The frame before this one has a true outer size of 9 and lies only in its inner length, so
    // the frame boundaries still hold. AFTER arriving shows that the link goes on and that the bad
    // frame has been dealt with, so the check for LOST does not come too early.
    device.sendText("AFTER\x04");
    EXPECT_TRUE(sim.waitFor({"@usb", "AFTER"}));
    EXPECT_FALSE(sim.hasReceived({"@usb", "LOST"}));
}

TEST(DesktopSimUsbTest, AScriptLineWaitsUntilTheAppListens) {
    Device device(Device::Listen::Later);
    ScriptFile script("usb-send MODE 2\n");
    DesktopSim::Options options;
    options.scriptPath = script.path();
    options.extraArgs = {"--usb-port", std::to_string(device.port()), "--usb-ping-interval", "0"};
    DesktopSim sim(options);
    // The port starts to listen only after this log line, so the script line is known to have met
    // a missing connection and waited.
    ASSERT_TRUE(pumpUntil([&] { return sim.log().find("# no usb connection: waiting for one") != std::string::npos; }))
        << sim.log();

    device.listen();
    ASSERT_TRUE(device.accept());

    auto advertise = device.read();
    ASSERT_TRUE(advertise);
    EXPECT_EQ(advertise->payload.substr(4).rfind("ADVERTISE", 0), 0u);
    // The held line goes out after the advertisement, never ahead of it, and is not lost.
    auto mode = device.read();
    ASSERT_TRUE(mode) << sim.log();
    EXPECT_EQ(mode->payload, be32(7) + "MODE\x1e" "2\x04");
}

} // namespace
} // namespace pf::test
