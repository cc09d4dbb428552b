/*
 * Keeps one-shot timers in a list, each tagged with the pen it serves; the list holds the lasting
 * reference to each timer. A timer leaves the list by firing, just before its call runs, or by
 * being cancelled for its pen. The pen pointer is only compared, never dereferenced.
 */
#include "NWKestrelManager/NWPeripheralDelayedCalls.h"

#include <algorithm>

namespace kestrel {

std::shared_ptr<NWPeripheralDelayedCalls> NWPeripheralDelayedCalls::create(std::shared_ptr<pf::DispatchQueue> queue) {
    return std::make_shared<NWPeripheralDelayedCalls>(Key{}, std::move(queue));
}

NWPeripheralDelayedCalls::~NWPeripheralDelayedCalls() {
    for (const auto& entry : pending_) entry.timer->cancel();
}

void NWPeripheralDelayedCalls::schedule(const NWPeripheral* pen, double delay, std::function<void()> call) {
    auto timer = pf::DispatchSource::makeTimerSource(queue_);
    // The timer owns this handler, so a strong `source` would form a cycle and keep the timer
    // alive.
    timer->setEventHandler([weak = weak_from_this(), source = std::weak_ptr(timer), call = std::move(call)] {
        const auto self = weak.lock();
        const auto fired = source.lock();
        if (!self || !fired || fired->isCancelled()) return;
        fired->cancel();
        // Removed before the call, so that pendingCount no longer includes it; `fired` keeps the
        // timer alive meanwhile.
        std::erase_if(self->pending_, [&](const Pending& entry) { return entry.timer == fired; });
        call();
    });
    timer->setTimer(delay);
    timer->resume();
    pending_.push_back({pen, std::move(timer)});
}

void NWPeripheralDelayedCalls::cancelAll(const NWPeripheral* pen) {
    std::erase_if(pending_, [&](const Pending& entry) {
        if (entry.pen != pen) return false;
        entry.timer->cancel();
        return true;
    });
}

std::size_t NWPeripheralDelayedCalls::pendingCount(const NWPeripheral* pen) const {
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [&](const Pending& entry) { return entry.pen == pen; }));
}

}  // namespace kestrel
