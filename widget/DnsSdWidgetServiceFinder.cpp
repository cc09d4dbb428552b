/*
 * Browses for DNS-SD services and resolves one at a time, passing what it finds to the widget's
 * listener. Each start first stops the previous run of its own kind, so there is at most one
 * browser and one resolver, and the two run independently. Results arrive on the main run loop and
 * pass through a weak handle to the finder before they reach the listener.
 */
#include "widget/DnsSdWidgetServiceFinder.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/values/Log.h"

namespace trevlin::widget {

WidgetServiceFinderFactory DnsSdWidgetServiceFinder::factory() {
    return [] { return std::make_unique<DnsSdWidgetServiceFinder>(); };
}

DnsSdWidgetServiceFinder::~DnsSdWidgetServiceFinder() {
    stopResolve();
    stopBrowsing();
}

void DnsSdWidgetServiceFinder::startBrowsing(const std::string& type, const std::string& domain) {
    stopBrowsing();
    // The handle points at a pointer to this finder, not at the finder itself. Locking it only
    // shows that the finder still exists and does not extend its life.
    const std::weak_ptr<DnsSdWidgetServiceFinder*> weak = self_;
    pf::DnsSdBrowser::Handlers handlers;
    handlers.found = [weak](const pf::DnsSdService& service, bool) {
        const auto self = weak.lock();
        if (self && (*self)->listener_.found) (*self)->listener_.found(service);
    };
    // A failed browse is only logged; the listener hears nothing of it.
    handlers.failed = [](const pf::Error& error) {
        pf::logf(pf::LogLevel::Warning, "Widget browse failed: %s", error.localizedDescription().c_str());
    };
    browser_ = pf::DnsSdBrowser::start(type, domain, std::move(handlers), pf::RunLoop::main(),
                                       pf::kDnsSdFlagIncludePeerToPeer);
}

void DnsSdWidgetServiceFinder::stopBrowsing() {
    if (browser_) browser_->stop();
    browser_.reset();
}

void DnsSdWidgetServiceFinder::resolve(const pf::DnsSdService& service, pf::TimeInterval timeout) {
    stopResolve();
    const std::weak_ptr<DnsSdWidgetServiceFinder*> weak = self_;
    pf::DnsSdResolver::Handlers handlers;
    handlers.resolved = [weak](const pf::DnsSdResolvedService& resolved) {
        const auto self = weak.lock();
        if (self && (*self)->listener_.resolved) (*self)->listener_.resolved(resolved);
    };
    // The service is captured by value so that notResolved can name the one that failed.
    handlers.failed = [weak, service](const pf::Error&) {
        const auto self = weak.lock();
        if (self && (*self)->listener_.notResolved) (*self)->listener_.notResolved(service);
    };
    resolver_ = pf::DnsSdResolver::start(service, timeout, std::move(handlers), pf::RunLoop::main());
}

void DnsSdWidgetServiceFinder::stopResolve() {
    if (resolver_) resolver_->stop();
    resolver_.reset();
}

} // namespace trevlin::widget
