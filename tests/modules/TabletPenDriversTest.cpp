// The tablet's pen drivers as the SDKs call them: the Quill SDK's button reports and its
// pressure polling, the Kestrel SDK's delegate calls, the empty drivers, and switching the
// pen type on the same screen.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "NWKestrelManager/NWKestrelEvent.h"
#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWKestrelNetServerDelegate.h"
#include "NWKestrelManager/NWKestrelPen.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Touch.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillStylusManager.h"
#include "quill/QuillTouch.h"
#include "tests/modules/TabletFixture.h"

namespace trevlin::test {
namespace {

using TabletPenDrivers = TabletFixture;

std::vector<std::string> buttonsOf(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : only(records, "TABLET")) out.push_back(r.substr(r.rfind('|', r.size() - 3) + 1, 1));
    return out;
}

// A pen button acts when pressed (the shortcut runs at the press, not after being held for
// its repeat period), and the SDK is on exactly while the Quill pen is the chosen type.
TEST_F(TabletPenDrivers, QuillButtonsActAtThePressAndTheSdkIsOnOnlyForTheQuillPen) {
    const auto manager = quill::QuillStylusManager::sharedInstance();
    ASSERT_FALSE(manager->enabled());
    auto& surface = open(TabletViewController::kQuill);
    EXPECT_TRUE(manager->enabled());
    EXPECT_EQ(surface.stylusStatus(), "Disconnected");
    EXPECT_EQ(surface.connectionLightImage(), "ConnectionLightRed.png");
    surface.setCurrentLocation({160, 218});

    manager->quillStylusButton1Pressed();
    EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"2"}));
    manager->quillStylusButton1Released();
    manager->quillStylusButton2Pressed();
    manager->quillStylusButton2Released();
    manager->quillStylusButton2Pressed();
    EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"4", "0"}));

    // Polling with no pen connected reads the unconnected pressure 1 of 2047.
    driver->wait(0.15);
    EXPECT_EQ(pressures(records()), (std::vector<std::string>{"0.000489"}));

    reopen(TabletViewController::kFinger);
    EXPECT_FALSE(manager->enabled());
    manager->quillStylusButton1Pressed();
    driver->wait(0.5);
    EXPECT_EQ(only(records(), "TABLET"), Records{}) << "the Quill driver stopped with the switch";
}

// The SDK's shortcut chooser lists whatever the tablet gave it: each appearance with the Quill
// pen, and each return to it from another pen type, leaves the list as the first gave it, with
// the pen buttons still on the tablet's shortcuts.
TEST_F(TabletPenDrivers, QuillShortcutsAreGivenOnceAndComeBackToTheButtonsAfterASwitch) {
    const auto manager = quill::QuillStylusManager::sharedInstance();
    const auto before = manager->shortcuts().size();
    auto& surface = open(TabletViewController::kQuill);
    const auto given = manager->shortcuts();
    ASSERT_EQ(given.size(), before + 2);
    EXPECT_EQ(given[before]->descriptiveText(), "Button One");
    EXPECT_EQ(given[before + 1]->descriptiveText(), "Button Two");
    surface.setCurrentLocation({160, 218});

    const int sequence[] = {TabletViewController::kQuill, TabletViewController::kFinger, TabletViewController::kQuill,
                            TabletViewController::kKestrel, TabletViewController::kQuill};
    for (const int type : sequence) {
        SCOPED_TRACE(type);
        reopen(type);
        EXPECT_EQ(manager->shortcuts(), given);
    }
    records();  // the main loop has run the SDK's enable, and its stored choices with it
    EXPECT_EQ(manager->button1Shortcut(), given[before]);
    EXPECT_EQ(manager->button2Shortcut(), given[before + 1]);
    manager->quillStylusButton1Pressed();
    manager->quillStylusButton1Released();
    EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"2"}));
    reopen(TabletViewController::kFinger);  // the SDK off again for the tests after this one
}

