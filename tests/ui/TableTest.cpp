/*
 * Runs a table of 30 rows through taps, scrolling and deletion, and checks what its controller was
 * asked and told. The controller is both data source and delegate: it hands out cells, taking them
 * from the table's pool first, and logs selection and detail button calls in order. Taps are aimed
 * by asking the table where a row lies and converting that point to window coordinates. A last
 * test uses bare cells without a table, to see which of two owns an accessory view they both were
 * given.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewController.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// 30 rows; row 1 refuses selection, row 2 redirects it to row 0, rows 4 and up have a
// detail button.
class Rows : public TableViewController {
public:
    std::vector<std::string> rows;
    std::vector<std::string> log;
    // Counts new cells, not reused ones, so tests can tell whether the pool is used.
    int cellsMade = 0;

    Rows() {
        for (int i = 0; i < 30; ++i) rows.push_back("row " + std::to_string(i));
    }
    int tableViewNumberOfRowsInSection(TableView&, int) override { return int(rows.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "Cell");
            ++cellsMade;
        }
        cell->textLabel()->setText(rows[std::size_t(path.row)]);
        // Set for both kinds of row, since a reused cell still has the accessory of the row it
        // showed before.
        cell->setAccessoryType(path.row >= 4 ? TableViewCellAccessoryType::DetailDisclosureButton
                                             : TableViewCellAccessoryType::None);
        return cell;
    }
    std::string tableViewTitleForHeaderInSection(TableView&, int) override { return "Pens"; }
    // The row is logged before the answer is chosen, so a redirected tap on row 2 reads "will 2",
    // "did 0". An empty answer stops the selection, and no "did" follows.
    std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath path) override {
        log.push_back("will " + std::to_string(path.row));
        if (path.row == 1) return std::nullopt;
        if (path.row == 2) return IndexPath{0, 0};
        return path;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath path) override { log.push_back("did " + std::to_string(path.row)); }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath path) override {
        log.push_back("accessory " + std::to_string(path.row));
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table, TableViewCellEditingStyle, IndexPath path) override {
        // The row leaves the data before the table is told. The table asks for the row count
        // again, and that must already be one lower.
        rows.erase(rows.begin() + path.row);
        table.deleteRowsAtIndexPaths({path}, TableViewRowAnimation::Fade);
    }
};

class Tables : public UiTest {
protected:
    Tables() { window->setRootViewController(list); }
    // Row 1 starts below the 22-point header and row 0, at 66, and ends at 110, so its middle is
    // at 88 in the unscrolled table.
    Point centerOfRow(int row) {
        auto table = list->tableView();
        const Rect r = table->rectForRowAtIndexPath({0, row});
        return table->convertPointToView({100, r.midY()}, nullptr);
    }
    std::shared_ptr<Rows> list = std::make_shared<Rows>();
};

TEST_F(Tables, WillSelectCanRefuseOrRedirectATap) {
    driver.tap(centerOfRow(1));
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    driver.tap(centerOfRow(2));
    driver.tap(centerOfRow(3));
    EXPECT_EQ(list->log, (std::vector<std::string>{"will 1", "will 2", "did 0", "will 3", "did 3"}));
    // Row 0, selected by the redirected tap, gives way to row 3: one selection at a time.
    EXPECT_EQ(list->tableView()->indexPathForSelectedRow(), (IndexPath{0, 3}));
    EXPECT_TRUE(list->tableView()->cellForRowAtIndexPath({0, 3})->isSelected());
    EXPECT_FALSE(list->tableView()->cellForRowAtIndexPath({0, 0})->isSelected());

    // Selection from code tells the delegate nothing.
    list->log.clear();
    // Row 1 refuses taps, but the delegate is not asked here.
    list->tableView()->selectRowAtIndexPath({0, 1}, false, TableViewScrollPosition::None);
    list->tableView()->deselectRowAtIndexPath({0, 1}, true);
    EXPECT_TRUE(list->log.empty());
}

TEST_F(Tables, OnlyVisibleRowsHaveCellsAndCellsAreReused) {
    auto table = list->tableView();
    // 667 points show a 22-point header and rows 0 to 14 (44 points each).
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 15u);
    // (667 - 22) / 44 is about 14.7, so the fifteenth row shows in part and still needs a cell.
    EXPECT_EQ(list->cellsMade, 15);
    EXPECT_EQ(table->contentSize().height, 22 + 30 * 44);
    table->scrollToRowAtIndexPath({0, 29}, TableViewScrollPosition::Bottom, false);
    const auto visible = table->indexPathsForVisibleRows();
    EXPECT_EQ(visible.back(), (IndexPath{0, 29}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    // At the bottom the offset is 1342 - 667 = 675, where rows 14 to 29 meet the visible area.
    // That is sixteen rows, so nearly all of their cells must come from the pool.
    EXPECT_LE(list->cellsMade, 17);  // scrolled-out cells came back for the new rows
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 29})->textLabel()->text(), "row 29");
}

TEST_F(Tables, DetailButtonAndDeletion) {
    auto table = list->tableView();
    auto cell = table->cellForRowAtIndexPath({0, 5});
    // Lays the cell out first, so that the button has its final place when its point is converted.
    Application::shared().updateDisplay();
    // Relies on the detail button being the cell's last subview.
    auto button = cell->subviews().back();
    driver.tap(button->convertPointToView({22, 22}, nullptr));
    EXPECT_EQ(list->log, (std::vector<std::string>{"accessory 5"}));

    // Goes through the controller's commit method, which removes the row from both data and table;
    // the old row 1 then moves up to index 0.
    EXPECT_TRUE(table->commitDeletion({0, 0}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 29);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "row 1");
}

// A control handed from one cell to another stays where it went when the first cell
// takes another accessory.
TEST(TableCells, AnAccessoryMovedToAnotherCellStaysThere) {
    auto first = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "id");
    auto second = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "id");
    auto shared = std::make_shared<View>(Rect(0, 0, 51, 31));
    first->setAccessoryView(shared);
    // Layout is run by hand, as these cells are in no table or window that would do it.
    first->layoutSubviews();
    second->setAccessoryView(shared);
    second->layoutSubviews();
    first->setAccessoryView(std::make_shared<View>(Rect(0, 0, 51, 31)));
    EXPECT_EQ(shared->superview(), second);
    // The cell that now holds the view does let go of it when its accessory is cleared.
    second->setAccessoryView(nullptr);
    EXPECT_FALSE(shared->superview());
}

} // namespace
} // namespace pf::test
