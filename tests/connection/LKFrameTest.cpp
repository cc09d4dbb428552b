// The frame codec and the frame channel: header bytes, the incremental reader, and a channel
// on real loopback sockets against a raw peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <variant>
#include <vector>

#include "Classes/connection/LKChannel.h"
#include "Classes/connection/LKFrameReader.h"
#include "Classes/connection/LKProtocol.h"
#include "tests/connection/FramePeer.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

using pf::test::pumpUntil;

// Copies by the string's length, not up to a terminator, so payloads holding NUL bytes go through
// whole.
pf::Data bytes(const std::string& text) { return pf::Data(text.begin(), text.end()); }

// A frame as the tests compare it. A payload of std::nullopt means the callback was handed a null
// pointer, which is kept apart from an empty string.
struct Received {
    LKFrameHeader header;
    std::optional<std::string> payload;
};

// Copies each payload into a string of its own, so the tests can look at the frames after
// consume() has returned and the piece it read from is gone.
class CollectingSink final : public LKFrameReader::Sink {
public:
    bool shouldAcceptFrame(const LKFrameHeader& header) override { return header.type != refusedType; }
    bool didReceiveFrame(const LKFrameHeader& header, const LKData* payload) override {
        frames.push_back({header, payload ? std::optional<std::string>(std::string(
                                                payload->data(), payload->data() + payload->length()))
                                          : std::nullopt});
        return true;
    }
    // No reader test here sends this type, so a sink accepts everything until a test sets another
    // value.
    std::uint32_t refusedType = 0xFFFFFFFF;
    std::vector<Received> frames;
};

// The four distinct bytes of 0x01020304 and 0xA0B0C0D0 show a swapped order at once, and a payload
// of 300 bytes (0x012C) needs two bytes of the size field. The payload with a leading NUL is given
// its length, 2, because the literal alone would end at its first byte.
TEST(LKProtocolTest, HeaderCarriesEveryFieldBigEndian) {
    struct Case {
        std::uint32_t type, tag;
        std::string payload;
    };
    for (const Case& c : {Case{101, 0, "abc"}, Case{102, 7, ""}, Case{0x01020304, 0xA0B0C0D0, std::string(300, 'x')},
                          Case{103, 0xFFFFFFFF, std::string("\0\x04", 2)}}) {
        const pf::Data frame = LKProtocol::createDispatchDataWithFrame(c.type, c.tag, bytes(c.payload));
        const std::string expected =
            FramePeer::header(1, c.type, c.tag, static_cast<std::uint32_t>(c.payload.size())) + c.payload;
        EXPECT_EQ(std::string(frame.begin(), frame.end()), expected) << c.type;
        // The parser gets the whole frame, payload included, and must read the header from its
        // front without minding the bytes that follow.
        auto parsed = LKProtocol::parseHeader(frame);
        ASSERT_TRUE(std::holds_alternative<LKFrameHeader>(parsed));
        EXPECT_EQ(std::get<LKFrameHeader>(parsed),
                  (LKFrameHeader{1, c.type, c.tag, static_cast<std::uint32_t>(c.payload.size())}));
    }
}

// Versions 0 and 2 lie on either side of the accepted 1, and 15 bytes are too few for a header.
// All three give the same domain and code, so a caller cannot tell the reasons apart by the code.
TEST(LKProtocolTest, ShortHeaderOrOtherVersionIsAProtocolError) {
    for (const std::string& header : {FramePeer::header(1, 101, 0, 0).substr(0, 15), FramePeer::header(2, 101, 0, 0),
                                      FramePeer::header(0, 101, 0, 0)}) {
        auto parsed = LKProtocol::parseHeader(bytes(header));
        ASSERT_TRUE(std::holds_alternative<pf::Error>(parsed));
        EXPECT_EQ(std::get<pf::Error>(parsed).domain(), "LKProtocolError");
        EXPECT_EQ(std::get<pf::Error>(parsed).code(), 0);
    }
}

