// The dock controller with the real protocol handler, the records it sends as the computer
// gets them: a finger resting on an icon when the app goes away or the dock is deactivated
// (a mode switch) leaves nothing shown or polling, and does nothing more afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/RecordSender.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using Record = std::vector<std::string>;

// Every record the handler sends, split into its fields.
class Computer final : public RecordSender {
public:
    void sendData(const std::string& record) override { received.push_back(split(record)); }
    void sendRealtimeData(const std::string& record) override { received.push_back(split(record)); }
    std::vector<Record> received;

private:
    static Record split(const std::string& record) {
        Record fields;
        std::size_t start = 0;
        for (std::size_t at; (at = record.find('\x1e', start)) != std::string::npos; start = at + 1) {
            fields.push_back(record.substr(start, at - start));
        }
        fields.push_back(record.substr(start));
        return fields;
    }
};

const Record kHide{"SENDAPPNOTIFICATION", "HIDE"};

class AppLauncherViewControllerTest : public testing::Test {
protected:
    AppLauncherViewControllerTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        handler->setRecordSender(computer);
        controller->setDelegate([] {}, handler);
        controller->setupView();
        window->addSubview(controller->view());
        std::vector<AppListEntry> list;
        for (int i = 0; i < 3; ++i) {
            AppListEntry e;
            e.setObject("App" + std::to_string(i), AppListEntry::kName);
            e.setObject("App" + std::to_string(i), AppListEntry::kDisplayName);
            e.setObject("key" + std::to_string(i), AppListEntry::kAppKey);
            e.setObject("1", AppListEntry::kIsRunning);
            e.setObject(std::to_string(100 + i), AppListEntry::kPID);
            e.setObject("1.0", AppListEntry::kVersion);
            e.setObject("1", AppListEntry::kHasIcon);
            list.push_back(e);
        }
        controller->gotAppList(list);
        for (int i = 0; i < 3; ++i) {
            controller->gotAppIcon(pf::test::solidImage(32, 32, {1, 2, 3, 255}), "App" + std::to_string(i),
                                   "key" + std::to_string(i), AppIconView::kTypeApplication);
        }
        app->becomeActive();
        app->updateDisplay();
    }
    ~AppLauncherViewControllerTest() override {
        controller.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    AppLauncherView& dock() { return *controller->appLauncherView(); }
    pf::Point onIcon(std::size_t index) {
        const auto frame = dock().entryFrame(index);
        return dock().convertPointToView({frame.midX(), frame.minY() + frame.height() * 0.25}, nullptr);
    }

    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    std::shared_ptr<Computer> computer = std::make_shared<Computer>();
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<AppLauncherViewController> controller =
        AppLauncherViewController::create(nullptr, [](auto fn) { fn(); });
};

// A firm press rests on App1 (its caption shown on the computer, its menu open, the force poll
// running) when the dock is let go of; the finger then slides a little and stays well past
// the menu's delay before it lifts.
TEST_F(AppLauncherViewControllerTest, AFingerRestingOnAnIconWhenTheDockIsLetGoLeavesNothingBehind) {
    const Record show{"SENDAPPNOTIFICATION", "SHOW", "App1", "key1"};
    struct Case {
        const char* name;
        std::function<void()> letGo;
    };
    const Case cases[] = {
        {"the app resigns active", [&] { app->resignActive(); }},
        {"the app goes to the background", [&] { app->enterBackground(); }},
        {"the server switches modes", [&] { controller->deactivate(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->enterForeground();
        app->becomeActive();
        computer->received.clear();
        const auto at = onIcon(1);
        driver.setForce(4, 6.67);
        driver.down({at});
        driver.wait(0.35);
        ASSERT_TRUE(dock().appMenuView());
        ASSERT_TRUE(dock().pollsForce());
        ASSERT_EQ(computer->received, std::vector<Record>{show});

        c.letGo();
        EXPECT_EQ(computer->received, (std::vector<Record>{show, kHide}));
        EXPECT_FALSE(dock().pollsForce());
        EXPECT_FALSE(dock().appMenuView());

        driver.move({{at.x + 1, at.y}});  // small enough to arm the menu again
        driver.wait(1.5);
        EXPECT_FALSE(dock().appMenuView());
        EXPECT_FALSE(dock().appCaptionView());
        driver.up();
        driver.wait(0.5);
        EXPECT_EQ(computer->received, (std::vector<Record>{show, kHide}));
        driver.setForce(0, 0);
    }
}

} // namespace
} // namespace trevlin::test
