/*
 * Checks the view tree and the way touches travel through it. The first group builds small trees
 * in the window and compares hit testing, ownership, coordinate conversion, autoresizing, layer
 * settings and the display pass with values worked out by hand. The second group puts down, moves
 * and lifts fingers through the driver. There `TouchLog` views record which calls reached them,
 * the touches of the last call and how many touches its event carried.
 */
#include <gtest/gtest.h>

#include "platform/values/Exception.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Touch.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

using ViewTree = UiTest;

// Records the touches a view receives, one word per call.
class TouchLog : public View {
public:
    using View::View;
    std::string log;
    // Holds on to the touches of the last call, so a test can look at them after the gesture has
    // ended.
    TouchSet lastTouches;
    std::size_t lastAllTouches = 0;
    void touchesBegan(const TouchSet& t, const Event& e) override { note("began", t, e); }
    void touchesMoved(const TouchSet& t, const Event& e) override { note("moved", t, e); }
    void touchesEnded(const TouchSet& t, const Event& e) override { note("ended", t, e); }
    void touchesCancelled(const TouchSet& t, const Event& e) override { note("cancelled", t, e); }

private:
    // Runs of moves become one word, so the log does not depend on how many steps a move is sent
    // in. The shortest word with its space has six characters, so a log that is not empty is long
    // enough for the substr.
    void note(const char* what, const TouchSet& t, const Event& e) {
        if (log.empty() || log.substr(log.size() - 6) != "moved " || std::string(what) != "moved") log += std::string(what) + " ";
        lastTouches = t;
        lastAllTouches = e.allTouches().size();
    }
};

TEST_F(ViewTree, HitTestingFollowsVisibilityInteractionTransformAndScrolling) {
    auto back = std::make_shared<View>(Rect{0, 0, 375, 667});
    auto panel = std::make_shared<View>(Rect{100, 100, 100, 100});
    auto child = std::make_shared<View>(Rect{10, 10, 20, 20});
    auto hidden = std::make_shared<View>(Rect{50, 50, 40, 40});
    auto inert = std::make_shared<View>(Rect{0, 50, 40, 40});
    auto clear = std::make_shared<View>(Rect{0, 0, 10, 10});
    window->addSubview(back);
    back->addSubview(panel);
    panel->addSubview(child);
    panel->addSubview(hidden);
    panel->addSubview(inert);
    panel->addSubview(clear);
    hidden->setHidden(true);
    inert->setUserInteractionEnabled(false);
    clear->setAlpha(0);

    struct Case {
        Point point;
        std::shared_ptr<View> expected;
    };
    // The panel covers 100 to 200 on screen and the child 110 to 130. The point (160, 160) lies in
    // the hidden view, so the panel behind it answers. At (200, 200) the panel's far edge no
    // longer counts, and the touch goes to `back`.
    const Case cases[] = {
        {{115, 115}, child},  {{160, 160}, panel}, {{105, 105}, panel},  // the clear one is skipped
        {{110, 160}, panel},                                             // the inert one passes the touch on
        {{50, 50}, back},     {{200, 200}, back},                       // the edge belongs outside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window->hitTest(c.point, nullptr), c.expected) << c.point.x << "," << c.point.y;
    }

    // Scrolled content (bounds origin) and a scaling transform move what is under a point.
    panel->setBounds({{0, 10}, {100, 100}});
    // With the bounds origin at y 10 the content moves up by 10, so the child covers y 100 to 120.
    // Without the scroll its top would be at 110 and this point would miss it.
    EXPECT_EQ(window->hitTest({115, 105}, nullptr), child);
    panel->setBounds({{0, 0}, {100, 100}});
    // The scale works about the panel's centre at (150, 150). The child's corner, 10 points in,
    // lands at 50 + 2 * 10 = 70 on screen, and a point 5 further on is 2.5 inside the child.
    panel->setTransform(AffineTransform::makeScale(2, 2));  // now covers 50...250
    EXPECT_EQ(panel->frame(), (Rect{50, 50, 200, 200}));
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), child);
    EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{70, 70}));
    EXPECT_EQ(window->convertPointToView({75, 75}, child.get()), (Point{2.5, 2.5}));
}

