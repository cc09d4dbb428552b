// The hub client against a fake multiplexer daemon (tools/fake-usbmuxd, Python's plistlib on
// the other side): listening with attach and detach notifications, a connect spliced to a
// loopback device port, and every result code's error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Classes/connection/LKChannel.h"
#include "Classes/connection/LKUSBHub.h"
#include "platform/net/SocketFd.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/PeerWait.h"

namespace trevlin::test {
namespace {

using pf::test::ChildProcess;
using pf::test::pumpUntil;
using namespace std::chrono_literals;

// Runs the fake daemon as a child process on a socket in a temporary directory of its own, so
// tests that run side by side do not meet on one path. The constructor comes back only once the
// daemon has said READY, or throws; a hub made from path() right afterwards finds something to
// connect to.
class FakeDaemon final {
public:
    explicit FakeDaemon(std::vector<std::string> args) {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/fake-usbmuxd-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        // The socket option comes first and the test's own arguments follow: {"--device", "5"}
        // runs the program with --socket <dir>/usbmuxd --device 5.
        std::vector<std::string> argv{TREVLIN_FAKE_USBMUXD, "--socket", path()};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        // Without this wait a hub could try the socket before the daemon has it, and the test
        // would see a missing daemon instead of the answer it asked for.
        if (!child_->waitForLine(ChildProcess::Stream::Out, "READY", pf::test::kPeerWait)) throw std::runtime_error("fake-usbmuxd");
    }
    ~FakeDaemon() {
        // The child goes before the directory that holds its socket, so the files are not removed
        // while this object still holds the process.
        child_.reset();
        // The error_code form keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path() const { return dir_ + "/usbmuxd"; }

private:
    std::string dir_;
    std::unique_ptr<ChildProcess> child_;
};

// A daemon that takes connections and never answers: the kernel accepts them for it.
class SilentDaemon final {
public:
    // Binding and listening are done by the time the constructor ends, so a client can connect
    // although nothing here calls accept until firstConnectionClosed().
    explicit SilentDaemon(std::string path) : path_(std::move(path)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // std::string::copy adds no terminator. The zeroed address supplies it, which is why one
        // byte of sun_path is left alone.
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket_.get(), 4) != 0) {
            throw std::runtime_error("silent daemon");
        }
    }
    // A bound Unix socket leaves its file behind when it is closed. Removing it lets a test take
    // away the directory with a plain rmdir, which fails on one that is not empty.
    ~SilentDaemon() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

    // Whether the client's first connection is closed by the client within the deadline.
    bool firstConnectionClosed() {
        // A listening socket polls readable once a connection waits in its backlog, so the accept
        // below has one to take and does not block.
        pollfd waiting{socket_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(pf::test::kPeerWait.count())) != 1) return false;
        pf::SocketFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // The client's request bytes come before its close, so they are read and thrown away until
        // the stream ends. Each wait gets the full kPeerWait again.
        for (;;) {
            pollfd readable{connection.get(), POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(pf::test::kPeerWait.count())) != 1) return false;
            char bytes[4096];
            const ssize_t got = ::recv(connection.get(), bytes, sizeof bytes, 0);
            // 0 is the orderly end of the stream and counts as closed by the client; a negative
            // result is an error, such as a reset, and does not.
            if (got <= 0) return got == 0;
        }
    }

private:
    std::string path_;
    // Default member initializers run before the constructor body, so bind already has this
    // descriptor to work with.
    pf::SocketFd socket_{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

// The device's end: a frame listener that answers pings.
class PingAnswerer final : public LKChannelDelegate {
public:
    void ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel& channel, std::uint32_t type, std::uint32_t tag,
                                                       const LKData*) override {
        // The reply carries the tag of the ping it answers: type 102 with tag 31 goes back as type
        // 103 with tag 31. Frames of other types get no reply.
        if (type == 102) channel.sendFrameOfType(103, tag, {});
    }
    bool ioFrameChannelDidAcceptConnectionFromAddress(LKChannel&, const std::shared_ptr<LKChannel>& connection,
                                                      const LKAddress&) override {
        // Storing the shared pointer keeps the accepted connection alive after this call returns;
        // a test's pings arrive on it later.
        connections.push_back(connection);
        return true;
    }
    std::vector<std::shared_ptr<LKChannel>> connections;
};

