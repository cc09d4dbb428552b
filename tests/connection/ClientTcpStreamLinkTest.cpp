// The Client's TCP stream when it dies with records queued: only whole ordinary records come
// back for the next login; the login, pointer input and a record cut by a partial write do not.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Classes/connection/TcpStreamLink.h"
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
    void tcpStreamWriteDidFail() override {}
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

} // namespace
} // namespace trevlin::test
