#pragma once
// The kit's entry point: the host creates it with itself as delegate and from then on hears
// of pens and touches through NWKestrelDelegate (on the main queue, in the order sent), and
// asks it how a touch was classified. It owns the engine and the delegate fan-out.
//
// One manager a process: a second engine would open a second central and fight the first
// for the same pens, so the shared manager and every manager made with a delegate are the
// same object (later delegates join the first). Public calls are made on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelMulticastDelegate.h"
#include "NWKestrelManager/NWKestrelPenConnectionManager.h"

namespace pf {
class NavigationController;
}

namespace kestrel {

class NWScanController;

class NWKestrelManager final : public std::enable_shared_from_this<NWKestrelManager> {
    struct Key {};

public:
    using Queue = std::shared_ptr<pf::DispatchQueue>;

    // What the engine is made with, the first time (defaults: the device's radio, the main
    // queue, the device's model).
    struct Environment {
        std::shared_ptr<pf::Bluetooth> bluetooth;
        Queue mainQueue;
        std::string deviceModel;
        int systemMajorVersion = 8;
    };

    static constexpr std::uint32_t kBuildNumber = NWKestrelPenConnectionManager::kBuildNumber;

    // The one manager, made on the first call with `environment`; `delegate` (when given)
    // is added with the main queue.
    static std::shared_ptr<NWKestrelManager> kestrelManagerWithDelegate(const std::shared_ptr<NWKestrelDelegate>& delegate,
                                                                       Environment environment);
    static std::shared_ptr<NWKestrelManager> kestrelManagerWithDelegate(
        const std::shared_ptr<NWKestrelDelegate>& delegate) {
        return kestrelManagerWithDelegate(delegate, Environment{});
    }
    static std::shared_ptr<NWKestrelManager> sharedKestrelManager();
    explicit NWKestrelManager(Key) {}

    // --- delegates ---
    void addDelegate(const std::shared_ptr<NWKestrelDelegate>& delegate) { addDelegate(delegate, mainQueue_); }
    void addDelegate(const std::shared_ptr<NWKestrelDelegate>& delegate, const Queue& queue) {
        multicastDelegate_->addDelegate(delegate, queue);
    }
    void removeDelegate(const NWKestrelDelegate* delegate, const Queue& queue = nullptr) {
        multicastDelegate_->removeDelegate(delegate, queue);
    }
    void removeAllDelegates() { multicastDelegate_->removeAllDelegates(); }
    const std::shared_ptr<NWKestrelMulticastDelegate>& multicastDelegate() const { return multicastDelegate_; }
    const std::shared_ptr<NWKestrelPenConnectionManager>& connectionManager() const { return connectionManager_; }
    std::uint32_t buildNumber() const { return kBuildNumber; }

    // --- touches ---
    int typeForTouch(const std::shared_ptr<pf::Touch>& touch) const;
    bool touchIsPen(const std::shared_ptr<pf::Touch>& touch) const { return typeForTouch(touch) > NWTouchType::finger; }
    float pressureForTouch(const std::shared_ptr<pf::Touch>& touch) const;
    // The touch's event, refreshed from its pen; nothing for a touch the kit has not seen.
    std::shared_ptr<NWKestrelEvent> kestrelEventForTouch(const std::shared_ptr<pf::Touch>& touch) const;

    // --- pens and peripherals ---
    std::vector<std::shared_ptr<NWKestrelPen>> activePens() const { return connectionManager_->activePens(); }
    bool oneOrMorePensAreConnected() const { return !activePens().empty(); }
    void setPressureResponse(int response, const std::shared_ptr<NWKestrelPen>& pen) { pen->setPressureResponse(response); }
    // Starts connecting the pen's peripheral, on the engine queue; nothing for a pen whose
    // peripheral has no radio peripheral (the bridge's). The outcome arrives as
    // kestrelManagerWillConnectPen and kestrelManagerDidConnectPen.
    void connectKestrelPen(const std::shared_ptr<NWKestrelPen>& pen);
    void disconnectKestrelPen(const std::shared_ptr<NWKestrelPen>& pen);
    std::vector<std::shared_ptr<NWPeripheral>> arrayOfDiscoveredPeripherals() const;
    // The central's state as last reported.
    int bluetoothState() const { return connectionManager_->managerState(); }
    // Scanning allowed and started; stopScanning forbids and stops it.
    void startScan();
    void stopScanning();
    void shouldEnableBackgroundBluetoothMode(bool enable) { connectionManager_->setIsBackgroundRunningEnabled(enable); }
    bool initiatePairing() const { return connectionManager_->initiatePairing(); }
    void setInitiatePairing(bool v) { connectionManager_->setInitiatePairing(v); }
    bool showConnectionPromptForNewPens() const { return connectionManager_->showConnectionPromptForNewPens(); }
    void setShowConnectionPromptForNewPens(bool v) { connectionManager_->setShowConnectionPromptForNewPens(v); }
    bool autoConnectToAnyNWPeripheral() const { return connectionManager_->autoconnectToAnyNWPeripheral(); }
    void setAutoConnectToAnyNWPeripheral(bool v) { connectionManager_->setAutoconnectToAnyNWPeripheral(v); }
    // The view's touches are classified (finger or pen) from now on; deregisterView ends that.
    void registerView(const std::shared_ptr<pf::View>& view) { connectionManager_->registerView(view); }
    void deregisterView(const std::shared_ptr<pf::View>& view) { connectionManager_->deregisterView(view); }
    // The pen's identifier while it is connected.
    static std::optional<std::string> uniqueIdentifierForPeripheral(const NWPeripheral& peripheral);
    void sendTipUpMessageToPen();
    // The LED of every active pen, or of one; a colour is grey and alpha, or red, green, blue
    // and alpha. The setters are fades of no time.
    using Color = std::vector<double>;
    void setLEDColor(const Color& color, double duration) { fadeToLEDColor(color, 0, duration); }
    void setLEDColor(const Color& color, const std::shared_ptr<NWKestrelPen>& pen, double duration) {
        fadeToLEDColor(color, pen, 0, duration);
    }
    void fadeToLEDColor(const Color& color, double fadeTime, double duration);
    void fadeToLEDColor(const Color& color, const std::shared_ptr<NWKestrelPen>& pen, double fadeTime, double duration);

