/*
 * Browses for one DNS-SD service type at a time and resolves found services side by side, passing
 * the results to a weakly held delegate. The platform objects call back through handlers that hold
 * this object weakly, so a late callback after its destruction does nothing. A resolver stays in a
 * map under its service name until it reports or is stopped, and a new browse or a new resolve of
 * the same name first stops the one before.
 */
#include "Classes/connection/DnsSdServiceBrowser.h"

#include "platform/values/Log.h"

namespace trevlin {

void DnsSdServiceBrowser::startBrowsing(const std::string& type, const std::string& domain, bool includePeerToPeer) {
    stopBrowsing();
    std::weak_ptr<DnsSdServiceBrowser> weak = weak_from_this();
    pf::DnsSdBrowser::Handlers handlers;
    handlers.found = [weak](const pf::DnsSdService& service, bool moreComing) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) delegate->browserDidFindService(service, moreComing);
    };
    handlers.removed = [weak](const pf::DnsSdService& service, bool moreComing) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) delegate->browserDidRemoveService(service, moreComing);
    };
    // A failed browse is only logged: the delegate is not told, and browser_ stays set until the
    // next stop or start.
    handlers.failed = [](const pf::Error& error) {
        pf::logf(pf::LogLevel::Warning, "DNS-SD browse failed: %s", error.localizedDescription().c_str());
    };
    browser_ = pf::DnsSdBrowser::start(type, domain, std::move(handlers), pf::RunLoop::main(),
                                       includePeerToPeer ? pf::kDnsSdFlagIncludePeerToPeer : 0);
}

void DnsSdServiceBrowser::stopBrowsing() {
    if (browser_) browser_->stop();
    browser_.reset();
}

void DnsSdServiceBrowser::resolve(const pf::DnsSdService& service) {
    stopResolve(service);
    std::weak_ptr<DnsSdServiceBrowser> weak = weak_from_this();
    pf::DnsSdResolver::Handlers handlers;
    handlers.resolved = [weak, name = service.name](const pf::DnsSdResolvedService& resolved) {
        auto self = weak.lock();
        if (!self) return;
        // Taken out of the map before the delegate hears of it, so that a delegate that resolves
        // the same name again at once does not have its new resolver removed here.
        self->finished(name);
        if (auto delegate = self->delegate_.lock()) delegate->browserDidResolveService(resolved);
    };
    handlers.failed = [weak, service](const pf::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        self->finished(service.name);
        if (auto delegate = self->delegate_.lock()) delegate->browserDidNotResolveService(service, error);
    };
    resolvers_[service.name] =
        pf::DnsSdResolver::start(service, kResolveBackstop, std::move(handlers), pf::RunLoop::main());
}

void DnsSdServiceBrowser::finished(const std::string& name) {
    auto it = resolvers_.find(name);
    // Nothing is left to release when the resolve was already stopped.
    if (it == resolvers_.end()) return;
    // Called from the resolver's own handler: let it go once that handler has returned.
    pf::RunLoop::main().post([done = std::move(it->second)] {});
    // The pointer in this entry was moved into the posted task, so erasing it does not destroy the
    // resolver.
    resolvers_.erase(it);
}

void DnsSdServiceBrowser::stopResolve(const pf::DnsSdService& service) {
    auto it = resolvers_.find(service.name);
    if (it == resolvers_.end()) return;
    it->second->stop();
    resolvers_.erase(it);
}

void DnsSdServiceBrowser::stopAllResolves() {
    for (auto& [name, resolver] : resolvers_) resolver->stop();
    resolvers_.clear();
}

} // namespace trevlin
