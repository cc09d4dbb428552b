// A tip-and-pressure notification of a Kestrel pen: from the radio's delivery of the pen's
// type/value frames to the delegate's pen events (the engine decodes, updates the pen, and the
// fan-out delivers on the delegate's queue), against decoding the same notification's air
// frame in the same run. The pen is a simulated one on the air, connected by the engine.
// "allocs": heap allocations per notification on the engine's queue; "allocs_all": in the whole
// program from the engine's call to the delegate's event (both queues, and whatever else ran
// meanwhile, such as the pen's advertisements that the scanning engine hears).
#include <atomic>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "bench/BenchSupport.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirFrame.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace {

using namespace kestrel;

class Counter final : public NWKestrelDelegate {
public:
    void kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral& p) override {
        std::atomic_store(&peripheral, p);
    }
    void kestrelManagerWillConnectPen(const Manager&, const Pen&) override { pens.fetch_add(1); }
    void kestrelManagerDidChangePressureForPen(const Manager&, const Event&, const Pen&) override {
        delivered.fetch_add(1, std::memory_order_release);
    }
    std::shared_ptr<NWPeripheral> peripheral;
    std::atomic<int> pens{0};
    std::atomic<std::uint64_t> delivered{0};
};

void notificationToPenEvent(benchmark::State& state) {
    pf::test::TempHome home;
    pf::test::AirProcess air;
    pf::test::PenSim sim(pf::test::PenSim::Options{.airPath = air.path(), .kind = "kestrel"});
    const auto fanOut = std::make_shared<NWKestrelMulticastDelegate>();
    const auto counter = std::make_shared<Counter>();
    fanOut->addDelegate(counter, pf::DispatchQueue::create("bench.kestrel.delegate"));
    const auto engine = NWKestrelPenConnectionManager::create({.delegate = fanOut,
                                                               .kestrelManager = {},
                                                               .bluetooth = pf::AirBluetooth::create(air.path()),
                                                               .mainQueue = pf::DispatchQueue::create("bench.kestrel.main"),
                                                               .deviceModel = "iPad2,5"});
    if (!pf::test::pumpUntil([&] { return std::atomic_load(&counter->peripheral) != nullptr; })) {
        state.SkipWithError("the pen was not heard");
        return;
    }
    const auto record = std::atomic_load(&counter->peripheral);
    engine->queue()->sync([&] { engine->connectNWPeripheral(record); });
    if (!pf::test::pumpUntil([&] { return counter->pens.load() > 0; })) {
        state.SkipWithError("the pen did not connect");
        return;
    }
    std::shared_ptr<pf::GattService> service;
    engine->queue()->sync([&] { service = record->pens().front()->parentService(); });
    const pf::BluetoothUuid frames("0000AC8C-5FD4-11E1-9651-0002A5D5C51B");

    // Alternate two raw pressures, so that every notification changes the pen's pressure.
    const pf::Data tipDown{0x00, 0x01};
    const pf::Data pressures[2] = {{0x01, 0x00, 0x02}, {0x01, 0x00, 0x03}};
    pf::air::Items items = {"NOTIFY", sim.address(), "-50", "1", "0000AC70-5FD4-11E1-9651-0002A5D5C51B#1",
                            "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", std::string("\x01\x00\x02", 3)};
    std::string frame;
    pf::air::encodeFrame(items, frame);
    engine->queue()->sync([&] { engine->didUpdateValueForCharacteristic(frames, tipDown, service, record); });

    bench::Figures figures;
    std::uint64_t sent = counter->delivered.load();
    std::uint64_t allAllocations = 0;
    for (auto _ : state) {
        const auto refStart = bench::Steady::now();
        auto decoded = pf::air::decodeBody(frame.data() + 4, frame.size() - 4);
        auto received = pf::air::frameFromItems(std::move(*decoded));
        benchmark::DoNotOptimize(received);
        figures.addReference(bench::Steady::now() - refStart);

        const auto start = bench::Steady::now();
        std::uint64_t allBefore = 0;
        engine->queue()->sync([&] {
            allBefore = bench::gAllAllocations.load();
            bench::gCountingAll.store(true);  // the bench's own hop onto the queue left out
            bench::CountedScope counted;
            const std::uint64_t before = bench::tAllocations;
            engine->didUpdateValueForCharacteristic(frames, pressures[sent % 2], service, record);
            figures.addAllocations(bench::tAllocations - before);
        });
        ++sent;
        while (counter->delivered.load(std::memory_order_acquire) < sent) {
        }
        figures.addOperation(bench::Steady::now() - start);
        bench::gCountingAll.store(false);
        allAllocations += bench::gAllAllocations.load() - allBefore;
    }
    figures.report(state);
    if (state.iterations() > 0)
        state.counters["allocs_all"] = static_cast<double>(allAllocations) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(notificationToPenEvent)->Name("kestrel/pressure_notification")->Unit(benchmark::kMicrosecond);
