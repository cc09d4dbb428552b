/*
 * Gives a table screen its colours and its section headers and footers. Each appearance repaints
 * the table and reloads it, so rows are requested again and pass through the colouring step with
 * the current scheme. Subclasses supply cells, titles and heights through hooks, and the methods
 * here wrap those hooks with defaults and styling.
 */
#include "quill/QuillTableViewController.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"

namespace quill {

namespace {

// Works byte by byte, so the length never changes. The cast to unsigned char is needed because
// std::toupper is undefined for negative values other than EOF, which a plain char can hold for
// non-ASCII text.
std::string upperCased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void QuillTableViewController::viewDidLoad() {
    pf::TableViewController::viewDidLoad();
    removeCloseButtonUnlessPresented();
}

void QuillTableViewController::viewWillAppear(bool animated) {
    pf::TableViewController::viewWillAppear(animated);
    updateViewWithAppearanceSettings();
}

void QuillTableViewController::updateViewWithAppearanceSettings() {
    tintNavigationBar();
    const auto table = tableView();
    view()->setBackgroundColor(secondaryColor());
    table->setBackgroundColor(secondaryColor());
    table->setSeparatorColor(separatorColor());
    // Colours are put on cells only when they are handed out, so without the reload the rows on
    // screen would keep the old scheme.
    table->reloadData();
}

std::shared_ptr<pf::TableViewCell> QuillTableViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                            pf::IndexPath path) {
    auto cell = cellForRowAtIndexPath(table, path);
    // Colouring comes after the hook has filled the cell, so scheme colours replace those the hook
    // set on its labels. A null cell is passed on unchanged.
    if (cell) applyColorSchemeToCell(*cell);
    return cell;
}

double QuillTableViewController::headerHeight(pf::TableView& table, int section) {
    const double height = tableViewHeightForHeaderInSection(table, section);
    // A negative height from the hook means "use the default"; zero is kept as a real height.
    return height < 0 ? pf::TableView::kDefaultTitleHeaderHeight : height;
}

double QuillTableViewController::footerHeight(pf::TableView& table, int section) {
    const double height = tableViewHeightForFooterInSection(table, section);
    // Here a negative height means no footer, unlike for headers, where it yields the default
    // title height.
    return height < 0 ? 0 : height;
}

std::shared_ptr<pf::View> QuillTableViewController::tableViewViewForHeaderInSection(pf::TableView& table, int section) {
    const double width = table.bounds().size.width;
    auto header = std::make_shared<pf::View>(pf::Rect{{0, 0}, {width, headerHeight(table, section)}});
    header->setBackgroundColor(pf::Color::clear());
    // For a table 320 wide the label is 288 wide. It spans 10 to 28 vertically whatever the header
    // height, so a header shorter than 28 does not contain it fully.
    auto label = std::make_shared<pf::Label>(pf::Rect{{kDefaultLeftMargin, 10}, {width - 32, 18}});
    label->setFont(pf::Font::systemFont(14));
    label->setText(upperCased(tableViewTitleForHeaderInSection(table, section)));
    label->setTextColor(headerTextColor().value_or(pf::Color::black()));
    header->addSubview(label);
    return header;
}

std::shared_ptr<pf::View> QuillTableViewController::tableViewViewForFooterInSection(pf::TableView& table, int section) {
    // Rounds down to whole units: a height of 10.6 gives a footer view of 10.
    const double height = std::floor(footerHeight(table, section));
    auto footer = std::make_shared<pf::View>(pf::Rect{{0, 0}, {table.bounds().size.width, height}});
    footer->setBackgroundColor(secondaryColor());
    return footer;
}

void QuillTableViewController::applyColorSchemeToCell(pf::TableViewCell& cell) {
    // The cell's own labels join its content view only at its first layout.
    std::vector<std::shared_ptr<pf::View>> contents = cell.contentView()->subviews();
    for (const auto& own : {cell.textLabel(), cell.detailTextLabel()}) {
        // The superview test keeps a label that is already in the content view from being listed
        // twice. Either label may be null.
        if (own && own->superview() != cell.contentView()) contents.push_back(own);
    }
    // Only direct children are visited, so a label or switch nested inside another view keeps its
    // own colours.
    for (const auto& subview : contents) {
        if (auto label = std::dynamic_pointer_cast<pf::Label>(subview)) {
            const bool detail = label == cell.detailTextLabel();
            // An unset scheme colour leaves the label's present text colour alone, while the
            // background is cleared either way so the cell's colour shows through.
            if (const auto color = detail ? detailTextColor() : textColor()) label->setTextColor(*color);
            label->setBackgroundColor(pf::Color::clear());
        } else if (auto toggle = std::dynamic_pointer_cast<pf::Switch>(subview)) {
            if (switchOnStateColor()) toggle->setOnTintColor(switchOnStateColor());
            toggle->setTintColor(separatorColor());
            toggle->setBackgroundColor(pf::Color::clear());
        }
    }
    cell.setTintColor(primaryColor());
    cell.setBackgroundColor(tableViewCellBackgroundColor());
    auto selected = std::make_shared<pf::View>();
    selected->setBackgroundColor(selectedTableViewCellColor());
    cell.setSelectedBackgroundView(std::move(selected));
}

}  // namespace quill
