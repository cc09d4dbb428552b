// A hub that stops answering: it listens, so connects succeed, but it never takes what is
// sent nor answers a command. Members must not wait on it for good.
#include "platform/bluetooth/AirConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/net/SocketFd.h"
#include "tests/support/LogCapture.h"

namespace pf::air {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 200ms;
constexpr auto kDeadline = 20s;  // only reached when the wait is unbounded

class SilentHub {
public:
    SilentHub() {
        char pattern[] = "/tmp/silent-air-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        EXPECT_NE(dir, nullptr);
        dir_ = dir ? dir : "";
        path_ = dir_ + "/air";
        listener_ = SocketFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size());
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
    }
    ~SilentHub() {
        stop();
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
    // Resets the connections it never accepted, which frees a member stuck on them.
    void stop() { listener_.reset(); }

private:
    std::string dir_;
    std::string path_;
    SocketFd listener_;
};

// Runs `call` on a thread of its own and waits for it up to the deadline; a call still
// waiting then is freed by stopping the hub, so that a failure does not hang the run.
template <class Call>
bool finishesInTime(SilentHub& hub, Call call, bool* result) {
    auto done = std::async(std::launch::async, call);
    const bool inTime = done.wait_for(kDeadline) == std::future_status::ready;
    if (!inTime) hub.stop();
    *result = done.get();
    return inTime;
}

TEST(AirConnection, ACommandTheHubDoesNotAnswerFailsWithinTheLimit) {
    SilentHub hub;
    test::LogCapture log;
    bool carriedOut = true;
    ASSERT_TRUE(finishesInTime(hub, [&] { return AirConnection::command(hub.path(), {"SYNC"}, kLimit); },
                               &carriedOut));
    EXPECT_FALSE(carriedOut);
    EXPECT_TRUE(log.contains("did not carry out SYNC")) << "the reason is logged";
}

TEST(AirConnection, ASendTheHubDoesNotTakeFailsWithinTheLimitAndEndsTheLink) {
    SilentHub hub;
    DispatchSemaphore closed;
    auto connection = AirConnection::open(
        hub.path(), "MEMBER", [](std::function<void()> fn) { fn(); }, [](Frame) {}, [&] { closed.signal(); }, kLimit);
    ASSERT_TRUE(connection);
    // Far more than a socket buffer holds, in frames under the hub's limit.
    const Items payload{std::string(512 * 1024, 'x')};
    bool sent = true;
    ASSERT_TRUE(finishesInTime(
        hub,
        [&] {
            for (int i = 0; i < 8; ++i)
                if (!connection->send("WRITE", "*", payload)) return false;
            return true;
        },
        &sent));
    EXPECT_FALSE(sent);
    EXPECT_TRUE(closed.wait(10)) << "the owner hears that the link ended";
    EXPECT_FALSE(connection->send("WRITE", "*")) << "nothing goes out after a part of a frame";
}

} // namespace
} // namespace pf::air
