// The kit's pen list and pen details headless, in a navigation controller on a window under a
// manual clock: rows, colours and accessories by pen state, the footers, the hidden build
// alert, the details' rows and switches, and the locator they open. Pens are records over
// radios whose state the test sets; nothing here reaches a manager (the air test does). The
// test plays the engine: it publishes a record's snapshot after changing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/NWLocatorViewController.h"
#include "NWKestrelManager/NWScanController.h"
#include "NWKestrelManager/NWScanDetailsController.h"
#include "platform/device/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "tests/kestrel/FakePenRadio.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace kestrel {
namespace {

using test::FakePenRadio;
using Accessory = pf::TableViewCellAccessoryType;

// Tests the list and details controllers by playing the engine's part: a pen's record or its fake
// radio is changed, a snapshot is published, and the list is told through its kestrelManagerDid
// methods. ListedPen ties a record to its radio, and letting it go ends the radio, which the list
// takes as the pen being forgotten. The fixture supplies window, navigation and a manual clock, so
// pushes and gestures finish only as the clock is moved. The style tests do without the fixture
// and run in child processes, each with its own device file.
struct ListedPen {
    std::shared_ptr<FakePenRadio> radio = std::make_shared<FakePenRadio>();
    std::shared_ptr<NWPeripheral> pen;

    explicit ListedPen(const std::shared_ptr<pf::DispatchQueue>& queue) {
        radio->connected = false;
        pen = NWPeripheral::peripheralForPeripheral(radio, {.engineQueue = queue, .deviceModel = "iPad2,5"});
        pen->publishSnapshot();
    }
};

class NWScanScreensTest : public ::testing::Test {
protected:
    // The screen and the shared application outlive a test, so each test starts from fresh ones.
    // The build number set here is the one the alert test looks for.
    NWScanScreensTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
        window->setRootViewController(navigation);
        list->setBuildNumber(43);
    }
    // Members are destroyed only after this body, so the window is released by hand while the
    // application it belongs to is still set.
    ~NWScanScreensTest() override {
        window.reset();
        pf::Application::setShared(nullptr);
    }

    // The caller must hold on to the result for as long as the pen should stay listed, because it
    // owns the radio. The manager argument is null, as no manager takes part.
    std::shared_ptr<ListedPen> discover() {
        auto listed = std::make_shared<ListedPen>(queue);
        list->kestrelManagerDidDiscoverPeripheral(nullptr, listed->pen);
        return listed;
    }
    // As the engine tells of a change.
    void update(const std::shared_ptr<ListedPen>& listed) {
        // Publishing comes first: the list reads snapshots, so telling it earlier would announce a
        // change it cannot see yet.
        listed->pen->publishSnapshot();
        list->kestrelManagerDidUpdatePeripheral(nullptr, listed->pen);
    }
    std::shared_ptr<pf::TableViewCell> row(int index) {
        list->tableView()->layoutIfNeeded();
        return list->tableView()->cellForRowAtIndexPath({0, index});
    }
    // Uses the row's rectangle rather than its cell. The fixed 100 across keeps the tap on the
    // row's left part, away from an accessory at its right edge.
    pf::Point centreOf(const std::shared_ptr<pf::TableView>& table, pf::IndexPath path) {
        const pf::Rect r = table->rectForRowAtIndexPath(path);
        return table->convertPointToView({100, r.midY()}, nullptr);
    }
    // Counts on the label being the footer's first subview. The footer must not be null, at(0)
    // throws when it has no subviews, and a first subview of another kind reads as empty text.
    static std::string footerText(const std::shared_ptr<pf::View>& footer) {
        const auto label = std::dynamic_pointer_cast<pf::Label>(footer->subviews().at(0));
        return label ? label->text() : "";
    }
    // Without the clock step the push would still be under way. The result is null when something
    // other than the details is on top.
    std::shared_ptr<NWScanDetailsController> openDetails(int index) {
        list->tableViewAccessoryButtonTappedForRowWithIndexPath(*list->tableView(), {0, index});
        clock.advance(0.5);  // the push
        return std::dynamic_pointer_cast<NWScanDetailsController>(navigation->topViewController());
    }

