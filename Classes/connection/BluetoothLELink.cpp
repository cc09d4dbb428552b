#include "Classes/connection/BluetoothLELink.h"

#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/values/Log.h"
#include "platform/values/LogText.h"
#include "platform/values/Text.h"

namespace trevlin {

using pf::LogLevel;

namespace {

// Output already taken by the radio is dropped from the front once it outweighs the rest.
constexpr std::size_t kCompactAfter = 4096;

} // namespace

std::shared_ptr<BluetoothLELink> BluetoothLELink::create(std::shared_ptr<pf::Bluetooth> radio, pf::Executor executor,
                                                         std::size_t maxRecordSize, std::size_t maxPending) {
    return std::make_shared<BluetoothLELink>(Key{}, std::move(radio), std::move(executor), maxRecordSize, maxPending);
}

BluetoothLELink::BluetoothLELink(Key, std::shared_ptr<pf::Bluetooth> radio, pf::Executor executor,
                                 std::size_t maxRecordSize, std::size_t maxPending)
    : radio_(std::move(radio)), executor_(std::move(executor)), maxRecordSize_(maxRecordSize),
      maxPending_(maxPending) {
    namespace P = pf::CharacteristicProperty;
    namespace A = pf::AttributePermission;
    BTcharacteristic_ = std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid(kNotifyCharacteristicUUID), P::Notify,
                                                                 std::nullopt, A::Readable | A::ReadEncryptionRequired);
    auto write = std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid(kWriteCharacteristicUUID),
                                                          P::WriteWithoutResponse, std::nullopt,
                                                          A::Writeable | A::WriteEncryptionRequired);
    BTService_ = std::make_shared<pf::GattService>(pf::BluetoothUuid(kServiceUUID), true);
    BTService_->setCharacteristics({BTcharacteristic_, write});
}

template <typename Fn>
void BluetoothLELink::tell(Fn fn) {
    if (auto delegate = delegate_.lock()) fn(*delegate);
}

void BluetoothLELink::startBluetooth() {
    if (!peripheralManager_) peripheralManager_ = radio_->makePeripheralManager(weak_from_this(), executor_);
    if (isBluetoothEnabled_) publish();
}

void BluetoothLELink::publish() {
    peripheralManager_->removeAllServices();
    peripheralManager_->addService(BTService_);
}

void BluetoothLELink::stopBluetooth() {
    hasSubscriber_ = false;
    if (peripheralManager_) {
        peripheralManager_->stopAdvertising();
        peripheralManager_->removeAllServices();
        peripheralManager_.reset();
    }
    didAddService_ = false;
    isPrimaryConnection_ = false;
    setConnected(false);
    forgetSubscriber();
    subscribed_.clear();
    writers_.clear();
    // A new manager reports its state afresh.
    isBluetoothEnabled_ = false;
}

void BluetoothLELink::forgetSubscriber() {
    serverName_.clear();
    outputBTData_.clear();
    sentOffset_ = 0;
    midRecord_ = false;
}

std::size_t BluetoothLELink::heldInputBytes() const {
    std::size_t held = 0;
    for (const auto& [id, writer] : writers_) held += writer.unended.size();
    return held;
}

void BluetoothLELink::sendMessage(const std::string& record) {
    if (pendingBytes() > 0 && pendingBytes() + record.size() + 1 > maxPending_) {
        pf::logf(LogLevel::Warning, "The computer stopped reading with %zu bytes waiting; dropping it",
                 pendingBytes());
        hasSubscriber_ = false;
        // It is still subscribed: the record it has the head of still ends, or it would take
        // the next record it reads for the rest of that one.
        std::string rest;
        if (midRecord_) {
            const auto end = outputBTData_.find(RecordFormat::kRecordEnd, sentOffset_);
            rest = outputBTData_.substr(sentOffset_, end - sentOffset_ + 1);
        }
        forgetSubscriber();
        outputBTData_ = std::move(rest);
        midRecord_ = !outputBTData_.empty();
        return;
    }
    outputBTData_ += record;
    outputBTData_.push_back(RecordFormat::kRecordEnd);
    sendBTData();
}