TEST_F(ViewTree, OverriddenHitTestLetsTouchesThroughToTheViewBelow) {
    // An overlay that keeps only touches inside its tab rectangle.
    class PassThrough : public View {
    public:
        using View::View;
        std::shared_ptr<View> hitTest(Point p, const Event* e) override {
            // Returning null says that neither this view nor its subviews want the point, and the
            // search goes on with the view behind. Inside the rectangle the base class decides as
            // usual.
            return Rect{0, 0, 50, 50}.contains(p) ? View::hitTest(p, e) : nullptr;
        }
    };
    auto below = std::make_shared<View>(Rect{0, 0, 375, 667});
    auto overlay = std::make_shared<PassThrough>(Rect{0, 0, 375, 667});
    window->addSubview(below);
    window->addSubview(overlay);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), overlay);
    EXPECT_EQ(window->hitTest({200, 300}, nullptr), below);
}

TEST_F(ViewTree, HierarchyEditsKeepOwnershipAndOrder) {
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    a->setTag(1);
    c->setTag(7);
    window->addSubview(a);
    a->addSubview(b);
    b->addSubview(c);
    EXPECT_EQ(window->viewWithTag(7), c);
    EXPECT_EQ(c->window(), window);
    // `a` is an ancestor of `c`, so adding it there would close a loop in the tree.
    EXPECT_THROW(c->addSubview(a), Exception);

    auto d = std::make_shared<View>();
    a->addSubview(d);
    // `d` is already a subview of `a`, so this moves it. Subviews are listed from back to front,
    // and below `b` means before it.
    a->insertSubviewBelowSubview(d, b);
    EXPECT_EQ(a->subviews().front(), d);
    a->bringSubviewToFront(d);
    EXPECT_EQ(a->subviews().back(), d);

    std::weak_ptr<View> weakC = c;
    b->removeFromSuperview();
    // Taking out `b` takes its whole subtree out of the window, so `c` loses its window without
    // being touched itself.
    EXPECT_EQ(c->window(), nullptr);
    b.reset();
    c.reset();
    EXPECT_TRUE(weakC.expired());  // the superview owned it
}

// Removing a form ends the editing in it first, and the delegate told of that may itself take
// the form away: the outer removal must leave the form where the delegate put it and the
// form's former siblings where they are.
TEST_F(ViewTree, ARemovalThatEndsEditingLeavesTheTreeAsTheDelegateLeftIt) {
    struct Case {
        const char* name;
        bool moveToShelf;  // else the delegate removes the form
    };
    for (const auto& c : {Case{"the delegate removes it", false}, Case{"the delegate moves it", true}}) {
        SCOPED_TRACE(c.name);
        struct Delegate : TextFieldDelegate {
            // `shelf` chooses what the delegate does: when set, the form moves there; when null,
            // the form is removed.
            std::shared_ptr<View> form;
            std::shared_ptr<View> shelf;
            void textFieldDidEndEditing(TextField&) override {
                if (shelf) {
                    shelf->addSubview(form);
                } else {
                    form->removeFromSuperview();
                }
            }
        };
        auto form = std::make_shared<View>(Rect{0, 0, 100, 100});
        auto sibling = std::make_shared<View>(Rect{0, 0, 10, 10});
        auto shelf = std::make_shared<View>(Rect{0, 200, 100, 100});
        auto field = std::make_shared<TextField>(Rect{0, 0, 50, 20});
        auto screen = std::make_shared<View>(window->bounds());
        window->addSubview(screen);
        screen->addSubview(form);
        screen->addSubview(sibling);
        screen->addSubview(shelf);
        form->addSubview(field);
        auto delegate = std::make_shared<Delegate>();
        delegate->form = form;
        if (c.moveToShelf) delegate->shelf = shelf;
        field->setDelegate(delegate);
        // Without this the removal would end no editing and the delegate would never be called, so
        // the test stops here if it fails.
        ASSERT_TRUE(field->becomeFirstResponder());

        // The delegate's own removal or move runs inside this call, before it returns.
        form->removeFromSuperview();
        EXPECT_FALSE(field->isFirstResponder());
        // Compares the whole list. Once the delegate has taken the form out, `sibling` stands in
        // its old place, and erasing by that place a second time would remove the wrong view.
        EXPECT_EQ(screen->subviews(), (std::vector<std::shared_ptr<View>>{sibling, shelf}));
        EXPECT_EQ(sibling->superview(), screen);
        EXPECT_EQ(form->superview(), c.moveToShelf ? shelf : nullptr);
        EXPECT_EQ(shelf->subviews().size(), c.moveToShelf ? 1u : 0u);
    }
}

