/*
 * Sends a single datagram through a socket that lives only for the call. The host overload
 * resolves the name, picks one address and hands over to the address overload.
 */
#include "platform/net/UdpDatagram.h"

#include <cerrno>

#include <sys/socket.h>

#include "platform/net/SocketSupport.h"

namespace pf {

std::optional<Error> sendUdpDatagram(const Data& bytes, const SocketAddress& to, bool broadcast) {
    Error error;
    SocketFd fd = openSocket(to.family(), SOCK_DGRAM, &error);
    if (!fd.valid()) return error;
    // The kernel refuses to send to a broadcast address unless the socket has opted in.
    if (broadcast && !setSocketOption(fd.get(), SOL_SOCKET, SO_BROADCAST, 1, &error)) return error;
    const ssize_t sent = sendDatagram(fd.get(), bytes.data(), bytes.size(), to);
    if (sent < 0) return Error::posix(errno);
    // A partly taken datagram counts as an error, not as progress to resume.
    if (static_cast<std::size_t>(sent) != bytes.size()) return Error::posix(EMSGSIZE);
    return std::nullopt;
}

std::optional<Error> sendUdpDatagram(const Data& bytes, const std::string& host, std::uint16_t port) {
    const AddressLookup lookup = lookupAddresses(host, port, AddressPurpose::Connect, SOCK_DGRAM);
    auto to = lookup.firstIPv4();
    if (!to) to = lookup.firstIPv6();
    if (!to) return lookup.error;
    return sendUdpDatagram(bytes, *to);
}

} // namespace pf
