#pragma once
// The kit's fan-out to its delegates: every list change and every message passes one at a
// time, so messages sent from the engine's queue and the main queue reach each delegate in
// the order they arrived. A sender returns once its message is queued for every delegate.
// The serialisation is a lock held only while messages are queued, not a serial queue: a
// synchronous hop onto a queue would cost the pen's events an allocation each.

#include <functional>
#include <memory>
#include <mutex>

#include "NWKestrelManager/NWKestrelDelegate.h"
#include "NWKestrelManager/NWKestrelMessage.h"
#include "NWKestrelManager/QueueMulticastDelegate.h"

namespace kestrel {

class NWKestrelMulticastDelegate final {
public:
    using Queue = std::shared_ptr<pf::DispatchQueue>;

    void addDelegate(const std::shared_ptr<NWKestrelDelegate>& delegate, const Queue& queue) {
        std::lock_guard lock(mutex_);
        delegates_.addDelegate(delegate, queue);
    }
    void removeDelegate(const NWKestrelDelegate* delegate, const Queue& queue = nullptr) {
        std::lock_guard lock(mutex_);
        delegates_.removeDelegate(delegate, queue);
    }
    void removeAllDelegates() {
        std::lock_guard lock(mutex_);
        delegates_.removeAllDelegates();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return delegates_.count();
    }

    void forward(const NWKestrelMessage& message) {
        std::lock_guard lock(mutex_);
        delegates_.forward(message);
    }

    // To NWKestrelDelegate, or to the delegates that also implement `Interface`.
    template <class Interface = NWKestrelDelegate>
    void forward(const std::function<void(Interface&)>& message) {
        NWKestrelMessage wrapped;
        wrapped.general = [message](NWKestrelDelegate& delegate) {
            if (auto* receiver = dynamic_cast<Interface*>(&delegate)) message(*receiver);
        };
        forward(wrapped);
    }

private:
    mutable std::mutex mutex_;
    QueueMulticastDelegate<NWKestrelDelegate, NWKestrelMessage> delegates_;
};

} // namespace kestrel
