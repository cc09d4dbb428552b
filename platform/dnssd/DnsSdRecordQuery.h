#pragma once
// Queries the records of one type for one full name ("Office._mobileremote._tcp.local" TXT,
// "host.local" A) and reports each record added or removed, with its raw data and the
// "more coming" flag (see DnsSdBatch.h), until stopped. Failures reach `failed` once, in
// NSNetServicesErrorDomain. Calls arrive on the run loop it was started on; loop thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <avahi-client/lookup.h>

#include "platform/values/Data.h"
#include "platform/dnssd/DnsSdBatch.h"
#include "platform/dnssd/DnsSdOperation.h"

namespace pf {

inline constexpr std::uint16_t kDnsSdClassIN = 1;
inline constexpr std::uint16_t kDnsSdTypeA = 1;
inline constexpr std::uint16_t kDnsSdTypeTXT = 16;
inline constexpr std::uint16_t kDnsSdTypeAAAA = 28;

class DnsSdRecordQuery final : public DnsSdOperation {
    struct Key {};

public:
    struct Record {
        std::string fullName;
        std::uint16_t recordClass = kDnsSdClassIN;
        std::uint16_t recordType = 0;
        Data data;  // the record's RDATA (an A record: 4 address bytes)
        int interfaceIndex = 0;
    };
    struct Handlers {
        std::function<void(const Record&, bool added, bool moreComing)> record;
        FailureHandler failed;
    };

    // `interfaceIndex` above 0 asks on that interface only; else on every interface.
    static std::shared_ptr<DnsSdRecordQuery> start(const std::string& fullName, std::uint16_t recordType,
                                                   Handlers handlers, RunLoop& loop = RunLoop::current(),
                                                   std::uint16_t recordClass = kDnsSdClassIN, int interfaceIndex = 0);

    DnsSdRecordQuery(Key, std::string fullName, std::uint16_t recordType, std::uint16_t recordClass,
                     int interfaceIndex, Handlers handlers, RunLoop& loop);
    ~DnsSdRecordQuery() override;

private:
    std::optional<Error> begin(AvahiClient* client) override;
    void release() override;
    static void event(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, std::uint16_t recordClass,
                      std::uint16_t recordType, const void* data, std::size_t size,
                      AvahiLookupResultFlags flags, void* userdata);

    const std::string fullName_;
    const std::uint16_t recordType_;
    const std::uint16_t recordClass_;
    const int interfaceIndex_;
    const Handlers handlers_;
    AvahiRecordBrowser* browser_ = nullptr;
    DnsSdBatch batch_;
};

} // namespace pf
