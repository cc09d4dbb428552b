#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/shell/UITouchTextView.h"
#include "platform/ui/Touch.h"
#include "tests/ui/UiFixture.h"

namespace trevlin {
namespace {

// Stands in for the trackpad: writes down each touch call it gets, in order.
class RecordingTrackpad final : public pf::Responder {
public:
    void touchesBegan(const pf::TouchSet&, const pf::Event&) override { calls.push_back("began"); }
    void touchesMoved(const pf::TouchSet&, const pf::Event&) override { calls.push_back("moved"); }
    void touchesEnded(const pf::TouchSet&, const pf::Event&) override { calls.push_back("ended"); }
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class UITouchTextViewTest : public pf::test::UiTest {
protected:
    // The trackpad is built by its member initialiser before this body runs, so it is ready to be
    // the delegate.
    UITouchTextViewTest() {
        note = std::make_shared<UITouchTextView>(pf::Rect{0, 0, 300, 200});
        window->addSubview(note);
        note->setTouchDelegate(trackpad);
        note->setMainText("Slide 3 of 12");
    }

    const pf::Point inside{100, 100};
    std::shared_ptr<RecordingTrackpad> trackpad = std::make_shared<RecordingTrackpad>();
    std::shared_ptr<UITouchTextView> note;
};

TEST_F(UITouchTextViewTest, AHeldFingerDimsTheNoteAndReachesTheDelegateUntilLifted) {
    driver.down({inside});
    driver.wait(0.9);
    EXPECT_TRUE(trackpad->calls.empty());
    EXPECT_EQ(note->alpha(), 1);

    // 0.9 + 0.2 puts the finger at 1.1 s, so the hold begins somewhere between those two checks.
    driver.wait(0.2);
    EXPECT_TRUE(note->mouseIsHeldDown());
    EXPECT_EQ(note->alpha(), UITouchTextView::kHeldAlpha);
    EXPECT_EQ(trackpad->calls, (Calls{"began"}));

    driver.move({{120, 110}});
    driver.up();
    EXPECT_EQ(trackpad->calls, (Calls{"began", "moved", "ended"}));

    driver.wait(1.2);
    EXPECT_EQ(note->alpha(), UITouchTextView::kHeldAlpha);
    // A finger that comes back while the note is still dim goes straight through.
    driver.down({inside});
    EXPECT_EQ(trackpad->calls, (Calls{"began", "moved", "ended", "began"}));
    driver.up();

    // The second lift starts the wait over: 2.4 s after the first lift the note is still dim, and
    // it clears between 1.2 and 1.4 s after the second.
    driver.wait(1.2);
    EXPECT_EQ(note->alpha(), UITouchTextView::kHeldAlpha);
    driver.wait(0.2);
    EXPECT_EQ(note->alpha(), 1);
    EXPECT_FALSE(note->mouseIsHeldDown());
}

TEST_F(UITouchTextViewTest, OnlyAQuickStillTouchPassesThroughAsATap) {
    struct Case {
        const char* name;
        pf::TimeInterval held;
        bool moves;
        Calls expected;
    };
    // The limit for a tap lies between 0.05 and 0.2 s. The slow touch is too long for a tap and
    // too short for a hold, so the delegate hears nothing.
    const Case cases[] = {
        {"quick tap", 0.05, false, {"began", "ended"}},
        {"slow touch", 0.2, false, {}},
        {"quick swipe", 0.05, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trackpad->calls.clear();
        driver.down({inside});
        driver.wait(c.held);
        if (c.moves) driver.move({{inside.x, inside.y + 30}});
        driver.up();
        EXPECT_EQ(trackpad->calls, c.expected);
        EXPECT_FALSE(note->mouseIsHeldDown());
        EXPECT_EQ(note->alpha(), 1);
    }
}

// The finger has been down 1.5 s by the second check, well past the hold delay, yet no hold
// begins. The last wait outlasts the time a dimmed note takes to clear, so a late return to full
// alpha would show here.
TEST_F(UITouchTextViewTest, NewTextDropsAPendingHoldAndAnEmptyTextStaysHidden) {
    driver.down({inside});
    driver.wait(0.5);
    note->setMainText("");
    EXPECT_EQ(note->alpha(), 0);
    driver.wait(1.0);
    EXPECT_FALSE(note->mouseIsHeldDown());
    EXPECT_TRUE(trackpad->calls.empty());
    driver.up();
    driver.wait(2.0);
    EXPECT_EQ(note->alpha(), 0);
}

} // namespace
} // namespace trevlin