// The computer's end: records what comes back.
class Recorder final : public LKChannelDelegate {
public:
    void ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel&, std::uint32_t type, std::uint32_t tag,
                                                       const LKData*) override {
        // Only type and tag are kept, in order of arrival; the payload is ignored.
        frames.emplace_back(type, tag);
    }
    // Counts ends with and without an error alike, so a test can tell one end from two.
    void ioFrameChannelDidEndWithError(LKChannel&, const std::optional<pf::Error>&) override { ++ends; }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
    int ends = 0;
};

// Device 9 is attached and then detached while 5 stays, so the two lists must differ: 5 and 9
// attached, 9 alone detached.
TEST(LKUSBHubTest, ListeningPostsAttachAndDetachWithTheirPackets) {
    FakeDaemon daemon({"--device", "5", "--device", "9", "--detach", "9"});
    auto hub = LKUSBHub::create(daemon.path());
    std::vector<std::int64_t> attached, detached;
    auto& center = pf::NotificationCenter::defaultCenter();
    // Both observers are in place before the hub starts to listen, so the first broadcasts cannot
    // slip by unseen.
    const auto onAttach = center.addObserver(LKUSBHub::kDidAttachNotification, hub.get(), [&](const pf::Notification& n) {
        attached.push_back(n.userInfo["DeviceID"].integerValue(-1));
        EXPECT_EQ(*n.userInfo["Properties"]["ConnectionType"].asString(), "USB");
    });
    const auto onDetach = center.addObserver(LKUSBHub::kDidDetachNotification, hub.get(), [&](const pf::Notification& n) {
        detached.push_back(n.userInfo["DeviceID"].integerValue(-1));
    });
    pf::test::LogCapture log;
    // Two layers: the outer optional says whether the callback has run, the inner one holds its
    // error. Assigning an empty e still fills the outer one, so "called without error" differs
    // from "not called yet".
    std::optional<std::optional<pf::Error>> started;
    hub->listenOnQueue([&](const std::optional<pf::Error>& e) { started = e; }, {});
    // The three conditions are waited for together because the listen answer, the detach and the
    // logged broadcast may be handled on different passes of the loop.
    ASSERT_TRUE(pumpUntil([&] { return started && detached.size() == 1 && log.contains("Unhandled broadcast"); }));
    EXPECT_FALSE(*started);
    EXPECT_EQ(attached, (std::vector<std::int64_t>{5, 9}));
    EXPECT_EQ(detached, (std::vector<std::int64_t>{9}));

    std::optional<std::optional<pf::Error>> again;
    // No loop runs between this call and the check of `again`, so the callback has to come inside
    // the call itself.
    hub->listenOnQueue([&](const std::optional<pf::Error>& e) { again = e; }, {});
    ASSERT_TRUE(again) << "a second listen succeeds at once";
    EXPECT_FALSE(*again);
    // The observers refer to vectors local to this test, while the default center lives on after
    // it; left registered, they could be called with those vectors gone.
    center.removeObserver(onAttach);
    center.removeObserver(onDetach);
}

