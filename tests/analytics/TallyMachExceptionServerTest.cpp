/*
 * Runs the Mach exception code on messages built by hand as byte buffers, with test doubles in
 * place of the kernel's send and receive calls. A raw request is parsed into fields and answered
 * with a reply; the signal mapping, the saved port set and the forwarder are tested on their own,
 * and the server loop is driven by a script of receive results. Results are mostly checked by
 * reading words at fixed offsets, so the layout written by the request builder is what the parser
 * and server tests rest on.
 */
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/Source/TallyKLCrashMachExceptionForwarder.h"
#include "analytics/Source/TallyKLCrashMachExceptionMessage.h"
#include "analytics/Source/TallyKLCrashMachExceptionPortSet.h"
#include "analytics/Source/TallyKLCrashMachExceptionServer.h"
#include "analytics/Source/TallyKLCrashMachExceptionSignal.h"
#include "analytics/Source/TallyKLCrashReport.h"
#include "platform/values/Exception.h"

namespace tally::test {
namespace {

// Copies rather than casts, as a field need not be aligned for its type. Nothing is
// bounds-checked: offset + 4 must not exceed the size.
std::uint32_t wordAt(const pf::Data& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// 64-bit codes start at offset 68, which is 4 past a multiple of 8, so a plain 64-bit load would
// be misaligned.
std::uint64_t wideAt(const pf::Data& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
}

void putWord(pf::Data& bytes, std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// An exception_raise request as the kernel sends it: reply port 0x903, thread 0x1103, task
// 0x207, two 32-bit codes.
pf::Data raiseRequest(std::int32_t type, std::uint32_t code0, std::uint32_t code1) {
    // 24 bytes of header, 4 for the descriptor count, two 12-byte port descriptors, 8 of data
    // representation, 4 for the type, 4 for the code count and 2 × 4 for the codes make 76. Fields
    // not written stay zero.
    pf::Data message(76, 0);
    putWord(message, 0, 0x80001112);  // complex, local make-send-once, remote 18
    putWord(message, 4, 76);
    putWord(message, 8, 0x903);
    putWord(message, 12, 0x707);
    putWord(message, 20, 2401);
    putWord(message, 24, 2);
    // A descriptor begins with its port name, so the thread is at 28 and the task at 28 + 12 = 40.
    putWord(message, 28, 0x1103);
    putWord(message, 40, 0x207);
    putWord(message, 60, static_cast<std::uint32_t>(type));
    putWord(message, 64, 2);
    putWord(message, 68, code0);
    putWord(message, 72, code1);
    return message;
}

TEST(TallyMachExceptionMessage, ParsesARequestAndBuildsItsReply) {
    const auto request = TallyKLCrashMachExceptionRequest::parse(raiseRequest(1, 1, 0xdead0004));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->thread, 0x1103u);
    EXPECT_EQ(request->task, 0x207u);
    EXPECT_EQ(request->exceptionType, 1);
    ASSERT_EQ(request->codeCount, 2u);
    EXPECT_EQ(request->codes[0], 1u);
    EXPECT_EQ(request->codes[1], 0xdead0004u);

    // A reply is a header, 8 bytes of data representation and the return code at 32, so 36 bytes.
    // It has no descriptors, so the complex bit must not be carried over from the request. The id
    // is the request's plus 100.
    const pf::Data reply = request->reply(kKLCrashKernFailure);
    ASSERT_EQ(reply.size(), 36u);
    EXPECT_EQ(wordAt(reply, 0), 0x12u);   // the request's remote disposition alone
    EXPECT_EQ(wordAt(reply, 4), 36u);
    EXPECT_EQ(wordAt(reply, 8), 0x903u);  // back to the reply port
    EXPECT_EQ(wordAt(reply, 12), 0u);
    EXPECT_EQ(wordAt(reply, 20), 2501u);
    EXPECT_EQ(wordAt(reply, 32), 5u);

    EXPECT_FALSE(TallyKLCrashMachExceptionRequest::parse(pf::Data(75, 0)));
    // A count beyond the message reads only the codes it holds.
    auto claimsMore = raiseRequest(1, 1, 2);
    // Nine codes would need 68 + 9 × 4 = 104 bytes, but 76 hold (76 − 68) / 4 = 2. Going by the
    // count would read past the buffer.
    putWord(claimsMore, 64, 9);
    EXPECT_EQ(TallyKLCrashMachExceptionRequest::parse(claimsMore)->codeCount, 2u);
}

TEST(TallyMachExceptionSignal, MapsExceptionsToLinuxSignals) {
    // An empty mapping means that the exception has no signal. For types 1 and 5 the first code
    // picks the signal; an unlisted type 5 code such as 0x12345 falls back to SIGABRT.
    const struct {
        std::int32_t type;
        std::vector<std::uint64_t> codes;
        std::optional<TallyKLCrashSignalMapping> mapping;
    } cases[] = {
        {1, {1, 0x10}, TallyKLCrashSignalMapping{SIGSEGV, SEGV_MAPERR}},
        {1, {2, 0x10}, TallyKLCrashSignalMapping{SIGBUS, BUS_ADRERR}},
        {2, {0, 0}, TallyKLCrashSignalMapping{SIGILL, 0}},
        {3, {0, 0}, TallyKLCrashSignalMapping{SIGFPE, 0}},
        {4, {0, 0}, std::nullopt},
        {5, {0x10000, 0}, TallyKLCrashSignalMapping{SIGSYS, 0}},
        {5, {0x10001, 0}, TallyKLCrashSignalMapping{SIGPIPE, 0}},
        {5, {0x10002, 0}, TallyKLCrashSignalMapping{SIGABRT, 0}},
        {5, {0x10003, 0}, TallyKLCrashSignalMapping{SIGKILL, 0}},
        {5, {0x12345, 0}, TallyKLCrashSignalMapping{SIGABRT, 0}},
        {6, {1, 0x4000}, TallyKLCrashSignalMapping{SIGTRAP, TRAP_BRKPT}},
        {7, {0, 0}, std::nullopt},
        {0, {0, 0}, std::nullopt},
        {1, {1}, std::nullopt},  // one code: no address
    };
    // The failure text prints codes[0], so a row needs at least one code.
    for (const auto& c : cases)
        EXPECT_EQ(TallyKLCrashSignalForMachException(c.type, c.codes), c.mapping) << c.type << " " << c.codes[0];
}

TEST(TallyMachExceptionPortSet, KeepsTheFixedFormInOrderAndRefusesMoreThanThereAreTypes) {
    // Entries are port, mask, behavior and flavor. The second has four different values, so a
    // mix-up between the form's parallel arrays would show.
    const std::vector<TallyKLCrashMachExceptionPort> ports = {{0x1003, 0x2, 1, 1}, {0x1005, 0x40, 3, 7}};
    const TallyKLCrashMachExceptionPortSet set(ports);
    const auto& form = set.asyncSafeRepresentation();
    ASSERT_EQ(form.count, 2u);
    EXPECT_EQ(form.ports[1], 0x1005u);
    EXPECT_EQ(form.masks[1], 0x40u);
    EXPECT_EQ(form.behaviors[1], 3);
    EXPECT_EQ(form.flavors[1], 7);
    EXPECT_EQ(TallyKLCrashMachExceptionPortSet(form).set(), ports);

    EXPECT_THROW(TallyKLCrashMachExceptionPortSet(std::vector<TallyKLCrashMachExceptionPort>(14)), pf::Exception);
    TallyKLCrashMachExceptionPortSetForm tooMany;
    tooMany.count = 14;
    // Braces are needed: with parentheses this statement would declare a new variable named
    // tooMany instead of constructing from the form.
    EXPECT_THROW(TallyKLCrashMachExceptionPortSet{tooMany}, pf::Exception);
}

// The kernel as the forwarder sees it: a thread state of four words, and a handler that
// answers with `answer`.
struct RecordingTransport final : TallyKLCrashMachExceptionTransport {
    std::int32_t answer = kKLCrashKernSuccess;
    std::uint32_t port = 0;
    pf::Data request;
    // Gives 0xA0 to 0xA3 for whatever thread and flavor is asked. The returned count is in words
    // and ends up in the message's state count.
    std::optional<std::size_t> threadState(std::uint32_t, std::int32_t, std::span<std::uint32_t> state) override {
        for (std::uint32_t i = 0; i < 4; ++i) state[i] = 0xA0 + i;
        return 4;
    }
    // Keeps the last message only. A request that is still empty after forwarding shows that
    // nothing was sent.
    std::int32_t raise(std::uint32_t to, const pf::Data& message) override {
        port = to;
        request = message;
        return answer;
    }
};

TEST(TallyMachExceptionForwarder, OffersTheExceptionToTheFirstRegistrationThatTakesIt) {
    // Bit n of a mask stands for exception type n. The two unusable ports come first and match
    // types 1 to 15 through 0xFFFE, so later entries are reached only if such ports are passed
    // over.
    TallyKLCrashMachExceptionPortSetForm previous = TallyKLCrashMachExceptionPortSet({
        {0, 0xFFFE, 1, 1},                                                    // null port
        {0xFFFFFFFF, 0xFFFE, 1, 1},                                           // dead port
        {0x1003, 1u << 1, kKLCrashExceptionDefault, 1},                       // bad access
        {0x1005, 1u << 6, kKLCrashExceptionDefault | kKLCrashMachExceptionCodes, 1},  // breakpoint
        {0x1007, 1u << 3, kKLCrashExceptionState, 7},                         // arithmetic
        {0x1009, 1u << 5, kKLCrashExceptionStateIdentity | kKLCrashMachExceptionCodes, 5},  // software
    }).asyncSafeRepresentation();
    // Both values have bits above the low 32, so cutting is visible: they become 1 and 0x1234.
    const std::uint64_t codes[] = {0x100000001, 0xfffffff000001234};

    {  // 32-bit codes are cut; our own reader reads the request back.
        RecordingTransport transport;
        // A refusal, to show that the handler's own answer is handed back.
        transport.answer = kKLCrashKernFailure;
        EXPECT_EQ(TallyKLCrashMachExceptionForwarder::forward(previous, 0x1103, 0x207, 1, codes, transport),
                  kKLCrashKernFailure);
        EXPECT_EQ(transport.port, 0x1003u);
        ASSERT_EQ(transport.request.size(), 76u);
        const auto back = TallyKLCrashMachExceptionRequest::parse(transport.request);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id, 2401);
        EXPECT_EQ(back->thread, 0x1103u);
        EXPECT_EQ(back->task, 0x207u);
        EXPECT_EQ(back->exceptionType, 1);
        EXPECT_EQ(back->codes[0], 1u);
        EXPECT_EQ(back->codes[1], 0x1234u);
    }
    {  // A registration that asked for 64-bit codes gets them whole.
        RecordingTransport transport;
        EXPECT_EQ(TallyKLCrashMachExceptionForwarder::forward(previous, 0x1103, 0x207, 6, codes, transport),
                  kKLCrashKernSuccess);
        EXPECT_EQ(transport.port, 0x1005u);
        ASSERT_EQ(transport.request.size(), 84u);
        // The ids are 2401 for the default behavior, 2402 for state and 2403 for state with
        // identity; 64-bit codes add 4, hence 2405 here and 2407 below.
        EXPECT_EQ(wordAt(transport.request, 20), 2405u);
        EXPECT_EQ(wordAt(transport.request, 60), 6u);
        EXPECT_EQ(wordAt(transport.request, 64), 2u);
        EXPECT_EQ(wideAt(transport.request, 68), codes[0]);
        EXPECT_EQ(wideAt(transport.request, 76), codes[1]);
    }
    {  // The state behavior carries the thread's state and no ports.
        RecordingTransport transport;
        EXPECT_TRUE(TallyKLCrashMachExceptionForwarder::forward(previous, 0x1103, 0x207, 3, codes, transport));
        const auto& r = transport.request;
        // Without descriptors the type moves from offset 60 to 32 and the flavor lands at 48. The
        // last 16 bytes are the four state words, for 72 in all.
        ASSERT_EQ(r.size(), 24u + 8 + 4 + 4 + 8 + 4 + 4 + 16);
        EXPECT_EQ(wordAt(r, 0) & 0x80000000u, 0u);
        EXPECT_EQ(wordAt(r, 20), 2402u);
        EXPECT_EQ(wordAt(r, 32), 3u);
        EXPECT_EQ(wordAt(r, 48), 7u);  // flavor
        EXPECT_EQ(wordAt(r, 52), 4u);  // state words
        EXPECT_EQ(wordAt(r, 56), 0xA0u);
    }
    {  // State and identity, with 64-bit codes.
        RecordingTransport transport;
        EXPECT_TRUE(TallyKLCrashMachExceptionForwarder::forward(previous, 0x1103, 0x207, 5, codes, transport));
        const auto& r = transport.request;
        // The descriptors are back, so the codes start at 68 again; 16 bytes of them put the
        // flavor at 84, and the total is 108.
        ASSERT_EQ(r.size(), 68u + 16 + 4 + 4 + 16);
        EXPECT_EQ(wordAt(r, 20), 2407u);
        EXPECT_EQ(wordAt(r, 28), 0x1103u);
        EXPECT_EQ(wideAt(r, 76), codes[1]);
        EXPECT_EQ(wordAt(r, 84), 5u);
    }
    {  // Nobody took bad instructions.
        // Bit 2 is set only in the masks of the null and dead ports, so no usable registration is
        // left.
        RecordingTransport transport;
        EXPECT_FALSE(TallyKLCrashMachExceptionForwarder::forward(previous, 0x1103, 0x207, 2, codes, transport));
        EXPECT_TRUE(transport.request.empty());
    }
}

// The server's port set, playing a script of receive results; past its end every receive
// fails as a destroyed port set does, and a loop that keeps receiving is cut off.
class ScriptedPorts final : public TallyKLCrashMachExceptionPortSetReceiver {
public:
    // With a nonzero result the message is ignored and neededSize is passed back, as a too-large
    // receive reports the size it wanted.
    struct Step {
        std::int32_t result = 0;
        Port port = Port::Server;
        pf::Data message;
        std::size_t neededSize = 0;
    };
    static constexpr std::int32_t kInvalidName = 0x10004002;  // MACH_RCV_INVALID_NAME

