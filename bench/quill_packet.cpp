// A pressure packet of a Quill pen: from the radio's delivery of the notification to the pen
// SDK's pen-data callback (parsing on the pen's own queue, then the pressure and contact
// messages to its link), against decoding the same packet's air frame in the same run.
// "allocs": heap allocations per packet on the delivering thread.
#include <atomic>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "platform/bluetooth/AirFrame.h"
#include "platform/bluetooth/CentralManager.h"
#include "quill/QuillStylus.h"

namespace {

using namespace quill;

// A connected JP pen as the radio shows it: the pen service and its input characteristic.
class BenchPeripheral final : public pf::Peripheral {
public:
    BenchPeripheral() {
        input = std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid("2a5a"), pf::CharacteristicProperty::Notify,
                                                         std::nullopt, pf::AttributePermission::Readable);
        service = std::make_shared<pf::GattService>(pf::BluetoothUuid(kQuillPenService), true);
        service->setCharacteristics({input});
    }
    std::string identifier() const override { return "00000000-0000-0000-0000-00000000B0B0"; }
    std::string name() const override { return "JP Bench"; }
    pf::PeripheralState state() const override { return pf::PeripheralState::Connected; }
    int rssi() const override { return -50; }
    void setDelegate(std::weak_ptr<pf::PeripheralDelegate>) override {}
    void discoverServices(const std::vector<pf::BluetoothUuid>&) override {}
    void discoverCharacteristics(const std::vector<pf::BluetoothUuid>&, const std::shared_ptr<pf::GattService>&) override {}
    void discoverDescriptors(const std::shared_ptr<pf::GattCharacteristic>&) override {}
    std::vector<std::shared_ptr<pf::GattService>> services() const override { return {service}; }
    void readValue(const std::shared_ptr<pf::GattCharacteristic>&) override {}
    void readDescriptor(const std::shared_ptr<pf::GattCharacteristic>&, const pf::BluetoothUuid&) override {}
    void writeValue(const pf::Data&, const std::shared_ptr<pf::GattCharacteristic>&, pf::WriteType) override {}
    std::size_t maximumWriteValueLength(pf::WriteType) const override { return 20; }
    void setNotifyValue(bool, const std::shared_ptr<pf::GattCharacteristic>&) override {}
    void readRSSI() override {}

    std::shared_ptr<pf::GattCharacteristic> input;
    std::shared_ptr<pf::GattService> service;
};

class Counter final : public QuillStylusDelegate {
public:
    void quillStylusPressureUpdate(QuillStylus&, std::uint32_t) override { delivered.fetch_add(1, std::memory_order_release); }
    std::atomic<std::uint64_t> delivered{0};
};

void packetToCallback(benchmark::State& state) {
    const auto bt = pf::DispatchQueue::create("bench.quill.bluetooth");
    const auto peripheral = std::make_shared<BenchPeripheral>();
    const auto stylus = QuillStylus::stylusForPeripheral(peripheral, bt);
    const auto counter = std::make_shared<Counter>();
    stylus->setStylusDelegate(counter);
    stylus->setState(QuillStylus::Connected);
    bt->sync([&] { stylus->peripheralDidDiscoverCharacteristics(*peripheral, peripheral->service, std::nullopt); });
    stylus->setState(QuillStylus::InUse);
    stylus->dataParser().setPressureCalibrator(std::make_shared<QuillDualCalibrationPointPressureCalibrator>(0x1234));

    // Alternate two pressures, so that every packet is a change the link hears of.
    const pf::Data packets[2] = {{0x40, 0x00, 0, 0, 0, 0, 0, 0}, {0x60, 0x00, 0, 0, 0, 0, 0, 0}};
    pf::air::Items items = {"NOTIFY", "AA:BB:CC:DD:EE:FF", "-50", "1",
                            std::string(kQuillPenService) + "#1", "2A5A", std::string(8, '\0')};
    std::string frame;
    pf::air::encodeFrame(items, frame);

    bench::Figures figures;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto refStart = bench::Steady::now();
        auto decoded = pf::air::decodeBody(frame.data() + 4, frame.size() - 4);
        auto received = pf::air::frameFromItems(std::move(*decoded));
        benchmark::DoNotOptimize(received);
        figures.addReference(bench::Steady::now() - refStart);

        const auto start = bench::Steady::now();
        {
            bench::CountedScope counted;
            const std::uint64_t before = bench::tAllocations;
            bt->sync([&] {
                peripheral->input->setValue(packets[sent % 2]);
                stylus->peripheralDidUpdateValue(*peripheral, peripheral->input, std::nullopt);
            });
            figures.addAllocations(bench::tAllocations - before);
        }
        ++sent;
        while (counter->delivered.load(std::memory_order_acquire) < sent) {
        }
        figures.addOperation(bench::Steady::now() - start);
    }
    figures.report(state);
}

}  // namespace

BENCHMARK(packetToCallback)->Name("quill/pressure_packet")->Unit(benchmark::kMicrosecond);
