#pragma once
// Lets a fixture's engine go and waits until it is destroyed. A block on one of the engine's
// queues may hold it last (a weak reference locked for a timer, a debug message carrying it)
// and destroy it there; its destructor still uses the fixture's notification centres, which
// must outlive it.

#include <initializer_list>
#include <memory>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "tests/support/RunUntil.h"

namespace kestrel::test {

inline void releaseEngine(std::shared_ptr<NWKestrelPenConnectionManager>& engine,
                          std::initializer_list<std::shared_ptr<pf::DispatchQueue>> hostQueues) {
    const auto engineQueue = engine->queue();
    const std::weak_ptr<NWKestrelPenConnectionManager> gone = engine;
    engineQueue->sync([] {});
    engine.reset();
    EXPECT_TRUE(pf::test::pumpUntil([&] { return gone.expired(); }));
    // Whichever block dropped it last has finished destroying it once its queue is free.
    engineQueue->sync([] {});
    for (const auto& queue : hostQueues) queue->sync([] {});
}

}  // namespace kestrel::test
