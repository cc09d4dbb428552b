// QueueUdpSocket's stream pairs as it offers them: made on demand over its own descriptor
// (IPv4's when it has both), never from the socket queue, closed with the socket, and never
// taking the descriptor away from the socket. Switched on by hand, they close the socket on a
// real error or end of its descriptor, never on an empty datagram or a peer's refusal, from a
// listener thread that only a socket with streams on a run loop starts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "platform/values/Data.h"
#include "platform/values/Exception.h"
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
    void udpSocketDidConnectToAddress(const QueueUdpSocketRef&, const pf::Data&) override { connected = true; }
    void udpSocketDidCloseWithError(const QueueUdpSocketRef&, const std::optional<pf::Error>& error) override {
        closes.push_back(error);
    }
    // main queue
    std::vector<std::string> texts;
    bool connected = false;
    std::vector<std::optional<pf::Error>> closes;
};

// What enableBackgroundingOnSockets would switch on, run by hand on the socket queue.
void startStreamPath(const QueueUdpSocketRef& sock) {
    bool started = false;
    pf::Error error;
    sock->performBlock([&] {
        started = sock->createReadAndWriteStreams(error) && sock->registerForStreamCallbacks(error) &&
                  sock->addStreamsToRunLoop(error) && sock->openStreams(error);
    });
    ASSERT_TRUE(started) << error.localizedDescription();
}

// The programming error `op` raises, or "" when it raises none.
std::string reasonOf(const std::function<void()>& op) {
    try {
        op();
    } catch (const pf::Exception& e) {
        return e.reason();
    }
    return "";
}

bool listenerThreadRunning() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "QueueUdpSocket-") return true;  // the first 15 bytes of its name
    }
    return false;
}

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

// Tells the test when the listener meets a stream's end or error: just before the socket's
// own handler, in the same turn of the listener's loop.
class EndSeen final : public pf::StreamDelegate {
public:
    void stream(pf::SocketStream&, pf::StreamEvent event) override {
        if (event != pf::StreamEvent::EndEncountered && event != pf::StreamEvent::ErrorOccurred) return;
        if (!told_) seen.set_value();
        told_ = true;
    }
    std::promise<void> seen;

private:
    bool told_ = false;  // listener thread
};

TEST(QueueUdpSocketStreams, OnTheStreamPathOnlyARealErrorOrEndClosesTheSocket) {
    struct Case {
        const char* name;
        // Brings the socket, its streams open on the listener, to what the case is about.
        std::function<void(const QueueUdpSocketRef&, Received&)> provoke;
        std::optional<pf::Error> closedWith;  // none: the test closed it itself
    } cases[] = {
        {"an empty datagram",
         [](const QueueUdpSocketRef& sock, Received& received) {
             pf::Error error;
             ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
             startStreamPath(sock);
             test::UdpTestPeer peer;
             // Nothing receives yet: the stream on the listener meets it first.
             ASSERT_TRUE(peer.sendTo(sock->localPort(), ""));
             ASSERT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
             ASSERT_TRUE(peer.sendTo(sock->localPort(), "after"));
             ASSERT_TRUE(pf::test::pumpUntil([&] { return received.texts.size() == 2; }));
             EXPECT_EQ(received.texts, (std::vector<std::string>{"", "after"}));
             EXPECT_FALSE(sock->isClosed());
             sock->close();
         },
         std::nullopt},
        {"a refused datagram",
         [](const QueueUdpSocketRef& sock, Received& received) {
             auto peer = std::make_unique<test::UdpTestPeer>();
             const std::uint16_t port = peer->port();
             pf::Error error;
             ASSERT_TRUE(sock->connectToHost("127.0.0.1", port, &error)) << error.localizedDescription();
             ASSERT_TRUE(pf::test::pumpUntil([&] { return received.connected; }));
             const auto input = sock->readStream();
             ASSERT_TRUE(input);
             const auto seen = std::make_shared<EndSeen>();
             auto refusal = seen->seen.get_future();
             input->setDelegate(seen);  // before the listener takes the stream
             startStreamPath(sock);
             peer.reset();
             sock->sendData(pf::dataFromString("to nobody"), 1);
             // Nothing receives yet: the stream on the listener meets the refusal.
             ASSERT_EQ(refusal.wait_for(std::chrono::seconds(30)), std::future_status::ready);
             EXPECT_EQ(input->streamError()->code(), ECONNREFUSED);

             peer = std::make_unique<test::UdpTestPeer>("127.0.0.1", port);
             ASSERT_EQ(peer->port(), port);
             ASSERT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
             ASSERT_TRUE(peer->sendTo(sock->localPort(), "back"));
             ASSERT_TRUE(pf::test::pumpUntil([&] { return !received.texts.empty() || !received.closes.empty(); }));
             EXPECT_EQ(received.texts, std::vector<std::string>{"back"});
             sock->sendData(pf::dataFromString("again"), 2);
             EXPECT_EQ(peer->receive(), "again");
             EXPECT_FALSE(sock->isClosed());
             sock->close();
         },
         std::nullopt},
        {"its reading side shut down",
         [](const QueueUdpSocketRef& sock, Received&) {
             pf::Error error;
             ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
             const auto input = sock->readStream();
             ASSERT_TRUE(input);
             const int fd = input->nativeSocket();  // read before the listener takes the stream
             startStreamPath(sock);
             ::shutdown(fd, SHUT_RD);
         },
         pf::Error(QueueUdpSocket::kErrorDomain, QueueUdpSocket::ClosedError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto received = std::make_shared<Received>();
        const auto sock = QueueUdpSocket::create(received, pf::DispatchQueue::main());
        c.provoke(sock, *received);
        ASSERT_TRUE(pf::test::pumpUntil([&] { return !received->closes.empty(); }));
        EXPECT_TRUE(sock->isClosed());
        ASSERT_EQ(received->closes.size(), 1u);
        const auto& error = received->closes.front();
        ASSERT_EQ(error.has_value(), c.closedWith.has_value());
        if (!error) continue;
        EXPECT_EQ(error->domain(), c.closedWith->domain());
        EXPECT_EQ(error->code(), c.closedWith->code());
        if (error->domain() == QueueUdpSocket::kErrorDomain) {
            EXPECT_EQ(error->localizedDescription(), "Socket closed");
        }
    }
}

// An end met by a stream the socket has since closed is not the socket's business: the socket
// queue, busy when the end arrives, closes the streams before the report reaches it.
TEST(QueueUdpSocketStreams, AnEndOfAStreamNoLongerTheSocketsOwnLeavesTheSocketOpen) {
    const auto received = std::make_shared<Received>();
    const auto socketQueue = pf::DispatchQueue::create("streams.socket");
    const auto sock = QueueUdpSocket::create(received, pf::DispatchQueue::main(), socketQueue);
    pf::Error error;
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
    const auto input = sock->readStream();  // held: the stale report still finds its stream
    ASSERT_TRUE(input);
    const int fd = input->nativeSocket();
    const auto seen = std::make_shared<EndSeen>();
    auto end = seen->seen.get_future();
    input->setDelegate(seen);  // before the listener takes the stream
    startStreamPath(sock);

    std::promise<bool> closedStreams;
    socketQueue->async([&] {
        // The listener posts its report here only once this returns, and runs the closing
        // below only after it has posted it.
        const bool met = end.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (met) sock->closeReadAndWriteStreams();
        closedStreams.set_value(met);
    });
    ::shutdown(fd, SHUT_RD);
    ASSERT_TRUE(closedStreams.get_future().get()) << "the listener never met the end";
    sock->performBlock([] {});  // the stale report has run
    EXPECT_FALSE(sock->isClosed());
    sock->close();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return !received->closes.empty(); }));
    ASSERT_EQ(received->closes.size(), 1u);
    EXPECT_FALSE(received->closes.front()) << received->closes.front()->localizedDescription();
}