// The choice made in the SDK's shortcut chooser (here the buttons swapped) is saved by the SDK
// and stays the user's: leaving the Quill pen for another type and coming back, or the app
// ending with the Quill pen and starting again, leaves it saved and on the buttons.
TEST_F(TabletPenDrivers, TheChosenQuillShortcutsOutliveASwitchAwayAndARestart) {
    const auto manager = quill::QuillStylusManager::sharedInstance();
    const auto& store = quill::QuillPersistentStore::sharedInstance();
    // The SDK puts the saved choice on the buttons once its enable has run on the main loop.
    const auto withQuillOn = [&](const std::function<void()>& show) {
        bool on = false;
        auto& center = pf::NotificationCenter::defaultCenter();
        const auto token =
            center.addObserver(quill::kQuillDidChangeEnabledStatusNotification, nullptr,
                               [&](const pf::Notification& note) { on = note.userInfo["status"].boolValue(); });
        show();
        EXPECT_TRUE(pf::test::pumpUntil([&] { return on; }));
        center.removeObserver(token);
        records();
    };
    const auto before = manager->shortcuts().size();
    withQuillOn([&] { open(TabletViewController::kQuill); });
    const auto given = manager->shortcuts();
    ASSERT_EQ(given.size(), before + 2);
    // What the chooser does with the row picked for each button.
    manager->setButton1Shortcut(given[before + 1]);
    manager->setButton2Shortcut(given[before]);
    const auto saved = [&] { return std::pair(store.button1Key(), store.button2Key()); };
    const auto swapped = std::pair<std::optional<std::string>, std::optional<std::string>>("Two", "One");
    // Button 1 now toggles the computer's button 2: down, then up again.
    const auto button1TogglesButton2 = [&] {
        const auto keyOf = [](const std::shared_ptr<quill::QuillShortcut>& shortcut) {
            return shortcut ? shortcut->key() : std::string("(none)");
        };
        EXPECT_EQ(keyOf(manager->button1Shortcut()), "Two");
        EXPECT_EQ(keyOf(manager->button2Shortcut()), "One");
        tablet->setCurrentLocation({160, 218});
        for (int press = 0; press < 2; ++press) {
            manager->quillStylusButton1Pressed();
            manager->quillStylusButton1Released();
        }
        EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"4", "0"}));
    };

    for (const int away : {TabletViewController::kFinger, TabletViewController::kKestrel}) {
        SCOPED_TRACE(away);
        reopen(away);
        EXPECT_EQ(saved(), swapped);
        withQuillOn([&] { reopen(TabletViewController::kQuill); });
        button1TogglesButton2();
        EXPECT_EQ(saved(), swapped);
    }

    // The app ends with the Quill pen chosen; the next run's SDK starts off.
    window->setRootViewController(nullptr);
    tablet.reset();
    EXPECT_EQ(saved(), swapped);
    manager->disable();
    withQuillOn([&] { open(TabletViewController::kQuill); });
    button1TogglesButton2();
    EXPECT_EQ(saved(), swapped);
    reopen(TabletViewController::kFinger);  // the SDK off again for the tests after this one
}

// Keeps the touches that reach the surface, as the Kestrel SDK sees those of its registered view.
class TouchCatcher final : public pf::GestureRecognizer {
public:
    TouchCatcher() {
        setCancelsTouchesInView(false);
        setDelaysTouchesEnded(false);
    }
    void touchesBegan(const pf::TouchSet& touches, const pf::Event&) override { caught = touches; }
    pf::TouchSet caught;
};

