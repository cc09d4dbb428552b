#include "NWKestrelManager/NWKestrelManager.h"

#include <mutex>

#include "platform/device/Device.h"

namespace kestrel {
namespace {
std::mutex instanceMutex;
std::shared_ptr<NWKestrelManager> instance;  // kept for the process's life
}  // namespace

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
    return manager;
}

std::shared_ptr<NWKestrelManager> NWKestrelManager::kestrelManagerWithDelegate(
    const std::shared_ptr<NWKestrelDelegate>& delegate, Environment environment) {
    std::shared_ptr<NWKestrelManager> manager;
    {
        std::lock_guard lock(instanceMutex);
        if (!instance) instance = make(std::move(environment));
        manager = instance;
    }
    if (delegate) manager->addDelegate(delegate);
    return manager;
}

std::shared_ptr<NWKestrelManager> NWKestrelManager::sharedKestrelManager() { return kestrelManagerWithDelegate(nullptr); }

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
        const auto pen = event.pen();
        event.setType(NWKestrelEventType::newTouch);
        event.setPressure(pen ? pen->lastPressure() : 0);
        event.setDiameter(pen ? pen->lastDiameter() : 0);
    });
}

std::optional<std::string> NWKestrelManager::uniqueIdentifierForPeripheral(const NWPeripheral& peripheral) {
    if (!peripheral.isConnected()) return std::nullopt;
    return peripheral.uniqueIdentifier();
}

void NWKestrelManager::sendTipUpMessageToPen() {
    for (const auto& pen : activePens()) connectionManager_->sendTipUpMessageToPen(pen);
}

} // namespace kestrel
