// The settings screens with a simulated pen on a private air, connected through the facade:
// the connected screen leads to the pen's details, which show what the pen reports (model,
// serial number, firmware and hardware versions, battery), and a new name typed there
// reaches the pen's storage. Real time: the simulator is another process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
#include "tests/quill/QuillPenOnTheAir.h"
#include "tests/quill/QuillSettingsFixture.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using pf::test::pumpUntil;

class QuillPenDetailsWithAPen : public ::testing::Test {
protected:
    QuillPenDetailsWithAPen() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
    }
    ~QuillPenDetailsWithAPen() override {
        simulated.disconnect(*manager);
        window.reset();
        pf::Application::setShared(nullptr);
    }

    test::QuillPenOnTheAir simulated;
    std::shared_ptr<QuillPersistentStore> store =
        std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults());
    std::shared_ptr<QuillStylusManager> manager = QuillStylusManager::create(simulated.device, store);
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    pf::InputDriver driver{pf::InputDriver::realTime()};
};

TEST_F(QuillPenDetailsWithAPen, TheDetailsShowWhatThePenReportsAndARenameReachesIt) {
    simulated.connect(*manager, "JP Quill");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return !manager->firmwareVersion().empty() && manager->batteryLevel() > 0; }));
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

    ASSERT_TRUE(test::tapText(driver, penName));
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
    EXPECT_EQ(simulated.sim->command("storage 0 0 10"), std::vector<std::string>{"Desk Quill"});
    EXPECT_EQ(connected->penLabel()->text(), "Desk Quill") << "the connected screen heard of it";

    // Seventeen characters of two bytes each: within the field's limit, past the pen's.
    details->navigationItem().rightBarButtonItem()->press();
    std::string accented;
    for (int i = 0; i < 17; ++i) accented += "\xc3\xa9";
    ASSERT_TRUE(field->replaceCharacters({0, pf::utf16Length(field->text())}, accented));
    details->navigationItem().rightBarButtonItem()->press();
    EXPECT_EQ(simulated.sim->command("storage 0 0 10"), std::vector<std::string>{"Desk Quill"});
    EXPECT_EQ(field->text(), "Desk Quill") << "the name the pen kept, not the refused one";
    EXPECT_EQ(connected->penLabel()->text(), "Desk Quill");

    // Through the SDK, a name the pen cannot hold as given: it keeps what comes before the NUL,
    // with a replacement character for the byte that is not UTF-8.
    manager->setStylusFriendlyName(std::string("Ink\xff\0Pad", 7));
    EXPECT_EQ(simulated.sim->command("storage 0 0 7"), std::vector<std::string>{"Ink\\xef\\xbf\\xbd\\x00"});
    EXPECT_EQ(manager->stylusFriendlyName(), "Ink\xef\xbf\xbd");
    EXPECT_EQ(connected->penLabel()->text(), "Ink\xef\xbf\xbd");
}

}  // namespace
}  // namespace quill
