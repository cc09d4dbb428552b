// libFuzzer entry for the Bluetooth LE link's reassembly of what the computer writes: the
// same bytes written in one request and in the requests the input's seed chooses (several
// per batch now and then) must give the same records and the same computer name.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/BluetoothLELink.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Log.h"
#include "tests/fuzz/Splits.h"

namespace {

using trevlin::BluetoothLELink;

// The link only hands write requests on; the manager behind them does nothing here.
class QuietManager final : public pf::PeripheralManager {
public:
    pf::ManagerState state() const override { return pf::ManagerState::PoweredOn; }
    void addService(const std::shared_ptr<pf::GattService>&) override {}
    void removeService(const std::shared_ptr<pf::GattService>&) override {}
    void removeAllServices() override {}
    void startAdvertising(const pf::AdvertisementData&) override {}
    void stopAdvertising() override {}
    bool isAdvertising() const override { return false; }
    bool updateValue(const pf::Data&, const std::shared_ptr<pf::GattCharacteristic>&,
                     const std::vector<pf::BluetoothCentral>&) override {
        return true;
    }
    void respond(const pf::AttRequest&, pf::AttError) override {}
    void setDesiredConnectionLatency(pf::ConnectionLatency, const pf::BluetoothCentral&) override {}
};

class NoRadio final : public pf::Bluetooth {
public:
    std::shared_ptr<pf::PeripheralManager> makePeripheralManager(std::weak_ptr<pf::PeripheralManagerDelegate>,
                                                                 pf::Executor) override {
        return std::make_shared<QuietManager>();
    }
    std::shared_ptr<pf::CentralManager> makeCentralManager(std::weak_ptr<pf::CentralManagerDelegate>, pf::Executor,
                                                           pf::CentralManagerOptions) override {
        return nullptr;
    }
};

struct Received final : trevlin::BluetoothConnectivityDelegate {
    std::vector<std::string> records;
    void bluetoothConnectivityUpdatedState(bool) override {}
    void bluetoothFailedToConnect() override {}
    void bluetoothUnavailable() override {}
    void bluetoothUpdatedSubscribers() override {}
    void bluetoothGotMessage(const std::string& record) override { records.push_back(record); }
};

std::pair<std::vector<std::string>, std::string> receive(const std::vector<std::span<const std::uint8_t>>& pieces) {
    auto link = BluetoothLELink::create(std::make_shared<NoRadio>(), pf::executorFor(pf::RunLoop::main()));
    auto received = std::make_shared<Received>();
    link->setDelegate(received);
    QuietManager manager;
    std::vector<pf::AttRequest> batch;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pf::AttRequest request;
        request.value.assign(pieces[i].begin(), pieces[i].end());
        batch.push_back(std::move(request));
        // A piece's first byte decides whether the batch goes now: batches of one to many.
        if (i + 1 == pieces.size() || pieces[i].empty() || pieces[i][0] % 3 != 0) {
            link->peripheralManagerDidReceiveWriteRequests(manager, batch);
            batch.clear();
        }
    }
    return {received->records, link->getServerName()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (pf::Log::setSink([](pf::LogLevel, const std::string&) {}), true);
    (void)quiet;
    const fuzz::SplitInput input = fuzz::splitInput(data, size);
    if (receive({input.stream}) != receive(input.pieces)) std::abort();
    return 0;
}
