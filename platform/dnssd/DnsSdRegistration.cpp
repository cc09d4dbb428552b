/*
 * Publishes one service through an Avahi entry group. begin() fills in the name, parses the TXT
 * record, adds the service and commits the group; groupChanged() then hears from the daemon and
 * turns the outcome into registered or failed. When begin() returns an error, the group it may
 * have made is freed later by release(), as part of the base class's shutdown.
 */
#include "platform/dnssd/DnsSdRegistration.h"

#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include "platform/dnssd/AvahiLibrary.h"
#include "platform/dnssd/DnsSdError.h"
#include "platform/dnssd/DnsSdNames.h"

namespace pf {

std::shared_ptr<DnsSdRegistration> DnsSdRegistration::start(const std::string& name, const std::string& type,
                                                            const std::string& domain, std::uint16_t port,
                                                            const Data& txtRecord, Handlers handlers,
                                                            RunLoop& loop, std::uint32_t) {
    auto registration = std::make_shared<DnsSdRegistration>(Key{}, name, type, domain, port, txtRecord,
                                                            std::move(handlers), loop);
    registration->launch();
    return registration;
}

DnsSdRegistration::DnsSdRegistration(Key, std::string name, std::string type, std::string domain,
                                     std::uint16_t port, Data txtRecord, Handlers handlers, RunLoop& loop)
    : DnsSdOperation(loop, handlers.failed), name_(std::move(name)), type_(std::move(type)),
      domain_(std::move(domain)), port_(port), txtRecord_(std::move(txtRecord)), handlers_(std::move(handlers)) {}

DnsSdRegistration::~DnsSdRegistration() { stop(); }

std::optional<Error> DnsSdRegistration::begin(AvahiClient* client) {
    const AvahiLibrary& avahi = AvahiLibrary::loaded();
    // Done here and not in the constructor because the host name comes from the connected client.
    // name_ is overwritten, so the registered handler is told the name really used.
    if (name_.empty()) {
        const char* host = avahi.client_get_host_name(client);
        name_ = host ? host : "";
    }
    AvahiStringList* txt = nullptr;
    // An empty record skips the parser and leaves txt null, which Avahi takes as an empty list.
    if (!txtRecord_.empty() && avahi.string_list_parse(txtRecord_.data(), txtRecord_.size(), &txt) != 0) {
        return dnsSdError(DnsSdErrorCode::BadParam, "Malformed TXT record");
    }
    group_ = avahi.entry_group_new(client, groupChanged, this);
    if (!group_) {
        avahi.string_list_free(txt);
        return lastClientError();
    }
    // The null host means this machine's own name, and the port stays in host order.
    int rc = avahi.entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                  name_.c_str(), avahiName(type_).c_str(), avahiDomain(domain_),
                                                  nullptr, port_, txt);
    // Avahi doesn't keep the list, so it is freed whether or not the add succeeded.
    avahi.string_list_free(txt);
    // Nothing is published before the commit. It is skipped after a failed add, so rc still holds
    // the first error.
    if (rc == 0) rc = avahi.entry_group_commit(group_);
    if (rc != 0) return dnsSdErrorFromAvahi(rc);
    return std::nullopt;
}

void DnsSdRegistration::release() {
    if (group_) AvahiLibrary::loaded().entry_group_free(group_);
    group_ = nullptr;
}

void DnsSdRegistration::groupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<DnsSdRegistration*>(userdata);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // The domain gets exactly one final dot: "" becomes "local.", and both "example.com" and
        // "example.com." become "example.com.".
        self->deliver([self, name = self->name_, domain = avahiName(self->domain_)] {
            if (self->handlers_.registered) self->handlers_.registered(name, (domain.empty() ? "local" : domain) + ".");
        });
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: self->fail(dnsSdErrorFromAvahi(AVAHI_ERR_COLLISION)); break;
    case AVAHI_ENTRY_GROUP_FAILURE: self->fail(self->lastClientError()); break;
    // Steps on the way to one of the states above, with nothing to report yet.
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: break;
    }
}

} // namespace pf
