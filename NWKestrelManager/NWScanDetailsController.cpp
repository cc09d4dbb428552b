/*
 * Shows one pen's facts, two setting switches and a row that opens the locator. The cells are
 * filled from a snapshot of peripheral_ at each reload, so the screen keeps no pen state of its
 * own. A flipped switch goes to the manager as a request, and the next reload sets the switch to
 * whatever the pen then reports. The pen and the manager have to be set before the screen is
 * shown, or the rows stay blank and the switches have no effect.
 */
#include "NWKestrelManager/NWScanDetailsController.h"

#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWKestrelScreens.h"
#include "NWKestrelManager/NWLocatorViewController.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"

namespace kestrel {

namespace {
// The values index kRowTitles and drive the switch in factCell, so both lists must keep the same
// order. The row count comes from detailAttributes(), which must have as many entries, seven, for
// every row to appear.
enum FactRow { kNameRow, kBatteryRow, kModelRow, kHardwareRow, kFirmwareRow, kAutoconnectRow, kBeaconRow };
constexpr const char* kRowTitles[] = {"Name",     "Battery Level",          "Model Number",  "Hardware Version",
                                      "Firmware Version", "Connect Automatically", "Locator Beacon"};
constexpr int kFactsSection = 0;
constexpr double kFooterViewHeight = 50;
constexpr double kFooterLabelHeight = 150;
}  // namespace

// In this code only the number of entries matters, as the row count of the facts section. The
// visible titles come from kRowTitles, which differs: it has a battery row and no ID.
const std::vector<std::pair<const char*, const char*>>& NWScanDetailsController::detailAttributes() {
    static const std::vector<std::pair<const char*, const char*>> attributes = {
        {"productName", "Name"},         {"modelNumber", "Model Number"},   {"hardwareVersion", "Hardware Version"},
        {"firmwareVersion", "Firmware Version"}, {"uniqueID", "ID"},       {"autoConnect", "Auto-Connect"},
        {"locatorBeacon", "Locator Beacon"}};
    return attributes;
}

NWScanDetailsController::NWScanDetailsController(pf::TableViewStyle style) : pf::TableViewController(style) {
    setPreferredContentSize(screens::kPopoverContentSize);
}

void NWScanDetailsController::loadView() {
    pf::TableViewController::loadView();
    if (screens::sevenOrLater()) tableView()->setContentInset({-24, 0, 0, 0});
}

// The pen list may have hidden the navigation bar, and without it there would be no way back from
// here. The reload picks up what changed while the screen was covered.
void NWScanDetailsController::viewWillAppear(bool animated) {
    pf::TableViewController::viewWillAppear(animated);
    if (const auto navigation = navigationController()) navigation->setNavigationBarHidden(false, false);
    tableView()->reloadData();
}

void NWScanDetailsController::autoconnectToggle(pf::Switch& sender) {
    if (const auto manager = kestrelManager_.lock()) manager->setEnableAutoconnect(sender.isOn(), peripheral_);
}

void NWScanDetailsController::locatorBeaconToggle(pf::Switch& sender) {
    if (const auto manager = kestrelManager_.lock()) manager->setEnableLocatorBeacon(sender.isOn(), peripheral_);
}

// Without a navigation controller the new locator is simply dropped. The push itself is not
// animated, as the surrounding animation block supplies the duration and curve. That block
// captures locals by reference and so relies on being run before this method returns.
void NWScanDetailsController::showLocatorForPeripheral(const std::shared_ptr<NWPeripheral>& pen) {
    auto locator = std::make_shared<NWLocatorViewController>();
    locator->setPeripheral(pen);
    const auto navigation = navigationController();
    if (!navigation) return;
    pf::View::animate(kLocatorTransition, 0, pf::AnimationOptionCurveEaseInOut,
                      [&] { navigation->pushViewController(locator, false); });
}

// The facts section has one row per attribute; any other section has the single locate row.
int NWScanDetailsController::tableViewNumberOfRowsInSection(pf::TableView&, int section) {
    return section == kFactsSection ? int(detailAttributes().size()) : 1;
}

double NWScanDetailsController::tableViewHeightForHeaderInSection(pf::TableView&, int section) {
    return section == kFactsSection ? 0 : kLocateHeaderHeight;
}

std::shared_ptr<pf::TableViewCell> NWScanDetailsController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                          pf::IndexPath path) {
    if (path.section == kFactsSection) return factCell(table, path.row);
    // The locate row has its own reuse identifier, so a centred cell never comes back as a fact
    // row.
    auto cell = table.dequeueReusableCellWithIdentifier(kLocateCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kLocateCellIdentifier);
    cell->textLabel()->setText(kLocatePen);
    cell->textLabel()->setTextAlignment(pf::TextAlignment::Center);
    cell->textLabel()->setTextColor(pf::Color::black());
    cell->setUserInteractionEnabled(true);
    return cell;
}