TEST_F(ViewTree, ConversionsStopAtTheRootAsTheTreeChanges) {
    auto outer = std::make_shared<View>(Rect{100, 100, 200, 200});
    auto inner = std::make_shared<View>(Rect{10, 20, 50, 50});
    window->addSubview(outer);
    outer->addSubview(inner);
    // The corner of `inner` is at 100 + 10 and 100 + 20 in the window, so (115, 125) is 5 points
    // in on both axes.
    EXPECT_EQ(inner->convertPointFromWindow({115, 125}, *window), (Point{5, 5}));

    auto elsewhere = std::make_shared<Window>();
    // A window that does not hold the view gives no point at all, instead of one worked out in
    // some other tree.
    EXPECT_EQ(inner->convertPointFromWindow({115, 125}, *elsewhere), std::nullopt);

    outer->removeFromSuperview();  // the tree's root is now `outer`
    EXPECT_EQ(inner->convertPointFromWindow({115, 125}, *window), std::nullopt);
    // With a null view the conversion starts from the root's own coordinates. The root is now
    // `outer`, whose position of (100, 100) no longer counts, so only the 10 and 20 of `inner` are
    // taken off.
    EXPECT_EQ(inner->convertPointFromView({15, 25}, nullptr), (Point{5, 5}));

    outer.reset();  // a subview outlives its superview and becomes a root
    EXPECT_EQ(inner->superview(), nullptr);
    // As a root, `inner` leaves its own frame origin out too, so points pass through unchanged
    // both ways.
    EXPECT_EQ(inner->convertPointFromView({15, 25}, nullptr), (Point{15, 25}));
    EXPECT_EQ(inner->convertPointToView({5, 5}, nullptr), (Point{5, 5}));
}

TEST_F(ViewTree, AutoresizingDistributesTheSizeChange) {
    auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
    struct Case {
        unsigned mask;
        Rect after;
    };
    // The parent grows by 100 across and 50 down. A flexible size takes the whole change, 20 + 100
    // by 20 + 50, and a single flexible margin moves the child by as much. With both side margins
    // flexible, the left one gets 100 * 10 / 80 = 12.5 and becomes 22.5.
    const Case cases[] = {
        {AutoresizingNone, {10, 10, 20, 20}},
        {AutoresizingFlexibleWidth | AutoresizingFlexibleHeight, {10, 10, 120, 70}},
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin, {110, 60, 20, 20}},
        // In proportion to the margins: 10 of 80 points of margin is on the left.
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin, {22.5, 10, 20, 20}},
    };
    for (const auto& c : cases) {
        // Resets the parent before the new child is added, so that the child sees only the one
        // resize being tested.
        parent->setFrame({0, 0, 100, 100});
        auto child = std::make_shared<View>(Rect{10, 10, 20, 20});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 150});
        EXPECT_EQ(child->frame(), c.after) << c.mask;
        child->removeFromSuperview();
    }
}

TEST_F(ViewTree, TheLayerReadsAsItsDefaultsUntilChangedAndClippingIsItsMask) {
    const auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
    // Reads go through a const view and writes through `view`. Both have to see the same layer: a
    // radius of 4 set through one reads as 4 through the other.
    const View& reader = *view;
    EXPECT_EQ(reader.layer().cornerRadius, 0);
    EXPECT_EQ(reader.layer().shadowRadius, 3);
    EXPECT_EQ(reader.layer().shadowOffset, (Size{0, -3}));
    EXPECT_FALSE(reader.clipsToBounds());
    view->setClipsToBounds(true);
    EXPECT_TRUE(reader.layer().masksToBounds);
    // The setting works in both directions, as clearing the mask on the layer also turns clipping
    // off.
    view->layer().masksToBounds = false;
    EXPECT_FALSE(reader.clipsToBounds());
    view->layer().cornerRadius = 4;
    EXPECT_EQ(reader.layer().cornerRadius, 4);
    // A view made after the change still reads 0, so writing to one layer must not alter the
    // defaults that others read.
    const View other;
    EXPECT_EQ(other.layer().cornerRadius, 0);
}

TEST_F(ViewTree, LayoutAndDrawingRunInTheDisplayPass) {
    class Counting : public View {
    public:
        using View::View;
        int layouts = 0;
        int draws = 0;
        void layoutSubviews() override { ++layouts; }
        void drawRect(const Rect&) override { ++draws; }
    };
    auto view = std::make_shared<Counting>(Rect{0, 0, 10, 10});
    window->addSubview(view);
    Application::shared().updateDisplay();
    // The first pass lays out a newly added view without being asked, but does not draw it until
    // setNeedsDisplay is called.
    EXPECT_EQ(view->layouts, 1);
    EXPECT_EQ(view->draws, 0);
    view->setNeedsDisplay();
    view->setNeedsLayout();
    view->setNeedsLayout();
    Application::shared().updateDisplay();
    Application::shared().updateDisplay();
    // The two layout requests are met by one layout, and the second pass finds nothing left to do.
    EXPECT_EQ(view->layouts, 2);
    EXPECT_EQ(view->draws, 1);
}

