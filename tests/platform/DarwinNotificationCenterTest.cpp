// Notifications by name between processes: a child answers the parent's name with its own,
// observers hear only their names and nothing once removed, and a listener that died without
// cleaning up neither blocks the others nor stays in the directory, and a directory others could
// write to is never used; a name posted many times before its observer's queue runs is heard once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DarwinNotificationCenter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

constexpr const char* kChildDirectoryVariable = "TREVLIN_NOTIFY_CHILD_DIR";

class Heard {
public:
    DarwinNotificationCenter::Block block() {
        return [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
        };
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

class DarwinNotificationCenterTest : public ::testing::Test {
protected:
    std::string directory() const { return home_.path() + "/notify"; }
    test::TempHome home_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("notify-test");
};

constexpr std::chrono::seconds kChildWait{60};

TEST_F(DarwinNotificationCenterTest, ChildAnswersTheParent) {
    DarwinNotificationCenter center(directory());
    Heard heard;
    ASSERT_NE(center.addObserver("com.example.pong", queue_, heard.block()), 0u);
    const test::ScopedEnv childDirectory(kChildDirectoryVariable, directory().c_str());  // inherited by the child
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DarwinNotificationChild.Echoes"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    // A sanitized child starts, and answers, slowly on a loaded machine.
    ASSERT_TRUE(child.waitForLine(test::ChildProcess::Stream::Out, "listening", kChildWait));
    ASSERT_TRUE(center.post("com.example.ping"));
    EXPECT_TRUE(test::pumpUntil([&] { return !heard.names().empty(); }, kChildWait));
    EXPECT_EQ(heard.names(), std::vector<std::string>{"com.example.pong"});
    EXPECT_EQ(child.waitForExit(kChildWait), 0);
}

// The child's side of the test above: answers one ping with a pong.
TEST(DarwinNotificationChild, Echoes) {
    const char* dir = std::getenv(kChildDirectoryVariable);
    if (!dir) GTEST_SKIP() << "runs only as the child of ChildAnswersTheParent";
    DarwinNotificationCenter center(dir);
    std::atomic<bool> pinged = false;
    ASSERT_NE(center.addObserver("com.example.ping", DispatchQueue::create("child"),
                                 [&](const std::string&) { pinged = true; }),
              0u);
    std::printf("listening\n");
    std::fflush(stdout);
    ASSERT_TRUE(test::pumpUntil([&] { return pinged.load(); }, kChildWait));
    EXPECT_TRUE(center.post("com.example.pong"));
}

TEST_F(DarwinNotificationCenterTest, ObserversHearTheirNamesUntilRemoved) {
    DarwinNotificationCenter center(directory());
    DarwinNotificationCenter other(directory());  // another process, as far as the sockets go
    Heard a, b;
    const auto tokenA = center.addObserver("a", queue_, a.block());
    other.addObserver("b", queue_, b.block());
    ASSERT_TRUE(other.post("a"));
    ASSERT_TRUE(center.post("b"));
    ASSERT_TRUE(test::pumpUntil([&] { return !a.names().empty() && !b.names().empty(); }));
    center.removeObserver(tokenA);
    ASSERT_TRUE(center.post("a"));
    ASSERT_TRUE(center.post("b"));
    ASSERT_TRUE(test::pumpUntil([&] { return b.names().size() == 2; }));
    queue_->sync([] {});
    EXPECT_EQ(a.names(), std::vector<std::string>{"a"});
    EXPECT_EQ(b.names(), (std::vector<std::string>{"b", "b"}));
}

// An observer's owner removes it on the way out: a delivery already waiting on the observer's
// queue then must not run into what the owner freed.
TEST_F(DarwinNotificationCenterTest, ADeliveryWaitingOnTheQueueIsDroppedWithItsObserver) {
    for (const bool destroyCentre : {false, true}) {
        SCOPED_TRACE(destroyCentre ? "centre destroyed" : "observer removed");
        auto center = std::make_unique<DarwinNotificationCenter>(directory());
        std::promise<void> release;
        queue_->async([held = release.get_future().share()] { held.wait_for(std::chrono::seconds(60)); });
        Heard removed, witness;
        const auto token = center->addObserver("gone", queue_, removed.block());
        // Registered after it: once this one hears the name, the first delivery is queued too.
        center->addObserver("gone", DispatchQueue::create("notify-witness"), witness.block());
        ASSERT_TRUE(center->post("gone"));
        ASSERT_TRUE(test::pumpUntil([&] { return !witness.names().empty(); }));
        if (destroyCentre) {
            center.reset();
        } else {
            center->removeObserver(token);
        }
        release.set_value();
        queue_->sync([] {});
        EXPECT_TRUE(removed.names().empty());
    }
}

// A name posted over and over while its observer's queue is busy waits there as one delivery, not
// one per post: a flood from another process must not grow the queue without bound. A post after
// that delivery has started is heard again.
TEST_F(DarwinNotificationCenterTest, RepeatedPostsWaitingOnABusyQueueCoalesce) {
    DarwinNotificationCenter center(directory());
    std::promise<void> release;
    queue_->async([held = release.get_future().share()] { held.wait_for(std::chrono::seconds(60)); });
    Heard flooded, witness;
    ASSERT_NE(center.addObserver("flood", queue_, flooded.block()), 0u);
    ASSERT_NE(center.addObserver("mark", DispatchQueue::create("notify-witness"), witness.block()), 0u);
    // In rounds, as a listener's socket holds only a few datagrams; once the mark is heard, every
    // post before it has been read.
    constexpr std::size_t kRounds = 20;
    for (std::size_t round = 1; round <= kRounds; ++round) {
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(center.post("flood"));
        ASSERT_TRUE(center.post("mark"));
        ASSERT_TRUE(test::pumpUntil([&] { return witness.names().size() == round; }));
    }
    release.set_value();
    queue_->sync([] {});
    EXPECT_EQ(flooded.names(), std::vector<std::string>{"flood"});
    ASSERT_TRUE(center.post("flood"));
    EXPECT_TRUE(test::pumpUntil([&] { return flooded.names().size() == 2; }));
}

TEST_F(DarwinNotificationCenterTest, DeadListenerIsSkippedAndRemoved) {
    DarwinNotificationCenter center(directory());
    Heard heard;
    center.addObserver("x", queue_, heard.block());
    // A socket file whose process is gone: bound, then closed.
    const std::string dead = directory() + "/99999-0.sock";
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, dead.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(dead));
    ASSERT_TRUE(center.post("x"));
    EXPECT_TRUE(test::pumpUntil([&] { return heard.names().size() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(center.post(""));
}

// A directory someone else made first, or can write to, would let them hear the names or remove
// the sockets: the centre neither listens nor posts there.
TEST_F(DarwinNotificationCenterTest, ADirectoryOthersCouldWriteIsNotUsed) {
    const std::string mine = home_.path() + "/mine";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    const auto madeWithMode = [](mode_t mode) {
        return [mode](const std::string& d) {
            ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(d.c_str(), mode), 0);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool needsRoot = false;  // to give a directory away
    };
    const Case cases[] = {
        {"world-writable", madeWithMode(0777)},
        {"group-writable", madeWithMode(0770)},
        {"a link to a private one", [&](const std::string& d) { ASSERT_EQ(::symlink(mine.c_str(), d.c_str()), 0); }},
        {"another user's",
         [](const std::string& d) {
             ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const std::string directory = home_.path() + "/" + c.name;
        c.make(directory);
        DarwinNotificationCenter center(directory);
        Heard heard;
        EXPECT_EQ(center.addObserver("x", queue_, heard.block()), 0u);
        EXPECT_FALSE(center.post("x"));
        EXPECT_TRUE(std::filesystem::is_empty(directory));
    }
    EXPECT_TRUE(std::filesystem::is_empty(mine));
}

} // namespace
} // namespace pf
