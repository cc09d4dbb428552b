#include "tests/support/RadioCentral.h"

#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf::test {


std::shared_ptr<RadioCentral> RadioCentral::create(const std::string& airPath, Layout layout) {
    auto computer = std::make_shared<RadioCentral>();
    computer->layout_ = std::move(layout);
    computer->device_ = pf::AirBluetooth::create(airPath);
    computer->central_ = computer->device_->makeCentralManager(computer, pf::executorFor(pf::RunLoop::main()));
    return computer;
}

void RadioCentral::centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p,
                                                        const pf::AdvertisementData&, int) {
    if (!phone_) phone_ = p;
}

bool RadioCentral::connect(bool paired) {
    // An unpaired computer also declines the pairing a refused request would start.
    device_->setPairingAccepted(paired);
    if (!pumpUntil([&] { return central_->state() == pf::ManagerState::PoweredOn; })) return false;
    central_->scanForPeripherals({pf::BluetoothUuid(layout_.service)});
    if (!pumpUntil([&] { return phone_ != nullptr; })) return false;
    central_->stopScan();
    phone_->setDelegate(weak_from_this());
    central_->connect(phone_);
    if (!pumpUntil([&] { return phone_->state() == pf::PeripheralState::Connected; })) return false;
    const auto self = std::static_pointer_cast<pf::AirCentralManager>(central_)->identifier();
    if (paired && !device_->setPaired(self, phone_->identifier(), true)) return false;
    discovered_ = 0;
    phone_->discoverServices({pf::BluetoothUuid(layout_.service)});
    if (!pumpUntil([&] { return discovered_ == 1; })) return false;
    phone_->discoverCharacteristics({}, phone_->services().front());
    return pumpUntil([&] { return discovered_ == 2; });
}

void RadioCentral::disconnect() { central_->cancelPeripheralConnection(phone_); }

std::shared_ptr<pf::GattCharacteristic> RadioCentral::characteristic(const std::string& uuid) const {
    return phone_->services().front()->characteristic(pf::BluetoothUuid(uuid));
}

bool RadioCentral::subscribe(bool on) {
    const int before = notifyStates_;
    subscribeError.reset();
    phone_->setNotifyValue(on, characteristic(layout_.notify));
    return pumpUntil([&] { return notifyStates_ > before; }) && !subscribeError;
}

void RadioCentral::write(const std::vector<std::string>& pieces) {
    const auto c = characteristic(layout_.write);
    for (const auto& piece : pieces) phone_->writeValue(pf::dataFromString(piece), c, pf::WriteType::WithoutResponse);
}

std::optional<std::int64_t> RadioCentral::readNotifyCharacteristic() {
    reading_ = true;
    readError_.reset();
    phone_->readValue(characteristic(layout_.notify));
    if (!pumpUntil([&] { return !reading_; })) return std::nullopt;
    return readError_.value_or(0);
}

void RadioCentral::peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& c,
                                             const std::optional<pf::Error>& e) {
    if (reading_) {
        reading_ = false;
        readError_ = e ? e->code() : 0;
        return;
    }
    if (!c->value()) return;
    notified.append(c->value()->begin(), c->value()->end());
    pieceSizes.push_back(c->value()->size());
}

void RadioCentral::peripheralDidWriteValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& c,
                                            const std::optional<pf::Error>& e) {
    if (e) writeErrors.push_back(c->uuid().string() + "!" + std::to_string(e->code()));
}

void RadioCentral::peripheralDidUpdateNotificationState(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                                         const std::optional<pf::Error>& e) {
    if (e) subscribeError = e->code();
    ++notifyStates_;
}

bool RadioCentral::waitForRecords(std::size_t count) {
    return pumpUntil([&] { return records().size() >= count; });
}

std::vector<std::string> RadioCentral::records() const {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (auto end = notified.find('\x04'); end != std::string::npos; end = notified.find('\x04', at)) {
        out.push_back(notified.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

} // namespace pf::test
