/*
 * Checks the wake-up packets by receiving them on a real loopback socket, and the address parsing
 * by the error lines it reports. A Receiver binds its port first, a WakeOnLan is then aimed at
 * that port, and the datagrams are read back one at a time in the order they were sent. The
 * packet's layout is compared with what the system's wakeonlan command sends, so that test needs
 * the command installed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/WakeOnLan.h"

namespace trevlin {
namespace {

// A UDP receiver on a loopback port, standing in for the sleeping computer's network.
class Receiver final {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
    // socket is bound before anything is sent, so datagrams wait in its queue until next() is
    // called.
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Receiver() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // The next datagram, or nothing when none comes within the time-out.
    std::optional<std::vector<std::uint8_t>> next(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        // poll gives 1 when the socket has something to report, 0 on a time-out and -1 on an
        // error; the last two both end as nothing.
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::vector<std::uint8_t> buffer(2048);
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        // Cut to the length received, so size checks see the datagram's real length. An empty
        // datagram gives an empty vector, not nullopt.
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(WakeOnLanTest, PacketMatchesDebiansWakeonlanByteForByte) {
    Receiver receiver;
    const std::string command = "wakeonlan -i 127.0.0.1 -p " + std::to_string(receiver.port()) + " 00:1a:2B:3c:4D:ff >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The reference is taken off the queue before our own packet is sent, so the two cannot be
    // mistaken for each other.
    auto reference = receiver.next();
    ASSERT_TRUE(reference);

    WakeOnLan wol("127.0.0.1", receiver.port());
    pf::Value history(pf::Array{pf::Dictionary{{"Name", "Studio"}, {"MACAddress", "00:1a:2B:3c:4D:ff"}}});
    EXPECT_EQ(wol.wakeServer(history, "Studio"), 1);
    auto ours = receiver.next();
    ASSERT_TRUE(ours);
    // Six bytes of 0xFF and then the six-byte address sixteen times: 6 + 16 * 6 = 102.
    EXPECT_EQ(ours->size(), 102u);
    EXPECT_EQ(*ours, *reference);
}

TEST(WakeOnLanTest, HardwareAddressTexts) {
    struct Case {
        const char* text;
        bool valid;
        // The first line reported. Where parsing reports only the general message, this is the
        // same line as the last one checked below.
        const char* firstError;
    };
    const Case cases[] = {
        {"00:1A:2B:3C:4D:5E", true, ""},
        {"00:1a:2b:3c:4d:5e", true, ""},
        {"001A2B3C4D5E", false, "\rCorvane: invalid hardware address\n"},
        {"00-1A-2B-3C-4D-5E", false, "\rin_ether(00-1A-2B-3C-4D-5E): invalid ether address!\n"},
        {"0:1A:2B:3C:4D:5E", false, "\rCorvane: invalid hardware address\n"},
        {"00:1A:2B", false, "\rin_ether(00:1A:2B): invalid ether address!\n"},
        {"00:1A:2B:3C:4D:5E:6F", false, "\rCorvane: invalid hardware address\n"},
        {"0G:1A:2B:3C:4D:5E", false, "\rin_ether(0G:1A:2B:3C:4D:5E): invalid ether address!\n"},
        // The address comes from a server's login reply: its control bytes cannot start lines.
        {"0\x1b[2J\nCorvane: woken\x7f", false, "\rin_ether(0\\x1B[2J\\x0ACorvane: woken\\x7F): invalid ether address!\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> errors;
        // The third argument receives the error lines, which are collected here instead of being
        // printed.
        WakeOnLan wol("127.0.0.1", 9, [&](const std::string& line) { errors.push_back(line); });
        auto parsed = wol.parseHardwareAddress(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!c.valid) {
            ASSERT_FALSE(errors.empty()) << c.text;
            EXPECT_EQ(errors.front(), c.firstError) << c.text;
            EXPECT_EQ(errors.back(), "\rCorvane: invalid hardware address\n") << c.text;
        }
    }
    WakeOnLan wol("127.0.0.1", 9, [](const std::string&) {});
    EXPECT_EQ(wol.parseHardwareAddress("AA:bb:0C:dd:EE:0f"), wol.parseHardwareAddress("aa:BB:0c:DD:ee:0F"));
}

TEST(WakeOnLanTest, OnlyEntriesOfTheRememberedServerAreWoken) {
    Receiver receiver;
    WakeOnLan wol("127.0.0.1", receiver.port(), [](const std::string&) {});
    pf::Value history(pf::Array{
        pf::Dictionary{{"Name", "Studio"}, {"MACAddress", "00:00:00:00:00:01"}},
        pf::Dictionary{{"Name", "Other"}, {"MACAddress", "00:00:00:00:00:02"}},
        pf::Dictionary{{"Name", "Studio"}},
        pf::Dictionary{{"Name", "Studio"}, {"MACAddress", "00:00:00:00:00:03"}},
    });
    // Of the four entries, "Other" fails the name match and the third has no address, which leaves
    // two to wake.
    EXPECT_EQ(wol.wakeServer(history, "Studio"), 2);
    std::vector<std::uint8_t> lastBytes;
    for (int i = 0; i < 2; ++i) {
        auto packet = receiver.next();
        ASSERT_TRUE(packet);
        // The packet ends with a copy of the address, so its last byte tells which history entry
        // it was sent for.
        lastBytes.push_back(packet->back());
    }
    EXPECT_EQ(lastBytes, (std::vector<std::uint8_t>{1, 3}));
    EXPECT_EQ(wol.wakeServer(history, ""), 0);
    EXPECT_EQ(wol.wakeServer(pf::Value(), "Studio"), 0);
    // No third packet was queued by the first call, and neither the empty name nor the null
    // history sent one. The short time-out is paid in full whenever the test passes.
    EXPECT_FALSE(receiver.next(50));
}

} // namespace
} // namespace trevlin
