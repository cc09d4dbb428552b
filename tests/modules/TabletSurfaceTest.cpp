// The tablet's surface against the desktop simulator: where a touch lands, the pressure
// model, the samples and their throttle, the pen buttons, the workspace records, taps as
// clicks, the pinch and the highlight.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/UserDefaults.h"
#include "platform/ui/ImageView.h"
#include "tests/modules/TabletFixture.h"

namespace trevlin::test {
namespace {

using TabletSurface = TabletFixture;

// The percent setting becomes a floor of percent / 200, and the rest of the range is stretched
// back to 0..1. At 100 percent the floor is 0.5, so a raw 0.75 gives (0.75 - 0.5) / (1 - 0.5) =
// 0.5. At 15 percent it is 0.075, so 0.07 gives 0 and 1.0 stays 1.0. A raw -1 means lifted and
// must come through untouched: clamped to 0 it would read as a pen resting on the surface.
TEST_F(TabletSurface, PressureFloorAndPassThroughs) {
    struct Case {
        const char* name;
        int type;
        int percent;
        float raw;
        bool mouseMode;
        float adjusted;
    };
    const Case cases[] = {
        {"no floor: raw unchanged", TabletViewController::kWacom, 0, 0.3f, false, 0.3f},
        {"floor 100 is 0.5", TabletViewController::kWacom, 100, 0.75f, false, 0.5f},
        {"default 15 is 0.075: below it 0", TabletViewController::kWacom, 15, 0.07f, false, 0},
        {"full pressure stays full", TabletViewController::kWacom, 15, 1.0f, false, 1.0f},
        {"lifted pen passes the floor", TabletViewController::kWacom, 100, -1.0f, false, -1.0f},
        {"mouse button held", TabletViewController::kWacom, 0, 0.8f, true, 0},
        {"Pencil takes the raw value", TabletViewController::kPencil, 100, 0.2f, false, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& surface = open(c.type, c.percent);
        // Mouse mode has to be on before the adjusted value is read: it turns a raw 0.8 into 0
        // even with no floor set.
        if (c.mouseMode) surface.mouseButtonDown();
        surface.setPressure(c.raw);
        EXPECT_NEAR(surface.getAdjustedPressure(), c.adjusted, 1e-6);
    }
}

TEST_F(TabletSurface, WorkspaceTellsTheSurfaceAspectOnOpeningAndScaleZeroOnClosing) {
    struct Case {
        const char* name;
        pf::Size screen;
        int type;
        Records opened;
        Records closed;
    };
    const std::vector<Case> cases = {
        {"portrait finger", {320, 480}, TabletViewController::kFinger,
         {"TABLETWORKSPACE|0.950000|0.733945|1.000000|0.000000|0.000000|1"},
         {"TABLETWORKSPACE|0.000000|0.000000|0.000000|0.000000|0.000000|1"}},
        {"landscape finger", {480, 320}, TabletViewController::kFinger,
         {"TABLETWORKSPACE|0.950000|1.000000|0.575000|0.000000|0.000000|1"},
         {"TABLETWORKSPACE|0.000000|0.000000|0.000000|0.000000|0.000000|1"}},
        // No driver and no signal, yet stopping still closes the workspace.
        {"type without a driver", {320, 480}, 6, {"TABLETWORKSPACE|0.950000|0.733945|1.000000|0.000000|0.000000|0"},
         {"TABLETWORKSPACE|0.000000|0.000000|0.000000|0.000000|0.000000|0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is set before the tablet opens, because the records sent while opening already
        // carry the aspect of that screen.
        pf::Screen::main().setSize(c.screen);
        auto& surface = open(c.type);
        ASSERT_FALSE(opening.empty());
        // Opening may send the record more than once, and each copy has to be the same.
        for (const auto& record : opening) EXPECT_EQ(record, c.opened.front());
        // The app goes away with the tablet up, and comes back to it.
        auto& app = pf::Application::shared();
        // Brings the app to the active state and drops whatever that sends, so that the next read
        // holds only what going away causes.
        app.becomeActive();
        records();
        app.resignActive();
        EXPECT_EQ(records(), c.closed);
        app.becomeActive();
        EXPECT_EQ(records(), c.opened) << "the tablet is back, the computer's still closed";
        // The close button must do two things: close the computer's workspace, and ask the host
        // once to hide the tablet. Only the difference is compared, as the counter may already
        // have moved.
        const int hidesBefore = host->hides;
        surface.closeButtonClicked();
        EXPECT_EQ(records(), c.closed);
        EXPECT_EQ(host->hides, hidesBefore + 1);
    }
}

// The computer's workspace closes once for each opening, however the tablet goes (its close
// button, the hub hiding it, the app going away, one after the other), and is neither closed
// nor opened again while the tablet is not up: a pen going meanwhile changes nothing there.
TEST_F(TabletSurface, TheComputersWorkspaceClosesOnceForEachOpening) {
    // The names end in the record's last field: 1 while the tablet has its signal, 0 once the pen
    // is gone. A closing record carries that flag too, so a pen that leaves changes which closing
    // record is right.
    const std::string open1 = "TABLETWORKSPACE|0.950000|0.733945|1.000000|0.000000|0.000000|1";
    const std::string open0 = "TABLETWORKSPACE|0.950000|0.733945|1.000000|0.000000|0.000000|0";
    const std::string closed1 = "TABLETWORKSPACE|0.000000|0.000000|0.000000|0.000000|0.000000|1";
    const std::string closed0 = "TABLETWORKSPACE|0.000000|0.000000|0.000000|0.000000|0.000000|0";
    auto& app = pf::Application::shared();
    // One action and the workspace records that it alone may cause. An empty list is a real
    // expectation: the step must send none.
    struct Step {
        const char* name;
        std::function<void()> run;
        Records workspace;
    };
    const Step closeButton{"the close button", [&] { tablet->closeButtonClicked(); }, {closed1}};
    // The same action appears twice with different expectations: here the tablet is still up and
    // the workspace closes, while in the next step it was closed already and nothing may be sent.
    const Step hubHides{"the hub hides it", [&] { window->setRootViewController(nullptr); }, {closed1}};
    const Step hubHidesClosed{"the hub hides it", [&] { window->setRootViewController(nullptr); }, {}};
    const Step away{"the app goes away", [&] { app.resignActive(); }, {closed1}};
    const Step awayClosed{"the app goes away", [&] { app.resignActive(); }, {}};
    const Step backClosed{"the app comes back", [&] { app.becomeActive(); }, {}};
    // The pen leaves while the app is away, so nothing is sent at that moment. The change shows
    // later, when the workspace reopens with 0 in its last field.
    const Step penGoes{"the pen goes", [&] { tablet->kestrelManagerDidDisconnectPen(nullptr, nullptr); }, {}};
    struct Case {
        const char* name;
        int type;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"closed by its button", TabletViewController::kFinger, {closeButton, awayClosed, backClosed}},
        {"hidden by the hub", TabletViewController::kFinger, {hubHides, awayClosed, backClosed}},
        {"hidden while the app is away", TabletViewController::kFinger, {away, hubHidesClosed, backClosed}},
        {"a pen gone while the app is away", TabletViewController::kKestrel,
         {away, penGoes,
          {"the app comes back", [&] { app.becomeActive(); }, {open0}},
          {"the close button", [&] { tablet->closeButtonClicked(); }, {closed0}}}},
    };
    // Makes the host take the tablet off the window when asked to hide it. The close button then
    // goes through both its own closing and the removal from the window, and the two together must
    // still send one closing record.
    host->onHide = [&] { window->setRootViewController(nullptr); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.type);
        app.becomeActive();
        // This type gets its signal from the connect callback, so without this call the check
        // below for an opening record ending in 1 would not hold.
        if (c.type == TabletViewController::kKestrel) tablet->kestrelManagerDidConnectPen(nullptr, nullptr);
        const auto opened = only(opening, "TABLETWORKSPACE"), signalled = only(records(), "TABLETWORKSPACE");
        ASSERT_FALSE(opened.empty());
        // The computer's present state is the last workspace record it got. That is one sent after
        // opening if there is any, such as after the pen connected, and otherwise the last one
        // sent during opening.
        ASSERT_EQ(signalled.empty() ? opened.back() : signalled.back(), open1);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.name);
            step.run();
            EXPECT_EQ(only(records(), "TABLETWORKSPACE"), step.workspace);
        }
        app.becomeActive();
    }
}

// Fields of a sample are the movement in x and y, the place as a fraction of the surface, the
// pressure, the buttons and a last flag. A touch at (100, 144) on the 320 x 436 surface gives 100
// / 320 = 0.3125 and 144 / 436 = 0.330275.
TEST_F(TabletSurface, AFingerStrokeStartsAtZeroPressesFullyAndEndsLifted) {
    open();
    driver->drag({100, 144}, {200, 244}, 0.2);
    const auto samples = only(records(), "TABLET");
    // Three samples are the least that hold a start, a pressed middle and a lift; with fewer, the
    // loop below would check nothing.
    ASSERT_GE(samples.size(), 3u);
    // The first sample's movement is the touch's own position.
    EXPECT_EQ(samples.front(), "TABLET|100.000000|144.000000|0.312500|0.330275|0.000000|0|0");
    // Compares the last sample from its place onward and leaves out the movement, which depends on
    // how the drag is cut into steps. The end point (200, 244) is 200 / 320 = 0.625 and 244 / 436
    // = 0.559633.
    EXPECT_EQ(samples.back().substr(samples.back().find("|0.625000|")), "|0.625000|0.559633|-1.000000|0|0");
    const auto p = pressures(samples);
    // Skips the first sample, which starts at 0, and the last, which is the lift. Writing the
    // bound as i + 1 keeps the unsigned size from wrapping round on an empty list.
    for (std::size_t i = 1; i + 1 < p.size(); ++i) EXPECT_EQ(p[i], "1.000000") << i;
    EXPECT_TRUE(tablet->touchHighlight()->isHidden());
}

// The tablet goes (the hub hides it, or its close button) while a finger draws: the computer
// sees the pen go up before the workspace closes, and the finger that goes on moving and lifts
// sends nothing. Back, the tablet starts the next stroke afresh.
TEST_F(TabletSurface, AStrokeDownWhenTheTabletClosesEndsBeforeItsWorkspace) {
    struct Close {
        const char* name;
        std::function<void()> run;
    };
    const Close closes[] = {
        {"the hub hides it", [&] { window->setRootViewController(nullptr); }},
        {"its close button",
         [&] {
             tablet->closeButtonClicked();
             window->setRootViewController(nullptr);  // as the hub does when asked to hide it
         }},
    };
    // Opened once for both ways of closing: each round ends by putting the same tablet back on the
    // window, which also shows that it can be used again.
    open();
    for (const auto& close : closes) {
        SCOPED_TRACE(close.name);
        driver->down({{100, 144}});
        driver->wait(0.05);
        driver->move({{120, 164}});
        ASSERT_TRUE(tablet->isTouching());
        records();

        close.run();
        const auto closing = records();
        // Exactly one pen-up and no other sample: a second lift or a late pressed sample would
        // fail here too.
        EXPECT_EQ(pressures(closing), std::vector<std::string>{"-1.000000"});
        ASSERT_FALSE(closing.empty());
        EXPECT_EQ(closing.back(), "TABLETWORKSPACE|0.000000|0.000000|0.000000|0.000000|0.000000|1");
        // The bar after the name matters: without it the search would also match TABLETWORKSPACE
        // and the order check below would compare a record with itself.
        const auto penUp = std::find_if(closing.begin(), closing.end(), [](const auto& r) { return r.starts_with("TABLET|"); });
        const auto workspace = std::find_if(closing.begin(), closing.end(),
                                            [](const auto& r) { return r.starts_with("TABLETWORKSPACE|"); });
        EXPECT_LT(penUp - closing.begin(), workspace - closing.begin()) << "the pen went up after the workspace closed";
        // The finger is still on the screen after the tablet has gone. Its later move and lift
        // must find no stroke to continue, since the computer has already seen it end.
        driver->wait(0.05);
        driver->move({{140, 184}});
        driver->wait(0.05);
        driver->up();
        EXPECT_EQ(records(), Records{}) << "drawn after the tablet closed";
        EXPECT_FALSE(tablet->isTouching());

        window->setRootViewController(tablet);
        // Drops the records of the workspace opening again, so that only the new stroke is read.
        records();
        driver->down({{100, 144}});
        driver->wait(0.05);
        driver->up();
        const auto drawn = pressures(records());
        // The finger does not move, so there is no pressed sample between the start at 0 and the
        // lift. A state left over from the interrupted stroke would show as a missing start or an
        // extra sample.
        EXPECT_EQ(drawn, (std::vector<std::string>{"0.000000", "-1.000000"}));
    }
}

// Takes the next to last field of each sample. The last field is one character, so searching back
// from size - 3 passes over the final bar and stops at the one before the buttons: a sample ending
// in "|0.600000|4|0" gives "4". This relies on both fields being a single digit.
std::vector<std::string> buttonsOf(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : only(records, "TABLET")) out.push_back(r.substr(r.rfind('|', r.size() - 3) + 1, 1));
    return out;
}

