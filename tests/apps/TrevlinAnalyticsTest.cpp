// The shipped app's analytics against the HTTPS report server: the address and the authority
// given on the command line stay in the home, and the session of a run reaches the server,
// as the independent reader decodes it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/apps/PipedApp.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TallyReports.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;

// The sessions of every report received so far.
pf::Array receivedSessions(const pf::test::ReportServer& server) {
    pf::Array sessions;
    const auto reports = pf::test::receivedTallyReports(server);
    EXPECT_TRUE(reports) << server.log();
    for (const auto& report : reports.value_or(pf::Array{})) {
        EXPECT_EQ(report["apiKey"], pf::Value("K7RM2XQ9PLT4WZ8NB3DV"));
        for (const auto& session : *report["sessions"].asArray()) sessions.push_back(session);
    }
    return sessions;
}

TEST(TrevlinAnalyticsTest, ARunsSessionReachesTheReportServerTheCommandLineNamed) {
    pf::test::ReportServer reports;
    reports.route("/report", {{}});
    pf::test::TempHome home;
    pf::test::rememberNobody();
    const std::string script = home.path() + "/script";
    std::ofstream(script) << "wait 0.2\n";

    // The first run starts its session and sends what earlier runs left (nothing yet);
    // ending, it keeps its session for the server.
    pf::test::ChildProcess first({TREVLIN_APP, "--home", home.path(), "--analytics-server", reports.url("/report"),
                                  "--ca-file", reports.caFile(), "--script", script},
                                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard);
    const auto out = first.readToEnd(pf::test::ChildProcess::Stream::Out, 60s);
    ASSERT_EQ(first.waitForExit(10s), 0) << out.value_or("<no end>");
    ASSERT_TRUE(reports.waitFor("/report", 20s)) << reports.log();

    // A later run without the options reaches the same server, trusting the same authority.
    pf::test::PipedApp second(home.path(), {});
    pf::Array sessions;
    while (sessions.empty() && reports.waitFor("/report", 20s)) sessions = receivedSessions(reports);
    const auto [printed, status] = second.quit();
    EXPECT_EQ(status, 0) << printed;
    ASSERT_FALSE(sessions.empty()) << reports.log();
    const auto& session = sessions.front();
    EXPECT_GT(session["length"].integerValue(), 0);
    EXPECT_EQ(session["appVersion"], pf::Value("1.0.0"));  // the bundle's build
    EXPECT_EQ(session["events"], pf::Value(pf::Array{}));
    EXPECT_EQ(session["pageViews"].integerValue(), 0);
    for (const auto& request : reports.requests("/report")) {
        const pf::Value entry(request);
        EXPECT_EQ(entry["scheme"], pf::Value("https"));
        EXPECT_EQ(entry["headers"]["content-type"], pf::Value("application/octet-stream"));
    }
}

} // namespace