    pf::test::TempHome home;  // the known-pen records a switch writes
    // The order of these members matters: the driver refers to the clock and the navigation
    // controller is built from the list, so both must be declared after what they use.
    pf::ManualClock clock;
    std::shared_ptr<pf::DispatchQueue> queue = pf::DispatchQueue::create("screens.engine");
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<NWScanController> list = std::make_shared<NWScanController>();
    std::shared_ptr<pf::NavigationController> navigation = std::make_shared<pf::NavigationController>(list);
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

TEST_F(NWScanScreensTest, RowsByPenState) {
    const pf::Color black = pf::Color::black();
    const pf::Color blue = NWScanController::kActiveDetailColor;
    const pf::Color grey = NWScanController::kInactiveColor;
    // Each case sets the six flags and gives the row they should make. "Connected" needs the radio
    // and finished discovery together, or, for a bridged pen, discovery alone. Advertising and
    // locatable act apart: "gone quiet" is grey with no button, being locatable adds the button
    // but leaves the row grey, and advertising turns the title black and the detail blue.
    struct Case {
        const char* name;
        bool radioConnected, discoveryComplete, beingConnected, advertising, locatable, bridged;
        const char* detail;
        Accessory accessory;
        pf::Color title, detailColour;
    } cases[] = {
        {"connected and discovered", true, true, false, false, false, false, "Connected", Accessory::DetailButton, black, blue},
        {"radio connected, discovering", true, false, false, false, false, false, "Connecting...", Accessory::None, black, blue},
        {"being connected", false, false, true, false, false, false, "Connecting...", Accessory::None, black, blue},
        {"advertising", false, false, false, true, true, false, "Not Connected", Accessory::DetailButton, black, blue},
        {"gone quiet", false, false, false, false, false, false, "Not Connected", Accessory::None, grey, grey},
        {"locatable by its beacon", false, false, false, false, true, false, "Not Connected", Accessory::DetailButton, grey, grey},
        {"bridged, discovered", false, true, false, false, false, true, "Connected", Accessory::None, black, blue},
        {"bridged, not yet", false, false, false, false, false, true, "Not Connected", Accessory::None, grey, grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This handle ends with each turn of the loop, and the pen's radio with it, so earlier
        // pens may already have left the list when the next one is discovered.
        const auto listed = discover();
        listed->radio->connected = c.radioConnected;
        listed->pen->setDiscoveryComplete(c.discoveryComplete);
        listed->pen->setIsBeingConnected(c.beingConnected);
        listed->pen->setIsAdvertising(c.advertising);
        listed->pen->setIsLocatable(c.locatable);
        listed->pen->setIsBridged(c.bridged);
        update(listed);
        // The newest pen is in the last row, however many earlier ones remain, so the index is
        // taken from the list's size and not from the case number.
        const auto cell = row(int(list->peripheralArray().size()) - 1);
        ASSERT_TRUE(cell);
        // No case gives the pen a name, so this is the one shown when nothing better is known.
        EXPECT_EQ(cell->textLabel()->text(), "Kestrel");
        EXPECT_EQ(cell->detailTextLabel()->text(), c.detail);
        EXPECT_EQ(cell->accessoryType(), c.accessory);
        EXPECT_EQ(cell->textLabel()->textColor(), c.title);
        EXPECT_EQ(cell->detailTextLabel()->textColor(), c.detailColour);
    }
}

TEST_F(NWScanScreensTest, PensKeepTheirOrderAndNamesAndTheFooterFollowsThem) {
    // Asks the list for its footer anew on each call, so every check sees the state at that moment
    // without a table reload.
    const auto footer = [&] { return footerText(list->tableViewViewForFooterInSection(*list->tableView(), 0)); };
    list->view();
    EXPECT_EQ(footer(), NWScanController::kWakeInstruction);  // no pens
    EXPECT_EQ(list->tableViewHeightForFooterInSection(*list->tableView(), 0), 80);

    // The two pens cover both sources of a name: this one has only its radio's name, the next has
    // a product name. Their rows follow the order of discovery, whichever is updated later.
    const auto unnamed = discover();
    unnamed->radio->radioName = "KC-1234";
    update(unnamed);
    const auto named = discover();
    named->pen->setProductName("Studio pen");
    update(named);
    EXPECT_EQ(footer(), NWScanController::kWakeInstruction);  // listed, but none advertises
    EXPECT_EQ(row(0)->textLabel()->text(), "KC-1234");
    EXPECT_EQ(row(1)->textLabel()->text(), "Studio pen");

    named->pen->setIsAdvertising(true);
    update(named);
    EXPECT_EQ(footer(), NWScanController::kTapInstruction);
    // Advertising is switched off before the other pen connects, so the tap instruction expected
    // below can come only from the connected pen.
    named->pen->setIsAdvertising(false);
    update(named);
    unnamed->radio->connected = true;
    update(unnamed);
    EXPECT_EQ(footer(), NWScanController::kTapInstruction);

    // A pen that went away stays listed.
    unnamed->radio->connected = false;
    update(unnamed);
    EXPECT_EQ(list->peripheralArray().size(), 2u);
    EXPECT_EQ(row(0)->detailTextLabel()->text(), NWScanController::kNotConnected);
}

// The engine forgets pens it only heard (a device can advertise under endless identifiers):
// the list drops a pen whose radio peripheral is gone, gives a pen heard again its old row, and
// past its bound lets the oldest pen go that is not linked.
TEST_F(NWScanScreensTest, TheListForgetsWhatTheEngineForgotAndIsBounded) {
    const auto linked = discover();
    linked->radio->connected = true;
    update(linked);
    auto gone = discover();
    const auto again = discover();
    // A second record over the same radio, as when a pen is heard again. It has to take over row 2
    // from the first record and not be added as a fourth row.
    const auto heardAgain = NWPeripheral::peripheralForPeripheral(again->radio, {.engineQueue = queue});
    heardAgain->publishSnapshot();
    list->kestrelManagerDidDiscoverPeripheral(nullptr, heardAgain);
    EXPECT_EQ(list->peripheralArray(), (std::vector{linked->pen, gone->pen, heardAgain}));

    // Holding the record shows that it is the radio's end that counts: the record itself lives on
    // here and still has to leave the list.
    const auto goneRecord = gone->pen;
    gone.reset();  // its radio peripheral with it
    const auto next = discover();
    EXPECT_EQ(list->peripheralArray(), (std::vector{linked->pen, heardAgain, next->pen}));

    // The crowd is kept in a vector so that the radios stay alive. Otherwise rows would go because
    // their pens were forgotten, and the bound would not be tested.
    std::vector<std::shared_ptr<ListedPen>> crowd;
    // Three rows are already there: linked, heardAgain and next. Adding kMaxRows more goes three
    // past the bound, so the three oldest that are not linked must go: heardAgain, next and the
    // first of the crowd. The linked pen is older than all of them but keeps the front row.
    for (std::size_t i = 0; i < NWScanController::kMaxRows; ++i) crowd.push_back(discover());
    const auto& rows = list->peripheralArray();
    EXPECT_EQ(rows.size(), NWScanController::kMaxRows);
    EXPECT_EQ(rows.front(), linked->pen);
    EXPECT_EQ(std::find(rows.begin(), rows.end(), heardAgain), rows.end()) << "the oldest not linked goes";
    EXPECT_EQ(rows.back(), crowd.back()->pen);
    EXPECT_EQ(std::find(rows.begin(), rows.end(), goneRecord), rows.end());
}

// The engine queue changes a pen while the main thread draws the list: the list reads only
// what the engine published (a ThreadSanitizer build tells the difference), and shows the last.
TEST_F(NWScanScreensTest, TheListDrawsWhatTheEnginePublishedWhileThePenChanges) {
    const auto listed = discover();
    list->view();
    constexpr int kChanges = 200;
    for (int i = 1; i <= kChanges; ++i) {
        // The block holds its own copy of the pen's pointer and of i. Setters and publishing run
        // together on the engine queue, so a snapshot has the name and flags of a single step.
        queue->async([pen = listed->pen, i] {
            pen->setProductName("Pen " + std::to_string(i));
            pen->setIsAdvertising(i % 2 == 1);
            pen->setIsLocatable(i % 2 == 0);
            pen->publishSnapshot();
        });
    }
    // These redraws run while the queue is still working, so which step a row shows is not known.
    // Only the presence of the row is asserted.
    for (int i = 0; i < kChanges; ++i) {
        list->tableView()->reloadData();
        ASSERT_TRUE(row(0));
        list->tableViewViewForFooterInSection(*list->tableView(), 0);
    }
    // The queue runs its blocks in order, so this empty one returns once all 200 changes are made,
    // and the reload after it draws the last snapshot.
    queue->sync([] {});
    list->tableView()->reloadData();
    const auto cell = row(0);
    ASSERT_TRUE(cell);
    // Step 200 is even, so 200 % 2 == 1 is false and the pen is not advertising, while 200 % 2 ==
    // 0 makes it locatable. That gives the grey title with a detail button.
    EXPECT_EQ(cell->textLabel()->text(), "Pen 200");
    EXPECT_EQ(cell->detailTextLabel()->text(), NWScanController::kNotConnected);
    EXPECT_EQ(cell->accessoryType(), Accessory::DetailButton);  // locatable
    EXPECT_EQ(cell->textLabel()->textColor(), NWScanController::kInactiveColor);  // not advertising
}

TEST_F(NWScanScreensTest, TitleBarAndBackButtonOnAPhone) {
    list->view();
    const auto titleView = list->navigationItem().titleView();
    ASSERT_TRUE(titleView);
    bool spinning = false;
    std::string title;
    // The title and the spinner are found by type, so their order in the title view does not
    // matter.
    for (const auto& v : titleView->subviews()) {
        if (auto label = std::dynamic_pointer_cast<pf::Label>(v)) title = label->text();
        if (auto spinner = std::dynamic_pointer_cast<pf::ActivityIndicatorView>(v))
            spinning = spinner->isAnimating() && !spinner->isHidden();
    }
    EXPECT_EQ(title, NWScanController::kTitle);
    EXPECT_TRUE(spinning);
    const auto back = list->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), "Back");
    EXPECT_EQ(list->preferredContentSize().width, 320);
    EXPECT_EQ(list->preferredContentSize().height, 430);

