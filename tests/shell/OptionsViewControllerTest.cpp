// The options tab inside the hub's settings seam: what each control shows for the stored
// settings, what it stores when the screen closes, and what the hub then applies.
#include <cmath>

#include "Classes/connection/ClientSettings.h"
#include "Classes/shell/OptionsViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/StylusSelectorViewController.h"
#include "Classes/shell/TrevlinViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {
namespace {

using S = ShellSettings;

// The settings screen's holder as the hub sees it, with only the options tab in it.
class OptionsHolder final : public PreferencesSurface, public PreferencesTabDelegate {
public:
    // The hub is held weakly and locked only when the screen closes; if it is gone by then, Done
    // still saves and merely skips the hide.
    explicit OptionsHolder(std::weak_ptr<PreferencesHost> host) : host_(std::move(host)) {}
    std::shared_ptr<pf::ViewController> viewController() override { return tab; }
    void reloadServerTable() override {}
    void selectedServer() override {}
    // Saving must come before hiding: the tests expect the hub to have applied the new values once
    // the screen has closed, so they have to be in the store by then.
    void doneClicked() override {
        tab->saveSettings();
        if (auto host = host_.lock()) host->hidePrefView(true);
    }
    std::shared_ptr<OptionsViewController> tab = OptionsViewController::create();

private:
    std::weak_ptr<PreferencesHost> host_;
};

class OptionsTest : public SurfacesTest {
protected:
    // The hook must be in place before launchConnected(), which brings up the hub with these
    // factories. Only the preferences factory is replaced; the other surfaces stay as the fixture
    // made them.
    void launchWithOptions() {
        adjustSurfaces = [this](HubSurfaceFactories& env, const HubSurfaceFactories&) {
            env.preferences = [this](std::weak_ptr<PreferencesHost> host, HubSurfaceFactories::Handler handler,
                                     std::shared_ptr<Client>) {
                // The test keeps its own reference besides the one returned to the hub, so it can
                // still reach the tab's controls after the screen has closed.
                holder = std::make_shared<OptionsHolder>(std::move(host));
                // The delegate is wired here, not in the constructor, because the holder has no
                // shared pointer to itself until make_shared has returned.
                holder->tab->setDelegate(holder);
                holder->tab->setProtocolHandler(handler);
                return holder;
            };
        };
        launchConnected();
    }
    // The second of simulated time lets the presentation finish before a test touches the
    // controls. The reference belongs to the current holder, and a further call of the factory
    // would replace that holder, so take it anew from each open().
    OptionsViewController& open() {
        hub().showPrefView();
        advance(1);
        EXPECT_TRUE(holder);
        return *holder->tab;
    }
    // Goes through the tab's own Done button, so the delegate wiring is exercised too: the button
    // has to reach doneClicked(), which saves and then hides.
    void done() {
        holder->tab->buttonDone();
        advance(1);
    }

    // Null until the hub first asks for its preferences surface.
    std::shared_ptr<OptionsHolder> holder;
};

// A fresh options screen on a store with only what `prepare` left in it.
struct AbsentCase {
    // Compared with the switch's accessibility label as well, so a renamed row fails here.
    const char* title;
    const char* key;
    bool shownOn;
};

// These tests create the tab directly on the stored defaults and never open it through the hub, so
// they cover reading and saving but not applying.
class OptionsStoreTest : public HubTest {};

TEST_F(OptionsStoreTest, AbsentKeysShowWhatTheAppAssumes) {
    const AbsentCase cases[] = {
        {"Force Vertical", S::kForceVertical, false}, {"Sound", S::kSoundOn, true},
        {"Tap Click", S::kTapClickOn, true},          {"Drag Lock", S::kDragLockOn, false},
        {"Pinch To Zoom", S::kPinchToZoomOn, true},   {"Left Handed", S::kLeftHandOn, false},
        {"Natural Scroll", S::kScrollDirectionNatural, false},
        {"3 Finger Swipe", S::kThreeFingerSwipe, false},
        {"Key Buffer", S::kKeyBuffer, false},         {"Enable Shake To Hide", S::kShakeToHideKeyboardOn, true},
        {"Sleep", S::kSleepOn, true},                 {"Stay Connected", S::kStayConnectedOn, false},
        // The motion pointer treats an absent key as off: the switch must not say on.
        {"Proximity Sensor", S::kProximitySensorOn, false},
        {"Auto-wake Server", ClientSettings::kAutoWakeServerOn, true},
        {"Call interrupts media", S::kMediaInterruptOn, true},
        {"Use UDP for mouse", ClientSettings::kUseUDP, false},
        {"Use volume buttons", S::kUseHardwareVolumeOn, true},
        {"Sync", S::kClipboardSyncOn, true},          {"Notifications", S::kClipboardAlertsOn, true},
    };
    // The fixture keeps the app from waking servers; here nothing is stored at all.
    auto store = defaults();
    store.removeObjectForKey(ClientSettings::kAutoWakeServerOn);
    // Created only after the key is removed, so that the controls are set up from a store without
    // it.
    auto tab = OptionsViewController::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(tab->switchFor(c.key));
        EXPECT_EQ(tab->switchFor(c.key)->isOn(), c.shownOn);
        EXPECT_EQ(tab->switchFor(c.key)->accessibilityLabel(), c.title);
    }
    // Both sliders: the frequency the app samples at when the key is absent, and no pressure.
    EXPECT_EQ(tab->sliderFor(S::kSampleFrequency)->value(), double(S::kDefaultSampleFrequency));
    EXPECT_EQ(tab->sliderFor(S::kStylusMinPressure)->value(), 0);
    EXPECT_EQ(tab->stylusButton()->currentTitle(), "Touch");