// The pen is gone in the middle of a stroke, the finger still down: the disconnect itself
// ends the stroke with the pen-up a lift sends, rather than leaving the pen down at the
// computer until the finger lifts, and the lift after it draws nothing. A Quill pen's status
// says it is gone although its last battery level is still known.
TEST_F(TabletPenDrivers, APenGoneInTheMiddleOfAStrokeEndsIt) {
    const auto quillManager = quill::QuillStylusManager::sharedInstance();
    const auto lightIs = [&](const char* image) {
        return pf::test::pumpUntil([&] { return tablet->connectionLightImage() == image; });
    };
    std::shared_ptr<quill::QuillTouch> quillTouch;
    struct Case {
        const char* name;
        int type;
        std::function<void()> strokeBegins;  // the finger goes down at (100, 200)
        std::function<void()> penGoes;
        bool moves;                      // before the lift; a touch that does not is tap-sized
    };
    const Case cases[] = {
        {"Quill", TabletViewController::kQuill,
         [&] {
             quillManager->setConnectionStatus(quill::QuillConnectionStatusConnected);
             quillManager->quillStylusBatteryLevelUpdate(nullptr, 80);
             ASSERT_TRUE(lightIs(TabletViewController::kLightGreen));
             driver->down({{100, 200}});
             const auto screenTouch = std::make_shared<pf::Touch>(window, pf::Point{100, 200}, 0);
             quillTouch = quill::QuillTouch::quillTouchFor(screenTouch, false);
             tablet->quillStylusTouchBegan({quillTouch});
         },
         [&] {
             quillManager->setConnectionStatus(quill::QuillConnectionStatusDisconnected);
             ASSERT_TRUE(lightIs(TabletViewController::kLightRed));
             EXPECT_EQ(tablet->stylusStatus(), "Disconnected");
         },
         true},
        {"Kestrel", TabletViewController::kKestrel,
         [&] {
             const auto catcher = std::make_shared<TouchCatcher>();
             tablet->tabletView()->addGestureRecognizer(catcher);
             driver->down({{100, 200}});
             ASSERT_EQ(catcher->caught.size(), 1u);
             auto event = std::make_shared<kestrel::NWKestrelEvent>();
             event->setTouch(catcher->caught.front());
             event->setTouchType(kestrel::NWTouchType::finger);
             event->setTouchType(3);
             tablet->kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
             event->setPressure(0.5f);
             tablet->kestrelManagerDidChangePressureForPen(nullptr, event, nullptr);
         },
         [&] { tablet->kestrelManagerDidDisconnectPen(nullptr, nullptr); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.type);
        c.strokeBegins();
        ASSERT_TRUE(tablet->isTouching());
        records();

        c.penGoes();
        EXPECT_FALSE(tablet->isTouching()) << "the stroke outlived its pen";
        EXPECT_EQ(pressures(records()), std::vector<std::string>{"-1.000000"});
        if (c.moves) driver->move({{120, 220}});
        driver->up();
        EXPECT_FALSE(tablet->isTouching());
        const auto lift = records();
        for (const auto& pressure : pressures(lift)) EXPECT_EQ(pressure, "-1.000000") << "drawn after the pen went";
        EXPECT_EQ(only(lift, "CLICK"), Records{}) << "the stroke's touch taken for a tap";

        quillTouch.reset();
        quillManager->setConnectionStatus(quill::QuillConnectionStatusOff);
        quillManager->quillStylusBatteryLevelUpdate(nullptr, 0);
        reopen(TabletViewController::kFinger);  // the SDK off again for the tests after this one
    }
}

// Two Kestrel pens, one of which stays connected: the other going ends the stroke it draws,
// and leaves alone the stroke the pen still there draws.
TEST_F(TabletPenDrivers, AKestrelPenGoneEndsItsOwnStrokeWhileAnotherStaysConnected) {
    auto& surface = open(TabletViewController::kKestrel);
    const auto engine = surface.kestrelManager()->connectionManager();
    engine->netServerDidReceiveMessage({.type = kestrel::NWKestrelNetServerDelegate::Connect});
    const auto remaining = engine->bridgePen();
    ASSERT_TRUE(remaining);
    const auto gone = kestrel::NWKestrelPen::kestrelPenForService(nullptr);
    const auto catcher = std::make_shared<TouchCatcher>();
    surface.tabletView()->addGestureRecognizer(catcher);
    records();
    struct Case {
        const char* name;
        std::shared_ptr<kestrel::NWKestrelPen> draws;
        std::vector<std::string> pressuresAtTheDisconnect;
    };
    const Case cases[] = {
        {"the pen going draws", gone, {"-1.000000"}},
        {"the pen staying draws", remaining, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver->down({{100, 200}});
        ASSERT_EQ(catcher->caught.size(), 1u);
        auto event = std::make_shared<kestrel::NWKestrelEvent>();
        event->setTouch(catcher->caught.front());
        event->setTouchType(kestrel::NWTouchType::finger);
        event->setTouchType(3);
        surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, c.draws);
        ASSERT_TRUE(surface.isTouching());
        records();

        surface.kestrelManagerDidDisconnectPen(nullptr, gone);
        ASSERT_TRUE(surface.kestrelManager()->oneOrMorePensAreConnected());
        EXPECT_EQ(pressures(records()), c.pressuresAtTheDisconnect);
        EXPECT_EQ(surface.isTouching(), c.pressuresAtTheDisconnect.empty());
        driver->up();
        EXPECT_FALSE(surface.isTouching());
        records();
    }
    engine->netServerDidReceiveMessage({.type = kestrel::NWKestrelNetServerDelegate::Disconnect});
}

// The pen rested on the glass at pressure 0 before the SDK took its touch for a pen (stored
// only, or sent where the pen hovered before): the stroke still starts with a sample of
// pressure 0 where the touch is.
TEST_F(TabletPenDrivers, AKestrelStrokeStartsWithItsFirstSampleAfterAPressureOfZero) {
    struct Case {
        const char* name;
        void (TabletViewController::*report)(const kestrel::NWKestrelDelegate::Manager&,
                                             const kestrel::NWKestrelDelegate::Event&,
                                             const kestrel::NWKestrelDelegate::Pen&);
    };
    const Case cases[] = {
        {"stored while no stroke", &TabletViewController::kestrelManagerDidChangePressureForPen},
        {"sent where the pen was", &TabletViewController::kestrelManagerDidChangePressureWithoutMovingForPen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& surface = open(TabletViewController::kKestrel);
        const auto catcher = std::make_shared<TouchCatcher>();
        surface.tabletView()->addGestureRecognizer(catcher);
        surface.setCurrentLocation({160, 218});
        auto event = std::make_shared<kestrel::NWKestrelEvent>();
        event->setPressure(0);
        (surface.*c.report)(nullptr, event, nullptr);
        records();

        driver->down({{100, 200}});
        ASSERT_EQ(catcher->caught.size(), 1u);
        event->setTouch(catcher->caught.front());
        event->setTouchType(kestrel::NWTouchType::finger);
        event->setTouchType(3);
        surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
        const auto start = only(records(), "TABLET");
        ASSERT_EQ(start.size(), 1u) << "the stroke has no first sample";
        EXPECT_EQ(start.front().substr(start.front().find("|0.312500|")), "|0.312500|0.458716|0.000000|0|0");
        driver->up();
    }
}

std::shared_ptr<kestrel::NWKestrelEvent> buttonEvent(int index) {
    auto event = std::make_shared<kestrel::NWKestrelEvent>();
    event->setButton(index);
    return event;
}

TEST_F(TabletPenDrivers, KestrelPenCallsDriveTheSurfaceUntilAnotherTypeIsChosen) {
    auto& surface = open(TabletViewController::kKestrel);
    ASSERT_TRUE(surface.kestrelManager());
    EXPECT_EQ(surface.loadingStatusText(), "Scanning for kestrel");
    surface.setCurrentLocation({160, 218});

    // Button index 0 is pen button 1, index 1 pen button 2; others change no button.
    for (int index : {0, 1, 5}) surface.kestrelManagerDidDetectButtonDownForPen(nullptr, buttonEvent(index), nullptr);
    surface.kestrelManagerDidDetectButtonUpForPen(nullptr, buttonEvent(1), nullptr);
    EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"2", "4", "0"}));

    surface.kestrelManagerDidConnectPen(nullptr, nullptr);
    EXPECT_EQ(only(records(), "TABLETWORKSPACE"), Records{"TABLETWORKSPACE|0.950000|0.733945|1.000000|0.000000|0.000000|1"});
    EXPECT_EQ(surface.loadingStatusText(), "");

    // A touch taken for a pen once it was a finger starts a stroke there; the other way only logs.
    const auto touch = std::make_shared<pf::Touch>(window, pf::Point{64, 87.2}, 0);
    auto event = std::make_shared<kestrel::NWKestrelEvent>();
    event->setTouch(touch);
    event->setTouchType(kestrel::NWTouchType::finger);
    event->setTouchType(3);
    surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
    EXPECT_TRUE(surface.isTouching());
    event->setPressure(0.5f);
    surface.kestrelManagerDidChangePressureForPen(nullptr, event, nullptr);
    EXPECT_EQ(pressures(records()), (std::vector<std::string>{"0.000000", "0.500000"}));
    surface.sendTouchUp();
    event->setTouchType(kestrel::NWTouchType::finger);
    surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
    EXPECT_FALSE(surface.isTouching());

    surface.kestrelManagerDidDisconnectPen(nullptr, nullptr);
    EXPECT_EQ(surface.stylusStatus(), "Disconnected");
    records();

    reopen(TabletViewController::kFinger);
    surface.kestrelManagerDidDetectButtonDownForPen(nullptr, buttonEvent(0), nullptr);
    surface.kestrelManagerDidChangePressureWithoutMovingForPen(nullptr, event, nullptr);
    EXPECT_EQ(only(records(), "TABLET"), Records{}) << "the Kestrel driver stopped with the switch";
}

