// Both host programs with standard output on a device that takes nothing (/dev/full): the
// help, a crash log and a run's records are lost, and the program must say so and fail
// rather than end as if all went well. The same lines to /dev/null pass quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/analytics/TallyCrashLogFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using namespace std::chrono_literals;

struct Ended {
    std::string err;
    int status;
};

// Runs argv with standard output sent to `sink`.
Ended runInto(const std::string& sink, const std::vector<std::string>& argv) {
    std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$@\" >" + sink, "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    ChildProcess child(shell, ChildProcess::Output::Discard, ChildProcess::Output::Capture);
    auto err = child.readToEnd(ChildProcess::Stream::Err, 60s);
    return {err.value_or("<no end>"), child.waitForExit(10s).value_or(-1)};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostStandardOutput, OutputThatCannotBeWrittenFailsTheRunAndSaysSo) {
    pf::test::TempHome home;
    const std::string script = home.path() + "/short.script";
    std::ofstream(script) << "wait 0\n";
    const auto message =
        tally::test::encodeCrashReport(readFile(std::string(TALLY_TEST_DATA) + "/crash-report-arm.textproto"));
    ASSERT_TRUE(message);
    const std::string log = home.path() + "/live_report.klcrash";
    const auto bytes = tally::test::crashLog(*message);
    std::ofstream(log, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const struct {
        const char* what;
        std::vector<std::string> argv;
        const char* complaint;  // a line of standard error
    } cases[] = {
        {"trevlin's help", {TREVLIN_APP, "--help"}, "trevlin: write error: No space left on device\n"},
        {"the widget's help", {TREVLIN_WIDGET, "--help"}, "corvane-widget: write error: No space left on device\n"},
        {"a crash log", {TREVLIN_APP, "--crash-log", log}, "trevlin: write error: No space left on device\n"},
        {"trevlin's records", {TREVLIN_APP, "--home", home.path() + "/app", "--script", script},
         "trevlin: write error"},
        {"the widget's records", {TREVLIN_WIDGET, "--home", home.path() + "/widget", "--script", script},
         "corvane-widget: write error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended written = runInto("/dev/null", c.argv);
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.err.find("write error"), std::string::npos) << written.err;

        const Ended lost = runInto("/dev/full", c.argv);
        EXPECT_EQ(lost.status, 1) << lost.err;
        EXPECT_NE(lost.err.find(c.complaint), std::string::npos) << lost.err;
    }
}

} // namespace
