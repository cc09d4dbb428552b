// The kit's pen list and details worked by a person's taps against a simulated Kestrel pen on
// the air: the list the manager keeps from the start shows the advertising pen, a tap
// connects it, the details' beacon switch reaches the pen, a second tap disconnects it and
// keeps it from connecting by itself, and the auto-connect switch is kept in the pen's
// record. The manager is one a process, so the body runs in a child of this test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWScanController.h"
#include "NWKestrelManager/NWScanDetailsController.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/Directories.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

// The outer test runs this binary again as a child with a marker variable and a temporary home,
// and the child does the work. Screens puts the manager's own list in a window, PenSim plays the
// pen on the same air path, and each step taps and then pumps until the screen, the pen or the
// record shows the result. Pen state is read on the engine queue through onEngine, while row text
// is read on the test's thread. The steps depend on their order: the second row tap disconnects
// only because the first one connected.
constexpr const char* kChildMarker = "KESTREL_SCREENS_CHILD";

class Screens {
public:
    explicit Screens(const std::string& airPath) {
        pf::Application::setShared(std::make_shared<pf::Application>());
        window_->makeKeyAndVisible();
        // The air path is the one the PenSim is later given, so the two meet there. The list comes
        // from this manager, so discoveries reach it without the test passing them on.
        manager_ = NWKestrelManager::kestrelManagerWithDelegate(
            nullptr, {.bluetooth = pf::AirBluetooth::create(airPath), .deviceModel = "iPad2,5"});
        list_ = manager_->scanningViewController();
        navigation_ = std::make_shared<pf::NavigationController>(list_);
        window_->setRootViewController(navigation_);
    }

    const std::shared_ptr<NWScanController>& list() const { return list_; }
    const std::shared_ptr<pf::NavigationController>& navigation() const { return navigation_; }
    pf::InputDriver& driver() { return driver_; }

    // An empty text stands for no row yet, so this can be polled before the pen is listed.
    std::string rowDetail() {
        const auto cell = listCell();
        return cell ? cell->detailTextLabel()->text() : "";
    }
    bool rowReads(const std::string& detail) {
        return pf::test::pumpUntil([&] { return rowDetail() == detail; }, 20s);
    }
    // The row's rectangle is in the table's coordinates, and the conversion with a null target
    // gives the point the driver taps.
    void tapRow() {
        const auto table = list_->tableView();
        const pf::Rect r = table->rectForRowAtIndexPath({0, 0});
        driver_.tap(table->convertPointToView({100, r.midY()}, nullptr));
    }
    // The accessory's delegate method is called directly. The pump's result is not looked at: if
    // the push never comes, the list is still on top, the cast gives null and the caller's
    // assertion fails.
    std::shared_ptr<NWScanDetailsController> openDetails() {
        list_->tableViewAccessoryButtonTappedForRowWithIndexPath(*list_->tableView(), {0, 0});
        pf::test::pumpUntil([&] { return navigation_->topViewController() != list_ && !list_->isAppearing(); });
        return std::dynamic_pointer_cast<NWScanDetailsController>(navigation_->topViewController());
    }
    // Layout comes first because a tag finds only a switch whose cell is already in the table.
    std::shared_ptr<pf::Switch> toggle(const std::shared_ptr<NWScanDetailsController>& details, int tag) {
        details->tableView()->layoutIfNeeded();
        return std::dynamic_pointer_cast<pf::Switch>(details->tableView()->viewWithTag(tag));
    }
    void tap(const std::shared_ptr<pf::View>& view) {
        const pf::Rect b = view->bounds();
        driver_.tap(view->convertPointToView({b.midX(), b.midY()}, nullptr));
    }
    // Callers must name T, as a lambda does not deduce it through std::function. T also needs a
    // default value, which the block then overwrites.
    template <class T>
    T onEngine(const std::function<T()>& read) {
        T value{};
        manager_->connectionManager()->queue()->sync([&] { value = read(); });
        return value;
    }

private:
    std::shared_ptr<pf::TableViewCell> listCell() {
        if (list_->peripheralArray().empty()) return nullptr;
        list_->tableView()->layoutIfNeeded();
        return list_->tableView()->cellForRowAtIndexPath({0, 0});
    }

    std::shared_ptr<pf::Window> window_ = std::make_shared<pf::Window>();
    std::shared_ptr<NWKestrelManager> manager_;
    std::shared_ptr<NWScanController> list_;
    std::shared_ptr<pf::NavigationController> navigation_;
    pf::InputDriver driver_{pf::InputDriver::realTime()};
};

// Asks the pen for its commands again on each poll and compares whole entries, so a command with
// another argument does not match.
bool penRan(pf::test::PenSim& sim, const std::string& line) {
    return pf::test::pumpUntil([&] {
        const auto ran = sim.command("commands");
        return std::find(ran.begin(), ran.end(), line) != ran.end();
    }, 20s);
}

