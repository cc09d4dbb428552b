/*
 * Shows a list of windows in a bubble and reports the picked one to the delegate after a short
 * delay. create() does what the constructor cannot: it makes the view the table's data source and
 * delegate, which takes a shared pointer to it. setDatasource() replaces the entries and reloads
 * the table, whose callbacks read the same array for the row count, the titles and the pick.
 */
#include "Classes/modules/AppWindowListView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kBubbleAlpha = 0.9;
constexpr double kHighlightAlpha = 0.3;
// Not a frame: the width is what is taken off the view's width, the height is the table's own. A
// view 320 wide gets a table at x 12 that is 320 - 24 = 296 wide and 176 high.
constexpr pf::Rect kTableInset{12, 14, 24, 176};
constexpr pf::Point kHighlightOrigin{15, 6};
constexpr double kFontSize = 12;
constexpr const char* kCallPick = "closeAppWindowListView";

} // namespace

std::shared_ptr<AppWindowListView> AppWindowListView::create() {
    auto view = std::make_shared<AppWindowListView>(Key{});
    view->tableView_->setDataSource(view);
    view->tableView_->setTableDelegate(view);
    // The order sets the stacking: bubble at the back, rows, then the highlight, which takes no
    // touches so that the rows beneath can still be tapped.
    view->addSubview(view->backgroundImage_);
    view->addSubview(view->tableView_);
    view->addSubview(view->highlightImage_);
    view->refresh();
    return view;
}

AppWindowListView::AppWindowListView(Key)
    : pf::View({0, 0, kSize.width, kSize.height}),
      tableView_(std::make_shared<pf::TableView>()),
      backgroundImage_(std::make_shared<pf::ImageView>(pf::Image::named("LargeBubble.png", pf::Screen::main().scale()))),
      highlightImage_(
          std::make_shared<pf::ImageView>(pf::Image::named("LargeBubbleHighlight.png", pf::Screen::main().scale()))) {
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
    backgroundImage_->setAlpha(kBubbleAlpha);
    backgroundImage_->setCenter({kSize.width / 2, kSize.height / 2});
    backgroundImage_->setUserInteractionEnabled(false);
    tableView_->setBackgroundColor(pf::Color::clear());
    tableView_->setRowHeight(kRowHeight);
    auto highlight = highlightImage_->frame();
    // Only the origin changes; the size stays that of the picture.
    highlight.origin = kHighlightOrigin;
    highlightImage_->setFrame(highlight);
    highlightImage_->setAlpha(kHighlightAlpha);
    highlightImage_->setUserInteractionEnabled(false);
}

// The block of a waiting pick uses `this`, so it must not outlive the list.
AppWindowListView::~AppWindowListView() { pf::RunLoop::main().cancelPerforms(this); }

void AppWindowListView::setDatasource(std::vector<AppWindowEntry> windows) {
    windowTitleArray_ = std::move(windows);
    tableView_->reloadData();
}

void AppWindowListView::refresh() {
    tableView_->setFrame({kTableInset.origin.x, kTableInset.origin.y, bounds().width() - kTableInset.size.width,
                          kTableInset.size.height});
    tableView_->reloadData();
}

int AppWindowListView::tableViewNumberOfRowsInSection(pf::TableView&, int) { return int(windowTitleArray_.size()); }

std::shared_ptr<pf::TableViewCell> AppWindowListView::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                   pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kReuseIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kReuseIdentifier);
    // at() throws for a row past the end; the count given to the table comes from the same array,
    // and a change of it reloads at once.
    const auto& title = windowTitleArray_.at(std::size_t(path.row)).title;
    cell->textLabel()->setText(title);
    cell->textLabel()->setTextColor(pf::Color::white(1));
    cell->textLabel()->setFont(pf::Font::boldSystemFont(kFontSize));
    cell->textLabel()->setBackgroundColor(pf::Color::clear());
    cell->setAccessibilityLabel(title);
    return cell;
}

std::string AppWindowListView::tableViewTitleForHeaderInSection(pf::TableView&, int) {
    // Read when the table asks for the header. Setting the mode does not reload, so it belongs
    // before setDatasource().
    switch (appMenuMode_) {
    case kModeSwitch: return "Select a window";
    case kModeHide: return "Select a window to hide";
    default: return "Select a window to close";
    }
}

void AppWindowListView::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (path.row < 0 || std::size_t(path.row) >= windowTitleArray_.size()) return;
    // A copy, because setDatasource() may replace the array during the 0.3 seconds before the
    // block runs.
    const AppWindowEntry entry = windowTitleArray_[std::size_t(path.row)];
    const std::weak_ptr<AppWindowListView> weak = sharedAs<AppWindowListView>();
    pf::RunLoop::main().performAfter(kPickDelay, weak, kCallPick, [this, entry] {
        // Locked only when the block runs, so a dock that went in the meantime gets no pick.
        if (const auto dock = delegate_.lock()) dock->closeAppWindowListView(entry);
    });
}

} // namespace trevlin
