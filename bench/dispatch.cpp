// Costs of handing work to a queue and hearing back: a serial queue's round trip, and a
// round trip through the main queue from a worker.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"

namespace {

void BM_SerialQueueRoundTrip(benchmark::State& state) {
    auto queue = pf::DispatchQueue::create("bench.serial");
    pf::DispatchSemaphore done;
    std::int64_t ran = 0;
    for (auto _ : state) {
        queue->async([&] {
            ++ran;
            done.signal();
        });
        done.wait();
    }
    state.SetItemsProcessed(ran);
}
BENCHMARK(BM_SerialQueueRoundTrip);

// A worker hands a call to the main queue, whose block answers back on the worker's queue;
// the main thread runs its loop for the middle hop.
void BM_MainQueueRoundTrip(benchmark::State& state) {
    auto queue = pf::DispatchQueue::create("bench.to-main");
    auto& loop = pf::RunLoop::main();
    pf::DispatchSemaphore back;
    std::int64_t ran = 0;
    for (auto _ : state) {
        queue->async([&] {
            pf::DispatchQueue::main()->async([&] {
                ++ran;
                queue->async([&] { back.signal(); });
            });
        });
        while (!loop.runOnce(std::chrono::seconds(1))) {
        }
        back.wait();
    }
    state.SetItemsProcessed(ran);
}
BENCHMARK(BM_MainQueueRoundTrip);

} // namespace
