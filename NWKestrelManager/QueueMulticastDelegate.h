#pragma once
// One object standing for any number of delegates: a list of (delegate, queue) pairs, each
// message re-sent to every delegate, asynchronously on that delegate's queue and in the order
// sent. Delegates are not owned; a node whose delegate has gone is pruned by the next
// message. The same delegate may be added more than once.
//
// A message is any value callable with the delegate (`Message`); it decides itself whether
// the delegate implements it. A message with replaces() and latestWins takes the place of a
// waiting one it replaces (see NWKestrelMessage). Each node queues copies in a mailbox whose buffers keep their
// capacity and drains it with one reusable work item, so a message whose copy does not
// allocate costs no allocation in steady state. A node removed with messages pending still
// delivers them, as blocks already posted would.
//
// Threads: the list is not locked (NWKestrelMulticastDelegate serialises every call); each
// mailbox is locked between its sender and its delegate's queue.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchItem.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestrel {

template <class Delegate, class Message = std::function<void(Delegate&)>>
class QueueMulticastDelegate final {
public:
    using Queue = std::shared_ptr<pf::DispatchQueue>;

    // Ignored when either is null.
    void addDelegate(const std::shared_ptr<Delegate>& delegate, Queue queue) {
        if (!delegate || !queue) return;
        auto mailbox = std::make_shared<Mailbox>();
        mailbox->delegate = delegate;
        auto drain = pf::DispatchItem::create([mailbox] { mailbox->deliver(); });
        nodes_.push_back({delegate, std::move(queue), std::move(mailbox), std::move(drain)});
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

    // Queues `message` for every live delegate, each on its queue.
    void forward(const Message& message) {
        bool sawDead = false;
        for (const Node& node : nodes_) {
            if (node.delegate.expired()) {
                sawDead = true;
                continue;
            }
            node.mailbox->post(message);
            node.queue->async(node.drain);
        }
        if (sawDead) std::erase_if(nodes_, [](const Node& node) { return node.delegate.expired(); });
    }

private:
    struct Mailbox {
        std::weak_ptr<Delegate> delegate;
        std::mutex mutex;
        std::vector<Message> pending;  // guarded by mutex
        std::mutex deliveryMutex;      // a concurrent queue may start two drains at once
        std::vector<Message> running;  // guarded by deliveryMutex

        void post(const Message& message) {
            std::lock_guard lock(mutex);
            if constexpr (requires { message.replaces(message); }) {
                // Only among the waiting readings at the end: none passes another message.
                for (auto it = pending.rbegin(); it != pending.rend() && it->latestWins; ++it) {
                    if (message.replaces(*it)) {
                        pending.erase(std::next(it).base());
                        break;
                    }
                }
            }
            pending.push_back(message);
        }
        // The delegate is kept alive until its calls have run.
        void deliver() {
            std::shared_ptr<Delegate> receiver;
            std::vector<Message> spent;
            {
                std::lock_guard delivering(deliveryMutex);
                {
                    std::lock_guard lock(mutex);
                    running.swap(pending);
                }
                receiver = delegate.lock();
                if (receiver)
                    for (const Message& message : running) message(*receiver);
                spent.swap(running);
            }
            // The messages and the delegate may hold the last reference to an object whose
            // destructor takes a lock or waits for another drain: they go with no lock held.
            spent.clear();
            receiver.reset();
            // Between drains `running` is empty; it takes the buffer back for its capacity.
            std::lock_guard delivering(deliveryMutex);
            if (running.capacity() < spent.capacity()) running.swap(spent);
        }
    };
    struct Node {
        std::weak_ptr<Delegate> delegate;
        Queue queue;
        std::shared_ptr<Mailbox> mailbox;
        std::shared_ptr<pf::DispatchItem> drain;
    };
    std::vector<Node> nodes_;
};

} // namespace kestrel