// Counting is checked on a protocol made for this test, where the first tag is known to be 1. The
// shared protocol is only checked for identity: asking twice for the same queue gives the same
// object.
TEST(LKProtocolTest, TagsCountUpFromOne) {
    auto protocol = LKProtocol::create();
    EXPECT_EQ(protocol->newTag(), 1u);
    EXPECT_EQ(protocol->newTag(), 2u);
    EXPECT_EQ(LKProtocol::sharedProtocolForQueue(pf::DispatchQueue::main()),
              LKProtocol::sharedProtocolForQueue(pf::DispatchQueue::main()));
}

// The stream is cut into three pieces at first and second, where second moves on from first in
// steps of 7. With first 3 and second 10, for instance, both cuts fall inside the first header, so
// the reader has to carry a partial header across two calls.
TEST(LKFrameReaderTest, FrameSplitAtEveryOffsetArrivesWhole) {
    const std::string stream = FramePeer::header(1, 101, 9, 5) + "hello" + FramePeer::header(1, 102, 3, 0) +
                               FramePeer::header(1, 103, 4, 2) + "ok";
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); second += 7) {
            LKFrameReader reader;
            CollectingSink sink;
            // A piece may be empty, as the first one is when first is 0 or the middle one when
            // both cuts are equal. The reader must answer More to that too.
            for (auto [from, to] : {std::pair{std::size_t{0}, first}, std::pair{first, second},
                                    std::pair{second, stream.size()}}) {
                const pf::Data piece = bytes(stream.substr(from, to - from));
                ASSERT_EQ(reader.consume(piece, sink), LKFrameReader::Outcome::More);
            }
            ASSERT_EQ(sink.frames.size(), 3u) << first << "/" << second;
            EXPECT_EQ(sink.frames[0].header, (LKFrameHeader{1, 101, 9, 5}));
            EXPECT_EQ(sink.frames[0].payload, "hello");
            EXPECT_EQ(sink.frames[1].payload, std::nullopt) << "a frame without payload has none";
            EXPECT_EQ(sink.frames[2].payload, "ok");
            // The stream stops exactly between two frames, which is a proper place to end.
            EXPECT_FALSE(reader.finish());
        }
    }
}

// Each stream is handed over in one call, then finish() tells whether it could have ended there.
// The outcome and the end error are separate: a cut header still gives More, and only finish()
// reports it.
TEST(LKFrameReaderTest, OutcomesOfTheStream) {
    struct Case {
        const char* name;
        std::string stream;
        LKFrameReader::Outcome outcome;
        bool endError;  // finish() reports an error
        std::size_t frames;
    };
    // The largest payload size a header may announce: cap itself is accepted, and cap + 1 fails on
    // the header alone, before any payload byte has come.
    const std::uint32_t cap = LKProtocol::kMaxPayloadSize;
    // The case at the cap ends with its payload outstanding, and finish() reports no error there,
    // unlike for a cut header. Behind an end-of-stream frame (type 0) nothing more is delivered.
    // The refused frame's three payload bytes must be skipped, or "xyz" would be read as the start
    // of the next header.
    const Case cases[] = {
        {"zero payload", FramePeer::header(1, 101, 1, 0), LKFrameReader::Outcome::More, false, 1},
        {"other version", FramePeer::header(2, 101, 1, 0), LKFrameReader::Outcome::Failed, true, 0},
        {"short header at the end", FramePeer::header(1, 101, 1, 0).substr(0, 9), LKFrameReader::Outcome::More, true, 0},
        {"oversized payload", FramePeer::header(1, 101, 1, cap + 1), LKFrameReader::Outcome::Failed, true, 0},
        {"payload at the cap", FramePeer::header(1, 101, 1, cap), LKFrameReader::Outcome::More, false, 0},
        {"end-of-stream frame", FramePeer::header(1, 0, 0, 0) + FramePeer::header(1, 101, 1, 0),
         LKFrameReader::Outcome::EndOfStream, false, 0},
        {"refused frame is skipped", FramePeer::header(1, 55, 1, 3) + "xyz" + FramePeer::header(1, 101, 2, 1) + "k",
         LKFrameReader::Outcome::More, false, 1},
    };
    for (const Case& c : cases) {
        LKFrameReader reader;
        CollectingSink sink;
        sink.refusedType = 55;
        EXPECT_EQ(reader.consume(bytes(c.stream), sink), c.outcome) << c.name;
        EXPECT_EQ(sink.frames.size(), c.frames) << c.name;
        EXPECT_EQ(reader.finish().has_value(), c.endError) << c.name;
        // This asks finish() a second time, so the error must still be there after the first call.
        if (c.endError) {
            EXPECT_EQ(reader.finish()->domain(), "LKProtocolError") << c.name;
        }
    }
}

