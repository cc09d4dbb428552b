/*
 * Shows the discovered pens as table rows and turns taps on them into requests to the manager.
 * Delegate messages change peripheralArray_ or the pens in it and then reload the table, which
 * builds each row from a fresh snapshot of its pen. Row taps connect or disconnect through the
 * weakly held manager, and the new state shows at a later reload. The details screen opened last
 * is kept in detailsController_ so that pen updates reach it too.
 */
#include "NWKestrelManager/NWScanController.h"

#include <algorithm>

#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWKestrelScreens.h"
#include "NWKestrelManager/NWScanDetailsController.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace kestrel {

namespace {
constexpr double kTitleBrightness = 0.95;
constexpr double kSpinnerX = 120;
}  // namespace

NWScanController::NWScanController(pf::TableViewStyle style) : pf::TableViewController(style) {
    setPreferredContentSize(screens::kPopoverContentSize);
}

// Needs the controller to be owned by a shared_ptr already, because sharedAs supplies the targets
// for the back button and the hidden gesture.
void NWScanController::loadView() {
    pf::TableViewController::loadView();
    const double width = view()->bounds().size.width;
    const double barHeight = pf::NavigationBar::kHeight;
    const bool sevenOrLater = screens::sevenOrLater();

    auto titleView = std::make_shared<pf::View>(pf::Rect{0, 0, width, barHeight});
    titleView->setBackgroundColor(pf::Color::white(kTitleBrightness));
    auto title = std::make_shared<pf::Label>(pf::Rect{10, -12, width, 24});
    title->setText(kTitle);
    title->setFont(pf::Font::systemFont(20));
    title->setBackgroundColor(pf::Color::clear());
    title->setTextColor(sevenOrLater ? kInactiveColor : pf::Color::white(1));
    titleView->addSubview(title);
    auto spinner = std::make_shared<pf::ActivityIndicatorView>(sevenOrLater ? pf::ActivityIndicatorViewStyle::Gray
                                                                            : pf::ActivityIndicatorViewStyle::White);
    // Places the spinner by its left edge: a spinner 20 points wide gets its centre at x 130 and
    // so starts at 120.
    spinner->setCenter({kSpinnerX + spinner->bounds().size.width / 2, barHeight / 2});
    spinner->startAnimating();
    titleView->addSubview(spinner);
    navigationItem().setTitleView(titleView);

    const auto self = sharedAs<NWScanController>();
    if (pf::Device::current().userInterfaceIdiom() == pf::UserInterfaceIdiom::Phone) {
        // The button holds the controller weakly. The controller's own navigation item keeps the
        // button, so a strong capture would be a cycle that keeps both alive.
        auto back = std::make_shared<pf::BarButtonItem>(
            pf::BarButtonSystemItem::Done, [weak = std::weak_ptr(self)](pf::BarButtonItem&) {
                if (const auto alive = weak.lock()) alive->doneButtonTouched();
            });
        back->setTitle(kBackTitle);
        navigationItem().setLeftBarButtonItem(back);
    }

    // Only built here, not added to the list's view; a host fetches it through locatorView().
    locatorView_ = std::make_shared<pf::View>(view()->bounds());
    locatorView_->setBackgroundColor(pf::Color::black().withAlpha(0.7));

    auto hidden = std::make_shared<pf::TapGestureRecognizer>();
    hidden->setNumberOfTapsRequired(kHiddenTaps);
    hidden->setNumberOfTouchesRequired(kHiddenFingers);
    hidden->addTarget(self, &NWScanController::tapped);
    tableView()->addGestureRecognizer(hidden);
}

// Applied at each appearance, because the details screen always shows the bar and the list has to
// restore its own setting on return. A change made while the list is visible waits for the next
// appearance.
void NWScanController::viewWillAppear(bool animated) {
    pf::TableViewController::viewWillAppear(animated);
    if (const auto navigation = navigationController()) navigation->setNavigationBarHidden(hidesNavigationBar_, false);
}

// An empty list also gives true, so the footer asks the user to wake a pen before any has been
// found.
bool NWScanController::shouldShowConnectionInstructions() const {
    for (const auto& pen : peripheralArray_) {
        const auto shown = pen->snapshot();
        if (shown.advertising || shown.connected) return false;
    }
    return true;
}

void NWScanController::doneButtonTouched() {
    if (const auto navigation = navigationController()) navigation->dismissViewController(true);
}

void NWScanController::tapped(pf::GestureRecognizer& recognizer) {
    // Acts on the end of the gesture only, so other state changes bring up no alert.
    if (recognizer.state() != pf::GestureRecognizerState::Ended) return;
    const std::string message = "BundleID: " + pf::Bundle::mainBundle()->bundleIdentifier() +
                                "\nBuild: " + std::to_string(buildNumber_.load());
    std::make_shared<pf::AlertView>(kBuildAlertTitle, message, std::weak_ptr<pf::AlertViewDelegate>{}, "OK")->show();
}

