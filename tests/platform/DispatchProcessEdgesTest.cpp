// Dispatch at the edges of a process: in the destructors of statics, after the thread's own
// objects are gone, and in the child of a fork.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"
#include "tests/support/ThreadEvent.h"

namespace pf {
namespace {

constexpr const char* kChildVariable = "TREVLIN_DISPATCH_AT_EXIT_CHILD";

void say(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

// Syncs onto a serial queue, and a queue that targets it, once the process is exiting.
struct SyncsAtExit {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("com.trevlin.at-exit");
    std::shared_ptr<DispatchQueue> inner = DispatchQueue::create("com.trevlin.at-exit.inner", queue);
    ~SyncsAtExit() {
        std::string seen;
        inner->sync([&] {
            seen = std::string(DispatchQueue::currentLabel()) + (queue->isCurrent() ? " within its target" : "");
        });
        say("synced on " + seen);
        say(std::string("after: ") + (DispatchQueue::currentLabel() ? DispatchQueue::currentLabel() : "no label"));
    }
};

TEST(DispatchAtExitChildProcess, SyncFromAStaticDestructor) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of SyncFromAStaticDestructorRuns";
    static SyncsAtExit syncs;
    // The thread's own bookkeeping is in use before it is torn down at exit.
    syncs.inner->sync([] {});
    DispatchQueue::getGlobalQueue()->sync([] {});
}

TEST(DispatchAtExit, SyncFromAStaticDestructorRuns) {
    const test::ScopedEnv asChild(kChildVariable, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchAtExitChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("synced on com.trevlin.at-exit.inner within its target\nafter: no label\n"), std::string::npos)
        << *output;
}

// Made before the dispatch runtime starts, so torn down after its threads have stopped.
struct UsesAQueueAfterTheRuntimeStops {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("com.trevlin.after-stop");
    ~UsesAQueueAfterTheRuntimeStops() {
        queue->async([] { say("dropped work ran"); });
        queue->sync([] {});
        say("synced");
    }
};

TEST(DispatchAfterStopChildProcess, AsyncThenSyncFromAStaticDestructor) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of AsyncThenSyncFromAStaticDestructorReturns";
    static UsesAQueueAfterTheRuntimeStops late;
    const auto ran = std::make_shared<DispatchSemaphore>();
    DispatchQueue::getGlobalQueue()->async([ran] { ran->signal(); });
    ASSERT_TRUE(ran->wait(60));
}

// The stopped pool drops the queue's turn; the queue must not stay held by it.
TEST(DispatchAtExit, AsyncThenSyncFromAStaticDestructorReturns) {
    const test::ScopedEnv asChild(kChildVariable, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchAfterStopChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(20));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(20)), std::optional<int>(0));
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("synced\n"), std::string::npos) << *output;
    EXPECT_EQ(output->find("dropped work ran"), std::string::npos) << *output;
}

constexpr const char* kLinesVariable = "TREVLIN_DISPATCH_LINES_FILE";
constexpr int kQueuedLines = 100;  // well past what one turn of a serial queue runs

constexpr auto kEventLimit = std::chrono::seconds(60);  // only reached when something is broken

// A line appended to a file once: by its block, or, should the queue drop the block unrun, by
// the one that drops it through a sync onto the queue, as a caller told its write was taken.
struct QueuedLine {
    QueuedLine(std::shared_ptr<DispatchQueue> onto, int file, std::string line)
        : queue(std::move(onto)), fd(file), text(std::move(line)) {}
    QueuedLine(const QueuedLine&) = delete;
    QueuedLine& operator=(const QueuedLine&) = delete;

    std::shared_ptr<DispatchQueue> queue;
    const int fd;
    std::string text;
    bool written = false;
    void write() {
        written = true;
        const std::string line = text + "\n";
        ssize_t n = ::write(fd, line.data(), line.size());
        (void)n;
    }
    ~QueuedLine() {
        if (written) return;
        try {
            queue->sync([this] { write(); });
        } catch (const std::exception& e) {
            text += " dropped, its sync threw: " + std::string(e.what());
            write();
        }
    }
};