    // A first save keeps the proximity sensor off for its reader.
    tab->saveSettings();
    EXPECT_FALSE(defaults().boolForKey(S::kProximitySensorOn));
    // boolForKey also answers false for a missing key, so this second check is what proves that
    // the save really wrote a value.
    EXPECT_FALSE(defaults().objectForKey(S::kProximitySensorOn).isNil());
}

TEST_F(OptionsStoreTest, StoredValuesAreShownAndSlidersStoreWholeNumbers) {
    set(S::kSampleFrequency, 130.0);
    set(S::kStylusMinPressure, 33);
    set(S::kProximitySensorOn, true);
    set(S::kSoundOn, false);
    auto tab = OptionsViewController::create();
    EXPECT_EQ(tab->sliderFor(S::kSampleFrequency)->value(), 130);
    EXPECT_EQ(tab->sliderFor(S::kStylusMinPressure)->value(), 33);
    EXPECT_TRUE(tab->switchFor(S::kProximitySensorOn)->isOn());
    EXPECT_FALSE(tab->switchFor(S::kSoundOn)->isOn());

    // Fractions are cut off, not rounded: 57.8 is stored as 57 and 99.9 as 99, where rounding
    // would give 58 and 100.
    tab->sliderFor(S::kSampleFrequency)->setValue(57.8);
    tab->sliderFor(S::kStylusMinPressure)->setValue(99.9);
    tab->saveSettings();
    // Comparing whole values also checks the type: the frequency was put in as the double 130.0
    // and must come back from the save as an integer.
    EXPECT_EQ(defaults().objectForKey(S::kSampleFrequency), pf::Value(std::int64_t{57}));
    EXPECT_EQ(defaults().integerForKey(S::kStylusMinPressure), 99);
}

TEST_F(OptionsStoreTest, StylusButtonTitleFollowsTheStoredType) {
    // 3 and 4 both read as "None", so the title alone does not tell which number is stored.
    const std::pair<int, const char*> cases[] = {{0, "Touch"}, {1, "Jaja"}, {2, "Quill"}, {3, "None"},
                                                 {4, "None"},  {5, "Pencil"}};
    for (const auto& [type, title] : cases) {
        set(S::kStylusTypeID, type);
        EXPECT_EQ(OptionsViewController::create()->stylusButton()->currentTitle(), title) << type;
    }
}

