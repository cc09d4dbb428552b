#pragma once
// Work that a queue runs without a block of its own: the node is the work, linked into the
// queue's pending list as it is, so posting it allocates nothing. The dispatch machinery's
// base for DispatchItem and for a serial queue's own drain; not meant for other callers.

namespace pf {
class DispatchQueue;
}

namespace pf::dispatch_internal {

class WorkNode {
public:
    WorkNode() = default;
    WorkNode(const WorkNode&) = delete;
    WorkNode& operator=(const WorkNode&) = delete;

    // Runs the work as the queue it was posted to (the worker of a global queue shows that
    // queue as current). The node may be posted again, or be gone, once run() has begun.
    void perform();
    // Drops the work unrun (its queue or pool is going away).
    virtual void discard() = 0;

    // The global queue the node was submitted to; null when a serial queue's drain runs it.
    DispatchQueue* via = nullptr;

protected:
    ~WorkNode() = default;
    virtual void run() = 0;
};

} // namespace pf::dispatch_internal
