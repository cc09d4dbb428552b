// A pressure packet of a Quill pen: from the radio's delivery of the notification to the pen
// SDK's pen-data callback (parsing on the pen's own queue, then the pressure and contact
// messages to its link), against decoding the same packet's air frame in the same run.
// "allocs": heap allocations per packet in the radio queue's delivery call (the benchmark's own
// way onto that queue left out); "parse_allocs": those on the parsing queue's threads, from
// the end of one packet's callback to the end of the next one's on the same thread.
#include <atomic>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "platform/bluetooth/AirFrame.h"
#include "quill/QuillStylus.h"
#include "tests/quill/QuillConnectedPeripheral.h"

namespace {

using namespace quill;

class Counter final : public QuillStylusDelegate {
public:
    void quillStylusPressureUpdate(QuillStylus&, std::uint32_t) override {
        // A parsing thread counts from its first callback on; counting stays on for it.
        thread_local std::uint64_t counted = 0;
        bench::tCounting = true;
        parseAllocations.fetch_add(bench::tAllocations - counted, std::memory_order_relaxed);
        counted = bench::tAllocations;
        delivered.fetch_add(1, std::memory_order_release);
    }
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> parseAllocations{0};
};

void packetToCallback(benchmark::State& state) {
    const auto bt = pf::DispatchQueue::create("bench.quill.bluetooth");
    const auto peripheral = std::make_shared<quill::test::ConnectedPeripheral>("JP Bench", "00000000-0000-0000-0000-00000000B0B0");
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
        bt->sync([&] {
            peripheral->input->setValue(packets[sent % 2]);
            bench::CountedScope counted;
            const std::uint64_t before = bench::tAllocations;
            stylus->peripheralDidUpdateValue(*peripheral, peripheral->input, std::nullopt);
            figures.addAllocations(bench::tAllocations - before);
        });
        ++sent;
        while (counter->delivered.load(std::memory_order_acquire) < sent) {
        }
        figures.addOperation(bench::Steady::now() - start);
    }
    figures.report(state);
    // The first packets warm the parsing side up (threads, buffers): steady state is the rest.
    if (sent > 0) state.counters["parse_allocs"] = static_cast<double>(counter->parseAllocations) / sent;
}

}  // namespace

BENCHMARK(packetToCallback)->Name("quill/pressure_packet")->Unit(benchmark::kMicrosecond);
