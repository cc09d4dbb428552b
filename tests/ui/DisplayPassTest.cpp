// The display pass goes down only where a view is marked, and still lays out and draws every
// marked view, including those a layout marks during the pass.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Records its layouts and drawings, by name, in one log shared by the tree.
class Logged : public View {
public:
    Logged(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void layoutSubviews() override {
        log_.push_back("layout " + name_);
        if (onLayout) onLayout();
    }
    void drawRect(const Rect&) override { log_.push_back("draw " + name_); }
    std::function<void()> onLayout;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class DisplayPass : public UiTest {
protected:
    std::shared_ptr<Logged> make(const std::string& name, const std::shared_ptr<View>& superview) {
        auto view = std::make_shared<Logged>(name, log);
        if (superview) superview->addSubview(view);
        return view;
    }
    // Runs a pass and hands back what it did.
    std::vector<std::string> pass() {
        log.clear();
        Application::shared().updateDisplay();
        return log;
    }
    static bool anyFlagged(const View& view) {
        if (view.needsLayout() || view.needsDisplay() || view.subviewNeedsLayout() || view.subviewNeedsDisplay()) {
            return true;
        }
        for (const auto& sub : view.subviews()) {
            if (anyFlagged(*sub)) return true;
        }
        return false;
    }

    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST_F(DisplayPass, AMarkDeepInTheTreeIsReachedAndFlagsOnlyItsSuperviews) {
    auto left = make("left", window);
    auto deep = make("deep", make("middle", left));
    auto right = make("right", window);
    auto rightChild = make("rightChild", right);
    EXPECT_EQ(pass(), (Log{"layout left", "layout middle", "layout deep", "layout right", "layout rightChild"}));
    EXPECT_FALSE(anyFlagged(*window));

    deep->setNeedsDisplay();
    deep->setNeedsLayout();
    EXPECT_TRUE(left->subviewNeedsLayout());
    EXPECT_TRUE(window->subviewNeedsDisplay());
    // The other branch is not on the way: the pass has no reason to go down it.
    EXPECT_FALSE(anyFlagged(*right));
    EXPECT_EQ(pass(), (Log{"layout deep", "draw deep"}));
    EXPECT_FALSE(anyFlagged(*window));
    EXPECT_EQ(pass(), Log{});
}

TEST_F(DisplayPass, ASubtreeBuiltOutsideTheWindowIsLaidOutAndDrawnOnceAdded) {
    auto outside = std::make_shared<Logged>("outside", log);
    auto inner = make("inner", outside);
    inner->setNeedsDisplay();
    EXPECT_EQ(pass(), Log{});
    window->addSubview(outside);
    EXPECT_EQ(pass(), (Log{"layout outside", "layout inner", "draw inner"}));
    EXPECT_FALSE(anyFlagged(*window));
}

TEST_F(DisplayPass, ViewsALayoutMarksAreHonouredInTheSamePass) {
    auto first = make("first", window);
    auto second = make("second", window);
    auto secondChild = make("secondChild", second);
    auto firstChild = make("firstChild", first);
    pass();
    // The first view's layout marks views elsewhere in the tree, and adds a new one.
    first->onLayout = [&] {
        secondChild->setNeedsLayout();
        secondChild->setNeedsDisplay();
        firstChild->setNeedsDisplay();
        make("added", firstChild)->setNeedsDisplay();
    };
    first->setNeedsLayout();
    EXPECT_EQ(pass(), (Log{"layout first", "layout added", "layout secondChild", "draw firstChild", "draw added",
                           "draw secondChild"}));
    EXPECT_FALSE(anyFlagged(*window));
}

TEST_F(DisplayPass, AViewMovedWhileMarkedIsReachedInItsNewPlace) {
    auto from = make("from", window);
    auto to = make("to", window);
    auto moving = make("moving", from);
    pass();
    moving->setNeedsDisplay();
    to->addSubview(moving);
    moving->removeFromSuperview();
    to->addSubview(moving);
    EXPECT_EQ(pass(), (Log{"layout moving", "draw moving"}));
    EXPECT_FALSE(anyFlagged(*window));
}

} // namespace
} // namespace pf::test
