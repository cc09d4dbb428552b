// The settings screens with a simulated pen on a private air, connected through the facade:
// the connected screen leads to the pen's details, which show what the pen reports (model,
// serial number, firmware and hardware versions, battery), and a new name typed there
// reaches the pen's storage. Real time: the simulator is another process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/values/Text.h"
#include "quill/QuillConnectedViewController.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusDetailTableViewController.h"
#include "quill/QuillStylusManager.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

using pf::test::pumpUntil;

std::string bytes(std::initializer_list<std::uint8_t> values) { return std::string(values.begin(), values.end()); }

class QuillPenDetailsWithAPen : public ::testing::Test {
protected:
    QuillPenDetailsWithAPen() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
    }
    ~QuillPenDetailsWithAPen() override {
        if (manager->link() && manager->link()->mainStylus()) {
            manager->link()->disconnectStylus(manager->link()->mainStylus());
            pumpUntil([&] { return manager->connectionStatus() == QuillConnectionStatusDisconnected; });
        }
        window.reset();
        pf::Application::setShared(nullptr);
    }

    void tip(bool down) {
        sim->command("notify", {"2A5A", down ? bytes({0xff, 0xe0, 0, 0, 0, 0, 0, 0}) : bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    }
    // The pen comes on the air and is chosen by pressing its tip, as a user connects one.
    void connectPen(const std::string& name) {
        manager->enable();
        ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
        pf::test::PenSim::Options options;
        options.airPath = air.path();
        options.kind = "quill";
        options.name = name;
        options.supervisionTimeout = 0.3;
        sim = std::make_unique<pf::test::PenSim>(options);
        manager->startDiscoveryAndImmediatelyConnect(true, nullptr, [](bool, const std::optional<pf::Error>&) {});
        ASSERT_TRUE(pumpUntil([&] {
            const auto c = manager->link()->connectingStylus();
            return c && c->hasPressureCalibrator();
        }));
        tip(true);
        ASSERT_TRUE(pumpUntil([&] { return manager->isStylusConnected(); }));
        tip(false);
        ASSERT_TRUE(pumpUntil([&] { return !manager->firmwareVersion().empty() && manager->batteryLevel() > 0; }));
    }
    bool tapText(const std::string& text) {
        app->updateDisplay();
        const auto view = driver.findByText(text);
        if (!view) return false;
        driver.tap(view->convertRectToView(view->bounds(), nullptr).center());
        return true;
    }

    pf::test::TempHome home;
    pf::test::AirProcess air;
    std::shared_ptr<pf::AirBluetooth> device = [this] {
        auto made = pf::AirBluetooth::create(air.path(), home.path() + "/peripheral-names.plist");
        made->setSupervisionTimeout(0.3);
        return made;
    }();
    std::shared_ptr<QuillPersistentStore> store =
        std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults());
    std::shared_ptr<QuillStylusManager> manager = QuillStylusManager::create(device, store);
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    pf::InputDriver driver{pf::InputDriver::realTime()};
    std::unique_ptr<pf::test::PenSim> sim;
};

TEST_F(QuillPenDetailsWithAPen, TheDetailsShowWhatThePenReportsAndARenameReachesIt) {
    connectPen("JP Quill");
    auto connected = std::dynamic_pointer_cast<QuillConnectedViewController>(
        QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(kQuillConnectionAndSettingsIdentifier,
                                                                             manager));
    ASSERT_TRUE(connected) << "a connected pen opens the connected screen";
    auto navigation = std::make_shared<pf::NavigationController>(connected);
    window->setRootViewController(navigation);
    app->updateDisplay();
    const std::string model = manager->stylusModelFriendlyName();
    ASSERT_FALSE(model.empty());
    EXPECT_EQ(connected->helpLabel()->text(), model + " Help");
    EXPECT_EQ(connected->tableView()->numberOfRowsInSection(0),
              static_cast<int>(manager->stylusShortcutButtonCount()) + 1);
    const std::string penName = connected->penLabel()->text();
    ASSERT_FALSE(penName.empty());

    ASSERT_TRUE(tapText(penName));
    std::shared_ptr<QuillStylusDetailTableViewController> details;
    ASSERT_TRUE(pumpUntil([&] {
        details = std::dynamic_pointer_cast<QuillStylusDetailTableViewController>(navigation->topViewController());
        return details != nullptr;
    }));
    EXPECT_EQ(details->modelNameLabel()->text(), model);
    EXPECT_EQ(details->serialNumberLabel()->text(), manager->serialNumber());
    EXPECT_FALSE(details->serialNumberLabel()->text().empty());
    EXPECT_EQ(details->firmwareVersionLabel()->text(), "JP 2.2.7");
    EXPECT_EQ(details->hardwareVersionLabel()->text(), "JP-B");
    EXPECT_EQ(details->stylusNameTextField()->text(), penName);
    const auto& gauge = *details->battery()->batteryView();
    app->updateDisplay();
    EXPECT_TRUE(gauge.stylusConnected());
    EXPECT_EQ(gauge.batteryLevel(), manager->batteryLevel());
    EXPECT_EQ(gauge.lastDrawing().level.size(), 4u) << "the level, not the cross";

    // The pen stores names: Edit, type, done.
    ASSERT_TRUE(details->navigationItem().rightBarButtonItem());
    details->navigationItem().rightBarButtonItem()->press();
    const auto& field = details->stylusNameTextField();
    ASSERT_TRUE(field->isEditing());
    ASSERT_TRUE(field->replaceCharacters({0, pf::utf16Length(field->text())}, "Desk Quill"));
    details->navigationItem().rightBarButtonItem()->press();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(sim->command("storage 0 0 10"), std::vector<std::string>{"Desk Quill"});
    EXPECT_EQ(connected->penLabel()->text(), "Desk Quill") << "the connected screen heard of it";
}

}  // namespace
}  // namespace quill
