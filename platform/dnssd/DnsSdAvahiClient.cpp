/*
 * Makes an avahi client on a run loop and turns its failures into Error values. connect() loads
 * the library, builds the object, then creates the client with that object's poll table and
 * address. Avahi reports state changes to stateChanged(), which passes a failure to the owner's
 * callback at most once.
 */
#include "platform/dnssd/DnsSdAvahiClient.h"

#include <avahi-common/error.h>

#include "platform/dnssd/AvahiLibrary.h"
#include "platform/dnssd/DnsSdError.h"

namespace pf {

DnsSdAvahiClient::DnsSdAvahiClient(RunLoop& loop, std::function<void(const Error&)> lost)
    : poll_(loop), lost_(std::move(lost)) {}

std::unique_ptr<DnsSdAvahiClient> DnsSdAvahiClient::connect(RunLoop& loop, std::function<void(const Error&)> lost,
                                                             Error* error) {
    const AvahiLibrary* avahi = AvahiLibrary::load();
    if (!avahi) {
        if (error) *error = dnsSdError(DnsSdErrorCode::ServiceNotRunning, "the avahi client library cannot be loaded");
        return nullptr;
    }
    // On the heap before the client exists, because avahi is given the addresses of poll_ and of
    // the object itself. If creation fails, client_ is still null and the destructor frees
    // nothing.
    std::unique_ptr<DnsSdAvahiClient> self(new DnsSdAvahiClient(loop, std::move(lost)));
    int avahiError = 0;
    // Without AVAHI_CLIENT_NO_FAIL: a missing daemon is an error now, not a wait for ever.
    self->client_ = avahi->client_new(self->poll_.api(), AvahiClientFlags(0), stateChanged, self.get(), &avahiError);
    if (!self->client_) {
        if (error) *error = dnsSdErrorFromAvahi(avahiError);
        return nullptr;
    }
    return self;
}

DnsSdAvahiClient::~DnsSdAvahiClient() {
    // The destructor's body runs before the members go, so poll_ is still there while avahi frees
    // its watches and time-outs through it.
    if (client_) AvahiLibrary::loaded().client_free(client_);
}

Error DnsSdAvahiClient::lastError() const { return dnsSdErrorFromAvahi(AvahiLibrary::loaded().client_errno(client_)); }

void DnsSdAvahiClient::stateChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<DnsSdAvahiClient*>(userdata);
    // Also called from inside avahi_client_new, before client_ is set.
    if (state != AVAHI_CLIENT_FAILURE || !self->client_) return;
    // Taken out before the call, so a later failure finds it empty and reports nothing.
    if (auto lost = std::exchange(self->lost_, nullptr)) {
        lost(dnsSdErrorFromAvahi(AvahiLibrary::loaded().client_errno(client)));
    }
}

} // namespace pf