// A delegate that keeps every connection it accepts and records what reaches it.
class RecordingChannelDelegate final : public LKChannelDelegate {
public:
    // The callback carries no version, so the stored header gets 1. A null payload is stored as
    // size 0 and std::nullopt.
    void ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel& channel, std::uint32_t type, std::uint32_t tag,
                                                       const LKData* payload) override {
        frames.push_back({{1, type, tag, payload ? static_cast<std::uint32_t>(payload->length()) : 0},
                          payload ? std::optional<std::string>(std::string(payload->data(),
                                                                           payload->data() + payload->length()))
                                  : std::nullopt});
        // The answer goes out from inside the receive callback with the next type and the same
        // tag: a 102 with tag 7 is answered by a 103 with tag 7.
        if (echo) channel.sendFrameOfType(type + 1, tag, bytes(reply));
    }
    void ioFrameChannelDidEndWithError(LKChannel& channel, const std::optional<pf::Error>& error) override {
        // The channel's address is kept only to compare identity. The listener and its accepted
        // connections report to this same delegate, so an end has to say whose it is.
        ends.push_back({&channel, error});
    }
    bool ioFrameChannelDidAcceptConnectionFromAddress(LKChannel&, const std::shared_ptr<LKChannel>& connection,
                                                      const LKAddress& address) override {
        // Holding the shared pointer lets a test send on the accepted channel and query it even
        // after its connection has ended.
        accepted.push_back(connection);
        addresses.push_back(address.description());
        return true;
    }

    bool echo = false;
    std::string reply;  // the echo's payload
    std::vector<Received> frames;
    std::vector<std::pair<LKChannel*, std::optional<pf::Error>>> ends;
    std::vector<std::shared_ptr<LKChannel>> accepted;
    std::vector<std::string> addresses;
};

// Every test starts with a listener on loopback and one delegate, which also hears the connections
// accepted from it.
class LKChannelTest : public testing::Test {
protected:
    void SetUp() override {
        listener = LKChannel::channelWithDelegate(delegate);
        std::optional<pf::Error> failure;
        listener->listenOnPort(0, 0x7F000001, [&](const std::optional<pf::Error>& e) { failure = e; });
        ASSERT_FALSE(failure);
        ASSERT_TRUE(listener->isListening());
    }

    // A bare socket connected to the listener, for a peer that half-closes or stops reading;
    // the accepted channel is delegate->accepted[0].
    int connectBarePeer() {
        // Forgetting earlier ends and connections makes accepted[0] the new channel when a test
        // calls this once per round. Frames are left alone.
        delegate->ends.clear();
        delegate->accepted.clear();
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The checks here are EXPECTs because a gtest ASSERT can only return from a void function.
        // Callers therefore assert that accepted is not empty before they index it, and they close
        // the returned socket themselves.
        EXPECT_GE(peer, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener->listeningPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(pumpUntil([&] { return !delegate->accepted.empty(); }));
        return peer;
    }
    // The peer says it is done: an end-of-stream frame, or a half close.
    static void endPeerSide(int peer, bool halfClose) {
        if (halfClose) {
            ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
        } else {
            const std::string end = FramePeer::header(1, 0, 0, 0);
            ASSERT_EQ(::send(peer, end.data(), end.size(), 0), static_cast<ssize_t>(end.size()));
        }
    }

    std::shared_ptr<RecordingChannelDelegate> delegate = std::make_shared<RecordingChannelDelegate>();
    std::shared_ptr<LKChannel> listener;
};

// The three peers are made before this test first pumps the loop, and all must be accepted. Only b
// then talks, so its answers must find their way back to the right one of three open connections.
TEST_F(LKChannelTest, AcceptsPendingConnectionsTogetherAndEchoesTags) {
    delegate->echo = true;
    FramePeer a(listener->listeningPort()), b(listener->listeningPort()), c(listener->listeningPort());
    ASSERT_TRUE(pumpUntil([&] { return delegate->accepted.size() == 3; }));
    // rfind with position 0 is a starts-with check; the peer's port is chosen by the system and
    // differs from run to run.
    EXPECT_EQ(delegate->addresses[0].rfind("127.0.0.1:", 0), 0u);
    // Tag 0 and the largest 32-bit value must come back unchanged, just as an ordinary tag does.
    for (const std::uint32_t tag : {0u, 7u, 0xFFFFFFFFu}) {
        b.sendFrame(102, tag, "");
        const auto reply = b.readFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->version, 1u);
        EXPECT_EQ(reply->type, 103u);
        EXPECT_EQ(reply->tag, tag);
        EXPECT_EQ(reply->payload, "");
    }
}

