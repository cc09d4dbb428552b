// A receiving QueueUdpSocket whose delegate's queue (the main queue) does not run for a while:
// what waits for the delegate stays bounded, and the kernel drops the excess as it does for
// any UDP socket that is not read.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <sys/socket.h>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kestrel/UdpTestPeer.h"
#include "tests/support/PeerWait.h"
#include "tests/support/RunUntil.h"

namespace kestrel {
namespace {

using test::UdpTestPeer;

constexpr std::size_t kBound = 256;  // the socket's limit on datagrams not yet delivered

struct Counter final : QueueUdpSocketDelegate {
    std::size_t delivered = 0;
    std::size_t readWhenFirstDelivered = 0;
    bool after = false;
    std::atomic<std::size_t>* reads = nullptr;
    void udpSocketDidReceiveDataFromAddressWithFilterContext(const QueueUdpSocketRef&, const pf::Data& data,
                                                             const pf::Data&, const std::any&) override {
        if (pf::stringFromData(data) == "after") {
            after = true;
            return;
        }
        if (delivered++ == 0) readWhenFirstDelivered = reads->load();
    }
};

TEST(QueueUdpSocketBacklog, DatagramsWaitingForTheDelegateAreBounded) {
    // The filter sees every datagram the socket reads, on a queue of its own; the main queue
    // stays still until the test runs it.
    std::atomic<std::size_t> reads{0};
    std::mutex mutex;
    std::condition_variable readsChanged;
    auto counter = std::make_shared<Counter>();
    counter->reads = &reads;
    auto sock = QueueUdpSocket::create(counter, pf::DispatchQueue::main());
    pf::Error error;
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
    sock->setReceiveFilter(
        [&](const pf::Data&, const pf::Data&, std::any&) {
            std::lock_guard lock(mutex);
            ++reads;
            readsChanged.notify_all();
            return true;
        },
        pf::DispatchQueue::create("filter"), false);
    ASSERT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
    auto waitForReads = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return readsChanged.wait_for(lock, pf::test::kPeerWait, [&] { return reads >= count; });
    };

    // The bound in steps small enough for the kernel's buffer, so that none is dropped...
    UdpTestPeer peer;
    const std::uint16_t port = sock->localPort();
    const pf::Data datagram(64, 'x');
    for (std::size_t i = 1; i <= kBound; ++i) {
        ASSERT_TRUE(peer.sendTo(peer.address().withPort(port), datagram));
        if (i % 32 == 0) {
            ASSERT_TRUE(waitForReads(i));
        }
    }
    // ...then far more than the kernel's buffer holds.
    constexpr std::size_t kFlood = 4000;
    for (std::size_t i = 0; i < kFlood; ++i) ASSERT_TRUE(peer.sendTo(peer.address().withPort(port), datagram));

    // The main queue runs from here on: when the first datagram reached the delegate, the socket
    // had read no more than the bound. The run ends with the kernel's buffer empty.
    const int fd = sock->socketFD();
    char byte;
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        return counter->delivered > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }));
    EXPECT_LE(counter->readWhenFirstDelivered, kBound);

    // Once the delegate has caught up the socket reads on: what the kernel held, and what comes next.
    ASSERT_TRUE(peer.sendTo(peer.address().withPort(port), pf::dataFromString("after")));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return counter->after; }));
    EXPECT_EQ(counter->delivered, reads - 1);
    EXPECT_LT(counter->delivered, kBound + kFlood);  // the kernel dropped what it could not hold
}

} // namespace
} // namespace kestrel
