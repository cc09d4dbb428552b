#pragma once
// A pen's radio for the kit's screens: its name, whether it is connected and its signal
// strength are whatever the test last set; it counts strength readings and does nothing else
// but call `onStateAsked`, when set, each time its state is asked.

#include <functional>
#include <string>
#include <vector>

#include "platform/bluetooth/CentralManager.h"

namespace kestrel::test {

class FakePenRadio final : public pf::Peripheral {
public:
    std::string identifier() const override { return "00000000-0000-4000-8000-00000000AA01"; }
    std::string name() const override { return radioName; }
    pf::PeripheralState state() const override {
        if (onStateAsked) onStateAsked();
        return connected ? pf::PeripheralState::Connected : pf::PeripheralState::Disconnected;
    }
    int rssi() const override { return strength; }
    void setDelegate(std::weak_ptr<pf::PeripheralDelegate>) override {}
    void discoverServices(const std::vector<pf::BluetoothUuid>&) override {}
    void discoverCharacteristics(const std::vector<pf::BluetoothUuid>&, const std::shared_ptr<pf::GattService>&) override {}
    void discoverDescriptors(const std::shared_ptr<pf::GattCharacteristic>&) override {}
    std::vector<std::shared_ptr<pf::GattService>> services() const override { return {}; }
    void readValue(const std::shared_ptr<pf::GattCharacteristic>&) override {}
    void readDescriptor(const std::shared_ptr<pf::GattCharacteristic>&, const pf::BluetoothUuid&) override {}
    void writeValue(const pf::Data&, const std::shared_ptr<pf::GattCharacteristic>&, pf::WriteType) override {}
    std::size_t maximumWriteValueLength(pf::WriteType) const override { return 20; }
    void setNotifyValue(bool, const std::shared_ptr<pf::GattCharacteristic>&) override {}
    void readRSSI() override { ++reads; }

    std::string radioName = "Kestrel";
    bool connected = true;
    int strength = -70;
    int reads = 0;
    std::function<void()> onStateAsked;
};

} // namespace kestrel::test
