// The shipped app quitting right after its start: the analytics report it holds back until
// the start settles goes out as it ends, and the server's answer must still count, or the
// next launch sends the same report again and the server counts it twice.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;

TEST(TrevlinQuitUploadsTest, AReportAnsweredWhileTheAppEndsIsNotSentAgainByTheNextRun) {
    pf::test::ReportServer server;
    server.route("/report", {{}});
    pf::test::TempHome home;
    pf::test::rememberNobody();
    const std::string script = home.path() + "/script";
    std::ofstream(script) << "wait 0.1\n";
    const auto run = [&] {
        ChildProcess app({TREVLIN_APP, "--home", home.path(), "--analytics-server", server.url("/report"),
                          "--ca-file", server.caFile(), "--script", script},
                         ChildProcess::Output::Discard, ChildProcess::Output::Discard);
        return app.waitForExit(60s).value_or(-1);
    };

    ASSERT_EQ(run(), 0);
    const auto first = server.waitFor("/report", 20s);
    ASSERT_TRUE(first) << server.log();
    const pf::Value sent = pf::Value(*first)["body"];

    ASSERT_EQ(run(), 0);
    // The second run sends at least the session the first one closed.
    ASSERT_TRUE(server.waitFor("/report", 20s)) << server.log();
    int copies = 0;
    for (const auto& request : server.requests("/report")) copies += pf::Value(request)["body"] == sent;
    EXPECT_EQ(copies, 1) << server.log();
}

} // namespace
