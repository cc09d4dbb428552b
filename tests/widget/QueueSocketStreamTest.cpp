// QueueSocket's stream thread and stream pair, reads into a caller's buffer, and the address
// helpers, against the scripted Python peer on loopback.

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/SocketSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/widget/QueueSocketTestSupport.h"
#include "widget/socket/QueueSocket.h"
#include "widget/socket/QueueSocketStreamThread.h"
#include "widget/socket/QueueSocketTlsSettings.h"

using namespace std::chrono_literals;

namespace trevlin {
namespace {

using qtest::Peer;
using qtest::Recorder;

// The threads of this process named as the stream thread (the name cut to 15 bytes).
std::vector<std::string> streamThreads() {
    std::vector<std::string> found;
    DIR* tasks = ::opendir("/proc/self/task");
    // A failed opendir leaves `tasks` null, so the loop ends at once and the result is an empty
    // list, the same answer as when no such thread runs.
    while (dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        // A thread may end between the directory listing and this open. The name then stays empty
        // and matches nothing, so the entry is left out.
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        // The result holds thread ids, not names. Two equal lists therefore mean the very same
        // thread, while a successor with the same name would show a different id.
        if (name == "QueueSocket-CFS") found.emplace_back(entry->d_name);
    }
    if (tasks) ::closedir(tasks);
    return found;
}

// Both sockets report to the one recorder, so their events end up mixed in a single list. Anything
// that waits for an event has to tell new entries from old ones by position.
class QueueSocketStreamTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* s : {&sock, &second}) {
            if (!*s) continue;
            Recorder::settle(*s);  // a report already on its way is delivered, not left queued
            // A socket that is closed by now has had its report delivered by the settling above;
            // waiting for another would only run into the time limit.
            if ((*s)->isDisconnected()) continue;
            // Taken after the settling and before the close, so that a disconnect recorded
            // earlier, perhaps by the other socket, is not mistaken for this one.
            const auto mark = rec->events.size();
            (*s)->disconnect();
            EXPECT_TRUE(rec->waitForDisconnectAfter(mark));
        }
    }

    // A failing ASSERT in here leaves this helper only; the calling test goes on. The steps are
    // the peer's script, and the peer must be listening before the socket connects to its port.
    void connect(const QueueSocketRef& socket, std::unique_ptr<Peer>& peer, const std::vector<std::string>& steps) {
        peer = Peer::listen("127.0.0.1", steps);
        ASSERT_NE(peer->port, 0);
        const auto mark = rec->events.size();
        ASSERT_TRUE(socket->connectToHost("127.0.0.1", peer->port));
        ASSERT_TRUE(pf::test::pumpUntil([&] { return rec->events.size() > mark; }));
        ASSERT_EQ(rec->events.back(), "connect 127.0.0.1");
    }

    // Members are built in the order they are declared, and the initialiser of `sock` uses the
    // recorder, so this one has to stay above it.
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    QueueSocketRef sock = QueueSocket::create(rec, pf::DispatchQueue::main());
    QueueSocketRef second;
    std::unique_ptr<Peer> peer, secondPeer;
};

// The stream thread outlives its last socket by 30 s, so a socket that comes within that time
// finds the same thread; 30 s after the last one is gone, the thread ends.
TEST_F(QueueSocketStreamTest, TheStreamThreadLingersThirtySecondsAndIsReusedMeanwhile) {
    // Made before the first connect, so that the linger time is measured on this clock. Nothing
    // but advance() moves it: the first socket goes at 0 s, the second at 29 s, and the thread is
    // due to end at 29 + 30 = 59 s.
    pf::ManualClock clock;
    connect(sock, peer, {"expect:never"});
    // The thread names itself once it runs.
    ASSERT_TRUE(pf::test::pumpUntil([] { return streamThreads().size() == 1; }));
    const auto thread = streamThreads();
    sock->disconnect();
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    clock.advance(29.0);
    second = QueueSocket::create(rec, pf::DispatchQueue::main());
    connect(second, secondPeer, {"expect:never"});
    EXPECT_EQ(streamThreads(), thread);
    second->disconnect();
    clock.advance(1.0);  // the first socket's use is given back; the second's still counts
    // The condition never holds, so this spends the full 50 ms of real time. A thread that ended
    // too early would have time to vanish before the next check.
    pf::test::runUntil([] { return false; }, 50ms);
    EXPECT_EQ(streamThreads(), thread);
    // The clock now stands at 29 + 1 + 29 = 59 s, thirty seconds after the second socket went. The
    // end of the thread happens in real time, hence the wait instead of a direct check.
    clock.advance(29.0);
    EXPECT_TRUE(pf::test::pumpUntil([] { return streamThreads().empty(); }));
}