    // The bar is hidden or shown each time the list is about to be shown.
    list->setHidesNavigationBar(true);
    // Called by hand because the list is already on screen and would not otherwise appear again
    // after the setting changes.
    list->viewWillAppear(false);
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    list->setHidesNavigationBar(false);
    list->viewWillAppear(false);
    EXPECT_FALSE(navigation->isNavigationBarHidden());
}

TEST_F(NWScanScreensTest, BuildAlertOnlyAfterTwentyThreeFingerTaps) {
    discover();
    const pf::Point middle = centreOf(list->tableView(), {0, 0});
    // Each of the first two series misses one condition: 19 taps with three fingers are one short,
    // and 20 taps with one finger lack the fingers. Only 20 with three meets both. The second that
    // passes after each miss keeps its taps from counting towards the next series.
    driver.tap(middle, 19, 3);
    clock.advance(1.0);
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
    driver.tap(middle, 20, 1);
    clock.advance(1.0);
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
    driver.tap(middle, 20, 3);
    const auto& alerts = pf::Application::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "NWKestrelManager SDK");
    // The bundle identifier is read at run time, as it depends on the process. Build 43 is the
    // number given to the list in the fixture.
    EXPECT_EQ(alerts[0]->message(), "BundleID: " + pf::Bundle::mainBundle()->bundleIdentifier() + "\nBuild: 43");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "OK");
}