    // --- the application's own record on a pen ---
    // A record is named "<team>.<bundle>"; each call waits its turn among the pen's data
    // operations and completes on the main queue (nothing happens for a null peripheral).
    // Without a team identifier (see bundleSeedID) the record is not touched and the
    // completion gets the keychain's error.
    using DataReadCompletion = NWPeripheral::DataReadCompletion;
    using DataWriteCompletion = NWPeripheral::DataWriteCompletion;
    void readApplicationDataOnPeripheral(const std::shared_ptr<NWPeripheral>& peripheral, DataReadCompletion completion);
    void readApplicationDataForBundleIdentifier(const std::string& bundleIdentifier,
                                                const std::shared_ptr<NWPeripheral>& peripheral,
                                                DataReadCompletion completion);
    void readApplicationDataForTeamID(const std::string& teamID, const std::string& bundleIdentifier,
                                      const std::shared_ptr<NWPeripheral>& peripheral, DataReadCompletion completion);
    // No data erases the record.
    void writeApplicationDataOnPeripheral(const std::optional<pf::Data>& data,
                                          const std::shared_ptr<NWPeripheral>& peripheral,
                                          DataWriteCompletion completion);
    void writeApplicationDataForBundleIdentifier(const std::optional<pf::Data>& data,
                                                 const std::string& bundleIdentifier,
                                                 const std::shared_ptr<NWPeripheral>& peripheral,
                                                 DataWriteCompletion completion);
    void writeApplicationDataForTeamID(const std::optional<pf::Data>& data, const std::string& teamID,
                                       const std::string& bundleIdentifier,
                                       const std::shared_ptr<NWPeripheral>& peripheral,
                                       DataWriteCompletion completion);
    static constexpr const char* kBundleSeedAccount = "bundleSeedID";
    // The application's team identifier: the text before the first "." of the access group
    // of its keychain item "bundleSeedID" (empty service), which is added when missing.
    // Nothing when the keychain fails otherwise, or the application has no access group.
    static std::optional<std::string> bundleSeedID(pf::Error* error = nullptr);

    // --- the pen bridge (main thread) ---
    void enablePenInputOverNetwork(bool enable) { connectionManager_->enablePenInputOverNetwork(enable); }
    bool enablePenInputOverNetworkIfIncompatiblePad() const { return enablePenInputOverNetworkIfIncompatiblePad_; }
    // NO stops the bridge; YES starts it, but only on a pad without Bluetooth LE.
    void setEnablePenInputOverNetworkIfIncompatiblePad(bool enable);

    // --- the scan list's requests (main thread; the pen work runs on the engine queue) ---
    void connectPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    // Also keeps a pen that connects by itself away until the application is active again.
    void disconnectPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void setEnableLocatorBeacon(bool enable, const std::shared_ptr<NWPeripheral>& peripheral);
    // Kept in the pen's known-peripheral record.
    void setEnableAutoconnect(bool enable, const std::shared_ptr<NWPeripheral>& peripheral);
    void showLocatePenButton(bool show);
    // The kit's list of pens, kept up to date from the start: as it is (navigation bar
    // shown), or in a navigation controller of its own with no bars, for a phone.
    std::shared_ptr<NWScanController> scanningViewController();
    std::shared_ptr<pf::NavigationController> scanningViewControllerForPhone();

private:
    static std::shared_ptr<NWKestrelManager> make(Environment environment);
    // Runs `work` on the engine queue while the engine lives; nothing for a null pen.
    void onEngine(const std::shared_ptr<NWPeripheral>& peripheral,
                  std::function<void(NWKestrelPenConnectionManager&, const std::shared_ptr<NWPeripheral>&)> work);

    Queue mainQueue_;
    std::shared_ptr<NWKestrelMulticastDelegate> multicastDelegate_;
    std::shared_ptr<NWKestrelPenConnectionManager> connectionManager_;
    std::shared_ptr<NWScanController> scanController_;  // a delegate from the start
    bool enablePenInputOverNetworkIfIncompatiblePad_ = false;
};

} // namespace kestrel