// Holds the queue's drain on a worker until the pools stop at exit, with more queued behind it
// than the drain runs before it hands its turn back, which the stopped pool drops.
TEST(DispatchDrainAtExitChildProcess, QueueLinesBehindARunningDrain) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of WorkQueuedBehindADrainIsWrittenOnce";
    const int fd = ::open(std::getenv(kLinesVariable), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto queue = DispatchQueue::create("com.trevlin.drain-at-exit");
    auto marked = std::make_shared<pf::test::ThreadEvent>();
    auto workerEnded = std::make_shared<pf::test::ThreadEvent>();
    auto holding = std::make_shared<pf::test::ThreadEvent>();
    queue->async([marked, workerEnded, holding] {
        // Runs on another worker of the pool, which then idles until the pools stop.
        DispatchQueue::getGlobalQueue()->async([marked, workerEnded] {
            pf::test::signalAtThreadEnd(workerEnded);
            marked->signal();
        });
        if (!marked->wait(kEventLimit)) say("no second worker");
        holding->signal();
        if (!workerEnded->wait(kEventLimit)) say("the pools did not stop");
    });
    for (int i = 1; i <= kQueuedLines; ++i) {
        auto line = std::make_shared<QueuedLine>(queue, fd, "line " + std::to_string(i));
        queue->async([line] { line->write(); });
    }
    ASSERT_TRUE(holding->wait(kEventLimit));
}

TEST(DispatchAtExit, WorkQueuedBehindADrainIsWrittenOnce) {
    const test::TempHome home;
    const std::string path = home.path() + "/lines";
    const test::ScopedEnv asChild(kChildVariable, "1");
    const test::ScopedEnv linesFile(kLinesVariable, path.c_str());
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchDrainAtExitChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->find("did not"), std::string::npos) << *output;
    EXPECT_EQ(output->find("no second"), std::string::npos) << *output;
    std::string expected;
    for (int i = 1; i <= kQueuedLines; ++i) expected += "line " + std::to_string(i) + "\n";
    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), expected);
}

constexpr const char* kKindVariable = "TREVLIN_DISPATCH_AT_EXIT_KIND";
// Per child of a table: a hung child costs twice this, and every row must fit in the test's time.
constexpr auto kRowLimit = std::chrono::seconds(12);

// Made before the dispatch runtime starts, so torn down after its threads have stopped: what it
// queues then is dropped unrun, and its waits without a time-out must still end.
struct WaitsForDroppedWorkAtExit {
    std::string kind = std::getenv(kKindVariable);
    std::shared_ptr<DispatchQueue> serial = DispatchQueue::create("com.trevlin.dropped-member");
    ~WaitsForDroppedWorkAtExit() {
        if (kind == "operation") {
            OperationQueue queue("com.trevlin.dropped-operation");
            auto operation = std::make_shared<BlockOperation>([] { say("dropped work ran"); });
            operation->setCompletionBlock([] { say("completion ran"); });
            queue.addOperation(operation);
            operation->waitUntilFinished();
            queue.waitUntilAllOperationsAreFinished();
            say(std::string("operation finished") + (operation->isCancelled() ? ", cancelled" : ""));
            return;
        }
        DispatchGroup group;
        const auto& onto = kind == "main"     ? DispatchQueue::main()
                           : kind == "global" ? DispatchQueue::getGlobalQueue()
                                              : serial;
        group.async(onto, [] { say("dropped work ran"); });
        group.wait();
        say("group empty");
    }
};

TEST(DispatchDroppedAtExitChildProcess, WaitForWorkQueuedAfterTheRuntimeStops) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of WaitsForDroppedWorkEnd";
    static WaitsForDroppedWorkAtExit waits;
    const auto ran = std::make_shared<DispatchSemaphore>();
    DispatchQueue::getGlobalQueue()->async([ran] { ran->signal(); });
    ASSERT_TRUE(ran->wait(60));
}