// The fixture's listener is already listening, so a second listen is refused through the callback
// before the call returns. Sending on a listening channel is refused with the same code, but there
// the test pumps the loop until the callback has come.
TEST_F(LKChannelTest, ListeningTwiceFailsWithEPERM) {
    std::optional<pf::Error> failure;
    listener->listenOnPort(0, 0x7F000001, [&](const std::optional<pf::Error>& e) { failure = e; });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), pf::Error::kPOSIXDomain);
    EXPECT_EQ(failure->code(), EPERM);
    std::optional<pf::Error> sendFailure;
    listener->sendFrameOfType(101, 0, {}, [&](const std::optional<pf::Error>& e) { sendFailure = e; });
    ASSERT_TRUE(pumpUntil([&] { return sendFailure.has_value(); }));
    EXPECT_EQ(sendFailure->code(), EPERM);
}

TEST_F(LKChannelTest, BadHeadersEndTheConnectionWithAProtocolError) {
    for (const std::string& bad : {FramePeer::header(2, 101, 0, 0),
                                   FramePeer::header(1, 101, 0, LKProtocol::kMaxPayloadSize + 1)}) {
        delegate->ends.clear();
        delegate->accepted.clear();
        // A new listener for each bad header, so the second round does not lean on the state the
        // first one left.
        std::shared_ptr<LKChannel> fresh = LKChannel::channelWithDelegate(delegate);
        fresh->listenOnPort(0, 0x7F000001, [](const std::optional<pf::Error>&) {});
        FramePeer peer(fresh->listeningPort());
        ASSERT_TRUE(pumpUntil([&] { return !delegate->accepted.empty(); }));
        // A good frame goes ahead of the bad header: it must still be delivered, and only then
        // does the connection end with the error.
        peer.sendFrame(101, 1, "fine");
        peer.write(bad);
        ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); }));
        EXPECT_EQ(delegate->ends[0].first, delegate->accepted[0].get());
        ASSERT_TRUE(delegate->ends[0].second);
        EXPECT_EQ(delegate->ends[0].second->domain(), "LKProtocolError");
        EXPECT_FALSE(delegate->accepted[0]->isConnected());
        EXPECT_TRUE(peer.waitClosed());
        ASSERT_FALSE(delegate->frames.empty());
        EXPECT_EQ(delegate->frames.back().payload, "fine");
    }
}

TEST_F(LKChannelTest, OrderlyEndAndCancelOfTheListener) {
    {
        FramePeer peer(listener->listeningPort());
        ASSERT_TRUE(pumpUntil([&] { return !delegate->accepted.empty(); }));
        peer.sendFrame(101, 5, "");
    }
    // The peer has gone out of scope, which ends its connection. The frame it sent just before
    // must have arrived all the same, with its empty payload reported as none.
    ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); }));
    EXPECT_FALSE(delegate->ends[0].second) << "an end of stream is no error";
    ASSERT_EQ(delegate->frames.size(), 1u);
    EXPECT_EQ(delegate->frames[0].payload, std::nullopt);

    // Taken before the cancel, because the connection attempt at the end still needs the number.
    const std::uint16_t port = listener->listeningPort();
    listener->cancel();
    // The first end was the connection's, the second is the listener's own, so cancelling a
    // listener is reported to the delegate too.
    ASSERT_TRUE(pumpUntil([&] { return delegate->ends.size() == 2; }));
    EXPECT_EQ(delegate->ends[1].first, listener.get());
    EXPECT_FALSE(FramePeer(port).valid()) << "nothing listens after the cancel";
}