    explicit ScriptedPorts(std::deque<Step> script) : script_(std::move(script)) {}

    Received receive(std::span<std::uint8_t> buffer) override {
        bufferSizes.push_back(buffer.size());
        // A loop that ignored the error would never end on an empty script; throwing on the 101st
        // call turns the hang into a failure.
        if (++receives > 100) throw std::runtime_error("the server keeps receiving after a persistent error");
        if (script_.empty()) return {kInvalidName, Port::Server, 0, 0};
        Step step = std::move(script_.front());
        script_.pop_front();
        if (step.result != 0) return {step.result, step.port, 0, step.neededSize};
        // Copies the whole message, so a scripted message has to fit the buffer that the server
        // offers.
        std::memcpy(buffer.data(), step.message.data(), step.message.size());
        return {0, step.port, step.message.size(), 0};
    }
    void reply(const pf::Data& message) override { replies.push_back(message); }

    int receives = 0;
    std::vector<std::size_t> bufferSizes;
    std::vector<pf::Data> replies;

private:
    std::deque<Step> script_;
};

// The context pointer leads the static callback back to this object.
struct Calls {
    std::vector<std::pair<std::int32_t, std::uint64_t>> seen;  // type, address
    static std::int32_t callback(std::uint32_t task, std::uint32_t thread, std::int32_t type,
                                 const std::uint64_t* codes, std::uint32_t count, void* context) {
        EXPECT_EQ(task, 0x207u);
        EXPECT_EQ(thread, 0x1103u);
        EXPECT_EQ(count, 2u);
        static_cast<Calls*>(context)->seen.emplace_back(type, codes[1]);
        // Success for type 6 alone lets the replies be matched to their requests.
        return type == 6 ? kKLCrashKernSuccess : kKLCrashKernFailure;
    }
};

// A bare header: size at 4, id at 20. The id is what sets one notification apart from another
// here.
pf::Data notifyMessage(std::uint32_t id) {
    pf::Data message(24, 0);
    putWord(message, 4, 24);
    putWord(message, 20, id);
    return message;
}

TEST(TallyMachExceptionServer, AnswersRequestsAndStopsOnAPersistentReceiveError) {
    using Port = TallyKLCrashMachExceptionPortSetReceiver::Port;
    const pf::Data large = raiseRequest(6, 1, 0x4000);
    // Too short to parse, yet its header still names the reply port. The server has to answer it
    // all the same, since a thread that raised an exception stays blocked until a reply comes.
    pf::Data cut = raiseRequest(1, 1, 0x10);
    cut.pop_back();
    // The too-large result makes the buffer grow, the interrupted receive is repeated, and both
    // notifications pass without effect. The valid request at the end proves that the loop
    // survived all of these.
    ScriptedPorts ports({
        {ScriptedPorts::Step{TallyKLCrashMachExceptionServer::kReceiveTooLarge, Port::Server, {}, 6000}},
        {ScriptedPorts::Step{0, Port::Server, large, 0}},
        {ScriptedPorts::Step{TallyKLCrashMachExceptionServer::kReceiveInterrupted, Port::Server, {}, 0}},
        {ScriptedPorts::Step{0, Port::Notify, notifyMessage(TallyKLCrashMachExceptionServer::kNoSendersId), 0}},
        // The stop message counts only once a stop was asked for.
        {ScriptedPorts::Step{0, Port::Notify, notifyMessage(TallyKLCrashMachExceptionServer::kStopId), 0}},
        {ScriptedPorts::Step{0, Port::Server, cut, 0}},
        {ScriptedPorts::Step{0, Port::Server, raiseRequest(1, 1, 0x10), 0}},
    });
    Calls calls;
    const std::atomic<bool> shouldStop{false};
    TallyKLCrashMachExceptionServer::serve(ports, Calls::callback, &calls, shouldStop);

    EXPECT_EQ(ports.receives, 8);  // the script, then one failing receive
    EXPECT_EQ(ports.bufferSizes.at(0), 4096u);
    EXPECT_EQ(ports.bufferSizes.at(1), 8192u);  // grown to the announced size, by pages
    // Two calls against three replies: the cut request is refused before it reaches the callback.
    EXPECT_EQ(calls.seen, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{6, 0x4000}, {1, 0x10}}));
    ASSERT_EQ(ports.replies.size(), 3u);
    EXPECT_EQ(wordAt(ports.replies[0], 32), static_cast<std::uint32_t>(kKLCrashKernSuccess));
    EXPECT_EQ(wordAt(ports.replies[1], 32), static_cast<std::uint32_t>(kKLCrashKernFailure));  // the 75-byte one
    EXPECT_EQ(wordAt(ports.replies[1], 8), 0x903u);
    EXPECT_EQ(wordAt(ports.replies[2], 32), static_cast<std::uint32_t>(kKLCrashKernFailure));
}

