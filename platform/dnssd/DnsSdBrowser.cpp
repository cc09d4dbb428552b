/*
 * Turns Avahi's service events into found and removed calls. event() is the raw callback,
 * serviceEvent() folds repeats by counting them in seen_, and batch_ hands what is left to
 * deliver(), which drops it once the browse has stopped.
 */
#include "platform/dnssd/DnsSdBrowser.h"

#include "platform/dnssd/AvahiLibrary.h"
#include "platform/dnssd/DnsSdNames.h"

namespace pf {

std::shared_ptr<DnsSdBrowser> DnsSdBrowser::start(const std::string& type, const std::string& domain,
                                                  Handlers handlers, RunLoop& loop, std::uint32_t) {
    auto browser = std::make_shared<DnsSdBrowser>(Key{}, type, domain, std::move(handlers), loop);
    // A separate step from construction, because launch() calls weak_from_this(), which is empty
    // until make_shared has returned.
    browser->launch();
    return browser;
}

DnsSdBrowser::DnsSdBrowser(Key, std::string type, std::string domain, Handlers handlers, RunLoop& loop)
    : DnsSdOperation(loop, handlers.failed), type_(std::move(type)), domain_(std::move(domain)),
      handlers_(std::move(handlers)), batch_([this](std::function<void()> call) { deliver(std::move(call)); }) {}

// Must happen here: by the time the base destructor runs, browser_ and this class's release() are
// gone.
DnsSdBrowser::~DnsSdBrowser() { stop(); }

std::optional<Error> DnsSdBrowser::begin(AvahiClient* client) {
    browser_ = AvahiLibrary::loaded().service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          avahiName(type_).c_str(), avahiDomain(domain_),
                                                          AvahiLookupFlags(0), event, this);
    if (!browser_) return lastClientError();
    return std::nullopt;
}

void DnsSdBrowser::release() {
    if (browser_) AvahiLibrary::loaded().service_browser_free(browser_);
    browser_ = nullptr;
}

void DnsSdBrowser::event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                         void* userdata) {
    auto* self = static_cast<DnsSdBrowser*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW:
    case AVAHI_BROWSER_REMOVE:
        self->serviceEvent(event == AVAHI_BROWSER_NEW,
                           DnsSdService{name, type, domain, interface == AVAHI_IF_UNSPEC ? kDnsSdInterfaceAny : interface});
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW: self->batch_.end(); break;
    case AVAHI_BROWSER_FAILURE: self->fail(self->lastClientError()); break;
    }
}

void DnsSdBrowser::serviceEvent(bool added, const DnsSdService& service) {
    // The interface is part of the key, although DnsSdService's own equality ignores it.
    const auto key = std::make_tuple(service.interfaceIndex, service.name, service.type, service.domain);
    if (added) {
        // Counts sightings per key. A service seen over IPv4 and IPv6 on interface 2 counts 1,
        // then 2, and only the first is reported; the removals count 1, then 0, and only the last
        // is reported.
        if (++seen_[key] != 1) return;
    } else {
        const auto it = seen_.find(key);
        // A removal with no matching sighting is ignored, so a count never goes below zero.
        if (it == seen_.end() || --it->second != 0) return;
        seen_.erase(it);
    }
    const auto& handler = added ? handlers_.found : handlers_.removed;
    if (!handler) return;
    // Handler and service are captured by value, since the call runs after this function's
    // references have ended.
    batch_.add([handler, service](bool moreComing) { handler(service, moreComing); });
}

} // namespace pf