// The options button and the chooser's check mark read one stored type alike; a damaged
// value past 32 bits is no stylus on both, not the type its low bits would name.
TEST_F(OptionsStoreTest, TheChooserAndTheButtonAgreeOnTheStoredType) {
    struct Case {
        // 64 bits wide, so that the table can hold values a 32-bit int would cut short.
        std::int64_t stored;
        const char* title;    // the options button's
        const char* checked;  // the chooser's checked row, or none
    };
    // The last three would pass for real types if cut to 32 bits: 4294967301 would become 5
    // (Pencil), 4294967296 would become 0 (Touch) and -4294967294 would become 2 (Quill).
    const Case cases[] = {
        {0, "Touch", "Touch"},
        {2, "Quill", "Quill Touch"},
        {5, "Pencil", "Pencil"},
        {3, "None", nullptr},
        {(std::int64_t{1} << 32) + 5, "None", nullptr},
        {std::int64_t{1} << 32, "None", nullptr},
        {-(std::int64_t{1} << 32) + 2, "None", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        set(S::kStylusTypeID, pf::Value(c.stored));
        EXPECT_EQ(OptionsViewController::create()->stylusButton()->currentTitle(), c.title);
        const auto chooser = StylusSelectorViewController::create();
        // Asking for the view makes the chooser load it; the table is read only afterwards.
        chooser->view();
        const auto& table = chooser->tableView();
        ASSERT_TRUE(table);
        std::vector<std::string> checked;
        // The rows are requested from the data source rather than from the cells on screen, so a
        // check mark on a row out of sight counts too.
        for (int row = 0; row < chooser->tableViewNumberOfRowsInSection(*table, 0); ++row) {
            const auto cell = chooser->tableViewCellForRowAtIndexPath(*table, {0, row});
            if (cell->accessoryType() == pf::TableViewCellAccessoryType::Checkmark) {
                checked.push_back(cell->accessibilityLabel());
            }
        }
        // The whole list is compared, so a second check mark fails as surely as a missing or wrong
        // one.
        EXPECT_EQ(checked, c.checked ? std::vector<std::string>{c.checked} : std::vector<std::string>{});
    }
}

TEST_F(OptionsStoreTest, SectionsAndTheVolumeRowFollowTheSystem) {
    auto tab = OptionsViewController::create();
    // 22 rows in all, which matches the 19 switches, two sliders and one stylus button that the
    // tests above look up.
    const std::vector<std::size_t> rows = {9, 2, 7, 2, 2};
    for (int section = 0; section < 5; ++section) EXPECT_EQ(tab->visibleRows(section).size(), rows[section]);
    EXPECT_EQ(std::string(tab->visibleRows(2).back()->title), "Use volume buttons");
}

// Every control: the value the user gives it, what is stored, and what the hub does with it
// once the screen closes (nothing more than storing for the keys read where they are used).
struct ChangeCase {
    const char* title;
    const char* key;
    double value;  // a switch: 0 or 1; a slider: its position
    // Compared as a typed value: a switch must store a bool and a slider a 64-bit integer.
    pf::Value stored;
    std::function<void()> applied;
};

TEST_F(OptionsTest, EachChangeIsStoredAndAppliedWhenTheScreenCloses) {
    // Each switch is moved away from what it shows for an absent key, so a save that did nothing
    // would be noticed. Auto-wake is the exception: it is turned on because the fixture has it
    // stored as off.
    const ChangeCase cases[] = {
        {"Force Vertical", S::kForceVertical, 1, true,
         [this] { EXPECT_EQ(hub().supportedInterfaceOrientations(), pf::InterfaceOrientationMaskPortrait); }},
        {"Sound", S::kSoundOn, 0, false, {}},
        {"Tap Click", S::kTapClickOn, 0, false, {}},
        {"Drag Lock", S::kDragLockOn, 1, true, {}},
        {"Pinch To Zoom", S::kPinchToZoomOn, 0, false, {}},
        {"Left Handed", S::kLeftHandOn, 1, true, {}},
        {"Natural Scroll", S::kScrollDirectionNatural, 1, true, {}},
        {"Frequency", S::kSampleFrequency, 57.8, std::int64_t{57},
         [this] { EXPECT_EQ(hub().samplingInterval(), S::samplingIntervalForFrequency(57)); }},
        {"3 Finger Swipe", S::kThreeFingerSwipe, 1, true, {}},
        {"Key Buffer", S::kKeyBuffer, 1, true, {}},
        {"Enable Shake To Hide", S::kShakeToHideKeyboardOn, 0, false, {}},
        {"Sleep", S::kSleepOn, 0, false,
         [] { EXPECT_TRUE(pf::Application::shared().isIdleTimerDisabled()); }},
        {"Stay Connected", S::kStayConnectedOn, 1, true, {}},
        {"Proximity Sensor", S::kProximitySensorOn, 1, true, {}},
        {"Auto-wake Server", ClientSettings::kAutoWakeServerOn, 1, true, {}},
        {"Call interrupts media", S::kMediaInterruptOn, 0, false, {}},
        {"Use volume buttons", S::kUseHardwareVolumeOn, 0, false,
         [this] { EXPECT_FALSE(surfaces.volume->isCapturing()); }},
        {"Sync", S::kClipboardSyncOn, 0, false,
         [this] {
             EXPECT_FALSE(hub().protocolHandler()->clipboardSyncOn());
             const auto sent = recordsOf({"SETOPTION"});
             ASSERT_FALSE(sent.empty());
             // Only the newest record is compared, since the cases share one connection and
             // earlier ones may have sent options of their own.
             EXPECT_EQ(sent.back(), (Record{"SETOPTION", "CLIPBOARDSYNC", "0"}));
         }},
        {"Notifications", S::kClipboardAlertsOn, 0, false,
         [this] { EXPECT_FALSE(hub().protocolHandler()->clipboardAlertOn()); }},
        {"Min Pressure", S::kStylusMinPressure, 42.9, std::int64_t{42}, {}},
    };
    // One launch serves the whole table, so changes pile up: a later case runs with all the
    // earlier settings still stored.
    launchWithOptions();
    // Capturing has to be on at the start, or the volume case's check that it is off would prove
    // nothing.
    ASSERT_TRUE(surfaces.volume->isCapturing());
    // Reading the records uses them up; this drops the options sent at login.
    recordsOf({"SETOPTION"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto& tab = open();
        // A key without a switch gives null here and must then belong to a slider.
        if (auto control = tab.switchFor(c.key)) {
            control->setOn(c.value != 0);
        } else {
            ASSERT_TRUE(tab.sliderFor(c.key));
            tab.sliderFor(c.key)->setValue(c.value);
        }
        done();
        // The screen has to be gone before the next case opens it again.
        EXPECT_FALSE(hub().presentedViewController());
        EXPECT_EQ(defaults().objectForKey(c.key), c.stored);
        if (c.applied) c.applied();
    }
}

TEST_F(OptionsTest, APressOnAVisibleSwitchFlipsIt) {
    launchWithOptions();
    auto& tab = open();
    // Read first, so the test holds whichever way the switch starts.
    const bool before = tab.switchFor(S::kSoundOn)->isOn();
    ASSERT_TRUE(driver.press("Sound"));
    EXPECT_NE(tab.switchFor(S::kSoundOn)->isOn(), before);
    done();
    EXPECT_EQ(defaults().boolForKey(S::kSoundOn), !before);
}

// Cells are reused as the table scrolls; each row's control must stay in the cell that shows
// that row.
TEST_F(OptionsTest, ControlsStayInTheirRowsWhileTheTableScrolls) {
    launchWithOptions();
    auto& tab = open();
    for (int pass = 0; pass < 2; ++pass) {
        // Dragging up by 500 points scrolls towards the end of the list and the second drag brings
        // it back; the 3 seconds after each let the table come to rest. The second pass sends the
        // rows through cells that have already been reused.
        driver.drag({180, 600}, {180, 100}, 0.5);
        advance(3);
        driver.drag({180, 100}, {180, 600}, 0.5);
        advance(3);
    }
    auto& table = *tab.tableView();
    // Without this, an empty table would skip the loop and pass unchecked.
    ASSERT_FALSE(table.indexPathsForVisibleRows().empty());
    for (const auto& path : table.indexPathsForVisibleRows()) {
        const auto* row = tab.visibleRows(path.section)[std::size_t(path.row)];
        SCOPED_TRACE(row->title);
        const auto cell = table.cellForRowAtIndexPath(path);
        ASSERT_TRUE(cell && cell->accessoryView());
        EXPECT_EQ(cell->accessoryView()->accessibilityLabel(), row->title);
        // A view has only one superview. If another cell had taken the control, this cell could
        // still name it as its accessory while it was drawn elsewhere.
        EXPECT_EQ(cell->accessoryView()->superview(), cell);
    }
    const bool before = tab.switchFor(S::kSoundOn)->isOn();
    // The control must also still react to touch where it is shown, not just sit in the right
    // cell.
    ASSERT_TRUE(driver.press("Sound"));
    EXPECT_NE(tab.switchFor(S::kSoundOn)->isOn(), before);
}

TEST_F(OptionsTest, ChoosingAStylusStoresItAtOnceAndRetitlesTheButton) {
    launchWithOptions();
    auto& tab = open();
    tab.stylusTypeClicked();
    ASSERT_TRUE(tab.stylusSelector());
    advance(0.5);
    ASSERT_TRUE(driver.press("Pencil"));
    // Stored by the press itself: neither the chooser nor the options screen has been closed yet.
    EXPECT_EQ(defaults().integerForKey(S::kStylusTypeID), 5);
    EXPECT_EQ(tab.stylusSelector()->stylusTypeID(), 5);
    EXPECT_EQ(tab.stylusButton()->currentTitle(), "Touch");  // until the chooser closes
    // Closing the chooser is what makes the options tab drop it and read the title again; no
    // simulated time has to pass for either.
    tab.stylusSelector()->buttonDone();
    EXPECT_FALSE(tab.stylusSelector());
    EXPECT_EQ(tab.stylusButton()->currentTitle(), "Pencil");
}

} // namespace
} // namespace trevlin::test
