/*
 * Drives simulated touches through a window in which the overlay covers a pad, then reads the
 * layers the overlay drew for them. The first test follows one mark from touch-down to lift; the
 * second checks ring and icon against the touch's class, its contact radius and the pen pressure.
 * Pressure reaches the overlay through the process-wide current PenFacts, which the fixture
 * installs and takes away again.
 */
#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "quill/QuillDemoOverlayView.h"
#include "quill/QuillTouchIdentification.h"
#include "tests/quill/QuillTouchFixture.h"
#include "tests/ui/UiFixture.h"

namespace quill::test {
namespace {

// Counts the touches the pad itself receives.
class Pad final : public pf::View {
public:
    using View::View;
    int began = 0;
    void touchesBegan(const pf::TouchSet&, const pf::Event&) override { ++began; }
};

class QuillDemoOverlay : public pf::test::UiTest {
protected:
    QuillDemoOverlay() {
        QuillPenFacts::setCurrent(facts);
        window->addSubview(pad);
        pad->addSubview(overlay);
    }
    // The current facts are global, so they are cleared here to keep this test's pressure out of
    // the next one.
    ~QuillDemoOverlay() override { QuillPenFacts::setCurrent(nullptr); }

    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. The
    // separate empty check keeps front() off an empty list, and callers must test for null, which
    // also stands for a layer of another type.
    std::shared_ptr<QuillTouchLayer> onlyMark() const {
        EXPECT_EQ(overlay->overlayLayer()->sublayers().size(), 1u);
        if (overlay->overlayLayer()->sublayers().empty()) return nullptr;
        return std::dynamic_pointer_cast<QuillTouchLayer>(overlay->overlayLayer()->sublayers().front());
    }

    std::shared_ptr<PenFacts> facts = std::make_shared<PenFacts>();
    std::shared_ptr<Pad> pad = std::make_shared<Pad>(pf::Rect{0, 0, 375, 667});
    std::shared_ptr<QuillDemoOverlayView> overlay = std::make_shared<QuillDemoOverlayView>(pf::Rect{0, 0, 375, 667});
};

TEST_F(QuillDemoOverlay, MarksEachTouchOnItsSuperviewWithoutTakingIt) {
    driver.down({{100, 200}});
    EXPECT_EQ(pad->began, 1) << "the overlay lies on top but the pad gets the touch";
    const auto mark = onlyMark();
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->position(), (pf::Point{100, 200}));
    EXPECT_EQ(mark->iconLikelyLayer()->opacity(), 1.0) << "a question mark while unclassified";
    EXPECT_EQ(mark->iconContainerLayer()->opacity(), 1.0);
    driver.up();
    EXPECT_TRUE(overlay->overlayLayer()->sublayers().empty()) << "the mark goes with the touch";
}

TEST_F(QuillDemoOverlay, RingFollowsPenPressureOrContactSizeAndTheIconTheClass) {
    struct Case {
        std::uint32_t type;
        double majorRadius;
        std::uint32_t pressure;
        double level;
        const char* why;
    };
    const Case cases[] = {
        {QuillTouchIsNotStylus, 35, 2047, 0.5, "a finger: (35 - 10) / 50"},
        {QuillTouchIsNotStylus, 5, 2047, 0.0, "a small contact: never below 0"},
        {QuillTouchIsNotStylus, 90, 0, 1.0, "a palm: never above 1"},
        {QuillTouchIsStylus, 90, 2047, 1.0, "the pen: its pressure, whatever the contact"},
        {QuillTouchIsStylus, 35, 0, 0.0, "the pen with no pressure"},
    };
    for (const Case& c : cases) {
        facts->pressure = c.pressure;
        driver.down({{100, 200}});
        const auto mark = onlyMark();
        ASSERT_TRUE(mark) << c.why;
        const auto touch = mark->touch();
        QuillTouchIdentification::set(touch, c.type);
        touch->setMajorRadius(c.majorRadius);
        // Class and radius were set after the touch began, so this move is the event on which the
        // overlay can pick them up.
        driver.move({{110, 210}});

        const double scale = 1 + c.level / 2;
        const pf::ShapePath& ring = mark->circleLayer()->path();
        EXPECT_EQ(ring.kind, pf::ShapePath::Kind::RoundedRect) << c.why;
        EXPECT_NEAR(ring.rect.size.width, 64 * scale, 1e-9) << c.why;
        EXPECT_NEAR(ring.cornerRadius, 32 * scale, 1e-9) << c.why;
        EXPECT_NEAR(ring.rect.origin.x, -32 * scale, 1e-9) << c.why;
        EXPECT_NEAR(mark->circleLayer()->lineWidth(), 32 * c.level + 1.5, 1e-9) << c.why;
        EXPECT_EQ(mark->touchType(), c.type) << c.why;
        EXPECT_EQ(mark->iconLikelyLayer()->opacity(), 0.0) << c.why;
        EXPECT_EQ(mark->iconContainerLayer()->opacity(), 1.0) << c.why;
        EXPECT_FALSE(mark->iconLayer()->path().isEmpty()) << c.why;
        EXPECT_EQ(mark->circleLayer()->strokeColor().alpha, 0.8) << c.why;
        // Ends the touch so that its mark is gone before the next case expects to find exactly
        // one.
        driver.up();
    }
}

}  // namespace
}  // namespace quill::test
