// The Client's TCP stream when it dies with records queued: only whole ordinary records come
// back for the next login; the login, pointer input and a record cut by a partial write do not.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Classes/connection/TcpStreamLink.h"
#include "tests/connection/TestServer.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

using Kind = TcpStreamLink::RecordKind;

class QuietOwner final : public TcpStreamLink::Owner {
public:
    void tcpStreamDidStir() override {}
    void tcpStreamInputDidOpen() override {}
    void tcpStreamOutputDidOpen() override {}
    void tcpStreamDidRead(std::span<const std::uint8_t>) override {}
    void tcpStreamInputDidFail(const std::optional<pf::Error>&) override {}
    void tcpStreamInputDidEnd() override {}
    void tcpStreamOutputDidFail(const std::optional<pf::Error>&) override {}
    void tcpStreamWriteDidFail() override { ++writeFailures; }
    int writeFailures = 0;
};

TEST(ClientTcpStreamLinkTest, ClosingHandsBackTheWholeOrdinaryRecordsNotSent) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 4096;  // the socket soon holds records back
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const auto owner = std::make_shared<QuietOwner>();
    const auto link = TcpStreamLink::create(owner);
    ASSERT_TRUE(link->open(pf::SocketStreamPair::onSocket(fds[0], true)));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return link->isOpen(); }));

    struct Sent {
        std::string record;
        Kind kind;
    };
    std::vector<Sent> sent{{"CONNECT\x1e" "pw", Kind::Login}};
    for (int i = 0; i < 60; ++i) {
        const std::string pad(997, static_cast<char>('a' + i % 26));  // records the write cuts
        sent.push_back({"KEY\x1e" + std::to_string(i) + "\x1e" + pad, Kind::Ordinary});
        sent.push_back({"MOVE\x1e" + std::to_string(i), Kind::Realtime});
    }
    for (const auto& s : sent) link->send(s.record, s.kind);
    const auto unsent = link->close();

    std::string arrived;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[1]);

    // Records that arrived whole are done; one cut short is lost with the link; the ordinary
    // ones after it come back in order.
    std::vector<std::string> expected;
    std::size_t at = 0;
    for (const auto& s : sent) {
        const std::size_t end = at + s.record.size() + 1;
        if (at >= arrived.size() && s.kind == Kind::Ordinary) expected.push_back(s.record);
        at = end;
    }
    ASSERT_LT(arrived.size(), at) << "the socket took everything; nothing was held back";
    EXPECT_EQ(arrived, [&] {
        std::string bytes;
        for (const auto& s : sent) bytes += s.record + '\x04';
        return bytes.substr(0, arrived.size());
    }());
    EXPECT_EQ(unsent, expected);
    EXPECT_FALSE(expected.empty());
}

// A server that accepts and never reads: once the waiting bytes would pass the limit the
// link fails as a dead one does, and nothing of it is kept to stall the next link.
TEST(ClientTcpStreamLinkTest, AServerThatStopsReadingFailsTheLinkAndLeavesNothingHeld) {
    constexpr std::size_t kLimit = 64 * 1024;
    TestServer server;
    const auto owner = std::make_shared<QuietOwner>();
    const auto link = TcpStreamLink::create(owner, kLimit);
    ASSERT_TRUE(link->open(pf::SocketStreamPair::toHost("127.0.0.1", server.port())));
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(pf::test::pumpUntil([&] { return link->isOpen(); }));

    std::string stream;
    const std::string pad(1000, 'k');
    std::size_t sent = 0;
    // Far more than the kernel's buffers and the limit together: a link without a bound
    // takes it all.
    const auto failed = pf::test::pumpUntil([&] {
        for (int i = 0; i < 512 && owner->writeFailures == 0 && sent < (std::size_t{32} << 20); ++i) {
            const std::string record = "KEY\x1e" + std::to_string(sent) + "\x1e" + pad;
            link->send(record, Kind::Ordinary);
            if (owner->writeFailures == 0) stream += record + '\x04';
            sent += record.size() + 1;
        }
        return owner->writeFailures > 0 || sent >= (std::size_t{32} << 20);
    });
    ASSERT_TRUE(failed);
    ASSERT_EQ(owner->writeFailures, 1) << "the link held " << sent << " bytes for a server that reads nothing";

    link->send("KEY\x1e" "late", Kind::Ordinary);  // after the failure: not queued
    EXPECT_TRUE(link->close().empty());

    // What the server finds is the records in order, none of them altered.
    std::string arrived;
    while (auto record = server.readRecord(std::chrono::seconds(2))) arrived += *record + '\x04';
    EXPECT_GT(arrived.size(), 0u);
    EXPECT_EQ(arrived, stream.substr(0, arrived.size()));
}

// The bound is on what waits, not on what goes: a server that reads takes any amount, and a
// record longer than the limit (a file) with records waiting behind it.
TEST(ClientTcpStreamLinkTest, AServerThatReadsIsNeverCutOffByTheBound) {
    constexpr std::size_t kLimit = 16 * 1024;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    const auto owner = std::make_shared<QuietOwner>();
    const auto link = TcpStreamLink::create(owner, kLimit);
    ASSERT_TRUE(link->open(pf::SocketStreamPair::onSocket(fds[0], true)));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return link->isOpen(); }));

    const int small = 4096;  // records wait in the link, a burst at a time
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string expected;
    std::string arrived;
    const auto drained = [&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<std::size_t>(n));
        return arrived.size() == expected.size();
    };
    const std::string big = "CLIP\x1e" + std::string(3 * kLimit, 'c');
    link->send(big, Kind::Ordinary);
    expected += big + '\x04';
    // The first burst waits behind the long record.
    for (int burst = 0; burst < 40; ++burst) {
        for (int i = 0; i < 12; ++i) {  // about 11 KB: under the limit, over the socket's room
            const std::string record = "KEY\x1e" + std::to_string(burst * 100 + i) + "\x1e" + std::string(900, 'r');
            link->send(record, Kind::Ordinary);
            expected += record + '\x04';
        }
        ASSERT_TRUE(pf::test::pumpUntil(drained)) << "burst " << burst;
    }
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(owner->writeFailures, 0);
    link->close();
    ::close(fds[1]);
}

} // namespace
} // namespace trevlin::test
