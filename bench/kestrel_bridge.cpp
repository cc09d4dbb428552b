// A pen bridge datagram: from a relay's sendto() to the pen event at the bridge's delegate on
// the main queue (socket queue, receive, decode, sender check, delivery), against a bare
// blocking recvfrom() of the same 12 bytes on a plain socket in the same run. Both sides
// include the relay's send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "NWKestrelManager/NWKestrelNetServer.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"

namespace {

using namespace kestrel;

class Counter final : public NWKestrelNetServerDelegate {
public:
    void netServerDidReceiveMessage(const nwkestrelbridgeMessage&) override { ++delivered; }
    void netServerDidReceiveHeader(const nwkestrelbridgeHeader&) override {}
    std::uint64_t delivered = 0;
};

int udpSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("no socket");
    return fd;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return to;
}

std::uint16_t portOf(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

void datagramToPenEvent(benchmark::State& state) {
    auto counter = std::make_shared<Counter>();
    auto server = NWKestrelNetServer::create(counter);
    server->setServiceName("KestrelBridgeBench");
    server->startServer();
    const sockaddr_in bridge = loopback(static_cast<std::uint16_t>(server->lastPort()));

    const int relay = udpSocket(0);
    const int bare = udpSocket(0);
    const sockaddr_in bareTo = loopback(portOf(bare));
    // A pressure message of 0.5.
    const unsigned char message[12] = {5, 0, 0, 0, 4, 0, 0, 0, 0x3f, 0, 0, 0};
    unsigned char buffer[64];

    // The bridge's peer is pinned by its connect message.
    const unsigned char connect[12] = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ::sendto(relay, connect, sizeof connect, 0, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge);
    while (counter->delivered < 1) pf::RunLoop::main().runOnce(std::chrono::milliseconds(100));

    bench::Figures figures;
    std::uint64_t sent = 1;
    for (auto _ : state) {
        const auto refStart = bench::Steady::now();
        ::sendto(relay, message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&bareTo), sizeof bareTo);
        const ssize_t n = ::recvfrom(bare, buffer, sizeof buffer, 0, nullptr, nullptr);
        figures.addReference(bench::Steady::now() - refStart);
        benchmark::DoNotOptimize(n);

        const auto start = bench::Steady::now();
        ::sendto(relay, message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge);
        ++sent;
        while (counter->delivered < sent) pf::RunLoop::main().runOnce(std::chrono::milliseconds(100));
        figures.addOperation(bench::Steady::now() - start);
    }
    figures.report(state);
    server->stopServer();
    ::close(relay);
    ::close(bare);
}

}  // namespace

BENCHMARK(datagramToPenEvent)->Name("kestrel/bridge_datagram")->Unit(benchmark::kMicrosecond);
