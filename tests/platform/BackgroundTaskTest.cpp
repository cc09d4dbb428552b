/*
 * Checks that work runs away from the main thread and that its completion runs on the main loop,
 * or on a loop passed in. The tests wait by running the main loop until the completion has left
 * its mark.
 */
#include "platform/device/BackgroundTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/support/RunUntil.h"

namespace pf {
namespace {

TEST(BackgroundTask, WorkRunsOffMainAndItsResultReachesTheCompletionOnMain) {
    // Both flags start at the failing value, so a callback that never sets them cannot pass.
    std::atomic<bool> workOnMain{true};
    bool completionOnMain = false;
    std::unique_ptr<std::string> result;  // a move-only result travels too
    BackgroundTask::run(
        [&] {
            workOnMain = RunLoop::isMainThread();
            return std::make_unique<std::string>("decoded");
        },
        [&](std::unique_ptr<std::string> r) {
            completionOnMain = RunLoop::isMainThread();
            result = std::move(r);
        });
    EXPECT_TRUE(test::runUntil([&] { return result != nullptr; }));
    EXPECT_FALSE(workOnMain);
    EXPECT_TRUE(completionOnMain);
    EXPECT_EQ(*result, "decoded");
}

TEST(BackgroundTask, VoidWorkCompletesOnTheChosenLoop) {
    RunLoopThread thread("test.bg");
    std::atomic<bool> worked{false};
    std::atomic<bool> completedThere{false};
    std::atomic<bool> done{false};
    BackgroundTask::run([&] { worked = true; },
                        [&] {
                            // Also requires that the work came first. done is set last, so the
                            // other results are ready once it is seen.
                            completedThere = thread.loop().isCurrent() && worked;
                            done = true;
                            // The completion ran on another loop; this gives the waiting main loop
                            // something to wake for.
                            RunLoop::main().post([] {});
                        },
                        thread.loop());
    EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
    EXPECT_TRUE(completedThere);
}

} // namespace
} // namespace pf