// Thousands of broadcasts in one write reach the hub across many reads, packets cut at read
// boundaries among them: each one whole and in order.
TEST(LKUSBHubTest, ABurstOfBroadcastsArrivesWholeAndInOrder) {
    // Also decides the expected ids: the daemon numbers its burst from 1000, so 5000 broadcasts
    // run from 1000 to 5999.
    constexpr std::int64_t kBurst = 5000;
    FakeDaemon daemon({"--burst", std::to_string(kBurst)});
    auto hub = LKUSBHub::create(daemon.path());
    std::vector<std::int64_t> attached;
    auto& center = pf::NotificationCenter::defaultCenter();
    const auto onAttach = center.addObserver(LKUSBHub::kDidAttachNotification, hub.get(), [&](const pf::Notification& n) {
        attached.push_back(n.userInfo["DeviceID"].integerValue(-1));
    });
    std::optional<std::optional<pf::Error>> started, ended;
    hub->listenOnQueue([&](const std::optional<pf::Error>& e) { started = e; },
                       [&](const std::optional<pf::Error>& e) { ended = e; });
    // An early end of the listen stops the wait as well, so a lost connection shows up at once and
    // not only after the full waiting time.
    const bool arrived = pumpUntil([&] { return static_cast<std::int64_t>(attached.size()) >= kBurst || ended; });
    // Removed before the assertions, because a failing ASSERT returns from the test and would
    // leave the observer pointing at a dead vector.
    center.removeObserver(onAttach);
    ASSERT_TRUE(arrived);
    // gtest evaluates the streamed text only when the check fails, so *ended is read only when
    // `ended` holds something.
    EXPECT_FALSE(ended) << (*ended ? (*ended)->localizedDescription() : "ended");
    ASSERT_TRUE(started);
    EXPECT_FALSE(*started);
    std::vector<std::int64_t> expected(kBurst);
    // Comparing whole vectors catches a lost, a doubled and a swapped broadcast alike; a count
    // alone would miss the last.
    for (std::int64_t n = 0; n < kBurst; ++n) expected[n] = 1000 + n;
    EXPECT_EQ(attached, expected);
}

// Device 5 behind a hub, its port answering pings.
class LKUSBHubConnectTest : public ::testing::Test {
protected:
    LKUSBHubConnectTest() {
        // Port 0 lets the system choose a free port, and 0x7F000001 is 127.0.0.1. Tests read the
        // chosen number through port().
        listener->listenOnPort(0, 0x7F000001, [](const std::optional<pf::Error>& e) { ASSERT_FALSE(e); });
    }
    std::uint16_t port() const { return listener->listeningPort(); }

    // The order of these members matters: the listener is built from the device and the hub from
    // the daemon's path. Destruction runs the other way, so the fixture lets go of its hub before
    // the daemon goes.
    std::shared_ptr<PingAnswerer> device = std::make_shared<PingAnswerer>();
    std::shared_ptr<LKChannel> listener = LKChannel::channelWithDelegate(device);
    FakeDaemon daemon{{"--device", "5"}};
    std::shared_ptr<LKUSBHub> hub = LKUSBHub::create(daemon.path());
};

// Follows the whole path: the hub asks the daemon for device 5, the daemon splices the socket to
// the loopback listener, and a ping sent on the computer's channel comes back from PingAnswerer.
TEST_F(LKUSBHubConnectTest, AConnectBecomesAFrameLinkToTheDevicePort) {
    auto recorder = std::make_shared<Recorder>();
    auto computer = LKChannel::channelWithDelegate(recorder);
    std::optional<std::optional<pf::Error>> connected;
    // 5 is the id the fixture's daemon was started with; another id would be answered as an
    // unknown device.
    computer->connectToPort(port(), hub, 5, [&](const std::optional<pf::Error>& e) { connected = e; });
    ASSERT_TRUE(pumpUntil([&] { return connected.has_value(); }));
    ASSERT_FALSE(*connected) << (*connected)->localizedDescription();
    EXPECT_TRUE(computer->isConnected());
    // 31 is an arbitrary tag. Finding it again in the reply shows that the answer belongs to this
    // ping.
    computer->sendFrameOfType(102, 31, {});
    ASSERT_TRUE(pumpUntil([&] { return !recorder->frames.empty(); }));
    EXPECT_EQ(recorder->frames[0], (std::pair<std::uint32_t, std::uint32_t>{103, 31}));
}

