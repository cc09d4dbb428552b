/*
 * Stands in for a pen that is already connected, so that a QuillStylus can be built on it without
 * a radio. The constructor builds one service holding one notifying characteristic, and services()
 * returns that tree from the start, with no discovery call needed first. Requests have empty
 * bodies and the delegate is dropped, so no callback follows from them; a test works through the
 * public shared objects instead.
 */
#pragma once
// A connected pen as the radio shows it after discovery: the pen service and its input
// characteristic, with nothing behind the requests. For feeding a pen's input directly.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "quill/QuillStylus.h"

namespace quill::test {

class ConnectedPeripheral final : public pf::Peripheral {
public:
    ConnectedPeripheral(std::string name, std::string identifier) : name_(std::move(name)), identifier_(std::move(identifier)) {
        input = std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid("2a5a"), pf::CharacteristicProperty::Notify,
                                                         std::nullopt, pf::AttributePermission::Readable);
        service = std::make_shared<pf::GattService>(pf::BluetoothUuid(kQuillPenService), true);
        // The service holds the same object as input, so a change made to input is seen through
        // services() too.
        service->setCharacteristics({input});
        discovered = {service};
    }
    std::string identifier() const override { return identifier_; }
    std::string name() const override { return name_; }
    pf::PeripheralState state() const override { return pf::PeripheralState::Connected; }
    int rssi() const override { return -50; }
    void setDelegate(std::weak_ptr<pf::PeripheralDelegate>) override {}
    void discoverServices(const std::vector<pf::BluetoothUuid>&) override {}
    void discoverCharacteristics(const std::vector<pf::BluetoothUuid>&, const std::shared_ptr<pf::GattService>&) override {}
    void discoverDescriptors(const std::shared_ptr<pf::GattCharacteristic>&) override {}
    // The list is a copy, but the services in it are shared with discovered.
    std::vector<std::shared_ptr<pf::GattService>> services() const override { return discovered; }
    void readValue(const std::shared_ptr<pf::GattCharacteristic>&) override {}
    void readDescriptor(const std::shared_ptr<pf::GattCharacteristic>&, const pf::BluetoothUuid&) override {}
    void writeValue(const pf::Data&, const std::shared_ptr<pf::GattCharacteristic>&, pf::WriteType) override {}
    // One limit whatever the write type: 50 bytes split by it make pieces of 20, 20 and 10.
    std::size_t maximumWriteValueLength(pf::WriteType) const override { return 20; }
    void setNotifyValue(bool, const std::shared_ptr<pf::GattCharacteristic>&) override {}
    void readRSSI() override {}

    std::shared_ptr<pf::GattCharacteristic> input;
    std::shared_ptr<pf::GattService> service;
    std::vector<std::shared_ptr<pf::GattService>> discovered;  // what a discovery finds: the pen's service

private:
    const std::string name_;
    const std::string identifier_;
};

}  // namespace quill::test
