/*
 * Builds Wake-on-LAN packets and sends them over short-lived UDP sockets. Both wake methods run
 * address text through parseHardwareAddress(), then magicPacket(), then send(); a failed parse
 * stops before a socket is opened. Success means the system accepted the whole datagram, not that
 * a computer woke.
 */
#include "Classes/connection/WakeOnLan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/values/LogText.h"
#include "platform/values/Text.h"

namespace trevlin {
WakeOnLan::WakeOnLan(std::string host, std::uint16_t port, ErrorOutput errorOutput)
    : host_(std::move(host)), port_(port), errorOutput_(std::move(errorOutput)) {}

void WakeOnLan::error(const std::string& line) const {
    // An empty function, the constructor's default, sends the line to stderr instead.
    if (errorOutput_) {
        errorOutput_(line);
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

std::optional<WakeOnLan::HardwareAddress> WakeOnLan::parseHardwareAddress(std::string_view text) const {
    HardwareAddress address{};
    std::size_t at = 0;
    const auto invalid = [&] {
        error(pf::formatC("\rin_ether(%s): invalid ether address!\n", pf::printableForLog(text).c_str()));
        error(pf::formatC("\r%s: invalid hardware address\n", kProductName));
        return std::nullopt;
    };
    for (auto& byte : address) {
        int high = at < text.size() ? pf::hexDigitValue(text[at]) : -1;
        if (high < 0) return invalid();
        ++at;
        // A lone digit before a colon stands as the whole value; "1B" becomes 1 * 16 + 11 = 27.
        int value = high;
        if (at < text.size() && text[at] != ':') {
            int low = pf::hexDigitValue(text[at]);
            if (low < 0) return invalid();
            value = value * 16 + low;
            ++at;
        }
        byte = static_cast<std::uint8_t>(value);
        if (at < text.size() && text[at] == ':') ++at;
    }
    // The loop also gets six bytes from "1:2:3:4:5:6" or twelve digits run together, but these
    // stop at 11 and 12 and are refused here. The size test catches text left over after the sixth
    // byte.
    if (at != 17 || text.size() != 17) {
        error(pf::formatC("\r%s: invalid hardware address\n", kProductName));
        return std::nullopt;
    }
    return address;
}

WakeOnLan::MagicPacket WakeOnLan::magicPacket(const HardwareAddress& address) {
    MagicPacket packet;
    std::fill(packet.begin(), packet.begin() + 6, 0xFF);
    // The last copy, i = 15, starts at 96 and fills the packet through byte 101.
    for (std::size_t i = 0; i < 16; ++i) std::copy(address.begin(), address.end(), packet.begin() + 6 + 6 * i);
    return packet;
}

int WakeOnLan::wakeServer(const pf::Value& serverHistory, const std::string& serverName) const {
    const pf::Array* entries = serverHistory.asArray();
    if (!entries || serverName.empty()) return 0;
    int sent = 0;
    // Entries sharing the name each get a packet; one with a bad address or a failed send is left
    // out of the count and the loop goes on.
    for (const pf::Value& entry : *entries) {
        const std::string* name = entry["Name"].asString();
        const std::string* mac = entry["MACAddress"].asString();
        if (!name || *name != serverName || !mac) continue;
        if (auto address = parseHardwareAddress(*mac); address && send(magicPacket(*address))) ++sent;
    }
    return sent;
}

bool WakeOnLan::wakeAddress(std::string_view hardwareAddress) const {
    const auto address = parseHardwareAddress(hardwareAddress);
    return address && send(magicPacket(*address));
}

bool WakeOnLan::send(const MagicPacket& packet) const {
    // Non-blocking, so a full send buffer fails the call instead of stalling the caller.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error(pf::formatC("\r%s: socket failed\n", kProductName));
        return false;
    }
    const int on = 1;
    // Without this option the system refuses to send to a broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        error(pf::formatC("\r%s: setsocket failed %s\n", kProductName, std::strerror(errno)));
        ::close(fd);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    // Takes numeric IPv4 text only; a host name fails here, as no lookup is done.
    bool ok = ::inet_pton(AF_INET, host_.c_str(), &to.sin_addr) == 1;
    if (ok) ok = ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                 static_cast<ssize_t>(packet.size());
    if (!ok) error(pf::formatC("\r%s: sendto failed, %s\n", kProductName, std::strerror(errno)));
    ::close(fd);
    return ok;
}

} // namespace trevlin
