#pragma once
// NWScanController: the kit's own list of the pens it has found, one row per pen with its
// name and connection state under a "Scanning..." title. Tapping a row connects or
// disconnects the pen through the manager; a pen's detail button opens its details. The
// manager makes one list when it starts and adds it to its delegates, so the list follows
// every discovered and updated pen whether or not it is shown. A pen stays on it until the
// engine forgets it (its radio peripheral is gone) and, past kMaxRows, the oldest that is not
// linked, being connected or bridged goes.
//
// The manager is not owned; the list owns the details screen it opened last. Main thread
// only: the delegate messages arrive on the main queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelDelegate.h"
#include "platform/ui/TableViewController.h"
#include "platform/values/Color.h"

namespace pf {
class GestureRecognizer;
class Label;
}

namespace kestrel {

class NWScanDetailsController;

class NWScanController final : public pf::TableViewController, public NWKestrelDelegate {
public:
    static constexpr const char* kTitle = "Scanning...";
    static constexpr const char* kCellIdentifier = "Cell";
    static constexpr const char* kBackTitle = "Back";
    static constexpr const char* kConnected = "Connected";
    static constexpr const char* kConnecting = "Connecting...";
    static constexpr const char* kNotConnected = "Not Connected";
    static constexpr const char* kWakeInstruction = "Press the button on your pen to wake it from sleep.";
    static constexpr const char* kTapInstruction = "Tap pen name to connect or disconnect.";
    static constexpr const char* kBuildAlertTitle = "NWKestrelManager SDK";
    static constexpr double kFooterHeight = 80;
    static constexpr int kHiddenTaps = 20;
    static constexpr int kHiddenFingers = 3;
    static constexpr std::size_t kMaxRows = 256;
    static constexpr pf::Color kActiveDetailColor{0.22, 0.33, 0.53, 1};
    static constexpr pf::Color kInactiveColor = pf::Color::white(2.0 / 3);

    explicit NWScanController(pf::TableViewStyle style = pf::TableViewStyle::Plain);

    bool shouldShowLocatePenButton() const { return shouldShowLocatePenButton_; }
    void setShouldShowLocatePenButton(bool show) { shouldShowLocatePenButton_ = show; }
    bool hidesNavigationBar() const { return hidesNavigationBar_; }
    void setHidesNavigationBar(bool hides) { hidesNavigationBar_ = hides; }
    std::uint32_t buildNumber() const { return buildNumber_; }
    void setBuildNumber(std::uint32_t number) { buildNumber_ = number; }
    std::shared_ptr<NWKestrelManager> kestrelManager() const { return kestrelManager_.lock(); }
    void setKestrelManager(std::weak_ptr<NWKestrelManager> manager) { kestrelManager_ = std::move(manager); }
    const std::vector<std::shared_ptr<NWPeripheral>>& peripheralArray() const { return peripheralArray_; }
    const std::shared_ptr<NWScanDetailsController>& detailsController() const { return detailsController_; }
    // A dimming layer the size of the list, for a host that shows one over it.
    const std::shared_ptr<pf::View>& locatorView() const { return locatorView_; }

    // YES while no listed pen advertises or is connected.
    bool shouldShowConnectionInstructions() const;
    void doneButtonTouched();
    // The hidden gesture: the kit's build, once the twenty three-finger taps are done.
    void tapped(pf::GestureRecognizer& recognizer);

    void kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral& peripheral) override;
    void kestrelManagerDidUpdatePeripheral(const Manager&, const Peripheral& peripheral) override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override { return pf::InterfaceOrientationMaskAll; }
    bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation) override { return true; }

    int tableViewNumberOfRowsInSection(pf::TableView&, int) override { return int(peripheralArray_.size()); }
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(pf::TableView&, pf::IndexPath path) override;
    double tableViewHeightForFooterInSection(pf::TableView&, int) override { return kFooterHeight; }
    std::shared_ptr<pf::View> tableViewViewForFooterInSection(pf::TableView& table, int) override;

private:
    void reloadIfLoaded();

    bool shouldShowLocatePenButton_ = true;
    std::atomic<bool> hidesNavigationBar_{false};
    std::atomic<std::uint32_t> buildNumber_{0};
    std::weak_ptr<NWKestrelManager> kestrelManager_;
    std::vector<std::shared_ptr<NWPeripheral>> peripheralArray_;
    std::shared_ptr<NWScanDetailsController> detailsController_;
    std::shared_ptr<pf::View> locatorView_;
};

} // namespace kestrel