using TouchRouting = UiTest;

TEST_F(TouchRouting, ATouchStaysWithItsViewAndReportsPositionsInAnyView) {
    auto pad = std::make_shared<TouchLog>(Rect{0, 100, 200, 200});
    auto other = std::make_shared<TouchLog>(Rect{200, 100, 175, 200});
    window->addSubview(pad);
    window->addSubview(other);

    driver.down({{50, 150}});
    driver.move({{250, 160}});  // over the other view now
    ASSERT_EQ(pad->lastTouches.size(), 1u);
    const auto touch = pad->lastTouches.front();
    // Locations are relative to the view asked about, even outside its bounds: 160 - 100 = 60
    // down, and 250 across in a pad 200 wide.
    EXPECT_EQ(touch->locationInView(pad), (Point{250, 60}));
    EXPECT_EQ(touch->previousLocationInView(pad), (Point{50, 50}));
    EXPECT_EQ(touch->locationInView(nullptr), (Point{250, 160}));
    EXPECT_EQ(touch->phase(), TouchPhase::Moved);
    driver.up();
    EXPECT_EQ(pad->log, "began moved ended ");
    EXPECT_EQ(other->log, "");
    // The same touch object is kept up to date through the gesture, so the pointer taken during
    // the move now reads as ended.
    EXPECT_EQ(touch->phase(), TouchPhase::Ended);
}

TEST_F(TouchRouting, SingleTouchViewsGetOnlyTheFirstFingerAndEventsCarryEveryTouch) {
    auto single = std::make_shared<TouchLog>(Rect{0, 0, 375, 667});
    window->addSubview(single);
    driver.down({{100, 100}});
    driver.down({{150, 100}});
    // The second finger lands in the view as well but is not delivered, because multiple touch is
    // off until it is turned on below.
    EXPECT_EQ(single->log, "began ");
    driver.up();
    EXPECT_EQ(single->lastTouches.size(), 1u);
    // The view is handed its one touch, while the event also counts the finger it never heard
    // about.
    EXPECT_EQ(single->lastAllTouches, 2u);

    single->log.clear();
    single->setMultipleTouchEnabled(true);
    driver.down({{100, 100}, {150, 100}});
    EXPECT_EQ(single->lastTouches.size(), 2u);
    driver.up();
    // Both fingers go down in one call and lift in one call, so the view gets them together, one
    // call per phase.
    EXPECT_EQ(single->log, "began ended ");
}

TEST_F(TouchRouting, UnhandledTouchesTravelUpTheResponderChainAndTapsCount) {
    auto parent = std::make_shared<TouchLog>(Rect{0, 0, 375, 667});
    auto child = std::make_shared<View>(Rect{10, 10, 100, 100});  // handles nothing itself
    window->addSubview(parent);
    parent->addSubview(child);
    driver.tap({50, 50}, 2);
    EXPECT_EQ(parent->log, "began ended began ended ");
    EXPECT_EQ(parent->lastTouches.front()->tapCount(), 2);
    // The touch still names the child it landed on, although the parent handled it.
    EXPECT_EQ(parent->lastTouches.front()->view(), child);
    // Long enough for the next tap to start a new count instead of becoming the third in a row.
    driver.wait(1);
    driver.tap({50, 50});
    EXPECT_EQ(parent->lastTouches.front()->tapCount(), 1);
}

TEST_F(TouchRouting, ForceAndRadiusReachTheView) {
    auto pad = std::make_shared<TouchLog>(Rect{0, 0, 375, 667});
    window->addSubview(pad);
    driver.setForce(1, 6.67);
    driver.down({{100, 100}});
    // Changing the force while a finger is down reaches the view as a move, which is the "moved"
    // expected in the log.
    driver.setForce(5, 6.67);
    const auto touch = pad->lastTouches.front();
    EXPECT_DOUBLE_EQ(touch->force(), 5);
    EXPECT_DOUBLE_EQ(touch->maximumPossibleForce(), 6.67);
    EXPECT_GT(touch->majorRadius(), 0);
    EXPECT_EQ(pad->log, "began moved ");
    driver.up();
}

} // namespace
} // namespace pf::test
