// Scrolling (two fingers and the scroll pad), the scroll-pad tap and zoom, pinch zoom and
// the multi-finger gestures, as scripts of touches under the manual clock and the exact
// records the desktop simulator receives.
#include "tests/shell/TrackpadFixture.h"

namespace trevlin::test {
namespace {

using pf::InputDriver;
constexpr pf::Point kPadCentre{160, 400};  // on the scroll pad
const Settings kNatural{{ShellSettings::kScrollDirectionNatural, true}};

// Fingers come down, settle past the two-finger grace time, move by each step, lift.
Script strokes(std::vector<pf::Point> start, std::vector<pf::Point> steps) {
    // The two lists are captured by value because the returned script runs after this call has
    // ended. Steps are offsets that add up in `at`: from y = 100, steps of 10 and 15 put the
    // fingers at 110 and then 125.
    return [start, steps](InputDriver& d) {
        d.down(start);
        // Two fingers that land together are ignored for 0.1 s, so without this wait the first
        // step of a scroll would be missing from the records.
        d.wait(0.15);
        auto at = start;
        for (const auto& step : steps) {
            at = shifted(at, step.x, step.y);
            d.move(at);
            d.wait(0.02);
        }
        d.wait(0.3);
        d.up();
        // The wait after the lift is longer than the 0.5 s by which a three-finger tap is held
        // back, so a record sent late still falls inside the script and would fail a case that
        // does not list it.
        d.wait(0.6);
    };
}

// Two fingers on a horizontal line around x = 120, each step moving them apart by `spread`.
Script pinch(std::vector<double> spreads) {
    return [spreads](InputDriver& d) {
        // Half of each spread goes to each finger, so the midpoint stays at x = 120. A spread of
        // 10 moves the fingers from 100 and 140 to 95 and 145, which is why the case with
        // pinch-to-zoom off scrolls by -5.
        double half = 20;
        d.down({{120 - half, 200}, {120 + half, 200}});
        d.wait(0.15);
        for (double spread : spreads) {
            half += spread / 2;
            d.move({{120 - half, 200}, {120 + half, 200}});
            d.wait(0.02);
        }
        d.wait(0.3);
        d.up();
        d.wait(0.6);
    };
}

TEST_F(TrackpadFixture, ScrollingWithTwoFingersAndTheScrollPad) {
    const auto twoFingersDown = strokes(fingers(2, 100, 100), {{0, 10}, {0, 15}});
    const auto scrollPadStroke = [](InputDriver& d) {
        d.down({kPadCentre});
        d.move({{160, 410}});
        d.move({{163, 404}});
        d.wait(0.3);
        d.up();
        d.wait(0.6);
    };
    runCases({
        {"two fingers down the pad", {}, twoFingersDown, {"SCROLL|0|10|", "SCROLL|0|15|"}},
        {"natural direction turns both axes", kNatural, twoFingersDown, {"SCROLL|0|-10|", "SCROLL|0|-15|"}},
        {"two fingers sideways", {}, strokes(fingers(2, 100, 100), {{-7, 1}}), {"SCROLL|-7|1|"}},
        {"one finger on the scroll pad", {}, scrollPadStroke, {"SCROLL|0|10|", "SCROLL|3|-6|"}},
        {"the scroll pad, natural", kNatural, scrollPadStroke, {"SCROLL|0|-10|", "SCROLL|-3|6|"}},
        {"fingers landing together are ignored for 0.1 s",
         {},
         [](InputDriver& d) {
             d.down(fingers(2, 100, 100));
             d.wait(0.05);
             // This move comes 0.05 s after landing and sends nothing, yet it still shifts the
             // reference point: the later move to 115 reports 5, not the 15 points since landing.
             d.move(fingers(2, 100, 110));
             d.wait(0.1);
             d.move(fingers(2, 100, 115));
             d.wait(0.3);
             d.up();
             d.wait(0.6);
         },
         {"SCROLL|0|5|"}},
    });
}

TEST_F(TrackpadFixture, ScrollPadTapAndScrollPadZoom) {
    runCases({
        {"a short touch on the scroll pad: nothing yet 0.3 s after the lift",
         {},
         [](InputDriver& d) {
             d.tap(kPadCentre);
             d.wait(0.3);
         },
         {}},
        {"... the scroll tap 0.35 s after it",
         {},
         [](InputDriver& d) {
             d.tap(kPadCentre);
             // Together with the case before, this brackets the delay: silent at 0.3 s, sent by
             // 0.36 s. The delay leaves room for a second touch to turn the tap into a zoom.
             d.wait(0.36);
         },
         {"HOTKEY|B1"}},
        {"a long touch is no tap", {}, [](InputDriver& d) { d.longPress(kPadCentre, 0.3); d.wait(0.5); }, {}},
        {"back on the pad within 0.2 s: no tap, the vertical movement zooms",
         {},
         [](InputDriver& d) {
             d.tap(kPadCentre);
             // 0.15 s is inside the 0.2 s window, so the pending tap is dropped. The zoom then
             // counts y only: 400 to 390 gives -10 and 390 to 402 gives 12, while the 5 points
             // sideways leave no trace.
             d.wait(0.15);
             d.down({kPadCentre});
             d.move({{165, 390}});
             d.move({{165, 402}});
             d.wait(0.3);
             d.up();
             d.wait(0.6);
         },
         {"ZOOM|-10", "ZOOM|12"}},
        {"back on the pad after 0.2 s: the tap stands and the touch scrolls",
         {},
         [](InputDriver& d) {
             d.tap(kPadCentre);
             // The touch returns 0.25 s after the lift, before the tap's own delay of 0.35 s has
             // run out. The scroll is therefore recorded first and the tap after it.
             d.wait(0.25);
             d.down({kPadCentre});
             d.move({{160, 390}});
             d.wait(0.3);
             d.up();
             d.wait(0.6);
         },
         {"SCROLL|0|-10|", "HOTKEY|B1"}},
    });
}

TEST_F(TrackpadFixture, TwoFingerPinchZoomsWhenOnAndScrollsWhenOff) {
    const Settings pinchOff{{ShellSettings::kPinchToZoomOn, false}};
    runCases({
        {"spreading by 10 a step zooms in", {}, pinch({10, 10}), {"ZOOM|10", "ZOOM|10"}},
        {"pinching zooms out", {}, pinch({-12, -12}), {"ZOOM|-12", "ZOOM|-12"}},
        {"spreading with pinch-to-zoom off scrolls by the first finger", pinchOff, pinch({10, 10}),
         {"SCROLL|-5|0|", "SCROLL|-5|0|"}},
        {"fingers moving together by less than 10 scroll, even with pinch-to-zoom on",
         {},
         strokes({{100, 200}, {140, 200}}, {{0, 9}}),
         {"SCROLL|0|9|"}},
    });
}

TEST_F(TrackpadFixture, MultiFingerGestures) {
    const Settings threeFingerSwipe{{ShellSettings::kThreeFingerSwipe, true}};
    // Moving by 20 a step, a swipe is seen at the third step (60 points); the first step
    // only marks where the pointer finger is, the second moves the pointer.
    auto swipe = [](int n, double dx, double dy) {
        return strokes(fingers(n, 60, 200), {{dx, dy}, {dx, dy}, {dx, dy}, {dx, dy}});
    };
    // In the drag cases with steps of 6 the button goes down at the second step, and the third is
    // the first change and sends nothing. With six steps the fourth sends 6, the fifth is only 0.5
    // and sends nothing, and the sixth sends 6.00 rather than 6.50, so a skipped change is not
    // carried over.
    runCases({
        {"four fingers right", {}, swipe(4, 20, 0), {"MOVE|20.00|0.00|0|", "GESTURE|FOURFINGERSWIPERIGHT"}},
        {"four fingers left", {}, swipe(4, -20, 0), {"MOVE|-20.00|0.00|0|", "GESTURE|FOURFINGERSWIPELEFT"}},
        {"four fingers up", {}, swipe(4, 0, -20), {"MOVE|0.00|-20.00|0|", "GESTURE|FOURFINGERSWIPEUP"}},
        {"four fingers down", {}, swipe(4, 0, 20), {"MOVE|0.00|20.00|0|", "GESTURE|FOURFINGERSWIPEDOWN"}},
        {"natural: right and left swap", kNatural, swipe(4, 20, 0), {"MOVE|20.00|0.00|0|", "GESTURE|FOURFINGERSWIPELEFT"}},
        {"natural: up stays up", kNatural, swipe(4, 0, -20), {"MOVE|0.00|-20.00|0|", "GESTURE|FOURFINGERSWIPEUP"}},
        {"three-finger swipes keep the four-finger names", threeFingerSwipe, swipe(3, 20, 0),
         {"MOVE|20.00|0.00|0|", "GESTURE|FOURFINGERSWIPERIGHT"}},
        {"three fingers dragging hold the left button; the first change and changes of 1 or less send nothing",
         {},
         strokes(fingers(3, 60, 200), {{6, 6}, {6, 6}, {6, 6}, {6, 6}, {0.5, 0.5}, {6, 6}}),
         {"CLICK|L|D|", "MOVE|6.00|6.00|0|", "MOVE|6.00|6.00|0|", "CLICK|L|U|"}},
        {"three fingers dragging straight across: no step up or down, yet every step moves", {},
         strokes(fingers(3, 60, 200), {{6, 0}, {6, 0}, {6, 0}, {6, 0}, {6, 0}}),
         {"CLICK|L|D|", "MOVE|6.00|0.00|0|", "MOVE|6.00|0.00|0|", "CLICK|L|U|"}},
        {"three fingers dragging when the keyboard comes up: the drag is cut short and lets the button go",
         {},
         [this](InputDriver& d) {
             // Written out instead of using strokes() because the pad must be called between the
             // last move and the lift, while the drag is still running.
             auto at = fingers(3, 60, 200);
             d.down(at);
             d.wait(0.15);
             for (int i = 0; i < 4; ++i) {
                 at = shifted(at, 6, 6);
                 d.move(at);
                 d.wait(0.02);
             }
             pad->setBottomViewHeight(216);
             d.wait(0.3);
             d.up();
             d.wait(0.6);
         },
         {"CLICK|L|D|", "MOVE|6.00|6.00|0|", "CLICK|L|U|"}},
        {"three fingers dragging with three-finger swipes on: no drag", threeFingerSwipe,
         strokes(fingers(3, 60, 200), {{6, 6}, {6, 6}, {6, 6}}),
         {"MOVE|6.00|6.00|0|", "MOVE|6.00|6.00|0|"}},
        {"three-finger tap, sent 0.5 s later",
         {},
         [](InputDriver& d) {
             d.tap({100, 200}, 1, 3);
             d.wait(0.6);
         },
         {"GESTURE|THREEFINGERSINGLETAP"}},
        {"three-finger double tap sends only the double tap",
         {},
         [](InputDriver& d) {
             d.tap({100, 200}, 2, 3);
             d.wait(1);
         },
         {"GESTURE|THREEFINGERDOUBLETAP"}},
        {"two-finger double tap: no right clicks",
         {},
         [](InputDriver& d) {
             d.tap({100, 200}, 2, 2);
             d.wait(1);
         },
         {"GESTURE|TWOFINGERDOUBLETAP"}},
        {"too slow: a swipe over more than 0.5 s only moves the pointer",
         {},
         [](InputDriver& d) {
             auto at = fingers(4, 60, 200);
             d.down(at);
             // The steps come at 0.3, 0.6 and 0.9 s, so the 60 points are first covered after 0.6
             // s, past the 0.5 s limit. The first step only marks the finger and the other two are
             // sent as moves of 30.
             for (int i = 0; i < 3; ++i) {
                 d.wait(0.3);
                 at = shifted(at, 30, 0);
                 d.move(at);
             }
             d.wait(0.3);
             d.up();
         },
         {"MOVE|30.00|0.00|0|", "MOVE|30.00|0.00|0|"}},
        {"too many fingers: five fingers only move the pointer", {}, swipe(5, 20, 0),
         {"MOVE|20.00|0.00|0|", "MOVE|20.00|0.00|0|", "MOVE|20.00|0.00|0|"}},
        {"too far for a three-finger tap: it becomes a drag",
         {},
         [](InputDriver& d) {
             d.down(fingers(3, 60, 200));
             d.wait(0.05);
             // One jump of 12 points on each axis, about 17 in all, is enough to start the drag
             // and press the button. No second change follows before the lift, so the press and
             // release stand without a MOVE.
             d.move(fingers(3, 72, 212));
             d.wait(0.05);
             d.up();
             d.wait(0.6);
         },
         {"CLICK|L|D|", "CLICK|L|U|"}},
    });
}

TEST_F(TrackpadFixture, ThreeFingerPinchAndSpreadGoOutOncePerDirection) {
    // The outer fingers move apart (or together) and the middle one sideways, so that all
    // three move and the centroid comes back where it started: no three-finger drag.
    auto step = [](double s) {
        // For s = 1 the outer fingers part by 12 points and the middle one moves by 6, which
        // shifts the centroid by only 2. A negative s runs the same step backwards.
        return std::vector<pf::Point>{{-6 * s, 0}, {0, 6 * s}, {6 * s, 0}};
    };
    auto script = [&](std::vector<double> directions) {
        return [=](InputDriver& d) {
            auto at = fingers(3, 100, 200);
            d.down(at);
            for (double s : directions) {
                d.wait(0.02);
                const auto by = step(s);
                for (std::size_t i = 0; i < at.size(); ++i) at[i] = {at[i].x + by[i].x, at[i].y + by[i].y};
                d.move(at);
            }
            d.wait(0.3);
            d.up();
            d.wait(0.6);
        };
    };
    // Three steps outward widen the outer pair by 36 points and four inward narrow it by 48,
    // leaving it 12 points under its starting width before it spreads again. Each turn gives one
    // record however many steps it lasts.
    runCases({
        {"spread, pinch back, spread again",
         {},
         script({1, 1, 1, -1, -1, -1, -1, 1, 1, 1}),
         {"GESTURE|FOURFINGERSPREAD", "GESTURE|FOURFINGERPINCH", "GESTURE|FOURFINGERSPREAD"}},
        {"a long spread is sent once", {}, script({1, 1, 1, 1}), {"GESTURE|FOURFINGERSPREAD"}},
    });
}

TEST_F(TrackpadFixture, EveryTenthScrollEventPlaysTheScrollSound) {
    makePad();
    driver.down({kPadCentre});
    for (int i = 1; i <= 21; ++i) driver.move({{160, 400.0 + i}});
    driver.up();
    // The sound plays at the tenth and the twentieth event; the 21st adds none.
    EXPECT_EQ(hub->sounds, (std::vector<std::string>{"scroll", "scroll"}));
    EXPECT_EQ(records().size(), 21u);
}

} // namespace
} // namespace trevlin::test
