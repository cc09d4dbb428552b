/*
 * Asks Avahi for the records of one name and passes each addition or removal to the record
 * handler. begin() creates the record browser, event() copies what Avahi reports into a Record,
 * and batch_ sends the call through deliver(), so nothing reaches the handler after the query
 * stops. Unlike DnsSdBrowser, it does no counting of repeats.
 */
#include "platform/dnssd/DnsSdRecordQuery.h"

#include "platform/dnssd/AvahiLibrary.h"
#include "platform/dnssd/DnsSdNames.h"

namespace pf {

std::shared_ptr<DnsSdRecordQuery> DnsSdRecordQuery::start(const std::string& fullName, std::uint16_t recordType,
                                                          Handlers handlers, RunLoop& loop,
                                                          std::uint16_t recordClass, int interfaceIndex) {
    auto query = std::make_shared<DnsSdRecordQuery>(Key{}, fullName, recordType, recordClass, interfaceIndex,
                                                    std::move(handlers), loop);
    query->launch();
    return query;
}

DnsSdRecordQuery::DnsSdRecordQuery(Key, std::string fullName, std::uint16_t recordType, std::uint16_t recordClass,
                                   int interfaceIndex, Handlers handlers, RunLoop& loop)
    : DnsSdOperation(loop, handlers.failed), fullName_(std::move(fullName)), recordType_(recordType),
      recordClass_(recordClass), interfaceIndex_(interfaceIndex), handlers_(std::move(handlers)),
      batch_([this](std::function<void()> call) { deliver(std::move(call)); }) {}

// Stops here because release() is virtual and browser_ is a member of this class; the base
// destructor would be too late for both.
DnsSdRecordQuery::~DnsSdRecordQuery() { stop(); }

std::optional<Error> DnsSdRecordQuery::begin(AvahiClient* client) {
    // Interface 3 asks on 3 alone; zero and negative values become Avahi's "unspecified".
    const AvahiIfIndex interface = interfaceIndex_ > 0 ? interfaceIndex_ : AVAHI_IF_UNSPEC;
    // Avahi takes the class before the type, while start() and the constructor take the type
    // first. Both are 16-bit integers, so a swap would compile unnoticed.
    browser_ = AvahiLibrary::loaded().record_browser_new(client, interface, AVAHI_PROTO_UNSPEC,
                                                         avahiName(fullName_).c_str(), recordClass_, recordType_,
                                                         AvahiLookupFlags(0), event, this);
    if (!browser_) return lastClientError();
    return std::nullopt;
}

void DnsSdRecordQuery::release() {
    if (browser_) AvahiLibrary::loaded().record_browser_free(browser_);
    browser_ = nullptr;
}

void DnsSdRecordQuery::event(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                             const char* name, std::uint16_t recordClass, std::uint16_t recordType,
                             const void* data, std::size_t size, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<DnsSdRecordQuery*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW:
    case AVAHI_BROWSER_REMOVE: {
        if (!self->handlers_.record) return;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Name and data are valid only during this callback, so the record takes its own copies
        // before the call is queued. Avahi's unspecified interface, -1, is handed out as 0.
        Record record{name ? name : "", recordClass, recordType, Data(bytes, bytes + size),
                      interface == AVAHI_IF_UNSPEC ? 0 : interface};
        const bool added = event == AVAHI_BROWSER_NEW;
        // The bare self is enough: deliver() locks the query before running the call and skips it
        // if the query is gone.
        self->batch_.add([self, record, added](bool moreComing) { self->handlers_.record(record, added, moreComing); });
        break;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW: self->batch_.end(); break;
    case AVAHI_BROWSER_FAILURE: self->fail(self->lastClientError()); break;
    }
}

} // namespace pf
