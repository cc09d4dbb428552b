#pragma once
// The options tab of the settings screen: a grouped table of switches and two sliders, each
// bound to one setting, and a stylus row that opens the stylus chooser. The controls are
// made once, set from the settings (loadSettings) and read back only when saving
// (saveSettings, when the screen is about to disappear or its holder saves); the chooser
// writes the stylus type itself. Every control carries its row's title as its accessibility
// label, so a script can press "Sound".
//
// Where a key is absent each control shows what the app's readers assume for it, so that a
// first save stores what the app was already doing.
//
// Owns its controls and, while open, the stylus chooser; the delegate and the protocol
// handler are not owned. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Classes/shell/PreferencesTab.h"
#include "Classes/shell/StylusSelectorViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Button;
class NavigationBar;
class Slider;
class Switch;
}

namespace trevlin {

class CorvaneProtocolHandler;

class OptionsViewController final : public pf::ViewController,
                                    public pf::TableViewDataSource,
                                    public pf::TableViewDelegate,
                                    public StylusSelectorDelegate,
                                    public PreferencesTab {
public:
    enum class Control { Switch, Slider, Stylus };
    struct Row {
        const char* title;
        const char* key;
        Control control;
        // Switches: the state shown when the key is absent.
        bool onWhenAbsent = false;
        // Sliders: the range.
        double minimum = 0;
        double maximum = 0;
        // Shown only on systems of this version or later (empty: always).
        const char* minimumSystem = "";
    };
    struct Section {
        const char* header;
        std::vector<Row> rows;
    };
    static const std::vector<Section>& table();

    static constexpr const char* kCellIdentifier = "DisplayCellID";
    static constexpr const char* kTitle = "Options";
    static constexpr int kControlTag = 1;
    static constexpr double kSliderX = 220;
    // Stylus button titles by type; other types leave the title as it was.
    static const char* stylusTitle(std::int64_t type);
    static constexpr const char* kNoStylusTitle = "None";

    static std::shared_ptr<OptionsViewController> create();

    void setDelegate(std::weak_ptr<PreferencesTabDelegate> delegate) override { delegate_ = std::move(delegate); }
    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler) override { handler_ = std::move(handler); }

    void loadSettings();
    void saveSettings() override;
    void setStylusButton();
    void stylusTypeClicked();
    void stylusTypeClosed() override;
    void buttonDone();

    // The controls by setting key (null for another key), and the open chooser.
    std::shared_ptr<pf::Switch> switchFor(const std::string& key) const;
    std::shared_ptr<pf::Slider> sliderFor(const std::string& key) const;
    const std::shared_ptr<pf::Button>& stylusButton() const { return stylusType_; }
    const std::shared_ptr<StylusSelectorViewController>& stylusSelector() const { return stylusSelector_; }
    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }
    // The rows each section shows on this system.
    std::vector<const Row*> visibleRows(int section) const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() override { return pf::InterfaceOrientationMaskPortrait; }
    bool shouldAutorotate() override { return false; }

    int numberOfSectionsInTableView(pf::TableView&) override;
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    std::string tableViewTitleForHeaderInSection(pf::TableView&, int section) override;

private:
    OptionsViewController() = default;
    void makeControls();
    std::shared_ptr<pf::View> controlFor(const Row& row) const;

    std::weak_ptr<PreferencesTabDelegate> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::map<std::string, std::shared_ptr<pf::Switch>> switches_;
    std::map<std::string, std::shared_ptr<pf::Slider>> sliders_;
    std::shared_ptr<pf::Button> stylusType_;
    std::shared_ptr<StylusSelectorViewController> stylusSelector_;
    std::shared_ptr<pf::NavigationBar> navBar_;
    std::shared_ptr<pf::TableView> tableView_;
};

} // namespace trevlin