// The owner gives up on a connect before the hub answers: the channel ends then, once, and
// the hub's connection later never brings it back to life.
TEST_F(LKUSBHubConnectTest, ACloseOrCancelDuringAConnectEndsTheChannel) {
    // Pointers to member functions let one body check both ways of giving up, since the two must
    // look the same from outside.
    const std::pair<const char*, void (LKChannel::*)()> cases[] = {{"close", &LKChannel::close},
                                                                   {"cancel", &LKChannel::cancel}};
    for (const auto& [name, stop] : cases) {
        SCOPED_TRACE(name);
        auto recorder = std::make_shared<Recorder>();
        auto computer = LKChannel::channelWithDelegate(recorder);
        std::optional<std::optional<pf::Error>> connected;
        // The callback is only recorded here. The loop has not run when the channel is stopped on
        // the next line, so the hub's answer is still to come.
        computer->connectToPort(port(), hub, 5, [&](const std::optional<pf::Error>& e) { connected = e; });
        ((*computer).*stop)();
        // Checked before the loop runs again: the stop takes effect inside the call and does not
        // wait for the hub.
        EXPECT_EQ(computer->state(), LKChannel::State::None);
        // Giving up does not swallow the connect callback. It still comes, with ECANCELED in place
        // of a connection.
        ASSERT_TRUE(pumpUntil([&] { return connected.has_value(); }));
        ASSERT_TRUE(*connected) << "the hub's connection was taken";
        EXPECT_EQ((*connected)->domain(), pf::Error::kPOSIXDomain);
        EXPECT_EQ((*connected)->code(), ECANCELED);
        // The wait ends with the first report, and the count checked after it fails if the close
        // and the late answer have each reported an end by then.
        ASSERT_TRUE(pumpUntil([&] { return recorder->ends > 0; }));
        EXPECT_EQ(recorder->ends, 1);
        EXPECT_EQ(computer->state(), LKChannel::State::None);
        EXPECT_TRUE(computer->sendFrame(102, 9, {}));
    }
}

// The device speaks first and its frame comes in the same read as the daemon's answer: the
// owner hears of the connection before the frame, so the frame meets a channel it has set up.
TEST(LKUSBHubTest, AFrameThatCameWithTheAnswerFollowsTheConnectCallback) {
    // Type 104 with tag 7 and no payload, built by the same protocol code that the receiving
    // channel's frames come from.
    const pf::Data frame = LKProtocol::createDispatchDataWithFrame(104, 7, {});
    std::string greeting;
    for (const std::uint8_t byte : frame) {
        // The greeting travels on a command line, so each byte becomes two hex digits, high half
        // first: 104 is 0x68, which gives 6 from the shift and 8 from the mask.
        static const char digits[] = "0123456789abcdef";
        greeting += digits[byte >> 4];
        greeting += digits[byte & 15];
    }
    auto device = std::make_shared<PingAnswerer>();
    auto listener = LKChannel::channelWithDelegate(device);
    listener->listenOnPort(0, 0x7F000001, [](const std::optional<pf::Error>& e) { ASSERT_FALSE(e); });
    FakeDaemon daemon({"--device", "5", "--greeting", greeting});
    auto hub = LKUSBHub::create(daemon.path());

    // The delegate and the connect callback write into this one list, which is what makes their
    // order visible; two separate records could not show it.
    struct Order final : LKChannelDelegate {
        void ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel&, std::uint32_t type, std::uint32_t,
                                                           const LKData*) override {
            events.push_back("frame " + std::to_string(type));
        }
        std::vector<std::string> events;
    };
    auto order = std::make_shared<Order>();
    auto computer = LKChannel::channelWithDelegate(order);
    // A failed connect is recorded under another word, so it cannot pass for the expected first
    // event.
    computer->connectToPort(listener->listeningPort(), hub, 5, [&](const std::optional<pf::Error>& e) {
        order->events.push_back(e ? "failed" : "connected");
    });
    ASSERT_TRUE(pumpUntil([&] { return order->events.size() >= 2; }));
    EXPECT_EQ(order->events, (std::vector<std::string>{"connected", "frame 104"}));
}