TEST_F(NWScanScreensTest, TappingABridgedPenClosesThePresentedList) {
    auto host = std::make_shared<pf::ViewController>();
    // The fixture made the navigation controller the window's root. It is replaced by a plain
    // host, so that the list is presented and there is something to close.
    window->setRootViewController(host);
    host->presentViewController(navigation, false);
    const auto bridged = discover();
    // The flag alone makes this pen bridged. Its record still has a fake radio behind it.
    bridged->pen->setIsBridged(true);
    update(bridged);
    driver.tap(centreOf(list->tableView(), {0, 0}));
    clock.advance(1.0);
    EXPECT_FALSE(host->presentedViewController());
    // The tapped row must not stay selected, or it would still be marked when the list is
    // presented again.
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
}

TEST_F(NWScanScreensTest, DetailButtonOpensThePensDetailsOnlyForARadioPen) {
    const auto listed = discover();
    listed->pen->setIsAdvertising(true);
    listed->pen->setIsLocatable(true);
    update(listed);
    const auto details = openDetails(0);
    ASSERT_TRUE(details);
    EXPECT_EQ(details, list->detailsController());
    EXPECT_EQ(details->peripheral(), listed->pen);
    EXPECT_TRUE(details->shouldShowLocatePenButton());
    // Popped without animation, so the list is back on top at once and the check below can tell
    // that the second button opened nothing.
    navigation->popViewController(false);

    // A bridged pen has no radio to show facts of.
    list->kestrelManagerDidDiscoverPeripheral(
        nullptr, NWPeripheral::peripheralForPeripheral(nullptr, {.engineQueue = queue, .deviceModel = "iPad2,4"}));
    list->setShouldShowLocatePenButton(false);
    // The first pen is still held and keeps row 0, so the pen without a radio is in row 1. The
    // list must stay on top and go on holding the details it opened before.
    list->tableViewAccessoryButtonTappedForRowWithIndexPath(*list->tableView(), {0, 1});
    EXPECT_EQ(navigation->topViewController(), list);
    EXPECT_EQ(list->detailsController(), details);
}

