#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/TextField.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Rows of one section; cells taken from the pool under `identifier`, or made anew every time
// when it is empty (a cell without an identifier is never pooled).
class Rows : public TableViewController {
public:
    int count = 30;
    std::string identifier = "Cell";
    std::string prefix = "row ";

    int tableViewNumberOfRowsInSection(TableView&, int) override { return count; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = identifier.empty() ? nullptr : table.dequeueReusableCellWithIdentifier(identifier);
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, identifier);
        cell->textLabel()->setText(prefix + std::to_string(path.row));
        return cell;
    }
};

// The texts of the cells in the table's view tree, in any order.
std::multiset<std::string> cellTextsIn(View& table) {
    std::multiset<std::string> texts;
    for (const auto& view : table.subviews()) {
        if (const auto cell = std::dynamic_pointer_cast<TableViewCell>(view)) texts.insert(cell->textLabel()->text());
    }
    return texts;
}

std::multiset<std::string> rowTexts(const std::string& prefix, int count) {
    std::multiset<std::string> texts;
    for (int i = 0; i < count; ++i) texts.insert(prefix + std::to_string(i));
    return texts;
}

class TableReload : public UiTest {
protected:
    TableReload() { window->setRootViewController(list); }
    std::shared_ptr<Rows> list = std::make_shared<Rows>();
};

// A reload hands the cells on screen out again; whatever it does not hand out must leave the
// table, or a row from the old list stays drawn over the new one.
TEST_F(TableReload, TheTableHoldsExactlyTheNewListsCells) {
    struct Case {
        const char* name;
        int count;
        std::string identifier;
        int shown;  // rows on screen: 667 points of 44-point rows
    };
    const Case cases[] = {
        {"the same number of rows", 30, "Cell", 16},
        {"fewer rows than on screen", 3, "Cell", 3},
        {"no rows", 0, "Cell", 0},
        {"cells never pooled", 30, "", 16},
        {"back to pooled cells", 5, "Cell", 5},
    };
    auto table = list->tableView();
    ASSERT_EQ(cellTextsIn(*table), rowTexts("row ", 16));
    int reload = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list->count = c.count;
        list->identifier = c.identifier;
        list->prefix = "list " + std::to_string(++reload) + " row ";
        table->reloadData();
        EXPECT_EQ(cellTextsIn(*table), rowTexts(list->prefix, c.shown));
        EXPECT_EQ(table->visibleCells().size(), std::size_t(c.shown));
        for (const auto& cell : table->visibleCells()) {
            EXPECT_EQ(cell->superview(), table);
            EXPECT_EQ(cell->window(), window);
        }
    }
}

// Without a data source the table shows nothing, the cells it had included.
TEST_F(TableReload, ATableThatLostItsSourceShowsNoCell) {
    auto table = list->tableView();
    const auto shown = table->visibleCells();
    ASSERT_FALSE(shown.empty());
    table->setDataSource({});
    table->reloadData();
    EXPECT_TRUE(cellTextsIn(*table).empty());
    for (const auto& cell : shown) EXPECT_EQ(cell->window(), nullptr);
}

// A reload of the same rows hands each row the cell it had: nothing to draw again. Rows whose
// text changed are drawn again, whichever cell they get.
TEST_F(TableReload, ARowShowingWhatItShowedKeepsItsCellAndIsNotDrawnAgain) {
    auto table = list->tableView();
    table->setContentOffset({0, 44 * 5});
    Application::shared().updateDisplay();
    std::map<int, std::shared_ptr<TableViewCell>> before;
    for (const auto& cell : table->visibleCells()) before[table->indexPathForCell(*cell)->row] = cell;
    ASSERT_FALSE(before.empty());
    table->reloadData();
    for (const auto& [row, cell] : before) {
        EXPECT_EQ(table->cellForRowAtIndexPath({0, row}), cell) << "row " << row;
        EXPECT_FALSE(cell->textLabel()->needsDisplay()) << "row " << row;
    }
    list->prefix = "renamed ";
    table->reloadData();
    for (const auto& cell : table->visibleCells()) EXPECT_TRUE(cell->textLabel()->needsDisplay());
}

