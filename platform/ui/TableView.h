#pragma once
// A scrolling list of rows in sections, filled by a data source and steered by a delegate
// (both weak). Headless but faithful where screens depend on it: rows are laid out by
// height, only the rows inside the bounds have cells (asked from the data source, reused by
// identifier), a tap on a row asks will-select (which may refuse or redirect) before
// selecting and reporting did-select, programmatic selection reports nothing, and a tap on a
// detail accessory button reports accessory-button-tapped. Data is loaded on the first
// layout and again on reloadData(); row insertions and deletions reload at once.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace pf {

class TableView;

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int tableViewNumberOfRowsInSection(TableView&, int section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) = 0;
    virtual std::string tableViewTitleForHeaderInSection(TableView&, int) { return {}; }
    virtual std::string tableViewTitleForFooterInSection(TableView&, int) { return {}; }
    virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView&) { return {}; }
    // The section a touch on index title `index` goes to; by default the same number.
    virtual int tableViewSectionForSectionIndexTitle(TableView&, const std::string& title, int index) {
        (void)title;
        return index;
    }
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return true; }
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, TableViewCellEditingStyle, IndexPath) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // Negative answers mean "use the table's default".
    virtual double tableViewHeightForRowAtIndexPath(TableView&, IndexPath) { return -1; }
    virtual double tableViewHeightForHeaderInSection(TableView&, int) { return -1; }
    virtual double tableViewHeightForFooterInSection(TableView&, int) { return -1; }
    virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, int) { return nullptr; }
    virtual std::shared_ptr<View> tableViewViewForFooterInSection(TableView&, int) { return nullptr; }
    // The row to select instead, or nothing to refuse.
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath path) { return path; }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
    virtual TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath) {
        return TableViewCellEditingStyle::Delete;
    }
};

enum class TableViewStyle { Plain, Grouped };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };

class TableView : public ScrollView {
public:
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kDefaultTitleHeaderHeight = 22;

    explicit TableView(Rect frame = {}, TableViewStyle style = TableViewStyle::Plain);

    TableViewStyle style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }
    // Also the scroll view's delegate.
    void setTableDelegate(const std::shared_ptr<TableViewDelegate>& delegate);
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height) { rowHeight_ = height; }
    std::optional<Color> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<Color> color) { separatorColor_ = color; }

    void reloadData();
    int numberOfSections();
    int numberOfRowsInSection(int section);
    const std::vector<std::string>& sectionIndexTitles() { return indexTitles_; }
    // The user touches index title `index`: the table scrolls (not animated) so that the
    // section the data source names starts at the top, as far as the content allows, and
    // reports did-scroll. False when there is no such title or section.
    bool touchSectionIndexTitle(int index);
    // The first row of `section` (or where it would be when empty), in content coordinates.
    double topOfSection(int section);

    // A view above the first section, as wide as the table; its height pushes the rows down.
    std::shared_ptr<View> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);

    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The cell of a visible row, else null.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath path);
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell);
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);
    std::vector<IndexPath> indexPathsForVisibleRows();
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    Rect rectForRowAtIndexPath(IndexPath path);
    void scrollToRowAtIndexPath(IndexPath path, TableViewScrollPosition position, bool animated);

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // From code: no delegate calls.
    void selectRowAtIndexPath(IndexPath path, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(IndexPath path, bool animated);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);
    // The user confirms deleting a row (the red button): asks can-edit and the editing
    // style, then the data source commits. Returns whether it was committed.
    bool commitDeletion(IndexPath path);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);

    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

private:
    friend class TableViewCell;

    struct SectionLayout {
        double headerTop = 0;
        double headerHeight = 0;
        std::vector<double> rowTops;
        std::vector<double> rowHeights;
        double footerTop = 0;
        double footerHeight = 0;
        std::shared_ptr<View> header;
        std::shared_ptr<View> footer;
    };

    void ensureLoaded();
    void tile();
    void recycle(std::shared_ptr<TableViewCell> cell);
    void userSelect(IndexPath path);
    void accessoryTapped(const TableViewCell& cell);

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = kDefaultRowHeight;
    std::optional<Color> separatorColor_;
    std::vector<SectionLayout> sections_;
    std::vector<std::string> indexTitles_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reusePool_;
    std::shared_ptr<View> tableHeaderView_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> touchedRow_;
    bool loaded_ = false;
    bool allowsSelection_ = true;
    bool editing_ = false;
};

} // namespace pf