// Closed, the tablet stays with the hub and keeps its Kestrel manager: the pen's pressure,
// buttons and strokes reach the computer only while the tablet is shown again.
TEST_F(TabletPenDrivers, KestrelPenCallsSendNothingWhileTheTabletIsClosed) {
    auto& surface = open(TabletViewController::kKestrel);
    surface.setCurrentLocation({160, 218});
    auto event = buttonEvent(0);
    const auto touch = std::make_shared<pf::Touch>(window, pf::Point{64, 87.2}, 0);
    event->setTouch(touch);
    event->setTouchType(kestrel::NWTouchType::finger);
    event->setTouchType(3);
    const auto usePen = [&](float pressure) {
        event->setPressure(pressure);
        surface.kestrelManagerDidChangePressureWithoutMovingForPen(nullptr, event, nullptr);
        surface.kestrelManagerDidDetectButtonDownForPen(nullptr, event, nullptr);
        surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
        surface.kestrelManagerDidChangePressureForPen(nullptr, event, nullptr);
        return only(records(), "TABLET");
    };

    window->setRootViewController(nullptr);  // the hub dismisses it and keeps it
    records();
    EXPECT_EQ(usePen(0.5f), Records{});
    EXPECT_FALSE(surface.isTouching());

    window->setRootViewController(tablet);
    records();
    EXPECT_FALSE(usePen(0.25f).empty()) << "the pen draws again once the tablet is back";
    EXPECT_TRUE(surface.isTouching());
}

