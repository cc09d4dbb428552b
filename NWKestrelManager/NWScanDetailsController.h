#pragma once
// NWScanDetailsController: one pen's facts (name, battery, model, hardware and firmware
// versions), the "Connect Automatically" and "Locator Beacon" switches, which only turn
// while the pen is connected and act through the manager, and, when the list asks for it,
// a "Locate Pen" row that opens the locator over it.
//
// The pen is shared with the engine; the manager is not owned. Main thread only.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NWKestrelManager/NWPeripheral.h"
#include "platform/ui/TableViewController.h"
#include "platform/values/Color.h"

namespace pf {
class Switch;
}

namespace kestrel {

class NWKestrelManager;

class NWScanDetailsController final : public pf::TableViewController {
public:
    static constexpr const char* kCellIdentifier = "Cell";
    static constexpr const char* kLocateCellIdentifier = "CellDefault";
    static constexpr const char* kLocatePen = "Locate Pen";
    static constexpr int kAutoconnectTag = 5;
    static constexpr int kLocatorBeaconTag = 6;
    static constexpr double kLocateHeaderHeight = 40;
    static constexpr double kLocatorTransition = 0.75;
    static constexpr const char* kBeaconNote =
        "Locator Beacon can help you find a lost pen, but may reduce battery life.";
    static constexpr const char* kBeaconNoteWithApp =
        "\nLocator Beacon can help you find a lost pen, but may reduce battery life.\n\n"
        "Use the 'Kestrel Connect' app for iPad to find lost pens.";
    static constexpr pf::Color kFooterColor = pf::Color::white(1.0 / 3);

    // Label by pen property; its size is the number of fact rows.
    static const std::vector<std::pair<const char*, const char*>>& detailAttributes();

    explicit NWScanDetailsController(pf::TableViewStyle style = pf::TableViewStyle::Grouped);

    const std::shared_ptr<NWPeripheral>& peripheral() const { return peripheral_; }
    void setPeripheral(std::shared_ptr<NWPeripheral> peripheral) { peripheral_ = std::move(peripheral); }
    std::shared_ptr<NWKestrelManager> kestrelManager() const { return kestrelManager_.lock(); }
    void setKestrelManager(std::weak_ptr<NWKestrelManager> manager) { kestrelManager_ = std::move(manager); }
    bool shouldShowLocatePenButton() const { return shouldShowLocatePenButton_; }
    void setShouldShowLocatePenButton(bool show) { shouldShowLocatePenButton_ = show; }

    void autoconnectToggle(pf::Switch& sender);
    void locatorBeaconToggle(pf::Switch& sender);
    // Pushes the locator for `pen` on this screen's navigation stack.
    void showLocatorForPeripheral(const std::shared_ptr<NWPeripheral>& pen);

    // From 7.0 on the grouped table is drawn 24 points higher, closing the gap above its first row.
    void loadView() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override { return pf::InterfaceOrientationMaskAll; }
    bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation) override { return true; }

    int numberOfSectionsInTableView(pf::TableView&) override { return shouldShowLocatePenButton_ ? 2 : 1; }
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    double tableViewHeightForHeaderInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::View> tableViewViewForFooterInSection(pf::TableView& table, int section) override;

private:
    std::shared_ptr<pf::TableViewCell> factCell(pf::TableView& table, int row);
    // The row's switch, made once: a reload while a finger is on it must not swap it away.
    // Turns only while the pen is connected.
    std::shared_ptr<pf::Switch> settingSwitch(std::shared_ptr<pf::Switch>& toggle, bool on, bool enabled, int tag,
                                              void (NWScanDetailsController::*action)(pf::Switch&));

    bool shouldShowLocatePenButton_ = false;
    std::shared_ptr<NWPeripheral> peripheral_;
    std::weak_ptr<NWKestrelManager> kestrelManager_;
    std::shared_ptr<pf::Switch> autoconnectSwitch_;
    std::shared_ptr<pf::Switch> locatorBeaconSwitch_;
};

} // namespace kestrel
