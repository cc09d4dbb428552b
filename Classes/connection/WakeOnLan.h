#pragma once
// Wakes a sleeping computer with Wake-on-LAN magic packets (six 0xFF bytes, then the
// hardware address sixteen times) sent as UDP datagrams, by default to the IPv4 limited
// broadcast address, port 60000. Failures go only to the error output, as lines the
// desktop tools print; nothing waits for an answer.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Value.h"

namespace trevlin {

class WakeOnLan final {
public:
    using HardwareAddress = std::array<std::uint8_t, 6>;
    using MagicPacket = std::array<std::uint8_t, 102>;
    using ErrorOutput = std::function<void(const std::string&)>;

    static constexpr const char* kBroadcastAddress = "255.255.255.255";
    static constexpr std::uint16_t kPort = 60000;
    static constexpr const char* kProductName = "Corvane";

    // Destination defaults to the limited broadcast; tests point it at loopback.
    explicit WakeOnLan(std::string host = kBroadcastAddress, std::uint16_t port = kPort,
                       ErrorOutput errorOutput = {});

    // Six bytes of one or two hex digits each, colon-separated, 17 characters in all.
    // On failure the error lines are written to the error output.
    std::optional<HardwareAddress> parseHardwareAddress(std::string_view text) const;
    static MagicPacket magicPacket(const HardwareAddress& address);

    // One packet for every `ServerHistory` entry whose "Name" is `serverName`. Returns how
    // many were sent.
    int wakeServer(const pf::Value& serverHistory, const std::string& serverName) const;
    // One packet to the computer with this hardware address text; false when the address
    // is bad or the packet could not be sent (the error lines say which).
    bool wakeAddress(std::string_view hardwareAddress) const;

private:
    bool send(const MagicPacket& packet) const;
    void error(const std::string& line) const;

    const std::string host_;
    const std::uint16_t port_;
    const ErrorOutput errorOutput_;
};

} // namespace trevlin
