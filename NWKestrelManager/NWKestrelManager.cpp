/*
 * Puts one process-wide front before the pen engine. Commands such as scanning, connecting and LED
 * fades become blocks on the engine's queue that hold the engine weakly, and news comes back
 * through the multicast delegate, where the built-in scan screen listens beside the host. Touch
 * queries go straight to the engine's classifier, while reads of peripherals wait for the queue
 * that owns them. Application records are named by a team identifier taken from the keychain
 * access group, then read or written in turn with the pen's other operations, with the result
 * going to a completion.
 */
#include "NWKestrelManager/NWKestrelManager.h"

#include <mutex>

#include "NWKestrelManager/NWScanController.h"
#include "platform/device/Device.h"
#include "platform/storage/Keychain.h"
#include "platform/ui/NavigationController.h"

namespace kestrel {
namespace {
// Guards the creation and the reading of the instance, so that two first callers on different
// threads cannot build two engines.
std::mutex instanceMutex;
std::shared_ptr<NWKestrelManager> instance;  // kept for the process's life
}  // namespace

// The order matters: the engine is built from the queue, the delegate fan-out and the manager
// itself, so these exist first. The manager must already be held by a shared pointer, because both
// the engine and the scan screen are given it.
std::shared_ptr<NWKestrelManager> NWKestrelManager::make(Environment environment) {
    auto manager = std::make_shared<NWKestrelManager>(Key{});
    manager->mainQueue_ = environment.mainQueue ? environment.mainQueue : pf::DispatchQueue::main();
    manager->multicastDelegate_ = std::make_shared<NWKestrelMulticastDelegate>();
    manager->connectionManager_ = NWKestrelPenConnectionManager::create({.delegate = manager->multicastDelegate_,
                                                                         .kestrelManager = manager,
                                                                         .bluetooth = environment.bluetooth,
                                                                         .mainQueue = manager->mainQueue_,
                                                                         .deviceModel = environment.deviceModel,
                                                                         .systemMajorVersion =
                                                                             environment.systemMajorVersion});
    manager->scanController_ = std::make_shared<NWScanController>(pf::TableViewStyle::Plain);
    manager->scanController_->setKestrelManager(manager);
    manager->scanController_->setBuildNumber(kBuildNumber);
    // The scan screen gets its news the same way as a host delegate, so it needs no path of its
    // own into the engine.
    manager->addDelegate(manager->scanController_);
    return manager;
}

// The environment counts only in the call that creates the instance; later calls get the existing
// manager and their environment is ignored. A null delegate adds nothing.
std::shared_ptr<NWKestrelManager> NWKestrelManager::kestrelManagerWithDelegate(
    const std::shared_ptr<NWKestrelDelegate>& delegate, Environment environment) {
    std::shared_ptr<NWKestrelManager> manager;
    {
        std::lock_guard lock(instanceMutex);
        if (!instance) instance = make(std::move(environment));
        manager = instance;
    }
    // Added after the lock is released, so the instance mutex is never held while the delegate
    // list is worked on.
    if (delegate) manager->addDelegate(delegate);
    return manager;
}

// If this is the first call, it creates the instance with the default environment, so a host that
// needs its own environment must call kestrelManagerWithDelegate before anything asks for the
// shared manager.
std::shared_ptr<NWKestrelManager> NWKestrelManager::sharedKestrelManager() { return kestrelManagerWithDelegate(nullptr); }

// Switching off always takes effect. Switching on starts network input only on a pad whose
// hardware lacks Bluetooth LE; on other devices just the wish is stored and network input stays as
// it was.
void NWKestrelManager::setEnablePenInputOverNetworkIfIncompatiblePad(bool enable) {
    enablePenInputOverNetworkIfIncompatiblePad_ = enable;
    if (!enable) enablePenInputOverNetwork(false);
    else if (pf::Device::current().userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad &&
             !connectionManager_->deviceSupportsBLE())
        enablePenInputOverNetwork(true);
}

int NWKestrelManager::typeForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    return connectionManager_->touchClassifier().penTypeForTouch(touch);
}

