// Who owns the other end of a loopback TCP connection: the kernel's socket diagnostics and
// the proc-table fallback must both name the same user.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "platform/net/SocketSupport.h"
#include "platform/net/TcpPeerOwner.h"

namespace pf {
namespace {

// A loopback connection: its client side and the side the listener accepted.
class TcpPeerOwnerOfALink : public ::testing::Test {
protected:
    void SetUp() override {
        SocketFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener.get(), 1), 0);
        const auto bound = localAddress(listener.get());
        ASSERT_TRUE(bound);
        client = SocketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(client.get(), bound->sockaddrPointer(), bound->length()), 0);
        accepted = SocketFd(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(accepted.valid());
        clientSide = localAddress(client.get());
        serverSide = localAddress(accepted.get());
        ASSERT_TRUE(clientSide && serverSide);
    }

    SocketFd client;
    SocketFd accepted;
    std::optional<SocketAddress> clientSide;
    std::optional<SocketAddress> serverSide;
};

TEST_F(TcpPeerOwnerOfALink, BothLookupsNameThePeersUser) {
    EXPECT_EQ(tcpPeerUid(accepted.get()), ::geteuid());
    EXPECT_EQ(tcpSocketUidByDiag(*clientSide, *serverSide), ::geteuid());
    EXPECT_EQ(tcpSocketUidByDiag(*clientSide, serverSide->withPort(1)), std::nullopt) << "no such connection";
}

// A peer that has closed leaves a socket no process holds (closing, then TIME_WAIT, which the
// kernel lists as root's): it has no user, so nobody is taken for the one who connected.
TEST_F(TcpPeerOwnerOfALink, APeerThatHasClosedHasNoUser) {
    client.reset();
    EXPECT_EQ(tcpPeerUid(accepted.get()), std::nullopt);
    EXPECT_EQ(tcpSocketUidByDiag(*clientSide, *serverSide), std::nullopt);
}

TEST(TcpPeerOwner, ProcTableRowsAreMatchedByBothAddresses) {
    // 127.0.0.1:2345 <-> 127.0.0.1:40000 owned by 1000; the reverse row by 0.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0929 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:9C40 0100007F:0929 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:0929 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        // A closed peer of port 40001 in TIME_WAIT, and one of 40002 still closing: no inode.
        "   3: 0100007F:9C41 0100007F:0929 06 00000000:00000000 03:00001770 00000000     0        0 0 3\n"
        "   4: 0100007F:9C42 0100007F:0929 05 00000000:00000000 00:00000000 00000000  1000        0 0 3\n";
    const auto app = SocketAddress::fromNumericHost("127.0.0.1", 2345);
    const auto peer = SocketAddress::fromNumericHost("127.0.0.1", 40000);
    EXPECT_EQ(tcpSocketUidFromProcTable(table, *peer, *app), 1000u);
    EXPECT_EQ(tcpSocketUidFromProcTable(table, *app, *peer), 0u);
    EXPECT_EQ(tcpSocketUidFromProcTable(table, *peer, app->withPort(2346)), std::nullopt);
    EXPECT_EQ(tcpSocketUidFromProcTable(table, peer->withPort(40001), *app), std::nullopt);
    EXPECT_EQ(tcpSocketUidFromProcTable(table, peer->withPort(40002), *app), std::nullopt);

    const std::string table6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:0929 01 00000000:00000000 "
        "00:00000000 00000000   65534        0 4 1\n";
    const auto app6 = SocketAddress::fromNumericHost("::1", 2345);
    const auto peer6 = SocketAddress::fromNumericHost("::1", 40000);
    EXPECT_EQ(tcpSocketUidFromProcTable(table6, *peer6, *app6), 65534u);
}

} // namespace
} // namespace pf