// Whatever the screen holds down at the computer (a stroke, pressed samples with no stroke,
// a held click or a tap's click before its release, a pen button) goes up when the tablet closes or the app goes away, before the
// workspace closes: the surface's touches cannot end it meanwhile, and the fingers lifting
// afterwards send nothing.
TEST_F(TabletSurface, WhatIsHeldDownIsLetGoWhenTheTabletClosesOrTheAppGoesAway) {
    // What is pressed, and what must be sent to let go of it. The three lists hold only the
    // records sent by the closing, not those of the press.
    struct Held {
        const char* name;
        int type;
        std::function<void()> press;
        std::vector<std::string> pressures, buttons;
        Records clicks;
    };
    const std::vector<std::string> penUp{"-1.000000"};
    const Held helds[] = {
        {"a finger stroke", TabletViewController::kFinger,
         [&] {
             driver->down({{100, 144}});
             driver->wait(0.05);
             driver->move({{120, 164}});
         },
         penUp, {"0"}, {}},
        {"two fingers moving with no stroke", TabletViewController::kFinger,
         [&] {
             driver->down({{100, 144}, {200, 300}});
             driver->wait(0.3);
             driver->move({{110, 150}, {210, 310}});
         },
         penUp, {"0"}, {}},
        {"a second finger moving on after the stroke's lift", TabletViewController::kFinger,
         [&] {
             driver->down({{100, 144}});
             driver->wait(0.05);
             driver->down({{200, 300}});
             driver->wait(0.3);
             // Lifts only the first finger, which ends the stroke. The second one then moves and
             // sends pressed samples again, so another pen-up is due when the tablet goes.
             driver->up({0});
             driver->wait(0.05);
             driver->move({{210, 310}});
         },
         penUp, {"0"}, {}},
        {"a click held by a tap and a held touch", TabletViewController::kFinger,
         [&] { tapThenHold({100, 200}); },
         penUp, {"0"}, {"CLICK|L|U|"}},
        {"a tap's click before its release", TabletViewController::kFinger,
         [&] {
             driver->down({{100, 200}});
             driver->wait(0.1);
             driver->up();
         },
         {}, {}, {"CLICK|L|U|"}},
        {"a pen button", TabletViewController::kWacom,
         [&] {
             // No finger is involved here: the button alone holds something down, and the lifted
             // sample must also bring the button bits back to 0.
             tablet->setCurrentLocation({160, 218});
             tablet->setButtonDown(true, 1);
         },
         penUp, {"0"}, {}},
    };
    struct Trigger {
        const char* name;
        std::function<void()> run;
    };
    auto& app = pf::Application::shared();
    const Trigger triggers[] = {
        {"the tablet closes", [&] { window->setRootViewController(nullptr); }},
        {"the app goes away", [&] { app.resignActive(); }},
    };
    // Each kind of hold is tried against each way of going, with the tablet opened afresh every
    // time so that no state carries over.
    for (const auto& trigger : triggers) {
        for (const auto& held : helds) {
            SCOPED_TRACE(std::string(trigger.name) + ", " + held.name);
            open(held.type);
            app.becomeActive();
            held.press();
            // Discards what the press itself sent, such as the first half of a click, so that only
            // the letting go is compared.
            records();

            trigger.run();
            const auto gone = records();
            EXPECT_EQ(pressures(gone), held.pressures);
            EXPECT_EQ(buttonsOf(gone), held.buttons);
            EXPECT_EQ(only(gone, "CLICK"), held.clicks);
            ASSERT_FALSE(gone.empty());
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It stops before the last field, which is not the same for all the types tried
            // here.
            EXPECT_EQ(gone.back().rfind("TABLETWORKSPACE|0.000000|0.000000|0.000000|", 0), 0u) << gone.back();
            EXPECT_FALSE(tablet->isTouching());
            EXPECT_TRUE(tablet->touchHighlight()->isHidden());

            app.becomeActive();
            // The fingers lift only now, after the release was sent for them. The wait that
            // follows gives any delayed click time to appear, and only samples and clicks are
            // checked because coming back may open the workspace again.
            driver->up();
            driver->wait(0.5);
            const auto after = records();
            EXPECT_EQ(only(after, "TABLET"), Records{}) << "drawn after the pen was let go";
            EXPECT_EQ(only(after, "CLICK"), Records{});
        }
    }
}

