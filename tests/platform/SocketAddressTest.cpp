/*
 * Checks that a socket address keeps its meaning as it moves between numeric text, raw sockaddr
 * bytes and the address value, and that unusable input gives an empty result. A table sends text
 * through fromNumericHost, then data(), then fromData; the other tests hand over bytes whose
 * length, family or padding is off.
 */
#include "platform/net/SocketAddress.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pf {
namespace {

struct NumericCase {
    const char* text;
    std::uint16_t port;
    int family;
    const char* host;  // null: not a numeric address
    std::size_t dataLength;
};

TEST(SocketAddress, NumericHostsGiveTheDataFormWithThePortInNetworkOrderAtByteTwo) {
    const NumericCase cases[] = {
        {"192.0.2.1", 0x1F90, AF_INET, "192.0.2.1", 16},
        {"::1", 0x1F91, AF_INET6, "::1", 28},
        {"2001:db8::10", 443, AF_INET6, "2001:db8::10", 28},
        {"fe80::1%lo", 5353, AF_INET6, "fe80::1%lo", 28},
        {"256.1.1.1", 1, 0, nullptr, 0},
        {"example.com", 1, 0, nullptr, 0},
        {"", 1, 0, nullptr, 0},
        {"fe80::1%nosuchif0", 1, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = SocketAddress::fromNumericHost(c.text, c.port);
        if (!c.host) {
            EXPECT_FALSE(address);
            continue;
        }
        ASSERT_TRUE(address);
        EXPECT_EQ(address->family(), c.family);
        EXPECT_EQ(address->host(), c.host);
        EXPECT_EQ(address->port(), c.port);
        const Data data = address->data();
        ASSERT_EQ(data.size(), c.dataLength);
        // 0x1F90 must give 0x1F at byte 2 and 0x90 at byte 3; the halves differ, so a port left in
        // little-endian host order fails here.
        EXPECT_EQ(data[2], c.port >> 8);
        EXPECT_EQ(data[3], c.port & 0xFF);
        EXPECT_EQ(SocketAddress::fromData(data), address);
    }
}

TEST(SocketAddress, DataOfTheWrongLengthForItsFamilyIsRefused) {
    Data v4 = SocketAddress::loopbackIPv4(80).data();
    Data v6 = SocketAddress::loopbackIPv6(80).data();
    Data v4AsLong = v4;
    // Padding with zeros up to the IPv6 size changes the length alone; the family still says
    // AF_INET.
    v4AsLong.resize(28);
    Data v6AsShort(v6.begin(), v6.begin() + 16);
    Data unknownFamily = v4;
    unknownFamily[0] = AF_UNIX;
    unknownFamily[1] = 0;
    for (const Data& bad : {v4AsLong, v6AsShort, unknownFamily, Data(15, 0), Data()}) {
        EXPECT_FALSE(SocketAddress::fromData(bad)) << bad.size();
    }
}

TEST(SocketAddress, PaddingLeftByTheCallerDoesNotMakeEqualAddressesDiffer) {
    sockaddr_in raw;
    // Dirties sin_zero as well, which the assignments below leave at 0xAB, so a bytewise
    // comparison with loopbackIPv4(7) would fail.
    std::memset(&raw, 0xAB, sizeof raw);
    raw.sin_family = AF_INET;
    raw.sin_port = htons(7);
    raw.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto address = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&raw), sizeof raw);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, SocketAddress::loopbackIPv4(7));
    EXPECT_TRUE(address->isLoopback());
    EXPECT_NE(*address, SocketAddress::loopbackIPv4(8));
    EXPECT_EQ(address->withPort(8), SocketAddress::loopbackIPv4(8));
    // One byte short of a sockaddr_in is refused, though the bytes missing would only be padding.
    EXPECT_FALSE(SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&raw), sizeof raw - 1));
}

} // namespace
} // namespace pf
