// The shipped app against the HTTPS report server: the first launch fetches the crash
// reporter's settings from the server given by --reporting-server; after a crash, the next
// launch uploads the session file, which protoc decodes with the schema.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Faultline/FLSDKController.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;
namespace fs = std::filesystem;

constexpr const char* kSettingsPath = "/spi/v2/platforms/ios/apps/com.halvenworks.trevlin/settings";

class TrevlinReportingTest : public testing::Test {
protected:
    TrevlinReportingTest() { pf::test::rememberNobody(); }
    int runScript(const std::string& script, std::vector<std::string> options = {}) {
        const std::string path = home.path() + "/run.script";
        std::ofstream(path) << script;
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:use_sigaltstack=0");
        std::vector<std::string> argv = {TREVLIN_APP, "--home", home.path(), "--script", path};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess app(argv, ChildProcess::Output::Discard, ChildProcess::Output::Discard);
        return app.waitForStatus(60s).value_or(-1);
    }

    pf::test::TempHome home;
    pf::test::ReportServer server;
};

TEST_F(TrevlinReportingTest, SettingsFetchedThenACrashOfTheNextRunIsUploaded) {
    // The null, which JSON answers may hold anywhere, must not cost the answer its cache.
    const pf::Dictionary settings{
        {"settings_version", 2},
        {"app", pf::Dictionary{{"status", "activated"}, {"reports_url", server.url("/reports")}, {"icon", pf::Value()}}}};
    server.route(kSettingsPath, {{{"json", settings}}});
    server.route("/reports", {{{"status", 201}}});

    // Long enough for the launch's held requests to go out (no server: the start settles at
    // its longest hold) and the settings to be cached.
    ASSERT_EQ(runScript("wait 9\n", {"--reporting-server", server.url("/"), "--ca-file", server.caFile()}), 0);
    const auto request = server.waitFor(kSettingsPath);
    ASSERT_TRUE(request) << server.log();
    EXPECT_EQ(pf::Value(*request)["queryItems"]["build_version"], pf::Value("1.0.0"));
    EXPECT_FALSE(pf::Value(*request)["headers"]["x-faultline-api-key"].isNil());

    // The options stay in the home: the crashing run and the relaunch are given none.
    const int crashed = runScript("crash SIGSEGV\n");
    ASSERT_TRUE(WIFSIGNALED(crashed)) << crashed;
    ASSERT_EQ(runScript("wait 9\n"), 0);  // past the held requests again, till the upload's answer
    const auto upload = server.waitFor("/reports", 20s);
    ASSERT_TRUE(upload) << server.log();
    // Cached settings of the same build: the relaunches asked for none.
    EXPECT_EQ(server.requests(kSettingsPath).size(), 1u);
    const pf::Value parts = pf::Value(*upload)["body"]["parts"];
    EXPECT_EQ(parts.at(0)["name"], pf::Value("report[identifier]"));
    EXPECT_EQ(parts.at(1)["name"], pf::Value("report[file]"));
    const auto* bytes = parts.at(1)["base64"].asString();
    ASSERT_TRUE(bytes) << server.log();
    const std::string encoded = home.path() + "/session.b64", text = home.path() + "/session.txt";
    std::ofstream(encoded) << *bytes;
    const std::string decode = "base64 -d < '" + encoded + "' | protoc --proto_path='" TREVLIN_SOURCE_ROOT
                               "' --decode=Faultline.Session Faultline/Session.proto > '" + text + "'";
    ASSERT_EQ(pf::test::runCommand({"bash", "-c", decode}), 0);
    std::stringstream decoded;
    decoded << std::ifstream(text).rdbuf();
    EXPECT_NE(decoded.str().find("name: \"SIGSEGV\""), std::string::npos) << decoded.str();
    // The device's vendor identifier, as the platform keeps it in the home, goes with the crash.
    std::stringstream vendor;
    vendor << std::ifstream(home.path() + "/Library/Preferences/identifierForVendor").rdbuf();
    ASSERT_FALSE(vendor.str().empty());
    EXPECT_NE(decoded.str().find("value: \"" + vendor.str() + "\""), std::string::npos) << decoded.str();
    // Sent files leave the outbox.
    EXPECT_TRUE(faultline::FLSDKController::filesInDirectory(home.path() + "/Library/Caches/com.faultline.data/"
                                                             "com.halvenworks.trevlin/sendable").empty());
}

} // namespace