void BluetoothLELink::sendBTData() {
    if (!peripheralManager_) return;
    while (sentOffset_ < outputBTData_.size()) {
        const std::size_t size = std::min(kPieceSize, outputBTData_.size() - sentOffset_);
        const pf::Data piece(outputBTData_.begin() + static_cast<std::ptrdiff_t>(sentOffset_),
                             outputBTData_.begin() + static_cast<std::ptrdiff_t>(sentOffset_ + size));
        // A full transmit queue: the same piece goes again once the radio is ready.
        if (!peripheralManager_->updateValue(piece, BTcharacteristic_)) break;
        sentOffset_ += size;
        midRecord_ = piece.back() != RecordFormat::kRecordEnd;
    }
    if (sentOffset_ == outputBTData_.size()) {
        outputBTData_.clear();
        sentOffset_ = 0;
    } else if (sentOffset_ > kCompactAfter) {
        outputBTData_.erase(0, sentOffset_);
        sentOffset_ = 0;
    }
}

void BluetoothLELink::setPrimaryConnection(bool primary) {
    isPrimaryConnection_ = primary;
    sendMessage(Utils::getCommandString({kLinkRoleCommand, primary ? kPrimary : kSecondary}));
}

void BluetoothLELink::setConnected(bool connected) {
    tell([&](BluetoothConnectivityDelegate& d) { d.bluetoothConnectivityUpdatedState(connected); });
    isConnected_ = connected;
}

void BluetoothLELink::peripheralManagerDidUpdateState(pf::PeripheralManager& manager) {
    if (manager.state() == pf::ManagerState::PoweredOn) {
        publish();
        isBluetoothEnabled_ = true;
        return;
    }
    pf::logf(LogLevel::Info, "Bluetooth LE is %s", pf::managerStateName(manager.state()));
    isBluetoothEnabled_ = false;
    // The radio has dropped the computer and the published service with its power, also one
    // dropped before for not reading, with the rest of a record it had begun.
    didAddService_ = false;
    hasSubscriber_ = false;
    forgetSubscriber();
    subscribed_.clear();
    writers_.clear();
    tell([](BluetoothConnectivityDelegate& d) { d.bluetoothUnavailable(); });
}

void BluetoothLELink::peripheralManagerDidAddService(pf::PeripheralManager& manager,
                                                     const std::shared_ptr<pf::GattService>&,
                                                     const std::optional<pf::Error>& error) {
    if (error) {
        pf::logf(LogLevel::Error, "Error publishing service: %s", error->localizedDescription().c_str());
        tell([](BluetoothConnectivityDelegate& d) { d.bluetoothFailedToConnect(); });
        return;
    }
    if (manager.isAdvertising()) manager.stopAdvertising();
    manager.startAdvertising({"", {pf::BluetoothUuid(kServiceUUID)}, {}});
    didAddService_ = true;
}

void BluetoothLELink::peripheralManagerDidStartAdvertising(pf::PeripheralManager&,
                                                           const std::optional<pf::Error>& error) {
    if (!error) return;
    pf::logf(LogLevel::Error, "Error advertising: %s", error->localizedDescription().c_str());
    tell([](BluetoothConnectivityDelegate& d) { d.bluetoothFailedToConnect(); });
}

void BluetoothLELink::peripheralManagerDidSubscribe(pf::PeripheralManager& manager, const pf::BluetoothCentral& central,
                                                    const std::shared_ptr<pf::GattCharacteristic>&) {
    manager.setDesiredConnectionLatency(pf::ConnectionLatency::Low, central);
    manager.stopAdvertising();
    setConnected(true);
    subscribed_.insert(central.identifier);
    hasSubscriber_ = true;
    // A computer that named itself before subscribing is now the one on the link.
    if (const auto it = writers_.find(central.identifier); it != writers_.end() && !it->second.name.empty()) {
        serverName_ = it->second.name;
    }
    tell([](BluetoothConnectivityDelegate& d) { d.bluetoothUpdatedSubscribers(); });
}

void BluetoothLELink::peripheralManagerDidUnsubscribe(pf::PeripheralManager&, const pf::BluetoothCentral& central,
                                                      const std::shared_ptr<pf::GattCharacteristic>&) {
    subscribed_.erase(central.identifier);
    const auto gone = writers_.find(central.identifier);
    const bool hadName = gone != writers_.end() && !gone->second.name.empty() && gone->second.name == serverName_;
    // The record it is writing stays its own: only notifications end, and cutting it here
    // would hand its tail on as a record of its own. Its disconnection drops it.
    if (gone != writers_.end()) gone->second.name.clear();
    if (subscribed_.empty()) {
        hasSubscriber_ = false;
        forgetSubscriber();
        return;
    }
    // Another computer still reads what is queued, from where it is; the name shown is its own.
    if (!hadName) return;
    serverName_.clear();
    for (const auto& id : subscribed_) {
        if (const auto it = writers_.find(id); it != writers_.end() && !it->second.name.empty()) {
            serverName_ = it->second.name;
        }
    }
}

