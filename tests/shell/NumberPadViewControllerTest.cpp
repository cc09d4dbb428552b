// The number pad's key layout: four columns, Enter two rows high, 0 two keys wide, two
// half-height rows of shortcuts, the whole pad filling the screen below the toolbar.
#include <gtest/gtest.h>

#include "Classes/shell/NumberPadViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace trevlin::test {
namespace {

// Builds the pad without a hub and checks each key's frame against formulas derived from the
// screen size, so no device size is fixed here. The same button indexes are checked on both faces:
// 0 to 14 fill the ordinary grid, 15 is Enter, 16 and 17 share the fifth row, and 18 to 25 are the
// half-height shortcuts. The application must be shared before the pad is created and withdrawn
// only after it is released.
TEST(NumberPadLayout, KeysFollowTheLayoutRuleOnBothFaces) {
    pf::Screen::main().reset();
    auto app = std::make_shared<pf::Application>();
    pf::Application::setShared(app);
    {
        auto pad = NumberPadViewController::create({});
        pad->view();
        const pf::Rect screen = pf::Screen::main().bounds();
        const double w = (screen.width() - 20) / 4;
        // On a 375 x 667 screen, h = (667 - 42 - 14) / 6, about 101.83. The 14 is seven 2-point
        // gaps: above, between and below six rows.
        const double h = (screen.height() - 42 - 14) / 6;
        const auto x = [w](int column) { return column * w + 4 + column * 4; };
        for (bool navigation : {false, true}) {
            pad->setToModifiedState(navigation);
            const auto& b = pad->buttons();
            ASSERT_EQ(pad->faceView()->superview(), pad->view());
            for (std::size_t i = 0; i < 15; ++i) {
                EXPECT_NEAR(b[i]->frame().origin.x, x(int(i % 4)), 1e-9) << i;
                EXPECT_NEAR(b[i]->frame().origin.y, 44 + double(i / 4) * (h + 2), 1e-9) << i;
                EXPECT_NEAR(b[i]->frame().width(), w, 1e-9);
                EXPECT_NEAR(b[i]->frame().height(), h, 1e-9);
            }
            EXPECT_NEAR(b[15]->frame().height(), 2 + 2 * h, 1e-9) << "Enter spans two rows";
            EXPECT_NEAR(b[16]->frame().origin.y, 44 + 4 * (h + 2), 1e-9);
            EXPECT_NEAR(b[16]->frame().width(), 4 + 2 * w, 1e-9) << "0 spans two columns";
            EXPECT_NEAR(b[17]->frame().origin.x, x(2), 1e-9);
            const double half = (h - 2) / 2;
            for (std::size_t i = 18; i < 26; ++i) {
                const int row = int(i - 18) / 4;
                EXPECT_NEAR(b[i]->frame().origin.x, x(int(i - 18) % 4), 1e-9) << i;
                EXPECT_NEAR(b[i]->frame().origin.y, 44 + 5 * (h + 2) + row * (half + 2), 1e-9) << i;
                EXPECT_NEAR(b[i]->frame().height(), half, 1e-9);
            }
            // Two halves and their 2-point gap make one full row, so the rows add up to 56 + 6h,
            // exactly the screen's height.
            EXPECT_NEAR(b[25]->frame().origin.y + half + 2, screen.height(), 1e-9) << "the last row meets the bottom";
        }
        EXPECT_EQ(pad->supportedInterfaceOrientations(), pf::InterfaceOrientationMaskPortrait);
    }
    pf::Application::setShared(nullptr);
}

} // namespace
} // namespace trevlin::test
