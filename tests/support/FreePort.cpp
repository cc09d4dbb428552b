#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace pf::test {
namespace {

// The first port the kernel hands to outgoing connections.
int firstEphemeralPort() {
    int first = 0;
    int last = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
    return first > 0 ? first : 32768;
}

// `port` bound on loopback for a moment; 0 asks the kernel for one. The port, or 0.
std::uint16_t probe(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket for a port probe");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

} // namespace

// Below the outgoing connections' range: a port the kernel picked from that range could be
// taken by another test's connect between this probe and the peer's listen.
std::uint16_t freeLoopbackPort() {
    constexpr int kLowest = 20000;
    const int end = firstEphemeralPort();
    if (end > kLowest + 1) {
        thread_local std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pick(kLowest, end - 1);
        for (int attempt = 0; attempt < 64; ++attempt) {
            if (const auto port = probe(static_cast<std::uint16_t>(pick(random)))) return port;
        }
    }
    if (const auto port = probe(0)) return port;
    throw std::runtime_error("no loopback port could be bound");
}

} // namespace pf::test
