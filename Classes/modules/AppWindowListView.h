#pragma once
// The list of one application's windows that the computer sends for the user to pick one
// (to switch to, hide or close, by mode). A pick deselects the row and, kPickDelay later,
// hands the row's entry to the dock, which acts and fades the list out. Owned by the dock;
// the dock (delegate) is held weakly. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/AppWindowEntry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"

namespace trevlin {

class AppWindowListViewDelegate {
public:
    virtual ~AppWindowListViewDelegate() = default;
    virtual void closeAppWindowListView(const AppWindowEntry& entry) = 0;
};

class AppWindowListView final : public pf::View,
                                public pf::TableViewDataSource,
                                public pf::TableViewDelegate {
    struct Key {};

public:
    static constexpr int kModeSwitch = 1;
    static constexpr int kModeHide = 2;
    static constexpr int kModeClose = 4;
    static constexpr pf::Size kSize{320, 220};
    static constexpr double kRowHeight = 35;
    static constexpr pf::TimeInterval kPickDelay = 0.3;
    static constexpr const char* kReuseIdentifier = "UITableViewCell";

    static std::shared_ptr<AppWindowListView> create();
    explicit AppWindowListView(Key);
    ~AppWindowListView() override;

    void setDelegate(std::weak_ptr<AppWindowListViewDelegate> delegate) { delegate_ = std::move(delegate); }
    void setDatasource(std::vector<AppWindowEntry> windows);
    void setMenuMode(int mode) { appMenuMode_ = mode; }
    int getMenuMode() const { return appMenuMode_; }
    // Fits the table to the view and shows the entries again.
    void refresh();
    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }

    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    std::string tableViewTitleForHeaderInSection(pf::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

private:
    std::weak_ptr<AppWindowListViewDelegate> delegate_;
    std::shared_ptr<pf::TableView> tableView_;
    std::shared_ptr<pf::ImageView> backgroundImage_;
    std::shared_ptr<pf::ImageView> highlightImage_;
    std::vector<AppWindowEntry> windowTitleArray_;
    int appMenuMode_ = kModeSwitch;
};

} // namespace trevlin