TEST(NWScanScreensAirChildProcess, ConnectSwitchesAndDisconnectByTaps) {
    // In an ordinary run of the whole binary the marker is unset and this body is skipped.
    if (!std::getenv(kChildMarker)) GTEST_SKIP();
    pf::test::AirProcess air;
    Screens screens(air.path());
    pf::test::PenSim sim({.airPath = air.path(), .kind = "kestrel"});
    // Adding the NUL as a character keeps it in the string: five characters of text and the
    // terminator make six bytes. It is set before the tap that connects.
    sim.command("set", {"2A26", std::string("1.2.0") + '\0'});

    ASSERT_TRUE(pf::test::pumpUntil([&] { return !screens.list()->peripheralArray().empty(); }, 20s));
    const auto pen = screens.list()->peripheralArray().front();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return !screens.list()->shouldShowConnectionInstructions(); }, 20s));
    EXPECT_EQ(screens.rowDetail(), NWScanController::kNotConnected);

    screens.tapRow();
    ASSERT_TRUE(screens.rowReads(NWScanController::kConnected)) << screens.rowDetail();
    ASSERT_TRUE(penRan(sim, "sdkBuildNumber 43"));  // the pen is ready

    // The beacon switch, off as the pen said, turns it on at the pen.
    auto details = screens.openDetails();
    ASSERT_TRUE(details);
    auto beacon = screens.toggle(details, NWScanDetailsController::kLocatorBeaconTag);
    ASSERT_TRUE(beacon);
    EXPECT_TRUE(beacon->isEnabled());
    EXPECT_FALSE(beacon->isOn());
    screens.tap(beacon);
    EXPECT_TRUE(beacon->isOn());
    // The switch turns on screen at once, but the command has to travel to the pen, so only this
    // check waits.
    EXPECT_TRUE(penRan(sim, "setBeaconRate 3200"));
    EXPECT_TRUE(pf::test::pumpUntil([&] { return screens.onEngine<bool>([&] { return pen->locatorBeaconEnabled(); }); }));
    ASSERT_TRUE(screens.driver().press(pf::NavigationBar::kBackButtonLabel));
    // Until the pop is done, a tap meant for the row could land on the details.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return screens.navigation()->topViewController() == screens.list(); }));

    // A tap on the connected pen lets it go; it connects by itself again only once the
    // application is active again.
    screens.tapRow();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return !screens.onEngine<bool>([&] { return pen->isConnected(); }); }, 20s));
    // The row is awaited apart from the pen's own state, since it changes only when the list hears
    // of the disconnection.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return screens.rowDetail() != NWScanController::kConnected; }, 20s));
    // Two flags are at work: the lasting choice stays on while the temporary one holds the pen
    // back. Connecting by a tap clears the temporary one below.
    EXPECT_TRUE(screens.onEngine<bool>([&] { return pen->autoconnectEnabled() && pen->autoconnectTemporarilyDisabled(); }));

    screens.tapRow();
    ASSERT_TRUE(screens.rowReads(NWScanController::kConnected)) << screens.rowDetail();
    EXPECT_FALSE(screens.onEngine<bool>([&] { return pen->autoconnectTemporarilyDisabled(); }));

    // Auto-connect, on since the pen first connected, is turned off and kept in its record.
    details = screens.openDetails();
    ASSERT_TRUE(details);
    auto autoconnect = screens.toggle(details, NWScanDetailsController::kAutoconnectTag);
    ASSERT_TRUE(autoconnect);
    EXPECT_TRUE(autoconnect->isOn());
    EXPECT_TRUE(autoconnect->isEnabled());
    screens.tap(autoconnect);
    EXPECT_FALSE(autoconnect->isOn());
    EXPECT_TRUE(pf::test::pumpUntil([&] { return !screens.onEngine<bool>([&] { return pen->autoconnectEnabled(); }); }));
    // The defaults hold one dictionary keyed by pen address, and each pen's record is a dictionary
    // within it.
    const auto known = pf::UserDefaults::standardUserDefaults().dictionaryForKey(NWPeripheral::kKnownPeripheralsKey);
    ASSERT_TRUE(known);
    const auto record = known->find(sim.address());
    ASSERT_NE(record, known->end());
    ASSERT_TRUE(record->second.asDictionary());
    const auto autoConnectable = record->second.asDictionary()->find("autoConnectable");
    ASSERT_NE(autoConnectable, record->second.asDictionary()->end());
    EXPECT_EQ(autoConnectable->second, pf::Value(false));
    // A failed ASSERT returns before this line, so the file shows that the body reached its end.
    std::ofstream(pf::Directories::home() + "/ran") << "yes";
}

TEST(NWScanScreensAir, ConnectSwitchesAndDisconnectByTaps) {
    pf::test::TempHome home;
    // The home passed here is where the child writes its file. The exit status alone would not do,
    // since a skipped child also ends with 0.
    const int status = pf::test::runCommand({"/proc/self/exe", "--gtest_filter=NWScanScreensAirChildProcess.*"},
                                            {std::string(kChildMarker) + "=1", "TREVLIN_HOME=" + home.path()});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::ifstream(home.path() + "/ran").good());
}

} // namespace
} // namespace kestrel