TEST(QueueUdpSocketStreams, TheStreamOperationsKeepToTheirThreadsAndNeedStreams) {
    const auto received = std::make_shared<Received>();
    const auto sock = QueueUdpSocket::create(received, pf::DispatchQueue::main());
    pf::Error error;
    EXPECT_FALSE(sock->enableBackgroundingOnSockets());
    sock->performBlock([&] { EXPECT_FALSE(sock->createReadAndWriteStreams(error)); });
    EXPECT_EQ(error.localizedDescription(), "Cannot create streams without a file descriptor");
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();

    const std::pair<const char*, std::function<void()>> needStreams[] = {
        {"registerForStreamCallbacks", [&] { sock->registerForStreamCallbacks(error); }},
        {"addStreamsToRunLoop", [&] { sock->addStreamsToRunLoop(error); }},
        {"openStreams", [&] { sock->openStreams(error); }},
        {"removeStreamsFromRunLoop", [&] { sock->removeStreamsFromRunLoop(); }},
    };
    for (const auto& [name, op] : needStreams) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reasonOf(op), "Must be dispatched on socketQueue");
        std::string reason;
        sock->performBlock([&reason, &op = op] { reason = reasonOf(op); });
        EXPECT_EQ(reason, "Read/Write streams are null");
    }
    EXPECT_EQ(reasonOf([&] { sock->createReadAndWriteStreams(error); }), "Must be dispatched on socketQueue");
    EXPECT_EQ(reasonOf([&] { sock->closeReadAndWriteStreams(); }), "");
    EXPECT_EQ(reasonOf([&] { QueueUdpSocket::addStreamListener(*sock); }), "Invoked on wrong thread");
    EXPECT_EQ(reasonOf([&] { QueueUdpSocket::removeStreamListener(*sock); }), "Invoked on wrong thread");
}

TEST(QueueUdpSocketStreamsDeathTest, OnlyStreamsOnARunLoopStartTheListenerThread) {
    // A fresh process, so that no other test has started the thread already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto received = std::make_shared<Received>();
            const auto run = [&](bool makeStreams, bool startPath) {
                const auto sock = QueueUdpSocket::create(received, pf::DispatchQueue::main());
                pf::Error error;
                if (!sock->bindToPort(0, "127.0.0.1", &error)) std::_Exit(10);
                if (makeStreams && !sock->readStream()) std::_Exit(11);
                if (startPath) startStreamPath(sock);
                sock->close();
            };
            run(false, false);
            if (listenerThreadRunning()) std::_Exit(1);
            run(true, false);
            if (listenerThreadRunning()) std::_Exit(2);
            run(true, true);
            std::_Exit(listenerThreadRunning() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrel
