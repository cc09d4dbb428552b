#pragma once
// The device's hardware address as the maker's web service wants it: six upper-case
// hexadecimal pairs separated by colons, or, when it cannot be read, one of the error
// texts below (also logged as "Error: <text>"; only as a debug line when the machine has no
// network interface at all). Stateless; safe from any thread.

#include <string>

namespace trevlin {

class GetMacAddress final {
public:
    static constexpr const char* kNoInterface = "if_nametoindex failure";
    static constexpr const char* kNoAddress = "sysctl msgBuffer failure";

    GetMacAddress() = delete;

    // The address of the first interface, other than loopback, that has one (the Wi-Fi
    // role on the phone); kNoInterface when there is none.
    static std::string value();
    // The address of the named interface.
    static std::string valueForInterface(const std::string& name);
};

} // namespace trevlin
