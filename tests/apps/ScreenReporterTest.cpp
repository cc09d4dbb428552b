#include "apps/host/ScreenReporter.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"

namespace trevlin::host {
namespace {

// A reporter over one probe whose text the test sets, counting how often it is read.
struct WatchedScreen {
    WatchedScreen() : reporter(out, {{"status", [this] { ++reads; return text; }}}, [] {
                                    return std::vector<std::shared_ptr<pf::AlertView>>{};
                                }) {}
    std::ostringstream out;
    std::string text = "idle";
    int reads = 0;
    ScreenReporter reporter;
};

TEST(ScreenReporterTest, AChangeMadeOnTheMainLoopIsToldAfterItsPassAndARestingLoopReadsNothing) {
    WatchedScreen screen;
    screen.reporter.start();
    EXPECT_NE(screen.out.str().find("status: idle"), std::string::npos) << screen.out.str();

    pf::RunLoop::main().post([&] { screen.text = "connected"; });
    EXPECT_TRUE(pf::RunLoop::main().runOnce());
    EXPECT_NE(screen.out.str().find("status: connected"), std::string::npos) << screen.out.str();

    // A pass with nothing to run: the probe is not read.
    const int reads = screen.reads;
    EXPECT_FALSE(pf::RunLoop::main().runOnce());
    EXPECT_EQ(screen.reads, reads);
}

TEST(ScreenReporterTest, AReporterGoneNoLongerWatchesTheLoop) {
    bool ran = false;
    {
        WatchedScreen screen;
        screen.reporter.start();
    }
    pf::RunLoop::main().post([&] { ran = true; });
    EXPECT_TRUE(pf::RunLoop::main().runOnce());
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace trevlin::host
