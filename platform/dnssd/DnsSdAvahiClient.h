#pragma once
// One connection to the avahi-daemon (over D-Bus), driven by a run loop: what each DNS-SD
// operation stands on. Creation fails at once, with the error, when no daemon answers; a
// daemon that goes away later is reported once to `lost` (on the loop's thread, from inside
// the loop's callbacks). Owned by its operation; loop thread only.

#include <functional>
#include <memory>
#include <optional>

#include <avahi-client/client.h>

#include "platform/dnssd/DnsSdAvahiPoll.h"
#include "platform/values/Error.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

class DnsSdAvahiClient final {
public:
    // Null with *error set (NSNetServicesErrorDomain, ServiceNotRunning when no daemon).
    static std::unique_ptr<DnsSdAvahiClient> connect(RunLoop& loop, std::function<void(const Error&)> lost,
                                                      Error* error);
    ~DnsSdAvahiClient();
    DnsSdAvahiClient(const DnsSdAvahiClient&) = delete;
    DnsSdAvahiClient& operator=(const DnsSdAvahiClient&) = delete;

    AvahiClient* client() const { return client_; }
    // The last error of the client, mapped.
    Error lastError() const;
    RunLoop& loop() const { return poll_.loop(); }

private:
    DnsSdAvahiClient(RunLoop& loop, std::function<void(const Error&)> lost);
    static void stateChanged(AvahiClient* client, AvahiClientState state, void* userdata);

    DnsSdAvahiPoll poll_;
    std::function<void(const Error&)> lost_;
    AvahiClient* client_ = nullptr;
};

} // namespace pf