// The server ends its side while a frame much larger than the socket buffers is still going
// out to it, and goes on reading: the frame arrives whole before the close, and the end is
// reported once. A bare socket, as the peer half-closes.
TEST_F(LKChannelTest, AnOrderlyEndSendsTheQueuedOutputFirst) {
    struct Case {
        const char* name;
        bool halfClose;  // else an end-of-stream frame
    };
    // 15 MiB (15,728,640 bytes), meant to be far more than the sockets take at once, so that most
    // of the frame has to wait in the channel.
    const std::string payload(15 << 20, 'p');
    const std::string expected = FramePeer::header(1, 101, 9, static_cast<std::uint32_t>(payload.size())) + payload;
    for (const Case& c : {Case{"end-of-stream frame", false}, Case{"half close", true}}) {
        SCOPED_TRACE(c.name);
        const int peer = connectBarePeer();
        ASSERT_FALSE(delegate->accepted.empty());
        const auto channel = delegate->accepted[0];
        ASSERT_FALSE(channel->sendFrame(101, 9, bytes(payload)));
        // Without output still queued at this point the peer's end would have nothing to overtake,
        // and the test would prove nothing.
        ASSERT_GT(channel->pendingOutput(), 0u);

        endPeerSide(peer, c.halfClose);
        std::string received;
        bool closed = false;
        // Reading happens inside the condition, between turns of the loop: each drained chunk
        // makes room in the sockets for the channel to send more. The wait is over only when the
        // peer has seen the close and the delegate has heard the end.
        EXPECT_TRUE(pumpUntil([&] {
            char chunk[65536];
            ssize_t n;
            while ((n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
            }
            // A result of 0 is the orderly close, while -1 with MSG_DONTWAIT usually means nothing
            // has come yet. Once seen, the close stays noted through later turns.
            closed = closed || n == 0;
            return closed && !delegate->ends.empty();
        }));
        ::close(peer);
        EXPECT_TRUE(closed);
        EXPECT_EQ(received.size(), expected.size());
        // Compared as a plain bool, since EXPECT_EQ would print both 15 MiB strings on a mismatch.
        EXPECT_TRUE(received == expected) << "the frame arrives whole";
        EXPECT_FALSE(channel->isConnected());
        EXPECT_EQ(delegate->ends.size(), 1u);
        if (delegate->ends.empty()) continue;
        EXPECT_EQ(delegate->ends[0].first, channel.get());
        EXPECT_FALSE(delegate->ends[0].second) << "an end of stream is no error";
    }
}

// The server says it is done and stops reading: the output queued for it waits, and the
// close that stopping the link makes ends it at once, dropping what waits, with the end
// reported once; the socket is not held for a server that will never read.
TEST_F(LKChannelTest, ACloseAfterTheServersEndDropsOutputItWillNeverRead) {
    const std::string payload(15 << 20, 'p');
    for (const bool halfClose : {false, true}) {
        SCOPED_TRACE(halfClose ? "half close" : "end-of-stream frame");
        const int peer = connectBarePeer();
        ASSERT_FALSE(delegate->accepted.empty());
        const auto channel = delegate->accepted[0];
        ASSERT_FALSE(channel->sendFrame(101, 9, bytes(payload)));
        endPeerSide(peer, halfClose);
        // This is the state between the two ends: the channel no longer counts as connected, yet
        // its end is not reported while output is waiting.
        ASSERT_TRUE(pumpUntil([&] { return !channel->isConnected(); }));
        EXPECT_TRUE(delegate->ends.empty()) << "the queued output still waits for the server";
        EXPECT_GT(channel->pendingOutput(), 0u) << "the output waiting for the server is not counted";

        channel->close();
        EXPECT_EQ(channel->pendingOutput(), 0u) << "the output the close dropped is still counted";
        EXPECT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); })) << "the close was not heard";
        std::size_t received = 0;
        bool closed = false;
        EXPECT_TRUE(pumpUntil([&] {
            char chunk[65536];
            ssize_t n;
            while ((n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) received += static_cast<std::size_t>(n);
            // Dropped output may show up at the peer as a reset rather than an orderly close, so
            // an error other than "nothing yet" counts as closed here.
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            return closed;
        }));
        ::close(peer);
        // What the sockets had already taken may still arrive, so the check is for less than the
        // payload, not for nothing.
        EXPECT_LT(received, payload.size()) << "the close sent everything queued instead of dropping it";
        EXPECT_EQ(delegate->ends.size(), 1u);
        if (!delegate->ends.empty()) {
            EXPECT_EQ(delegate->ends[0].first, channel.get());
        }
    }
}

