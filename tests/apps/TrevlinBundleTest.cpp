// The shipped app's bundle facts and trust: its version comes from the resources' Info.plist
// or from a home's override of the Info keys, and its web service ping reaches an HTTPS
// server whose authority the home installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/device/Bundle.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/apps/PipedApp.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;

// The first request of the maker's service with MOD=`mod`, in the order they came.
std::optional<pf::Value> serviceRequest(pf::test::ReportServer& server, const std::string& mod) {
    while (auto request = server.waitFor("/serverapp/", 20s)) {
        const pf::Value entry(*request);
        if (entry["queryItems"]["MOD"] == pf::Value(mod)) return entry;
    }
    return std::nullopt;
}

TEST(TrevlinBundleTest, TheVersionStoredAndReportedFollowsTheHomesInfoOverride) {
    pf::test::ReportServer reports;
    reports.route("/serverapp/", {{{"body", ""}}});
    pf::test::DesktopSim sim;
    const struct {
        const char* name;
        std::optional<std::string> build;  // the home's CFBundleVersion, if it overrides it
        std::string expected;
    } cases[] = {
        {"the bundle's own", std::nullopt, "1.0.0"},
        {"the home's", "9.9.9", "9.9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::test::TempHome home;
        const std::string preferences = home.path() + "/Library/Preferences/";
        std::filesystem::create_directories(preferences);
        std::filesystem::copy_file(reports.caFile(), preferences + pf::HttpClient::kInstalledAnchorsFileName);
        if (c.build) {
            const auto bytes = pf::Plist::dataWithPropertyList(pf::Dictionary{{"CFBundleVersion", *c.build}},
                                                               pf::Plist::Format::XML);
            std::ofstream(preferences + pf::Bundle::kOverrideFileName, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        }
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject(reports.url(""), trevlin::ServerLinks::kServiceURLKey);
        ASSERT_TRUE(defaults.synchronize());

        pf::test::PipedApp app(home.path(), {"--server", "127.0.0.1:" + std::to_string(sim.tcpPort())});
        const auto ping = serviceRequest(reports, "LOG_DEVICE");
        const auto [out, status] = app.quit();
        EXPECT_EQ(status, 0) << out;
        ASSERT_TRUE(ping) << reports.log();
        EXPECT_EQ((*ping)["queryItems"]["VERSION"], pf::Value(c.expected));
        EXPECT_EQ((*ping)["scheme"], pf::Value("https"));

        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(defaults.stringForKey(trevlin::ShellSettings::kCurrentAppVersion), c.expected);
    }
}

} // namespace
