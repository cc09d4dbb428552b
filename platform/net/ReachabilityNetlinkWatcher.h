#pragma once
// Watches the kernel's routing messages (see RouteChangeSocket) on a run loop and calls
// `changed` once per burst of messages read together. Owned by the caller as a
// ReachabilityObservation; destroy it on the loop's thread.

#include <functional>
#include <memory>

#include "platform/values/Error.h"
#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/net/RouteChangeSocket.h"

namespace pf {

class ReachabilityNetlinkWatcher final : public ReachabilityObservation {
public:
    // Null with *error set when the socket cannot be made or bound.
    static std::unique_ptr<ReachabilityNetlinkWatcher> start(std::function<void()> changed, RunLoop& loop,
                                                             Error* error);
    ~ReachabilityNetlinkWatcher() override;

private:
    ReachabilityNetlinkWatcher(RouteChangeSocket changes, std::function<void()> changed, RunLoop& loop);

    RouteChangeSocket changes_;
    const std::function<void()> changed_;
    RunLoop& loop_;
    RunLoop::SourceId source_ = 0;
};

} // namespace pf
