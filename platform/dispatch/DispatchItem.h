#pragma once
// A block its owner posts to a queue again and again without allocating: made once with its
// block, the item is linked into the queue in place and keeps itself alive until it has run.
// Posting an item that is still pending does nothing: the run to come serves both posts, so
// the block takes all the work there is when it runs. The pending flag drops just before the
// block starts, so a post made while it runs brings one more run, and what a poster wrote
// before posting is visible to the block of the run that serves the post.
//
// Runs follow one another on a serial queue; posted to a concurrent queue, or to two queues,
// a new run may start while the last one is still going. Onto the main queue the main run
// loop's own post may still allocate. Held by shared_ptr; thread-safe.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchWorkNode.h"

namespace pf {

class DispatchItem final : public dispatch_internal::WorkNode, public std::enable_shared_from_this<DispatchItem> {
    struct Key {};

public:
    static std::shared_ptr<DispatchItem> create(std::function<void()> block);
    DispatchItem(Key, std::function<void()> block) : block_(std::move(block)) {}

    // Posted and not yet started.
    bool isPending() const { return pending_.load(std::memory_order_acquire); }

private:
    friend class DispatchQueue;

    // True when this post found the item idle and must link it; it then holds itself.
    bool claim();
    void run() override;
    void discard() override;

    const std::function<void()> block_;
    std::atomic<bool> pending_{false};
    std::shared_ptr<DispatchItem> keepAlive_;  // written by the claiming poster, taken by the run
};

} // namespace pf
