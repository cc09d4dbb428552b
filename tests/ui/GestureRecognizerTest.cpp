/*
 * Plays scripted fingers onto a view that covers the window and checks what gesture recognizers
 * and the view itself report. ActionLog gathers the states a recognizer's action sees and
 * TouchCounter the phases the view sees, both as words with repeats collapsed, so a gesture reads
 * as a short string such as "began changed ended ". The table tests add a recognizer to the shared
 * pad for one case and remove it afterwards, so that it does not compete in the next. Some
 * outcomes hang on timers, which is why scripts wait before the result is read. Later tests take
 * the application out of the foreground in mid-gesture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/SwipeGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

const char* name(GestureRecognizerState s) {
    switch (s) {
    case GestureRecognizerState::Possible: return "possible";
    case GestureRecognizerState::Began: return "began";
    case GestureRecognizerState::Changed: return "changed";
    case GestureRecognizerState::Ended: return "ended";
    case GestureRecognizerState::Cancelled: return "cancelled";
    case GestureRecognizerState::Failed: return "failed";
    }
    // Reached for a value that is none of the enumerators above.
    return "?";
}

// The states a recognizer's action saw, repeated "changed" collapsed.
struct ActionLog {
    std::string text;
    // The action keeps the address of this log, so the log must stay where it is for as long as
    // the recognizer can still fire.
    void attach(GestureRecognizer& r) {
        r.addAction([this](GestureRecognizer& g) {
            const std::string word = name(g.state());
            // "changed " with its space is 8 characters long. A repeat is dropped just when it
            // directly follows another, so began, changed, changed, ended is written as "began
            // changed ended ".
            if (word == "changed" && text.size() >= 8 && text.substr(text.size() - 8) == "changed ") return;
            text += word + " ";
        });
    }
};

// The phases a view saw, a run of moves as one.
class TouchCounter : public View {
public:
    using View::View;
    std::string log;
    std::size_t touchesInLastBegan = 0;  // every touch the event held, changed or not
    // The set passed in is left aside and the event asked instead, because the event also holds
    // fingers that did not change in this phase.
    void touchesBegan(const TouchSet&, const Event& event) override {
        log += "began ";
        touchesInLastBegan = event.allTouches().size();
    }
    void touchesMoved(const TouchSet&, const Event&) override {
        // A drag may bring many moves, and their number is not what the tests compare.
        if (!log.ends_with("moved ")) log += "moved ";
    }
    void touchesEnded(const TouchSet&, const Event&) override { log += "ended "; }
    void touchesCancelled(const TouchSet&, const Event&) override { log += "cancelled "; }
};

class Recognizers : public UiTest {
protected:
    // The pad fills the 375 by 667 window, so wherever a script puts a finger, the pad is under
    // it.
    Recognizers() { window->addSubview(pad); }
    std::shared_ptr<TouchCounter> pad = std::make_shared<TouchCounter>(Rect{0, 0, 375, 667});
};

std::shared_ptr<GestureRecognizer> tap(std::size_t taps, std::size_t touches) {
    auto r = std::make_shared<TapGestureRecognizer>();
    r->setNumberOfTapsRequired(taps);
    r->setNumberOfTouchesRequired(touches);
    return r;
}

// A single tap held back until a double tap fails, each with the log of its actions.
struct SingleWaitingForDouble {
    std::shared_ptr<GestureRecognizer> single = tap(1, 1);
    std::shared_ptr<GestureRecognizer> twice = tap(2, 1);
    ActionLog singleLog;
    ActionLog doubleLog;

    SingleWaitingForDouble() {
        // Without this link the single tap would complete on the first lift, before a second tap
        // could arrive.
        single->requireGestureRecognizerToFail(twice);
        singleLog.attach(*single);
        doubleLog.attach(*twice);
    }
    SingleWaitingForDouble(const SingleWaitingForDouble&) = delete;  // the actions hold the logs
    SingleWaitingForDouble& operator=(const SingleWaitingForDouble&) = delete;
};

// direction is a set of bits, so directions can be joined with | to accept either, as the "swipe
// up or down" case does.
std::shared_ptr<GestureRecognizer> swipe(unsigned direction, std::size_t touches) {
    auto r = std::make_shared<SwipeGestureRecognizer>();
    r->setDirection(direction);
    r->setNumberOfTouchesRequired(touches);
    return r;
}
// pan(3, 3) asks for exactly three fingers, while pan(1, 2) takes one or two.
std::shared_ptr<GestureRecognizer> pan(std::size_t min, std::size_t max) {
    auto r = std::make_shared<PanGestureRecognizer>();
    r->setMinimumNumberOfTouches(min);
    r->setMaximumNumberOfTouches(max);
    return r;
}
std::shared_ptr<GestureRecognizer> longPress(double seconds) {
    auto r = std::make_shared<LongPressGestureRecognizer>();
    r->setMinimumPressDuration(seconds);
    return r;
}

TEST_F(Recognizers, RecognitionRulesByTouchScript) {
    // About the middle of the 375 by 667 screen, which leaves room for 100-point moves either way.
    const Point c{187, 333};
    struct Case {
        const char* what;
        // A function rather than a recognizer, so that each case builds a fresh one with no state
        // from another.
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        std::function<void(InputDriver&)> script;
        const char* expected;
    };
    // Neighbouring cases lie on either side of a limit: with a minimum of 0.5 seconds a press of
    // 0.6 is recognized and one of 0.3 is not, and a swipe of 100 points counts where 30 is too
    // short. An empty expected string means the action never ran.
    const Case cases[] = {
        {"tap", [] { return tap(1, 1); }, [&](InputDriver& d) { d.tap(c); }, "ended "},
        {"tap held too long", [] { return tap(1, 1); }, [&](InputDriver& d) { d.longPress(c, 1.0); }, ""},
        {"tap moved too far", [] { return tap(1, 1); }, [&](InputDriver& d) { d.drag(c, {c.x + 30, c.y}, 0.1); }, ""},
        {"tap with too many fingers", [] { return tap(1, 1); }, [&](InputDriver& d) { d.tap(c, 1, 2); }, ""},
        {"three-finger tap", [] { return tap(1, 3); }, [&](InputDriver& d) { d.tap(c, 1, 3); }, "ended "},
        {"three-finger tap with two", [] { return tap(1, 3); }, [&](InputDriver& d) { d.tap(c, 1, 2); }, ""},
        {"three-finger tap lifted in two steps",
         [] { return tap(1, 3); },
         [&](InputDriver& d) {
             // Three fingers, 20 points apart, numbered in the order given. The lift of 0 and 2
             // leaves the middle one down, and the plain up() lifts what remains.
             d.down({c, {c.x + 20, c.y}, {c.x + 40, c.y}});
             d.wait(0.1);
             d.up({0, 2});
             // The last finger follows 0.05 seconds later, soon enough for the two lifts to count
             // as one tap.
             d.wait(0.05);
             d.up();
         },
         "ended "},
        {"a tap is not over while a finger stays down",
         [] { return tap(1, 3); },
         [&](InputDriver& d) {
             d.down({c, {c.x + 20, c.y}, {c.x + 40, c.y}});
             d.wait(0.1);
             d.up({0, 2});
             // Same lift in two steps as above, but the last finger stays for a second, and the
             // tap fails.
             d.wait(1.0);
             d.up();
         },
         ""},
        {"double tap", [] { return tap(2, 1); }, [&](InputDriver& d) { d.tap(c, 2); }, "ended "},
        {"double tap too slow",
         [] { return tap(2, 1); },
         [&](InputDriver& d) {
             d.tap(c);
             // Half a second between the taps is too long for them to make a pair; tap(c, 2) in
             // the case above leaves no such pause.
             d.wait(0.5);
             d.tap(c);
         },
         ""},
        {"swipe right", [] { return swipe(SwipeDirectionRight, 1); }, [&](InputDriver& d) { d.swipe(c, {c.x + 100, c.y}, 1); }, "ended "},
        {"swipe too slow", [] { return swipe(SwipeDirectionRight, 1); }, [&](InputDriver& d) { d.swipe(c, {c.x + 100, c.y}, 1, 2.0); }, ""},
        {"swipe too short", [] { return swipe(SwipeDirectionRight, 1); }, [&](InputDriver& d) { d.swipe(c, {c.x + 30, c.y}, 1); }, ""},
        {"swipe the wrong way", [] { return swipe(SwipeDirectionRight, 1); }, [&](InputDriver& d) { d.swipe(c, {c.x - 100, c.y}, 1); }, ""},
        {"swipe up or down", [] { return swipe(SwipeDirectionUp | SwipeDirectionDown, 1); }, [&](InputDriver& d) { d.swipe(c, {c.x, c.y + 100}, 1); }, "ended "},
        {"four-finger swipe", [] { return swipe(SwipeDirectionLeft, 4); }, [&](InputDriver& d) { d.swipe(c, {c.x - 100, c.y}, 4); }, "ended "},
        {"four-finger swipe with three", [] { return swipe(SwipeDirectionLeft, 4); }, [&](InputDriver& d) { d.swipe(c, {c.x - 100, c.y}, 3); }, ""},
        {"three-finger pan", [] { return pan(3, 3); }, [&](InputDriver& d) { d.drag(c, {c.x, c.y + 80}, 0.3, 3); }, "began changed ended "},
        {"three-finger pan with one", [] { return pan(3, 3); }, [&](InputDriver& d) { d.drag(c, {c.x, c.y + 80}, 0.3); }, ""},
        {"pan below its movement threshold", [] { return pan(1, 1); }, [&](InputDriver& d) { d.drag(c, {c.x + 5, c.y}, 0.2); }, ""},
        {"long press", [] { return longPress(0.5); }, [&](InputDriver& d) { d.longPress(c, 0.6); }, "began ended "},
        {"long press lifted early", [] { return longPress(0.5); }, [&](InputDriver& d) { d.longPress(c, 0.3); }, ""},
        {"long press moved away", [] { return longPress(0.5); }, [&](InputDriver& d) { d.drag(c, {c.x + 40, c.y}, 0.6); }, ""},
        {"pinch", [] { return std::make_shared<PinchGestureRecognizer>(); }, [&](InputDriver& d) { d.pinch(c, 100, 200, 0.3); }, "began changed ended "},
        {"one finger is no pinch", [] { return std::make_shared<PinchGestureRecognizer>(); }, [&](InputDriver& d) { d.drag(c, {c.x + 100, c.y}, 0.3); }, ""},
    };
    for (const auto& test : cases) {
        auto recognizer = test.make();
        ActionLog log;
        log.attach(*recognizer);
        pad->addGestureRecognizer(recognizer);
        test.script(driver);
        driver.wait(1);  // let pending timers (next tap, press) run out
        EXPECT_EQ(log.text, test.expected) << test.what;
        // Whether it was recognized or failed, a recognizer has to return to Possible, or it could
        // not take the next gesture.
        EXPECT_EQ(recognizer->state(), GestureRecognizerState::Possible) << test.what << ": not reset";
        // Otherwise this recognizer would take part in the following cases too.
        pad->removeGestureRecognizer(recognizer);
    }
}

TEST_F(Recognizers, PinchAndPanReportTheirMeasures) {
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    double lastScale = 0;
    pinch->addAction([&](GestureRecognizer&) { lastScale = pinch->scale(); });
    pad->addGestureRecognizer(pinch);
    driver.pinch({187, 333}, 100, 250, 0.3);
    // The scale is the current distance over the starting one: 250 / 100 = 2.5.
    EXPECT_NEAR(lastScale, 2.5, 1e-9);

    pad->removeGestureRecognizer(pinch);
    // pan() returns the base type, and the translation calls below need the pan itself.
    auto drag = std::static_pointer_cast<PanGestureRecognizer>(pan(1, 2));
    std::vector<Point> translations;
    drag->addAction([&](GestureRecognizer&) {
        translations.push_back(drag->translationInView(pad));
        // Zeroed after the value has been recorded, so the first entry still holds the distance
        // covered up to Began and the later ones count from there.
        if (drag->state() == GestureRecognizerState::Began) drag->setTranslation({0, 0}, pad.get());
    });
    pad->addGestureRecognizer(drag);
    driver.drag({100, 100}, {100, 160}, 0.1);  // six moves of 10 points
    // Began on the first move, Changed on each of the five others, Ended on lift; the
    // translation restarted from zero at Began.
    ASSERT_EQ(translations.size(), 7u);
    // Entry 1 is the second move, 10 points after the reset. Five moves follow Began, so the last
    // entry is 5 x 10 = 50; the lift adds nothing to it.
    EXPECT_EQ(translations[1], (Point{0, 10}));
    EXPECT_EQ(translations.back(), (Point{0, 50}));
}

// A third finger does not take the place of one of the first two, whichever event brings it.
TEST_F(Recognizers, APinchFollowsTheFirstTwoFingersDown) {
    const Point a{100, 300}, b{200, 300}, c{150, 500};
    struct Case {
        const char* name;
        // Each inner list is one event: {{a}, {b, c}} puts down one finger and then two at once.
        std::vector<std::vector<Point>> downs;
    };
    const std::vector<Case> cases{
        {"three together", {{a, b, c}}},
        {"one, then two together", {{a}, {b, c}}},
        {"one by one", {{a}, {b}, {c}}},
    };
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    double beganScale = 0;
    pinch->addAction([&](GestureRecognizer&) {
        if (pinch->state() == GestureRecognizerState::Began) beganScale = pinch->scale();
    });
    pad->addGestureRecognizer(pinch);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // One recognizer serves the three cases, so a value left from the case before could hide a
        // pinch that never began.
        beganScale = 0;
        for (const auto& fingers : test.downs) driver.down(fingers);
        driver.move({{50, 300}, {250, 300}});  // the first two spread from 100 to 200 apart
        // The first two fingers go from 100 to 200 points apart, a scale of 2. The third stays at
        // c; had it replaced one of them, the distances and the scale would differ.
        EXPECT_DOUBLE_EQ(beganScale, 2.0);
        EXPECT_EQ(pinch->numberOfTouches(), 2u);
        driver.up();
    }
}

// Pairs each recognizer with what the view is told of the same touch. Recognition replaces the
// rest of the touch with a cancel when cancels is true, and leaves the view's touches alone when
// it is false.
TEST_F(Recognizers, RecognitionCancelsTheViewsTouchesUnlessTurnedOff) {
    struct Case {
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        bool cancels;
        std::function<void(InputDriver&)> script;
        const char* viewSees;
    };
    const Point c{100, 100};
    const Case cases[] = {
        // The end of a tap is held back while the tap is undecided, then replaced by a cancel.
        {[] { return tap(1, 1); }, true, [&](InputDriver& d) { d.tap(c); }, "began cancelled "},
        {[] { return tap(1, 1); }, false, [&](InputDriver& d) { d.tap(c); }, "began ended "},
        // Moves reach the view until the pan begins, and none after the cancel.
        {[] { return pan(1, 1); }, true, [&](InputDriver& d) { d.drag(c, {c.x, c.y + 80}, 0.2); }, "began moved cancelled "},
        {[] { return longPress(0.01); }, false, [&](InputDriver& d) { d.drag(c, {c.x + 40, c.y}, 0.3); }, "began moved ended "},
        // A recognizer that fails lets the held end through.
        {[] { return tap(1, 3); }, true, [&](InputDriver& d) { d.tap(c); }, "began ended "},
    };
    for (const auto& test : cases) {
        // The pad is shared by the cases, so its log is emptied for each.
        pad->log.clear();
        auto recognizer = test.make();
        recognizer->setCancelsTouchesInView(test.cancels);
        pad->addGestureRecognizer(recognizer);
        test.script(driver);
        EXPECT_EQ(pad->log, test.viewSees);
        pad->removeGestureRecognizer(recognizer);
    }
}

TEST_F(Recognizers, DelaysTouchesBeganHidesTouchesARecognizerTakes) {
    auto recognizer = tap(1, 1);
    recognizer->setDelaysTouchesBegan(true);
    pad->addGestureRecognizer(recognizer);
    driver.tap({100, 100});
    // The tap was recognized while the began was still held, so the view hears nothing, not even a
    // cancel.
    EXPECT_EQ(pad->log, "");
    driver.drag({100, 100}, {200, 100}, 0.2);  // fails: the view gets the touch late, then its moves
    EXPECT_EQ(pad->log, "began moved ended ");
}

// The tablet surface's rule: the pan and the long press may recognize together, as (pan,
// long press) only, and the pinch with neither.
class TabletRule : public GestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer& a,
                                                                             GestureRecognizer& b) override {
        // The answer depends on the order of the arguments: (pan, long press) is true and (long
        // press, pan) is false. One yes has to be enough for the pair to recognize together.
        return dynamic_cast<PanGestureRecognizer*>(&a) && dynamic_cast<LongPressGestureRecognizer*>(&b);
    }
};

TEST_F(Recognizers, SimultaneousRecognitionFollowsTheDelegate) {
    auto rule = std::make_shared<TabletRule>();
    auto drag = pan(1, 2);
    auto press = longPress(0.01);
    press->setCancelsTouchesInView(false);
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    ActionLog dragLog, pressLog, pinchLog;
    // The pinch is cast to the base type so that the three pairs share one type and fit in one
    // list. The logs go in by pointer, as attach must see the originals.
    for (auto& [r, log] : {std::pair{drag, &dragLog}, {press, &pressLog}, {std::static_pointer_cast<GestureRecognizer>(pinch), &pinchLog}}) {
        r->setDelegate(rule);
        log->attach(*r);
        pad->addGestureRecognizer(r);
    }

    // Press, then drag: both recognize, whichever the delegate is asked about first.
    driver.down({{100, 100}});
    // 0.05 seconds is past the press's minimum of 0.01, so the press has begun before the finger
    // moves.
    driver.wait(0.05);
    // Ten steps of 6 points, 60 in all, enough for the pan to begin.
    for (int i = 1; i <= 10; ++i) driver.move({{100, 100 + 6.0 * i}});
    driver.up();
    EXPECT_EQ(pressLog.text, "began changed ended ");
    EXPECT_EQ(dragLog.text, "began changed ended ");
    EXPECT_EQ(pinchLog.text, "");

    // Two fingers spreading: the pinch wins and the pan, which never may join it, fails.
    dragLog.text.clear();
    pressLog.text.clear();
    driver.down({{150, 300}, {200, 300}});
    // The fingers part evenly: the gap grows from 50 to 150 points while the midpoint stays at x =
    // 175.
    for (int i = 1; i <= 10; ++i) driver.move({{150 - 5.0 * i, 300}, {200 + 5.0 * i, 300}});
    driver.up();
    EXPECT_EQ(pinchLog.text, "began changed ended ");
    EXPECT_EQ(dragLog.text, "");
    EXPECT_EQ(pressLog.text, "");

    // Two fingers moving together: the pan begins first and the pinch may not begin after.
    pinchLog.text.clear();
    driver.down({{150, 300}, {200, 300}});
    // Moves both fingers down 20 points with the gap held at 50, which is a pan and no pinch.
    for (int i = 1; i <= 4; ++i) driver.move({{150, 300 + 5.0 * i}, {200, 300 + 5.0 * i}});
    // From here the gap grows from 50 to 150, the same spread that began a pinch above; the pan
    // already under way keeps it out.
    for (int i = 1; i <= 10; ++i) driver.move({{150 - 5.0 * i, 320}, {200 + 5.0 * i, 320}});
    driver.up();
    EXPECT_EQ(dragLog.text, "began changed ended ");
    EXPECT_EQ(pinchLog.text, "");
}

TEST_F(Recognizers, ASingleTapWaitsForTheDoubleTapToFail) {
    SingleWaitingForDouble taps;
    // The names bind to the struct's members in the order they are declared, so reordering the
    // members would swap them here.
    auto& [single, twice, singleLog, doubleLog] = taps;
    pad->addGestureRecognizer(single);
    pad->addGestureRecognizer(twice);

    driver.tap({100, 100}, 2);
    // Lets a single tap that was merely late come out; the empty singleLog below shows it was
    // given up for good.
    driver.wait(1);
    EXPECT_EQ(doubleLog.text, "ended ");
    EXPECT_EQ(singleLog.text, "");

    driver.tap({100, 100});
    EXPECT_EQ(singleLog.text, "");  // still waiting for a second tap
    // 0.4 seconds is enough for the double tap to give up, and its failure lets the held single
    // tap through.
    driver.wait(0.4);
    EXPECT_EQ(singleLog.text, "ended ");
}

// A single tap held back for the double tap, with the second tap's finger down when the app
// goes away: the cancel ends both, whichever of the two hears it first, and neither fires.
TEST_F(Recognizers, ACancelledSecondTapCompletesNeitherTap) {
    const Point c{100, 100};
    struct Case {
        const char* name;
        // Decides which recognizer is added to the pad first and so hears the cancel first.
        bool doubleTapFirst;
        std::function<void(Application&)> leave;
    };
    const Case cases[] = {
        {"double tap told first, resign", true, [](Application& app) { app.resignActive(); }},
        {"single tap told first, resign", false, [](Application& app) { app.resignActive(); }},
        {"double tap told first, background", true, [](Application& app) { app.enterBackground(); }},
    };
    auto& app = Application::shared();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SingleWaitingForDouble taps;
        auto& [single, twice, singleLog, doubleLog] = taps;
        for (const auto& r : test.doubleTapFirst ? std::vector{twice, single} : std::vector{single, twice}) {
            pad->addGestureRecognizer(r);
        }
        // The case before ended on an active application, but the first one depends on this call
        // to be able to leave that state.
        app.becomeActive();

        // After this tap the single tap is complete but held, and the double tap has one of its
        // two.
        driver.tap(c);
        driver.down({c});
        test.leave(app);
        // The finger lifts after the application has left. Were this lift still counted, it would
        // complete the double tap.
        driver.up();
        // Runs out the double tap's wait, so a single tap still held would fire here and spoil the
        // empty log.
        driver.wait(1);
        EXPECT_EQ(singleLog.text, "");
        EXPECT_EQ(doubleLog.text, "");
        EXPECT_EQ(single->state(), GestureRecognizerState::Possible);
        EXPECT_EQ(twice->state(), GestureRecognizerState::Possible);

        // Needed for the case that went to the background; the resign cases make the same call.
        app.enterForeground();
        app.becomeActive();
        driver.tap(c);
        driver.wait(0.4);
        // Both recognizers must work again: the double tap has to fail anew for the single one to
        // fire.
        EXPECT_EQ(singleLog.text, "ended ") << "a tap after coming back";
        pad->removeGestureRecognizer(single);
        pad->removeGestureRecognizer(twice);
    }
}

TEST_F(Recognizers, DelegateCanRefuseAndDisablingCancels) {
    // Two separate refusals: begin stops a pan at the moment it would start, receive keeps the
    // touch from reaching it at all. It starts out refusing the first and allowing the second.
    class Refuse : public GestureRecognizerDelegate {
    public:
        bool begin = false;
        bool receive = true;
        bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return begin; }
        bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) override { return receive; }
    };
    auto delegate = std::make_shared<Refuse>();
    auto drag = pan(1, 1);
    drag->setDelegate(delegate);
    ActionLog log;
    log.attach(*drag);
    pad->addGestureRecognizer(drag);
    driver.drag({100, 100}, {100, 200}, 0.2);
    EXPECT_EQ(log.text, "");
    // A pan that was refused its start cancels nothing, so the view gets the whole touch.
    EXPECT_EQ(pad->log, "began moved ended ");

    delegate->begin = true;
    // With begin now true, the silence that follows can come from receive alone.
    delegate->receive = false;
    driver.drag({100, 100}, {100, 200}, 0.2);
    EXPECT_EQ(log.text, "");

    delegate->receive = true;
    driver.down({{100, 100}});
    driver.move({{100, 150}});
    // The 50-point move has begun the pan, so turning it off ends it as cancelled. The move and
    // lift after that add nothing to its log.
    drag->setEnabled(false);
    driver.move({{100, 200}});
    driver.up();
    EXPECT_EQ(log.text, "began cancelled ");
    EXPECT_EQ(drag->state(), GestureRecognizerState::Possible);
}

// Begins on the first move and follows the finger; like the base class, it lets a cancel pass.
class FollowsMoves final : public GestureRecognizer {
public:
    void touchesMoved(const TouchSet&, const Event&) override {
        // From Possible the first move gives Began; each later one finds another state and gives
        // Changed.
        setState(state() == State::Possible ? State::Began : State::Changed);
    }
    void touchesEnded(const TouchSet&, const Event&) override { setState(State::Ended); }
};

// Leaving the foreground cancels every touch down once, for its recognizers and its view;
// what that finger does afterwards goes nowhere, and after coming back a touch is handled
// afresh.
TEST_F(Recognizers, GoingAwayCancelsEachTouchDownOnceAndDropsWhatItDoesAfter) {
    const Point c{100, 100};
    // Five moves of 10 points, enough for a pan to be under way when the application leaves.
    const auto dragging = [c](InputDriver& d) {
        d.down({c});
        for (int i = 1; i <= 5; ++i) d.move({{c.x, c.y + 10.0 * i}});
    };
    // 0.1 seconds is short of the 0.5 the long press asks for, so it is still waiting when the
    // application leaves.
    const auto resting = [c](InputDriver& d) {
        d.down({c});
        d.wait(0.1);
    };
    const auto resign = [](Application& app) { app.resignActive(); };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        std::function<void(InputDriver&)> hold;
        std::function<void(Application&)> leave;
        const char* recognizerSees;
        const char* viewSees;
        const char* recognizerSeesLater;  // the same touch after coming back
    };
    // The long press had not begun, so its action hears nothing of the cancel while the view does.
    // After coming back, the same hold followed by a wait of a second passes 0.5 seconds, and the
    // press begins and ends.
    const Case cases[] = {
        {"a pan under way", [] { return pan(1, 1); }, dragging, resign, "began changed cancelled ",
         "began moved cancelled ", "began changed ended "},
        {"a long press not yet due, to the background", [] { return longPress(0.5); }, resting,
         [](Application& app) { app.enterBackground(); }, "", "began cancelled ", "began ended "},
        {"a recognizer under way that lets the cancel pass", [] { return std::make_shared<FollowsMoves>(); },
         dragging, resign, "began changed cancelled ", "began moved cancelled ", "began changed ended "},
    };
    auto& app = Application::shared();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ActionLog log;
        auto recognizer = test.make();
        // With this left on, recognizing would itself cancel the view's touch, and the "cancelled"
        // in its log would not show that leaving did it.
        recognizer->setCancelsTouchesInView(false);
        log.attach(*recognizer);
        pad->addGestureRecognizer(recognizer);
        pad->log.clear();
        app.becomeActive();

        test.hold(driver);
        test.leave(app);
        // A move, a wait and a lift after the leave: none of them may add to either log.
        driver.move({{c.x + 2, c.y + 2}});
        driver.wait(1);
        driver.up();
        EXPECT_EQ(log.text, test.recognizerSees);
        EXPECT_EQ(pad->log, test.viewSees);
        EXPECT_EQ(recognizer->state(), GestureRecognizerState::Possible);

        app.enterForeground();
        app.becomeActive();
        log.text.clear();
        pad->log.clear();
        test.hold(driver);
        driver.wait(1);
        driver.up();
        EXPECT_EQ(log.text, test.recognizerSeesLater);
        // The middle differs with the hold, "began moved ended " for a drag and "began ended " for
        // a resting finger, so just the two ends are compared.
        EXPECT_TRUE(pad->log.starts_with("began ") && pad->log.ends_with("ended ")) << pad->log;
        pad->removeGestureRecognizer(recognizer);
    }
}

// A gesture between its taps when the app goes away is over: the tap whose end the view still
// waits for is cancelled for it, and nothing recognizes from the taps before the leave.
TEST_F(Recognizers, GoingAwayEndsAGestureBetweenItsTaps) {
    const Point c{100, 100};
    struct Case {
        const char* name;
        bool withSingleTap;  // waiting for the double tap to fail
        std::function<void(InputDriver&, Application&)> script;
        const char* viewSees;
    };
    // The double tap holds back the end of the first tap, and the leave turns that held end into a
    // cancel. In the last case the tap after coming back counts as a first one: the double tap
    // fails for want of a second, and the view gets its end.
    const Case cases[] = {
        {"a tap whose end waits for the double tap", false,
         [c](InputDriver& d, Application& app) {
             d.tap(c);
             app.resignActive();
         },
         "began cancelled "},
        {"a single tap held back for the double tap", true,
         [c](InputDriver& d, Application& app) {
             d.tap(c);
             app.resignActive();
         },
         "began cancelled "},
        {"a second tap soon after coming back", false,
         [c](InputDriver& d, Application& app) {
             d.tap(c);
             app.resignActive();
             app.becomeActive();
             d.tap(c);
         },
         "began cancelled began ended "},
    };
    auto& app = Application::shared();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SingleWaitingForDouble taps;
        auto& [single, twice, singleLog, doubleLog] = taps;
        pad->addGestureRecognizer(twice);
        // The single tap is built in each case, but it goes on the pad just where the case is
        // about it.
        if (test.withSingleTap) pad->addGestureRecognizer(single);
        pad->log.clear();
        app.becomeActive();

        test.script(driver, app);
        // Gives the double tap time to give up, which in the last case is what releases the end of
        // the second touch to the view.
        driver.wait(1);
        EXPECT_EQ(pad->log, test.viewSees);
        EXPECT_EQ(singleLog.text, "");
        EXPECT_EQ(doubleLog.text, "");
        EXPECT_EQ(twice->state(), GestureRecognizerState::Possible);
        pad->removeGestureRecognizer(single);
        pad->removeGestureRecognizer(twice);
    }
}

// A finger left down through the leave takes no part in what follows: a single-touch view
// takes the next finger, which comes alone in its event, and a finger that came down while the app was inactive is cancelled
// when it goes to the background.
TEST_F(Recognizers, AFingerLeftDownThroughTheLeaveTakesNoPartInWhatFollows) {
    auto& app = Application::shared();
    app.becomeActive();
    driver.down({{100, 100}});
    app.resignActive();
    app.becomeActive();
    pad->log.clear();
    driver.down({{200, 300}});
    // The finger from before the leave is still down, yet the event must not list it beside the
    // new one.
    EXPECT_EQ(pad->touchesInLastBegan, 1u);
    // The points go to the fingers in the order they came down. The first belongs to the old
    // finger, whose move is dropped; the second moves the new one by 10 points.
    driver.move({{110, 100}, {210, 300}});
    driver.up();
    // One word for each phase, all from the new finger, although the lift takes up both.
    EXPECT_EQ(pad->log, "began moved ended ");

    pad->log.clear();
    app.resignActive();
    // An inactive application still passes touches on: this one reaches the view as "began".
    driver.down({{100, 100}});
    app.enterBackground();
    driver.move({{100, 150}});
    driver.up();
    // Entering the background cancelled the touch, so the move and the lift after it leave no
    // trace.
    EXPECT_EQ(pad->log, "began cancelled ");
}

} // namespace
} // namespace pf::test
