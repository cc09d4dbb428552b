/*
 * Creates a table served by the controller itself and, as the view appears, loads its rows or
 * clears the selection.
 */
#include "platform/ui/TableViewController.h"

#include "platform/ui/Screen.h"

namespace pf {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

// The cast is unchecked, so an overriding loadView() must still set a TableView.
std::shared_ptr<TableView> TableViewController::tableView() { return std::static_pointer_cast<TableView>(view()); }

void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Screen::main().bounds(), style_);
    auto self = sharedAs<TableViewController>();
    table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    table->setTableDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
    auto table = tableView();
    // The first appearance only loads data; deselecting starts with the second.
    if (!appearedOnce_) {
        appearedOnce_ = true;
        table->reloadData();
    } else if (clearsSelection_) {
        if (auto selected = table->indexPathForSelectedRow()) table->deselectRowAtIndexPath(*selected, animated);
    }
}

} // namespace pf
