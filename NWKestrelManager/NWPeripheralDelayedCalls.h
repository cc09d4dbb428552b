#pragma once
// The calls the engine makes a while after a pen connects (its battery read, the wake-up of
// a 1.1 pen, the active connection parameters): each a one-shot timer on the engine's queue,
// kept per pen, and cancelled together when the pen disconnects, so that none of them
// reaches the pen's next connection. Destroying the object cancels every timer.
//
// Threads: the engine's queue only (the timers fire there).

#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"

namespace kestrel {

class NWPeripheral;

class NWPeripheralDelayedCalls final : public std::enable_shared_from_this<NWPeripheralDelayedCalls> {
    struct Key {};

public:
    static std::shared_ptr<NWPeripheralDelayedCalls> create(std::shared_ptr<pf::DispatchQueue> queue);
    NWPeripheralDelayedCalls(Key, std::shared_ptr<pf::DispatchQueue> queue) : queue_(std::move(queue)) {}
    ~NWPeripheralDelayedCalls();
    NWPeripheralDelayedCalls(const NWPeripheralDelayedCalls&) = delete;
    NWPeripheralDelayedCalls& operator=(const NWPeripheralDelayedCalls&) = delete;

    // Runs `call` `delay` seconds from now (by the current clock) unless `pen`'s calls are
    // cancelled first.
    void schedule(const NWPeripheral* pen, double delay, std::function<void()> call);
    void cancelAll(const NWPeripheral* pen);
    std::size_t pendingCount(const NWPeripheral* pen) const;

private:
    struct Pending {
        const NWPeripheral* pen;
        std::shared_ptr<pf::DispatchSource> timer;
    };
    std::shared_ptr<pf::DispatchQueue> queue_;
    std::vector<Pending> pending_;
};

}  // namespace kestrel
