#pragma once
// Tracks a set of outstanding tasks: enter() before each, leave() after it; async() does
// both around a block. notify() queues a block to run once the count is back to zero, and
// wait() blocks until then or until a time-out by the current pf::Clock.
//
// The group's state is shared with the blocks it tracks, so a block may leave after the
// DispatchGroup object is gone. All calls are thread-safe.

#include <functional>
#include <memory>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace pf {

class DispatchGroup final {
public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    // Throws pf::Exception when it does not match an enter().
    void leave();
    // Runs `block` on `queue` as a member of the group. Should the queue drop the block unrun
    // (work still queued when the pools stop at exit, or left on the main queue then), it
    // leaves the group all the same.
    void async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
    // Queues `block` on `queue` when the group is empty: now if it already is, else as soon
    // as the last member leaves.
    void notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
    // True when the group became empty within `timeout` seconds (kDispatchForever: no limit).
    bool wait(TimeInterval timeout = kDispatchForever);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace pf