// Given up on and connecting again through a hub that has not answered yet: the first hub's
// answer is the first connect's, never the one now pending.
TEST_F(LKUSBHubConnectTest, AnAnswerToAConnectGivenUpOnIsNotTakenByTheNextOne) {
    // Lives beside the fixture daemon's socket in the same temporary directory, which outlasts
    // this local object.
    SilentDaemon silent(daemon.path() + "-silent");
    auto silentHub = LKUSBHub::create(silent.path());

    auto recorder = std::make_shared<Recorder>();
    auto computer = LKChannel::channelWithDelegate(recorder);
    std::optional<std::optional<pf::Error>> first, second;
    // Connect, close and connect again follow each other without a pass of the loop, so the first
    // hub's answer arrives while the second connect is pending.
    computer->connectToPort(port(), hub, 5, [&](const std::optional<pf::Error>& e) { first = e; });
    computer->close();
    computer->connectToPort(port(), silentHub, 5, [&](const std::optional<pf::Error>& e) { second = e; });
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
    ASSERT_TRUE(*first) << "the first hub's connection was taken";
    EXPECT_EQ((*first)->code(), ECANCELED);
    // The second hub's daemon never answers, so a value here could only have come from the first
    // hub's answer.
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(computer->state(), LKChannel::State::Connecting);
    // Still without a descriptor: the socket the first hub obtained was not put into the channel
    // that is now waiting for another.
    EXPECT_EQ(computer->fileDescriptor(), -1);
    computer->close();
}

// A daemon that takes a request and never answers it: the request fails in its time, the
// channel letting the daemon's socket go, and a channel connecting through it is free again.
TEST_F(LKUSBHubConnectTest, ARequestTheDaemonNeverAnswersFailsInItsTime) {
    using Answer = std::function<void(const std::optional<pf::Error>&)>;
    // Wraps the two kinds of request in one signature, so listen and connect go through the same
    // checks of time, error and release.
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<LKUSBHub>&, const std::shared_ptr<LKChannel>&, Answer)> ask;
    };
    const Case cases[] = {
        {"listen", [](const auto& hub, const auto&, Answer answer) { hub->listenOnQueue(answer, {}); }},
        {"connect", [](const auto& hub, const auto& computer, Answer answer) {
             // The port number does not matter here, as the request never gets past the silent
             // daemon.
             computer->connectToPort(9, hub, 5, answer);
         }},
    };
    // The request's time passes only through advance(), so the test does not wait out the real
    // time-out.
    pf::ManualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name in the path gives each pass a socket of its own.
        SilentDaemon silent(daemon.path() + "-silent-" + c.name);
        auto silentHub = LKUSBHub::create(silent.path());
        auto computer = LKChannel::channelWithDelegate(std::make_shared<Recorder>());
        std::vector<std::optional<pf::Error>> answers;
        c.ask(silentHub, computer, [&](const std::optional<pf::Error>& e) { answers.push_back(e); });
        // Stops half a second short of the limit, and the step of 1 below lands half a second past
        // it. Together they pin the time-out to the constant from both sides.
        clock.advance(LKUSBChannel::kRequestTimeout - 0.5);
        EXPECT_TRUE(answers.empty()) << "answered before its time";
        clock.advance(1);
        ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
        ASSERT_TRUE(answers[0]);
        EXPECT_EQ(answers[0]->domain(), pf::Error::kPOSIXDomain);
        EXPECT_EQ(answers[0]->code(), ETIMEDOUT);
        // Seen from the daemon's side: after the time-out the client must have closed its socket,
        // which reads here as the end of the stream.
        EXPECT_TRUE(silent.firstConnectionClosed());
        // Runs whatever the loop still has to do, so that a second answer would be in the vector
        // before it is counted.
        while (pf::RunLoop::main().runOnce()) {
        }
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_EQ(computer->state(), LKChannel::State::None);
    }
}

