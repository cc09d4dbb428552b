#pragma once
// Resolves one service found by a browse to its host name, port, address and TXT record,
// once: `resolved` or `failed` is called (on the run loop it was started on) and the
// operation is over. A resolve that has no answer within `timeout` seconds (by the loop's
// clock) fails with DnsSdErrorCode::Timeout (-65568); other failures are the daemon's, in
// NSNetServicesErrorDomain. Owned by the caller; dropping it or stop() ends it silently.
// Loop thread only.

#include <functional>
#include <memory>

#include <avahi-client/lookup.h>

#include "platform/dispatch/Clock.h"
#include "platform/dnssd/DnsSdOperation.h"
#include "platform/dnssd/DnsSdService.h"
#include "platform/dispatch/Timer.h"

namespace pf {

class DnsSdResolver final : public DnsSdOperation {
    struct Key {};

public:
    struct Handlers {
        std::function<void(const DnsSdResolvedService&)> resolved;
        FailureHandler failed;
    };

    static std::shared_ptr<DnsSdResolver> start(const DnsSdService& service, TimeInterval timeout,
                                                Handlers handlers, RunLoop& loop = RunLoop::current());

    DnsSdResolver(Key, DnsSdService service, Handlers handlers, RunLoop& loop);
    ~DnsSdResolver() override;

    const DnsSdService& service() const { return service_; }

private:
    std::optional<Error> begin(AvahiClient* client) override;
    void release() override;
    static void event(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                      const char* hostName, const AvahiAddress* address, std::uint16_t port,
                      AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata);
    void timedOut(Timer&);

    const DnsSdService service_;
    const Handlers handlers_;
    AvahiServiceResolver* resolver_ = nullptr;
    std::shared_ptr<Timer> timeoutTimer_;
    bool answered_ = false;
};

} // namespace pf