// A group member or an operation dropped unrun (the main queue's too, whose loop does not run
// again) still ends, or whoever waits for it at exit waits for good.
TEST(DispatchAtExit, WaitsForDroppedWorkEnd) {
    const struct {
        const char* kind;
        const char* ended;
    } cases[] = {
        {"global", "group empty\n"},
        {"serial", "group empty\n"},
        {"main", "group empty\n"},
        {"operation", "operation finished, cancelled\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const test::ScopedEnv asChild(kChildVariable, "1");
        const test::ScopedEnv kind(kKindVariable, c.kind);
        test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchDroppedAtExitChildProcess.*"},
                                 test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
        const auto output = child.readToEnd(test::ChildProcess::Stream::Out, kRowLimit);
        EXPECT_EQ(child.waitForExit(kRowLimit), std::optional<int>(0));
        EXPECT_TRUE(output);
        if (!output) continue;
        EXPECT_NE(output->find(c.ended), std::string::npos) << *output;
        EXPECT_EQ(output->find("dropped work ran"), std::string::npos) << *output;
        EXPECT_EQ(output->find("completion ran"), std::string::npos) << *output;
    }
}

// Made before the dispatch runtime starts, so torn down after it stopped: what it dropped must
// not run on a later pass of the main loop.
struct RunsTheMainLoopAtExit {
    ~RunsTheMainLoopAtExit() {
        RunLoop::main().runOnce();
        say("main loop ran once");
    }
};

// A worker waits in a sync onto the main queue, or onto a serial queue on it (directly or through
// another) whose turn waits on the main loop, or for a call on the main thread, as the process exits
// without running that loop again.
TEST(DispatchMainAtExitChildProcess, SyncOntoTheMainQueueFromAWorker) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of WorkerSyncOntoTheMainQueueEnds";
    static RunsTheMainLoopAtExit runsTheLoop;
    const std::string kind = std::getenv(kKindVariable);
    auto onto = kind == "main" ? DispatchQueue::main()
                               : DispatchQueue::create("com.trevlin.on-main", DispatchQueue::main());
    if (kind == "nested") onto = DispatchQueue::create("com.trevlin.on-main.inner", onto);
    if (kind != "main") onto->async([] { say("dropped work ran"); });
    auto syncing = std::make_shared<pf::test::ThreadEvent>();
    DispatchQueue::getGlobalQueue()->async([onto, syncing, perform = kind == "perform"] {
        syncing->signal();
        const auto block = [] { say(RunLoop::isMainThread() ? "sync block ran on the main thread" : "sync block ran off it"); };
        if (perform) {
            RunLoop::performOnMainThreadAndWait(block);
        } else {
            onto->sync(block);
        }
        say("sync returned");
    });
    ASSERT_TRUE(syncing->wait(kEventLimit));
}

TEST(DispatchAtExit, WorkerSyncOntoTheMainQueueEnds) {
    for (const char* kind : {"main", "serial", "nested", "perform"}) {
        SCOPED_TRACE(kind);
        const test::ScopedEnv asChild(kChildVariable, "1");
        const test::ScopedEnv kindOf(kKindVariable, kind);
        test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchMainAtExitChildProcess.*"},
                                 test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
        const auto output = child.readToEnd(test::ChildProcess::Stream::Out, kRowLimit);
        EXPECT_EQ(child.waitForExit(kRowLimit), std::optional<int>(0));
        EXPECT_TRUE(output);
        if (!output) continue;
        EXPECT_NE(output->find("sync returned\n"), std::string::npos) << *output;
        EXPECT_NE(output->find("main loop ran once\n"), std::string::npos) << *output;
        EXPECT_EQ(output->find("sync block ran"), std::string::npos) << *output;
        EXPECT_EQ(output->find("dropped work ran"), std::string::npos) << *output;
    }
}

// Made before the dispatch runtime starts, so torn down after its threads have stopped.
struct SaysWhenTornDown {
    ~SaysWhenTornDown() { say("statics torn down"); }
};