TEST_F(NWScanScreensTest, DetailsRowsSwitchesAndFooter) {
    const auto listed = discover();
    // With no product name the Name row falls back to "Kestrel". Battery and model were never
    // reported and show a dash, while an unreported firmware version reads 0.0.0.
    listed->pen->setProductName(std::nullopt);
    listed->pen->setAutoconnectEnabled(true);
    listed->pen->setHardwareVersion("H");
    update(listed);
    const auto details = openDetails(0);
    ASSERT_TRUE(details);
    const auto table = details->tableView();
    // Layout comes before the lookup so that the table has made the cell for the path.
    const auto cellAt = [&](pf::IndexPath path) {
        table->layoutIfNeeded();
        return table->cellForRowAtIndexPath(path);
    };

    struct Fact {
        const char* title;
        std::string detail;
    };
    const Fact facts[] = {{"Name", "Kestrel"},        {"Battery Level", "-"},     {"Model Number", "-"},
                          {"Hardware Version", "H"}, {"Firmware Version", "0.0.0"}};
    // Rows 0 to 4 are facts, with no switch and no selection. Rows 5 and 6 hold the switches,
    // which gives the seven rows counted further down.
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(facts[row].title);
        const auto cell = cellAt({0, row});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), facts[row].title);
        EXPECT_EQ(cell->detailTextLabel()->text(), facts[row].detail);
        EXPECT_FALSE(cell->accessoryView());
        EXPECT_EQ(cell->selectionStyle(), pf::TableViewCellSelectionStyle::None);
    }

    // Disconnected: each switch shows the stored state but cannot be turned.
    struct Setting {
        int row;
        const char* title;
        int tag;
        bool on;
    };
    const Setting settings[] = {{5, "Connect Automatically", NWScanDetailsController::kAutoconnectTag, true},
                                {6, "Locator Beacon", NWScanDetailsController::kLocatorBeaconTag, false}};
    // Goes through the same details screen twice, changing only the connection. The switches must
    // keep their stored positions, on and off, and only whether they can be turned may differ.
    for (const bool connected : {false, true}) {
        listed->radio->connected = connected;
        listed->pen->publishSnapshot();
        // The list is not told of this change. The details take up the new snapshot because they
        // are about to appear.
        details->viewWillAppear(false);
        for (const auto& s : settings) {
            SCOPED_TRACE(std::string(s.title) + (connected ? " connected" : " disconnected"));
            const auto cell = cellAt({0, s.row});
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->textLabel()->text(), s.title);
            EXPECT_EQ(cell->detailTextLabel()->text(), "");
            const auto toggle = std::dynamic_pointer_cast<pf::Switch>(cell->accessoryView());
            ASSERT_TRUE(toggle);
            EXPECT_EQ(toggle->tag(), s.tag);
            EXPECT_EQ(toggle->isOn(), s.on);
            EXPECT_EQ(toggle->isEnabled(), connected);
        }
    }

    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 7);
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);
    EXPECT_EQ(details->tableViewHeightForHeaderInSection(*table, 0), 0);
    EXPECT_EQ(details->tableViewHeightForHeaderInSection(*table, 1), 40);
    EXPECT_EQ(cellAt({1, 0})->textLabel()->text(), "Locate Pen");
    EXPECT_EQ(footerText(details->tableViewViewForFooterInSection(*table, 0)), NWScanDetailsController::kBeaconNote);
    EXPECT_FALSE(details->tableViewViewForFooterInSection(*table, 1));

    // Without "Locate Pen": one section, and the footer names the configuration app.
    details->setShouldShowLocatePenButton(false);
    // The table keeps its count of sections until it is reloaded.
    table->reloadData();
    EXPECT_EQ(table->numberOfSections(), 1);
    const std::string note = footerText(details->tableViewViewForFooterInSection(*table, 0));
    EXPECT_EQ(note.substr(0, 1), "\n");
    EXPECT_NE(note.find("Use the 'Kestrel Connect' app for iPad to find lost pens."), std::string::npos);
}

