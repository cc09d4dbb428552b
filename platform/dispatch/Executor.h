#pragma once
// Where a completion runs: any callable that takes a call and runs it later on its own
// thread or queue. Operations that complete asynchronously take one, so nothing starts a
// hidden thread to call back on (the caller chose the executor).

#include <functional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

using Executor = std::function<void(std::function<void()>)>;

// Runs calls on `loop`'s thread, in the order given. The loop must outlive the executor.
inline Executor executorFor(RunLoop& loop) {
    return [&loop](std::function<void()> fn) { loop.post(std::move(fn)); };
}

// Runs calls on `queue` (asynchronously, in the order given for a serial queue); the
// executor keeps the queue alive.
inline Executor executorFor(std::shared_ptr<DispatchQueue> queue) {
    return [queue = std::move(queue)](std::function<void()> fn) { queue->async(std::move(fn)); };
}

} // namespace pf
