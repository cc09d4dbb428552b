#pragma once
// One object standing for any number of delegates: a list of (delegate, queue) pairs, each
// message re-sent to every delegate that implements its interface, asynchronously on that
// delegate's queue. Delegates are not owned; a node whose delegate has gone is pruned by the
// next message. The same delegate may be added more than once.
//
// Threads: not locked; NWKestrelMulticastDelegate serialises every call on one queue.

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestrel {

template <class Delegate>
class QueueMulticastDelegate final {
public:
    using Queue = std::shared_ptr<pf::DispatchQueue>;

    // Ignored when either is null.
    void addDelegate(const std::shared_ptr<Delegate>& delegate, Queue queue) {
        if (!delegate || !queue) return;
        nodes_.push_back({delegate, std::move(queue)});
    }

    // Every node of `delegate`, or only those on `queue` when one is given.
    void removeDelegate(const Delegate* delegate, const Queue& queue = nullptr) {
        if (!delegate) return;
        std::erase_if(nodes_, [&](const Node& node) {
            return node.delegate.lock().get() == delegate && (!queue || node.queue == queue);
        });
    }

    void removeAllDelegates() { nodes_.clear(); }

    // Nodes whose delegate has gone count until the next message prunes them.
    std::size_t count() const { return nodes_.size(); }

    // Hands `message` to every live delegate that implements `Interface` (the delegate's
    // own interface, or another one it implements beside it), each on its queue; the
    // delegate is kept alive until its call has run.
    template <class Interface = Delegate>
    void forward(const std::function<void(Interface&)>& message) {
        bool sawDead = false;
        for (const Node& node : nodes_) {
            auto delegate = node.delegate.lock();
            if (!delegate) {
                sawDead = true;
                continue;
            }
            auto* receiver = dynamic_cast<Interface*>(delegate.get());
            if (!receiver) continue;
            node.queue->async([delegate = std::move(delegate), receiver, message] { message(*receiver); });
        }
        if (sawDead) std::erase_if(nodes_, [](const Node& node) { return node.delegate.expired(); });
    }

private:
    struct Node {
        std::weak_ptr<Delegate> delegate;
        Queue queue;
    };
    std::vector<Node> nodes_;
};

} // namespace kestrel