// The app goes away with the tablet up (an alert, a call): the workspace closed, the pen that
// stays connected sends nothing, neither its pressure nor a button that would stay down at the
// computer, until the app is back.
TEST_F(TabletPenDrivers, PensSendNothingWhileTheAppIsAway) {
    const auto quillManager = quill::QuillStylusManager::sharedInstance();
    auto kestrelEvent = buttonEvent(0);
    struct Case {
        const char* name;
        int type;
        std::function<void()> usePen;
    };
    const Case cases[] = {
        {"Quill", TabletViewController::kQuill,
         [&] {
             driver->wait(0.15);  // a polling tick, with the unconnected pressure
             quillManager->quillStylusButton1Pressed();
             quillManager->quillStylusButton1Released();
         }},
        {"Kestrel", TabletViewController::kKestrel,
         [&] {
             kestrelEvent->setPressure(kestrelEvent->pressure() == 0.5f ? 0.25f : 0.5f);
             tablet->kestrelManagerDidChangePressureWithoutMovingForPen(nullptr, kestrelEvent, nullptr);
             tablet->kestrelManagerDidDetectButtonDownForPen(nullptr, kestrelEvent, nullptr);
         }},
    };
    auto& app = pf::Application::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.type);
        app.becomeActive();
        tablet->setCurrentLocation({160, 218});
        records();

        app.resignActive();
        ASSERT_FALSE(records().empty());  // the workspace closed
        c.usePen();
        EXPECT_EQ(only(records(), "TABLET"), Records{}) << "sent while the app was away";

        app.becomeActive();
        records();
        c.usePen();
        EXPECT_FALSE(only(records(), "TABLET").empty()) << "the pen sends again once the app is back";
        reopen(TabletViewController::kFinger);  // the Quill SDK off again for the tests after this one
    }
}