TEST_F(NWScanScreensTest, ASwitchSurvivesAReloadUnderTheFinger) {
    const auto listed = discover();
    // A switch can be turned only while the pen is connected, so the touch below would otherwise
    // do nothing.
    listed->radio->connected = true;
    update(listed);
    const auto details = openDetails(0);
    ASSERT_TRUE(details);
    details->tableView()->layoutIfNeeded();
    const auto beacon = std::dynamic_pointer_cast<pf::Switch>(details->tableView()->viewWithTag(6));
    ASSERT_TRUE(beacon);
    const pf::Rect b = beacon->bounds();
    // The finger goes down before the update and up after the layout, so the reload falls in the
    // middle of the touch. If the reload replaced the switch, the release would be lost on a view
    // no longer in the table.
    driver.down({beacon->convertPointToView({b.midX(), b.midY()}, nullptr)});
    update(listed);  // the pen reports, say, its battery
    details->tableView()->layoutIfNeeded();
    driver.up();
    EXPECT_TRUE(beacon->isOn());
    // Compares the objects, not just their state: the table must still hold the very switch that
    // was touched.
    EXPECT_EQ(details->tableView()->viewWithTag(6), beacon);
}

TEST_F(NWScanScreensTest, LocatePenOpensTheLocatorAndAFactRowOnlyDeselects) {
    const auto listed = discover();
    listed->radio->connected = true;
    update(listed);
    const auto details = openDetails(0);
    ASSERT_TRUE(details);
    const auto table = details->tableView();
    table->layoutIfNeeded();
    // Row 2 is the model number, a plain fact. The tap may open nothing and must leave no row
    // selected.
    driver.tap(centreOf(table, {0, 2}));
    EXPECT_EQ(navigation->topViewController(), details);
    EXPECT_FALSE(table->indexPathForSelectedRow());

    driver.tap(centreOf(table, {1, 0}));
    const auto locator = std::dynamic_pointer_cast<NWLocatorViewController>(navigation->topViewController());
    ASSERT_TRUE(locator);
    EXPECT_EQ(locator->peripheral(), listed->pen);
    EXPECT_TRUE(locator->started());
    EXPECT_FALSE(table->indexPathForSelectedRow());
    navigation->popViewController(false);
    // The local pointer keeps the locator alive after the pop, so this sees it stopped by leaving
    // the screen and not merely destroyed.
    EXPECT_FALSE(locator->started());
}

// Styles by device: a phone gets a Back button; before 7.0 the detail button is the
// disclosure kind, the title and spinner are white and the details table keeps its inset. Device facts are read once a process,
// so each device runs in a child of this test binary.
constexpr const char* kStyleChild = "KESTREL_SCREEN_STYLE_CHILD";

