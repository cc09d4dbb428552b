// The realtime path from the protocol handler to the socket: MOVE records built by
// sendMouseMoveX and sent through the Client's sendRealtimeData, over UDP (after PINGUDP)
// and over TCP, against a bare loopback sendto() of the same bytes. The desktop-server
// simulator is the peer, so the Client is logged in the way the app is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/storage/Directories.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/DesktopSim.h"

namespace {

using Clock = std::chrono::steady_clock;

// A logged-in Client with its handler, against a simulator on loopback.
class Session final {
public:
    explicit Session(bool useUDP) {
        if (!::mkdtemp(dir_)) return;
        pf::Directories::setHome(dir_);
        pf::Log::setThreshold(pf::LogLevel::Error);
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject("127.0.0.1", trevlin::ClientSettings::kUseIP);
        defaults.setObject(std::to_string(sim_.tcpPort()), trevlin::ClientSettings::kUsePort);
        defaults.setBool(false, trevlin::ClientSettings::kAutoWakeServerOn);
        defaults.setBool(useUDP, trevlin::ClientSettings::kUseUDP);
        trevlin::Client::Environment env;
        env.deviceIdentity = [] {
            return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"};
        };
        client_ = trevlin::Client::create(std::move(env));
        handler_->setClient(client_);
        client_->setProtocolHandler(handler_);
        client_->connectToServer();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && !(client_->isConnected() && client_->isUDPActive() == useUDP))
            pf::RunLoop::main().runOnce(std::chrono::milliseconds(50));
    }
    ~Session() {
        if (client_) client_->disconnectFromServer();
        client_.reset();
        pf::Directories::setHome("");
        std::system((std::string("rm -rf ") + dir_).c_str());
    }
    bool ready(bool useUDP) const { return client_ && client_->isConnected() && client_->isUDPActive() == useUDP; }
    trevlin::CorvaneProtocolHandler& handler() { return *handler_; }
    std::uint16_t udpPort() const { return sim_.udpPort(); }

private:
    char dir_[32] = "/tmp/trevlin-bench-XXXXXX";
    pf::test::DesktopSim sim_;
    std::shared_ptr<trevlin::Client> client_;
    std::shared_ptr<trevlin::CorvaneProtocolHandler> handler_ = std::make_shared<trevlin::CorvaneProtocolHandler>();
};

void realtimeMoves(benchmark::State& state, bool useUDP) {
    Session session(useUDP);
    if (!session.ready(useUDP)) {
        state.SkipWithError("the simulator did not log the client in");
        return;
    }
    for (auto _ : state) {
        session.handler().sendMouseMoveX(12.0f, -7.0f, false, "CTRL");
        // The UDP socket sends on the loop's next pass, the stream writes on has-space.
        pf::RunLoop::main().runOnce();
    }
}

void BM_RealtimeMoveOverUDP(benchmark::State& state) { realtimeMoves(state, true); }
void BM_RealtimeMoveOverTCP(benchmark::State& state) { realtimeMoves(state, false); }

void BM_BareLoopbackSendTo(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string bytes = "MOVE\x1e" "12.00\x1e-7.00\x1e" "0\x1e" "CTRL";
    char drain[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                          reinterpret_cast<sockaddr*>(&a), sizeof a));
        benchmark::DoNotOptimize(::recv(sink, drain, sizeof drain, MSG_DONTWAIT));
    }
    ::close(fd);
    ::close(sink);
}

} // namespace

BENCHMARK(BM_RealtimeMoveOverUDP)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealtimeMoveOverTCP)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLoopbackSendTo)->Iterations(100000)->Unit(benchmark::kMicrosecond);
