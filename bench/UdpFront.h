#pragma once
// A peer for the UDP benchmarks that receives every datagram: the simulator, written in
// Python, cannot keep up with a send every few microseconds and the kernel dropped most of
// them, so path and reference timed the drop path. The front stands in the simulator's
// place for the app: the app's TCP connection goes through it to the simulator (bytes
// passed on both ways by a thread), and the app's datagrams, which go to the TCP port + 1,
// reach the front's own receiver, a thread that drains its socket, answers "PINGUDP" as the
// server does and counts every other datagram. drops() compares the count with what was
// sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class UdpFront final {
public:
    explicit UdpFront(std::uint16_t simulatorTcpPort) : simulatorPort_(simulatorTcpPort) {
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) throw std::runtime_error("no eventfd for the UDP front");
        bindPair();
        receiver_ = std::thread([this] { receive(); });
        relay_ = std::thread([this] { relay(); });
    }
    ~UdpFront() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
        receiver_.join();
        relay_.join();
        ::close(listener_);
        ::close(udp_);
        ::close(stop_);
    }
    UdpFront(const UdpFront&) = delete;
    UdpFront& operator=(const UdpFront&) = delete;

    // Where the app is sent as its server: datagrams then come to tcpPort() + 1.
    std::uint16_t tcpPort() const { return port_; }
    std::uint16_t udpPort() const { return static_cast<std::uint16_t>(port_ + 1); }
    // Datagrams received, "PINGUDP" not counted.
    std::uint64_t received() const { return received_.load(); }
    // How many of `sent` datagrams never came, once the receiver has caught up (or a
    // second has passed).
    std::uint64_t drops(std::uint64_t sent) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (received() < sent && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return received() >= sent ? 0 : sent - received();
    }

    // The "drops" counter for `sent` datagrams; any drop fails the run, whose figures would
    // then time the kernel's drop path.
    void reportDrops(benchmark::State& state, std::uint64_t sent) const {
        const std::uint64_t lost = drops(sent);
        state.counters["drops"] = static_cast<double>(lost);
        if (lost) state.SkipWithError((std::to_string(lost) + " datagrams were dropped").c_str());
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    // A free TCP port whose next port is free for UDP, as the server listens.
    void bindPair() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in any = loopback(0);
            socklen_t length = sizeof any;
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &length) == 0 && ntohs(any.sin_port) < 65535) {
                port_ = ntohs(any.sin_port);
                udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                // Room for every datagram sent while the receiver waits for a core on a busy
                // machine (forced past the system's limit where allowed).
                const int room = 64 << 20;
                if (::setsockopt(udp_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
                    ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
                }
                const sockaddr_in next = loopback(static_cast<std::uint16_t>(port_ + 1));
                if (::bind(udp_, reinterpret_cast<const sockaddr*>(&next), sizeof next) == 0 && ::listen(listener_, 4) == 0) {
                    return;
                }
                ::close(udp_);
            }
            ::close(listener_);
        }
        throw std::runtime_error("no free port pair for the UDP front");
    }

    void receive() {
        char buffer[2048];
        pollfd fds[2] = {{udp_, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            for (;;) {
                sockaddr_in sender{};
                socklen_t length = sizeof sender;
                const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
                if (n < 0) break;
                if (std::string_view(buffer, std::size_t(n)).substr(0, 7) == "PINGUDP") {
                    ::sendto(udp_, buffer, std::size_t(n), 0, reinterpret_cast<const sockaddr*>(&sender), length);
                } else {
                    received_.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }

    // Passes bytes between each accepted connection and one of its own to the simulator.
    void relay() {
        std::vector<std::pair<int, int>> links;  // app side, simulator side
        char buffer[65536];
        for (;;) {
            std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [app, sim] : links) {
                fds.push_back({app, POLLIN, 0});
                fds.push_back({sim, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 || (fds[0].revents & POLLIN)) break;
            if (fds[1].revents & POLLIN) {
                const int app = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int sim = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in to = loopback(simulatorPort_);
                if (app >= 0 && sim >= 0 && ::connect(sim, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                    links.emplace_back(app, sim);
                } else {
                    if (app >= 0) ::close(app);
                    if (sim >= 0) ::close(sim);
                }
                continue;
            }
            for (std::size_t i = 0; i < links.size(); ++i) {
                const auto [app, sim] = links[i];
                bool open = true;
                for (const auto& [from, to, events] : {std::tuple{app, sim, fds[2 + 2 * i].revents},
                                                       std::tuple{sim, app, fds[3 + 2 * i].revents}}) {
                    if (!open || !(events & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::read(from, buffer, sizeof buffer);
                    open = n > 0 && writeAll(to, buffer, std::size_t(n));
                }
                if (!open) {
                    ::close(app);
                    ::close(sim);
                    links.erase(links.begin() + std::ptrdiff_t(i));
                    break;  // the poll set no longer matches
                }
            }
        }
        for (const auto& [app, sim] : links) {
            ::close(app);
            ::close(sim);
        }
    }

    static bool writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }

    const std::uint16_t simulatorPort_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int udp_ = -1;
    int stop_ = -1;
    std::atomic<std::uint64_t> received_{0};
    std::thread receiver_;
    std::thread relay_;
};

} // namespace bench
