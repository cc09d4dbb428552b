/*
 * Turns the answers of a data source and a delegate into a stored column of headers, rows and
 * footers, and keeps cells just for the rows that meet the bounds. reloadData() measures
 * everything into sections_; tile() then compares that with the bounds, moves cells that left to
 * reusePool_ and asks the source for the missing ones, which it records in visible_. Position
 * queries and scrolling read sections_, so they load the data first where needed. Touches end in
 * userSelect(), the path that consults the delegate. Calls to the source, the delegate or a cell
 * can come back into the table, which is why state is often updated before them.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/Touch.h"

namespace pf {

namespace {

// A header or footer without a height from the delegate: a title gets the title height, a
// view its own height, nothing takes no room.
double defaultHeight(const std::shared_ptr<View>& view, const std::string& title) {
    // A label made from a title counts as a view here, so it gets 22. A view 30 high without a
    // title gets 30, one of height 0 gets 22, and a delegate's view in a section that also has a
    // title gets 22 whatever its own height.
    if (!view) return 0;
    if (!title.empty()) return TableView::kDefaultTitleHeaderHeight;
    const double own = view->frame().size.height;
    return own > 0 ? own : TableView::kDefaultTitleHeaderHeight;
}

} // namespace

TableView::TableView(Rect frame, TableViewStyle style) : ScrollView(frame), style_(style) {}

void TableView::setTableDelegate(const std::shared_ptr<TableViewDelegate>& delegate) {
    tableDelegate_ = delegate;
    setDelegate(delegate);
}

void TableView::recycle(std::shared_ptr<TableViewCell> cell) {
    cell->removeFromSuperview();
    cell->setSelected(false);
    // A cell without an identifier could not be asked for again, so the table just lets go of it.
    if (!cell->reuseIdentifier().empty()) reusePool_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::reloadData() {
    // Set before the source is asked anything: a callback that calls, say, numberOfSections()
    // would otherwise start another load through ensureLoaded().
    loaded_ = true;
    // A reload mostly hands the cells on screen out again: they wait in the pool where they
    // are, for taking each out of the window and back cost more than the rest of a short
    // list's reload. Those not handed out again leave the table once it is tiled. Pooled last
    // row first, they come out first row first: a row that shows what it showed before the
    // reload gets its own cell back, and has nothing to lay out or draw again.
    // Taking a cell out can end editing in it, whose callbacks may reload the table again.
    const auto shown = std::exchange(visible_, {});
    // Rows 0, 1, 2 go in as 2, 1, 0. dequeueReusableCellWithIdentifier() takes from the back, so
    // row 0's cell is the first out.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const auto& cell = it->second;
        cell->setSelected(false);
        if (cell->reuseIdentifier().empty()) {
            cell->removeFromSuperview();
        } else {
            reusePool_[cell->reuseIdentifier()].push_back(cell);
        }
    }
    const auto isVisible = [this](const std::shared_ptr<TableViewCell>& cell) {
        return std::any_of(visible_.begin(), visible_.end(), [&](const auto& entry) { return entry.second == cell; });
    };
    const auto detachPooledCells = [this, &isVisible] {
        // Gathered into a list of its own first, since a reload during a removal changes the pool
        // that is being walked.
        std::vector<std::shared_ptr<TableViewCell>> attached;
        for (const auto& [identifier, cells] : reusePool_) {
            for (const auto& cell : cells) {
                if (cell->superview().get() == this) attached.push_back(cell);
            }
        }
        // Removing one can end editing in it, and a reload from there may hand it, or another
        // of these, out again: such a cell stays in the table.
        for (const auto& cell : attached) {
            if (cell->superview().get() != this || isVisible(cell)) continue;
            cell->removeFromSuperview();
            // The cell was handed out again during its own removal, so it is in visible_ and has
            // to be put back into the table.
            if (isVisible(cell)) addSubview(cell);
        }
    };
    // sections_ holds the table's record of these views, so they must leave the table before it is
    // cleared.
    for (auto& section : sections_) {
        if (section.header) section.header->removeFromSuperview();
        if (section.footer) section.footer->removeFromSuperview();
    }
    sections_.clear();
    // The old path may stand for another row after the reload, so the selection is dropped. The
    // delegate is not told.
    selected_.reset();
    auto source = dataSource();
    auto delegate = tableDelegate();
    if (!source) {
        // Nothing will be tiled without a source, so the cells left waiting in the pool have to go
        // now.
        detachPooledCells();
        setContentSize({bounds().size.width, 0});
        return;
    }
    indexTitles_ = source->sectionIndexTitlesForTableView(*this);
    const double width = bounds().size.width;
    double y = 0;
    // The view keeps its own height and is stretched to the table's width; the first section
    // starts right below it.
    if (tableHeaderView_) {
        const double height = tableHeaderView_->frame().size.height;
        tableHeaderView_->setFrame({0, 0, width, height});
        if (tableHeaderView_->superview().get() != this) addSubview(tableHeaderView_);
        y = height;
    }
    const int count = std::max(0, source->numberOfSectionsInTableView(*this));
    for (int s = 0; s < count; ++s) {
        // y runs down the content as the section is measured. With a title header of 22 and two
        // rows of 44 the header is at 0, the rows at 22 and 66, and the footer at 110.
        SectionLayout layout;
        layout.header = delegate ? delegate->tableViewViewForHeaderInSection(*this, s) : nullptr;
        const std::string headerTitle = source->tableViewTitleForHeaderInSection(*this, s);
        // A view from the delegate wins over the source's title.
        if (!layout.header && !headerTitle.empty()) {
            auto label = std::make_shared<Label>();
            label->setText(headerTitle);
            layout.header = label;
        }
        double h = delegate ? delegate->tableViewHeightForHeaderInSection(*this, s) : -1;
        // Zero is a valid answer and closes the header up; only a negative one asks for the
        // default.
        layout.headerHeight = h >= 0 ? h : defaultHeight(layout.header, headerTitle);
        layout.headerTop = y;
        y += layout.headerHeight;
        const int rows = std::max(0, source->tableViewNumberOfRowsInSection(*this, s));
        layout.rowTops.reserve(std::size_t(rows));
        layout.rowHeights.reserve(std::size_t(rows));
        for (int r = 0; r < rows; ++r) {
            const double rh = delegate ? delegate->tableViewHeightForRowAtIndexPath(*this, {s, r}) : -1;
            // rowTops and rowHeights share their index, and the tops never decrease, which the
            // binary search in tile() relies on.
            layout.rowTops.push_back(y);
            layout.rowHeights.push_back(rh >= 0 ? rh : rowHeight_);
            y += layout.rowHeights.back();
        }
        layout.footer = delegate ? delegate->tableViewViewForFooterInSection(*this, s) : nullptr;
        const std::string footerTitle = source->tableViewTitleForFooterInSection(*this, s);
        if (!layout.footer && !footerTitle.empty()) {
            auto label = std::make_shared<Label>();
            label->setText(footerTitle);
            layout.footer = label;
        }
        h = delegate ? delegate->tableViewHeightForFooterInSection(*this, s) : -1;
        layout.footerHeight = h >= 0 ? h : defaultHeight(layout.footer, footerTitle);
        layout.footerTop = y;
        y += layout.footerHeight;
        if (layout.header) {
            layout.header->setFrame({0, layout.headerTop, width, layout.headerHeight});
            addSubview(layout.header);
        }
        if (layout.footer) {
            layout.footer->setFrame({0, layout.footerTop, width, layout.footerHeight});
            addSubview(layout.footer);
        }
        sections_.push_back(std::move(layout));
    }
    setContentSize({width, y});
    // Shorter content can leave the old offset past its end. It is pulled back before tiling, so
    // that cells are made for the rows that will really show.
    const Point max = maximumContentOffset();
    const Point offset = contentOffset();
    if (offset.y > max.y) setContentOffset({offset.x, max.y});
    tile();
    // Has to follow tile(): before it, the cells waiting to be handed out again would be taken out
    // of the table too.
    detachPooledCells();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    if (tableHeaderView_ && tableHeaderView_ != view) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    // A reload moves all rows by the new height. Before the first load there is nothing to move,
    // and that load picks the view up.
    if (loaded_) reloadData();
}

double TableView::topOfSection(int section) {
    ensureLoaded();
    if (section < 0 || section >= int(sections_.size())) return 0;
    const auto& layout = sections_[std::size_t(section)];
    // This is the top of the section's header, so scrolling here shows the header above the first
    // row.
    return layout.headerTop;
}

bool TableView::touchSectionIndexTitle(int index) {
    ensureLoaded();
    auto source = dataSource();
    if (!source || index < 0 || index >= int(indexTitles_.size())) return false;
    const int section = source->tableViewSectionForSectionIndexTitle(*this, indexTitles_[std::size_t(index)], index);
    if (section < 0 || section >= int(sections_.size())) return false;
    // A section near the end may not reach the top: one at 900 with a greatest offset of 600
    // scrolls to 600.
    const double y = std::clamp(topOfSection(section), 0.0, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y});
    tile();
    return true;
}

void TableView::ensureLoaded() {
    if (!loaded_) reloadData();
}

// Brings the cells in line with the bounds, first dropping and then filling. Rows that stay keep
// their cells, so it can be called again at little cost.
void TableView::tile() {
    const Rect visibleRect = bounds();
    auto source = dataSource();
    // Recycled only once out of visible_: a cell's removal can end editing in it, and that
    // can reload the table.
    std::vector<std::shared_ptr<TableViewCell>> gone;
    for (auto it = visible_.begin(); it != visible_.end();) {
        const Rect r = rectForRowAtIndexPath(it->first);
        if (!r.intersects(visibleRect)) {
            gone.push_back(std::move(it->second));
            it = visible_.erase(it);
        } else {
            it->second->setFrame(r);  // follows a change of the table's width
            ++it;
        }
    }
    // Done before new rows are filled, so that a cell scrolled off one end can be reused at the
    // other.
    for (auto& cell : gone) recycle(std::move(cell));
    if (!source) return;
    for (int s = 0; s < int(sections_.size()); ++s) {
        const auto& layout = sections_[std::size_t(s)];
        const auto& tops = layout.rowTops;
        // Rows follow one another without gaps: the first that can show holds the visible
        // top, and none after the visible bottom can. A long list is not walked whole.
        const auto below = std::upper_bound(tops.begin(), tops.end(), visibleRect.minY());
        // With tops 0, 44, 88 and a visible top of 50, the search stops at 88 and the step back
        // gives row 1, which spans 44 to 88. When no top lies at or above the visible top, the
        // walk starts at row 0.
        const std::size_t first = below == tops.begin() ? 0 : std::size_t(below - tops.begin()) - 1;
        for (std::size_t row = first; row < tops.size() && tops[row] < visibleRect.maxY(); ++row) {
            const IndexPath path{s, int(row)};
            const Rect rowRect{0, tops[row], visibleRect.size.width, layout.rowHeights[row]};
            // In a section that lies wholly above the bounds the search lands on its last row,
            // which the intersection test turns away.
            if (!rowRect.intersects(visibleRect) || visible_.count(path)) continue;
            auto cell = source->tableViewCellForRowAtIndexPath(*this, path);
            // The row stays empty and is asked for again at the next tiling.
            if (!cell) continue;
            cell->setFrame(rowRect);
            // Taken from selected_, so a selected row that was scrolled away comes back selected.
            cell->setSelected(selected_ == path);
            addSubview(cell);
            visible_[path] = cell;
        }
    }
}

void TableView::layoutSubviews() {
    ensureLoaded();
    tile();
}

int TableView::numberOfSections() {
    ensureLoaded();
    return int(sections_.size());
}

int TableView::numberOfRowsInSection(int section) {
    ensureLoaded();
    return section >= 0 && section < int(sections_.size()) ? int(sections_[std::size_t(section)].rowTops.size()) : 0;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reusePool_.find(identifier);
    // Null tells the data source to make a new cell itself.
    if (it == reusePool_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath path) {
    ensureLoaded();
    // Looks at the cells as last tiled; a row scrolled in since then still gives null.
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) {
    for (const auto& [path, c] : visible_) {
        if (c.get() == &cell) return path;
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) {
    ensureLoaded();
    for (int s = 0; s < int(sections_.size()); ++s) {
        const auto& layout = sections_[std::size_t(s)];
        for (int r = 0; r < int(layout.rowTops.size()); ++r) {
            const double top = layout.rowTops[std::size_t(r)];
            // The bottom edge belongs to the next row: with rows of 44 from 0, y 44 is row 1.
            // Headers and footers give no row, and x is not looked at.
            if (point.y >= top && point.y < top + layout.rowHeights[std::size_t(r)]) return IndexPath{s, r};
        }
    }
    return std::nullopt;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    ensureLoaded();
    // Tiled first, so the answer fits the present bounds even before the next layout. The map's
    // order sorts the paths by section, then row.
    tile();
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : visible_) out.push_back(path);
    return out;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    ensureLoaded();
    tile();
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto& [path, cell] : visible_) out.push_back(cell);
    return out;
}

// Does not load the data itself. A path outside the sections gives an empty rectangle.
Rect TableView::rectForRowAtIndexPath(IndexPath path) {
    if (path.section < 0 || path.section >= int(sections_.size())) return {};
    const auto& layout = sections_[std::size_t(path.section)];
    if (path.row < 0 || path.row >= int(layout.rowTops.size())) return {};
    return {0, layout.rowTops[std::size_t(path.row)], bounds().size.width, layout.rowHeights[std::size_t(path.row)]};
}

void TableView::scrollToRowAtIndexPath(IndexPath path, TableViewScrollPosition position, bool animated) {
    ensureLoaded();
    const Rect row = rectForRowAtIndexPath(path);
    const double height = bounds().size.height;
    double y = contentOffset().y;
    switch (position) {
    case TableViewScrollPosition::Top: y = row.minY(); break;
    case TableViewScrollPosition::Middle: y = row.midY() - height / 2; break;
    case TableViewScrollPosition::Bottom: y = row.maxY() - height; break;
    // Moves no further than needed: at offset 0 and height 400, a row from 440 to 484 gives 84.
    // For a row taller than the table the second test wins and lines up its bottom.
    case TableViewScrollPosition::None:
        if (row.minY() < y) y = row.minY();
        if (row.maxY() > y + height) y = row.maxY() - height;
        break;
    }
    y = std::clamp(y, 0.0, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
    tile();
}

void TableView::selectRowAtIndexPath(IndexPath path, bool animated, TableViewScrollPosition position) {
    ensureLoaded();
    if (selected_) {
        if (auto old = cellForRowAtIndexPath(*selected_)) old->setSelected(false, animated);
    }
    // Recorded even when the row has no cell; tile() marks the cell once the row comes into view.
    selected_ = path;
    if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(true, animated);
    // None means no scrolling here, whereas scrollToRowAtIndexPath() would bring the row into
    // view.
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(path, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath path, bool animated) {
    if (selected_ != path) return;
    selected_.reset();
    if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(false, animated);
}

void TableView::userSelect(IndexPath path) {
    if (!allowsSelection_ || editing_) return;
    // The delegate's callbacks may let go of the table, so it holds itself until the end.
    auto keep = sharedAs<TableView>();
    auto delegate = tableDelegate();
    const std::optional<IndexPath> target = delegate ? delegate->tableViewWillSelectRowAtIndexPath(*this, path) : path;
    if (!target) return;
    // A tap on the row already selected skips the deselection but still reports did-select.
    if (selected_ && *selected_ != *target) {
        const IndexPath old = *selected_;
        deselectRowAtIndexPath(old, false);
        if (delegate) delegate->tableViewDidDeselectRowAtIndexPath(*this, old);
    }
    // Set before did-select is reported, so the delegate finds the new row in
    // indexPathForSelectedRow().
    selected_ = *target;
    if (auto cell = cellForRowAtIndexPath(*target)) cell->setSelected(true);
    if (delegate) delegate->tableViewDidSelectRowAtIndexPath(*this, *target);
}

void TableView::accessoryTapped(const TableViewCell& cell) {
    // A cell that is no longer in visible_ has no path, and its tap is dropped.
    auto path = indexPathForCell(cell);
    auto delegate = tableDelegate();
    if (path && delegate) delegate->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, *path);
}

void TableView::touchesBegan(const TouchSet& touches, const Event&) {
    touchedRow_ = indexPathForRowAtPoint(touches.front()->locationInView(this));
}

void TableView::touchesEnded(const TouchSet& touches, const Event&) {
    const auto row = indexPathForRowAtPoint(touches.front()->locationInView(this));
    const auto began = touchedRow_;
    touchedRow_.reset();
    // The touch must end on the row where it began. The test of row itself matters, as two empty
    // values compare equal and would pass for a match.
    if (row && row == began && !isDragging()) userSelect(*row);
}

void TableView::touchesCancelled(const TouchSet&, const Event&) { touchedRow_.reset(); }

// Only the flag changes: while it is set, userSelect() ignores taps.
void TableView::setEditing(bool editing, bool) { editing_ = editing; }

bool TableView::commitDeletion(IndexPath path) {
    auto source = dataSource();
    if (!source || !source->tableViewCanEditRowAtIndexPath(*this, path)) return false;
    auto delegate = tableDelegate();
    const auto style = delegate ? delegate->tableViewEditingStyleForRowAtIndexPath(*this, path) : TableViewCellEditingStyle::Delete;
    if (style != TableViewCellEditingStyle::Delete) return false;
    // The table removes no row here; that happens when it next reloads from the source.
    source->tableViewCommitEditingStyleForRowAtIndexPath(*this, TableViewCellEditingStyle::Delete, path);
    return true;
}

// The paths are not used, as the source is read afresh. Its data must already have changed when
// this is called, and the selection is lost as in any reload.
void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>&, TableViewRowAnimation) { reloadData(); }

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>&, TableViewRowAnimation) { reloadData(); }

} // namespace pf
