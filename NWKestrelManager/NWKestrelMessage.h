#pragma once
// One message to the kit's delegates, held by value so that the fan-out queues it for each
// delegate without allocating: the call to make and the arguments it passes. The engine's
// frequent messages (pen events, debug values) fill `call` and the argument fields; any
// other message carries its own function in `general`, which may allocate.

#include <cstdint>
#include <functional>
#include <memory>

#include "NWKestrelManager/NWKestrelDelegate.h"

namespace kestrel {

class NWKestrelPenConnectionManager;

struct NWKestrelMessage {
    using Call = void (*)(NWKestrelDelegate&, const NWKestrelMessage&);

    Call call = nullptr;
    std::function<void(NWKestrelDelegate&)> general;
    NWKestrelDelegate::Manager manager;
    std::shared_ptr<NWKestrelPenConnectionManager> engine;  // for the debug interface
    NWKestrelDelegate::Event event;
    NWKestrelDelegate::Pen pen;
    NWKestrelDelegate::Peripheral peripheral;
    std::uint32_t value = 0;
    // A reading that only the latest of counts (pressure): while it still waits for its
    // delegate, the next one of the same call and pen or peripheral takes its place, so that a
    // pen sending faster than a delegate's queue runs does not pile readings up. It never passes
    // a message of any other kind (a tip going down or up).
    bool latestWins = false;

    void operator()(NWKestrelDelegate& delegate) const {
        if (call) call(delegate, *this);
        else if (general) general(delegate);
    }
    bool replaces(const NWKestrelMessage& older) const {
        return latestWins && older.latestWins && older.call == call && older.pen == pen &&
               older.peripheral == peripheral;
    }
};

// A message of the (manager, event, pen) form, for the delegate method `Method`; the sender
// fills in the manager.
template <auto Method>
NWKestrelMessage penEventMessage(const NWKestrelDelegate::Event& event, const NWKestrelDelegate::Pen& pen) {
    NWKestrelMessage message;
    message.call = [](NWKestrelDelegate& delegate, const NWKestrelMessage& m) {
        (delegate.*Method)(m.manager, m.event, m.pen);
    };
    message.event = event;
    message.pen = pen;
    return message;
}

}  // namespace kestrel
