#pragma once
// The list of computers used before (`ServerHistory`, written by the protocol handler at
// each login): shows their names, deletes entries in editing mode, and wakes a tapped
// computer with one wake-on-LAN packet to its stored hardware address, then closes.
//
// Keeps no state of its own beyond the standard user defaults. Owned by the server settings
// screen while shown; the delegate is not owned. Main thread only.

#include <memory>

#include "Classes/connection/WakeOnLan.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Button;
class Toolbar;
}

namespace trevlin {

class ConnectionHistoryDelegate {
public:
    virtual ~ConnectionHistoryDelegate() = default;
    virtual void closeConnectionHistory() = 0;
};

class ConnectionHistoryController final : public pf::ViewController,
                                          public pf::TableViewDataSource,
                                          public pf::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "UITableViewCell";
    static constexpr const char* kEditTitle = "Edit";
    static constexpr const char* kDoneTitle = "Done";
    // The bar buttons, by their accessibility labels.
    static constexpr const char* kEditButtonLabel = "Edit History";
    static constexpr const char* kDoneButtonLabel = "Close History";

    // `wake` sends the packets: the Client's destination (broadcast in the app).
    explicit ConnectionHistoryController(WakeOnLan wake);

    void setDelegate(std::weak_ptr<ConnectionHistoryDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    void viewDidLoad() override;

    void buttonDone();
    void buttonEdit();

    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<pf::Button>& buttonEditOn() const { return buttonEditOn_; }

    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(pf::TableView&, pf::TableViewCellEditingStyle style,
                                                      pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;

private:
    const pf::Value* shownEntry(pf::IndexPath path) const;
    void close();

    const WakeOnLan wake_;
    std::weak_ptr<ConnectionHistoryDelegate> delegate_;
    // The entries as shown: a login while the screen is open rewrites the stored list, and a
    // row must still mean the entry it shows.
    pf::Array shown_;
    std::shared_ptr<pf::TableView> tableView_;
    std::shared_ptr<pf::Toolbar> bottomBar_;
    std::shared_ptr<pf::Button> buttonEditOn_;
    std::shared_ptr<pf::Button> buttonDone_;
};

} // namespace trevlin
