#include "Classes/shell/GetMacAddress.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <memory>
#include <optional>

#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

namespace {

std::string failure(const char* text, pf::LogLevel level = pf::LogLevel::Error) {
    pf::logf(level, "Error: %s", text);
    return text;
}

// Calls `visit` with each interface's link-level address until it answers true.
template <class Visit>
bool forEachLinkAddress(Visit visit) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) continue;
        if (visit(*entry, *link)) return true;
    }
    return false;
}

std::string format(const sockaddr_ll& link) {
    const auto* a = link.sll_addr;
    return pf::formatC("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // namespace

std::string GetMacAddress::value() {
    std::optional<std::string> address;
    forEachLinkAddress([&](const ifaddrs& entry, const sockaddr_ll& link) {
        if (entry.ifa_flags & IFF_LOOPBACK) return false;
        address = format(link);
        return true;
    });
    // A machine without a network (a container, a private test network) has no address to
    // give, and the text takes its place: no error of any start.
    return address ? *address : failure(kNoInterface, pf::LogLevel::Debug);
}

std::string GetMacAddress::valueForInterface(const std::string& name) {
    if (if_nametoindex(name.c_str()) == 0) return failure(kNoInterface);
    std::optional<std::string> address;
    forEachLinkAddress([&](const ifaddrs& entry, const sockaddr_ll& link) {
        if (name != entry.ifa_name) return false;
        address = format(link);
        return true;
    });
    return address ? *address : failure(kNoAddress);
}

} // namespace trevlin
