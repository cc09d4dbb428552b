// Costs of the main run loop's two hot paths: a posted call, and a crowd of timers firing.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

namespace {

void BM_PostAndRun(benchmark::State& state) {
    auto& loop = pf::RunLoop::main();
    std::int64_t ran = 0;
    for (auto _ : state) {
        loop.post([&] { ++ran; });
        loop.runOnce();
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(ran);
}
BENCHMARK(BM_PostAndRun);

// 10,000 one-shot timers spread over one second, all fired by advancing a manual clock.
void BM_Fire10000Timers(benchmark::State& state) {
    constexpr int kTimers = 10000;
    pf::ManualClock clock;
    std::int64_t fired = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<pf::Timer>> timers;
        timers.reserve(kTimers);
        for (int i = 0; i < kTimers; ++i) {
            timers.push_back(pf::Timer::scheduled(1.0 + i * 1e-4, false, [&](pf::Timer&) { ++fired; }));
        }
        state.ResumeTiming();
        clock.advance(2.0);
    }
    state.SetItemsProcessed(fired);
}
BENCHMARK(BM_Fire10000Timers)->Unit(benchmark::kMillisecond);

} // namespace