// Drops dead rows first, so that they neither match the new pen nor count towards kMaxRows. Then
// the pen either takes over the row with the same radio peripheral or is appended, after older
// rows have made room.
void NWScanController::kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral& peripheral) {
    // The engine forgets pens it only heard, a device can advertise under endless identifiers:
    // a row whose radio peripheral is gone can never connect again.
    std::erase_if(peripheralArray_, [](const Peripheral& pen) {
        // Bridged pens are exempt, as they may be listed without a radio peripheral of their own.
        return !pen->parentPeripheral() && !pen->snapshot().bridged;
    });
    const auto radio = peripheral->parentPeripheral();
    const auto same = std::find_if(peripheralArray_.begin(), peripheralArray_.end(), [&](const Peripheral& pen) {
        // The test for a null radio matters: without it, two bridged pens that both lack a radio
        // peripheral would count as the same pen and share a row.
        return radio && pen->parentPeripheral() == radio;
    });
    if (same != peripheralArray_.end()) {
        *same = peripheral;  // forgotten by the engine and heard again: the pen keeps its row
    } else {
        // Walks from the oldest row and stops as soon as there is room: at 256 rows it removes
        // one, and the new pen makes 256 again. Rows that are connected, being connected or
        // bridged are stepped over, so if all 256 are such, none goes and the list grows to 257.
        for (auto it = peripheralArray_.begin(); it != peripheralArray_.end() && peripheralArray_.size() >= kMaxRows;) {
            const auto shown = (*it)->snapshot();
            if (shown.connected || shown.beingConnected || shown.bridged) ++it;
            else it = peripheralArray_.erase(it);
        }
        peripheralArray_.push_back(peripheral);
    }
    reloadIfLoaded();
}

// The pens are shared objects, so nothing is copied here; both tables just read new snapshots. The
// details table is reloaded even after its screen was left, since detailsController_ still holds
// it.
void NWScanController::kestrelManagerDidUpdatePeripheral(const Manager&, const Peripheral&) {
    reloadIfLoaded();
    if (detailsController_ && detailsController_->isViewLoaded()) detailsController_->tableView()->reloadData();
}

// Pens can arrive before the list is ever shown. They are then only stored, and the table reads
// them from peripheralArray_ once it exists.
void NWScanController::reloadIfLoaded() {
    if (isViewLoaded()) tableView()->reloadData();
}

std::shared_ptr<pf::TableViewCell> NWScanController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                   pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Value1, kCellIdentifier);
    // A path outside the array gets the cell without any pen's data instead of reading past the
    // end.
    if (path.row < 0 || path.row >= int(peripheralArray_.size())) return cell;
    const auto pen = peripheralArray_[std::size_t(path.row)]->snapshot();
    cell->textLabel()->setText(pen.productName);

    // A radio link counts as connected only once discovery is complete: connected with discovery
    // still running shows "Connecting...". A bridged pen is judged by discovery alone, so it can
    // show "Connected" without a link of its own. Where both flags end up true, the connected
    // branch below wins.
    bool connected = pen.connected && pen.discoveryComplete;
    const bool connecting = !connected && (pen.connected || pen.beingConnected);
    if (pen.bridged) connected = pen.discoveryComplete;

    const auto detailButton = screens::sevenOrLater() ? pf::TableViewCellAccessoryType::DetailButton
                                                      : pf::TableViewCellAccessoryType::DetailDisclosureButton;
    // The cell may be a reused one, so accessory, texts and colours are set on every path below.
    cell->setAccessoryView(nullptr);
    if (connected) {
        cell->detailTextLabel()->setText(kConnected);
        cell->setAccessoryType(pen.bridged ? pf::TableViewCellAccessoryType::None : detailButton);
    } else {
        cell->detailTextLabel()->setText(connecting ? kConnecting : kNotConnected);
        cell->setAccessoryType(pen.locatable ? detailButton : pf::TableViewCellAccessoryType::None);
    }
    const bool active = connected || pen.advertising || connecting;
    cell->textLabel()->setTextColor(active ? pf::Color::black() : kInactiveColor);
    cell->detailTextLabel()->setTextColor(active ? kActiveDetailColor : kInactiveColor);
    return cell;
}

// The order of the tests decides the action. A tap on a pen that is still connecting calls it off,
// since beingConnected leads to disconnect. A bridged pen without a link is not connected from
// here; the tap just closes the list. If the manager is gone, the other taps do nothing.
void NWScanController::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    if (path.row < 0 || path.row >= int(peripheralArray_.size())) return;
    table.deselectRowAtIndexPath(path, true);
    // A copy of the pointer, so the pen outlives any change to peripheralArray_ during the manager
    // call.
    const auto pen = peripheralArray_[std::size_t(path.row)];
    const auto shown = pen->snapshot();
    const auto manager = kestrelManager_.lock();
    if (shown.connected || shown.beingConnected) {
        if (manager) manager->disconnectPeripheral(pen);
    } else if (shown.bridged) {
        if (const auto navigation = navigationController()) navigation->dismissViewController(true);
    } else if (manager) {
        manager->connectPeripheral(pen);
    }
}

void NWScanController::tableViewAccessoryButtonTappedForRowWithIndexPath(pf::TableView&, pf::IndexPath path) {
    if (path.row < 0 || path.row >= int(peripheralArray_.size())) return;
    const auto pen = peripheralArray_[std::size_t(path.row)];
    // A pen without a radio peripheral, such as a bridged one, gets no details screen.
    if (!pen->parentPeripheral()) return;
    // Each tap makes a new screen, which replaces the one held before. It takes the locate button
    // setting as it is now; later changes on the list do not reach it.
    auto details = std::make_shared<NWScanDetailsController>(pf::TableViewStyle::Grouped);
    details->setPeripheral(pen);
    details->setKestrelManager(kestrelManager_);
    details->setShouldShowLocatePenButton(shouldShowLocatePenButton_);
    detailsController_ = details;
    if (const auto navigation = navigationController()) navigation->pushViewController(details, true);
}

std::shared_ptr<pf::View> NWScanController::tableViewViewForFooterInSection(pf::TableView& table, int) {
    return screens::footerView(table.bounds().size.width, 50,
                               shouldShowConnectionInstructions() ? kWakeInstruction : kTapInstruction,
                               {.height = 50, .color = kInactiveColor, .fontSize = 14});
}

} // namespace kestrel