// Requests still waiting for the daemon when their channel is stopped, cancelled or given up
// for its socket are each told so, once, instead of being dropped unheard.
TEST(LKUSBHubTest, StoppingAChannelTellsEveryRequestStillWaiting) {
    struct Case {
        const char* name;
        std::function<void(LKUSBChannel&)> stop;
        int ends;  // a released socket is its taker's: the channel's end is not told
    };
    // release() must hand over a valid socket, and it is the one way of stopping that leaves the
    // end callback uncalled.
    const Case cases[] = {{"stop", [](LKUSBChannel& c) { c.stop(); }, 1},
                          {"cancel", [](LKUSBChannel& c) { c.cancel(); }, 1},
                          {"release", [](LKUSBChannel& c) { EXPECT_TRUE(c.release().first.valid()); }, 0}};
    char dir[] = "/tmp/silent-usbmuxd-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes out of scope at the end of each pass and unlinks its socket, which leaves the
        // directory empty for the rmdir after the loop.
        SilentDaemon silent(std::string(dir) + "/" + c.name);
        auto channel = LKUSBChannel::create();
        int ends = 0;
        // openOnQueue answers with an error or nothing, so false means that the channel is open.
        ASSERT_FALSE(channel->openOnQueue(pf::DispatchQueue::main(), silent.path(),
                                          [&](const std::optional<pf::Error>&) { ++ends; }));
        std::vector<std::optional<pf::Error>> listen, connect;
        // Two requests are left waiting together, to show that stopping reaches each of them and
        // not just the first or the last.
        channel->sendRequest(LKUSBChannel::packetDictionary("Listen"),
                             [&](const std::optional<pf::Error>& e, const pf::Value&) { listen.push_back(e); });
        channel->sendRequest(LKUSBChannel::packetDictionary("Connect"),
                             [&](const std::optional<pf::Error>& e, const pf::Value&) { connect.push_back(e); });
        c.stop(*channel);
        ASSERT_TRUE(pumpUntil([&] { return ends == c.ends && !listen.empty() && !connect.empty(); }, 5s));
        // For "release" the expected count of ends is already met before anything runs, so only
        // emptying the loop can bring out an end that should not be told.
        while (pf::RunLoop::main().runOnce()) {
        }
        EXPECT_EQ(ends, c.ends);
        ASSERT_EQ(listen.size(), 1u);
        ASSERT_EQ(connect.size(), 1u);
        for (const auto& answer : {listen[0], connect[0]}) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->code(), ECANCELED);
        }
    }
    ::rmdir(dir);
}

// Set only for the child process started below; the test before it skips itself when the variable
// is missing.
constexpr const char* kUnopenedChild = "TREVLIN_LKUSB_UNOPENED_CHILD";

// Holds the checks that run in a process of their own, so a crash ends the child and fails the
// parent test instead of taking the whole test program down.
TEST(LKUSBChannelChildProcess, ARequestOnAChannelNeverOpenedHearsAnError) {
    if (!std::getenv(kUnopenedChild)) GTEST_SKIP() << "runs only as a child of LKUSBHubTest.ARequestOnAChannelNeverOpened*";
    auto channel = LKUSBChannel::create();
    EXPECT_FALSE(channel->valid());
    std::vector<std::optional<pf::Error>> answers;
    channel->sendRequest(LKUSBChannel::packetDictionary("Listen"),
                         [&](const std::optional<pf::Error>& e, const pf::Value&) { answers.push_back(e); });
    EXPECT_TRUE(answers.empty()) << "told inside the call, not on the queue";
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }, 5s));
    while (pf::RunLoop::main().runOnce()) {
    }
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->domain(), pf::Error::kPOSIXDomain);
}

