/*
 * Drives a paging scroll view with simulated drags, and view animations with a hand-moved clock,
 * then compares logs of the callbacks with the expected order. In both halves the new value is in
 * place at once, while the callback that reports the end waits for time to pass. The tests
 * therefore check values first, advance the clock, and check the log again.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/ScrollView.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

class ScrollLog : public ScrollViewDelegate {
public:
    std::string log;
    void scrollViewDidScroll(ScrollView&) override {
        // Folds a run of scroll callbacks into one entry, so the expected log doesn't depend on
        // how many moves a drag makes. The size test must come first: on a shorter log, size() - 7
        // would wrap around and substr would throw.
        if (log.size() < 7 || log.substr(log.size() - 7) != "scroll ") log += "scroll ";
    }
    void scrollViewWillBeginDragging(ScrollView&) override { log += "beginDrag "; }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        log += decelerate ? "endDrag(decelerate) " : "endDrag ";
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { log += "decelerate "; }
    void scrollViewDidEndDecelerating(ScrollView&) override { log += "settled "; }
};

class Scrolling : public UiTest {
protected:
    Scrolling() {
        // Five pages, each as wide as the strip, so offsets run from 0 to 4 * 375 = 1500.
        strip->setContentSize({375 * 5, 300});
        strip->setPagingEnabled(true);
        strip->setDelegate(log);
        window->addSubview(strip);
    }
    std::shared_ptr<ScrollView> strip = std::make_shared<ScrollView>(Rect{0, 100, 375, 300});
    std::shared_ptr<ScrollLog> log = std::make_shared<ScrollLog>();
};

TEST_F(Scrolling, PagingSettlesOnAPageAndReportsTheDeceleration) {
    struct Case {
        Point from, to;
        TimeInterval duration;
        double page;  // expected offset in pages afterwards
    };
    // The cases share one strip, so each starts on the page where the last one ended: 0, 1, 1, 0.
    // Order matters. The first flick covers 200 points in 0.2 s. The second drag covers 100 of 375
    // points in 2 s, too little to leave page 1. The last covers 400, and the page nearest to that
    // is 1.
    const Case cases[] = {
        {{300, 250}, {100, 250}, 0.2, 1},   // a fast flick turns the page
        {{300, 250}, {200, 250}, 2.0, 1},   // a slow short drag falls back
        {{50, 250}, {300, 250}, 0.2, 0},    // back the other way
        {{300, 250}, {-100, 250}, 2.0, 1},  // a slow long drag goes to the nearest page
    };
    for (const auto& c : cases) {
        log->log.clear();
        driver.drag(c.from, c.to, c.duration);
        // Checked before the wait: the offset is already the final one while the strip still
        // counts as decelerating.
        EXPECT_EQ(strip->contentOffset().x, c.page * 375) << c.from.x << "→" << c.to.x;
        EXPECT_EQ(log->log, "beginDrag scroll endDrag(decelerate) decelerate scroll ");
        EXPECT_TRUE(strip->isDecelerating());
        driver.wait(ScrollView::kSettleDuration);
        EXPECT_EQ(log->log, "beginDrag scroll endDrag(decelerate) decelerate scroll settled ");
    }
}

TEST_F(Scrolling, ContentOffsetIsClampedAndScrollingCanBeSwitchedOff) {
    strip->setPagingEnabled(false);
    // Dragging right from offset 0 asks for a negative offset, which is held at 0.
    driver.drag({100, 250}, {300, 250}, 0.2);  // past the start
    EXPECT_EQ(strip->contentOffset(), (Point{0, 0}));
    strip->setScrollEnabled(false);
    // This leftward drag would move the content if scrolling were on.
    driver.drag({300, 250}, {100, 250}, 0.2);
    EXPECT_EQ(strip->contentOffset(), (Point{0, 0}));
    strip->setContentOffset({10000, 0});
    EXPECT_EQ(strip->contentOffset().x, 10000);  // from code it is not clamped
    EXPECT_EQ(strip->maximumContentOffset(), (Point{375 * 4, 0}));
}

using Animations = UiTest;

TEST_F(Animations, ChangesApplyAtOnceAndCompletionsWaitForTheClock) {
    auto label = std::make_shared<View>(Rect{0, 0, 100, 100});
    window->addSubview(label);
    std::string log;
    View::animate(0.8, 0.2, AnimationOptionCurveEaseOut, [&] { label->setAlpha(0); },
                  [&](bool finished) { log += finished ? "faded " : "interrupted "; });
    EXPECT_EQ(label->alpha(), 0);
    // Delay and duration add up to 1.0 s, so the checks sit at 0.99 s and 1.01 s, just either side
    // of it.
    clock.advance(0.99);
    EXPECT_EQ(log, "");
    clock.advance(0.02);
    EXPECT_EQ(log, "faded ");

    // Begin/commit with a did-stop handler that gets the block's identity back.
    View::beginAnimations("move", "hideDone");
    View::setAnimationDuration(0.4);
    View::setAnimationDidStopHandler([&](const std::string& id, bool finished, const std::string& context) {
        log += id + "/" + context + (finished ? "/finished " : " ");
    });
    label->setCenter({200, 200});
    View::commitAnimations();
    EXPECT_EQ(label->center(), (Point{200, 200}));
    clock.advance(0.39);
    EXPECT_EQ(log, "faded ");
    clock.advance(0.02);
    EXPECT_EQ(log, "faded move/hideDone/finished ");
}

TEST_F(Animations, FinishAllRunsChainsInDueOrder) {
    std::string log;
    View::animate(1.0, [] {}, [&](bool) { log += "long "; });
    // The fade-out starts when the fade-in ends (0.8 s) and ends after the long one (1.1 s).
    View::animate(0.8, [] {}, [&](bool) {
        log += "fadeIn ";
        // Started inside a completion, so finishAll has to pick up work added while it runs. Its
        // 0.3 s count from the fade-in's end at 0.8 s; counted from the start, it would come
        // before the long one.
        View::animate(0.3, [] {}, [&](bool) { log += "fadeOut "; });
    });
    EXPECT_EQ(Application::shared().animator().finishAll(), 3u);
    EXPECT_EQ(log, "fadeIn long fadeOut ");
    // Passes all three due times; a timer still alive would add a second entry to the log.
    clock.advance(2);  // the cancelled timers stay silent
    EXPECT_EQ(log, "fadeIn long fadeOut ");
}

} // namespace
} // namespace pf::test