// Rows of many heights, the table scrolled to each place: the cells shown are those of the
// rows that meet the visible area, no more, no fewer.
TEST_F(TableReload, ShowsTheRowsMeetingTheVisibleAreaWhereverItIsScrolled) {
    class Heights : public Rows {
    public:
        double tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) override {
            return path.row % 7 == 3 ? 0 : 20 + (path.row * 13) % 50;
        }
    };
    auto heights = std::make_shared<Heights>();
    heights->count = 200;
    window->setRootViewController(heights);
    auto table = heights->tableView();
    table->reloadData();
    const double visible = table->bounds().height();
    for (const double offset : {0.0, 1.0, 19.5, 20.0, 333.0, 1234.5, table->contentSize().height - visible}) {
        table->setContentOffset({0, offset});
        table->layoutIfNeeded();
        std::set<int> expected;
        for (int row = 0; row < heights->count; ++row) {
            if (table->rectForRowAtIndexPath({0, row}).intersects(table->bounds())) expected.insert(row);
        }
        std::set<int> shown;
        for (const auto& cell : table->visibleCells()) shown.insert(table->indexPathForCell(*cell)->row);
        EXPECT_EQ(shown, expected) << "offset " << offset;
        EXPECT_FALSE(expected.empty());
    }
}

// A form that saves and shows what was typed once editing ends, which happens when the
// field's cell leaves the table: the table reloads from within its own tiling or reload, and
// must come out of it showing each row on screen once, with no other cell left in it.
TEST_F(TableReload, AReloadWhenEditingEndsAsTheFieldsCellLeavesKeepsTheTableWhole) {
    class Form : public Rows, public TextFieldDelegate {
    public:
        int fieldRow = 0;
        int rowsSaved = 30;  // saving may bring rows back
        int reloads = 0;
        std::shared_ptr<TextField> field = std::make_shared<TextField>(Rect{0, 0, 50, 20});
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
            auto cell = Rows::tableViewCellForRowAtIndexPath(table, path);
            if (path.row == fieldRow) cell->contentView()->addSubview(field);
            return cell;
        }
        void textFieldDidEndEditing(TextField&) override {
            ++reloads;
            count = rowsSaved;
            tableView()->reloadData();
        }
    };
    struct Case {
        const char* name;
        std::string identifier;
        int fieldRow;
        int rowsAfter;
        int rowsSaved;
        void (*leave)(TableView&);
    };
    const Case cases[] = {
        {"the row scrolls away", "Cell", 0, 30, 30,
         [](TableView& table) {
             table.setContentOffset({0, 600});
             table.layoutIfNeeded();
         }},
        {"a reload takes the unpooled cell out", "", 2, 30, 30, [](TableView& table) { table.reloadData(); }},
        {"a reload leaves the pooled cell out", "Cell", 10, 3, 3, [](TableView& table) { table.reloadData(); }},
        {"saving brings the rows back", "Cell", 10, 3, 30, [](TableView& table) { table.reloadData(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = std::make_shared<Form>();
        form->identifier = c.identifier;
        form->fieldRow = c.fieldRow;
        form->rowsSaved = c.rowsSaved;
        window->setRootViewController(form);
        auto table = form->tableView();
        table->layoutIfNeeded();
        form->field->setDelegate(form);
        ASSERT_TRUE(form->field->becomeFirstResponder());
        form->count = c.rowsAfter;
        c.leave(*table);
        EXPECT_EQ(form->reloads, 1);
        std::set<int> expected;
        for (int row = 0; row < form->count; ++row) {
            if (table->rectForRowAtIndexPath({0, row}).intersects(table->bounds())) expected.insert(row);
        }
        std::set<int> shown;
        std::multiset<std::string> texts;
        for (const auto& cell : table->visibleCells()) {
            shown.insert(table->indexPathForCell(*cell)->row);
            texts.insert(cell->textLabel()->text());
            EXPECT_EQ(cell->superview(), table);
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(table->visibleCells().size(), expected.size());
        EXPECT_EQ(cellTextsIn(*table), texts);
    }
}

} // namespace
} // namespace pf::test