float NWKestrelManager::pressureForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    return connectionManager_->touchClassifier().pressureForTouch(touch);
}

std::shared_ptr<NWKestrelEvent> NWKestrelManager::kestrelEventForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    return connectionManager_->touchClassifier().kestrelEventForTouch(touch, [](NWKestrelEvent& event) {
        // The event refers to its pen weakly, so one strong reference is taken for both readings;
        // the pen cannot go away between them. A touch without a pen reads 0 for both.
        const auto pen = event.pen();
        event.setType(NWKestrelEventType::newTouch);
        event.setPressure(pen ? pen->lastPressure() : 0);
        event.setDiameter(pen ? pen->lastDiameter() : 0);
    });
}

// Answers nothing for a peripheral that is not connected. The connection check and the copy run in
// one step on the peripheral's queue, so a connection made meanwhile cannot change the identifier
// halfway through the copy.
std::optional<std::string> NWKestrelManager::uniqueIdentifierForPeripheral(const NWPeripheral& peripheral) {
    // The engine rewrites the identifier at every connection.
    std::optional<std::string> identifier;
    const auto copy = [&] {
        if (peripheral.isConnected()) identifier = peripheral.uniqueIdentifier();
    };
    const auto& queue = peripheral.queue();
    // Waiting on the queue the caller already runs on would never end, so there the copy is made
    // directly; the same goes for a peripheral without a queue.
    if (!queue || queue->isCurrent()) {
        copy();
    } else {
        queue->sync(copy);
    }
    return identifier;
}

void NWKestrelManager::sendTipUpMessageToPen() {
    for (const auto& pen : activePens()) connectionManager_->sendTipUpMessageToPen(pen);
}

void NWKestrelManager::fadeToLEDColor(const Color& color, double fadeTime, double duration) {
    for (const auto& pen : activePens()) fadeToLEDColor(color, pen, fadeTime, duration);
}

void NWKestrelManager::fadeToLEDColor(const Color& color, const std::shared_ptr<NWKestrelPen>& pen, double fadeTime,
                                      double duration) {
    // The pen is held strongly until the block has run, the engine only weakly: a fade still
    // queued when the engine goes is dropped and does not prolong its life.
    connectionManager_->queue()->async([engine = std::weak_ptr(connectionManager_), color, pen, fadeTime, duration] {
        if (const auto alive = engine.lock()) alive->fadeToLEDColor(color, pen, fadeTime, duration);
    });
}

void NWKestrelManager::startScan() {
    // Returns before the scan has begun; pens found by it are reported to the delegates.
    connectionManager_->queue()->async([engine = std::weak_ptr(connectionManager_)] {
        if (const auto alive = engine.lock()) alive->startScanning();
    });
}

void NWKestrelManager::stopScanning() {
    connectionManager_->queue()->async([engine = std::weak_ptr(connectionManager_)] {
        if (const auto alive = engine.lock()) alive->stopScanning();
    });
}

// The peripherals are the engine queue's.
std::vector<std::shared_ptr<NWPeripheral>> NWKestrelManager::arrayOfDiscoveredPeripherals() const {
    std::vector<std::shared_ptr<NWPeripheral>> out;
    // Blocks the caller until the list is copied, so it must not be called from the engine's own
    // queue. The copy holds the peripherals strongly, but their state still belongs to that queue.
    connectionManager_->queue()->sync([&] { out = connectionManager_->discoveredPeripherals(); });
    return out;
}

// Common path for work on one peripheral: runs it later on the engine's queue and ignores a null
// peripheral. The peripheral is kept alive until then.
void NWKestrelManager::onEngine(
    const std::shared_ptr<NWPeripheral>& peripheral,
    std::function<void(NWKestrelPenConnectionManager&, const std::shared_ptr<NWPeripheral>&)> work) {
    if (!peripheral) return;
    connectionManager_->queue()->async(
        [engine = std::weak_ptr(connectionManager_), peripheral, work = std::move(work)] {
            if (const auto alive = engine.lock()) work(*alive, peripheral);
            // Published after the work, so that the snapshot shows its effect; it is published
            // even when the engine is gone and the work was skipped.
            peripheral->publishSnapshot();
        });
}

