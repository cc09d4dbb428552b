/*
 * Checks how a pen touch follows the screen touch under it, and how two gesture recognizers react
 * to touches and pen pressure. The first tests get a pen touch from the cache in QuillTouch, feed
 * it events or pressure, and compare its positions with the drift worked out by hand. The later
 * ones attach a recognizer to a window, send input through the driver or report pressures
 * directly, and read what a listener noted. Time moves by the fixture's clock, so delays are
 * stepped over rather than waited for.
 */
#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "quill/QuillPressToDisconnectGestureRecognizer.h"
#include "quill/QuillTouch.h"
#include "quill/QuillTouchGestureRecognizer.h"
#include "tests/quill/QuillTouchFixture.h"
#include "tests/ui/UiFixture.h"

namespace quill::test {
namespace {

// Without smoothing only the sensor's fixed band drift moves the point: x + 5 − 0.01x,
// y + 10 − 0.01y.
pf::Point drifted(pf::Point p) { return {p.x + 5 - 0.01 * p.x, p.y + 10 - 0.01 * p.y}; }

// A thousandth of a point absorbs rounding, while the drift at {100, 100} is 4 points in x and 9
// in y, so a position left undrifted still fails.
void expectAt(pf::Point actual, pf::Point expected, const char* why) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3) << why;
    EXPECT_NEAR(actual.y, expected.y, 1e-3) << why;
}

using QuillPenTouch = TouchPipelineTest;

// In numbers, {100, 200} drifts to {104, 208} and {200, 300} to {203, 307}. Until a move arrives
// both getters must give the same place, or a stroke's first segment would start where no touch
// ever was.
TEST_F(QuillPenTouch, FirstPositionIsAlsoThePreviousOne) {
    auto screenTouch = touchAt({100, 200});
    auto pen = QuillTouch::quillTouchFor(screenTouch, false);
    expectAt(pen->locationInView(nullptr), drifted({100, 200}), "the first position");
    expectAt(pen->previousLocationInView(nullptr), drifted({100, 200}), "the start value is replaced");

    moveTo(screenTouch, {200, 300}, 0.01);
    pen->syncToTouchWithPressure(700, *screenTouch);
    expectAt(pen->locationInView(nullptr), drifted({200, 300}), "after a move");
    expectAt(pen->previousLocationInView(nullptr), drifted({100, 200}), "the position before the move");
    EXPECT_EQ(pen->pressure(), 700u);
    EXPECT_EQ(QuillTouch::quillTouchFor(screenTouch), pen) << "one pen touch per screen touch";
}

TEST_F(QuillPenTouch, SyncTakesPositionsOnlyFromNewerLiveEvents) {
    struct Case {
        pf::TouchPhase phase;
        double later;
        bool moves;
        bool newTime;
        const char* why;
    };
    // Every row offers {300, 300}, which would drift to {302, 307}; a row that must not move stays
    // at {104, 109}. Time and position are judged apart: the last two rows take the new time but
    // keep the old place.
    const Case cases[] = {
        {pf::TouchPhase::Moved, 0.0, false, false, "the same event time: pressure only"},
        {pf::TouchPhase::Moved, 0.02, true, true, "a newer move"},
        {pf::TouchPhase::Ended, 0.02, false, true, "an ended touch: time only"},
        {pf::TouchPhase::Cancelled, 0.02, false, true, "a cancelled touch: time only"},
    };
    for (const Case& c : cases) {
        // A new screen touch for each row: the same one would give back the same pen touch, with
        // the position and time the row before left in it.
        auto screenTouch = touchAt({100, 100});
        auto pen = QuillTouch::quillTouchFor(screenTouch, false);
        const double before = pen->timestamp();
        screenTouch->update(c.phase, {300, 300}, clock.uptime() + c.later);
        pen->syncToTouchWithPressure(42, *screenTouch);
        expectAt(pen->locationInView(nullptr), drifted(c.moves ? pf::Point{300, 300} : pf::Point{100, 100}), c.why);
        EXPECT_EQ(pen->timestamp() != before, c.newTime) << c.why;
        EXPECT_EQ(pen->pressure(), 42u) << c.why;
    }
}

TEST_F(QuillPenTouch, ScriptPensNeverGoBelowTheUnconnectedPressure) {
    struct Case {
        std::uint32_t model, pressure, expected;
    };
    // 1024 is a floor and not an offset: models 3 and 6 raise 10 and 0 to it but leave 2000 alone.
    // Models 4 and 7 have no floor, so 10 and even 0 pass unchanged.
    for (const Case c : {Case{3, 10, 1024}, Case{6, 0, 1024}, Case{6, 2000, 2000}, Case{4, 10, 10}, Case{7, 0, 0}}) {
        facts->model = c.model;
        auto pen = QuillTouch::quillTouchFor(touchAt({10, 10}), false);
        pen->setPressure(c.pressure);
        EXPECT_EQ(pen->pressure(), c.expected) << "model " << c.model << ", " << c.pressure;
    }
}

TEST_F(QuillPenTouch, LocationInAViewIsConvertedFromTheWindow) {
    auto window = std::make_shared<pf::Window>();
    auto panel = std::make_shared<pf::View>(pf::Rect{50, 60, 200, 200});
    window->addSubview(panel);
    auto pen = QuillTouch::quillTouchFor(touchAt({100, 100}), false);
    // The drift belongs to window coordinates and comes before the conversion: {104, 109} less the
    // panel's origin is {54, 49}. Drifting the panel's own {50, 40} instead would give {54.5,
    // 49.6}.
    const pf::Point inWindow = drifted({100, 100});
    expectAt(pen->locationInView(window.get()), inWindow, "a window gives window coordinates");
    expectAt(pen->locationInView(panel.get()), {inWindow.x - 50, inWindow.y - 60}, "a subview its own");
}