// Handles a missing pen or an unknown row by returning the cell before any fact is read.
std::shared_ptr<pf::TableViewCell> NWScanDetailsController::factCell(pf::TableView& table, int row) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Value1, kCellIdentifier);
    cell->setSelectionStyle(pf::TableViewCellSelectionStyle::None);
    // A reused cell may still carry a switch from another row, so it is removed before the row is
    // known to need one.
    cell->setAccessoryView(nullptr);
    if (row < 0 || row >= int(std::size(kRowTitles)) || !peripheral_) return cell;
    cell->textLabel()->setText(kRowTitles[row]);
    const auto pen = peripheral_->snapshot();
    // Stays empty for the switch rows, which clears any text left in a reused cell.
    std::string detail;
    switch (row) {
    case kNameRow: detail = pen.productName; break;
    case kBatteryRow: detail = pen.batteryPercent; break;
    case kModelRow: detail = pen.modelNumber; break;
    case kHardwareRow: detail = pen.hardwareVersion; break;
    case kFirmwareRow: detail = pen.firmwareVersion; break;
    case kAutoconnectRow:
        // Shows the pen's current setting even when it is not connected, but can be changed only
        // while it is.
        cell->setAccessoryView(settingSwitch(autoconnectSwitch_, pen.autoconnectEnabled, pen.connected,
                                             kAutoconnectTag, &NWScanDetailsController::autoconnectToggle));
        break;
    case kBeaconRow:
        cell->setAccessoryView(settingSwitch(locatorBeaconSwitch_, pen.locatorBeaconEnabled, pen.connected,
                                             kLocatorBeaconTag, &NWScanDetailsController::locatorBeaconToggle));
        break;
    }
    cell->detailTextLabel()->setText(detail);
    return cell;
}

// The toggle parameter refers to the member that keeps the switch. It is created and wired once,
// on first use, and reloads then only refresh its state, so the same switch stays in place and its
// action is not added twice.
std::shared_ptr<pf::Switch> NWScanDetailsController::settingSwitch(std::shared_ptr<pf::Switch>& toggle, bool on,
                                                                   bool enabled, int tag,
                                                                   void (NWScanDetailsController::*action)(pf::Switch&)) {
    if (!toggle) {
        toggle = std::make_shared<pf::Switch>();
        toggle->setTag(tag);
        toggle->addTarget(sharedAs<NWScanDetailsController>(), action, pf::ControlEventValueChanged);
    }
    toggle->setOn(on);
    toggle->setEnabled(enabled);
    return toggle;
}

void NWScanDetailsController::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (path.section != kFactsSection) showLocatorForPeripheral(peripheral_);
}

std::shared_ptr<pf::View> NWScanDetailsController::tableViewViewForFooterInSection(pf::TableView& table, int section) {
    if (section != kFactsSection) return nullptr;
    // The text depends on whether the locate button is offered. The label starts at 150 points,
    // three times the height of its 50-point view, and is asked to size itself to the text.
    return screens::footerView(table.bounds().size.width, kFooterViewHeight,
                               shouldShowLocatePenButton_ ? kBeaconNote : kBeaconNoteWithApp,
                               {.height = kFooterLabelHeight, .color = kFooterColor, .fontSize = 15, .sizeToFit = true});
}

} // namespace kestrel