// A peer that keeps asking and never reads what it is answered: the answers pile up for it
// only so far, then the connection ends with an error the delegate hears, and sends fail.
TEST_F(LKChannelTest, APeerThatNeverReadsItsAnswersIsCutOff) {
    delegate->echo = true;
    delegate->reply.assign(4 << 20, 'a');
    // One whole answer as it is counted in the pending output, header included.
    const std::size_t replyFrame = LKProtocol::kHeaderSize + delegate->reply.size();
    const int peer = connectBarePeer();
    ASSERT_FALSE(delegate->accepted.empty());
    const auto channel = delegate->accepted[0];
    // The loop below compares the number of frames with its own index, so counting has to start
    // from nothing.
    delegate->frames.clear();
    const std::string ask = FramePeer::header(1, 102, 1, 0);
    // Far past the bound and whatever the sockets buffer between the two.
    const std::size_t asks = 2 * LKChannel::kMaxPendingOutput / delegate->reply.size();
    std::size_t mostPending = 0;
    // Each turn sends one ask, waits until it is answered or the connection has ended, and then
    // samples the pending output. The answers together would come to twice the bound, so the
    // cut-off must come before the asks run out.
    for (std::size_t i = 0; i < asks && delegate->ends.empty(); ++i) {
        // The channel may already have closed the connection, and without MSG_NOSIGNAL a send to
        // it could raise SIGPIPE and end the test process.
        ASSERT_EQ(::send(peer, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
        ASSERT_TRUE(pumpUntil([&] { return delegate->frames.size() > i || !delegate->ends.empty(); })) << i;
        mostPending = std::max(mostPending, channel->pendingOutput());
    }
    EXPECT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); })) << "the answers piled up without end";
    // The output may pass the bound by one answer at most, the one that trips it.
    EXPECT_LE(mostPending, LKChannel::kMaxPendingOutput + replyFrame);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_EQ(channel->pendingOutput(), 0u);
    ASSERT_EQ(delegate->ends.size(), 1u);
    EXPECT_EQ(delegate->ends[0].first, channel.get());
    ASSERT_TRUE(delegate->ends[0].second) << "a cut-off peer is no orderly end";
    EXPECT_EQ(delegate->ends[0].second->domain(), pf::Error::kPOSIXDomain);
    EXPECT_EQ(delegate->ends[0].second->code(), ENOBUFS);
    // After the cut-off sendFrame returns its error directly, with no need to pump the loop, and
    // the code is EPERM rather than the ENOBUFS that ended the connection.
    const auto late = channel->sendFrame(101, 1, bytes("late"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->code(), EPERM);
    ::close(peer);
}

TEST_F(LKChannelTest, ConnectingSideReachesTheListener) {
    auto client = LKChannel::create(LKProtocol::create(), delegate);
    // Starts out as an error, so the check below also fails if the callback never runs. A
    // successful connect has to overwrite it with std::nullopt before connectToPort returns.
    std::optional<pf::Error> failure{pf::Error::posix(EINVAL)};
    LKAddress target;
    client->connectToPort(listener->listeningPort(), 0x7F000001,
                          [&](const std::optional<pf::Error>& e, const LKAddress& a) {
                              failure = e;
                              target = a;
                          });
    ASSERT_FALSE(failure);
    EXPECT_EQ(target.port(), listener->listeningPort());
    ASSERT_TRUE(pumpUntil([&] { return !delegate->accepted.empty(); }));
    client->sendFrameOfType(101, 42, bytes("hi"));
    // Client and accepted channel share the delegate. Echo is off, so the one frame it hears is
    // the client's, received on the accepted side.
    ASSERT_TRUE(pumpUntil([&] { return !delegate->frames.empty(); }));
    EXPECT_EQ(delegate->frames[0].header.tag, 42u);
    EXPECT_EQ(delegate->frames[0].payload, "hi");
}

} // namespace
} // namespace trevlin::test
