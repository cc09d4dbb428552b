/*
 * Checks a run loop from four sides: calls posted to it, descriptors it watches, calls delayed
 * under a clock the test moves, and loops owned by other threads. The test bodies run on the main
 * thread and turn the main loop by hand, with runOnce(), test::runUntil() or the clock's
 * advance(), so nothing queued there runs until a test lets it. The main loop is one object shared
 * by the tests in the process, which is why they run, cancel or remove what they put on it. Where
 * another thread sets a flag, it also posts an empty call to the main loop, so the waiting side
 * wakes and looks at the flag.
 */
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoopWatch.h"
#include "platform/values/Exception.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"

namespace pf {
namespace {

using namespace std::chrono_literals;

TEST(RunLoop, MainLoopBelongsToTheInitialThread) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    EXPECT_TRUE(RunLoop::main().isCurrent());
    // Starts as true, the wrong answer, so the check below passes only if the thread really stored
    // false. Both locals can be plain because join() comes before they are read.
    bool otherIsMain = true;
    RunLoop* otherLoop = nullptr;
    std::thread([&] {
        otherIsMain = RunLoop::isMainThread();
        otherLoop = &RunLoop::current();
    }).join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_NE(otherLoop, &RunLoop::main());
}

TEST(RunLoop, PostedCallsRunLaterInOrder) {
    std::vector<int> ran;
    auto& loop = RunLoop::main();
    loop.post([&] {
        ran.push_back(1);
        loop.post([&] { ran.push_back(3); });  // queued during a pass: a later pass
    });
    loop.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    // The result tells whether the pass ran anything: true for the pass with 1 and 2, true for the
    // one with 3, then false once the queue is empty.
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(loop.runOnce());
}

// A call that runs the loop itself (the app host's script waits this way) must not hold
// back the calls queued behind it: they may be what it waits for.
TEST(RunLoop, ANestedPassRunsTheCallsQueuedBehindTheCallRunningIt) {
    auto& loop = RunLoop::main();
    bool behind = false;
    bool sawBehind = false;
    loop.post([&] {
        // The 5 s limit makes a held-back call fail the test instead of hanging it: the nested
        // pass would come back with false, the while would end and `sawBehind` would stay false.
        while (!behind && loop.runOnce(std::chrono::seconds(5))) {}
        sawBehind = behind;
    });
    loop.post([&] { behind = true; });
    EXPECT_TRUE(loop.runOnce());
    EXPECT_TRUE(sawBehind);
    // The nested pass already ran the second call, so nothing may be left over to run twice.
    EXPECT_FALSE(loop.runOnce());
}

// The loop's own thread queues work without waking the loop through its eventfd: the next
// pass must still see that work before it goes to sleep.
TEST(RunLoop, WorkQueuedOnTheLoopsOwnThreadIsNotSleptThrough) {
    auto& loop = RunLoop::main();
    auto owner = std::make_shared<int>(0);
    bool posted = false;
    bool delayed = false;
    // Both kinds of work are queued from inside a pass, so that they are added on the loop's own
    // thread: one due at once, one after 20 ms.
    loop.post([&] {
        loop.post([&] { posted = true; });
        loop.performAfter(0.02, owner, "soon", [&] { delayed = true; });
    });
    ASSERT_TRUE(loop.runOnce());
    // Elapsed time is measured because a pass that slept its whole 5 s and only then found the
    // work could still return true. The bound of 2 s lies well above the 20 ms timer and well
    // below that sleep.
    const auto start = std::chrono::steady_clock::now();
    while (!(posted && delayed)) ASSERT_TRUE(loop.runOnce(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(RunLoop, StopEndsRunAndRunUntilReportsWhy) {
    auto& loop = RunLoop::main();
    loop.post([&] { loop.stop(); });
    loop.run();  // returns, or the test times out
    loop.post([&] { loop.stop(); });
    // True means stopped, false below means the deadline passed. The stop has to arrive long
    // before the 60 s are over.
    EXPECT_TRUE(loop.runUntil(Clock::uptime() + 60));
    const TimeInterval deadline = Clock::uptime() + 0.02;
    // Also shows that a stop is used up by the run it ends: if the earlier one lingered, this
    // would return true at once.
    EXPECT_FALSE(loop.runUntil(deadline));
    EXPECT_GE(Clock::uptime(), deadline);
}

// Several threads post many calls each: every call runs once, each poster's in its order.
TEST(RunLoop, CrossThreadPostStormLosesNothingAndKeepsOrderPerPoster) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    // `seen` and `total` need no lock, since only calls run by the main loop change them and only
    // the main thread reads them. The posting threads touch neither.
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // `t` and `i` are copied because both loop variables have moved on, or are gone,
                // by the time the main loop runs the call.
                RunLoop::main().post([&, t, i] {
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    EXPECT_TRUE(test::runUntil([&] { return total == kThreads * kPerThread; }, 30s));
    for (auto& p : posters) p.join();
    // One more pass after the posters have finished gives a call queued twice the chance to run,
    // which would push the total above 4 * 5000 = 20000.
    RunLoop::main().runOnce();
    EXPECT_EQ(total, kThreads * kPerThread);
    for (const auto& calls : seen) {
        ASSERT_EQ(calls.size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(calls[i], i);
    }
}

// Nobody turns the main loop here, so a version that queued the call and waited for it would never
// return.
TEST(RunLoop, PerformOnMainThreadAndWaitRunsInlineOnMain) {
    bool ran = false;
    RunLoop::performOnMainThreadAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(RunLoop, PerformOnMainThreadAndWaitBlocksAnotherThreadUntilDone) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::thread caller([&] {
        RunLoop::performOnMainThreadAndWait([&] { ranOnMain = RunLoop::isMainThread(); });
        // Copied on the waiting thread straight after the wait ends, so it is true only if the
        // call had finished on the main thread by then.
        ranBeforeReturn = ranOnMain.load();
        returned = true;
        RunLoop::main().post([] {});  // wakes the main loop to see `returned`
    });
    // The main thread has to turn its loop before it joins: the caller is blocked until the loop
    // runs its call, so joining first would leave each waiting for the other.
    EXPECT_TRUE(test::runUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(ranBeforeReturn);
}

// What the call throws on the main thread reaches the waiting caller, not the main loop.
TEST(RunLoop, PerformOnMainThreadAndWaitPassesOnWhatTheCallThrows) {
    std::atomic<bool> returned{false};
    std::string caught;
    std::thread caller([&] {
        try {
            RunLoop::performOnMainThreadAndWait([] { throw std::runtime_error("refused on main"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        returned = true;
        RunLoop::main().post([] {});  // wakes the main loop to see `returned`
    });
    EXPECT_TRUE(test::runUntil([&] { return returned.load(); }));
    caller.join();
    // The plain string is written by the other thread and read only after join(), which orders the
    // two.
    EXPECT_EQ(caught, "refused on main");
}

// Gives each test a fresh pipe, with fds_[0] to read from and fds_[1] to write to. Tests remove
// their sources before they end, because TearDown closes the descriptors while the main loop lives
// on.
class FdSource : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    void writeByte() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
    int fds_[2]{};
};

TEST_F(FdSource, ReadSourceFiresOnReadabilityAndCanRemoveItselfFromItsCallback) {
    auto& loop = RunLoop::main();
    int calls = 0;
    // Declared ahead of addSource() because the callback captures it by reference and needs the
    // value that addSource() returns. The callback first runs in a later pass, when the id has
    // been stored.
    RunLoop::SourceId id = 0;
    id = loop.addSource(fds_[0], RunLoop::FdEvent::Read, [&] {
        ++calls;
        char c;
        ASSERT_EQ(read(fds_[0], &c, 1), 1);
        loop.removeSource(id);
    });
    EXPECT_FALSE(loop.runOnce());
    writeByte();
    EXPECT_TRUE(test::runUntil([&] { return calls == 1; }));
    writeByte();
    loop.runOnce();  // the byte is already there: a live source would fire in this pass
    EXPECT_EQ(calls, 1);
}

TEST_F(FdSource, ReadAndWriteSourcesShareAnFdAndRemovingOneKeepsTheOther) {
    // A socket is used because one descriptor must be both readable and writable, which a pipe's
    // end is not. With nothing sent yet it is already writable, so the write source fires first
    // and without help.
    int sock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
    auto& loop = RunLoop::main();
    int reads = 0, writes = 0;
    auto w = loop.addSource(sock[0], RunLoop::FdEvent::Write, [&] { ++writes; });
    auto r = loop.addSource(sock[0], RunLoop::FdEvent::Read, [&] {
        char c;
        ASSERT_EQ(read(sock[0], &c, 1), 1);
        ++reads;
    });
    EXPECT_TRUE(test::runUntil([&] { return writes > 0; }));
    loop.removeSource(w);
    ASSERT_EQ(write(sock[1], "y", 1), 1);
    // Taken after the removal, so the passes that deliver the byte to the read source must leave
    // the count exactly here.
    const int writesBefore = writes;
    EXPECT_TRUE(test::runUntil([&] { return reads == 1; }));
    EXPECT_EQ(writes, writesBefore);
    loop.removeSource(r);
    close(sock[0]);
    close(sock[1]);
}

TEST_F(FdSource, UnwatchableFdsAndDoubleSourcesAreRefused) {
    auto& loop = RunLoop::main();
    EXPECT_THROW(loop.addSource(-1, RunLoop::FdEvent::Read, [] {}), Exception);
    auto id = loop.addSource(fds_[0], RunLoop::FdEvent::Read, [] {});
    // Refused for having the same descriptor and the same event; a Read and a Write source on one
    // descriptor may stand side by side, as the test above shows.
    EXPECT_THROW(loop.addSource(fds_[0], RunLoop::FdEvent::Read, [] {}), Exception);
    loop.removeSource(id);
}

TEST(RunLoopThread, RunsItsOwnLoopOnItsOwnThreadUntilDestroyed) {
    std::atomic<bool> ranOffMain{false};
    std::atomic<bool> done{false};
    {
        RunLoopThread thread("test.loop");
        EXPECT_FALSE(thread.loop().isCurrent());
        thread.loop().post([&] {
            // Stored before the post that leads to `done`, so once the main thread sees `done`
            // this value is final. The block's end then destroys the thread before the check.
            ranOffMain = !RunLoop::isMainThread() && RunLoop::current().isCurrent();
            RunLoop::main().post([&] { done = true; });
        });
        EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
    }
    EXPECT_TRUE(ranOffMain);
}

// The app's screen reporter sets the main loop's watcher on the main thread while the I/O
// loop runs passes of its own; only the main loop may look at it (ThreadSanitizer saw the
// other loops read it as it was set).
TEST(RunLoopThread, TheMainLoopsWatcherIsSetWhileAnotherLoopWorksAndRunsOnMainAlone) {
    std::atomic<bool> stop{false};
    std::atomic<int> offMainCalls{0};
    // A plain int will do for calls on the main thread; the other counter is atomic because a
    // wrong call would come from the busy thread.
    int mainCalls = 0;
    std::function<void()> again;
    auto thread = std::make_unique<RunLoopThread>("test.busy");
    RunLoop& busy = thread->loop();
    // Posts itself again on each run, which keeps the other loop in constant passes until `stop`
    // is set. It captures itself by reference, so it has to outlive the thread, which is reset
    // before the function ends.
    again = [&] {
        if (!stop) busy.post(again);
    };
    busy.post(again);
    constexpr int kPasses = 200;
    for (int i = 0; i < kPasses; ++i) {
        setMainLoopAfterWork([&] { RunLoop::isMainThread() ? ++mainCalls : ++offMainCalls; });
        // The empty call gives the pass some work, so runOnce() returns true and the watcher runs
        // once for it: 200 passes, 200 calls.
        RunLoop::main().post([] {});
        EXPECT_TRUE(RunLoop::main().runOnce());
        setMainLoopAfterWork({});
    }
    stop = true;
    thread.reset();
    EXPECT_EQ(mainCalls, kPasses);
    EXPECT_EQ(offMainCalls, 0);
}

// Set by the parent test in the child's environment. Without it the child's half skips itself, so
// an ordinary run of all tests does not use up the descriptors of the process they share.
constexpr const char* kNoDescriptorsChild = "TREVLIN_RUNLOOP_NO_DESCRIPTORS_CHILD";

TEST(RunLoopThreadChildProcess, WithoutDescriptorsLoopThrowsAndTheProcessGoesOn) {
    if (!std::getenv(kNoDescriptorsChild)) GTEST_SKIP() << "runs only as a child of RunLoopThread.WithoutDescriptors*";
    // UBSan checks a type through a pipe the first time it meets it, which fails without
    // descriptors and reads as a fault: meet the types here first.
    try {
        RunLoopThread("test.warm").loop();
        throw std::system_error(EMFILE, std::generic_category());
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EMFILE) << e.what();
    }
    {
        // Declared before the thread and so destroyed after it: the thread that never got a loop
        // must also shut down while no descriptor is free.
        const test::AllDescriptorsTaken taken;
        RunLoopThread thread("test.nofd");
        try {
            thread.loop();
            ADD_FAILURE() << "a loop without descriptors";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EMFILE) << e.what();
        }
        // The failure has to be reported on each request, not only to the first caller, and a
        // second request must not wait for a loop that will never come.
        EXPECT_THROW(thread.loop(), std::system_error) << "asked again";
    }
    // Once descriptors are free again a new thread gets its loop.
    std::atomic<bool> ran{false};
    {
        RunLoopThread thread("test.fd");
        thread.loop().post([&] {
            ran = true;
            RunLoop::main().post([] {});
        });
        EXPECT_TRUE(test::runUntil([&] { return ran.load(); }));
    }
}

TEST(RunLoopThread, WithoutDescriptorsTheCallerHearsOfItAndTheProcessGoesOn) {
    // Set before the child is started, so that the child inherits it. /proc/self/exe then runs
    // this same test binary, with a filter that picks the child's half alone.
    const test::ScopedEnv asChild(kNoDescriptorsChild, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=RunLoopThreadChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    // Output is read to its end before the exit is awaited, since a child that filled the pipe
    // would block on writing and never exit.
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // Exit code 0 is not enough: a skipped test, or a filter that matches nothing after a rename,
    // can end with 0 too. Only the OK line proves that the child's half ran and passed.
    EXPECT_NE(output->find("[       OK ] RunLoopThreadChildProcess.WithoutDescriptorsLoopThrowsAndTheProcessGoesOn"),
              std::string::npos)
        << *output;
}

// ---- delayed calls, under a manual clock ----

class DelayedCalls : public ::testing::Test {
protected:
    // Uptime starts at 1000 and moves only through advance(), so a call with delay 1 is due at
    // exactly 1001.
    ManualClock clock_{1000.0};
    RunLoop& loop_ = RunLoop::main();
    std::vector<std::string> ran_;
    // `name` and `argument` are what cancelPerforms() matches on; `label` is what shows up in
    // `ran_`, so calls with the same name can be told apart.
    void record(TimeInterval delay, const std::shared_ptr<int>& target, const std::string& name,
                const std::string& label, Value argument = {}) {
        loop_.performAfter(delay, target, name, [this, label] { ran_.push_back(label); }, argument);
    }
};

TEST_F(DelayedCalls, FireAtTheirOwnTimesInDeadlineOrderWhenTheClockAdvances) {
    auto target = std::make_shared<int>();
    std::vector<TimeInterval> times;
    for (TimeInterval delay : {3.0, 1.0, 2.0, 1.0}) {
        loop_.performAfter(delay, target, "tick", [&, delay] {
            times.push_back(Clock::uptime());
            ran_.push_back(std::to_string(static_cast<int>(delay)));
        });
    }
    clock_.advance(0.999);
    EXPECT_TRUE(ran_.empty());
    // One jump from 1000.999 to 1005.999 passes all four deadlines, yet each call must read its
    // own due time from the clock, not the time the jump ends at.
    clock_.advance(5);
    EXPECT_EQ(ran_, (std::vector<std::string>{"1", "1", "2", "3"}));
    EXPECT_EQ(times, (std::vector<TimeInterval>{1001.0, 1001.0, 1002.0, 1003.0}));
}

TEST_F(DelayedCalls, ZeroDelayNeverRunsInsideTheCallThatQueuedIt) {
    auto target = std::make_shared<int>();
    record(0, target, "now", "outer");
    EXPECT_TRUE(ran_.empty());
    loop_.performAfter(0, target, "chain", [&] {
        record(0, target, "now", "inner");
        EXPECT_EQ(ran_, (std::vector<std::string>{"outer"}));
    });
    // This pass runs "outer" and then the chain call, whose "inner" is due at once but queued
    // during the pass, so it waits for the next one.
    loop_.runOnce();
    EXPECT_EQ(ran_, (std::vector<std::string>{"outer"}));
    loop_.runOnce();
    EXPECT_EQ(ran_, (std::vector<std::string>{"outer", "inner"}));
}

// As a socket does: a call at 1001 queues its follow-up with delay 0, which the pass holds
// back; the clock must still stop at 1003 for the later call, and the follow-up runs there.
TEST_F(DelayedCalls, WorkHeldBackForTheNextPassDoesNotHideLaterDeadlines) {
    auto target = std::make_shared<int>();
    std::vector<std::pair<std::string, TimeInterval>> runs;
    const auto log = [&](const char* label) { runs.emplace_back(label, Clock::uptime()); };
    loop_.performAfter(1, target, "first", [&] {
        log("first");
        loop_.performAfter(0, target, "soon", [&] { log("follow-up"); });
    });
    loop_.performAfter(3, target, "later", [&] { log("later"); });
    clock_.advance(5);
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, TimeInterval>>{
                        {"first", 1001.0}, {"follow-up", 1003.0}, {"later", 1003.0}}));
}

// One way to cancel and the labels that must still run afterwards, in deadline order. The target
// is passed as a bare pointer because only its identity counts.
struct CancelCase {
    const char* what;
    std::function<void(RunLoop&, const void* a)> cancel;
    std::vector<std::string> survivors;
};

TEST_F(DelayedCalls, CancelByTargetByNameAndByArgument) {
    const std::vector<CancelCase> cases = {
        {"target", [](RunLoop& l, const void* a) { l.cancelPerforms(a); }, {"b.x1"}},
        {"target+name", [](RunLoop& l, const void* a) { l.cancelPerforms(a, "x"); }, {"a.y", "b.x1"}},
        {"target+name+argument", [](RunLoop& l, const void* a) { l.cancelPerforms(a, "x", Value(1)); },
         {"a.x2", "a.y", "b.x1"}},
        {"no match", [](RunLoop& l, const void* a) { l.cancelPerforms(a, "x", Value("1")); },
         {"a.x1", "a.x2", "a.y", "b.x1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ran_.clear();
        auto a = std::make_shared<int>();
        auto b = std::make_shared<int>();
        record(1, a, "x", "a.x1", 1);
        record(2, a, "x", "a.x2", 2);
        record(3, a, "y", "a.y");
        record(4, b, "x", "b.x1", 1);
        c.cancel(loop_, a.get());
        // Goes past the last deadline, 4 s, so a missing label means the call was cancelled and
        // not merely pending, and nothing is left queued for the next case.
        clock_.advance(10);
        EXPECT_EQ(ran_, c.survivors);
    }
}

TEST_F(DelayedCalls, CancelledFromAnEarlierCallInTheSamePassNeverRuns) {
    auto target = std::make_shared<int>();
    // Both calls are due at 1001 and this one was queued first. The second is therefore already
    // due when it is cancelled, and must still be dropped.
    loop_.performAfter(1, target, "first", [&] { loop_.cancelPerforms(target.get(), "second"); });
    record(1, target, "second", "second");
    clock_.advance(1);
    EXPECT_TRUE(ran_.empty());
}

TEST_F(DelayedCalls, StrongTargetIsKeptAliveWeakTargetIsNot) {
    auto strong = std::make_shared<int>(1);
    std::weak_ptr<int> watchStrong = strong;
    loop_.performAfter(5, strong, "keep", [&] { ran_.push_back("strong"); });
    // From here on the queued call holds the only strong reference.
    strong.reset();
    EXPECT_FALSE(watchStrong.expired());

    auto weak = std::make_shared<int>(2);
    loop_.performAfter(5, std::weak_ptr<int>(weak), "skip", [&] { ran_.push_back("weak"); });
    auto survivor = std::make_shared<int>(3);
    loop_.performAfter(5, std::weak_ptr<int>(survivor), "run", [&] { ran_.push_back("weak alive"); });
    // Dropped before the deadline, so the call named "skip" is passed over without running, while
    // "run", due at the same moment, still goes ahead.
    weak.reset();

    clock_.advance(5);
    EXPECT_EQ(ran_, (std::vector<std::string>{"strong", "weak alive"}));
    EXPECT_TRUE(watchStrong.expired());  // released once run
}

TEST_F(DelayedCalls, CancellingReleasesTheTarget) {
    auto target = std::make_shared<int>();
    std::weak_ptr<int> watch = target;
    loop_.performAfter(5, target, "x", [] {});
    // Kept for comparison only. The queued call still owns the object, so the address cannot pass
    // to another one before the cancel.
    const void* identity = target.get();
    target.reset();
    loop_.cancelPerforms(identity);
    EXPECT_TRUE(watch.expired());
}

TEST_F(DelayedCalls, LoopOnAnotherThreadFiresWhenTheClockAdvances) {
    RunLoopThread thread("test.delayed");
    auto target = std::make_shared<int>();
    std::atomic<bool> fired{false};
    // Queued from the main thread on another thread's loop. The advance below must reach that
    // loop, which may be asleep by then.
    thread.loop().performAfter(20, target, "loginTimedOut", [&] {
        fired = true;
        RunLoop::main().post([] {});
    });
    clock_.advance(20);
    EXPECT_TRUE(test::runUntil([&] { return fired.load(); }));
}

// A manual clock wakes another thread's loop only for a deadline of its own: a timer, or the
// end of a runUntil() that sleeps with no time-out meanwhile.
TEST_F(DelayedCalls, RunUntilOnAnotherThreadEndsWhenTheClockPassesItsDeadline) {
    RunLoopThread thread("test.until");
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    thread.loop().post([&] {
        // Read before the test may advance the clock, or the deadline would move with it.
        const auto deadline = Clock::uptime() + 5;
        waiting = true;
        RunLoop::main().post([] {});
        const bool stopped = RunLoop::current().runUntil(deadline);
        // Only a false result counts, so a runUntil() ended by a stop would leave the test waiting
        // and fail it.
        ended = !stopped;
        RunLoop::main().post([] {});
    });
    ASSERT_TRUE(test::runUntil([&] { return waiting.load(); }));
    // The deadline is 1000 + 5 = 1005. The first step, to 1002, falls short of it; the second
    // lands exactly on it, which has to be enough.
    clock_.advance(2);
    clock_.advance(3);
    EXPECT_TRUE(test::runUntil([&] { return ended.load(); }));
}

} // namespace
} // namespace pf