// A pen button left down (a Quill button latched by its press, a Kestrel button held) when
// its pen goes, by another type chosen, by the pen disconnecting or by the tablet closing
// (reopened with the same pen): the samples after it, down to the lift, let the computer's
// button go.
TEST_F(TabletPenDrivers, APenGoneWithItsButtonDownLeavesNoButtonDown) {
    const auto quillManager = quill::QuillStylusManager::sharedInstance();
    const auto lightIs = [&](const char* image) {
        return pf::test::pumpUntil([&] { return tablet->connectionLightImage() == image; });
    };
    struct Case {
        const char* name;
        int type;
        std::function<void()> pressButton;
        std::function<void()> penGoes;
    };
    const auto pressQuillButton = [&] {
        quillManager->quillStylusButton1Pressed();
        quillManager->quillStylusButton1Released();
    };
    const auto connectAndPressQuillButton = [&] {
        quillManager->setConnectionStatus(quill::QuillConnectionStatusConnected);
        ASSERT_TRUE(lightIs(TabletViewController::kLightGreen));
        pressQuillButton();
    };
    const Case cases[] = {
        {"Quill, then the finger chosen", TabletViewController::kQuill, pressQuillButton,
         [&] { reopen(TabletViewController::kFinger); }},
        {"Quill pen disconnected", TabletViewController::kQuill, connectAndPressQuillButton,
         [&] {
             quillManager->setConnectionStatus(quill::QuillConnectionStatusDisconnected);
             ASSERT_TRUE(lightIs(TabletViewController::kLightRed));
         }},
        {"Quill pen replaced by another", TabletViewController::kQuill, connectAndPressQuillButton,
         [&] {
             // Both changes are heard once the manager is connected to the new pen.
             quillManager->setConnectionStatus(quill::QuillConnectionStatusDisconnected);
             quillManager->setConnectionStatus(quill::QuillConnectionStatusConnected);
             bool heard = false;
             pf::RunLoop::main().post([&] { heard = true; });
             ASSERT_TRUE(pf::test::pumpUntil([&] { return heard; }));
         }},
        {"Kestrel pen disconnected with its button down", TabletViewController::kKestrel,
         [&] { tablet->kestrelManagerDidDetectButtonDownForPen(nullptr, buttonEvent(0), nullptr); },
         [&] { tablet->kestrelManagerDidDisconnectPen(nullptr, nullptr); }},
        {"Quill, the tablet closed and reopened", TabletViewController::kQuill, pressQuillButton,
         [&] { reopen(TabletViewController::kQuill); }},
        {"Kestrel, the tablet closed and reopened with its button down", TabletViewController::kKestrel,
         [&] { tablet->kestrelManagerDidDetectButtonDownForPen(nullptr, buttonEvent(0), nullptr); },
         [&] { reopen(TabletViewController::kKestrel); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.type).setCurrentLocation({160, 218});
        c.pressButton();
        EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"2"}));
        c.penGoes();
        records();
        driver->drag({100, 144}, {200, 244}, 0.2);
        const auto after = buttonsOf(records());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after, std::vector<std::string>(after.size(), "0"));
        quillManager->setConnectionStatus(quill::QuillConnectionStatusOff);
        reopen(TabletViewController::kFinger);  // the SDK off again
    }
}

// A Kestrel pen that goes while it presses with no stroke (its tip down before the SDK took
// the touch for a pen) or holds a button: the computer hears the pen lifted or the button let
// go at the disconnect, with no touch needed to carry it.
TEST_F(TabletPenDrivers, AKestrelPenGoneLetsGoAtOnceOfWhatItPressedWithoutAStroke) {
    struct Case {
        const char* name;
        std::function<void()> presses;
    };
    const Case cases[] = {
        {"the tip pressing",
         [&] {
             auto event = std::make_shared<kestrel::NWKestrelEvent>();
             event->setPressure(0.4f);
             tablet->kestrelManagerDidChangePressureWithoutMovingForPen(nullptr, event, nullptr);
         }},
        {"a button held", [&] { tablet->kestrelManagerDidDetectButtonDownForPen(nullptr, buttonEvent(0), nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(TabletViewController::kKestrel).setCurrentLocation({160, 218});
        records();
        c.presses();
        ASSERT_FALSE(only(records(), "TABLET").empty());
        tablet->kestrelManagerDidDisconnectPen(nullptr, nullptr);
        const auto atTheDisconnect = records();
        EXPECT_EQ(pressures(atTheDisconnect), std::vector<std::string>{"-1.000000"});
        EXPECT_EQ(buttonsOf(atTheDisconnect), std::vector<std::string>{"0"});
    }
}

// A Quill pen that goes with a button latched and no stroke in progress: the computer hears
// the button let go at the disconnect, as for a Kestrel pen, rather than holding it until the
// next touch.
TEST_F(TabletPenDrivers, AQuillPenGoneLetsGoAtOnceOfItsLatchedButton) {
    const auto quillManager = quill::QuillStylusManager::sharedInstance();
    const std::pair<const char*, std::vector<quill::QuillConnectionStatus>> cases[] = {
        {"disconnected", {quill::QuillConnectionStatusDisconnected}},
        {"replaced by another", {quill::QuillConnectionStatusDisconnected, quill::QuillConnectionStatusConnected}},
    };
    for (const auto& [name, goes] : cases) {
        SCOPED_TRACE(name);
        open(TabletViewController::kQuill).setCurrentLocation({160, 218});
        quillManager->setConnectionStatus(quill::QuillConnectionStatusConnected);
        ASSERT_TRUE(pf::test::pumpUntil([&] { return tablet->connectionLightImage() == TabletViewController::kLightGreen; }));
        quillManager->quillStylusButton1Pressed();
        quillManager->quillStylusButton1Released();
        EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"2"}));
        for (const auto status : goes) quillManager->setConnectionStatus(status);
        bool heard = false;
        pf::RunLoop::main().post([&] { heard = true; });
        ASSERT_TRUE(pf::test::pumpUntil([&] { return heard; }));
        EXPECT_EQ(buttonsOf(records()), (std::vector<std::string>{"0"}));
        quillManager->setConnectionStatus(quill::QuillConnectionStatusOff);
        reopen(TabletViewController::kFinger);  // the SDK off again
    }
}