TEST(TallyMachExceptionServer, TheStopMessageEndsTheLoopOnceAStopIsAsked) {
    using Port = TallyKLCrashMachExceptionPortSetReceiver::Port;
    ScriptedPorts ports({
        {ScriptedPorts::Step{0, Port::Notify, notifyMessage(TallyKLCrashMachExceptionServer::kStopId), 0}},
        {ScriptedPorts::Step{0, Port::Server, raiseRequest(1, 1, 0x10), 0}},
    });
    Calls calls;
    // Flag and message are both needed. The single receive shows that the flag alone does not end
    // the loop before a message arrives, and that the request behind the stop message stays
    // unread.
    const std::atomic<bool> shouldStop{true};
    TallyKLCrashMachExceptionServer::serve(ports, Calls::callback, &calls, shouldStop);
    EXPECT_EQ(ports.receives, 1);
    EXPECT_TRUE(calls.seen.empty());
}

TEST(TallyMachExceptionServer, StartingOneIsNotSupportedHere) {
    // The outer error carries the reporter's domain and a readable text, while the underlying one
    // keeps the errno value for callers that test for it.
    pf::Error error;
    EXPECT_FALSE(TallyKLCrashMachExceptionServer::initWithCallBack(Calls::callback, nullptr, &error));
    EXPECT_EQ(error.domain(), kKLCrashReporterErrorDomain);
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), "Operation not supported");
    ASSERT_TRUE(error.underlying());
    EXPECT_EQ(error.underlying()->code(), ENOTSUP);
}

} // namespace
} // namespace tally::test