// A pen without a peripheral, or whose peripheral has no parent peripheral, is ignored without an
// error; disconnecting follows the same rule.
void NWKestrelManager::connectKestrelPen(const std::shared_ptr<NWKestrelPen>& pen) {
    const auto peripheral = pen ? pen->peripheral() : nullptr;
    if (peripheral && peripheral->parentPeripheral()) connectPeripheral(peripheral);
}

void NWKestrelManager::disconnectKestrelPen(const std::shared_ptr<NWKestrelPen>& pen) {
    const auto peripheral = pen ? pen->peripheral() : nullptr;
    if (peripheral && peripheral->parentPeripheral()) disconnectPeripheral(peripheral);
}

void NWKestrelManager::connectPeripheral(const std::shared_ptr<NWPeripheral>& peripheral) {
    onEngine(peripheral, [](NWKestrelPenConnectionManager& engine, const auto& pen) { engine.connectNWPeripheral(pen); });
}

void NWKestrelManager::disconnectPeripheral(const std::shared_ptr<NWPeripheral>& peripheral) {
    onEngine(peripheral,
             [](NWKestrelPenConnectionManager& engine, const auto& pen) { engine.disconnectNWPeripheral(pen); });
}

// The engine itself is not needed here. The detour gives the change the engine's queue and a fresh
// snapshot afterwards, as for the autoconnect setting below.
void NWKestrelManager::setEnableLocatorBeacon(bool enable, const std::shared_ptr<NWPeripheral>& peripheral) {
    onEngine(peripheral, [enable](NWKestrelPenConnectionManager&, const auto& pen) { pen->setEnableLocatorBeacon(enable); });
}

void NWKestrelManager::setEnableAutoconnect(bool enable, const std::shared_ptr<NWPeripheral>& peripheral) {
    onEngine(peripheral, [enable](NWKestrelPenConnectionManager&, const auto& pen) { pen->setAutoconnectEnabled(enable); });
}

// --- the application's own record on a pen ---

std::optional<std::string> NWKestrelManager::bundleSeedID(pf::Error* error) {
    const auto group = pf::Keychain::applicationAccessGroup();
    if (!group) {
        if (error) *error = pf::Error(pf::Keychain::kErrorDomain, pf::Keychain::kItemNotFound);
        return std::nullopt;
    }
    // The item is only a probe that the keychain answers for this group; its contents are not
    // used, and the result comes from the group's name.
    pf::Keychain keychain(*group);
    pf::Error failure;
    if (!keychain.get("", kBundleSeedAccount, &failure)) {
        // The item is added only when the lookup failed because it does not exist. Any other
        // failure goes to the caller as it is, and a failed add reports through the same error
        // variable.
        const bool added = failure.domain() == pf::Keychain::kErrorDomain &&
                           failure.code() == pf::Keychain::kItemNotFound &&
                           keychain.set("", kBundleSeedAccount, {}, &failure);
        if (!added) {
            if (error) *error = failure;
            return std::nullopt;
        }
    }
    // The part before the first dot is the answer: ABCDE12345.com.example.app gives ABCDE12345. A
    // group without a dot is returned whole.
    return group->substr(0, group->find('.'));
}

namespace {

// Reading and writing both build the name here, so a record written for a team and bundle is found
// again under the same pair.
std::string recordIdentifier(const std::string& teamID, const std::string& bundleIdentifier) {
    return teamID + "." + bundleIdentifier;
}

// The operation waits for the pen's earlier ones; the record lives on its own queue.
void enqueueOnPeripheral(const std::shared_ptr<NWPeripheral>& peripheral, std::function<void(NWPeripheral&)> operation) {
    // With a null peripheral the operation is dropped, so its completion is not called.
    if (!peripheral) return;
    peripheral->queue()->async([peripheral, operation = std::move(operation)] {
        // The peripheral holds this block while it waits, so the block refers back weakly; a
        // strong reference would make the two keep each other alive.
        peripheral->enqueueDataOperationBlock([weak = std::weak_ptr(peripheral), operation] {
            if (const auto alive = weak.lock()) operation(*alive);
        });
    });
}

}  // namespace

