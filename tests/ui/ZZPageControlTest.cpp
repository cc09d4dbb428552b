// The dot page indicator: clamping of pages, the drawn row, and taps either side of the
// current dot.
#include <gtest/gtest.h>

#include "platform/ui/ZZPageControl.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

class PageControl : public UiTest {
protected:
    PageControl() {
        // 200 wide: with 5 pages the row is 70 wide and starts at x 65.
        control = std::make_shared<ZZPageControl>(Rect{0, 100, 200, 20});
        window->addSubview(control);
        control->addAction([this] { ++changes; }, ControlEventValueChanged);
    }
    std::shared_ptr<ZZPageControl> control;
    int changes = 0;
};

TEST_F(PageControl, PagesAndCurrentPageStayInRange) {
    struct Case {
        int pages;
        int current;
        int wantPages;
        int wantCurrent;
    };
    const Case cases[] = {
        {3, 5, 3, 2},    // a current page past the end moves to the last
        {0, 2, 0, 0},    // no pages: page 0
        {-4, 1, 0, 0},   // a negative count is none
        {6, -3, 6, 0},   // a negative page is the first
        {10, 9, 10, 9},
    };
    for (const auto& c : cases) {
        control->setNumberOfPages(10);
        control->setCurrentPage(c.current);
        control->setNumberOfPages(c.pages);
        EXPECT_EQ(control->numberOfPages(), c.wantPages) << c.pages;
        EXPECT_EQ(control->currentPage(), c.wantCurrent) << c.pages << " " << c.current;
        EXPECT_EQ(control->displayedPage(), c.wantCurrent) << c.pages << " " << c.current;
    }
}

TEST_F(PageControl, DrawsOneDotPerPageCentred) {
    control->setNumberOfPages(5);
    control->setCurrentPage(1);
    control->setDotColor(Color::black());
    const auto dots = control->dots();
    ASSERT_EQ(dots.size(), 5u);
    EXPECT_EQ(control->sizeForNumberOfPages(5), (Size{70, 6}));
    EXPECT_EQ(dots[0].frame, (Rect{65, 7, 6, 6}));
    EXPECT_EQ(dots[4].frame, (Rect{129, 7, 6, 6}));
    EXPECT_EQ(dots[1].color, Color::black());
    EXPECT_EQ(dots[2].color, Color::black().withAlpha(0.3));

    control->setDotColor(std::nullopt);
    EXPECT_EQ(control->dots()[1].color, Color::white(1));
    control->setHidesForSinglePage(true);
    control->setNumberOfPages(1);
    EXPECT_TRUE(control->dots().empty());
    EXPECT_EQ(control->sizeForNumberOfPages(1), (Size{0, 0}));
    control->setNumberOfPages(0);
    EXPECT_TRUE(control->dots().empty());
}

TEST_F(PageControl, TapsStepTowardsTheTouchedSide) {
    // The current dot of page 2 (index 1) has its centre at x 65 + 16 + 3 = 84.
    struct Case {
        const char* name;
        int start;
        double x;
        int want;
        int wantChanges;
    };
    const Case cases[] = {
        {"left of the current dot", 1, 70, 0, 1},
        {"right of it", 1, 150, 2, 1},
        {"on its centre", 1, 84, 1, 0},
        {"left on the first page", 0, 10, 0, 0},
        {"right on the last page", 4, 199, 4, 0},
    };
    for (const auto& c : cases) {
        control->setNumberOfPages(5);
        control->setCurrentPage(c.start);
        changes = 0;
        driver.tap({c.x, 110});
        EXPECT_EQ(control->currentPage(), c.want) << c.name;
        EXPECT_EQ(control->displayedPage(), c.want) << c.name;
        EXPECT_EQ(changes, c.wantChanges) << c.name;
    }
}

TEST_F(PageControl, DeferredDisplayWaitsForTheUpdate) {
    control->setNumberOfPages(5);
    control->setDefersCurrentPageDisplay(true);
    driver.tap({150, 110});
    EXPECT_EQ(control->currentPage(), 1);
    EXPECT_EQ(control->displayedPage(), 0);
    EXPECT_EQ(changes, 1);
    control->updateCurrentPageDisplay();
    EXPECT_EQ(control->displayedPage(), 1);
}

} // namespace
} // namespace pf::test
