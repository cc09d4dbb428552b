#pragma once
// The kit's fan-out to its delegates: every list change and every message passes through
// one serial queue ("incomingMessageQueue"), so messages sent from the engine's queue and
// the main queue reach each delegate one at a time and in the order they arrived. A sender
// waits until its message is queued for every delegate; it must not itself run on the
// incoming message queue.

#include <functional>
#include <memory>

#include "NWKestrelManager/NWKestrelDelegate.h"
#include "NWKestrelManager/QueueMulticastDelegate.h"

namespace kestrel {

class NWKestrelMulticastDelegate final {
public:
    using Queue = std::shared_ptr<pf::DispatchQueue>;

    static constexpr const char* kIncomingMessageQueueLabel = "incomingMessageQueue";

    NWKestrelMulticastDelegate() : incomingMessageQueue_(pf::DispatchQueue::create(kIncomingMessageQueueLabel)) {}

    void addDelegate(const std::shared_ptr<NWKestrelDelegate>& delegate, const Queue& queue) {
        incomingMessageQueue_->sync([&] { delegates_.addDelegate(delegate, queue); });
    }
    void removeDelegate(const NWKestrelDelegate* delegate, const Queue& queue = nullptr) {
        incomingMessageQueue_->sync([&] { delegates_.removeDelegate(delegate, queue); });
    }
    void removeAllDelegates() {
        incomingMessageQueue_->sync([&] { delegates_.removeAllDelegates(); });
    }
    std::size_t count() const {
        std::size_t n = 0;
        incomingMessageQueue_->sync([&] { n = delegates_.count(); });
        return n;
    }

    // To NWKestrelDelegate, or to the delegates that also implement `Interface`.
    template <class Interface = NWKestrelDelegate>
    void forward(const std::function<void(Interface&)>& message) {
        incomingMessageQueue_->sync([&] { delegates_.template forward<Interface>(message); });
    }

    const Queue& incomingMessageQueue() const { return incomingMessageQueue_; }

private:
    Queue incomingMessageQueue_;
    QueueMulticastDelegate<NWKestrelDelegate> delegates_;
};

} // namespace kestrel