// The pen's tip goes up before its touch ends, and the SDK has by then turned the touch back
// to unknown: its end still ends the stroke at the computer.
TEST_F(TabletPenDrivers, AKestrelStrokeEndsWithItsTouchAfterTheTipWentUp) {
    auto& surface = open(TabletViewController::kKestrel);
    const auto catcher = std::make_shared<TouchCatcher>();
    surface.tabletView()->addGestureRecognizer(catcher);
    records();
    driver->down({{64, 131.2}});
    ASSERT_EQ(catcher->caught.size(), 1u);
    auto event = std::make_shared<kestrel::NWKestrelEvent>();
    event->setTouch(catcher->caught.front());
    event->setTouchType(kestrel::NWTouchType::finger);
    event->setTouchType(3);
    surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
    ASSERT_TRUE(surface.isTouching());
    event->setPressure(0.5f);
    surface.kestrelManagerDidChangePressureForPen(nullptr, event, nullptr);
    event->setTouchType(kestrel::NWTouchType::unknown);
    surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
    EXPECT_TRUE(surface.isTouching()) << "the tip going up alone ends no stroke";

    driver->up();
    EXPECT_FALSE(surface.isTouching());
    EXPECT_EQ(pressures(records()), (std::vector<std::string>{"0.000000", "0.500000", "-1.000000"}));
    EXPECT_TRUE(surface.touchHighlight()->isHidden());
}

// The system takes the stroke's touch away (an alert, a call): the stroke ends as at a lift,
// and the next one starts afresh.
TEST_F(TabletPenDrivers, AKestrelStrokeWhoseTouchTheSystemTakesEnds) {
    auto& surface = open(TabletViewController::kKestrel);
    const auto catcher = std::make_shared<TouchCatcher>();
    surface.tabletView()->addGestureRecognizer(catcher);
    auto event = std::make_shared<kestrel::NWKestrelEvent>();
    const auto penDown = [&] {
        ASSERT_EQ(catcher->caught.size(), 1u);
        event->setTouch(catcher->caught.front());
        event->setTouchType(kestrel::NWTouchType::finger);
        event->setTouchType(3);
        surface.kestrelManagerDidChangeTouchTypeForPen(nullptr, event, nullptr);
        ASSERT_TRUE(surface.isTouching());
    };
    SystemFingers fingers(window);
    fingers.down({{64, 131.2}});
    penDown();
    event->setPressure(0.5f);
    surface.kestrelManagerDidChangePressureForPen(nullptr, event, nullptr);
    records();

    fingers.cancel();
    EXPECT_FALSE(surface.isTouching());
    EXPECT_EQ(pressures(records()), std::vector<std::string>{"-1.000000"});
    EXPECT_TRUE(surface.touchHighlight()->isHidden());

    driver->down({{100, 200}});
    penDown();
    EXPECT_EQ(pressures(records()), std::vector<std::string>{"0.000000"}) << "the next stroke has no start";
    driver->up();
}

