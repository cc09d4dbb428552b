/*
 * Joins a routing-message socket to a run loop, so that a wake-up which finds messages waiting
 * ends in one `changed_` call.
 */
#include "platform/net/ReachabilityNetlinkWatcher.h"

namespace pf {

std::unique_ptr<ReachabilityNetlinkWatcher> ReachabilityNetlinkWatcher::start(std::function<void()> changed,
                                                                             RunLoop& loop, Error* error) {
    auto changes = RouteChangeSocket::open(error);
    if (!changes) return nullptr;
    return std::unique_ptr<ReachabilityNetlinkWatcher>(
        new ReachabilityNetlinkWatcher(std::move(*changes), std::move(changed), loop));
}

ReachabilityNetlinkWatcher::ReachabilityNetlinkWatcher(RouteChangeSocket changes, std::function<void()> changed,
                                                       RunLoop& loop)
    : changes_(std::move(changes)), changed_(std::move(changed)), loop_(loop) {
    // Removed in the destructor, on the loop's thread, so `this` outlives every call.
    source_ = loop_.addSource(changes_.fd(), RunLoop::FdEvent::Read, [this] {
        // Draining first empties the socket: a burst of five messages makes one call, and a
        // wake-up that finds nothing makes none.
        if (changes_.drain()) changed_();
    });
}

// This runs before changes_ is destroyed, so the loop lets go of the descriptor while it is still
// open.
ReachabilityNetlinkWatcher::~ReachabilityNetlinkWatcher() { loop_.removeSource(source_); }

} // namespace pf
