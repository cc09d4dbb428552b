// The test helper that plays trevlin through a pipe: lines sent before the app has opened
// its end of the pipe still reach it, however early the test quits.
#include <gtest/gtest.h>

#include <string>

#include "tests/apps/PipedApp.h"
#include "tests/support/TempHome.h"

namespace {

TEST(PipedApp, LinesSentAtOnceReachTheApp) {
    pf::test::TempHome home;
    pf::test::PipedApp app(home.path(), {});
    app.send("wait 0\n");
    const auto [out, status] = app.quit();
    EXPECT_EQ(status, 0) << out;
    const auto waited = out.find("> wait 0");
    EXPECT_NE(waited, std::string::npos) << out;
    EXPECT_NE(out.find("> quit", waited), std::string::npos) << out;
}

} // namespace