constexpr const char* kNoDescriptorsChild = "TREVLIN_STREAM_THREAD_NO_DESCRIPTORS_CHILD";

TEST(QueueSocketStreamThreadChildProcess, WithoutDescriptorsNoLoopIsHandedOutAndNoUseKept) {
    // Taking every descriptor starves the whole process, so the body runs in a process of its own.
    // In an ordinary run the variable is unset and the test skips itself.
    if (!std::getenv(kNoDescriptorsChild)) GTEST_SKIP() << "runs only as a child of QueueSocketStreamThread.*";
    // UBSan checks a type through a pipe the first time it meets it: meet them here first.
    pf::RunLoopThread("test.warm").loop();
    pf::DispatchQueue::create("test.warm")->sync([] {});
    EXPECT_STRNE(std::system_error(EMFILE, std::generic_category()).what(), "");
    {
        // The inner scope gives the descriptors back at its closing brace; the second start below
        // depends on that.
        const pf::test::AllDescriptorsTaken taken;
        EXPECT_EQ(QueueSocketStreamThread::start(), nullptr);
    }
    // With descriptors free again the next socket gets a thread of its own that runs.
    const auto loop = QueueSocketStreamThread::start();
    ASSERT_NE(loop, nullptr);
    bool ran = false;
    // `ran` is a plain local read right afterwards, which holds only because this call does not
    // return before the block has run on the loop.
    QueueSocketStreamThread::performAndWait(*loop, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(QueueSocketStreamThread, WithoutDescriptorsTheSocketHearsOfItAndALaterOneStarts) {
    // Must be set before the child is started, since the child takes over the environment as it is
    // at that moment.
    const pf::test::ScopedEnv asChild(kNoDescriptorsChild, "1");
    // The child is this same test program. The filter names the child's suite and does not match
    // this one, so the child cannot start children in turn.
    pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=QueueSocketStreamThreadChildProcess.*"},
                                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
    // The output is read to its end before the exit is awaited. The other way round, a child that
    // filled the pipe would block on writing and never exit.
    const auto output = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // Exit code 0 is not proof enough: googletest also returns it for a skipped test or a filter
    // that matches nothing. The OK line shows that the body really ran and passed.
    EXPECT_NE(output->find("[       OK ] QueueSocketStreamThreadChildProcess."), std::string::npos) << *output;
}

TEST_F(QueueSocketStreamTest, StreamTlsRefusesBytesAlreadyReadAhead) {
    connect(sock, peer, {"send:abc", "expect:never"});
    // The peer sends "abc" and this read ends after "a", so "bc" has been taken from the
    // connection and waits inside the socket. Those are the bytes the TLS start then objects to.
    sock->readDataToData(pf::dataFromString("a"), -1, 1);
    ASSERT_TRUE(rec->waitFor("read 1 a"));
    sock->startTLS({{kQueueSocketUseCFStreamForTLS, true}});
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 8"));
    EXPECT_EQ(rec->disconnectError->localizedDescription(),
              "Invalid TLS transition. Handshake has already been read from socket.");
}

// The stream pair is the socket queue's alone: elsewhere the accessors give nothing.
TEST_F(QueueSocketStreamTest, StreamAccessorsAnswerOnlyOnTheSocketQueue) {
    connect(sock, peer, {"expect:never"});
    EXPECT_EQ(sock->readStream(), nullptr);
    std::shared_ptr<pf::SocketInputStream> input;
    std::shared_ptr<pf::SocketOutputStream> output;
    sock->performBlock([&] {
        input = sock->readStream();
        output = sock->writeStream();
    });
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    // `input` still holds the first stream, so an equal pointer means the same object and not a
    // new one at a reused address: asking again does not make another pair.
    sock->performBlock([&] { EXPECT_EQ(sock->readStream(), input); });
}

TEST_F(QueueSocketStreamTest, ReadsIntoTheCallersBufferAtAnOffset) {
    struct Case {
        const char* name;
        std::string buffer;  // the caller's buffer before the read
        std::function<void(QueueSocket&, const std::shared_ptr<pf::Data>&)> read;
        std::string reported;
        std::string after;  // the caller's buffer after it
    };
    // Offsets count from the start of the buffer. Writing 5 bytes at 10 into 10 bytes grows it to
    // 15; writing 6 bytes at 2 into 20 replaces positions 2 to 7 and leaves the size at 20. An
    // offset equal to the size is still accepted, as with 2 into "ab".
    const std::vector<Case> cases{
        {"length read past the end grows the buffer as needed", "0123456789",
         [](QueueSocket& s, const auto& b) { s.readDataToLength(5, -1, b, 10, 1); }, "hello", "0123456789hello"},
        {"terminator read inside the buffer keeps its length", "xxxxxxxxxxxxxxxxxxxx",
         [](QueueSocket& s, const auto& b) { s.readDataToData(pf::dataFromString(" "), -1, b, 2, 1); }, "hello ",
         "xxhello xxxxxxxxxxxx"},
        {"available bytes at the very end", "ab",
         [](QueueSocket& s, const auto& b) { s.readData(-1, b, 2, 1); }, "hello world", "abhello world"},
        {"offset past the end is refused", "ab",
         [](QueueSocket& s, const auto& b) {
             // Offset 3 lies beyond the two bytes of "ab", so tag 9 is never reported. The read
             // after it is valid, takes at most 5 bytes and grows the buffer to "hello", which
             // shows that the refused read did not block the queue.
             s.readData(-1, b, 3, 9);
             s.readData(-1, b, 0, 1, 5);
         },
         "hello", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps the events of the previous case's socket, which is
        // replaced next, out of this list.
        rec = std::make_shared<Recorder>();
        sock = QueueSocket::create(rec, pf::DispatchQueue::main());
        connect(sock, peer, {"send:hello world", "expect:never"});
        // All 11 bytes must have been sent before the read is queued, or the case that takes
        // whatever is available could end with part of them.
        ASSERT_NE(peer->line("done send"), "");
        auto buffer = std::make_shared<pf::Data>(pf::dataFromString(c.buffer));
        c.read(*sock, buffer);
        ASSERT_TRUE(rec->waitFor("read 1 " + c.reported)) << ::testing::PrintToString(rec->events);
        // An empty block waits for the socket queue to finish its current work, so the buffer is
        // not inspected while that queue may still be using it.
        sock->performBlock([] {});
        EXPECT_EQ(pf::stringFromData(*buffer), c.after);
        EXPECT_FALSE(rec->has("read 9 "));
    }
}

TEST(QueueSocketAddressTest, LooksHostsUpInBothFamilies) {
    struct Case {
        const char* host;
        std::vector<std::string> expected;  // "host port length"
    };
    // The lists are compared whole, so the order counts too: IPv4 comes before IPv6. The last
    // number is the size of the socket address, 16 bytes for sockaddr_in and 28 for sockaddr_in6.
    const std::vector<Case> cases{
        {"localhost", {"127.0.0.1 80 16", "::1 80 28"}},
        {"loopback", {"127.0.0.1 80 16", "::1 80 28"}},
        {"127.0.0.1", {"127.0.0.1 80 16"}},
        {"::1", {"::1 80 28"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        pf::Error error;
        std::vector<std::string> found;
        for (const auto& address : QueueSocket::lookupHost(c.host, 80, &error)) {
            found.push_back(QueueSocket::hostFromAddress(address) + " " +
                            std::to_string(QueueSocket::portFromAddress(address)) + " " +
                            std::to_string(address.size()));
        }
        EXPECT_EQ(found, c.expected);
    }
    pf::Error error;
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails with or
    // without a working name server.
    EXPECT_TRUE(QueueSocket::lookupHost("no-such-host.invalid", 80, &error).empty());
    EXPECT_EQ(error.domain(), pf::kNetDBErrorDomain);
}

TEST(QueueSocketAddressTest, TellsAddressDataApart) {
    const pf::Data v4 = pf::SocketAddress::loopbackIPv4(8080).data();
    const pf::Data v6 = pf::SocketAddress::loopbackIPv6(443).data();
    struct Case {
        const char* name;
        pf::Data data;
        bool ok;
        std::string host;
        std::uint16_t port;
        bool isV4, isV6;
    };
    // getHost wants a complete address, while the family checks ask for less: an IPv6 address
    // short of one byte still counts as IPv6, yet yields no host. An IPv4 address cut to 15 bytes
    // fails all the checks.
    const std::vector<Case> cases{
        {"IPv4, 16 bytes", v4, true, "127.0.0.1", 8080, true, false},
        {"IPv6, 28 bytes", v6, true, "::1", 443, false, true},
        {"IPv6 cut to 27 bytes", pf::Data(v6.begin(), v6.end() - 1), false, "", 0, false, true},
        {"IPv4 cut to 15 bytes", pf::Data(v4.begin(), v4.end() - 1), false, "", 0, false, false},
        {"another family", pf::Data(16, 0), false, "", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string host;
        std::uint16_t port = 0;
        int family = 0;
        // On failure the outputs are expected to hold an empty host and port 0, which are also the
        // values they start with here.
        EXPECT_EQ(QueueSocket::getHost(host, port, family, c.data), c.ok);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(QueueSocket::hostFromAddress(c.data), c.host);
        EXPECT_EQ(QueueSocket::isIPv4Address(c.data), c.isV4);
        EXPECT_EQ(QueueSocket::isIPv6Address(c.data), c.isV6);
    }
}

TEST(QueueSocketAddressTest, InterfaceDescriptionsMayCarryAPort) {
    struct Case {
        std::string description;
        std::uint16_t port;
        std::string v4, v6;  // "host port", empty when none
    };
    // A port argument other than 0 wins over the one in the text, so 9000 beats 8080. 70000 does
    // not fit 16 bits and gives 0, not the wrapped 4464. The colons of a bare "::1" are not taken
    // for a port separator, and an empty description gives the wildcard addresses.
    const std::vector<Case> cases{
        {"lo:8080", 0, "127.0.0.1 8080", "::1 8080"},
        {"lo:70000", 0, "127.0.0.1 0", "::1 0"},
        {"lo:8080", 9000, "127.0.0.1 9000", "::1 9000"},
        {"localhost:123", 0, "127.0.0.1 123", "::1 123"},
        {"127.0.0.1:7", 0, "127.0.0.1 7", ""},
        {"::1", 0, "", "::1 0"},
        {"", 25, "0.0.0.0 25", ":: 25"},
        {"nosuch0:80", 0, "", ""},
    };
    // Empty data stands for no address in that family, and it has to be sorted out before a host
    // and port are asked for.
    const auto describe = [](const pf::Data& data) {
        return data.empty() ? std::string()
                            : QueueSocket::hostFromAddress(data) + " " + std::to_string(QueueSocket::portFromAddress(data));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description + " with port " + std::to_string(c.port));
        pf::Data a4, a6;
        QueueSocket::getInterfaceAddress(a4, a6, c.description, c.port);
        EXPECT_EQ(describe(a4), c.v4);
        EXPECT_EQ(describe(a6), c.v6);
    }
}

TEST_F(QueueSocketStreamTest, AcceptsOnThePortNamedInTheInterface) {
    // A port free right now: bound, then let go.
    std::uint16_t port = 0;
    {
        pf::SocketFd probe(::socket(AF_INET, SOCK_STREAM, 0));
        // Port 0 lets the system choose. The probe is closed at the end of the inner scope, since
        // the port could not be bound again while it was held.
        const auto any = pf::SocketAddress::loopbackIPv4(0);
        ASSERT_EQ(::bind(probe.get(), any.sockaddrPointer(), any.length()), 0);
        port = pf::localAddress(probe.get())->port();
    }
    pf::Error error;
    // The port argument is 0, so the number written in the interface text is the one that takes
    // effect.
    ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1:" + std::to_string(port), 0, &error)) << error.localizedDescription();
    EXPECT_EQ(sock->localPort(), port);
    peer = Peer::connect("127.0.0.1", port, {"send:x", "close"});
    ASSERT_TRUE(rec->waitFor("accept"));
    rec->accepted.at(0)->readDataToLength(1, -1, 1);
    ASSERT_TRUE(rec->waitFor("read 1 x"));
    // TearDown closes `sock` and `second` and knows nothing of accepted sockets, so the recorder's
    // reference to this one is dropped here.
    rec->accepted.clear();
}

} // namespace
} // namespace trevlin