TEST(LKUSBHubTest, ARequestOnAChannelNeverOpenedIsToldAnErrorWithoutACrash) {
    // Set before the child starts, since a process gets its environment at its start; the guard's
    // scope limits it to this test.
    const pf::test::ScopedEnv asChild(kUnopenedChild, "1");
    // /proc/self/exe is the running test program, so the child is this same binary narrowed to one
    // suite by the filter.
    ChildProcess child({"/proc/self/exe", "--gtest_filter=LKUSBChannelChildProcess.*"}, ChildProcess::Output::Capture,
                       ChildProcess::Output::Inherit);
    // The output is read to its end before the exit is waited for; a child with much to print
    // could otherwise block on a full pipe and never exit.
    const auto output = child.readToEnd(ChildProcess::Stream::Out, pf::test::kPeerWait);
    EXPECT_EQ(child.waitForExit(pf::test::kPeerWait), std::optional<int>(0));
    ASSERT_TRUE(output);
    // An exit code of 0 is not enough, because a skipped test gives it too. The OK line proves
    // that the child ran the checks.
    EXPECT_NE(output->find("[       OK ] LKUSBChannelChildProcess.ARequestOnAChannelNeverOpenedHearsAnError"),
              std::string::npos)
        << *output;
}

// Every listener, however many asked and whenever, hears the listening channel end, once.
TEST(LKUSBHubTest, EveryListenHearsTheEnd) {
    // Held in an optional so that the daemon can be ended in the middle of the test by reset().
    std::optional<FakeDaemon> daemon(std::in_place, std::vector<std::string>{"--device", "5"});
    auto hub = LKUSBHub::create(daemon->path());
    std::vector<std::optional<pf::Error>> starts;
    // One counter for each listener, so a listener told twice cannot make up for one not told at
    // all.
    std::vector<int> ends(3, 0);
    const auto listen = [&](int who) {
        // `who` is copied into the end callback because that runs long after listen() has
        // returned, while `ends` is shared by reference.
        hub->listenOnQueue([&](const std::optional<pf::Error>& e) { starts.push_back(e); },
                           [&ends, who](const std::optional<pf::Error>& e) {
                               EXPECT_TRUE(e) << "the daemon went away";
                               ++ends[who];
                           });
    };
    listen(0);
    listen(1);  // while the first waits for the daemon
    ASSERT_TRUE(pumpUntil([&] { return starts.size() == 2; }));
    listen(2);  // after the daemon took the first
    // The third start must already be here with no loop run in between: a listen on a hub that is
    // listening succeeds inside the call.
    ASSERT_EQ(starts.size(), 3u);
    for (const auto& start : starts) {
        EXPECT_FALSE(start);
    }
    daemon.reset();
    ASSERT_TRUE(pumpUntil([&] { return ends == std::vector<int>{1, 1, 1}; }, 10s))
        << ends[0] << " " << ends[1] << " " << ends[2];
    // Gives a second end time to arrive before the counters are compared again.
    while (pf::RunLoop::main().runOnce()) {
    }
    EXPECT_EQ(ends, (std::vector<int>{1, 1, 1}));
}

