// One-finger pointer moves, taps, tap-and-drag, drag lock, the on-screen buttons, the
// two-finger right click and force clicks, as scripts of touches under the manual clock
// and the exact records the desktop simulator receives.
#include "Classes/shell/SelectableImageView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "tests/shell/TrackpadFixture.h"

namespace trevlin::test {
namespace {

using pf::InputDriver;
constexpr pf::Point kMid{100, 100};
constexpr pf::Point kOnScrollPad{160, 400};

TEST_F(TrackpadFixture, MovesAreSampledDeltasFromTheLastSentPoint) {
    runCases({
        {"the first move only marks where the finger is; later ones send the way since",
         {},
         [](InputDriver& d) {
             d.down({kMid});
             d.wait(0.02);
             // The first move's 10 points are never sent: it sets the reference at (110, 100), and
             // the next move reports 5 and 3 from there.
             d.move({{110, 100}});
             d.wait(0.02);
             d.move({{115, 103}});
             d.wait(0.02);
             d.move({{112.5, 103}});
             d.wait(0.3);
             d.up();
         },
         {"MOVE|5.00|3.00|0|", "MOVE|-2.50|0.00|0|"}},
        {"moves from, along and to the edges x = 0 and y = 0 are sent like any other",
         {},
         [](InputDriver& d) {
             d.down({kMid});
             d.wait(0.02);
             // This first move makes (0, 100) the reference point. Later moves leave x = 0 or
             // reach y = 0, so a zero coordinate must count as a real position and not as a sign
             // that no point is known yet; (10, 110) to (10, 0) is sent as -110.
             d.move({{0, 100}});
             d.wait(0.02);
             d.move({{0, 110}});
             d.wait(0.02);
             d.move({{10, 110}});
             d.wait(0.02);
             d.move({{10, 0}});
             d.wait(0.02);
             d.move({{14, 0}});
             d.wait(0.3);
             d.up();
         },
         {"MOVE|0.00|10.00|0|", "MOVE|10.00|0.00|0|", "MOVE|0.00|-110.00|0|", "MOVE|4.00|0.00|0|"}},
    });
}

TEST_F(TrackpadFixture, MovesInsideTheSamplingIntervalAreMergedNotLost) {
    makePad();
    // With 0.05 s between sends, the move at 0.04 s still goes out since marking a point is not a
    // send. The fifth move, at 0.10 s, is 0.06 s after that send and carries everything since: 110
    // - 104 = 6.
    pad->setSamplingInterval(0.05);
    driver.down({kMid});
    for (int i = 1; i <= 5; ++i) {
        driver.wait(0.02);
        driver.move({{100.0 + 2 * i, 100}});  // at 0.02 s marks, 0.04 s sends, 0.06 and 0.08 merge
    }
    driver.wait(0.3);
    driver.up();
    EXPECT_EQ(records(), (Records{"MOVE|2.00|0.00|0|", "MOVE|6.00|0.00|0|"}));
}

TEST_F(TrackpadFixture, TheTopSampleFrequencyStillMergesMovesWithinAMillisecond) {
    makePad();
    pad->setSamplingInterval(ShellSettings::samplingIntervalForFrequency(ShellSettings::kMaxSampleFrequency));
    EXPECT_GE(pad->samplingInterval(), ShellSettings::kMinSamplingInterval);
    pad->setSamplingInterval(0);
    EXPECT_EQ(pad->samplingInterval(), ShellSettings::kMinSamplingInterval);

    driver.down({kMid});
    driver.wait(0.01);
    driver.move({{110, 100}});
    driver.wait(0.01);
    driver.move({{112, 100}});
    driver.wait(0.0005);
    driver.move({{113, 100}});  // half a millisecond after a send: merged into the next
    driver.wait(0.002);
    // 2.5 ms after the last send the interval is over, and the delta counts from the last sent x:
    // 115 - 112 = 3, the merged point included.
    driver.move({{115, 100}});
    driver.wait(0.3);
    driver.up();
    EXPECT_EQ(records(), (Records{"MOVE|2.00|0.00|0|", "MOVE|3.00|0.00|0|"}));
}

TEST_F(TrackpadFixture, TapsAndTapAndDrag) {
    const Settings dragLock{{ShellSettings::kDragLockOn, true}};
    // Shared by the drag cases. The tap gives the first click pair, the second touch 0.1 s later
    // turns into a held press, the move to (105, 100) marks the finger and the one to (110, 104)
    // sends 5 and 4. It ends right at the lift so that each case can choose how long to wait for
    // the release.
    auto tapThenHold = [](InputDriver& d) {
        d.tap(kMid);
        d.wait(0.1);
        d.down({kMid});
        d.wait(0.45);  // the hold presses the button
        d.move({{105, 100}});
        d.wait(0.02);
        d.move({{110, 104}});
        d.wait(0.1);
        d.up();
    };
    runCases({
        {"tap: left down, left up 0.05 s later",
         {},
         [](InputDriver& d) {
             d.tap(kMid);
             d.wait(0.1);
         },
         {"CLICK|L|D|", "CLICK|L|U|"}},
        {"tap with tap-click off", {{ShellSettings::kTapClickOn, false}}, [](InputDriver& d) { d.tap(kMid); d.wait(0.1); }, {}},
        {"double tap: two clicks",
         {},
         [](InputDriver& d) {
             d.tap(kMid, 2);
             d.wait(0.5);
         },
         {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "CLICK|L|U|"}},
        {"too slow for a tap", {}, [](InputDriver& d) { d.longPress(kMid, 0.25); }, {}},
        {"too far for a tap",
         {},
         [](InputDriver& d) {
             // 10 points of travel rule out the click, and the touch counts as a pointer move: the
             // first move marks x = 105 and the second sends 5.
             d.down({kMid});
             d.move({{105, 100}});
             d.move({{110, 100}});
             d.up();
         },
         {"MOVE|5.00|0.00|0|"}},
        {"tap, then touch and hold: the button is held while the finger moves, released on lift",
         {},
         tapThenHold,
         {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "MOVE|5.00|4.00|0|", "CLICK|L|U|"}},
        {"a second touch lifted before the hold time never presses",
         {},
         [](InputDriver& d) {
             d.tap(kMid);
             d.wait(0.1);
             // Held for 0.3 s, against 0.45 s in tapThenHold, the second touch gives neither a
             // press nor a click of its own. The 1 s wait would bring out a late one.
             d.longPress(kMid, 0.3);
             d.wait(1);
         },
         {"CLICK|L|D|", "CLICK|L|U|"}},
        {"drag lock: the release waits 1 s after the lift",
         dragLock,
         [&](InputDriver& d) {
             tapThenHold(d);
             // 0.9 s is just short of the 1 s delay, so the expected records end with the button
             // still down; the last case waits 1.05 s and gets the release.
             d.wait(0.9);
         },
         {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "MOVE|5.00|4.00|0|"}},
        {"drag lock: a finger coming back goes on dragging; a quick tap ends it at once",
         dragLock,
         [&](InputDriver& d) {
             tapThenHold(d);
             d.wait(0.5);
             // The finger is back 0.5 s after the lift, inside the 1 s delay, so no release is
             // sent in between. The first move marks x = 112 again and the second sends 3.
             d.down({{110, 104}});
             d.wait(0.02);
             d.move({{112, 104}});
             d.wait(0.02);
             d.move({{115, 104}});
             d.wait(0.3);
             d.up();
             d.wait(0.5);
             // This tap only ends the drag: it brings the pending release and no click pair of its
             // own.
             d.tap({115, 104});
             d.wait(0.5);
             d.tap({115, 104});  // the drag is over: an ordinary click again
             d.wait(0.1);
         },
         {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "MOVE|5.00|4.00|0|", "MOVE|3.00|0.00|0|", "CLICK|L|U|",
          "CLICK|L|D|", "CLICK|L|U|"}},
        {"drag lock: released 1 s after the lift",
         dragLock,
         [&](InputDriver& d) {
             tapThenHold(d);
             d.wait(1.05);
         },
         {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "MOVE|5.00|4.00|0|", "CLICK|L|U|"}},
    });
}

TEST_F(TrackpadFixture, TwoFingerTapIsARightClick) {
    runCases({
        {"two fingers tapped: right down and up",
         {},
         [](InputDriver& d) {
             d.tap(kMid, 1, 2);
             // The right click is held back until a second two-finger tap can no longer follow, so
             // the script has to wait before its records are compared.
             d.wait(0.5);
         },
         {"CLICK|R|D|", "CLICK|R|U|"}},
        {"two fingers with tap-click off", {{ShellSettings::kTapClickOn, false}}, [](InputDriver& d) {
             d.tap(kMid, 1, 2);
             d.wait(0.5);
         }, {}},
        {"two fingers held too long",
         {},
         [](InputDriver& d) {
             d.longPress(kMid, 0.7, 2);
             d.wait(0.5);
         },
         {}},
        {"three fingers are no right click but a three-finger tap",
         {},
         [](InputDriver& d) {
             d.tap(kMid, 1, 3);
             d.wait(0.6);
         },
         {"GESTURE|THREEFINGERSINGLETAP"}},
    });
}

TEST_F(TrackpadFixture, OnScreenButtonsPressWhileHeldAndPlayTheirSounds) {
    runCases({
        {"left button", {}, [](InputDriver& d) { d.longPress({50, 460}, 0.3); }, {"CLICK|L|D|", "CLICK|L|U|"}},
        {"right button", {}, [](InputDriver& d) { d.longPress({270, 460}, 0.3); }, {"CLICK|R|D|", "CLICK|R|U|"}},
        {"left-handed: the handler swaps the sides",
         {{ShellSettings::kLeftHandOn, true}},
         [](InputDriver& d) { d.longPress({50, 460}, 0.3); },
         {"CLICK|R|D|", "CLICK|R|U|"}},
        {"a finger continuing a move lands on the button's edge without pressing it",
         {},
         [](InputDriver& d) {
             // The first touch moves from (60, 400) to (60, 428), sending 8 after the mark at 420.
             // The second lands 0.2 s after the lift and 2 points away, so it is taken as more of
             // the same move: no button press, just 66 - 62 = 4.
             d.down({{60, 400}});
             d.wait(0.02);
             d.move({{60, 420}});
             d.wait(0.02);
             d.move({{60, 428}});
             d.wait(0.3);
             d.up();
             d.wait(0.2);
             d.down({{60, 430}});  // within the left button's hit area
             d.wait(0.02);
             d.move({{62, 430}});
             d.wait(0.02);
             d.move({{66, 430}});
             d.wait(0.3);
             d.up();
         },
         {"MOVE|0.00|8.00|0|", "MOVE|4.00|0.00|0|"}},
    });
}

TEST_F(TrackpadFixture, OnScreenButtonSoundsAndState) {
    makePad();
    driver.down({{50, 460}});
    EXPECT_TRUE(pad->isLeftMouseButtonDown());
    EXPECT_FALSE(hub->touching) << "a finger on a button gets no highlight";
    driver.wait(0.2);
    driver.up();
    EXPECT_FALSE(pad->isLeftMouseButtonDown());
    EXPECT_EQ(hub->sounds, (std::vector<std::string>{"button down", "button up"}));
    EXPECT_EQ(records(), (Records{"CLICK|L|D|", "CLICK|L|U|"}));
}

TEST_F(TrackpadFixture, AHeldButtonOutlastsOtherFingersAndGoesUpWithItsOwn) {
    makePad();
    driver.down({{50, 460}});
    driver.wait(0.3);
    driver.down({{100, 100}});  // a second finger comes and goes on the pad
    driver.wait(0.1);
    // Lifts only the second finger, index 1, while the first stays on the button. The brief second
    // touch must neither add a click nor release the button.
    driver.up({1});
    driver.wait(0.4);
    EXPECT_TRUE(pad->isLeftMouseButtonDown());
    EXPECT_EQ(records(), (Records{"CLICK|L|D|"}));

    driver.up();
    EXPECT_FALSE(pad->isLeftMouseButtonDown());
    // records() gives what has arrived since the last call, so the press checked above is not
    // listed again.
    EXPECT_EQ(records(), (Records{"CLICK|L|U|"}));
}

// Two fingers landing together, the first on the left button, and lifted together soon
// after: a two-finger tap, whose right click must not keep the left button down.
TEST_F(TrackpadFixture, AButtonPressedByATwoFingerTapGoesUpWithIt) {
    makePad();
    driver.down({{50, 460}, {270, 460}});
    driver.wait(0.2);
    driver.up();
    // The two-finger tap is held back in case a second one follows. The left release must still
    // come after the right click's pair, as the order below shows.
    driver.wait(0.5);
    EXPECT_FALSE(pad->isLeftMouseButtonDown());
    EXPECT_FALSE(pad->isRightMouseButtonDown());
    EXPECT_EQ(records(), (Records{"CLICK|L|D|", "CLICK|R|D|", "CLICK|R|U|", "CLICK|L|U|"}));
}

// A recognizer that takes the fingers cancels them: no lift reaches the pad, yet what they
// held down must come up, or the computer keeps a button pressed.
TEST_F(TrackpadFixture, FingersTakenByAGestureLetGoOfWhatTheyHeld) {
    struct Case {
        const char* name;
        Script script;
        Records expected;
    };
    // Lands the `pan` fingers beside one that is already down and drags them while the held one
    // stays put. Positions are worked out from the starting points, so after six steps of 8 the
    // fingers are 48 points on, and all fingers lift together.
    const auto panBeside = [](InputDriver& d, pf::Point held, std::vector<pf::Point> pan, double step) {
        d.down(pan);
        d.wait(0.02);
        for (int i = 1; i <= 6; ++i) {
            // The held finger comes first because it landed first, and positions go to fingers in
            // that order.
            std::vector<pf::Point> all{held};
            for (const auto& p : shifted(pan, step * i, 0)) all.push_back(p);
            d.move(all);
            d.wait(0.02);
        }
        d.up();
    };
    const std::vector<Case> cases = {
        {"right button held, two fingers make a three-finger drag",
         [&](InputDriver& d) {
             d.down({{270, 460}});
             d.wait(0.1);
             // Two of the three fingers move by 8, so their centroid moves by 16 / 3 = 5.33, the
             // size of each MOVE. The right button comes up before the drag presses the left one.
             panBeside(d, {270, 460}, {{100, 200}, {120, 200}}, 8);
         },
         {"CLICK|R|D|", "CLICK|R|U|", "CLICK|L|D|", "MOVE|5.33|0.00|0|", "MOVE|5.33|0.00|0|", "MOVE|5.33|0.00|0|",
          "CLICK|L|U|"}},
        {"left button held, three fingers make a four-finger swipe",
         [&](InputDriver& d) {
             d.down({{50, 460}});
             d.wait(0.05);
             panBeside(d, {50, 460}, {{100, 200}, {120, 200}, {140, 200}}, 25);
         },
         {"CLICK|L|D|", "CLICK|L|U|", "GESTURE|FOURFINGERSWIPERIGHT"}},
        {"a tap-drag joined by two fingers for a three-finger drag",
         [&](InputDriver& d) {
             d.tap({100, 200});
             d.wait(0.1);
             d.down({{100, 200}});
             d.wait(0.5);
             d.move({{105, 204}});
             d.wait(0.02);
             // The tap-drag and the three-finger drag both use the left button. The first press is
             // released before the second begins, so each down has its own up.
             panBeside(d, {105, 204}, {{140, 200}, {160, 200}}, 8);
         },
         {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "MOVE|5.33|0.00|0|",
          "MOVE|5.33|0.00|0|", "MOVE|5.33|0.00|0|", "MOVE|5.33|0.00|0|", "CLICK|L|U|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makePad();
        c.script(driver);
        EXPECT_EQ(records(), c.expected);
        EXPECT_FALSE(pad->isLeftMouseButtonDown());
        EXPECT_FALSE(pad->isRightMouseButtonDown());
        for (const auto& button : {pad->leftMouseButton(), pad->rightMouseButton()}) {
            EXPECT_NE(button->mainImage()->image(), button->selectedImage());
        }
        ASSERT_TRUE(pad->threeFingerPanRecognizer());
        EXPECT_TRUE(pad->threeFingerPanRecognizer()->isEnabled());

        driver.wait(1.5);
        // An ordinary tap must give one plain click pair. A press or drag left over from the case
        // would show up as different records.
        driver.tap({200, 300});
        driver.wait(0.5);
        EXPECT_EQ(records(), (Records{"CLICK|L|D|", "CLICK|L|U|"})) << "the next tap";
    }
}

// A finger resting on the pad sends it no lift, so it must not keep a button held once the
// button's own finger has lifted somewhere off the button.
TEST_F(TrackpadFixture, AButtonFingerLiftedOffItsButtonLetsGoDespiteARestingFinger) {
    const struct {
        const char* name;
        Settings settings;
        pf::Point button;
        Records down, up;
    } cases[] = {
        {"left button", {}, {50, 460}, {"CLICK|L|D|"}, {"CLICK|L|U|"}},
        // Without the three-finger drag no recognizer holds the lift back until the resting finger's.
        {"right button, three-finger swipes",
         {{ShellSettings::kThreeFingerSwipe, true}},
         {270, 460},
         {"CLICK|R|D|"},
         {"CLICK|R|U|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makePad(c.settings);
        driver.down({c.button});
        driver.wait(0.1);
        driver.down({{150, 150}});
        driver.wait(0.1);
        // Slides the button finger up to y = 250, well off the button. The records after it still
        // hold just the press: leaving the button neither releases it nor moves the pointer.
        for (double y : {400.0, 320.0, 250.0}) {
            driver.move({{c.button.x, y}});
            driver.wait(0.02);
        }
        EXPECT_EQ(records(), c.down);
        // Only the button finger lifts, and the release has to be there at once, with no wait and
        // with the other finger still down.
        driver.up({0});
        EXPECT_EQ(records(), c.up) << "the button finger's lift";
        EXPECT_FALSE(pad->isLeftMouseButtonDown());
        EXPECT_FALSE(pad->isRightMouseButtonDown());

        driver.up();
        driver.wait(1.5);
        driver.tap({200, 300});
        driver.wait(0.5);
        EXPECT_EQ(records(), (Records{"CLICK|L|D|", "CLICK|L|U|"})) << "the next tap";
    }
}

TEST_F(TrackpadFixture, ForceClickPressesTheLeftButtonAboveHalfTheMaximumForce) {
    constexpr double kMax = 6.0;
    runCases({
        {"pressed and eased off",
         {},
         [](InputDriver& d) {
             // The limit is half of 6, so 3.5 presses and 3.0 lets go. The touch lasts 0.25 s, too
             // slow for a tap, so the click pair comes from the force alone.
             d.setForce(0, kMax);
             d.down({kMid});
             d.wait(0.05);
             d.setForce(3.5, kMax);
             d.wait(0.1);
             d.setForce(3.0, kMax);  // exactly half is not enough
             d.wait(0.1);
             d.up();
         },
         {"CLICK|L|D|", "CLICK|L|U|"}},
        {"pressed until the finger lifts",
         {},
         [](InputDriver& d) {
             d.setForce(0, kMax);
             d.down({kMid});
             d.wait(0.05);
             d.setForce(kMax, kMax);
             d.wait(0.3);
             d.up();
             d.wait(0.3);
         },
         {"CLICK|L|D|", "CLICK|L|U|"}},
        {"no force sensing: force is not read",
         {},
         [](InputDriver& d) {
             // A maximum of zero stands for a screen without force sensing; the held touch then
             // sends nothing.
             d.setForce(0, 0);
             d.down({kMid});
             d.wait(0.3);
             d.up();
         },
         {}},
    });
}

TEST_F(TrackpadFixture, EachFingerOffTheButtonsAndScrollPadIsHighlightedWhereItIs) {
    makePad();
    driver.down({{100, 100}, {200, 150}});
    // Highlights follow the order in which the fingers landed: index 1 is the finger that moves
    // from (200, 150) to (210, 150) below.
    ASSERT_EQ(pad->touchHighlights().size(), 2u);
    EXPECT_TRUE(hub->touching);
    driver.wait(0.15);  // fingers that landed together are not followed for 0.1 s
    driver.move({{100, 110}, {210, 150}});
    EXPECT_EQ(pad->touchHighlights()[1]->center(), (pf::Point{210, 150}));
    // The default contact radius of 20 points: 2 x 20 + 200.
    EXPECT_EQ(pad->touchHighlights()[0]->bounds().size, (pf::Size{240, 240}));
    driver.up();
    driver.wait(0.4);  // the lift reaches the pad once no two-finger double tap can follow
    EXPECT_TRUE(pad->touchHighlights().empty());
    EXPECT_FALSE(hub->touching);

    driver.down({kOnScrollPad});
    EXPECT_TRUE(pad->touchHighlights().empty()) << "a finger on the scroll pad is not highlighted";
    driver.up();
}

} // namespace
} // namespace trevlin::test
