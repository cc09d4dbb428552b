// QueueUdpSocket's stream pairs as it offers them: made on demand over its own descriptor
// (IPv4's when it has both), never from the socket queue, closed with the socket, and never
// taking the descriptor away from the socket.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "platform/values/Data.h"
#include "tests/kestrel/UdpTestPeer.h"
#include "tests/support/RunUntil.h"

namespace kestrel {
namespace {

class Received final : public QueueUdpSocketDelegate {
public:
    void udpSocketDidReceiveDataFromAddressWithFilterContext(const QueueUdpSocketRef&, const pf::Data& data,
                                                             const pf::Data&, const std::any&) override {
        texts.push_back(pf::stringFromData(data));
    }
    std::vector<std::string> texts;  // main queue
};

struct Bound {
    int family = 0;
    std::uint16_t port = 0;
};

Bound boundTo(int fd) {
    sockaddr_storage at{};
    socklen_t length = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) return {};
    const std::uint16_t port = at.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port);
    return {at.ss_family, port};
}

TEST(QueueUdpSocketStreams, OnePairOverTheSocketsOwnDescriptor) {
    struct Case {
        const char* name;
        const char* interface;
        int family;
    } cases[] = {{"both families", "", AF_INET}, {"IPv4 only", "127.0.0.1", AF_INET}, {"IPv6 only", "::1", AF_INET6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto delegate = std::make_shared<Received>();
        const auto sock = QueueUdpSocket::create(delegate, pf::DispatchQueue::main());
        pf::Error error;
        ASSERT_TRUE(sock->bindToPort(0, c.interface, &error)) << error.localizedDescription();
        const auto input = sock->readStream();
        const auto output = sock->writeStream();
        ASSERT_TRUE(input);
        ASSERT_TRUE(output);
        EXPECT_EQ(sock->readStream(), input);  // made once
        const Bound bound = boundTo(input->nativeSocket());
        EXPECT_EQ(bound.family, c.family);
        EXPECT_EQ(bound.port, sock->localPort());
        EXPECT_EQ(output->nativeSocket(), input->nativeSocket());

        std::shared_ptr<pf::SocketInputStream> onQueue = input;
        sock->performBlock([&] { onQueue = sock->readStream(); });
        EXPECT_FALSE(onQueue);

        sock->close();
        EXPECT_EQ(input->streamStatus(), pf::StreamStatus::Closed);
        EXPECT_EQ(output->streamStatus(), pf::StreamStatus::Closed);
    }
}

TEST(QueueUdpSocketStreams, NoDescriptorNoStreams) {
    const auto sock = QueueUdpSocket::create(std::weak_ptr<QueueUdpSocketDelegate>{}, pf::DispatchQueue::main());
    EXPECT_FALSE(sock->readStream());
    EXPECT_FALSE(sock->writeStream());
}

TEST(QueueUdpSocketStreams, ASocketWithStreamsKeepsReceivingAndClosingItFreesThePort) {
    const auto received = std::make_shared<Received>();
    const auto sock = QueueUdpSocket::create(received, pf::DispatchQueue::main());
    pf::Error error;
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
    ASSERT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
    const std::uint16_t port = sock->localPort();
    ASSERT_TRUE(sock->readStream());
    test::UdpTestPeer peer;
    peer.sendTo(port, "after the streams");
    EXPECT_TRUE(pf::test::pumpUntil([&] { return received->texts == std::vector<std::string>{"after the streams"}; }));

    sock->close();
    const auto again = QueueUdpSocket::create(received, pf::DispatchQueue::main());
    EXPECT_TRUE(again->bindToPort(port, "127.0.0.1", &error)) << error.localizedDescription();
}

} // namespace
} // namespace kestrel
