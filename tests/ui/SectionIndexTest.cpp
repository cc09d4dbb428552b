// What a folder listing needs of tables and navigation: a header view above the rows, a
// section index whose titles the data source maps to sections, and a back button a script
// can find by its label.
#include <gtest/gtest.h>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewController.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Three sections of ten rows under index titles shown in reverse ("C", "B", "A"): title
// "C" is the last section.
class Lettered : public TableViewController {
public:
    int scrolls = 0;

    int numberOfSectionsInTableView(TableView&) override { return 3; }
    int tableViewNumberOfRowsInSection(TableView&, int) override { return 10; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) override {
        auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
        cell->textLabel()->setText(std::to_string(path.section) + "." + std::to_string(path.row));
        return cell;
    }
    std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return {"C", "B", "A"}; }
    int tableViewSectionForSectionIndexTitle(TableView&, const std::string& title, int) override {
        return title[0] - 'A';
    }
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
};

class SectionIndex : public UiTest {
protected:
    SectionIndex() { window->setRootViewController(list); }
    std::shared_ptr<Lettered> list = std::make_shared<Lettered>();
};

TEST_F(SectionIndex, HeaderViewPushesRowsDownAndIndexTitlesGoToTheirSections) {
    auto table = list->tableView();
    auto header = std::make_shared<View>(Rect{0, 0, 10, 30});
    table->setTableHeaderView(header);
    EXPECT_EQ(header->frame(), (Rect{0, 0, table->bounds().width(), 30}));
    EXPECT_EQ(header->superview(), table);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).minY(), 30);
    EXPECT_EQ(table->contentSize().height, 30 + 30 * TableView::kDefaultRowHeight);

    EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"C", "B", "A"}));
    struct Case {
        int index;
        double top;  // the section's first row, as far as the content lets it come up
    };
    const double lowest = table->maximumContentOffset().y;
    const Case cases[] = {{1, 30 + 10 * TableView::kDefaultRowHeight}, {0, lowest}, {2, 30}};
    for (const auto& c : cases) {
        const int before = list->scrolls;
        ASSERT_TRUE(table->touchSectionIndexTitle(c.index)) << c.index;
        EXPECT_EQ(table->contentOffset().y, std::min(c.top, lowest)) << c.index;
        EXPECT_GT(list->scrolls, before) << "a jump is a scroll the listing hears of";
    }
    EXPECT_FALSE(table->touchSectionIndexTitle(3));
}

TEST_F(SectionIndex, TheBackButtonHasOneLabelWhateverItsTitle) {
    auto first = std::make_shared<ViewController>();
    first->navigationItem().setTitle("Users");
    auto navigation = std::make_shared<NavigationController>(first);
    window->setRootViewController(navigation);
    navigation->pushViewController(std::make_shared<ViewController>(), false);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    ASSERT_TRUE(driver.press(NavigationBar::kBackButtonLabel));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_FALSE(driver.press(NavigationBar::kBackButtonLabel)) << "no back button on the root";
}

} // namespace
} // namespace pf::test
