#include <memory>

#include <gtest/gtest.h>

#include "Classes/shell/SelectableImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "tests/support/TestImages.h"
#include "tests/ui/UiFixture.h"

namespace trevlin {
namespace {

constexpr pf::Pixel kWhite{255, 255, 255, 255};
constexpr pf::Pixel kBlue{0, 0, 255, 255};

// Plays the trackpad's part: the pad owns the button, tests each touch against it and
// selects it while a finger inside its hit area is down.
class ButtonPad final : public pf::View {
public:
    using View::View;
    std::shared_ptr<SelectableImageView> button;

    void touchesBegan(const pf::TouchSet& touches, const pf::Event&) override {
        button->setSelected(button->containsPoint(touches.front()->locationInView(this)));
    }
    void touchesEnded(const pf::TouchSet&, const pf::Event&) override { button->setSelected(false); }
};

class SelectableImageViewTest : public pf::test::UiTest {
protected:
    SelectableImageViewTest() {
        pad = std::make_shared<ButtonPad>(window->bounds());
        window->addSubview(pad);
        pad->button = SelectableImageView::create({50, 100, 1, 1});
        pad->button->setImage(pf::test::solidImage(40, 20, kWhite));
        pad->addSubview(pad->button);
    }
    bool showsSelected() const { return pad->button->mainImage()->image() == pad->button->selectedImage(); }

    std::shared_ptr<ButtonPad> pad;
};

TEST_F(SelectableImageViewTest, SetImageSizesTheViewAndMakesADarkerSelectedCopy) {
    const auto& button = *pad->button;
    EXPECT_EQ(button.frame(), (pf::Rect{50, 100, 40, 20}));
    EXPECT_EQ(button.mainImage()->frame(), (pf::Rect{0, 0, 40, 20}));
    EXPECT_EQ(button.mainImage()->image(), button.origImage());

    const auto& selected = button.selectedImage();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->size(), (pf::Size{40, 20}));
    EXPECT_EQ(selected->scale(), std::max(1.0, pf::Screen::main().scale()));
    const pf::Pixel darker = selected->pixelAt(0, 0);
    EXPECT_LT(darker.r, 240);
    EXPECT_GT(darker.r, 215);
    EXPECT_EQ(darker.a, 255);
}

TEST_F(SelectableImageViewTest, TouchesInsideTheGrownHitAreaSelectTheButton) {
    // The frame runs x 50...90, y 100...120.
    pad->button->setHitAreaInsets({12, 0, 0, 5});
    struct Case {
        pf::Point point;
        bool hits;
    };
    const Case cases[] = {
        {{60, 90}, true},    // 10 above, within the top inset of 12
        {{60, 88}, true},    // on the grown top edge
        {{60, 87}, false},   // 13 above
        {{94, 110}, true},   // 4 past the right edge, inset 5
        {{96, 110}, false},  // 6 past it
        {{45, 110}, false},  // no left inset
        {{60, 123}, false},  // no bottom inset
        {{70, 110}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        driver.down({c.point});
        EXPECT_EQ(showsSelected(), c.hits);
        driver.up();
        EXPECT_EQ(pad->button->mainImage()->image(), pad->button->origImage());
    }
}

TEST_F(SelectableImageViewTest, AGivenSelectedPictureShowsEvenWithoutANormalOne) {
    auto& button = *pad->button;
    button.setImage(nullptr);
    EXPECT_EQ(button.frame(), (pf::Rect{50, 100, 0, 0}));
    button.setSelected(true);  // nothing to show or darken: a no-op
    EXPECT_EQ(button.mainImage()->image(), nullptr);

    const auto blue = pf::test::solidImage(8, 8, kBlue);
    button.setSelectedImage(blue);
    button.setSelected(true);
    EXPECT_EQ(button.mainImage()->image(), blue);
    button.setSelected(false);
    EXPECT_EQ(button.mainImage()->image(), nullptr);

    // The next picture brings its own darkened copy again.
    button.setImage(pf::test::solidImage(4, 4, kWhite));
    EXPECT_NE(button.selectedImage(), blue);
    ASSERT_TRUE(button.selectedImage());
}

} // namespace
} // namespace trevlin
