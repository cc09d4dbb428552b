#pragma once
// The stylus chooser the options tab opens over itself: one section "Stylus" with the pen
// types the tablet takes (finger, Quill, Pencil), the chosen one checked. Choosing a row
// stores StylusTypeID at once; Done hands back to the options tab; the info button shows
// the tablet introduction page over the whole window.
//
// Owns the introduction page while it is shown; the delegate and the protocol handler are
// not owned. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "Classes/shell/TabletInfoViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Button;
class NavigationBar;
}

namespace trevlin {

class CorvaneProtocolHandler;

class StylusSelectorDelegate {
public:
    virtual ~StylusSelectorDelegate() = default;
    virtual void stylusTypeClosed() = 0;
};

class StylusSelectorViewController final : public pf::ViewController,
                                           public pf::TableViewDataSource,
                                           public pf::TableViewDelegate,
                                           public TabletInfoDelegate {
public:
    struct Choice {
        const char* title;
        std::int32_t type;
    };
    static const std::vector<Choice>& choices();
    static constexpr const char* kHeader = "Stylus";
    static constexpr const char* kCellIdentifier = "DisplayCellID";
    static constexpr const char* kInfoButtonLabel = "Stylus Info";

    static std::shared_ptr<StylusSelectorViewController> create();

    void setDelegate(std::weak_ptr<StylusSelectorDelegate> delegate) { delegate_ = std::move(delegate); }
    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler) { handler_ = std::move(handler); }

    // Read whole as the options screen reads it: a damaged value names no stylus.
    std::int64_t stylusTypeID() const { return stylusTypeID_; }
    void buttonDone();
    void buttonStylusInfo();
    void showIntroScreen();
    void infoDidClose() override;
    const std::shared_ptr<TabletInfoViewController>& tabletInfo() const { return tabletInfo_; }
    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }

    void loadView() override;
    unsigned supportedInterfaceOrientations() override { return pf::InterfaceOrientationMaskPortrait; }
    bool shouldAutorotate() override { return false; }

    int tableViewNumberOfRowsInSection(pf::TableView&, int) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    std::string tableViewTitleForHeaderInSection(pf::TableView&, int) override { return kHeader; }
    std::optional<pf::IndexPath> tableViewWillSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

private:
    StylusSelectorViewController();

    std::weak_ptr<StylusSelectorDelegate> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::int64_t stylusTypeID_ = 0;
    std::shared_ptr<TabletInfoViewController> tabletInfo_;
    std::shared_ptr<pf::NavigationBar> navBar_;
    std::shared_ptr<pf::TableView> tableView_;
};

} // namespace trevlin