void BluetoothLELink::peripheralManagerDidDisconnect(pf::PeripheralManager&, const pf::BluetoothCentral& central) {
    // What it writes once back starts a record of its own.
    writers_.erase(central.identifier);
}

void BluetoothLELink::peripheralManagerIsReadyToUpdateSubscribers(pf::PeripheralManager&) {
    sendBTData();
    // Still subscribed and dropped for not reading: the radio moves again, and the computer
    // has taken all it was owed, so what follows starts at a record of its own.
    if (hasSubscriber_ || subscribed_.empty() || pendingBytes() > 0) return;
    hasSubscriber_ = true;
    tell([](BluetoothConnectivityDelegate& d) { d.bluetoothUpdatedSubscribers(); });
}

void BluetoothLELink::peripheralManagerDidReceiveWriteRequests(pf::PeripheralManager&,
                                                               const std::vector<pf::AttRequest>& requests) {
    pf::logf(LogLevel::Debug, "Bluetooth LE write of %zu requests", requests.size());
    for (const auto& request : requests) {
        const auto& id = request.central.identifier;
        // A computer dropped for not reading is still subscribed: writing, it shows it reads
        // again. The Client hears of it as of any subscriber, or what it held for one would
        // wait behind what it sends from now on.
        if (!hasSubscriber_ && subscribed_.contains(id)) {
            hasSubscriber_ = true;
            tell([](BluetoothConnectivityDelegate& d) { d.bluetoothUpdatedSubscribers(); });
        }
        receive(id, request.value);
    }
}

void BluetoothLELink::receive(const std::string& id, std::span<const std::uint8_t> bytes) {
    Writer& writer = writers_[id];
    const std::string_view fresh(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto first = fresh.find(RecordFormat::kRecordEnd);
    if (first == std::string_view::npos) {
        holdUnended(writer, fresh);
        return;
    }
    const auto last = fresh.rfind(RecordFormat::kRecordEnd);
    std::string complete;
    if (writer.skipping) {
        writer.skipping = false;
        complete.assign(fresh.substr(first + 1, last - first));
    } else {
        complete = std::move(writer.unended);
        complete.append(fresh.substr(0, last + 1));
    }
    writer.unended.clear();
    holdUnended(writer, fresh.substr(last + 1));
    processInput(id, complete);
}

void BluetoothLELink::holdUnended(Writer& writer, std::string_view bytes) {
    if (writer.skipping) return;
    writer.unended.append(bytes);
    if (writer.unended.size() <= maxRecordSize_) return;
    pf::logf(LogLevel::Warning, "Bluetooth LE record passed %zu bytes without an end; dropping it", maxRecordSize_);
    writer.unended.clear();
    writer.unended.shrink_to_fit();
    writer.skipping = true;
}

// `complete` is whole records, each ended by its 0x04.
void BluetoothLELink::processInput(const std::string& id, std::string_view complete) {
    std::size_t at = 0;
    while (at < complete.size()) {
        const auto end = complete.find(RecordFormat::kRecordEnd, at);
        const std::string record(complete.substr(at, end - at));
        at = end + 1;
        if (record.empty()) continue;
        if (!pf::isValidUtf8(record)) {
            pf::logf(LogLevel::Warning, "Dropping a Bluetooth LE record that is not UTF-8");
            continue;
        }
        const auto separator = record.find(RecordFormat::kFieldSeparator);
        if (record.substr(0, separator) != kServerNameCommand) {
            tell([&](BluetoothConnectivityDelegate& d) { d.bluetoothGotMessage(record); });
            continue;
        }
        pf::logf(LogLevel::Info, "GOT BT MESSAGE: %s", pf::printableForLog(record).c_str());
        if (separator == std::string::npos) continue;  // no name field: the name stays
        const auto nameEnd = record.find(RecordFormat::kFieldSeparator, separator + 1);
        const std::string name =
            record.substr(separator + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - separator - 1);
        // Looked up afresh: a record handed on before may have stopped the link.
        if (const auto it = writers_.find(id); it != writers_.end()) it->second.name = name;
        // One that never subscribed is not the computer on the link: its name waits for that.
        if (!subscribed_.contains(id)) continue;
        serverName_ = name;
        if (!serverName_.empty()) tell([](BluetoothConnectivityDelegate& d) { d.bluetoothUpdatedSubscribers(); });
    }
}

void BluetoothLELink::peripheralManagerDidReceiveReadRequest(pf::PeripheralManager& manager,
                                                             const pf::AttRequest& request) {
    manager.respond(request, pf::AttError::RequestNotSupported);
}

} // namespace trevlin
