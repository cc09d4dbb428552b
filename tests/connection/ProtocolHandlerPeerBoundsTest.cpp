// What a server may leave behind through the protocol handler, however it behaves: the
// version notices it has the app remember and the alerts its refused logins open on a USB
// channel that outlives them (the files it pushes: ReceivedFileBoundsTest).

#include <gtest/gtest.h>

#include "Classes/connection/USBFrameConnectivity.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/HandlerFixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogCapture.h"

namespace trevlin::test {
namespace {

using Strings = std::vector<std::string>;

// --- Version notices -------------------------------------------------------------------------

std::vector<std::string> rememberedNotices() {
    std::vector<std::string> keys;
    for (const auto& [key, value] : pf::UserDefaults::standardUserDefaults().dictionaryRepresentation()) {
        if (key.starts_with("UPDATE_")) keys.push_back(key);
    }
    return keys;
}

// A name the server history refuses is no login name for the notice either; the login
// itself still succeeds.
TEST_F(HandlerFixture, AVersionNoticeIsRememberedOnlyForANameTheHistoryTakes) {
    const std::size_t cap = CorvaneProtocolHandler::kMaxServerHistoryFieldLength;
    struct Case {
        std::string name;
        bool remembered;
    };
    for (const Case& c : {Case{std::string(cap + 1, 'n'), false}, Case{std::string(cap, 'n'), true}}) {
        SCOPED_TRACE(c.name.size());
        receive("CONNECTED|YES|MAC|" + c.name + "|a|m|5");
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(defaults().stringForKey("ComputerName"), c.name);
        EXPECT_EQ(defaults().boolForKey("UPDATE_6_" + c.name), c.remembered);
        EXPECT_EQ(alerts().size(), c.remembered ? 1u : 0u);
    }
}

// A server naming computer after computer leaves no more notices remembered than the history
// holds computers; one still in the history keeps its notice as seen.
TEST_F(HandlerFixture, NoticesRememberedStayAsFewAsTheHistorysComputers) {
    const std::size_t most = CorvaneProtocolHandler::kMaxServerHistoryEntries;
    const auto login = [&](std::size_t n) { receive("CONNECTED|YES|MAC|Mac" + std::to_string(n) + "|a|m|5"); };
    for (std::size_t n = 0; n < 4 * most; ++n) login(n);
    EXPECT_EQ(rememberedNotices().size(), most);
    EXPECT_FALSE(defaults().boolForKey("UPDATE_6_Mac0"));
    EXPECT_TRUE(defaults().boolForKey("UPDATE_6_Mac" + std::to_string(4 * most - 1)));

    const std::size_t shown = alerts().size();
    login(4 * most - most);  // the oldest computer the history still holds
    EXPECT_EQ(alerts().size(), shown);
    login(0);  // left the history long ago: told again, and remembered again
    EXPECT_EQ(alerts().size(), shown + 1);
    EXPECT_EQ(rememberedNotices().size(), most);
}

// --- Settings files -----------------------------------------------------------------------------

// The computer's name and address go whole into both settings files, whose writes fail past
// a size cap: a reply too large for them is ignored, and what is set afterwards is still saved.
TEST_F(HandlerFixture, ALoginReplyTooLargeToStoreLeavesTheSettingsWritable) {
    const std::size_t bound = CorvaneProtocolHandler::kAppListBounds.maxFieldLength;
    const std::string huge(5u << 20, 'n');
    struct Case {
        const char* name;
        std::string record;
        bool loggedIn;
    };
    for (const Case& c : {Case{"5 MiB name", "CONNECTED|YES|MAC|" + huge + "|a|m|6", false},
                          Case{"3 MiB name", "CONNECTED|YES|MAC|" + std::string(3u << 20, 'n') + "|a|m|6", false},
                          Case{"5 MiB address", "CONNECTED|YES|MAC|Desk|a|" + huge + "|6", false},
                          Case{"name at the bound", "CONNECTED|YES|MAC|" + std::string(bound, 'n') + "|a|m|6", true}}) {
        SCOPED_TRACE(c.name);
        receive(c.record);
        EXPECT_EQ(client->isConnected(), c.loggedIn);
        handler->setLocalObject(std::string("Name"), "SortType");
        for (pf::UserDefaults store : {defaults(), group()}) {
            store.setBool(true, "LeftHandOn");
            EXPECT_TRUE(store.synchronize());
        }
    }
    EXPECT_EQ(defaults().stringForKey("ComputerName"), std::string(bound, 'n'));
}

// --- Refused logins over USB -------------------------------------------------------------------

// The handler and a Client on the real USB channel, against the simulator playing the computer.
class UsbRefusalTest : public HandlerFixture, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        defaults().setBool(true, ClientSettings::kIncludesUSB);
        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{"6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Phone", "17.0"}; };
        env.alertPresenter = presenter;
        env.localWiFiReachable = [] { return true; };
        env.makeUSBConnectivity = [this] { return USBFrameConnectivity::create(port); };
        client = Client::create(std::move(env));
        client->setProtocolHandler(handler);
        handler->setClient(client);
        sendToClient();
        pf::test::DesktopSim::Options options;
        options.computerName = "Cable Mac";
        options.extraArgs = {"--usb-port", std::to_string(port), "--usb-ping-interval", "0"};
        sim = std::make_unique<pf::test::DesktopSim>(options);
        client->connectToServer();
        ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
    }
    void refuse(const std::string& reason) {
        sim->command("usb-send CONNECTED NO MAC " + pf::test::DesktopSim::quote("Cable Mac") + " " +
                     pf::test::DesktopSim::quote(reason));
    }
    // Every refusal sent before has been handled once it returns true. Past a refusal the USB
    // channel lets only login replies through: the mark is one without a reason.
    bool handledSoFar() {
        const std::size_t marks = logged.count(kMarkLine);
        sim->command("usb-send CONNECTED NO");
        return pumpUntil([&] { return logged.count(kMarkLine) > marks; });
    }

    static constexpr const char* kMarkLine = "Login refused without a reason";
    pf::test::LogCapture logged;
    std::uint16_t port = pf::test::freeLoopbackPort();
    std::unique_ptr<pf::test::DesktopSim> sim;
};

// However many refusals follow, one alert is on screen; once answered, the next refusal is
// told again.
TEST_P(UsbRefusalTest, RefusalsOpenOneAlertAtATime) {
    refuse(GetParam());
    ASSERT_TRUE(handledSoFar());
    ASSERT_EQ(alerts().size(), 1u);
    const std::string shown = alertTexts().front();
    for (int i = 0; i < 20; ++i) refuse(i % 2 ? "Incorrect password" : "Server is busy");
    ASSERT_TRUE(handledSoFar());
    EXPECT_EQ(alertTexts(), Strings{shown});
    EXPECT_FALSE(client->isConnected());

    alerts().front()->clickButtonAtIndex(0);
    ASSERT_TRUE(alerts().empty());
    refuse("Server is busy");
    ASSERT_TRUE(handledSoFar());
    EXPECT_EQ(alertTexts(), Strings{" | Server is busy"});
}

INSTANTIATE_TEST_SUITE_P(FirstReason, UsbRefusalTest, testing::Values("Server is busy", "Incorrect password"),
                         [](const auto& info) { return std::string(info.param).find("password") != std::string::npos
                                                           ? std::string("password")
                                                           : std::string("other"); });

} // namespace
} // namespace trevlin::test