// A pool worker ends the process while other workers of its pool idle and another pool has one
// busy: the stopping pools must not join the thread that stops them.
TEST(DispatchExitOnAWorkerChildProcess, ExitFromAWorker) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of ExitFromAWorkerEnds";
    static SaysWhenTornDown tornDown;
    auto idle = std::make_shared<pf::test::ThreadEvent>();
    DispatchQueue::getGlobalQueue()->async([idle] { idle->signal(); });
    ASSERT_TRUE(idle->wait(kEventLimit));
    auto busy = std::make_shared<pf::test::ThreadEvent>();
    DispatchQueue::getGlobalQueue(DispatchPriority::Low)->async([busy] { busy->signal(); });
    ASSERT_TRUE(busy->wait(kEventLimit));
    DispatchQueue::create("com.trevlin.exits")->async([] {
        say("exiting");
        std::exit(0);
    });
    // The process ends under this wait.
    pf::test::ThreadEvent never;
    EXPECT_TRUE(never.wait(kEventLimit));
    say("exit did not happen");
}

TEST(DispatchAtExit, ExitFromAWorkerEnds) {
    const test::ScopedEnv asChild(kChildVariable, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchExitOnAWorkerChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("exiting\nstatics torn down\n"), std::string::npos) << *output;
}

// Leaves a line queued on a serial queue on the main queue, whose loop does not run again: the
// exit drops it, and the line's own sync onto the queue, from the thread that drops it, writes it.
TEST(DispatchMainDrainAtExitChildProcess, QueueALineOnAQueueOnTheMainQueue) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of WorkQueuedOnTheMainQueueIsWrittenOnce";
    const int fd = ::open(std::getenv(kLinesVariable), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto queue = DispatchQueue::create("com.trevlin.line-on-main", DispatchQueue::main());
    auto line = std::make_shared<QueuedLine>(queue, fd, "line 1");
    queue->async([line] { line->write(); });
    const auto ran = std::make_shared<DispatchSemaphore>();
    DispatchQueue::getGlobalQueue()->async([ran] { ran->signal(); });
    ASSERT_TRUE(ran->wait(60));
}

TEST(DispatchAtExit, WorkQueuedOnTheMainQueueIsWrittenOnce) {
    const test::TempHome home;
    const std::string path = home.path() + "/lines";
    const test::ScopedEnv asChild(kChildVariable, "1");
    const test::ScopedEnv linesFile(kLinesVariable, path.c_str());
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=DispatchMainDrainAtExitChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, kRowLimit);
    EXPECT_EQ(child.waitForExit(kRowLimit), std::optional<int>(0));
    EXPECT_TRUE(output);
    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), "line 1\n");
}

// The child's one thread, whichever thread forked, is its main thread: the main queue's work
// runs there, however the parent's threads had answered before.
TEST(RunLoopFork, TheForkingThreadIsTheChildsMainThread) {
    RunLoop::main();
    for (const bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "forked on a worker thread" : "forked on the main thread");
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        pid_t child = -1;
        bool parentSideIsMain = false;
        const auto forkAndAsk = [&] {
            parentSideIsMain = RunLoop::isMainThread();  // known to this thread before the fork
            child = ::fork();
            if (child != 0) return;
            const char main = RunLoop::isMainThread() && RunLoop::main().isCurrent() &&
                                      DispatchQueue::current() == DispatchQueue::main()
                                  ? 'm'
                                  : 'o';
            ssize_t written = ::write(answer[1], &main, 1);
            ::_exit(written == 1 ? 0 : 1);
        };
        if (fromWorker) {
            std::thread(forkAndAsk).join();
        } else {
            forkAndAsk();
        }
        ASSERT_GT(child, 0);
        ::close(answer[1]);
        char main = 0;
        EXPECT_EQ(::read(answer[0], &main, 1), 1);  // or end of file, should the child die
        ::close(answer[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(main, 'm');
        EXPECT_EQ(parentSideIsMain, !fromWorker);
    }
    EXPECT_TRUE(RunLoop::isMainThread()) << "the parent's own answer stays";
}

} // namespace
} // namespace pf
