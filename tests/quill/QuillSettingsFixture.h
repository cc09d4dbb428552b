#pragma once
// The settings screens' surroundings: a facade of the test's own over a private air (no pen
// unless a test brings one), its settings in a temporary home, a window, a manual clock and
// a finger. Statuses and battery levels are set on the facade as the pen link sets them;
// their notifications arrive when the test drains the main queue.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "quill/QuillModelController.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillShortcut.h"
#include "quill/QuillStylusManager.h"
#include "tests/support/AirProcess.h"
#include "tests/support/TempHome.h"

namespace quill::test {

class NoTarget final : public QuillShortcutTarget {
public:
    bool respondsToSelector(const std::string&) const override { return true; }
    void performSelector(const std::string&, pf::Timer*) override {}
};

// Taps the first view on screen showing `text`; false when none does.
inline bool tapText(pf::InputDriver& driver, const std::string& text) {
    pf::Application::shared().updateDisplay();
    const auto view = driver.findByText(text);
    if (!view) return false;
    driver.tap(view->convertRectToView(view->bounds(), nullptr).center());
    return true;
}

class QuillSettingsFixture : public ::testing::Test {
protected:
    QuillSettingsFixture() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
    }
    ~QuillSettingsFixture() override {
        drain();
        window.reset();
        pf::Application::setShared(nullptr);
    }

    void drain() {
        while (pf::RunLoop::current().runOnce()) {}
    }
    // Posts the status as the link does and delivers its notification.
    void setStatus(std::uint32_t status) {
        manager->setConnectionStatus(status);
        drain();
    }
    // `screen`, with the defaults and this facade, at the root of a navigation stack on screen.
    template <class T>
    std::shared_ptr<T> show(const std::string& identifier) {
        auto screen = std::dynamic_pointer_cast<T>(
            QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(identifier, manager));
        EXPECT_TRUE(screen) << identifier;
        if (!screen) return nullptr;
        navigation = std::make_shared<pf::NavigationController>(screen);
        window->setRootViewController(navigation);
        app->updateDisplay();
        return screen;
    }
    std::shared_ptr<QuillShortcut> shortcut(const std::string& text, const std::string& key) {
        auto made = std::make_shared<QuillShortcut>(text, key, target, key);
        manager->addShortcutOption(made);
        return made;
    }

    pf::test::TempHome home;
    pf::test::AirProcess air;
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<QuillPersistentStore> store =
        std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults());
    std::shared_ptr<QuillStylusManager> manager =
        QuillStylusManager::create(pf::AirBluetooth::create(air.path(), home.path() + "/peripheral-names.plist"), store);
    std::shared_ptr<NoTarget> target = std::make_shared<NoTarget>();
    std::shared_ptr<pf::NavigationController> navigation;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

}  // namespace quill::test
