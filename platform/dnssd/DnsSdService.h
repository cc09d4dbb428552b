#pragma once
// The values DNS-SD operations hand out: a service as a browse finds it, and a service
// resolved to a host, port, addresses and TXT record. Plain values, freely copied.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/values/Data.h"
#include "platform/net/SocketAddress.h"

namespace pf {

// Any interface, as DNS-SD calls take it.
inline constexpr int kDnsSdInterfaceAny = 0;

struct DnsSdService {
    std::string name;    // "Office Mac"
    std::string type;    // "_mobileremote._tcp"
    std::string domain;  // "local"
    int interfaceIndex = kDnsSdInterfaceAny;

    // Services are the same when name, type and domain are, whatever the interface.
    bool operator==(const DnsSdService& other) const {
        return name == other.name && type == other.type && domain == other.domain;
    }
};

struct DnsSdResolvedService {
    DnsSdService service;
    std::string hostName;                 // "trevlin-testnet.local"
    std::uint16_t port = 0;               // host order
    std::vector<SocketAddress> addresses;  // with `port` set
    Data txtRecord;                        // wire form, see TxtRecord.h
};

} // namespace pf
