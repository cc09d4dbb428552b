/*
 * Sends real UDP datagrams over the loopback interface and checks what receivers get, then checks
 * how failures are reported. Receivers deliver through callbacks on the main loop, so a test must
 * run that loop with runUntil() before it looks at the results. Sending returns an optional error,
 * and an empty one means success.
 */
#include "platform/net/UdpDatagram.h"
#include "platform/net/UdpReceiver.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/RunUntil.h"

namespace pf {
namespace {

struct Received {
    Data bytes;
    SocketAddress from;
};

TEST(Udp, DatagramsReachABoundReceiverWithTheSendersAddress) {
    struct Case {
        SocketAddress bindTo;
        const char* host;
    };
    // Port 0 lets the system pick a free port; the real number is read from localAddress() after
    // binding.
    const Case cases[] = {
        {SocketAddress::loopbackIPv4(0), "127.0.0.1"},
        {SocketAddress::loopbackIPv4(0), "localhost"},
        {SocketAddress::loopbackIPv6(0), "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Declared before the receiver so that it is destroyed after it, as the callback writes to
        // it by reference.
        std::vector<Received> received;
        Error error;
        auto receiver = UdpReceiver::bind(c.bindTo, RunLoop::main(),
                                          [&](const Data& d, const SocketAddress& from) {
                                              received.push_back({d, from});
                                          },
                                          &error);
        ASSERT_TRUE(receiver) << error.localizedDescription();
        const auto port = receiver->localAddress()->port();
        ASSERT_NE(port, 0);

        EXPECT_FALSE(sendUdpDatagram(dataFromString("PINGUDP"), c.host, port));
        EXPECT_FALSE(sendUdpDatagram(Data{}, c.bindTo.withPort(port)));  // empty datagrams count too
        ASSERT_TRUE(test::runUntil([&] { return received.size() == 2; }));
        EXPECT_EQ(stringFromData(received[0].bytes), "PINGUDP");
        EXPECT_TRUE(received[1].bytes.empty());
        EXPECT_TRUE(received[0].from.isLoopback());
        EXPECT_NE(received[0].from.port(), 0);

        // A reply from the receiver's own port reaches a second receiver.
        std::vector<Received> replies;
        auto peer = UdpReceiver::bind(c.bindTo, RunLoop::main(),
                                      [&](const Data& d, const SocketAddress& from) { replies.push_back({d, from}); },
                                      &error);
        ASSERT_TRUE(peer);
        EXPECT_FALSE(receiver->send(dataFromString("pong"), *peer->localAddress()));
        ASSERT_TRUE(test::runUntil([&] { return replies.size() == 1; }));
        // The reply must leave through the bound socket: one sent from a new socket would show
        // another port.
        EXPECT_EQ(replies[0].from.port(), port);
    }
}

TEST(Udp, FailuresComeBackAsErrors) {
    const auto unresolved = sendUdpDatagram(dataFromString("x"), "", 9);
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->domain(), "kCFStreamErrorDomainNetDB");

    // 70000 bytes exceed what one IPv4 datagram can carry, so the send itself fails and nothing
    // needs to listen on the port.
    const auto tooBig = sendUdpDatagram(Data(70000, 0), SocketAddress::loopbackIPv4(9));
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->code(), EMSGSIZE);

    Error error;
    // The address belongs to a block reserved for documentation, so a machine normally has no
    // interface to bind it to.
    auto unbindable = UdpReceiver::bind(SocketAddress::fromNumericHost("192.0.2.1", 0).value(), RunLoop::main(),
                                        [](auto&, auto&) {}, &error);
    EXPECT_FALSE(unbindable);
    EXPECT_EQ(error.code(), EADDRNOTAVAIL);
}

} // namespace
} // namespace pf