// Places are steps of a tenth of the 320 x 436 surface, so each expected record shows which call
// sent it. The movement fields count from the previous location set, not from the last sample
// sent: after the dropped move at 0.6 the sample at 0.7 still reports 32, not 64. The 43.599998 is
// 43.6 in single precision.
TEST_F(TabletSurface, ThrottledMovesDropWithinTheIntervalButPressureChangesGoAtOnce) {
    auto& surface = open(TabletViewController::kWacom);
    const auto at = [&](double x, double y) { surface.setCurrentLocation({x, y}); };
    at(32, 43.6);
    surface.sendTouchDown();
    at(64, 87.2);
    surface.setPressure(0.5f);
    at(96, 130.8);
    surface.sendTouchMoved();
    at(128, 174.4);
    surface.sendTouchMoved();  // within 0.01 s of the last: dropped
    surface.setPressure(0.6f);  // sent at once, at the current place
    at(160, 218);
    // The clock has not moved since the sample at 0.3, yet this move goes out, as it follows a
    // pressure sample. The next one follows a move and is dropped.
    surface.sendTouchMoved();
    at(192, 261.6);
    surface.sendTouchMoved();  // dropped
    clock->advance(0.011);
    at(224, 305.2);
    surface.sendTouchMoved();
    clock->advance(0.011);
    surface.sendTouchMoved();  // nothing changed: never repeated
    EXPECT_EQ(only(records(), "TABLET"), (Records{
                                             "TABLET|32.000000|43.599998|0.100000|0.100000|0.000000|0|0",
                                             "TABLET|32.000000|43.599998|0.200000|0.200000|0.500000|0|0",
                                             "TABLET|32.000000|43.599998|0.300000|0.300000|0.500000|0|0",
                                             "TABLET|32.000000|43.599998|0.400000|0.400000|0.600000|0|0",
                                             "TABLET|32.000000|43.599998|0.500000|0.500000|0.600000|0|0",
                                             "TABLET|32.000000|43.599998|0.700000|0.700000|0.600000|0|0",
                                         }));
}

