#pragma once
// Registers (advertises) one service: name, type, domain, port and TXT record. Reports
// `registered` with the name and domain ("local.") once the daemon has established it, or
// `failed` once: a name already taken is DnsSdErrorCode::NameConflict (-65548) and is never
// renamed automatically (kDnsSdFlagNoAutoRename is always in effect; the peer-to-peer flag
// is accepted and has no effect). An empty name registers under the machine's host name.
// The service stays advertised until stop() or the registration is dropped. Calls arrive
// on the run loop it was started on; loop thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <avahi-client/publish.h>

#include "platform/values/Data.h"
#include "platform/dnssd/DnsSdOperation.h"

namespace pf {

class DnsSdRegistration final : public DnsSdOperation {
    struct Key {};

public:
    struct Handlers {
        std::function<void(const std::string& name, const std::string& domain)> registered;
        FailureHandler failed;
    };

    // `txtRecord` in wire form (TxtRecord.h); empty for none. Port in host order.
    static std::shared_ptr<DnsSdRegistration> start(const std::string& name, const std::string& type,
                                                    const std::string& domain, std::uint16_t port,
                                                    const Data& txtRecord, Handlers handlers,
                                                    RunLoop& loop = RunLoop::current(), std::uint32_t flags = 0);

    DnsSdRegistration(Key, std::string name, std::string type, std::string domain, std::uint16_t port,
                      Data txtRecord, Handlers handlers, RunLoop& loop);
    ~DnsSdRegistration() override;

private:
    std::optional<Error> begin(AvahiClient* client) override;
    void release() override;
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);

    std::string name_;
    const std::string type_;
    const std::string domain_;
    const std::uint16_t port_;
    const Data txtRecord_;
    const Handlers handlers_;
    AvahiEntryGroup* group_ = nullptr;
};

} // namespace pf