void NWKestrelManager::readApplicationDataOnPeripheral(const std::shared_ptr<NWPeripheral>& peripheral,
                                                       DataReadCompletion completion) {
    readApplicationDataForBundleIdentifier(pf::Bundle::mainBundle()->bundleIdentifier(), peripheral,
                                           std::move(completion));
}

void NWKestrelManager::readApplicationDataForBundleIdentifier(const std::string& bundleIdentifier,
                                                              const std::shared_ptr<NWPeripheral>& peripheral,
                                                              DataReadCompletion completion) {
    pf::Error error;
    if (const auto team = bundleSeedID(&error)) {
        readApplicationDataForTeamID(*team, bundleIdentifier, peripheral, std::move(completion));
    } else if (peripheral && completion) {
        // A failed team lookup is reported later on the main queue, not from inside this call. A
        // null peripheral stays silent here too, matching the path where the lookup succeeds.
        mainQueue_->async([completion, error] { completion(std::nullopt, error); });
    }
}

// Takes the team as given and skips the keychain, so it also works where no access group can be
// read.
void NWKestrelManager::readApplicationDataForTeamID(const std::string& teamID, const std::string& bundleIdentifier,
                                                    const std::shared_ptr<NWPeripheral>& peripheral,
                                                    DataReadCompletion completion) {
    enqueueOnPeripheral(peripheral, [identifier = recordIdentifier(teamID, bundleIdentifier),
                                     completion = std::move(completion)](NWPeripheral& pen) {
        pen.readApplicationDataForIdentifier(identifier, completion);
    });
}

void NWKestrelManager::writeApplicationDataOnPeripheral(const std::optional<pf::Data>& data,
                                                        const std::shared_ptr<NWPeripheral>& peripheral,
                                                        DataWriteCompletion completion) {
    writeApplicationDataForBundleIdentifier(data, pf::Bundle::mainBundle()->bundleIdentifier(), peripheral,
                                            std::move(completion));
}

void NWKestrelManager::writeApplicationDataForBundleIdentifier(const std::optional<pf::Data>& data,
                                                               const std::string& bundleIdentifier,
                                                               const std::shared_ptr<NWPeripheral>& peripheral,
                                                               DataWriteCompletion completion) {
    pf::Error error;
    if (const auto team = bundleSeedID(&error)) {
        writeApplicationDataForTeamID(data, *team, bundleIdentifier, peripheral, std::move(completion));
    } else if (peripheral && completion) {
        // Same rule as for reading: the error arrives later on the main queue, and only if there
        // is a peripheral.
        mainQueue_->async([completion, error] { completion(error); });
    }
}

void NWKestrelManager::writeApplicationDataForTeamID(const std::optional<pf::Data>& data, const std::string& teamID,
                                                     const std::string& bundleIdentifier,
                                                     const std::shared_ptr<NWPeripheral>& peripheral,
                                                     DataWriteCompletion completion) {
    // The data is copied into the operation, so the caller may change or free its own while the
    // write waits its turn.
    enqueueOnPeripheral(peripheral, [data, identifier = recordIdentifier(teamID, bundleIdentifier),
                                     completion = std::move(completion)](NWPeripheral& pen) {
        pen.writeApplicationData(data, identifier, completion);
    });
}

void NWKestrelManager::showLocatePenButton(bool show) { scanController_->setShouldShowLocatePenButton(show); }

std::shared_ptr<NWScanController> NWKestrelManager::scanningViewController() {
    // One scan screen serves all callers, so the bar setting is put back at each request.
    scanController_->setHidesNavigationBar(false);
    return scanController_;
}

std::shared_ptr<pf::NavigationController> NWKestrelManager::scanningViewControllerForPhone() {
    // Each call wraps the same scan screen in a new navigation controller, so settings such as the
    // locate button carry over.
    auto navigation = std::make_shared<pf::NavigationController>(scanController_);
    navigation->setNavigationBarHidden(true, false);
    navigation->setToolbarHidden(true, false);
    return navigation;
}

} // namespace kestrel
