#pragma once
// Finishing work that the dispatch pools dropped unrun as they stopped at exit: a write the
// caller was told was taken is made by the thread that drops it. The pools' stop may drop a
// serial queue's pending work on a pool worker at the end of that worker's own drain of the
// queue, where the thread still counts as the queue's and a sync onto it would throw. Such work
// waits until the thread ends (the stop joins its workers, so before the exit goes on) and runs
// there, where a sync onto the queue is allowed again.

#include <functional>

#include "platform/dispatch/DispatchQueue.h"

namespace faultline {

// Runs `finish` now, or, when the calling thread runs `queue`'s work, as the thread ends, after
// what it deferred before. `finish` takes the queue itself (by sync) where it needs it.
void flFinishDroppedWork(const pf::DispatchQueue& queue, std::function<void()> finish);

} // namespace faultline
