// The manager's pen list: made with the manager, told of its build, offered as it is or in a
// bare navigation controller for a phone.
#include <gtest/gtest.h>

#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWScanController.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/ui/NavigationController.h"

namespace kestrel {
namespace {

TEST(NWKestrelManagerScreens, TheListIsTheManagersFromTheStart) {
    const auto manager = NWKestrelManager::kestrelManagerWithDelegate(
        nullptr, {.bluetooth = pf::AirBluetooth::create(""), .deviceModel = "iPad2,5"});
    const auto list = manager->scanningViewController();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->kestrelManager(), manager);
    EXPECT_EQ(list->buildNumber(), 43u);

    list->setHidesNavigationBar(true);
    EXPECT_EQ(manager->scanningViewController(), list);
    EXPECT_FALSE(list->hidesNavigationBar());

    EXPECT_TRUE(list->shouldShowLocatePenButton());
    manager->showLocatePenButton(false);
    EXPECT_FALSE(list->shouldShowLocatePenButton());

    const auto phone = manager->scanningViewControllerForPhone();
    phone->view();
    ASSERT_EQ(phone->viewControllers().size(), 1u);
    EXPECT_EQ(phone->viewControllers().front(), list);
    EXPECT_TRUE(phone->isNavigationBarHidden());
}

} // namespace
} // namespace kestrel