// Button n is the bit 1 << n, so button 1 reads 2 and button 2 reads 4. Toggling button 1 while
// button 2 is down replaces 4 by 2, and toggling it again gives 0. Four changes give four samples;
// the call for button 3 adds none.
TEST_F(TabletSurface, PenButtonsAreExclusiveBits) {
    auto& surface = open(TabletViewController::kWacom);
    surface.setCurrentLocation({160, 218});
    surface.setButtonDown(true, 1);
    surface.setButtonDown(true, 2);  // clears button 1: 4, never 6
    surface.toggleButtonOneDown();
    surface.toggleButtonOneDown();
    surface.setButtonDown(true, 3);  // no such button: nothing changes, nothing is repeated
    std::vector<std::string> buttons;
    for (const auto& r : only(records(), "TABLET")) buttons.push_back(r.substr(r.rfind('|', r.size() - 3) + 1, 1));
    EXPECT_EQ(buttons, (std::vector<std::string>{"2", "4", "2", "0"}));
}

// The cases sit on either side of the limits: 0.19 s clicks and 0.21 s does not, 9 points click
// and 10 do not. The move is made on both axes, so 9 points is a diagonal of about 12.7 and still
// counts as a tap.
TEST_F(TabletSurface, QuickTapsClickAndSlowOrMovedOnesDoNot) {
    struct Case {
        const char* name;
        double hold;
        double move;
        Records clicks;
    };
    const Case cases[] = {
        {"0.19 s, 9 points", 0.19, 9, {"CLICK|L|D|", "CLICK|L|U|"}},
        {"10 points", 0.1, 10, {}},
        {"0.21 s", 0.21, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        driver->down({{100, 200}});
        driver->wait(c.hold);
        driver->move({{100 + c.move, 200 + c.move}});
        driver->up();
        // The release of a click follows its press after a short delay, and 0.06 s is long enough
        // for both to be recorded.
        driver->wait(0.06);
        EXPECT_EQ(only(records(), "CLICK"), c.clicks);
        // Lets time pass after the tap, so that the touch of the next case is not taken for a
        // second touch following it.
        driver->wait(1);
    }
}

TEST_F(TabletSurface, ATapThenAHeldTouchPressesTheButtonUntilLifted) {
    open();
    tapThenHold({100, 200});
    // The tap gives a full click of its own, and the held touch then adds a press without a
    // release. That release must come from the lift and nothing earlier.
    EXPECT_EQ(only(records(), "CLICK"), (Records{"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|"}));
    driver->up();
    EXPECT_EQ(only(records(), "CLICK"), (Records{"CLICK|L|U|"}));
}

// The second touch falls between the two gestures: it is too long or moves too far to be a tap,
// but lifts before the hold presses the button. It must leave neither a click nor a button stuck
// down.
TEST_F(TabletSurface, ASecondTouchLiftedBeforeTheHoldPressesNothing) {
    struct Case {
        const char* name;
        double hold;
        double move;
    };
    const Case cases[] = {
        {"moved", 0.1, 20},
        {"too long for a tap", 0.3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        driver->down({{100, 200}});
        driver->wait(0.1);
        driver->up();
        driver->wait(0.1);
        EXPECT_EQ(only(records(), "CLICK"), (Records{"CLICK|L|D|", "CLICK|L|U|"}));
        driver->down({{100, 200}});
        driver->wait(c.hold);
        driver->move({{100 + c.move, 200 + c.move}});
        driver->up();
        // A hold timer that outlived the lift would press the button during this second, and the
        // check below would catch it.
        driver->wait(1);
        EXPECT_EQ(only(records(), "CLICK"), Records{});
    }
}

TEST_F(TabletSurface, ForceOfTheFingerIsItsPressure) {
    open();
    // The force is set before the finger lands, so the touch carries it from the start. Pressure
    // is force over maximum: 2 / 6 = 0.333333, then 4 / 6 = 0.666667, sent with no movement at
    // all.
    driver->setForce(2, 6);
    driver->down({{100, 144}});
    EXPECT_TRUE(tablet->hasForceTouch());
    EXPECT_EQ(tablet->statusTagImage(), "Tablet3DTouchStatusTag.png");
    driver->wait(0.1);
    driver->setForce(4, 6);
    driver->wait(0.1);
    // Measured while the finger is down, as lifting hides the highlight. The diameter runs from 80
    // at no force to the default at full force, so at 4 of 6 it is two thirds of the way between.
    const double diameter = tablet->touchHighlight()->bounds().width();
    driver->up();
    EXPECT_EQ(pressures(records()), (std::vector<std::string>{"0.000000", "0.333333", "0.666667", "-1.000000"}));
    EXPECT_NEAR(diameter, (TabletViewController::kDefaultHighlightDiameter - 80) * 4 / 6 + 80, 1e-3);
    EXPECT_TRUE(tablet->touchHighlight()->isHidden());
}

// A finger that moves while no stroke is in progress still sends pressed samples: when the
// last finger lifts the computer must see the pen go up too, or it keeps drawing.
TEST_F(TabletSurface, PressedSamplesEndLiftedWhenTheLastFingerLifts) {
    struct Case {
        const char* name;
        double force;  // 0: no force sensing
        std::function<void(pf::InputDriver&)> script;
    };
    const auto secondFingerComesAndGoes = [](pf::InputDriver& d) {
        d.down({{100, 144}});
        d.wait(0.05);
        d.move({{110, 150}});
        d.wait(0.05);
        d.down({{200, 300}});
        d.wait(0.05);
        // Lifts the second finger while the first stays down and keeps moving, which is how
        // pressed samples arise after the stroke was interrupted.
        d.up({1});
        d.wait(0.05);
        d.move({{130, 170}});
        d.wait(0.15);
        d.move({{150, 190}});
        d.wait(0.15);
        d.up();
    };
    const Case cases[] = {
        {"a second finger comes and goes mid-stroke", 0, secondFingerComesAndGoes},
        {"a two-finger pinch", 0, [](pf::InputDriver& d) { d.pinch({160, 262}, 200, 100, 0.5); }},
        {"force: a second finger comes and goes mid-stroke", 3, secondFingerComesAndGoes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // A maximum of 0 stands for a screen without force sensing. It is set in every round, so a
        // case never inherits the force of the one before.
        driver->setForce(c.force, c.force > 0 ? 6 : 0);
        c.script(*driver);
        driver->wait(0.5);
        const auto p = pressures(records());
        ASSERT_FALSE(p.empty());
        // Only the last sample is checked, after a wait for late ones: whatever came between, the
        // computer must be left with the pen up.
        EXPECT_EQ(p.back(), "-1.000000");
        EXPECT_TRUE(tablet->touchHighlight()->isHidden());
    }
}

// The system takes the touches away (an alert, a call) in the middle of what they do: the
// computer sees it end as at a lift (a pen-up, the held button let go) and nothing clicks.
// The next touch starts afresh.
TEST_F(TabletSurface, TouchesTakenByTheSystemEndWhatTheyDrove) {
    struct Case {
        const char* name;
        double force;  // 0: no force sensing
        // Gets the fingers and the force as arguments because the fingers are created inside the
        // loop, after the tablet has been opened on the window.
        std::function<void(SystemFingers&, double)> press;
        Records clicks;
    };
    const Case cases[] = {
        {"a finger stroke", 0,
         [&](SystemFingers& f, double) {
             f.down({{100, 144}});
             driver->wait(0.05);
             f.move({{120, 164}});
         },
         {}},
        {"a stroke of a finger with force", 3,
         [&](SystemFingers& f, double force) {
             f.down({{100, 144}}, force);
             driver->wait(0.15);
             f.move({{120, 164}});
         },
         {}},
        {"two fingers moving with no stroke", 0,
         [&](SystemFingers& f, double) {
             f.down({{100, 144}, {200, 300}});
             driver->wait(0.05);
             f.move({{110, 150}, {210, 310}});
         },
         {}},
        {"a click held by a tap and a held touch", 0,
         [&](SystemFingers& f, double) {
             f.down({{100, 200}});
             driver->wait(0.1);
             f.up();
             driver->wait(0.1);
             f.down({{100, 200}});
             driver->wait(0.5);
             // This confirms that the button is really held before the touches are taken away, and
             // reading the records also empties them. A failed ASSERT inside a lambda leaves only
             // the lambda, so the test itself would go on.
             ASSERT_EQ(only(records(), "CLICK"), (Records{"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|"}));
         },
         {"CLICK|L|U|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        SystemFingers fingers(window);
        c.press(fingers, c.force);
        records();
        fingers.cancel();
        const auto taken = records();
        // One pen-up is expected in every case, even for the held click, whose button release
        // comes in addition to it.
        EXPECT_EQ(pressures(taken), std::vector<std::string>{"-1.000000"});
        EXPECT_EQ(only(taken, "CLICK"), c.clicks);
        EXPECT_FALSE(tablet->isTouching());
        EXPECT_TRUE(tablet->touchHighlight()->isHidden());
        driver->wait(1);

        driver->setForce(c.force, c.force > 0 ? 6 : 0);
        driver->down({{100, 144}});
        driver->wait(0.05);
        driver->move({{110, 154}});
        driver->wait(0.05);
        driver->up();
        const auto next = pressures(records());
        ASSERT_FALSE(next.empty());
        // A stroke begins with a sample at 0. Were the cancelled touch still remembered, the new
        // finger would look like a continuation and this sample would be absent.
        EXPECT_EQ(next.front(), "0.000000") << "the next stroke has no start";
        EXPECT_EQ(next.back(), "-1.000000");
        driver->wait(1);
    }
}

// Reads the first field after the record's name. atof stops at the next bar, so
// "TABLETWORKSPACE|0.475000|0.733945|..." gives 0.475. The record must start with that name, since
// its length is cut off unchecked.
double scaleOf(const std::string& workspace) {
    return std::atof(workspace.substr(std::string("TABLETWORKSPACE|").size()).c_str());
}

TEST_F(TabletSurface, TwoFingersPinchTheWorkspaceFromItsStartingScaleWithoutCompounding) {
    open();
    driver->pinch({160, 262}, 200, 100, 0.5);
    const auto pinched = records();
    const auto workspace = only(pinched, "TABLETWORKSPACE");
    ASSERT_FALSE(workspace.empty());
    // Fingers going from 200 to 100 points apart halve the starting scale: 0.95 * 0.5 = 0.475.
    // Were each step applied to the scale already reduced by the previous one, the records would
    // fall well below that.
    for (const auto& w : workspace) EXPECT_GE(scaleOf(w), 0.95 * 0.5 - 0.01) << w;
    EXPECT_NEAR(scaleOf(workspace.back()), 0.95 * 0.5, 0.01);
    EXPECT_NEAR(tablet->workspaceScale(), 0.95 * 0.5, 0.01);
    EXPECT_NEAR(pf::UserDefaults::standardUserDefaults().floatForKey(TabletViewController::kWorkspaceScaleKey),
                tablet->workspaceScale(), 1e-6);
    // Two fingers start no stroke.
    for (const auto& p : pressures(pinched)) EXPECT_NE(p, "0.000000");

    // The range holds both ways.
    driver->wait(1);
    // Closing to a fifth would take 0.475 to 0.095, which the lower limit stops. The pinch after
    // it spreads the fingers sevenfold and must stop at the upper limit.
    driver->pinch({160, 262}, 200, 40, 0.5);
    EXPECT_NEAR(tablet->workspaceScale(), TabletViewController::kMinWorkspaceScale, 1e-6);
    driver->wait(1);
    driver->pinch({160, 262}, 40, 280, 0.5);
    EXPECT_NEAR(tablet->workspaceScale(), TabletViewController::kMaxWorkspaceScale, 1e-6);
}

// Fingers moving faster than the sample interval: the throttle drops the last step of the
// pinch, and its end still tells the computer the scale that is kept.
TEST_F(TabletSurface, APinchEndsWithTheComputerAtTheScaleKept) {
    open();
    const auto apart = [](double distance) {
        return std::vector<pf::Point>{{160 - distance / 2, 262}, {160 + distance / 2, 262}};
    };
    driver->down(apart(200));
    // Twelve moves, 0.008 s apart, bring the fingers from 192 to 104 points. Each gap is shorter
    // than the 0.01 s sample interval, so some steps are not sent.
    for (double distance = 192; distance >= 104; distance -= 8) {
        driver->wait(0.008);
        driver->move(apart(distance));
    }
    driver->up();
    const auto workspace = only(records(), "TABLETWORKSPACE");
    ASSERT_FALSE(workspace.empty());
    // The scale kept follows the last finger position even if its record was dropped: 0.95 * 104 /
    // 200 = 0.494. The final record and the stored default must both agree with it.
    EXPECT_NEAR(tablet->workspaceScale(), 0.95 * 104 / 200, 0.01);
    EXPECT_NEAR(scaleOf(workspace.back()), tablet->workspaceScale(), 1e-5);
    EXPECT_NEAR(pf::UserDefaults::standardUserDefaults().floatForKey(TabletViewController::kWorkspaceScaleKey),
                tablet->workspaceScale(), 1e-6);
}

TEST_F(TabletSurface, AFingerStrokeShowsTheFullHighlightUnderTheTouch) {
    open();
    driver->down({{100, 144}});
    driver->wait(0.05);
    driver->move({{110, 154}});
    // The same view is read before and after the lift through this reference, so the last check
    // sees it hidden rather than replaced.
    const auto& highlight = *tablet->touchHighlight();
    EXPECT_FALSE(highlight.isHidden());
    EXPECT_DOUBLE_EQ(highlight.alpha(), 0.6);
    EXPECT_EQ(highlight.center(), (pf::Point{110, 154}));
    driver->up();
    EXPECT_TRUE(highlight.isHidden());
}

} // namespace
} // namespace trevlin::test