TEST_F(QuillPenTouch, BridgedAndEndedTouchesLeaveTheCacheAfterThreeSeconds) {
    auto first = touchAt({10, 10});
    auto next = touchAt({20, 20});
    auto pen = QuillTouch::quillTouchFor(first, false);
    pen->setEmbeddedUITouch(next);
    EXPECT_EQ(QuillTouch::quillTouchFor(next), pen) << "the bridge moves the cache entry";
    EXPECT_EQ(pen->previousEmbeddedTouch(), first);
    EXPECT_TRUE(QuillTouch::isCached(*first)) << "the old touch is let go later";
    // A step of exactly the delay is enough to drop the old touch. The bridged one must outlast
    // it, as the pen now lives under that entry.
    clock.advance(QuillTouch::kUncacheDelay);
    EXPECT_FALSE(QuillTouch::isCached(*first));
    EXPECT_TRUE(QuillTouch::isCached(*next));
}

// --- The recognizers, on a real window driven by the input driver

struct RecognizerListener final : QuillTouchGestureRecognizerDelegate, QuillPressToDisconnectGestureRecognizerDelegate {
    std::shared_ptr<QuillTouchBeganTimeStamps> timeStamps = std::make_shared<QuillTouchBeganTimeStamps>();

    void touchGestureRecognizerDidDetectTouchesBeganWithPressure(pf::GestureRecognizer&,
                                                                 const pf::TouchSet& touches) override {
        // The batch size goes into the log, so two touches reported in two calls would read
        // "began1 began1" and not "began2".
        log += "began" + std::to_string(touches.size()) + " ";
        for (const auto& t : touches) EXPECT_TRUE(timeStamps->beganAt(*t)) << "recorded before the delegate hears";
    }
    void touchGestureRecognizerDidDetectTouchesMovedWithPressure(pf::GestureRecognizer&,
                                                                 const pf::TouchSet&) override {
        // A run of moves is logged once, so the expected text does not depend on how many steps
        // the driver cuts a drag into.
        if (!log.ends_with("moved ")) log += "moved ";
    }
    void touchGestureRecognizerDidDetectTouchesCancelledWithPressure(pf::GestureRecognizer&,
                                                                     const pf::TouchSet&) override {
        log += "cancelled ";
    }
    void touchGestureRecognizerDidDetectTouchesEndedWithPressure(pf::GestureRecognizer&,
                                                                 const pf::TouchSet&) override {
        log += "ended ";
    }
    void gestureRecognizerDidDetectPressToDisconnect(pf::GestureRecognizer&) override {
        ++disconnects;
    }

    std::string log;
    int disconnects = 0;
};

class QuillTouchRecognizers : public pf::test::UiTest {
protected:
    std::shared_ptr<RecognizerListener> listener = std::make_shared<RecognizerListener>();
};

TEST_F(QuillTouchRecognizers, TouchRecognizerOnAWindowPassesEveryBatchAndRecordsBeginTimes) {
    auto recognizer = std::make_shared<QuillTouchGestureRecognizer>(listener->timeStamps);
    recognizer->setTouchDelegate(listener);
    window->addGestureRecognizer(recognizer);
    driver.drag({100, 100}, {200, 200}, 0.2, 2);
    EXPECT_EQ(listener->log, "began2 moved ended ");
    EXPECT_EQ(recognizer->state(), pf::GestureRecognizerState::Possible) << "it never recognizes";
    // Both records are still there after the touches ended: the end of a touch does not remove its
    // begin time.
    EXPECT_EQ(listener->timeStamps->size(), 2u);
}

TEST_F(QuillTouchRecognizers, PressToDisconnectNeedsALightThenFirmPressOnNothing) {
    auto recognizer = std::make_shared<QuillPressToDisconnectGestureRecognizer>();
    recognizer->setDisconnectDelegate(listener);
    window->addGestureRecognizer(recognizer);
    struct Case {
        std::uint32_t from, to;
        bool fingerDown;
        bool timing;
        const char* why;
    };
    // Both limits are tried from each side: 99 may start a press and 100 may not, 151 is firm and
    // 150 is not. The third row repeats the second's pressures, so only the finger makes the
    // difference.
    const Case cases[] = {
        {100, 160, false, false, "the press must start at 99 or less"},
        {99, 151, false, true, "light to firm on nothing"},
        {99, 151, true, false, "a touch on the screen"},
        {0, 150, false, false, "150 is not firm"},
    };
    for (const Case& c : cases) {
        if (c.fingerDown) driver.down({{50, 50}});
        recognizer->reportPressure(c.from);
        recognizer->reportPressure(c.to);
        EXPECT_EQ(recognizer->isTiming(), c.timing) << c.why;
        // The full time passes in the rows that are not timing too, which shows that nothing fires
        // late; the timing row must fire exactly once.
        clock.advance(recognizer->minimumTimeToPressUntilDisconnection());
        EXPECT_EQ(listener->disconnects, c.timing ? 1 : 0) << c.why;
        listener->disconnects = 0;
        if (c.fingerDown) driver.up();
        // Back to no pressure, so that the next row does not begin from a pen still pressed
        // firmly.
        recognizer->reportPressure(0);
    }

    // The same pressures that started the timing in the table above, so it is the tap that stops
    // it.
    recognizer->reportPressure(99);
    recognizer->reportPressure(151);
    driver.tap({40, 40});
    EXPECT_FALSE(recognizer->isTiming()) << "a touch going down or up stops it";
    clock.advance(recognizer->minimumTimeToPressUntilDisconnection());
    EXPECT_EQ(listener->disconnects, 0);
}

}  // namespace
}  // namespace quill::test