TEST(NWScanStylesChildProcess, StylesFollowTheDevice) {
    const char* device = std::getenv(kStyleChild);
    if (!device) GTEST_SKIP();
    const std::string kind = device;
    const bool phone = kind.starts_with("phone");
    // The device text gives both answers: "phone 9.3.5" is a phone and not old, "pad 6.1" is old
    // and not a phone. The ending must match exactly, so a new old-style case has to end in 6.1.
    const bool old = kind.ends_with("6.1");
    pf::Screen::main().reset();
    pf::Application::setShared(std::make_shared<pf::Application>());
    const auto list = std::make_shared<NWScanController>();
    const auto navigation = std::make_shared<pf::NavigationController>(list);
    auto window = std::make_shared<pf::Window>();
    window->makeKeyAndVisible();
    window->setRootViewController(navigation);

    ListedPen listed(pf::DispatchQueue::create("styles.engine"));
    listed.radio->connected = true;
    // A connected and discovered pen is the state that shows a detail button, and the button's
    // kind is what differs between the systems.
    listed.pen->setDiscoveryComplete(true);
    listed.pen->publishSnapshot();
    list->kestrelManagerDidDiscoverPeripheral(nullptr, listed.pen);
    list->tableView()->layoutIfNeeded();
    const auto cell = list->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->accessoryType(), old ? Accessory::DetailDisclosureButton : Accessory::DetailButton);
    EXPECT_EQ(list->navigationItem().leftBarButtonItem() != nullptr, phone);
    for (const auto& v : list->navigationItem().titleView()->subviews()) {
        if (auto label = std::dynamic_pointer_cast<pf::Label>(v)) {
            EXPECT_EQ(label->textColor(), old ? pf::Color::white(1) : NWScanController::kInactiveColor);
        }
        if (auto spinner = std::dynamic_pointer_cast<pf::ActivityIndicatorView>(v)) {
            EXPECT_EQ(spinner->style(), old ? pf::ActivityIndicatorViewStyle::White : pf::ActivityIndicatorViewStyle::Gray);
        }
    }
    const auto details = std::make_shared<NWScanDetailsController>(pf::TableViewStyle::Grouped);
    // The newer style pulls the table up by 24 points, while the older one leaves the inset at
    // zero.
    EXPECT_EQ(details->tableView()->contentInset(), old ? pf::EdgeInsets{} : (pf::EdgeInsets{-24, 0, 0, 0}));
    // Released before the application is cleared, in the same order as in the fixture's
    // destructor.
    window.reset();
    pf::Application::setShared(nullptr);
    std::ofstream(pf::Directories::home() + "/ran") << "yes";
}

TEST(NWScanStyles, StylesFollowTheDevice) {
    // The two cases differ in both kind and system version, so between them each style is seen
    // with both of its values.
    struct Case {
        const char* device;
        const char* facts;
    } cases[] = {
        {"phone 9.3.5", R"({"model": "iPhone", "machine": "iPhone7,2", "idiom": "phone", "systemVersion": "9.3.5"})"},
        {"pad 6.1", R"({"model": "iPad", "machine": "iPad2,5", "idiom": "pad", "systemVersion": "6.1"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        pf::test::TempHome home;
        const std::string preferences = home.path() + "/Library/Preferences";
        std::filesystem::create_directories(preferences);
        // The stream is a temporary that closes at the end of this statement, so the facts are
        // fully written before the child starts and reads them.
        std::ofstream(preferences + "/device.json") << c.facts;
        // The device name contains a space, but it travels whole, since each variable is a string
        // of its own in the list.
        const int status = pf::test::runCommand({"/proc/self/exe", "--gtest_filter=NWScanStylesChildProcess.*"},
                                                {std::string(kStyleChild) + "=" + c.device, "TREVLIN_HOME=" + home.path()});
        EXPECT_EQ(status, 0);
        // Shows that the child's body ran to its end, as a child that skipped its test would also
        // return 0.
        EXPECT_TRUE(std::ifstream(home.path() + "/ran").good());
    }
}

} // namespace
} // namespace kestrel
