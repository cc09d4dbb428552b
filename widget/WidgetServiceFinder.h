#pragma once
// DNS-SD as the widget uses it: browse one service type, resolve one service with a
// time-out. The connection owns the finder and is its only listener; callbacks come on the
// main thread, never inside the call that caused them. Stopping ends every later callback of
// what was stopped. DnsSdWidgetServiceFinder is the real one.

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dnssd/DnsSdService.h"

namespace trevlin::widget {

class WidgetServiceFinder {
public:
    struct Listener {
        std::function<void(const pf::DnsSdService&)> found;
        std::function<void(const pf::DnsSdResolvedService&)> resolved;
        std::function<void(const pf::DnsSdService&)> notResolved;
    };

    virtual ~WidgetServiceFinder() = default;
    virtual void setListener(Listener listener) = 0;
    virtual void startBrowsing(const std::string& type, const std::string& domain) = 0;
    virtual void stopBrowsing() = 0;
    // One resolve at a time: a new one replaces the one running.
    virtual void resolve(const pf::DnsSdService& service, pf::TimeInterval timeout) = 0;
    virtual void stopResolve() = 0;
};

using WidgetServiceFinderFactory = std::function<std::unique_ptr<WidgetServiceFinder>()>;

} // namespace trevlin::widget
