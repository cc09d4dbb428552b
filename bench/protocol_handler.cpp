// Cost of building pointer-move records through the protocol handler, per record, into a
// sender that only counts bytes; beside it the same records through the printf-style route
// (formatC and Utils::getCommandString) that the handler's hot path avoids.
#include <array>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "platform/values/Text.h"

namespace {

constexpr int kRecords = 100000;

class CountingSender final : public trevlin::RecordSender {
public:
    void sendData(const std::string& record) override { bytes += record.size(); }
    void sendRealtimeData(const std::string& record) override { bytes += record.size(); }
    std::size_t bytes = 0;
};

// Touch deltas as a trackpad produces them: small, signed, fractional.
std::array<float, 256> makeDeltas() {
    std::array<float, 256> deltas{};
    for (std::size_t i = 0; i < deltas.size(); ++i) deltas[i] = static_cast<float>(static_cast<int>(i * 37 % 199) - 99) / 7.0f;
    return deltas;
}
const auto kDeltas = makeDeltas();

void perRecord(benchmark::State& state) {
    state.counters["per_record"] =
        benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SendMouseMove(benchmark::State& state) {
    auto sender = std::make_shared<CountingSender>();
    trevlin::CorvaneProtocolHandler handler;
    handler.setRecordSender(sender);
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            handler.sendMouseMoveX(kDeltas[i & 255], kDeltas[(i + 7) & 255], false, "CTRL");
        }
    }
    benchmark::DoNotOptimize(sender->bytes);
    perRecord(state);
}

void BM_PrintfStyleMove(benchmark::State& state) {
    CountingSender sender;
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            sender.sendRealtimeData(trevlin::Utils::getCommandString({
                "MOVE",
                pf::formatC("%0.2f", kDeltas[i & 255]),
                pf::formatC("%0.2f", kDeltas[(i + 7) & 255]),
                pf::formatC("%d", 0),
                "CTRL",
            }));
        }
    }
    benchmark::DoNotOptimize(sender.bytes);
    perRecord(state);
}

} // namespace

BENCHMARK(BM_SendMouseMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintfStyleMove)->Unit(benchmark::kMillisecond);