// The Quill SDK hands over a pen's touches late (it replays them once it has paired the touch
// with the tip, or bridges a stroke to the next touch): those it hands over while the tablet
// or the app is away draw nothing, and leave no stroke in progress to swallow the start of
// the first one once the tablet is back.
TEST_F(TabletPenDrivers, QuillPenTouchesHandedOverWhileTheTabletIsAwayDrawNothing) {
    auto& app = pf::Application::shared();
    struct Case {
        const char* name;
        std::function<void()> away;
        std::function<void()> back;
    };
    const Case cases[] = {
        {"closed by its button",
         [&] {
             tablet->closeButtonClicked();
             window->setRootViewController(nullptr);  // the hub dismisses it and keeps it
         },
         [&] { window->setRootViewController(tablet); }},
        {"the app away", [&] { app.resignActive(); }, [&] { app.becomeActive(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(TabletViewController::kQuill);
        app.becomeActive();
        const auto screenTouch = std::make_shared<pf::Touch>(window, pf::Point{100, 200}, 0);
        const auto quillTouch = quill::QuillTouch::quillTouchFor(screenTouch, false);
        tablet->quillStylusTouchBegan({quillTouch});
        tablet->quillStylusTouchEnded({quillTouch});
        c.away();
        records();

        tablet->quillStylusTouchBegan({quillTouch});
        tablet->quillStylusTouchMoved({quillTouch});
        EXPECT_FALSE(tablet->isTouching());
        EXPECT_EQ(only(records(), "TABLET"), Records{}) << "drawn while away";

        c.back();
        records();
        tablet->quillStylusTouchBegan({quillTouch});
        EXPECT_TRUE(tablet->isTouching());
        EXPECT_EQ(pressures(records()), std::vector<std::string>{"0.000000"}) << "the stroke has no start";
        tablet->quillStylusTouchEnded({quillTouch});
        EXPECT_EQ(pressures(records()), std::vector<std::string>{"-1.000000"});
        reopen(TabletViewController::kFinger);  // the Quill SDK off again for the tests after this one
    }
}

// Each pen type's driver shows whether its own pen is connected, in the light and in the
// workspace's active flag, whatever the type before it left there: the finger's is always on,
// and a Kestrel pen stays connected while another type is in use.
TEST_F(TabletPenDrivers, APenTypeChosenShowsWhetherItsOwnPenIsConnected) {
    auto& surface = open(TabletViewController::kFinger);
    const auto connectKestrelPen = [&] {
        surface.kestrelManager()->connectionManager()->netServerDidReceiveMessage(
            {.type = kestrel::NWKestrelNetServerDelegate::Connect});
        ASSERT_TRUE(pf::test::pumpUntil([&] { return surface.connectionLightImage() == TabletViewController::kLightGreen; }));
    };
    struct Step {
        const char* name;
        int type;
        const char* active;
        const char* light;
    };
    const Step steps[] = {
        {"the Kestrel pen after the finger, none connected", TabletViewController::kKestrel, "0", TabletViewController::kLightRed},
        {"the Quill pen, none connected, with a Kestrel pen connected", TabletViewController::kQuill, "0",
         TabletViewController::kLightRed},
        {"the Kestrel pen again, its pen connected", TabletViewController::kKestrel, "1", TabletViewController::kLightGreen},
        {"the finger", TabletViewController::kFinger, "1", TabletViewController::kLightGreen},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        reopen(step.type);
        const auto workspaces = only(opening, "TABLETWORKSPACE");
        ASSERT_FALSE(workspaces.empty());
        EXPECT_EQ(workspaces.back().substr(workspaces.back().rfind('|') + 1), step.active);
        EXPECT_EQ(surface.connectionLightImage(), step.light);
        if (step.type == TabletViewController::kKestrel && !surface.kestrelManager()->oneOrMorePensAreConnected()) {
            connectKestrelPen();
        }
    }
    surface.kestrelManager()->connectionManager()->netServerDidReceiveMessage(
        {.type = kestrel::NWKestrelNetServerDelegate::Disconnect});
}

TEST_F(TabletPenDrivers, EmptyDriversSendNoSamples) {
    for (int type : {int(TabletViewController::kWacom), int(TabletViewController::kPencil), 7}) {
        SCOPED_TRACE(type);
        auto& surface = open(type);
        driver->wait(0.5);
        EXPECT_EQ(only(records(), "TABLET"), Records{});
        EXPECT_EQ(surface.stylusStatus(), "Disconnected");
    }
}

} // namespace
} // namespace trevlin::test
