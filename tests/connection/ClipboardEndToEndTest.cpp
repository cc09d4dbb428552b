// Clipboard records from the desktop simulator through a logged-in Client to its protocol
// handler, on loopback, and the phone's clipboard going back.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/image/Image.h"
#include "platform/device/Pasteboard.h"
#include "platform/device/UrlOpener.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Window.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/ClipboardFakes.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

std::string item(std::string_view kind, std::string_view value) {
    return std::string(kind) + RecordFormat::kListFieldSeparator + std::string(value);
}

class ClipboardEndToEndTest : public ClientFixture {
protected:
    ClipboardEndToEndTest() {
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
    }
    ~ClipboardEndToEndTest() override {
        window.reset();
        pf::Application::setShared(nullptr);
    }

    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

TEST_F(ClipboardEndToEndTest, DesktopClipboardReachesThePhoneAndThePhoneClipboardGoesBack) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient();
    const auto corvane = std::make_shared<CorvaneProtocolHandler>();
    std::vector<std::shared_ptr<FakeImageAlert>> cards;
    corvane->setClient(client);
    corvane->setImageAlertFactory([&] {
        cards.push_back(std::make_shared<FakeImageAlert>());
        return cards.back();
    });
    client->setProtocolHandler(corvane);
    client->connectToServer();
    ASSERT_TRUE(waitLoggedIn());

    corvane->setClipboardOptionOn(true, true);
    ASSERT_TRUE(simReceived(sim, {"SETOPTION", "CLIPBOARDSYNC", "1"}));

    // A picture: its file block first, then the record naming it.
    std::vector<std::uint8_t> rgba(std::size_t(9 * 5 * 4), 0x80);
    const pf::Data png = pf::Image::create(9, 5, 1.0, std::move(rgba))->pngData();
    sim.sendFile("clip.png", std::string(png.begin(), png.end()));
    sim.send({"CLIPBOARDUPDATE", item("IMAGE", "clip.png")});
    ASSERT_TRUE(pumpUntil([&] { return !cards.empty(); }));
    ASSERT_TRUE(cards.front()->image);
    EXPECT_EQ(cards.front()->image->pixelWidth(), 9);
    EXPECT_EQ(cards.front()->title, CorvaneProtocolHandler::kImageAlertMessage);
    EXPECT_FALSE(client->getLocalfile("clip.png", false));  // taken from the temporary folder
    ASSERT_TRUE(pf::Pasteboard::generalPasteboard()->imageData());
    cards.front()->close(false);

    // A web address, offered and opened.
    sim.send({"CLIPBOARDUPDATE", item("TEXT", "www.example.com/path")});
    ASSERT_TRUE(pumpUntil([] { return !pf::Application::shared().visibleAlerts().empty(); }));
    EXPECT_EQ(pf::Application::shared().visibleAlerts().front()->title(), "Clipboard URL");
    EXPECT_EQ(pf::Pasteboard::generalPasteboard()->string(), "www.example.com/path");
    const std::size_t before = pf::UrlOpener::shared().openedURLs().size();
    ASSERT_TRUE(driver.answerAlert("Yes"));
    const auto opened = pf::UrlOpener::shared().openedURLs();
    ASSERT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.back(), "http://www.example.com/path");

    // A name that would leave the temporary folder is never read.
    sim.send({"CLIPBOARDUPDATE", item("IMAGE", "../clip.png")});
    sim.send({"CLIPBOARDUPDATE", item("TEXT", "plain words")});
    ASSERT_TRUE(pumpUntil([] { return pf::Pasteboard::generalPasteboard()->string() == "plain words"; }));
    EXPECT_EQ(cards.size(), 1u);

    // The phone's clipboard to the desktop.
    pf::Pasteboard::generalPasteboard()->setString("from the phone");
    corvane->sendClipboardChange2();
    EXPECT_TRUE(simReceived(sim, {"CLIPBOARDUPDATE", item("TEXT", "from the phone")}));
}

} // namespace
} // namespace trevlin::test
