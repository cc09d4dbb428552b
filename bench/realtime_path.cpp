// The realtime path from the protocol handler to the socket: MOVE records built by
// sendMouseMoveX and sent through the Client's sendRealtimeData, over UDP (after PINGUDP)
// and over TCP. The desktop-server simulator is the peer, so the Client is logged in the way
// the app is; over UDP through a front (bench/UdpFront.h) whose receiver takes every
// datagram ("drops" must stay 0). Each iteration also hands the same bytes straight to the
// kernel towards the same peer (sendto() to its UDP port, send() on a TCP connection of
// its own), the two
// sending first in turns: the "vs_reference" counter is the path's time (the call, and the
// loop pass after it when that pass had work left by the call) over that, "call_vs_reference"
// the call's alone. "allocs": heap allocations per move.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/storage/Directories.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/DesktopSim.h"

#include "bench/BenchSupport.h"
#include "bench/UdpFront.h"

namespace {

using Clock = std::chrono::steady_clock;

// A logged-in Client with its handler, against a simulator on loopback.
class Session final {
public:
    explicit Session(bool useUDP) {
        if (!::mkdtemp(dir_)) return;
        pf::Directories::setHome(dir_);
        pf::Log::setThreshold(pf::LogLevel::Error);
        if (useUDP) front_.emplace(sim_.tcpPort());
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject("127.0.0.1", trevlin::ClientSettings::kUseIP);
        defaults.setObject(std::to_string(front_ ? front_->tcpPort() : sim_.tcpPort()), trevlin::ClientSettings::kUsePort);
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
    std::uint16_t udpPort() const { return front_->udpPort(); }
    const std::optional<bench::UdpFront>& front() const { return front_; }
    std::uint16_t tcpPort() const { return sim_.tcpPort(); }

private:
    char dir_[32] = "/tmp/trevlin-bench-XXXXXX";
    pf::test::DesktopSim sim_;
    std::optional<bench::UdpFront> front_;
    std::shared_ptr<trevlin::Client> client_;
    std::shared_ptr<trevlin::CorvaneProtocolHandler> handler_ = std::make_shared<trevlin::CorvaneProtocolHandler>();
};

// The record sendMouseMoveX(12, -7, no drag, "CTRL") writes: over TCP with its end marker.
std::string moveRecord(bool useUDP) {
    std::string record = "MOVE\x1e" "12.00\x1e-7.00\x1e" "0\x1e" "CTRL";
    if (!useUDP) record += '\x04';
    return record;
}

void realtimeMoves(benchmark::State& state, bool useUDP) {
    Session session(useUDP);
    if (!session.ready(useUDP)) {
        state.SkipWithError("the simulator did not log the client in");
        return;
    }
    const bench::BareSender bare(useUDP ? bench::BareSender::Kind::Udp : bench::BareSender::Kind::Tcp,
                                 useUDP ? session.udpPort() : session.tcpPort());
    bench::PathTiming timing(bare, moveRecord(useUDP));
    const std::uint64_t before = useUDP ? session.front()->received() : 0;
    for (auto _ : state) {
        timing.iterate(state, [&] { session.handler().sendMouseMoveX(12.0f, -7.0f, false, "CTRL"); });
    }
    timing.report(state);
    // A move and a reference datagram each iteration.
    if (useUDP) session.front()->reportDrops(state, before + 2 * state.iterations());
}

void BM_RealtimeMoveOverUDP(benchmark::State& state) { realtimeMoves(state, true); }
void BM_RealtimeMoveOverTCP(benchmark::State& state) { realtimeMoves(state, false); }

} // namespace

BENCHMARK(BM_RealtimeMoveOverUDP)->Iterations(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealtimeMoveOverTCP)->Iterations(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
