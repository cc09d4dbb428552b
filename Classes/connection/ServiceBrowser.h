#pragma once
// DNS-SD as the Client uses it: browse one service type, resolve the services found. The
// Client creates one browser per search (through a factory it is given), owns it and is its
// delegate; it keeps the resolve time-outs itself. Calls and callbacks belong to the main
// thread; no callback runs inside the call that caused it.

#include <memory>
#include <string>

#include "platform/dnssd/DnsSdService.h"
#include "platform/values/Error.h"

namespace trevlin {

class ServiceBrowserDelegate {
public:
    virtual ~ServiceBrowserDelegate() = default;

    virtual void browserDidFindService(const pf::DnsSdService& /*service*/, bool /*moreComing*/) {}
    virtual void browserDidRemoveService(const pf::DnsSdService& /*service*/, bool /*moreComing*/) {}
    virtual void browserDidResolveService(const pf::DnsSdResolvedService& /*resolved*/) {}
    virtual void browserDidNotResolveService(const pf::DnsSdService& /*service*/, const pf::Error& /*error*/) {}
};

class ServiceBrowser {
public:
    virtual ~ServiceBrowser() = default;

    virtual void setDelegate(std::weak_ptr<ServiceBrowserDelegate> delegate) = 0;
    virtual void startBrowsing(const std::string& type, const std::string& domain, bool includePeerToPeer) = 0;
    virtual void stopBrowsing() = 0;
    // Several resolves may run side by side; each ends in one resolved or failed call.
    virtual void resolve(const pf::DnsSdService& service) = 0;
    // After these return, nothing more is reported for the stopped resolves.
    virtual void stopResolve(const pf::DnsSdService& service) = 0;
    virtual void stopAllResolves() = 0;
};

} // namespace trevlin