TEST(LKUSBHubTest, EachResultCodeIsItsOwnError) {
    struct Case {
        std::vector<std::string> daemonArgs;
        std::int64_t device;
        bool listening;  // something listens at the device port
        std::int64_t code;
        const char* description;
    };
    // Where the daemon is given a numeric result, the same number is expected as the error's code.
    // The replies that carry no usable result expect code 0, and the description tells them apart.
    const std::vector<Case> cases = {
        {{"--device", "5"}, 77, true, 2, "unknown device"},
        {{"--device", "5"}, 5, false, 3, "connection refused"},
        {{"--result", "1"}, 5, true, 1, "illegal command"},
        {{"--result", "6"}, 5, true, 6, "invalid version"},
        {{"--result", "42"}, 5, true, 42, "Unspecified error"},
        {{"--result", "none"}, 5, true, 0, "Unexpected reply without a result"},
        {{"--result", "oversized"}, 5, true, 0, "Unexpected package size"},
        {{"--result", "badtype"}, 5, true, 0, "Unexpected package type"},
    };
    auto device = std::make_shared<PingAnswerer>();
    auto listener = LKChannel::channelWithDelegate(device);
    listener->listenOnPort(0, 0x7F000001, [](const std::optional<pf::Error>&) {});
    // Takes a number the system has just given out and lets it go again, so the daemon's
    // connection to it is refused.
    const std::uint16_t deadPort = [&] {
        auto probe = LKChannel::channelWithDelegate(device);
        probe->listenOnPort(0, 0x7F000001, [](const std::optional<pf::Error>&) {});
        return probe->listeningPort();  // closed again as the probe goes
    }();
    for (const Case& c : cases) {
        FakeDaemon daemon(c.daemonArgs);
        auto hub = LKUSBHub::create(daemon.path());
        std::optional<pf::Error> failure;
        bool done = false;
        // The socket and the leftover data are ignored, as only the error matters in these cases.
        hub->connectToDevice(c.device, c.listening ? listener->listeningPort() : deadPort,
                             [&](const std::optional<pf::Error>& e, pf::SocketFd, const pf::Data&) {
                                 failure = e;
                                 done = true;
                             },
                             {});
        ASSERT_TRUE(pumpUntil([&] { return done; })) << c.description;
        ASSERT_TRUE(failure) << c.description;
        EXPECT_EQ(failure->domain(), "LKUSBHubError") << c.description;
        EXPECT_EQ(failure->code(), c.code) << c.description;
        EXPECT_EQ(failure->localizedDescription(), c.description);
    }
}

// A listen asked for while another waits for the daemon, or after the daemon refused one, is
// told the daemon's answer, not a success of its own.
TEST(LKUSBHubTest, EveryListenIsToldTheDaemonsAnswer) {
    struct Case {
        std::vector<std::string> daemonArgs;
        std::optional<std::int64_t> code;  // the error's, none for success
    };
    // The refusing daemon answers with result 3, so each of the three listens must hear code 3;
    // the other daemon must give none of them an error.
    const Case cases[] = {{{"--device", "5"}, std::nullopt}, {{"--result", "3"}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code ? "refused" : "accepted");
        FakeDaemon daemon(c.daemonArgs);
        auto hub = LKUSBHub::create(daemon.path());
        std::vector<std::optional<pf::Error>> answers;
        const auto listen = [&] {
            hub->listenOnQueue([&](const std::optional<pf::Error>& e) { answers.push_back(e); }, {});
        };
        // Two listens before the loop runs: the second finds the first still waiting, and neither
        // may be told anything yet.
        listen();
        listen();
        EXPECT_TRUE(answers.empty()) << "the daemon has not answered yet";
        ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
        // Asked after the daemon has answered. The wait below suits both cases, whether this
        // callback comes inside the call or on a later pass.
        listen();
        ASSERT_TRUE(pumpUntil([&] { return answers.size() == 3; }));
        for (const auto& answer : answers) {
            // Compares presence first, so an unexpected error and a missing one both fail before
            // the code is read.
            ASSERT_EQ(answer.has_value(), c.code.has_value());
            if (answer) {
                EXPECT_EQ(answer->code(), *c.code);
            }
        }
    }
}

// The socket path does not exist, so connecting fails at once and the callback comes inside the
// call; that is why nothing pumps the loop here.
TEST(LKUSBHubTest, NoDaemonIsAPosixError) {
    auto hub = LKUSBHub::create("/nonexistent/usbmuxd");
    std::optional<std::optional<pf::Error>> started;
    hub->listenOnQueue([&](const std::optional<pf::Error>& e) { started = e; }, {});
    ASSERT_TRUE(started && *started);
    EXPECT_EQ((*started)->domain(), pf::Error::kPOSIXDomain);
    EXPECT_EQ((*started)->code(), ENOENT);
}

} // namespace
} // namespace trevlin::test
