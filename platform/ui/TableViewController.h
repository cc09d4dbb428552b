#pragma once
// A view controller whose view is a table it is the data source and delegate of. The table
// loads its data the first time the controller appears; with clearsSelectionOnViewWillAppear
// (the default) the selection is cleared each time it appears. Subclasses answer the data
// source calls and call this class's viewWillAppear when they override it.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace pf {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);

    std::shared_ptr<TableView> tableView();
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool clears) { clearsSelection_ = clears; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    TableViewStyle style_;
    bool clearsSelection_ = true;
    bool appearedOnce_ = false;
};

} // namespace pf
