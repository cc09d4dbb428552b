#pragma once
// Browses for services of one type in one domain ("_mobileremote._tcp", "local") and
// reports each service found or removed, once per interface, with the "more coming" flag
// (see DnsSdBatch.h), on the run loop it was started on.
//
// Flags: kDnsSdFlagIncludePeerToPeer is accepted and has no effect (Linux has no
// peer-to-peer interfaces). Failures (no daemon, a bad type, the daemon going away) reach
// `failed` once, in NSNetServicesErrorDomain, and end the browse. Owned by the caller;
// dropping it or stop() ends the browse and its calls. Loop thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <avahi-client/lookup.h>

#include "platform/dnssd/DnsSdBatch.h"
#include "platform/dnssd/DnsSdOperation.h"
#include "platform/dnssd/DnsSdService.h"

namespace pf {

inline constexpr std::uint32_t kDnsSdFlagNoAutoRename = 0x8;
inline constexpr std::uint32_t kDnsSdFlagIncludePeerToPeer = 0x20000;

class DnsSdBrowser final : public DnsSdOperation {
    struct Key {};

public:
    struct Handlers {
        std::function<void(const DnsSdService&, bool moreComing)> found;
        std::function<void(const DnsSdService&, bool moreComing)> removed;
        FailureHandler failed;
    };

    static std::shared_ptr<DnsSdBrowser> start(const std::string& type, const std::string& domain,
                                               Handlers handlers, RunLoop& loop = RunLoop::current(),
                                               std::uint32_t flags = 0);

    DnsSdBrowser(Key, std::string type, std::string domain, Handlers handlers, RunLoop& loop);
    ~DnsSdBrowser() override;

    const std::string& type() const { return type_; }
    const std::string& domain() const { return domain_; }

private:
    std::optional<Error> begin(AvahiClient* client) override;
    void release() override;
    static void event(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags flags, void* userdata);
    void serviceEvent(bool added, const DnsSdService& service);

    const std::string type_;
    const std::string domain_;
    const Handlers handlers_;
    AvahiServiceBrowser* browser_ = nullptr;
    DnsSdBatch batch_;
    // Avahi reports a service once per protocol; we report it once per interface.
    std::map<std::tuple<int, std::string, std::string, std::string>, int> seen_;
};

} // namespace pf
