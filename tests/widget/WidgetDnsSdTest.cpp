// The widget's search on the test network's real DNS-SD: the computer the app used last is
// found by its name, resolved and logged in to with its own password.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/widget/WidgetFixture.h"
#include "widget/DnsSdWidgetServiceFinder.h"
#include "widget/WidgetCommandClient.h"

namespace trevlin::widget::test {
namespace {

using pf::test::DesktopSim;
using namespace std::chrono_literals;

TEST(WidgetDnsSdTest, FindsTheLastComputerByNameAndLogsInWithItsPassword) {
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    pf::test::TempHome home;
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = "widget-dnssd-" + std::to_string(getpid());
    options.password = "s3";
    DesktopSim sim(options);

    pf::UserDefaults group(WidgetSharedStore::kSuiteName);
    group.setObject(options.computerName, WidgetSharedStore::kLastConnectedComputerName);
    group.synchronize();
    const std::string password = "s3";
    pf::Keychain(WidgetSharedStore::kSuiteName)
        .set(WidgetSharedStore::kKeychainService, "ServerPass:" + options.computerName,
             pf::Data(password.begin(), password.end()));

    RecordingDisplay display;
    WidgetCommandClient::Environment environment;
    environment.connection.makeFinder = DnsSdWidgetServiceFinder::factory();
    environment.wifiStatus = [] { return 2; };
    environment.deviceName = "Test Phone";
    const auto client = WidgetCommandClient::create(environment, display);
    client->connectToServer();
    EXPECT_EQ(display.calls.front(), "status Connecting... | " + options.computerName);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return display.saw("connected"); }, 15s)) << sim.log();
    EXPECT_EQ(client->connection().connectedHostName(), options.computerName);
    EXPECT_TRUE(sim.waitFor({"CONNECT", "*", "", "Test Phone", "2", "2"}, 1s));
}

} // namespace
} // namespace trevlin::widget::test
